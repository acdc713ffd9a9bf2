// The movie writer: the caller's thread tracks status and times, the encoder thread does
// the work. Frame times are kept as whole frame ticks (1 / expected frame rate) from the
// session start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/media/frames/frame_buffer.h"
#include "platform/media/media_input.h"
#include "platform/media/media_time.h"
#include "platform/media/quiet_logging.h"
#include "platform/media/status.h"
#include "platform/media/video/encoder_thread.h"
#include "platform/media/video/movie_file.h"
#include "platform/media/video/picture_pool.h"
#include "platform/support/cores.h"
#include "platform/support/thread_annotations.h"
#include "reelsmith/media.h"

namespace media {
namespace {

constexpr int kMaxDimension = 8192;
// With ticks of 1 / frame rate, this also bounds how fine the writer's time grid can be.
constexpr int kMaxFrameRate = 240;

// Whole frame ticks of `time` after `start`, rounded to the nearest tick.
bool ticksOf(MediaTime time, MediaTime start, int framesPerSecond, std::int64_t* ticks) {
  // Fails for times that are not numeric, and leaves `ticks` untouched on every failure.
  MediaTime offset = subtract(time, start);
  if (!offset.isNumeric()) return false;
  // 128 bits keep the product from overflowing. An offset of 41/600 s at 30 frames per second is
  // 41 * 30 / 600 = 2.05, so tick 2.
  __int128 rounded =
      roundedDivision(static_cast<__int128>(offset.value) * framesPerSecond, offset.timescale);
  if (rounded > INT64_MAX || rounded < INT64_MIN) return false;
  *ticks = static_cast<std::int64_t>(rounded);
  return true;
}

// Holds the writer's state under one mutex and hands frames to an EncoderThread. The order is
// addVideoInput, startWriting, startSession, append for each frame, then finishWriting. The status
// goes from unknown to writing and ends as completed or failed. Methods ending in Locked expect
// the mutex to be held. The encoder's push and finish are called without it, because push may wait
// and the finish callback takes the mutex itself.
class Mp4MovieWriter : public MovieWriter {
 public:
  Mp4MovieWriter(std::string path, MovieFile file)
      : path_(std::move(path)), file_(std::move(file)) {}

  bool canAddVideoInput(const VideoSettings& settings,
                        const SourcePixelAttributes& attributes) override {
    support::MutexLock hold(mutex_);
    return status_ == WriterStatus::unknown && !haveInput_ && acceptable(settings, attributes);
  }

  void addVideoInput(const VideoSettings& settings,
                     const SourcePixelAttributes& attributes) override {
    support::MutexLock hold(mutex_);
    // A refused input is dropped silently; the caller learns of it from canAddVideoInput
    // beforehand or when startWriting finds no input.
    if (status_ != WriterStatus::unknown || haveInput_ || !acceptable(settings, attributes)) return;
    settings_ = settings;
    haveInput_ = true;
  }

  bool startWriting() override {
    support::MutexLock hold(mutex_);
    if (status_ != WriterStatus::unknown) return false;
    // The writer is failed from here on, so a second startWriting returns false at the status
    // check and the error stays.
    if (!haveInput_) return failLocked(Error{"The movie writer has no video input."});
    EncoderSettings encoder;
    // A borrowed descriptor: file_ keeps ownership for the whole life of the writer.
    encoder.fd = file_.fd.get();
    encoder.width = settings_.width;
    encoder.height = settings_.height;
    encoder.bitRate = settings_.averageBitRate;
    encoder.framesPerSecond = settings_.expectedSourceFrameRate;
    encoder.pictureThreads = pictureThreadsFor(support::availableCores());
    encoder_ = std::make_unique<EncoderThread>(encoder);
    if (Status started = encoder_->start(); !started.ok()) {
      // encoder_ is therefore set only beside a thread that started, and refreshLocked can take a
      // null one to mean there is nothing to ask.
      encoder_.reset();
      return failLocked(started.error());
    }
    pool_ = createFramePool(settings_.width, settings_.height);
    status_ = WriterStatus::writing;
    return true;
  }

  void startSession(MediaTime at) override {
    support::MutexLock hold(mutex_);
    // A time that is not numeric is ignored, leaving the session to start at zero or at the last
    // valid start given.
    if (at.isNumeric()) sessionStart_ = at;
  }

