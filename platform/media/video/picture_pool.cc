/*
 * Each submitted picture gets a slot in slots_, is encoded, and leaves through takeOldest. A
 * worker claims the next number under the mutex, encodes without it so that others can run, then
 * finds its slot again by number minus taken_. The caller must have a successful start() behind it
 * before submit, which relies on encoders_ being filled. With no threads, submit does the encoding
 * itself and the slot is done when it enters the queue.
 */
#include "platform/media/video/picture_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace media {

std::size_t pictureThreadsFor(std::size_t cores) {
  constexpr std::size_t kMostPictures = 3;
  // 0 cores still give 1 picture, 2 give 2, and 16 give 3.
  return std::clamp<std::size_t>(cores, 1, kMostPictures);
}

PicturePool::PicturePool(const PictureFormat& format,
                         const std::vector<std::uint8_t>& parameterSets, std::size_t threads)
    : format_(format), parameterSets_(parameterSets), threadCount_(threads) {}

PicturePool::~PicturePool() {
  {
    support::MutexLock hold(mutex_);
    // Set under the mutex, so that no worker can test stopping_ and then miss the wake-up before
    // it waits.
    stopping_ = true;
  }
  changed_.notifyAll();
  for (std::thread& thread : threads_) thread.join();
}

bool PicturePool::start() {
  for (std::size_t i = 0; i < capacity(); ++i) {
    encoders_.push_back(std::make_unique<PictureEncoder>(format_, parameterSets_));
    if (!encoders_.back()->open()) return false;
  }
  if (threadCount_ == 0) return true;
  try {
    for (const std::unique_ptr<PictureEncoder>& encoder : encoders_) {
      PictureEncoder* own = encoder.get();
      threads_.emplace_back([this, own] { work(*own); });
    }
  } catch (const std::system_error&) {
    return false;  // the threads started so far are joined by the destructor
  }
  return true;
}

bool PicturePool::full() {
  support::MutexLock hold(mutex_);
  return slots_.size() >= capacity();
}

bool PicturePool::empty() {
  support::MutexLock hold(mutex_);
  return slots_.empty();
}

bool PicturePool::oldestDone() {
  support::MutexLock hold(mutex_);
  return !slots_.empty() && slots_.front().done;
}

std::uint64_t PicturePool::conversions() {
  support::MutexLock hold(mutex_);
  return conversions_;
}

void PicturePool::submit(PictureJob job) {
  if (threadCount_ == 0) {
    PictureEncoder& encoder = *encoders_.front();
    std::uint64_t before = encoder.conversions();
    Slot slot;
    slot.encoded = encoder.encode(std::move(job));
    slot.done = true;
    support::MutexLock hold(mutex_);
    conversions_ += encoder.conversions() - before;
    slots_.push_back(std::move(slot));
    // Counts the picture as started, keeping nextStart_ equal to taken_ plus the queue's length.
    ++nextStart_;
    return;
  }
  {
    support::MutexLock hold(mutex_);
    slots_.push_back(Slot{std::move(job), false, {}});
  }
  // Workers and takeOldest wait on the same condition, so waking just one could wake the wrong
  // one.
  changed_.notifyAll();
}

EncodedPicture PicturePool::takeOldest() {
  support::MutexLock hold(mutex_);
  while (!slots_.front().done) changed_.wait(mutex_);
  EncodedPicture encoded = std::move(slots_.front().encoded);
  slots_.pop_front();
  ++taken_;
  return encoded;
}

void PicturePool::work(PictureEncoder& encoder) {
  for (;;) {
    std::uint64_t number;
    PictureJob job;
    {
      support::MutexLock hold(mutex_);
      while (!stopping_ && nextStart_ == taken_ + slots_.size()) changed_.wait(mutex_);
      if (stopping_) return;
      number = nextStart_++;
      // With 5 pictures taken, number 7 is at slots_[2].
      job = std::move(slots_[number - taken_].job);
    }
    std::uint64_t before = encoder.conversions();
    EncodedPicture encoded = encoder.encode(std::move(job));
    {
      support::MutexLock hold(mutex_);
      conversions_ += encoder.conversions() - before;
      // Older pictures may have been taken meanwhile, never this one.
      Slot& slot = slots_[number - taken_];
      slot.encoded = std::move(encoded);
      slot.done = true;
    }
    changed_.notifyAll();
  }
}

}  // namespace media
