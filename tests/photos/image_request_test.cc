// Image requests of the library component that only the work done shows: a cancelled
// decode stops in the middle of the pixels instead of holding a worker until the photo is
// done. Work is the process's processor time, which a busy machine does not stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "harness/temp_dir.h"
#include "photo_fixtures.h"
#include "photolib/library.h"
#include "platform/photos/catalog_library.h"

namespace {

using namespace photos;
using Clock = std::chrono::steady_clock;

using fixtures::processorSeconds;
using fixtures::writeLargePng;

TEST(PhotolibImageRequest, ACancelledDecodeStopsWhileItRuns) {
  harness::TempDir dir;
  const std::string png = dir / "large.png";
  writeLargePng(png);
  LibraryEditor editor(dir / "photo-library");
  editor.setAuthorizationStatus(AuthorizationStatus::authorized);
  NewAsset asset;
  asset.creationDate = 0;
  asset.resources = {{ResourceType::photo, png, "large.png"}};
  editor.addAsset(asset);

  // Destroying the library waits for its threads, so its end shows when the decode ended.
  // A size no derivative serves: every request decodes the photo.
  ImageRequestOptions options;
  options.targetWidth = options.targetHeight = 321;
  auto workOfRequest = [&](bool cancel) {
    auto library = std::make_unique<CatalogLibrary>(dir / "photo-library");
    auto assets = library->fetchImages({});
    EXPECT_EQ(assets.size(), 1u);
    if (assets.empty()) return 0.0;
    const Clock::time_point start = Clock::now();
    const double work = processorSeconds();
    std::atomic<int> images{0};
    RequestId id = library->requestImage(assets.front(), options,
                                         [&](std::shared_ptr<const Image> image, bool) {
                                           if (image) ++images;
                                         });
    if (cancel) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      library->cancelImageRequest(id);
    } else {
      // Wait for the image: the whole decode.
      while (images.load() == 0 && Clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(images.load(), 1);
    }
    library.reset();
    return processorSeconds() - work;
  };
  const double whole = workOfRequest(false);
  // The least of a few tries: on a loaded machine the cancel may land at the end of a decode
  // that ran slowly, but a decode that cannot be stopped never ends early.
  double cancelled = whole;
  for (int attempt = 0; attempt < 3; ++attempt)
    cancelled = std::min(cancelled, workOfRequest(true));
  // Stopping takes a few strips, not the photo.
  EXPECT_LT(cancelled * 2, whole) << "cancelled after " << cancelled
                                  << " s of work, a whole decode takes " << whole << " s";
}

}  // namespace
