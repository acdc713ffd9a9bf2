// createUprightThumbnail with the plan the caller announced: the planned photos are decoded
// and fitted ahead on a pool as large as the cores this process may use, as many at once as
// a memory budget allows and a bounded number ahead of the caller, and handed over in turn.
// Anything unplanned is decoded when asked.
#include <malloc.h>

#include <algorithm>
#include <memory>

#include "platform/media/photos/fitted_photo.h"
#include "platform/media/photos/photo_image.h"
#include "platform/media/photos/photo_prefetch.h"
#include "platform/media/photos/upright_decode.h"
#include "platform/support/cores.h"
#include "platform/support/thread_annotations.h"
#include "reelsmith/media.h"

namespace media {
namespace {

// Photos decoded at once are bounded by the memory their decoding takes, beside what the
// photos decoded and waiting to be drawn hold (6 MB each at 1080p). A photo that can be
// resampled while it is decoded takes about twice its fitted frame (12 MB); one that cannot
// holds its decoded pixels twice and the fitted frame twice (36 MB for a 12-megapixel JPEG
// shrunk on load). With the movie writer's own needs (the encoder's frames, about 110 MB)
// and the libraries, a run on all cores stays under 300 MB. Each decode also reserves its
// share of the process's one decode budget (platform/imaging/decode_budget.h), which is
// larger: this pool's pace is the tighter bound.
constexpr std::size_t kDecodeBudgetBytes = 100'000'000;
constexpr std::size_t kExtraPhotosAhead = 2;

// Decoded photos are large and short-lived, and each pool thread would keep the memory of
// the ones it freed in an allocation arena of its own: big blocks go back to the system.
constexpr int kReturnedBlockBytes = 1 << 20;

struct Plan {
  std::shared_ptr<PhotoPrefetcher> prefetcher;
  int maxPixelSize = 0;
};

support::Mutex planMutex;
Plan currentPlan GUARDED_BY(planMutex);

Plan plan() {
  support::MutexLock hold(planMutex);
  return currentPlan;
}

}  // namespace

void planUprightThumbnails(const std::vector<std::string>& paths, int maxPixelSize, int frameWidth,
                           int frameHeight) {
  std::size_t workers = support::availableCores();
  mallopt(M_MMAP_THRESHOLD, kReturnedBlockBytes);
  auto decode = [=](const std::string& path) {
    FramePhoto photo = decodeFittedForFrame(path, maxPixelSize, frameWidth, frameHeight);
    return PhotoPrefetcher::Decoded{std::move(photo.image), photo.peakBytes, photo.heldBytes};
  };
  // The first photo's header foretells what decoding it takes: the first decodes need not
  // wait for one to finish to know how many fit.
  std::size_t expected = 0;
  if (!paths.empty())
    expected =
        fittedForFramePeakBytes(paths.front(), maxPixelSize, frameWidth, frameHeight).value_or(0);
  Plan next{std::make_shared<PhotoPrefetcher>(paths, decode, workers, kExtraPhotosAhead,
                                              kDecodeBudgetBytes, expected),
            maxPixelSize};
  support::MutexLock hold(planMutex);
  std::swap(currentPlan, next);  // the old plan's pool stops when `next` goes
}

std::shared_ptr<Image> createUprightThumbnail(const std::string& path, int maxPixelSize) {
  Plan planned = plan();
  if (planned.prefetcher && planned.maxPixelSize == maxPixelSize) {
    if (std::optional<std::shared_ptr<Image>> image = planned.prefetcher->take(path)) return *image;
  }
  return decodeUprightThumbnail(path, maxPixelSize);
}

}  // namespace media
