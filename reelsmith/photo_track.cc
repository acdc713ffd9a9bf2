/*
 * Renders the title card and the photos into a video file through one media writer. renderPhotos
 * creates the file, configures its input and opens a session at time zero; writeSegments then
 * walks the plan, composing one picture per segment and appending it for each frame, and finish
 * closes the session. A single frameIndex runs through all segments, so timestamps continue from
 * one to the next without gaps. The first failing Status ends the run and goes back to the caller.
 */
#include "reelsmith/photo_track.h"

#include <sys/statvfs.h>

#include <chrono>
#include <limits>
#include <memory>
#include <thread>

#include "reelsmith/completion.h"
#include "reelsmith/file_path.h"
#include "reelsmith/frame.h"
#include "reelsmith/movie.h"

namespace reelsmith {
namespace {

constexpr std::chrono::nanoseconds pollInterval{5000000};

// The writer's own error when it has one: it says more than our generic message.
Status writerFailure(media::MovieWriter& writer) {
  if (std::optional<media::Error> error = writer.error()) return *error;
  return RenderError::encoding();
}

// Times stay exact fractions of fps, so no rounding builds up over a long movie: frame 45 is
// 45/30, or 1.5 seconds.
media::MediaTime frameTime(std::int64_t frameIndex) {
  return media::MediaTime::make(frameIndex, fps);
}

// Waits while the encoder is busy, as long as the writer is still writing.
Status waitUntilReady(media::MovieWriter& writer) {
  while (!writer.isReadyForMoreMediaData()) {
    // A writer that has stopped writing might never become ready, so its status is tested before
    // every sleep; without this the loop could run for ever.
    if (writer.status() != media::WriterStatus::writing) return writerFailure(writer);
    std::this_thread::sleep_for(pollInterval);
  }
  return {};
}

Status appendSegment(media::MovieWriter& writer, const std::shared_ptr<media::PixelBuffer>& picture,
                     std::int64_t frames, std::int64_t& frameIndex) {
  for (std::int64_t i = 0; i < frames; ++i) {
    if (Status status = waitUntilReady(writer); !status.ok()) return status;
    if (!writer.append(picture, frameTime(frameIndex))) return writerFailure(writer);
    // Advances only after a successful append, so it is both the count of frames written and the
    // index of the next one.
    ++frameIndex;
  }
  return {};
}

// The photos the segments will ask for, in plan order, so the component can decode ahead.
void announcePhotos(const std::vector<Segment>& plan) {
  std::vector<std::string> photos;
  for (const Segment& segment : plan) {
    if (segment.photo) photos.push_back(*segment.photo);
  }
  media::planUprightThumbnails(photos, width, width, height);
}

Status writeSegments(media::MovieWriter& writer, media::PixelBufferPool& pool,
                     const MovieRequest& request, const std::string& destination,
                     std::int64_t& frameIndex) {
  std::vector<Segment> plan = framePlan(request);
  announcePhotos(plan);
  for (const Segment& segment : plan) {
    // Checked again before each segment because the file grows meanwhile. A 3-second photo needs
    // 12,000,000 bytes on top of the reserve.
    Status status =
        requireFreeSpace(destination, request.reserveBytes,
                         static_cast<std::uint64_t>(segment.seconds) * bytesPerSegmentSecond);
    if (!status.ok()) return status;
    std::shared_ptr<media::PixelBuffer> picture;
    status = createFrame(pool, segment.photo, request.title, picture);
    if (!status.ok()) return status;
    // A 3-second segment at 30 fps appends the same picture 90 times.
    status = appendSegment(writer, picture, segment.seconds * fps, frameIndex);
    if (!status.ok()) return status;
  }
  return {};
}

Status finish(media::MovieWriter& writer, std::int64_t frameIndex) {
  // frameIndex is now one past the last frame, which gives that frame its full duration: a
  // 2-second card and one 3-second photo make 150 frames, ending at 5 seconds.
  writer.endSession(frameTime(frameIndex));
  writer.markAsFinished();
  // The value true only signals that finishing is over; whether it succeeded is read from the
  // writer's status afterwards.
  awaitCompletion<bool>([&writer](auto done) { writer.finishWriting([done] { done(true); }); });
  if (writer.status() != media::WriterStatus::completed) return writerFailure(writer);
  return {};
}

std::uint64_t bytesAvailable(const struct statvfs& volume) {
  std::uint64_t bytes = 0;
  // A product beyond 64 bits becomes the largest value, since a wrapped one could look like a
  // nearly full volume.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(volume.f_bavail),
                             static_cast<std::uint64_t>(volume.f_frsize), &bytes))
    return std::numeric_limits<std::uint64_t>::max();
  return bytes;
}

}  // namespace

std::vector<Segment> framePlan(const MovieRequest& request) {
  std::vector<Segment> plan{{std::nullopt, titleCardSeconds}};
  for (const std::string& path : request.paths) plan.push_back({path, request.secondsPerPhoto});
  return plan;
}

Status requireFreeSpace(const std::string& at, std::uint64_t reserve, std::uint64_t nextBytes) {
  struct statvfs volume;
  // The folder is queried, not the file, so `at` need not exist yet. A failed query counts as too
  // little space.
  if (::statvfs(containingFolder(at).c_str(), &volume) != 0) return RenderError::freeSpace();
  std::uint64_t needed = 0;
  // A reserve too large to add to is more than any volume can offer.
  if (__builtin_add_overflow(reserve, nextBytes, &needed)) return RenderError::freeSpace();
  if (bytesAvailable(volume) < needed) return RenderError::freeSpace();
  return {};
}

namespace {

// Creates the writer and registers its file in one step that a stopping signal waits for.
Status createWriter(CreatedMovie& destination, std::unique_ptr<media::MovieWriter>& writer) {
  CreationScope scope;
  media::Error creationError;
  writer = media::createMovieWriter(destination.path(), &creationError);
  if (!writer) {
    // The description is what reaches the user, so an empty one gets a general text.
    if (creationError.description.empty())
      creationError.description = "Could not create the movie file.";
    return creationError;
  }
  return destination.created(writer->fileIdentity());
}

}  // namespace

Status renderPhotos(const MovieRequest& request, CreatedMovie& movie) {
  const std::string& destination = movie.path();
  std::unique_ptr<media::MovieWriter> writer;
  if (Status status = createWriter(movie, writer); !status.ok()) return status;
  media::VideoSettings settings;
  settings.width = width;
  settings.height = height;
  settings.averageBitRate = averageBitRate;
  settings.expectedSourceFrameRate = fps;
  media::SourcePixelAttributes attributes;
  attributes.pixelFormat = media::pixelFormatBGRA;
  attributes.width = width;
  attributes.height = height;
  if (!writer->canAddVideoInput(settings, attributes)) return RenderError::encoding();
  writer->addVideoInput(settings, attributes);
  if (!writer->startWriting()) return writerFailure(*writer);
  writer->startSession(media::MediaTime::zero());
  std::shared_ptr<media::PixelBufferPool> pool = writer->pixelBufferPool();
  if (!pool) return RenderError::encoding();
  std::int64_t frameIndex = 0;
  Status status = writeSegments(*writer, *pool, request, destination, frameIndex);
  if (!status.ok()) return status;
  return finish(*writer, frameIndex);
}

}  // namespace reelsmith
