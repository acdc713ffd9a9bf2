// New pictures encoded side by side: the movie's bytes are the same whatever the number of
// threads, each picture's bytes depend on that picture alone, and the pictures come back
// in order, each followed by its copies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "harness/temp_dir.h"
#include "media_test_support.h"
#include "platform/media/frames/frame_buffer.h"
#include "platform/media/video/encoder_pipeline.h"
#include "platform/media/video/picture_encoder.h"
#include "platform/support/unique_fd.h"

namespace {

using media_test::ffmpeg;
using media_test::ffprobe;
using media_test::lines;

constexpr int kWidth = 320, kHeight = 192;

// Detail everywhere and different for every seed, so that x264's rate control has
// something to vary on.
std::shared_ptr<media::FrameBuffer> pattern(int seed) {
  auto buffer = std::make_shared<media::FrameBuffer>(kWidth, kHeight);
  buffer->lock(false);
  std::uint32_t noise = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      int grain = static_cast<int>(noise >> 27) * (seed % 3 + 1);
      row[x * 4 + 0] =
          static_cast<std::uint8_t>(120 + 90 * std::sin((x + 31 * seed) / 9.0) + grain);
      row[x * 4 + 1] = static_cast<std::uint8_t>((y * 3 + 40 * seed + grain) % 256);
      row[x * 4 + 2] = static_cast<std::uint8_t>((x + y * seed) % 256);
      row[x * 4 + 3] = 255;
    }
  }
  buffer->unlock();
  return buffer;
}

// Frames per picture: some pictures show once, so two IDR pictures follow each other.
const std::vector<int> kFrames = {3, 1, 1, 4, 2, 1, 3};

std::string writeThrough(const std::string& path, std::size_t threads) {
  media_test::PipelineFile movie = media_test::pipelineFile(path, kWidth, kHeight);
  movie.settings.pictureThreads = threads;
  media::EncoderPipeline pipeline(movie.settings);
  EXPECT_TRUE(media_test::succeeded(pipeline.open()));
  std::int64_t ticks = 0;
  for (std::size_t picture = 0; picture < kFrames.size(); ++picture) {
    auto buffer = pattern(static_cast<int>(picture));
    for (int i = 0; i < kFrames[picture]; ++i, ++ticks) {
      media::VideoFrame frame{buffer, media::pictureIdOf(*buffer), ticks, i == 0};
      EXPECT_TRUE(media_test::succeeded(pipeline.encode(frame)));
    }
  }
  EXPECT_TRUE(media_test::succeeded(pipeline.finish(ticks)));
  EXPECT_EQ(pipeline.conversions(), kFrames.size());
  return harness::read_file(path);
}

// Per access unit in decoding order: the idr_pic_id of an IDR picture, -1 for a P frame.
std::vector<int> idrPicIds(const std::string& movie) {
  harness::RunOptions options;
  options.args = {"-hide_banner", "-loglevel", "trace",         "-nostdin", "-i",   movie, "-c",
                  "copy",         "-bsf:v",    "trace_headers", "-f",       "null", "-"};
  options.close_input_at_start = true;
  harness::RunResult result = harness::run("/usr/bin/ffmpeg", options);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<int> units;
  int type = 0;
  bool firstSlice = false;
  auto value = [](const std::string& line) { return std::stoi(line.substr(line.rfind('=') + 1)); };
  for (const std::string& line : lines(result.err)) {
    if (line.find("trace_headers") == std::string::npos) continue;
    if (line.find(" nal_unit_type ") != std::string::npos) type = value(line);
    if (line.find(" first_mb_in_slice ") != std::string::npos) {
      firstSlice = value(line) == 0;
      if (firstSlice && type == 1) units.push_back(-1);
    }
    if (line.find(" idr_pic_id ") != std::string::npos && firstSlice) units.push_back(value(line));
  }
  return units;
}

TEST(MediaPicturePoolTest, TheMovieIsTheSameOnAnyNumberOfThreadsAndDecodesStrictly) {
  harness::TempDir dir;
  std::string inline0 = dir / "inline.mp4", one = dir / "one.mp4", four = dir / "four.mp4";
  std::string bytes = writeThrough(inline0, 0);
  EXPECT_EQ(writeThrough(one, 1), bytes);
  EXPECT_EQ(writeThrough(four, 4), bytes);

  ffmpeg({"-xerror", "-i", four, "-f", "null", "-"});
  std::vector<std::string> packets = lines(ffprobe(
      {"-select_streams", "v", "-show_entries", "packet=pts,flags", "-of", "csv=p=0", four}));
  std::vector<std::string> expected;
  std::int64_t ticks = 0;
  for (int frames : kFrames) {
    for (int i = 0; i < frames; ++i, ++ticks) {
      expected.push_back(std::to_string(ticks * 512) + (i == 0 ? ",K_" : ",__"));
    }
  }
  EXPECT_EQ(packets, expected);
  // Every picture's own encoder numbers it 0; of two in a row, the second is renumbered.
  EXPECT_EQ(idrPicIds(four),
            (std::vector<int>{0, -1, -1, 0, 1, 0, -1, -1, -1, 0, -1, 0, 1, -1, -1}));

  // Copies are the picture they repeat, and every picture is the one given.
  std::string rgb = ffmpeg({"-i", four, "-vf", "format=yuv420p", "-f", "rawvideo", "-"});
  const std::size_t frameBytes = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(ticks) * frameBytes);
  auto decoded = [&](int k) { return rgb.substr(k * frameBytes, frameBytes); };
  EXPECT_EQ(decoded(0), decoded(2));
  EXPECT_EQ(decoded(5), decoded(8));
  EXPECT_NE(decoded(3), decoded(4));
}