  std::shared_ptr<PixelBufferPool> pixelBufferPool() override {
    support::MutexLock hold(mutex_);
    return pool_;
  }

  bool isReadyForMoreMediaData() override {
    support::MutexLock hold(mutex_);
    refreshLocked();
    // encoder_ is read only after the status test, since it is null until writing begins.
    return status_ == WriterStatus::writing && !inputFinished_ && !encoder_->full();
  }

  WriterStatus status() override {
    support::MutexLock hold(mutex_);
    refreshLocked();
    return status_;
  }

  std::optional<Error> error() override {
    support::MutexLock hold(mutex_);
    refreshLocked();
    return error_;
  }

  bool append(const std::shared_ptr<PixelBuffer>& buffer, MediaTime presentationTime) override {
    EncoderThread* encoder = nullptr;
    std::int64_t ticks = 0;
    {
      support::MutexLock hold(mutex_);
      if (!acceptFrameLocked(buffer, presentationTime, &ticks)) return false;
      // The pointer stays good after the lock is released: once writing has begun, encoder_ is not
      // reset or replaced before the writer is destroyed.
      encoder = encoder_.get();
    }
    // Outside the lock: pushing may wait for room in the queue.
    if (encoder->push(buffer, ticks)) return true;
    support::MutexLock hold(mutex_);
    // Brings the encoder's failure, if that is why the push was refused, into status() and error()
    // before the caller looks.
    refreshLocked();
    return false;
  }

  void endSession(MediaTime at) override {
    support::MutexLock hold(mutex_);
    std::int64_t ticks = 0;
    // An end that cannot be converted keeps the earlier value, at first -1. Calls made after
    // finishWriting has copied endTicks_ no longer matter.
    if (ticksOf(at, sessionStart_, settings_.expectedSourceFrameRate, &ticks)) endTicks_ = ticks;
  }

  void markAsFinished() override {
    support::MutexLock hold(mutex_);
    inputFinished_ = true;
  }

  void finishWriting(std::function<void()> completion) override {
    std::int64_t endTicks;
    bool starting = false;
    {
      support::MutexLock hold(mutex_);
      // The completion passed to this second call is not run; only the first call's is.
      if (status_ == WriterStatus::writing && finishing_) return;  // the first finish reports
      if (status_ == WriterStatus::unknown) {
        failLocked(Error{"The movie writer was finished before it started writing."});
      }
      if (status_ == WriterStatus::writing) {
        finishing_ = true;
        inputFinished_ = true;
        starting = true;
      }
      // Copied under the mutex because encoder_->finish runs after it is released.
      endTicks = endTicks_;
    }
    // A writer that never started, has failed or is already completed has nothing to wait for, so
    // the completion runs at once on the caller's thread.
    if (!starting) {
      if (completion) completion();
      return;
    }
    // The callback uses `this`, so the writer must still exist when it runs.
    encoder_->finish(endTicks, [this, completion = std::move(completion)](const Status& finished) {
      {
        support::MutexLock hold(mutex_);
        if (!finished.ok()) {
          failLocked(finished.error());
        } else if (!namesFile(path_, file_.fd.get())) {
          // The descriptor stays valid even if the file was renamed or another took its name, so
          // success also requires that the path still leads to the file written.
          failLocked(Error{replacedMessage()});
        } else {
          status_ = WriterStatus::completed;
        }
      }
      // Run after the mutex is released, so that the completion can call status() or error()
      // without deadlock.
      if (completion) completion();
    });
  }

  FileIdentity fileIdentity() override { return file_.identity; }

 private:
  static bool acceptable(const VideoSettings& settings, const SourcePixelAttributes& attributes) {
    // Width and height must be even, so 1920 x 1080 passes and 1921 x 1080 does not. The source's
    // pixels must be BGRA and exactly the movie's size.
    return settings.width > 0 && settings.height > 0 && settings.width % 2 == 0 &&
           settings.height % 2 == 0 && settings.width <= kMaxDimension &&
           settings.height <= kMaxDimension && settings.averageBitRate >= 1000 &&
           settings.expectedSourceFrameRate > 0 &&
           settings.expectedSourceFrameRate <= kMaxFrameRate &&
           attributes.pixelFormat == pixelFormatBGRA && attributes.width == settings.width &&
           attributes.height == settings.height;
  }

