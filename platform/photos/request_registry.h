// Identifiers and cancel flags of the data and image requests in progress. A request's
// task holds its flag by shared ownership, so cancelling never touches a finished task.
#pragma once

#include <atomic>
#include <limits>
#include <map>
#include <memory>

#include "galleryscout/photo_library.h"
#include "platform/support/thread_annotations.h"

namespace photos {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class RequestRegistry {
 public:
  explicit RequestRegistry(RequestId first = 1) : next_(first > 0 ? first : 1) {}

  // Identifiers are positive and wrap from the largest back to 1 (never through a signed
  // overflow), passing over any still in use.
  std::pair<RequestId, CancelFlag> add() EXCLUDES(mutex_) {
    support::MutexLock hold(mutex_);
    RequestId id = take();
    while (active_.count(id) != 0) id = take();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    active_[id] = flag;
    return {id, flag};
  }

  void finish(RequestId id) EXCLUDES(mutex_) {
    support::MutexLock hold(mutex_);
    active_.erase(id);
  }

  void cancel(RequestId id) EXCLUDES(mutex_) {
    support::MutexLock hold(mutex_);
    if (auto found = active_.find(id); found != active_.end()) found->second->store(true);
  }

  void cancelAll() EXCLUDES(mutex_) {
    support::MutexLock hold(mutex_);
    for (auto& [id, flag] : active_) flag->store(true);
  }

 private:
  RequestId take() REQUIRES(mutex_) {
    const RequestId id = next_;
    next_ = next_ == std::numeric_limits<RequestId>::max() ? 1 : next_ + 1;
    return id;
  }

  support::Mutex mutex_;
  RequestId next_ GUARDED_BY(mutex_) = 1;
  std::map<RequestId, CancelFlag> active_ GUARDED_BY(mutex_);
};

}  // namespace photos
