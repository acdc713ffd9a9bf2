// Helpers for the media component's tests: running ffmpeg, ffprobe and vips, waiting for
// completion callbacks, and writing short movies through the component.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "harness/run_program.h"
#include "harness/temp_dir.h"
#include "platform/media/status.h"
#include "platform/media/video/encoder_pipeline.h"
#include "platform/support/unique_fd.h"
#include "reelsmith/media.h"

namespace media_test {

// Runs a tool from PATH's usual place; fails the test when it does not exit 0.
inline std::string tool(const std::string& name, std::vector<std::string> args) {
  harness::RunOptions options;
  options.args = std::move(args);
  options.close_input_at_start = true;
  harness::RunResult result = harness::run("/usr/bin/" + name, options);
  EXPECT_EQ(result.status, 0) << name << " failed: " << result.err;
  return result.out;
}

inline std::string ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
  return tool("ffmpeg", std::move(args));
}

inline std::string ffprobe(std::vector<std::string> args) {
  args.insert(args.begin(), {"-v", "error"});
  return tool("ffprobe", std::move(args));
}

// Success, or the failure's sentence as the assertion's message.
inline ::testing::AssertionResult succeeded(const media::Status& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.error().description;
}

// The failure's sentence, or nothing on success.
inline std::string problemOf(const media::Status& status) {
  return status.ok() ? std::string() : status.error().description;
}

// Lines of text, without their terminators.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// Waits for a one-argument or two-argument completion.
template <typename... Args>
struct Completion {
  std::shared_ptr<std::promise<std::tuple<Args...>>> promise =
      std::make_shared<std::promise<std::tuple<Args...>>>();
  std::function<void(Args...)> callback() {
    auto p = promise;
    return [p](Args... args) { p->set_value(std::make_tuple(std::move(args)...)); };
  }
  std::tuple<Args...> wait() { return promise->get_future().get(); }
};

inline std::vector<media::TrackRef> loadTracks(const std::string& path, media::MediaKind kind,
                                               std::optional<media::Error>* error = nullptr) {
  auto asset = media::openAsset(path);
  Completion<std::vector<media::TrackRef>, std::optional<media::Error>> done;
  asset->loadTracks(kind, done.callback());
  auto [tracks, problem] = done.wait();
  if (error != nullptr) *error = problem;
  return tracks;
}

inline media::TimeRange loadRange(const media::TrackRef& track) {
  Completion<std::optional<media::TimeRange>, std::optional<media::Error>> done;
  track->loadTimeRange(done.callback());
  auto [range, problem] = done.wait();
  EXPECT_FALSE(problem.has_value()) << problem->description;
  return range.value_or(media::TimeRange{});
}

// Fills a whole buffer with one opaque colour, as a picture.
inline void paint(media::PixelBuffer& buffer, media::Color color) {
  ASSERT_TRUE(buffer.lock(false));
  auto context = media::createBitmapContext(buffer.baseAddress(), buffer.width(), buffer.height(),
                                            buffer.bytesPerRow(), media::createSRGBColorSpace());
  ASSERT_NE(context, nullptr);
  context->setFillColor(color);
  context->fillRect(
      {0, 0, static_cast<double>(buffer.width()), static_cast<double>(buffer.height())});
  context.reset();
  buffer.unlock();
}

struct Segment {
  media::Color color;
  int frames;
};

// Writes a 1920 x 1080 movie of solid-colour segments at 30 fps; returns the writer's
// final status.
inline media::WriterStatus writeMovie(const std::string& path, const std::vector<Segment>& plan) {
  media::Error error;
  auto writer = media::createMovieWriter(path, &error);
  EXPECT_NE(writer, nullptr) << error.description;
  if (!writer) return media::WriterStatus::failed;
  media::VideoSettings settings;
  media::SourcePixelAttributes attributes;
  EXPECT_TRUE(writer->canAddVideoInput(settings, attributes));
  writer->addVideoInput(settings, attributes);
  EXPECT_TRUE(writer->startWriting());
  writer->startSession(media::MediaTime::zero());
  auto pool = writer->pixelBufferPool();
  std::int64_t frame = 0;
  for (const Segment& segment : plan) {
    auto buffer = pool->createPixelBuffer();
    paint(*buffer, segment.color);
    for (int i = 0; i < segment.frames; ++i, ++frame) {
      while (!writer->isReadyForMoreMediaData()) {
        if (writer->status() != media::WriterStatus::writing) return writer->status();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(writer->append(buffer, media::MediaTime::make(frame, 30)));
    }
  }
  writer->endSession(media::MediaTime::make(frame, 30));
  writer->markAsFinished();
  Completion<> finished;
  writer->finishWriting(finished.callback());
  finished.wait();
  return writer->status();
}

// A new file at `path` for an encoder pipeline to write, and settings that name it.
struct PipelineFile {
  support::UniqueFd file;
  media::EncoderSettings settings;
};
inline PipelineFile pipelineFile(const std::string& path, int width, int height) {
  PipelineFile made{
      support::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)), {}};
  EXPECT_TRUE(made.file) << path;
  made.settings.fd = made.file.get();
  made.settings.width = width;
  made.settings.height = height;
  return made;
}

// A writer for `path` with the default video input, writing, its session started at zero.
inline std::unique_ptr<media::MovieWriter> startedWriter(const std::string& path) {
  media::Error error;
  auto writer = media::createMovieWriter(path, &error);
  EXPECT_NE(writer, nullptr) << error.description;
  if (!writer) return nullptr;
  writer->addVideoInput({}, {});
  EXPECT_TRUE(writer->startWriting());
  writer->startSession(media::MediaTime::zero());
  return writer;
}

}  // namespace media_test
