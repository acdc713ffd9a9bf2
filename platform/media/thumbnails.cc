// createUprightThumbnail with the plan the caller announced: the planned photos are decoded
// and fitted ahead on a pool as large as the cores this process may use, as many at once as
// a memory budget allows and a bounded number ahead of the caller, and handed over in turn.
// Anything unplanned is decoded when asked.
#include <malloc.h>

#include <algorithm>
#include <memory>

#include "platform/media/fitted_photo.h"
#include "platform/media/photo_image.h"
#include "platform/media/photo_prefetch.h"
#include "platform/media/thread_annotations.h"
#include "platform/media/upright_decode.h"
#include "reelsmith/media.h"

namespace media {
namespace {

// Photos decoded at once are bounded by the memory their decoding takes: the decoded
// pixels and, while they are fitted, the resampled copies, counted as twice the decoded
// pixels (24 MB for a 12-megapixel JPEG shrunk on load), so six of those at once. The movie
// writer's own needs (the encoder's frames) are about 110 MB; a run stays under 300 MB. A
// photo waiting to be drawn holds one fitted frame, 6 MB at 1080p.
constexpr std::size_t kDecodeBudgetBytes = 150'000'000;
constexpr std::size_t kExtraPhotosAhead = 2;

// Decoded photos are large and short-lived, and each pool thread would keep the memory of
// the ones it freed in an allocation arena of its own: big blocks go back to the system.
constexpr int kReturnedBlockBytes = 1 << 20;

struct Plan {
  std::shared_ptr<PhotoPrefetcher> prefetcher;
  int maxPixelSize = 0;
};

Mutex planMutex;
Plan currentPlan GUARDED_BY(planMutex);

std::size_t decodingPeakBytes(const Image* photo) {
  auto* decoded = dynamic_cast<const PhotoImage*>(photo);
  if (decoded == nullptr) return 0;
  return 2 * static_cast<std::size_t>(decoded->pixelWidth()) * decoded->pixelHeight() * 4;
}

Plan plan() {
  MutexLock hold(planMutex);
  return currentPlan;
}

}  // namespace

void planUprightThumbnails(const std::vector<std::string>& paths, int maxPixelSize, int frameWidth,
                           int frameHeight) {
  std::size_t workers = availableCores();
  mallopt(M_MMAP_THRESHOLD, kReturnedBlockBytes);
  auto decode = [=](const std::string& path) {
    std::shared_ptr<Image> photo = decodeUprightThumbnail(path, maxPixelSize);
    return PhotoPrefetcher::Decoded{fitForFrame(photo, frameWidth, frameHeight),
                                    decodingPeakBytes(photo.get())};
  };
  Plan next{std::make_shared<PhotoPrefetcher>(paths, decode, workers, kExtraPhotosAhead,
                                              kDecodeBudgetBytes),
            maxPixelSize};
  MutexLock hold(planMutex);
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
