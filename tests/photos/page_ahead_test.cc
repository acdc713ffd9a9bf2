// Previews of a page made ahead of the requests: the derivatives a page's requests will find,
// only the latest page's, one decode per photo when a request comes while it is being made,
// and no work left running when the library or the service ends. Work is the process's
// processor time, which a busy machine does not stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "harness/run_program.h"
#include "harness/temp_dir.h"
#include "library_session.h"
#include "photo_fixtures.h"
#include "photolib/library.h"
#include "platform/photos/catalog_library.h"
#include "platform/photos/page_ahead.h"

namespace {

using namespace photos;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using fixtures::processorSeconds;
using fixtures::writeLargePng;

// The one image a request hands over, waited for on the test's thread.
class Mailbox {
 public:
  void put(std::shared_ptr<const Image> image) {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
    arrived_ = true;
    ready_.notify_all();
  }
  std::shared_ptr<const Image> wait() {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, 30s, [&] { return arrived_; });
    return image_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool arrived_ = false;
  std::shared_ptr<const Image> image_;
};

// Waits up to 30 seconds for the condition.
template <typename Condition>
bool eventually(Condition condition) {
  const Clock::time_point limit = Clock::now() + 30s;
  while (!condition()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class PageAheadTest : public ::testing::Test {
 protected:
  void SetUp() override { editor_.setAuthorizationStatus(AuthorizationStatus::authorized); }

  std::string folder() const { return dir_ / "data/photo-library"; }

  // count assets of the photo at path, newest first in the order added.
  std::vector<std::string> addPhotos(const std::string& path, int count) {
    std::vector<NewAsset> assets;
    for (int i = 0; i < count; ++i) {
      NewAsset asset;
      asset.creationDate = 1e9 - i;
      asset.resources = {{ResourceType::photo, path, "IMG_" + std::to_string(i) + ".PNG"}};
      assets.push_back(asset);
    }
    return editor_.addAssets(assets);
  }

  std::vector<std::string> addSmallPhotos(int count) {
    const std::string path = dir_ / "small.jpg";
    fixtures::writePhoto(path, fixtures::sized(640, 480));
    return addPhotos(path, count);
  }

  std::vector<std::string> addLargePhotos(int count) {
    const std::string path = dir_ / "large.png";
    writeLargePng(path);
    return addPhotos(path, count);
  }

  std::string derivativeOf(const std::string& id) {
    const auto resources = editor_.storedResources(id);
    if (!resources || resources->empty()) return {};
    return folder() + "/derivatives/" +
           std::filesystem::path(resources->front().path).filename().string() + ".jpg";
  }

  bool hasDerivative(const std::string& id) { return std::filesystem::exists(derivativeOf(id)); }

  int derivativesOf(const std::vector<std::string>& ids, std::size_t from, std::size_t to) {
    int made = 0;
    for (std::size_t i = from; i < to; ++i) made += hasDerivative(ids[i]) ? 1 : 0;
    return made;
  }

  harness::TempDir dir_;
  LibraryEditor editor_{folder()};
};

std::vector<AssetRef> slice(const std::vector<AssetRef>& assets, std::size_t from, std::size_t to) {
  return {assets.begin() + static_cast<std::ptrdiff_t>(from),
          assets.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Only the page's local photos get their derivatives, and only for the service's own
// preview request.
TEST_F(PageAheadTest, APageGetsItsMissingDerivativesInTheBackground) {
  const std::vector<std::string> ids = addSmallPhotos(63);
  ASSERT_TRUE(editor_.offload(ids[1]));
  CatalogLibrary library(folder());
  const std::vector<AssetRef> assets = library.fetchImages({});
  ASSERT_EQ(assets.size(), 63u);

  ImageRequestOptions larger = previewRequestOptions();
  larger.targetWidth = larger.targetHeight = 640;
  library.startCachingImages(slice(assets, 60, 63), larger);
  library.startCachingImages(slice(assets, 0, 60), previewRequestOptions());
  ASSERT_TRUE(eventually([&] { return derivativesOf(ids, 0, 60) == 59; }))
      << derivativesOf(ids, 0, 60) << " of the page's 59 local photos made";
  EXPECT_FALSE(hasDerivative(ids[1])) << "a photo held only in the cloud was fetched";
  EXPECT_EQ(derivativesOf(ids, 60, 63), 0) << "made beyond the page, or for another size";

  // What a request then finds is the derivative, under its key.
  Mailbox images;
  library.requestImage(assets[0], previewRequestOptions(),
                       [&](std::shared_ptr<const Image> image, bool) { images.put(image); });
  const std::shared_ptr<const Image> image = images.wait();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 320);
  EXPECT_EQ(image->height, 240);
}

// A page asked for at once after another takes its place: of the first, no more is made
// than was already being made.
TEST_F(PageAheadTest, ANewPageSupersedesTheOneBefore) {
  const std::vector<std::string> ids = addSmallPhotos(62);
  auto library = std::make_unique<CatalogLibrary>(folder());
  const std::vector<AssetRef> assets = library->fetchImages({});
  ASSERT_EQ(assets.size(), 62u);
  library->startCachingImages(slice(assets, 0, 60), previewRequestOptions());
  library->startCachingImages(slice(assets, 60, 62), previewRequestOptions());
  ASSERT_TRUE(eventually([&] { return derivativesOf(ids, 60, 62) == 2; }));
  library.reset();  // waits for the decodes in progress
  EXPECT_LE(derivativesOf(ids, 0, 60), pageAheadTasks());

  // An empty page leaves nothing to do either.
  library = std::make_unique<CatalogLibrary>(folder());
  std::filesystem::remove_all(folder() + "/derivatives");
  const std::vector<AssetRef> again = library->fetchImages({});
  library->startCachingImages(slice(again, 0, 60), previewRequestOptions());
  library->startCachingImages({}, previewRequestOptions());
  library.reset();
  EXPECT_LE(derivativesOf(ids, 0, 62), pageAheadTasks());
}

// A request for a photo being made waits for that decode and takes its picture instead of
// decoding the photo a second time; and the library's end stops the decodes of a page.
TEST_F(PageAheadTest, OneDecodePerPhotoAndNoneLeftRunningAtTheEnd) {
  const std::vector<std::string> ids = addLargePhotos(3);
  auto workOf = [&](bool ahead, bool request, bool stopSoon) {
    std::filesystem::remove_all(folder() + "/derivatives");
    auto library = std::make_unique<CatalogLibrary>(folder());
    const std::vector<AssetRef> assets = library->fetchImages({});
    EXPECT_EQ(assets.size(), 3u);
    if (assets.size() != 3) return 0.0;
    const double work = processorSeconds();
    if (ahead)
      library->startCachingImages(request ? slice(assets, 0, 1) : assets, previewRequestOptions());
    if (request) {
      Mailbox images;
      library->requestImage(assets[0], previewRequestOptions(),
                            [&](std::shared_ptr<const Image> image, bool) { images.put(image); });
      const std::shared_ptr<const Image> image = images.wait();
      EXPECT_TRUE(image && image->width == 320 && image->height == 320);
    } else if (stopSoon) {
      std::this_thread::sleep_for(30ms);
    } else {
      EXPECT_TRUE(eventually([&] { return derivativesOf(ids, 0, 3) == 3; }));
    }
    library.reset();  // its threads are joined: all the work is done
    return processorSeconds() - work;
  };

  // The least of a few tries: a loaded machine may add work, never take a decode away.
  auto least = [](auto work) {
    double smallest = work();
    for (int attempt = 0; attempt < 2; ++attempt) smallest = std::min(smallest, work());
    return smallest;
  };
  const double one = least([&] { return workOf(false, true, false); });
  const double both = least([&] { return workOf(true, true, false); });
  EXPECT_LT(both, one * 1.5) << "a request and the page ahead of it took " << both
                             << " s of work, one decode takes " << one << " s";

  const double page = workOf(true, false, false);
  const double stopped = least([&] { return workOf(true, false, true); });
  EXPECT_LT(stopped * 2, page) << "stopped after " << stopped << " s of work, the page takes "
                               << page << " s";
}

// The service ends at the end of its input, with the page's previews still being made.
TEST_F(PageAheadTest, TheServiceEndsWithoutWaitingForThePage) {
  if (!galleryscoutBuilt()) GTEST_SKIP() << "galleryscout is not built";
  const std::vector<std::string> ids = addLargePhotos(8);
  harness::RunOptions options;
  options.input = "{\"command\": \"search\"}\n";
  options.env["XDG_DATA_HOME"] = dir_ / "data";
  options.env["TZ"] = "UTC";
  options.timeout = 20s;
  const harness::RunResult r = harness::run(harness::program_path("galleryscout"), options);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"total\":8"), std::string::npos) << r.out;
  EXPECT_LT(derivativesOf(ids, 0, 8), 8) << "the service waited for the page's previews";
}

}  // namespace
