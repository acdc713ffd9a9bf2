// The writer's encoder thread: a thin wrapper that runs the encoder pipeline on a thread
// of its own behind a bounded queue. The queue being full is what the writer reports as
// not ready for more data.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "platform/media/status.h"
#include "platform/media/video/encoder_pipeline.h"
#include "platform/support/thread_annotations.h"
#include "reelsmith/media.h"

namespace media {

class EncoderThread {
 public:
  // Called once on the encoder thread when it stops, with the first failure if any.
  using Finished = std::function<void(const Status& status)>;

  explicit EncoderThread(const EncoderSettings& settings);
  ~EncoderThread();  // stops without finishing the file when still running
  EncoderThread(const EncoderThread&) = delete;
  EncoderThread& operator=(const EncoderThread&) = delete;

  // Opens the encoder and the file and starts the thread.
  Status start();
  bool full() EXCLUDES(mutex_);
  bool failed() EXCLUDES(mutex_);
  Status failure() EXCLUDES(mutex_);  // the first failure, once failed()
  // Waits while the queue is full; false once the thread has failed.
  bool push(std::shared_ptr<PixelBuffer> buffer, std::int64_t ticks) EXCLUDES(mutex_);
  // Ends the input; the thread drains the queue, finishes the file and calls `done`.
  void finish(std::int64_t endTicks, Finished done) EXCLUDES(mutex_);
  std::uint64_t conversions() EXCLUDES(mutex_);
  std::uint64_t copies() EXCLUDES(mutex_);  // repeats coded as copies rather than by x264

 private:
  void run();
  bool fullLocked() const REQUIRES(mutex_);
  void fail(const Status& failure) EXCLUDES(mutex_);

  const EncoderSettings settings_;
  EncoderPipeline pipeline_;  // the encoder thread's alone once it has started
  std::thread thread_;        // started and joined by the writer's thread

  support::Mutex mutex_;
  support::ConditionVariable changed_;
  std::deque<VideoFrame> queue_ GUARDED_BY(mutex_);
  std::size_t queuedPictures_ GUARDED_BY(mutex_) = 0;
  PictureId pushed_ GUARDED_BY(mutex_);  // the picture of the last frame pushed
  bool ending_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool failed_ GUARDED_BY(mutex_) = false;
  std::int64_t endTicks_ GUARDED_BY(mutex_) = -1;
  Finished done_ GUARDED_BY(mutex_);
  Status failure_ GUARDED_BY(mutex_);
  std::uint64_t conversions_ GUARDED_BY(mutex_) = 0;
  std::uint64_t copies_ GUARDED_BY(mutex_) = 0;
};

}  // namespace media
