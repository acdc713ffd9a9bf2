// Previews of a page made ahead of the requests. Once the service has served a page, the
// preview derivatives of its photos that are missing or stale are made in the background, a
// few photos at a time on the component's worker threads, so that the preview requests
// that follow find them. Only the latest page is worked on: a new page replaces what is
// left of the one before, so no more than a page is ever waiting. Each task makes one photo
// and queues the next behind whatever requests came meanwhile.
//
// A request that would decode a photo itself settles with the page first: a photo still
// waiting is taken off the list (the request makes it), and one being made is waited for
// and its picture handed over, so the same photo is never decoded twice at once. Nothing is
// made for a library that cannot be written, nor for a photo that is not local.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "galleryscout/photo_library.h"
#include "platform/photos/catalog.h"
#include "platform/photos/preview_cache.h"
#include "platform/photos/request_registry.h"
#include "platform/photos/work_queue.h"
#include "platform/support/thread_annotations.h"

namespace photos {

class PageAhead : public std::enable_shared_from_this<PageAhead> {
 public:
  // At most `tasks` photos are made at once.
  PageAhead(std::shared_ptr<Catalog> catalog, std::shared_ptr<PreviewCache> previews,
            WorkQueue& queue, int tasks);

  // The photos of these assets (the catalog's own handles; others are passed over) replace
  // the ones still waiting. Never throws.
  void start(const std::vector<AssetRef>& assets) EXCLUDES(mutex_);

  // Nothing more is started and the decodes in progress stop. For the library's end; the
  // work queue is drained afterwards.
  void stop() EXCLUDES(mutex_);

  // For a request about to make the preview of the asset at row, whose photo has this key:
  // takes the photo off the list when it is waiting; when it is being made, waits for it
  // (or for the request's cancel) and returns its picture if it was made under the same
  // key. Null otherwise: the caller looks for the derivative and decodes it itself.
  std::shared_ptr<const Image> settle(std::int64_t row, const PreviewKey& key,
                                      const CancelFlag& cancelled) EXCLUDES(mutex_);

 private:
  // A photo being made. Filled in, and read, under mutex_.
  struct Making {
    bool done = false;
    std::string keyText;                 // what the picture was made under
    std::shared_ptr<const Image> image;  // null: none made (a derivative was current, or
                                         // the photo cannot be decoded)
  };

  // What a task made of one photo: nothing when its derivative was current or the photo
  // cannot be decoded.
  struct Made {
    std::shared_ptr<const Image> image;
    std::optional<PreviewKey> key;
  };

  void makeNext() EXCLUDES(mutex_);
  Made make(const AssetRef& asset);
  void finish(std::int64_t row, const std::shared_ptr<Making>& making, const Made& made)
      EXCLUDES(mutex_);

  const std::shared_ptr<Catalog> catalog_;
  const std::shared_ptr<PreviewCache> previews_;
  WorkQueue& queue_;
  const int tasks_;
  std::atomic<bool> stopped_{false};  // also the decodes' cancel flag

  support::Mutex mutex_;
  support::ConditionVariable finished_;
  std::deque<AssetRef> waiting_ GUARDED_BY(mutex_);  // in page order
  std::map<std::int64_t, std::shared_ptr<Making>> making_ GUARDED_BY(mutex_);
  int running_ GUARDED_BY(mutex_) = 0;  // tasks queued or running
};

// How many photos a page is made ahead with at once on this machine: a core is left to the
// requests.
int pageAheadTasks();

}  // namespace photos
