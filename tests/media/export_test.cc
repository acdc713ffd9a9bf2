/*
 * Runs movie exports end to end on real files and judges the results with ffmpeg and ffprobe as
 * well as by the session's own status and error. The fixture supplies a silent 4-second movie and
 * a 1.3-second tone; exportWithMusic loads both, lays them in a composition with an audio mix and
 * starts a session on it. decodedMono and rms then turn the exported soundtrack into loudness
 * figures, and videoPacketDigests fingerprints the video packets. Several tests remove, rename or
 * swap files at a chosen moment, so the order of loading, configuring and starting decides which
 * failure they see.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "harness/temp_dir.h"
#include "media_test_support.h"

namespace {

using media::MediaTime;
using media_test::ffmpeg;
using media_test::ffprobe;
using media_test::lines;

// Has to equal the rate decodedMono asks ffmpeg for, because rms turns seconds into sample indexes
// with it.
constexpr int kRate = 48000;

// A movie of `seconds` (whole) with a music track looped under it, faded in over 0.5 s and
// out over the last 1.25 s, exported to `output`.
std::unique_ptr<media::ExportSession> exportWithMusic(const std::string& movie,
                                                      const std::string& music,
                                                      const std::string& output, float volume,
                                                      std::function<void()> beforeExport = {},
                                                      bool wait = true) {
  auto video = media_test::loadTracks(movie, media::MediaKind::video);
  auto audio = media_test::loadTracks(music, media::MediaKind::audio);
  EXPECT_EQ(video.size(), 1u);
  EXPECT_EQ(audio.size(), 1u);
  // The EXPECT checks above record a failure but carry on, so an empty list has to leave here
  // before element 0 is used.
  if (video.empty() || audio.empty()) return nullptr;
  media::TimeRange videoRange = media_test::loadRange(video[0]);
  media::TimeRange musicRange = media_test::loadRange(audio[0]);
  std::shared_ptr<media::Composition> composition = media::createComposition();
  auto* videoTrack = composition->addTrack(media::MediaKind::video);
  auto* audioTrack = composition->addTrack(media::MediaKind::audio);
  EXPECT_FALSE(videoTrack->insertTimeRange(videoRange, video[0], MediaTime::zero()));
  // Each piece is the smaller of one whole loop and what is left of the movie. With 4 s of video
  // and 1.3 s of music, pieces start at 0, 1.3, 2.6 and 3.9 s, and the last is cut to 0.1 s. The
  // cursor moves by the piece's length, so the music must last longer than zero for the loop to
  // end.
  for (MediaTime cursor = MediaTime::zero(); media::compare(cursor, videoRange.duration) < 0;) {
    MediaTime piece =
        media::minimum(media::subtract(videoRange.duration, cursor), musicRange.duration);
    EXPECT_FALSE(audioTrack->insertTimeRange({musicRange.start, piece}, audio[0], cursor));
    cursor = media::add(cursor, piece);
  }
  auto parameters = media::createAudioMixInputParameters(audioTrack);
  // At 600 units a second these are the whole counts 300 and 750, so neither is rounded. Under a 4
  // s movie the fade-out starts at 2.75 s; the two ramps stay apart as long as the video lasts at
  // least 1.75 s.
  MediaTime fadeIn = MediaTime::fromSeconds(0.5, 600), fadeOut = MediaTime::fromSeconds(1.25, 600);
  parameters->setVolumeRamp(0, volume, {MediaTime::zero(), fadeIn});
  parameters->setVolumeRamp(volume, 0, {media::subtract(videoRange.duration, fadeOut), fadeOut});
  auto session = media::createExportSession(composition, "1920x1080");
  EXPECT_NE(session, nullptr);
  session->setAudioMix({{parameters}});
  session->setOutputPath(output);
  session->setOutputFileTypeMPEG4();
  session->setShouldOptimizeForNetworkUse(true);
  // Runs once the tracks are loaded and the session is set up, so a file removed here makes the
  // export fail rather than the loading.
  if (beforeExport) beforeExport();
  media_test::Completion<> done;
  session->exportAsynchronously(done.callback());
  // Without the wait the caller gets a session whose export may still be running, and its status
  // is not yet final.
  if (wait) done.wait();
  return session;
}

// Asks for raw 32-bit little-endian floats mixed down to one channel, so sample i lies at i /
// 48000 s. The division by 4 drops an incomplete last sample.
std::vector<float> decodedMono(const std::string& path) {
  std::string bytes =
      ffmpeg({"-i", path, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// Divides by the length of the window asked for, not by the samples found, so anything past the
// end of the data counts as silence. The window must not be empty. From 1.0 to 1.25 s it covers
// samples 48000 up to 60000, that is 12000 of them.
double rms(const std::vector<float>& samples, double from, double to) {
  std::size_t a = static_cast<std::size_t>(from * kRate), b = static_cast<std::size_t>(to * kRate);
  double sum = 0;
  for (std::size_t i = a; i < b && i < samples.size(); ++i) sum += samples[i] * samples[i];
  return std::sqrt(sum / static_cast<double>(b - a));
}

// Copies the packets without decoding them, and framemd5 prints a line for each with its
// timestamps, size and hash. Equal lists therefore mean the same bytes at the same times. Lines
// starting with # are the header.
std::vector<std::string> videoPacketDigests(const std::string& path) {
  std::vector<std::string> result;
  for (const std::string& line :
       lines(ffmpeg({"-i", path, "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"}))) {
    if (!line.empty() && line[0] != '#') result.push_back(line);
  }
  return result;
}

class MediaExportTest : public ::testing::Test {
 protected:
  void SetUp() override { makeInputs(); }
  // Either input again if a test took it away.
  void makeInputs() {
    // A movie that is still there is kept, so its packets stay the same through a test. The tone
    // is asked for again on each call.
    if (!harness::exists(movie)) {
      // 45 and 75 frames make the 120 packets the copy test counts, 30 a second over 4 s.
      ASSERT_EQ(media_test::writeMovie(movie, {{{0.8, 0.2, 0.2, 1}, 45}, {{0.2, 0.2, 0.8, 1}, 75}}),
                media::WriterStatus::completed);
    }
    // 1.3 s of a steady tone: looped three times and cut under the 4-second movie.
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1.3", music});
  }
  // Declared before the paths because members are initialised in order and each path is built from
  // it. GoogleTest makes a new fixture for each test, so tests share no files.
  harness::TempDir dir;
  std::string movie = dir / "silent.mp4";
  std::string music = dir / "music.wav";
  std::string output = dir / "final.mp4";
};

TEST_F(MediaExportTest, CopiesTheVideoAndAddsTheFadedMusicEndingWithIt) {
  auto session = exportWithMusic(movie, music, output, 1.0f);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(session->status(), media::ExportStatus::completed)
      << (session->error() ? session->error()->description : "");
  EXPECT_FALSE(session->error().has_value());

  // Equality here shows the video was passed through and not encoded again.
  std::vector<std::string> before = videoPacketDigests(movie), after = videoPacketDigests(output);
  EXPECT_EQ(before.size(), 120u);
  EXPECT_EQ(before, after);

  EXPECT_EQ(ffprobe({"-select_streams", "a", "-show_entries",
                     "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", output}),
            "aac,48000,2\n");
  // The track says it ends with the video; decoders may add the last frame's padding.
  EXPECT_EQ(ffprobe({"-select_streams", "a", "-show_entries", "stream=duration", "-of", "csv=p=0",
                     output}),
            "4.000000\n");
  std::vector<float> samples = decodedMono(output);
  // 4 s are 192000 samples, or 187.5 AAC frames of 1024. Rounded up to 188 frames a decoder may
  // give 192512, still under the upper bound of 193024.
  EXPECT_GE(samples.size(), 4u * kRate);
  EXPECT_LT(samples.size(), 4u * kRate + 1024);

  // This window lies after the fade-in ends at 0.5 s and inside the first piece, which ends at 1.3
  // s. The later checks are ratios to it, so they test the shape of the ramps and not the absolute
  // level.
  double full = rms(samples, 1.0, 1.25);  // an eighth amplitude sine: about 0.088
  EXPECT_GT(full, 0.07);
  // The gain climbs only to 0.02 / 0.5 = 4% within this window, well under the 10% allowed.
  EXPECT_LT(rms(samples, 0.0, 0.02), full * 0.1);             // rising from silence
  EXPECT_NEAR(rms(samples, 0.24, 0.26) / full, 0.5, 0.06);    // halfway up the ramp
  EXPECT_NEAR(rms(samples, 1.9, 2.1) / full, 1.0, 0.06);      // held, across a loop seam
  // The fade-out runs from 2.75 to 4 s, so its midpoint is 3.375 s, the centre of this window.
  EXPECT_NEAR(rms(samples, 3.365, 3.385) / full, 0.5, 0.06);  // halfway down
  EXPECT_LT(rms(samples, 3.98, 4.0), full * 0.1);             // silent at the end
}

TEST_F(MediaExportTest, VolumeZeroIsSilentThroughout) {
  auto session = exportWithMusic(movie, music, output, 0.0f);
  ASSERT_EQ(session->status(), media::ExportStatus::completed);
  std::vector<float> samples = decodedMono(output);
  // Needed before the loudness check: rms counts absent samples as zero, so a truncated soundtrack
  // would pass as silent.
  ASSERT_GE(samples.size(), 4u * kRate);
  EXPECT_LT(rms(samples, 0, 4), 1e-4);
}

TEST_F(MediaExportTest, NeverReplacesAnExistingFile) {
  harness::write_file(output, "keep me");
  auto session = exportWithMusic(movie, music, output, 1.0f);
  EXPECT_EQ(session->status(), media::ExportStatus::failed);
  ASSERT_TRUE(session->error().has_value());
  EXPECT_NE(session->error()->description.find("already exists"), std::string::npos);
  EXPECT_EQ(harness::read_file(output), "keep me");
}

// A failure after the output was created removes it, the movie's or the music's (found
// by the soundtrack's own threads); a file that took its name is kept.
TEST_F(MediaExportTest, FailedExportRemovesOnlyTheFileItCreated) {
  for (const std::string& gone : {movie, music}) {
    SCOPED_TRACE(gone);
    // Brings back the movie that the first round removed, so the second round lacks nothing but
    // the music.
    makeInputs();
    // The hook is called before exportWithMusic returns, so capturing the loop variable by
    // reference is sound.
    auto session = exportWithMusic(movie, music, output, 1.0f, [&] { ::unlink(gone.c_str()); });
    EXPECT_EQ(session->status(), media::ExportStatus::failed);
    ASSERT_TRUE(session->error().has_value());
    if (gone == music) {
      EXPECT_NE(session->error()->description.find("music.wav"), std::string::npos)
          << session->error()->description;
    }
    // An identity shows that the output had been created, so its absence below means it was
    // removed and not that it was never made.
    EXPECT_TRUE(session->outputIdentity().has_value());
    EXPECT_FALSE(harness::exists(output));
  }
}

// Destroyed while it runs, the session cancels the export, stops the soundtrack's threads
// and removes its half-written file (or, had it finished first, leaves a whole movie).
TEST_F(MediaExportTest, DestroyedMidwayStopsItsThreadsAndLeavesNoHalfMovie) {
  for (int i = 0; i < 3; ++i) {
    // A run that finishes before the reset leaves its movie behind, and an export refuses an
    // existing name, so each round has its own path.
    std::string path = dir / ("cancelled-" + std::to_string(i) + ".mp4");
    auto session = exportWithMusic(movie, music, path, 1.0f, {}, /*wait=*/false);
    ASSERT_NE(session, nullptr);
    session.reset();
    // Either outcome of the race is accepted, but a file that remains must have the full duration.
    if (harness::exists(path)) {
      EXPECT_EQ(ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0", path}),
                "4.000000\n");
    }
  }
}

