/*
 * Encodes and muxes pictures on a thread of its own, fed through a bounded queue. push() adds jobs
 * and blocks while the queue is full; run() takes them out, encodes them and, after finish(),
 * completes the file and calls the callback. mutex_ guards the queue, flags, counters and problem.
 * The encoder, converter, output, repeat coder and last-picture fields need no lock: start() sets
 * them up before the thread exists, and then only that thread uses them. changed_ serves both
 * sides, so a change wakes all waiters. Call start(), then push(), then finish().
 */
#include "platform/media/encoder_thread.h"

#include "platform/media/frame_buffer.h"

namespace media {

EncoderThread::EncoderThread(EncoderSettings settings) : settings_(std::move(settings)) {}

EncoderThread::~EncoderThread() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    // The finished callback may destroy this object on its own thread, and a thread cannot join
    // itself. run() touches no member after the callback, so it can be detached.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

bool EncoderThread::start(std::string* problem) {
  if (!encoder_.open(settings_.width, settings_.height, settings_.bitRate,
                     settings_.framesPerSecond)) {
    *problem = "The video encoder could not be started.";
    return false;
  }
  if (!converter_.open(settings_.width, settings_.height)) {
    *problem = "The video encoder could not be started.";
    return false;
  }
  repeats_ = std::make_unique<RepeatCoder>(encoder_.parameterSets());
  if (!output_.open(settings_.fd, settings_.width, settings_.height, settings_.bitRate,
                    settings_.framesPerSecond, encoder_.parameterSets(), problem)) {
    return false;
  }
  // Started last, so a failed open leaves no thread to join.
  thread_ = std::thread([this] { run(); });
  return true;
}

// Needs mutex_ held. With the default bounds, one new picture being encoded and one waiting make
// it full, though queue_ holds a single job.
bool EncoderThread::fullLocked() const {
  return queue_.size() >= settings_.maxQueuedFrames ||
         queuedPictures_ >= settings_.maxQueuedPictures;
}

bool EncoderThread::full() {
  std::lock_guard<std::mutex> hold(mutex_);
  return fullLocked();
}

bool EncoderThread::failed() {
  std::lock_guard<std::mutex> hold(mutex_);
  return failed_;
}

std::string EncoderThread::problem() {
  std::lock_guard<std::mutex> hold(mutex_);
  return problem_;
}

std::uint64_t EncoderThread::conversions() {
  std::lock_guard<std::mutex> hold(mutex_);
  return conversions_;
}

std::uint64_t EncoderThread::copies() {
  std::lock_guard<std::mutex> hold(mutex_);
  return copies_;
}

// Serial 0 marks a buffer that cannot tell its changes: never a repeat.
bool EncoderThread::isRepeat(const Job& job) const {
  return repeats_->enabled() && haveLast_ && job.serial != 0 && job.serial == lastSerial_ &&
         job.changeCount == lastChangeCount_;
}

bool EncoderThread::push(std::shared_ptr<PixelBuffer> buffer, std::int64_t ticks) {
  Job job;
  // Read before any wait, so the job keeps the change count from when it was appended.
  if (auto* frame = dynamic_cast<FrameBuffer*>(buffer.get())) {
    job.serial = frame->serial();
    job.changeCount = frame->changeCount();
  }
  job.buffer = std::move(buffer);
  job.ticks = ticks;
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [&] { return failed_ || !fullLocked(); });
  if (failed_) return false;
  // Serial 7 with change counts 1, 1 and 2 gives new, repeat, new, which adds 2 to
  // queuedPictures_.
  job.newPicture = !(havePushed_ && job.serial != 0 && job.serial == pushedSerial_ &&
                     job.changeCount == pushedChangeCount_);
  havePushed_ = true;
  pushedSerial_ = job.serial;
  pushedChangeCount_ = job.changeCount;
  if (job.newPicture) ++queuedPictures_;
  queue_.push_back(std::move(job));
  changed_.notify_all();
  return true;
}

void EncoderThread::finish(std::int64_t endTicks, Finished done) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
    endTicks_ = endTicks;
    done_ = std::move(done);
  }
  changed_.notify_all();
}

// Takes mutex_ itself, so it must not be called with the lock held. The first problem is kept, and
// emptying the queue lets a waiting push() return false.
void EncoderThread::fail(const std::string& problem) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!failed_) problem_ = problem;
  failed_ = true;
  queue_.clear();
  queuedPictures_ = 0;
  changed_.notify_all();
}

bool EncoderThread::encodeJob(const Job& job) {
  std::string problem;
  auto write = [&](const EncodedFrame& frame) { return output_.write(frame, &problem); };
  auto deliver = [&](const EncodedFrame& frame) { return repeats_->deliverEncoded(frame, write); };
  bool written;
  if (isRepeat(job)) {
    written = repeats_->repeat(job.ticks, write);
  } else {
    const YuvPlanes* planes = converter_.convert(*job.buffer, job.serial, job.changeCount);
    if (planes == nullptr) {
      fail("A video frame could not be converted for the encoder.");
      return false;
    }
    // Set only after a conversion, so a repeat is measured against the last picture handed to
    // x264.
    haveLast_ = true;
    lastSerial_ = job.serial;
    lastChangeCount_ = job.changeCount;
    repeats_->expectEncoded(job.ticks);
    written = encoder_.encode(*planes, job.ticks, deliver);
  }
  {
    // Copied so that other threads can read the counts without touching the converter or the
    // repeat coder.
    std::lock_guard<std::mutex> hold(mutex_);
    conversions_ = converter_.conversions();
    copies_ = repeats_->copies();
  }
  if (!written) {
    fail(problem.empty() ? "The video encoder failed." : problem);
    return false;
  }
  return true;
}

bool EncoderThread::finishFile() {
  std::string problem;
  auto write = [&](const EncodedFrame& frame) { return output_.write(frame, &problem); };
  bool flushed = encoder_.flush(
      [&](const EncodedFrame& frame) { return repeats_->deliverEncoded(frame, write); });
  if (!flushed) {
    fail(problem.empty() ? "The video encoder failed." : problem);
    return false;
  }
  std::int64_t endTicks;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    endTicks = endTicks_;
  }
  if (!output_.finish(endTicks, &problem)) {
    fail(problem);
    return false;
  }
  return true;
}

void EncoderThread::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      // After a failure only the end of input matters: the file is not finished then.
      changed_.wait(hold, [&] { return stopping_ || ending_ || (!failed_ && !queue_.empty()); });
      if (stopping_) return;
      // ending_ alone does not stop the loop: jobs still queued are encoded first.
      if (failed_ || queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    encodeJob(job);
    {
      // A picture stops counting once it is encoded, not when it leaves the queue.
      std::lock_guard<std::mutex> hold(mutex_);
      // fail() may have set the count to 0 while this job was in hand, and an unsigned decrement
      // would then wrap.
      if (job.newPicture && queuedPictures_ > 0) --queuedPictures_;
    }
    changed_.notify_all();
  }
  if (!failed()) finishFile();
  Finished done;
  std::string problem;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;  // the writer is going away and waits for nobody
    // Moved out so that the callback runs without the lock, which the destructor takes.
    done = std::move(done_);
    problem = problem_;
  }
  // Last: the callback may destroy the writer that owns this thread.
  if (done) done(problem);
}

}  // namespace media
