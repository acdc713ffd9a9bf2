// createUprightThumbnail with the plan the caller announced: the planned photos are decoded
// and fitted ahead on a pool as large as the cores this process may use (within a memory bound), a
// bounded number ahead of the caller, and handed over in turn. Anything unplanned is decoded when
// asked.
#include <malloc.h>

#include <algorithm>
#include <memory>

#include "platform/media/fitted_photo.h"
#include "platform/media/photo_prefetch.h"
#include "platform/media/thread_annotations.h"
#include "platform/media/upright_decode.h"
#include "reelsmith/media.h"

namespace media {
namespace {

// A photo being decoded holds its decoded pixels and a copy of them, about 24 MB for a
// 12-megapixel JPEG; a photo waiting to be drawn holds one fitted frame, 6 MB at 1080p.
// The movie writer's own needs (the encoder's frames) are about 110 MB, so more decodes
// at once than this would take a run past 300 MB on a machine with many cores.
constexpr std::size_t kMaxDecodesAtOnce = 5;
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

Plan plan() {
  MutexLock hold(planMutex);
  return currentPlan;
}

}  // namespace

void planUprightThumbnails(const std::vector<std::string>& paths, int maxPixelSize, int frameWidth,
                           int frameHeight) {
  std::size_t workers = std::min(availableCores(), kMaxDecodesAtOnce);
  mallopt(M_MMAP_THRESHOLD, kReturnedBlockBytes);
  auto decode = [=](const std::string& path) {
    return fitForFrame(decodeUprightThumbnail(path, maxPixelSize), frameWidth, frameHeight);
  };
  Plan next{std::make_shared<PhotoPrefetcher>(paths, decode, workers, workers + kExtraPhotosAhead),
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