TEST_F(MediaExportTest, ReplacedOutputNameFailsAndIsNeverWrittenThrough) {
  std::string victim = dir / "victim.txt";
  harness::write_file(victim, "someone else's");
  // The export creates its file before it returns; the name is swapped right after.
  auto video = media_test::loadTracks(movie, media::MediaKind::video);
  ASSERT_EQ(video.size(), 1u);
  std::shared_ptr<media::Composition> composition = media::createComposition();
  auto* videoTrack = composition->addTrack(media::MediaKind::video);
  ASSERT_FALSE(
      videoTrack->insertTimeRange(media_test::loadRange(video[0]), video[0], MediaTime::zero()));
  auto session = media::createExportSession(composition, "1920x1080");
  session->setOutputPath(output);
  session->setShouldOptimizeForNetworkUse(true);
  media_test::Completion<> done;
  session->exportAsynchronously(done.callback());
  // Succeeds only if the output already exists when exportAsynchronously returns.
  ASSERT_EQ(::rename(output.c_str(), (dir / "moved.mp4").c_str()), 0);
  // The name now leads to the victim, so anything written by opening the path again would land in
  // that file.
  ASSERT_EQ(::symlink(victim.c_str(), output.c_str()), 0);
  done.wait();
  EXPECT_EQ(session->status(), media::ExportStatus::failed);
  ASSERT_TRUE(session->error().has_value());
  EXPECT_NE(session->error()->description.find("replaced"), std::string::npos);
  EXPECT_EQ(harness::read_file(victim), "someone else's");
  struct stat link;
  // lstat looks at the link itself where stat would follow it. The link must survive, since the
  // failed export may remove only the file it created.
  EXPECT_EQ(::lstat(output.c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// A movie handed over as a descriptor is read through it alone, however its name changes;
// a name that no longer holds it, when its tracks load or once the export has read it,
// fails, and the failed export's file goes.
TEST_F(MediaExportTest, AMovieHandedOverByDescriptorIsReadThroughItAlone) {
  std::string other = dir / "other.mp4", moved = dir / "moved.mp4";
  ASSERT_EQ(media_test::writeMovie(other, {{{0.2, 0.8, 0.2, 1}, 60}}),
            media::WriterStatus::completed);
  // Taken before any swap, as the reference for the round that leaves the name alone.
  const std::vector<std::string> original = videoPacketDigests(movie);
  // The rename frees the name, which link requires. A hard link leaves the other movie under its
  // own name too, ready for the next round.
  auto replace = [&] {
    ASSERT_EQ(::rename(movie.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::link(other.c_str(), movie.c_str()), 0);
  };
  enum class Replaced { never, beforeLoading, beforeExport };
  for (Replaced when : {Replaced::never, Replaced::beforeLoading, Replaced::beforeExport}) {
    SCOPED_TRACE(static_cast<int>(when));
    int fd = ::open(movie.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto asset = media::openAsset(fd, movie);
    ::close(fd);  // the asset holds its own
    if (when == Replaced::beforeLoading) replace();
    media_test::Completion<std::vector<media::TrackRef>, std::optional<media::Error>> loaded;
    asset->loadTracks(media::MediaKind::video, loaded.callback());
    auto [video, problem] = loaded.wait();
    if (when == Replaced::beforeLoading) {
      ASSERT_TRUE(problem.has_value());
      // Loading fails although the descriptor still refers to the original movie, so the name is
      // checked as well.
      EXPECT_NE(problem->description.find("moved or replaced"), std::string::npos);
    } else {
      ASSERT_EQ(video.size(), 1u);
      std::shared_ptr<media::Composition> composition = media::createComposition();
      auto* videoTrack = composition->addTrack(media::MediaKind::video);
      ASSERT_FALSE(videoTrack->insertTimeRange(media_test::loadRange(video[0]), video[0],
                                               MediaTime::zero()));
      auto session = media::createExportSession(composition, "1920x1080");
      session->setOutputPath(output);
      // The tracks are already loaded and inserted, so this swap can only be noticed by the
      // export.
      if (when == Replaced::beforeExport) replace();
      media_test::Completion<> done;
      session->exportAsynchronously(done.callback());
      done.wait();
      if (when == Replaced::never) {
        EXPECT_EQ(session->status(), media::ExportStatus::completed);
        EXPECT_EQ(videoPacketDigests(output), original);
      } else {
        EXPECT_EQ(session->status(), media::ExportStatus::failed);
        ASSERT_TRUE(session->error().has_value());
        EXPECT_NE(session->error()->description.find("moved or replaced"), std::string::npos);
        EXPECT_FALSE(harness::exists(output));
      }
    }
    ::unlink(output.c_str());
    // Renaming over the linked name puts the original back in one step and leaves the other
    // movie's own name in place. The round without a swap has nothing to restore.
    if (when != Replaced::never) {
      ASSERT_EQ(::rename(moved.c_str(), movie.c_str()), 0);
    }
  }
}

// A refused request gives a null session. The composition may be empty at this point, as the last
// check shows.
TEST(MediaExportPresetTest, OnlyTheMoviePresetIsOffered) {
  std::shared_ptr<media::Composition> composition = media::createComposition();
  EXPECT_EQ(media::createExportSession(composition, "640x480"), nullptr);
  EXPECT_EQ(media::createExportSession(nullptr, "1920x1080"), nullptr);
  EXPECT_NE(media::createExportSession(composition, "1920x1080"), nullptr);
}

}  // namespace
