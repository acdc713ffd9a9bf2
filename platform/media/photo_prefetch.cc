/*
 * Photos from a planned list are decoded in order by a few threads, a bounded distance ahead of
 * the caller that takes them. Two indices guarded by mutex_ steer this: started_, the next photo
 * to claim, and next_, the first one take() has not handed over. Workers wait on changed_ for that
 * window to move, and take() waits on it for its photo, so wake-ups go to all waiters. Decoding
 * itself runs outside the lock.
 */
#include "platform/media/photo_prefetch.h"

#include <sched.h>

#include <algorithm>

namespace media {

PhotoPrefetcher::PhotoPrefetcher(std::vector<std::string> paths, Decode decode, std::size_t workers,
                                 std::size_t ahead)
    : decode_(std::move(decode)), ahead_(std::max<std::size_t>(ahead, 1)) {
  // With 8 workers, 2 ahead and 10 photos two threads start; an empty list starts none.
  std::size_t count = std::min({std::max<std::size_t>(workers, 1), ahead_, paths.size()});
  {
    MutexLock hold(mutex_);
    entries_.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) entries_[i].path = std::move(paths[i]);
  }
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

PhotoPrefetcher::~PhotoPrefetcher() {
  {
    MutexLock hold(mutex_);
    stopping_ = true;
  }
  changed_.notifyAll();
  for (std::thread& worker : workers_) worker.join();
}

// With next_ at 4 and ahead_ at 2, photos 4 and 5 may start; 6 waits.
bool PhotoPrefetcher::mayStartLocked() const { return started_ < next_ + ahead_; }

void PhotoPrefetcher::work() {
  for (;;) {
    std::size_t index;
    std::string path;
    {
      MutexLock hold(mutex_);
      while (!stopping_ && started_ < entries_.size() && !mayStartLocked()) changed_.wait(mutex_);
      if (stopping_ || started_ >= entries_.size()) return;
      index = started_++;
      entries_[index].started = true;
      path = entries_[index].path;
    }
    std::shared_ptr<Image> image = decode_(path);
    {
      MutexLock hold(mutex_);
      // A photo the caller went past is not kept.
      if (index >= next_) entries_[index].image = std::move(image);
      entries_[index].done = true;
    }
    changed_.notifyAll();
  }
}

std::optional<std::shared_ptr<Image>> PhotoPrefetcher::take(const std::string& path) {
  std::shared_ptr<Image> image;
  bool decodeHere = false;
  {
    MutexLock hold(mutex_);
    std::size_t index = next_;
    while (index < entries_.size() && entries_[index].path != path) ++index;
    if (index == entries_.size()) return std::nullopt;
    for (std::size_t skipped = next_; skipped < index; ++skipped) entries_[skipped].image.reset();
    Entry& entry = entries_[index];
    if (entry.started) {
      next_ = index;  // keeps what the pool hands in for it
      while (!entry.done) changed_.wait(mutex_);
      image = std::move(entry.image);
      next_ = index + 1;
    } else {
      next_ = index + 1;
      // Nobody has begun it: the caller decodes it itself, and the pool moves on past it.
      entry.started = true;
      // Photos are claimed in order, so started_ was at most index. Moving it past keeps workers
      // off this photo and the skipped ones.
      started_ = index + 1;
      decodeHere = true;
    }
  }
  changed_.notifyAll();  // one more photo may be decoded ahead
  if (decodeHere) return decode_(path);
  return image;
}

// Counts the CPUs the calling thread may run on; the fallback can report 0, hence the floor of 1.
std::size_t availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace media