// Each picture's encoder starts afresh: what was encoded before, by the same encoder or
// another one, changes nothing in its bytes.
TEST(MediaPicturePoolTest, APictureEncodesTheSameWhateverCameBefore) {
  media::PictureFormat format{kWidth, kHeight, media::defaultAverageBitRate, 30};
  std::vector<std::uint8_t> parameterSets = media::pictureParameterSets(format);
  ASSERT_FALSE(parameterSets.empty());
  auto encode = [&](media::PictureEncoder& encoder, int seed, std::int64_t pts) {
    auto buffer = pattern(seed);
    media::PictureId id = media::pictureIdOf(*buffer);
    media::EncodedPicture picture = encoder.encode({std::move(buffer), id, pts});
    EXPECT_TRUE(media_test::succeeded(picture.status));
    EXPECT_TRUE(picture.keyframe);
    EXPECT_EQ(picture.pts, pts);
    return picture.accessUnit;
  };
  media::PictureEncoder fresh(format, parameterSets), used(format, parameterSets);
  ASSERT_TRUE(fresh.open());
  ASSERT_TRUE(used.open());
  std::vector<std::uint8_t> alone = encode(fresh, 5, 0);
  ASSERT_FALSE(alone.empty());
  for (int seed : {0, 1, 2}) encode(used, seed, seed * 90);
  EXPECT_EQ(encode(used, 5, 900), alone);
  EXPECT_NE(encode(used, 6, 990), alone);
}

// The movie has one sample description: a picture whose encoder would write other
// parameter sets is refused, not written.
TEST(MediaPicturePoolTest, APictureEncodedWithOtherParameterSetsIsRefused) {
  media::PictureFormat format{kWidth, kHeight, media::defaultAverageBitRate, 30};
  media::PictureFormat other{kWidth * 2, kHeight * 2, media::defaultAverageBitRate, 30};
  media::PictureEncoder encoder(format, media::pictureParameterSets(other));
  ASSERT_TRUE(encoder.open());
  auto buffer = pattern(0);
  media::PictureId id = media::pictureIdOf(*buffer);
  media::EncodedPicture picture = encoder.encode({std::move(buffer), id, 0});
  EXPECT_EQ(media_test::problemOf(picture.status), "The video encoder failed.");
  EXPECT_TRUE(picture.accessUnit.empty());
}

// A buffer that cannot be read: its conversion fails on a pool thread.
class UnreadableBuffer : public media::PixelBuffer {
 public:
  int width() const override { return kWidth; }
  int height() const override { return kHeight; }
  bool lock(bool) override { return false; }
  void unlock() override {}
  std::uint8_t* baseAddress() override { return nullptr; }
  std::size_t bytesPerRow() const override { return kWidth * 4; }
};

// The failure of the fourth picture surfaces in order, as the pipeline's failure, after
// the pictures before it; with a wider pool than there are pictures left.
TEST(MediaPicturePoolTest, APictureThatFailsOnAPoolThreadFailsThePipeline) {
  harness::TempDir dir;
  media_test::PipelineFile movie = media_test::pipelineFile(dir / "movie.mp4", kWidth, kHeight);
  movie.settings.pictureThreads = 4;
  media::EncoderPipeline pipeline(movie.settings);
  ASSERT_TRUE(media_test::succeeded(pipeline.open()));
  media::Status status;
  bool failed = false;
  for (int picture = 0; picture < 6 && !failed; ++picture) {
    std::shared_ptr<media::PixelBuffer> buffer = pattern(picture);
    if (picture == 3) buffer = std::make_shared<UnreadableBuffer>();
    for (int i = 0; i < 2 && !failed; ++i) {
      status = pipeline.encode({buffer, media::pictureIdOf(*buffer), picture * 2 + i, i == 0});
      failed = !status.ok();
    }
  }
  if (!failed) {
    status = pipeline.finish(-1);
    failed = !status.ok();
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(media_test::problemOf(status), "A video frame could not be converted for the encoder.");
}

}  // namespace
