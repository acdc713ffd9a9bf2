#include "platform/photos/page_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/photos/asset_handles.h"
#include "platform/photos/image_requests.h"
#include "platform/photos/library_folder.h"
#include "platform/support/cores.h"

namespace photos {
namespace {

// More would only queue behind the decode budget; each decode is a full photo's work.
constexpr int kMostTasks = 4;
// How often a request waiting for a photo being made looks at its own cancel flag.
constexpr std::chrono::milliseconds kCancelCheck{20};

std::int64_t rowOf(const AssetRef& asset) { return catalogAsset(asset)->row(); }

}  // namespace

int pageAheadTasks() {
  int cores = static_cast<int>(support::availableCores());
  return std::clamp(cores - 1, 1, kMostTasks);
}

PageAhead::PageAhead(std::shared_ptr<Catalog> catalog, std::shared_ptr<PreviewCache> previews,
                     WorkQueue& queue, int tasks)
    : catalog_(std::move(catalog)),
      previews_(std::move(previews)),
      queue_(queue),
      tasks_(std::max(1, tasks)) {}

void PageAhead::start(const std::vector<AssetRef>& assets) {
  try {
    std::deque<AssetRef> page;
    // A library that gets no derivative gets nothing decoded ahead: the request would
    // decode the photo again.
    if (!stopped_.load() && previews_->writable()) {
      for (const AssetRef& asset : assets) {
        const CatalogAsset* own = catalogAsset(asset);
        if (own && own->catalog() == catalog_.get()) page.push_back(asset);
      }
    }
    int more = 0;
    {
      support::MutexLock hold(mutex_);
      waiting_.swap(page);
      more = std::min(tasks_ - running_, static_cast<int>(waiting_.size()));
      running_ += std::max(0, more);
    }
    for (int i = 0; i < more; ++i) {
      try {
        queue_.post([self = shared_from_this()] { self->makeNext(); });
      } catch (...) {
        support::MutexLock hold(mutex_);
        --running_;
      }
    }
  } catch (...) {
    // Out of memory: the page's previews are made when asked for, as without this.
  }
}

void PageAhead::stop() {
  stopped_.store(true);
  std::deque<AssetRef> dropped;
  {
    support::MutexLock hold(mutex_);
    dropped.swap(waiting_);
  }
  finished_.notifyAll();
}

// Takes the next photo that is not being made already, and makes it.
void PageAhead::makeNext() {
  std::shared_ptr<Making> making;
  AssetRef asset;
  std::int64_t row = 0;
  try {
    support::MutexLock hold(mutex_);
    while (!making && !stopped_.load() && !waiting_.empty()) {
      asset = std::move(waiting_.front());
      waiting_.pop_front();
      row = rowOf(asset);
      // Still being made for an earlier page: not twice at once.
      if (making_.count(row) != 0) continue;
      making = std::make_shared<Making>();
      making_[row] = making;
    }
  } catch (...) {
    making.reset();  // out of memory: the photo is made when it is asked for
  }
  if (making) {
    Made made;
    try {
      made = make(asset);
    } catch (...) {
      made = {};
    }
    finish(row, making, made);
  }
  bool more = false;
  {
    support::MutexLock hold(mutex_);
    more = !stopped_.load() && !waiting_.empty();
    if (!more) --running_;
  }
  if (!more) return;
  // Behind the requests queued meanwhile, which are what the host waits for.
  try {
    queue_.post([self = shared_from_this()] { self->makeNext(); });
  } catch (...) {
    support::MutexLock hold(mutex_);
    --running_;
  }
}

PageAhead::Made PageAhead::make(const AssetRef& asset) {
  const PhotoFile photo = locatePhoto(*catalog_, asset, false);
  if (photo.storedName.empty()) return {};
  OpenedResource file = openResourceFile(previews_->folder(), photo.storedName);
  if (!file.fd) return {};
  std::optional<PreviewKey> key =
      previewKey(photo.storedName, photo.modificationDate, file.fd.get());
  if (!key || previews_->holds(*key)) return {};
  std::shared_ptr<const Image> image = decodeForPreview(file.fd.get(), &stopped_);
  if (!image || stopped_.load()) return {};
  return {std::move(image), std::move(key)};
}

// Written before it is handed over, as a request does: the service may end as soon as it
// has its reply.
void PageAhead::finish(std::int64_t row, const std::shared_ptr<Making>& making, const Made& made) {
  try {
    if (made.image && !stopped_.load()) previews_->store(*made.key, *made.image);
  } catch (...) {
    // Out of memory: no derivative; the next request makes it.
  }
  {
    support::MutexLock hold(mutex_);
    making->done = true;
    making->image = made.image;
    if (made.key) making->keyText = made.key->text;
    if (auto found = making_.find(row); found != making_.end() && found->second == making)
      making_.erase(found);
  }
  finished_.notifyAll();
}

std::shared_ptr<const Image> PageAhead::settle(std::int64_t row, const PreviewKey& key,
                                               const CancelFlag& cancelled) {
  support::MutexLock hold(mutex_);
  auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                              [row](const AssetRef& asset) { return rowOf(asset) == row; });
  if (waiting != waiting_.end()) {
    waiting_.erase(waiting);
    return nullptr;
  }
  auto found = making_.find(row);
  if (found == making_.end()) return nullptr;
  const std::shared_ptr<Making> making = found->second;
  while (!making->done && !cancelled->load()) finished_.waitFor(mutex_, kCancelCheck);
  return making->done && making->keyText == key.text ? making->image : nullptr;
}

}  // namespace photos
