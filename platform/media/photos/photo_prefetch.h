// Photos decoded ahead of the caller that asks for them one after another. The caller
// announces the photos in the order it will ask for them; a bounded pool decodes the next
// few while the caller works on the one before, and each result is handed over when it is
// asked for, failures included, as if it had been decoded then.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/support/thread_annotations.h"
#include "reelsmith/media.h"

namespace media {

class PhotoPrefetcher {
 public:
  // One photo decoded (null when it cannot be read), the memory its decoding took at its
  // height, and what the result holds until it is handed over.
  struct Decoded {
    std::shared_ptr<Image> image;
    std::size_t peakBytes = 0;
    std::size_t heldBytes = 0;
  };
  // Called on the pool's threads.
  using Decode = std::function<Decoded(const std::string& path)>;

  // At most `workers` photos are decoded at a time, and only as many as `budgetBytes`
  // holds by the largest decode seen so far (until one has finished, by the one foretold,
  // or three when none is; at least one),
  // beside the photos decoded and not yet handed over, which count by what they hold.
  // Those are bounded by that number plus `extraAhead`.
  // `expectedPeakBytes`, what the first decode is foretold to take (0: not known), sizes
  // the decodes at once until one has finished.
  PhotoPrefetcher(std::vector<std::string> paths, Decode decode, std::size_t workers,
                  std::size_t extraAhead, std::size_t budgetBytes,
                  std::size_t expectedPeakBytes = 0);
  ~PhotoPrefetcher();  // stops the pool; a decode under way is finished, then dropped
  PhotoPrefetcher(const PhotoPrefetcher&) = delete;
  PhotoPrefetcher& operator=(const PhotoPrefetcher&) = delete;

  // The result for `path` when it is the next planned photo, or a later one (the photos
  // between are dropped: the caller went past them); nothing when `path` is not planned
  // from here on. Waits while that photo is being decoded.
  std::optional<std::shared_ptr<Image>> take(const std::string& path);

 private:
  struct Entry {
    std::string path;
    bool started = false, done = false;
    std::shared_ptr<Image> image;
    std::size_t heldBytes = 0;
  };

  void work();
  std::size_t decodesAtOnceLocked() const REQUIRES(mutex_);
  bool mayStartLocked() const REQUIRES(mutex_);
  std::size_t peakLocked() const REQUIRES(mutex_);
  std::shared_ptr<Image> handOverLocked(Entry& entry) REQUIRES(mutex_);

  const Decode decode_;
  const std::size_t workers_, extraAhead_, budget_, expectedPeak_;

  support::Mutex mutex_;
  support::ConditionVariable changed_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
  std::size_t next_ GUARDED_BY(mutex_) = 0;     // the first photo not yet handed over
  std::size_t started_ GUARDED_BY(mutex_) = 0;  // the first photo no worker has taken
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::size_t decoding_ GUARDED_BY(mutex_) = 0;
  std::size_t largestPeak_ GUARDED_BY(mutex_) = 0;
  std::size_t heldBytes_ GUARDED_BY(mutex_) = 0;  // by results not yet handed over

  std::vector<std::thread> threads_;  // owned by the thread that made the prefetcher
};

}  // namespace media
