/*
 * Runs the encoder pipeline on a thread of its own, fed through a bounded queue. push blocks while
 * the queue is full, run takes frames out and encodes them, and finish marks the end of input
 * without waiting; the result arrives through its callback on the encoder thread. One mutex guards
 * the state both sides share, and one condition variable wakes them after a change. A failure
 * empties the queue and makes later pushes return false.
 */
#include "platform/media/video/encoder_thread.h"

namespace media {

EncoderThread::EncoderThread(const EncoderSettings& settings)
    : settings_(settings), pipeline_(settings) {}

EncoderThread::~EncoderThread() {
  {
    support::MutexLock hold(mutex_);
    stopping_ = true;
  }
  changed_.notifyAll();
  if (thread_.joinable()) {
    // The finish callback may destroy this object on the encoder thread itself, and a thread
    // cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

Status EncoderThread::start() {
  // Opened before the thread exists, so an opening failure is returned directly to the caller.
  if (Status opened = pipeline_.open(); !opened.ok()) return opened;
  thread_ = std::thread([this] { run(); });
  return {};
}

// Either bound holds back repeats too: with maxQueuedPictures 1, a repeat pushed right after a new
// picture waits until that picture has been encoded or handed to the pool.
bool EncoderThread::fullLocked() const {
  return queue_.size() >= settings_.maxQueuedFrames ||
         queuedPictures_ >= settings_.maxQueuedPictures;
}

bool EncoderThread::full() {
  support::MutexLock hold(mutex_);
  return fullLocked();
}

bool EncoderThread::failed() {
  support::MutexLock hold(mutex_);
  return failed_;
}

Status EncoderThread::failure() {
  support::MutexLock hold(mutex_);
  return failure_;
}

std::uint64_t EncoderThread::conversions() {
  support::MutexLock hold(mutex_);
  return conversions_;
}

std::uint64_t EncoderThread::copies() {
  support::MutexLock hold(mutex_);
  return copies_;
}

bool EncoderThread::push(std::shared_ptr<PixelBuffer> buffer, std::int64_t ticks) {
  VideoFrame frame;
  frame.picture = pictureIdOf(*buffer);
  frame.buffer = std::move(buffer);
  frame.ticks = ticks;
  support::MutexLock hold(mutex_);
  while (!failed_ && fullLocked()) changed_.wait(mutex_);
  if (failed_) return false;
  frame.newPicture = !samePicture(frame.picture, pushed_);
  pushed_ = frame.picture;
  if (frame.newPicture) ++queuedPictures_;
  queue_.push_back(std::move(frame));
  changed_.notifyAll();
  return true;
}

void EncoderThread::finish(std::int64_t endTicks, Finished done) {
  {
    support::MutexLock hold(mutex_);
    ending_ = true;
    endTicks_ = endTicks;
    done_ = std::move(done);
  }
  changed_.notifyAll();
}

void EncoderThread::fail(const Status& failure) {
  {
    support::MutexLock hold(mutex_);
    // The first failure is the one reported. Emptying the queue releases its buffers, and the
    // wake-up lets a blocked push return.
    if (!failed_) failure_ = failure;
    failed_ = true;
    queue_.clear();
    queuedPictures_ = 0;
  }
  changed_.notifyAll();
}

void EncoderThread::run() {
  std::int64_t endTicks;
  for (;;) {
    VideoFrame frame;
    {
      support::MutexLock hold(mutex_);
      // After a failure only the end of input matters: the file is not finished then.
      while (!stopping_ && !ending_ && (failed_ || queue_.empty())) changed_.wait(mutex_);
      if (stopping_) return;
      // The end is reached only with an empty queue or after a failure, so frames queued before
      // finish are still encoded.
      if (failed_ || queue_.empty()) {
        endTicks = endTicks_;
        break;
      }
      frame = std::move(queue_.front());
      queue_.pop_front();
    }
    // Encoded without the lock, so callers can push meanwhile. The counters are then copied under
    // it, which spares readers from touching the pipeline.
    Status encoded = pipeline_.encode(frame);
    {
      support::MutexLock hold(mutex_);
      conversions_ = pipeline_.conversions();
      copies_ = pipeline_.copies();
      // A picture stops counting once the pipeline has taken it (into the picture pool),
      // not when it leaves the queue.
      if (frame.newPicture && queuedPictures_ > 0) --queuedPictures_;
    }
    if (!encoded.ok()) fail(encoded);
    changed_.notifyAll();
  }
  if (!failed()) {
    if (Status finished = pipeline_.finish(endTicks); !finished.ok()) fail(finished);
  }
  Finished done;
  Status status;
  {
    support::MutexLock hold(mutex_);
    if (stopping_) return;  // the writer is going away and waits for nobody
    done = std::move(done_);
    status = failure_;
  }
  // Last: the callback may destroy the writer that owns this thread.
  if (done) done(status);
}

}  // namespace media