  // The frame's time in ticks when the writer takes it.
  bool acceptFrameLocked(const std::shared_ptr<PixelBuffer>& buffer, MediaTime presentationTime,
                         std::int64_t* ticks) REQUIRES(mutex_) {
    // Picks up an encoder failure first, so that no further frame is accepted after it.
    refreshLocked();
    if (status_ != WriterStatus::writing || inputFinished_ || !buffer) return false;
    if (buffer->width() != settings_.width || buffer->height() != settings_.height) return false;
    // An unusable time or one before the session's start drops only this frame; the writer goes
    // on.
    if (!ticksOf(presentationTime, sessionStart_, settings_.expectedSourceFrameRate, ticks) ||
        *ticks < 0) {
      return false;
    }
    // Compared after rounding: at 30 frames per second, frames at 0 and 10 ms both fall on tick 0,
    // and the second fails the whole writer.
    if (*ticks <= lastTicks_) {
      failLocked(Error{"Video frames must be appended in increasing time order."});
      return false;
    }
    lastTicks_ = *ticks;
    return true;
  }

  std::string replacedMessage() const {
    return "The movie " + quotedName(path_) +
           " was moved or replaced by something else while it was being written.";
  }

  bool failLocked(const Error& error) REQUIRES(mutex_) {
    // The first error is kept, since later ones are often only its consequences. The false
    // returned lets callers fail and return in one statement.
    if (status_ != WriterStatus::failed) error_ = error;
    status_ = WriterStatus::failed;
    return false;
  }

  // Takes over a failure of the encoder thread.
  void refreshLocked() REQUIRES(mutex_) {
    if (status_ == WriterStatus::writing && encoder_ && encoder_->failed()) {
      failLocked(encoder_->failure().error());
    }
  }

  const std::string path_;
  MovieFile file_;  // before encoder_, which writes through it
  support::Mutex mutex_;
  VideoSettings settings_ GUARDED_BY(mutex_);
  bool haveInput_ GUARDED_BY(mutex_) = false;
  bool inputFinished_ GUARDED_BY(mutex_) = false;
  bool finishing_ GUARDED_BY(mutex_) = false;
  WriterStatus status_ GUARDED_BY(mutex_) = WriterStatus::unknown;
  std::optional<Error> error_ GUARDED_BY(mutex_);
  MediaTime sessionStart_ GUARDED_BY(mutex_) = MediaTime::zero();
  // -1 lets the first frame be at tick 0.
  std::int64_t lastTicks_ GUARDED_BY(mutex_) = -1;
  std::int64_t endTicks_ GUARDED_BY(mutex_) = -1;
  std::shared_ptr<PixelBufferPool> pool_ GUARDED_BY(mutex_);
  // Set once by startWriting, under the mutex, before any frame; then used without it (the
  // thread wrapper guards itself). Last: its thread stops before the rest goes.
  std::unique_ptr<EncoderThread> encoder_;
};

// The name is taken now, exclusively, so that an existing file is never replaced.
Expected<MovieFile> reserveFile(const std::string& path) {
  MovieFile file;
  int code = createMovieFile(path, &file);
  if (code == 0) return file;
  std::string name = quotedName(path);
  struct stat info;
  if (code == EEXIST) {
    return Error{"The movie could not be created because a file named " + name +
                 " already exists in its folder."};
  }
  // The stat call also catches a parent that exists but is no folder, whatever code the creation
  // gave.
  if (code == ENOENT || code == ENOTDIR ||
      (::stat(folderOf(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode))) {
    return Error{"The movie " + name + " could not be created because its folder does not exist."};
  }
  // Uses the saved code, not errno, which stat may have changed.
  return Error{"The movie " + name + " could not be created: " + std::strerror(code) + "."};
}

}  // namespace

// Returns null on failure and fills `error` if one was given. On success the file already exists,
// empty of frames, before startWriting is called.
std::unique_ptr<MovieWriter> createMovieWriter(const std::string& path, Error* error) {
  silenceLibraryLogging();
  if (path.empty() || path.back() == '/') {
    if (error != nullptr) *error = Error{"The movie could not be created: the path names no file."};
    return nullptr;
  }
  Expected<MovieFile> file = reserveFile(path);
  if (!file.ok()) {
    if (error != nullptr) *error = file.error();
    return nullptr;
  }
  // The open file moves into the writer, which owns it from here.
  return std::make_unique<Mp4MovieWriter>(path, std::move(file.value()));
}

}  // namespace media
