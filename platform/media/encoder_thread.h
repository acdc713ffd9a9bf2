// The writer's encoder thread: pictures wait in a bounded queue, then are converted,
// encoded with x264 and muxed, all on this thread. The queue being full is what the
// writer reports as not ready for more data.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/media/frame_converter.h"
#include "platform/media/h264_encoder.h"
#include "platform/media/mp4_video_output.h"
#include "platform/media/repeated_frames.h"
#include "reelsmith/media.h"

namespace media {

struct EncoderSettings {
  int fd = -1;  // the movie's file, kept open by the writer
  int width = 1920, height = 1080;
  int bitRate = defaultAverageBitRate;
  int framesPerSecond = 30;
  // The queue is full at either bound. A repeat of the picture before costs nothing to
  // hold, a new picture holds its buffer and a conversion.
  std::size_t maxQueuedFrames = 512;
  std::size_t maxQueuedPictures = 2;
};

class EncoderThread {
 public:
  // Called once on the encoder thread when it stops: empty problem on success.
  using Finished = std::function<void(const std::string& problem)>;

  explicit EncoderThread(EncoderSettings settings);
  ~EncoderThread();  // stops without finishing the file when still running
  EncoderThread(const EncoderThread&) = delete;
  EncoderThread& operator=(const EncoderThread&) = delete;

  // Opens the encoder and the file and starts the thread; a sentence on failure.
  bool start(std::string* problem);
  bool full();
  bool failed();
  std::string problem();
  // Waits while the queue is full; false once the thread has failed.
  bool push(std::shared_ptr<PixelBuffer> buffer, std::int64_t ticks);
  // Ends the input; the thread drains the queue, finishes the file and calls `done`.
  void finish(std::int64_t endTicks, Finished done);
  std::uint64_t conversions();
  std::uint64_t copies();  // repeats coded as copies rather than by x264

 private:
  struct Job {
    std::shared_ptr<PixelBuffer> buffer;
    std::uint64_t serial = 0, changeCount = 0;
    std::int64_t ticks = 0;
    bool newPicture = true;
  };

  void run();
  bool encodeJob(const Job& job);
  bool isRepeat(const Job& job) const;
  bool fullLocked() const;
  bool finishFile();
  void fail(const std::string& problem);

  EncoderSettings settings_;
  H264Encoder encoder_;
  FrameConverter converter_;
  Mp4VideoOutput output_;
  std::unique_ptr<RepeatCoder> repeats_;
  bool haveLast_ = false;
  std::uint64_t lastSerial_ = 0, lastChangeCount_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::size_t queuedPictures_ = 0;
  bool havePushed_ = false;
  std::uint64_t pushedSerial_ = 0, pushedChangeCount_ = 0;
  bool ending_ = false, stopping_ = false, failed_ = false;
  std::int64_t endTicks_ = -1;
  Finished done_;
  std::string problem_;
  std::uint64_t conversions_ = 0, copies_ = 0;
};

}  // namespace media
