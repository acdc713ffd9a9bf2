// New pictures encoded side by side: a bounded number of threads, each with a
// PictureEncoder of its own, take the pictures in the order they were given, and the
// encoded pictures are handed back in that order. Without threads, each picture is
// encoded on the caller's thread as it is given, which tests use to drive the writer's
// pipeline without threads.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "platform/media/video/picture_encoder.h"
#include "platform/support/thread_annotations.h"

namespace media {

// How many pictures to encode side by side with `cores` to run on. Each costs an x264
// encoder, about 24 MB at 1080p, and its converted planes, 3 MB; three cost about what
// the one continuous encoder they replace held (80 MB), so the writer's memory stays
// about where it was while its encoding runs three times as wide.
std::size_t pictureThreadsFor(std::size_t cores);

class PicturePool {
 public:
  PicturePool(const PictureFormat& format, const std::vector<std::uint8_t>& parameterSets,
              std::size_t threads);
  ~PicturePool();  // pictures not yet started are dropped; the threads are joined
  PicturePool(const PicturePool&) = delete;
  PicturePool& operator=(const PicturePool&) = delete;

  // Opens the encoders and starts the threads; false when an encoder cannot be made.
  bool start();
  // At most one picture per thread (one without threads) is in the pool, from submit to
  // takeOldest: what each holds is bounded by what a thread costs.
  bool full() EXCLUDES(mutex_);
  bool empty() EXCLUDES(mutex_);
  bool oldestDone() EXCLUDES(mutex_);
  // Only when the pool is not full.
  void submit(PictureJob job) EXCLUDES(mutex_);
  // Waits for the oldest picture; only when the pool is not empty.
  EncodedPicture takeOldest() EXCLUDES(mutex_);
  std::uint64_t conversions() EXCLUDES(mutex_);

 private:
  struct Slot {
    PictureJob job;  // moved out by the thread that takes it
    bool done = false;
    EncodedPicture encoded;
  };

  void work(PictureEncoder& encoder);
  std::size_t capacity() const { return threadCount_ == 0 ? 1 : threadCount_; }

  const PictureFormat format_;
  const std::vector<std::uint8_t> parameterSets_;
  const std::size_t threadCount_;
  // One per thread, or the caller's one without threads; each used by its thread alone.
  std::vector<std::unique_ptr<PictureEncoder>> encoders_;
  std::vector<std::thread> threads_;  // started and joined by the pool's owner

  support::Mutex mutex_;
  support::ConditionVariable changed_;
  // Pictures are numbered in the order given; slots_ holds those from taken_ on.
  std::deque<Slot> slots_ GUARDED_BY(mutex_);
  std::uint64_t taken_ GUARDED_BY(mutex_) = 0;      // pictures handed back so far
  std::uint64_t nextStart_ GUARDED_BY(mutex_) = 0;  // the first picture no thread has taken
  std::uint64_t conversions_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace media
