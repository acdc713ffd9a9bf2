/*
 * Builds small media files with ffmpeg or the movie writer and checks what loading them reports:
 * which kinds of track a file holds, how long each lasts, and which error comes back when it
 * cannot be read. Each test works in its own temporary directory, so the file names never clash.
 * The last test feeds a loaded track into a composition and checks how the list of edits is split
 * and shifted. Successful loads are judged on exact rational times where the format allows it, and
 * on a tolerance where an encoder works in whole frames.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness/temp_dir.h"
#include "media_test_support.h"
#include "platform/media/frames/composition.h"

namespace {

using media_test::ffmpeg;
using media_test::loadRange;
using media_test::loadTracks;

TEST(MediaAssetsTest, AudioDurationsAreExact) {
  harness::TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> encode;
    double seconds;
  } cases[] = {
      {"tone.wav", {}, 2.5},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 3.0},
      {"tone.m4a", {"-c:a", "aac"}, 2.0},
      {"tone.aac", {"-c:a", "aac"}, 1.5},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(c.seconds)};
    // ffmpeg applies options to the next file named, so the codec options must come after the
    // input and before the output path, which is pushed last. The WAV case adds none and leaves
    // the codec to the file extension.
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(dir / c.name);
    ffmpeg(args);
    auto tracks = loadTracks(dir / c.name, media::MediaKind::audio);
    ASSERT_EQ(tracks.size(), 1u) << c.name;
    EXPECT_EQ(tracks[0]->kind(), media::MediaKind::audio);
    media::TimeRange range = loadRange(tracks[0]);
    EXPECT_EQ(media::compare(range.start, media::MediaTime::zero()), 0);
    // A WAV to the sample; MP3 and MP4 within a frame of the length asked for. Raw AAC
    // carries no note of the encoder's priming, so its 1024 leading samples count.
    double tolerance = c.name == "tone.wav" ? 0 : (c.name == "tone.aac" ? 2048.0 : 1152.0) / 44100;
    // With a tolerance of 0 this demands equality: 2.5 s of WAV is 110250 samples at 44100 Hz. The
    // others may be off by 1152 samples, about 0.026 s, or by 2048 for raw AAC, about 0.046 s.
    EXPECT_NEAR(range.duration.seconds(), c.seconds, tolerance) << c.name;
  }
}

TEST(MediaAssetsTest, VideoDurationOfAWrittenMovieIsExact) {
  harness::TempDir dir;
  std::string movie = dir / "movie.mp4";
  ASSERT_EQ(media_test::writeMovie(movie, {{{0.2, 0.3, 0.4, 1}, 60}, {{0.9, 0.3, 0.1, 1}, 60}}),
            media::WriterStatus::completed);
  auto tracks = loadTracks(movie, media::MediaKind::video);
  ASSERT_EQ(tracks.size(), 1u);
  media::TimeRange range = loadRange(tracks[0]);
  // Compared as a fraction, because the file may state the same length in another timescale:
  // 120/30 and 4/1 are equal though their fields differ.
  EXPECT_EQ(media::compare(range.duration, media::MediaTime::make(4, 1)), 0)
      << range.duration.value << "/" << range.duration.timescale;
  EXPECT_TRUE(loadTracks(movie, media::MediaKind::audio).empty());
}

TEST(MediaAssetsTest, FilesWithoutTheKindGiveNoTracks) {
  harness::TempDir dir;
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=30:duration=1", "-c:v", "libx264",
          dir / "silent.mp4"});
  // An MP3 with cover art: the picture is not a video track.
  ffmpeg({"-f",
          "lavfi",
          "-i",
          "sine=duration=1",
          "-f",
          "lavfi",
          "-i",
          "color=red:s=32x32:d=1",
          "-map",
          "0",
          "-map",
          "1",
          "-frames:v",
          "1",
          "-c:a",
          "libmp3lame",
          "-disposition:v",
          "attached_pic",
          "-id3v2_version",
          "3",
          dir / "cover.mp3"});
  std::optional<media::Error> error;
  EXPECT_TRUE(loadTracks(dir / "silent.mp4", media::MediaKind::audio, &error).empty());
  // A readable file that lacks the kind is not a failure: the list is empty and the error stays
  // unset.
  EXPECT_FALSE(error.has_value());
  EXPECT_TRUE(loadTracks(dir / "cover.mp3", media::MediaKind::video, &error).empty());
  // Shows that the empty video list above comes from the picture being left out and not from a
  // file that failed to load.
  EXPECT_EQ(loadTracks(dir / "cover.mp3", media::MediaKind::audio).size(), 1u);
}

TEST(MediaAssetsTest, UnreadableFilesGiveAClearError) {
  harness::TempDir dir;
  harness::write_file(dir / "notes.mp3", "not audio at all");
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {dir / "missing.mp3", "The media file \u201Cmissing.mp3\u201D could not be found."},
      {dir / "notes.mp3",
       "The media file \u201Cnotes.mp3\u201D could not be read as audio or video."},
      {dir.path(), "is not a regular file."},
  };
  for (const Case& c : cases) {
    std::optional<media::Error> error;
    EXPECT_TRUE(loadTracks(c.path, media::MediaKind::audio, &error).empty());
    ASSERT_TRUE(error.has_value()) << c.path;
    // Looks for a part of the text, since the directory case knows only the end of its message;
    // the temporary path changes from run to run.
    EXPECT_NE(error->description.find(c.expected), std::string::npos) << error->description;
  }
}

TEST(MediaCompositionTest, InsertingInTheMiddlePushesLaterMediaBack) {
  harness::TempDir dir;
  ffmpeg({"-f", "lavfi", "-i", "sine=duration=10", dir / "music.wav"});
  auto music = loadTracks(dir / "music.wav", media::MediaKind::audio);
  ASSERT_EQ(music.size(), 1u);
  auto composition = media::createComposition();
  auto* track = composition->addTrack(media::MediaKind::audio);
  ASSERT_NE(track, nullptr);
  auto seconds = [](int s) { return media::MediaTime::make(s, 1); };
  // insertTimeRange returns an error or nothing, so false here means that the piece went in.
  EXPECT_FALSE(track->insertTimeRange({seconds(0), seconds(4)}, music[0], seconds(0)));
  EXPECT_FALSE(track->insertTimeRange({seconds(0), seconds(2)}, music[0], seconds(1)));
  // The first piece is split around the new one: 0-1 s, the new 2 s, then 1-4 s of the
  // first piece from 3 s on.
  const auto& edits = dynamic_cast<media::EditTrack*>(track)->edits();
  ASSERT_EQ(edits.size(), 3u);
  // The tail keeps its place in the source: cut at second 1, it resumes from source second 1,
  // lasts the remaining 3 s and moves from 1 to 3, by the 2 s inserted.
  struct Expected {
    int sourceStart, duration, at;
  } expected[] = {{0, 1, 0}, {0, 2, 1}, {1, 3, 3}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(media::compare(edits[i].sourceStart, seconds(expected[i].sourceStart)), 0) << i;
    EXPECT_EQ(media::compare(edits[i].duration, seconds(expected[i].duration)), 0) << i;
    EXPECT_EQ(media::compare(edits[i].at, seconds(expected[i].at)), 0) << i;
  }
  auto* video = composition->addTrack(media::MediaKind::video);
  // The kinds must match: an audio source on a video track is refused with a description.
  auto refused = video->insertTimeRange({seconds(0), seconds(1)}, music[0], seconds(0));
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->description.empty());
  // A timescale of 0 makes the duration 1/0, which is no time at all, so the insertion must return
  // an error.
  EXPECT_TRUE(
      track->insertTimeRange({seconds(0), media::MediaTime::make(1, 0)}, music[0], seconds(0)));
}

}  // namespace
