// The music decoded ahead of the mix: the very samples the source gives read directly,
// whatever the sizes asked for, the edit's length kept, the source's failure when the
// reader gets there, and a reader that stops early.
#include "platform/media/audio/audio_read_ahead.h"

#include <gtest/gtest.h>

#include <vector>

#include "harness/temp_dir.h"
#include "media_test_support.h"

namespace {

using media_test::ffmpeg;

class MediaAudioReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two different tones, at 44.1 kHz: the source is resampled as well.
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-f", "lavfi",
            "-i", "sine=frequency=660:sample_rate=44100:duration=3", "-filter_complex",
            "[0][1]amerge=inputs=2", music});
  }
  media::TrackSource source() const { return {music, 0, media::MediaKind::audio}; }

  // Everything `count` samples at a time, left then right.
  template <typename Reader>
  std::vector<float> readAll(Reader& reader, const std::vector<int>& sizes) {
    std::vector<float> left, right;
    for (std::size_t i = 0;; ++i) {
      int count = sizes[i % sizes.size()];
      std::vector<float> l(count), r(count);
      media::Expected<int> got = reader.read(l.data(), r.data(), count);
      EXPECT_TRUE(got.ok());
      if (!got.ok()) break;
      left.insert(left.end(), l.begin(), l.begin() + got.value());
      right.insert(right.end(), r.begin(), r.begin() + got.value());
      if (got.value() < count) break;
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
  }

  harness::TempDir dir;
  std::string music = dir / "music.wav";
};

TEST_F(MediaAudioReadAhead, GivesTheSourcesSamplesWhateverTheSizesAskedFor) {
  const std::int64_t skip = 12345;
  media::AudioSource direct;
  ASSERT_TRUE(direct.open(source(), skip).ok());
  std::vector<float> expected = readAll(direct, {1024});
  ASSERT_GT(expected.size(), 2u * 100000);

  media::AudioReadAhead ahead(source(), skip, 1 << 30);
  ASSERT_TRUE(ahead.start().ok());
  EXPECT_EQ(readAll(ahead, {1, 1024, 70000, 333}), expected);
}

TEST_F(MediaAudioReadAhead, StopsAtTheEditsLength) {
  media::AudioReadAhead ahead(source(), 0, 5000);
  ASSERT_TRUE(ahead.start().ok());
  EXPECT_EQ(readAll(ahead, {1024}).size(), 2u * 5000);
}

TEST_F(MediaAudioReadAhead, ReportsTheSourcesFailureWhenRead) {
  media::AudioReadAhead ahead({dir / "missing.mp3", 0, media::MediaKind::audio}, 0, 48000);
  ASSERT_TRUE(ahead.start().ok());
  std::vector<float> l(1024), r(1024);
  media::Expected<int> got = ahead.read(l.data(), r.data(), 1024);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().description.find("missing.mp3"), std::string::npos)
      << got.error().description;
}

// Destroyed with its buffer full and the decoder waiting, or before anything was read.
TEST_F(MediaAudioReadAhead, StopsWhenTheReaderGoesEarly) {
  for (int reads : {0, 3}) {
    media::AudioReadAhead ahead(source(), 0, 1 << 30);
    ASSERT_TRUE(ahead.start().ok());
    std::vector<float> l(1024), r(1024);
    for (int i = 0; i < reads; ++i) ASSERT_TRUE(ahead.read(l.data(), r.data(), 1024).ok());
  }
}

}  // namespace
