// An export's audio encoded ahead from a plan: used only by the export whose audio is the
// same from unchanged sources, and then the very file an export without a plan writes.
#include "platform/media/audio/planned_audio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "harness/temp_dir.h"
#include "media_test_support.h"

namespace {

using media::MediaTime;

struct PlannedMix {
  std::shared_ptr<media::Composition> composition;
  media::AudioMix mix;
};

// The movie's video with the music looped under it for `seconds`, faded in and out.
PlannedMix musicUnder(const std::string& movie, const std::string& music, MediaTime seconds,
                      float volume, bool withVideo) {
  PlannedMix planned{media::createComposition(), {}};
  if (withVideo) {
    auto video = media_test::loadTracks(movie, media::MediaKind::video);
    EXPECT_EQ(video.size(), 1u);
    auto* track = planned.composition->addTrack(media::MediaKind::video);
    EXPECT_FALSE(
        track->insertTimeRange(media_test::loadRange(video[0]), video[0], MediaTime::zero()));
  }
  auto audio = media_test::loadTracks(music, media::MediaKind::audio);
  EXPECT_EQ(audio.size(), 1u);
  media::TimeRange range = media_test::loadRange(audio[0]);
  auto* track = planned.composition->addTrack(media::MediaKind::audio);
  for (MediaTime at = MediaTime::zero(); media::compare(at, seconds) < 0;) {
    MediaTime piece = media::minimum(media::subtract(seconds, at), range.duration);
    EXPECT_FALSE(track->insertTimeRange({range.start, piece}, audio[0], at));
    at = media::add(at, piece);
  }
  auto parameters = media::createAudioMixInputParameters(track);
  MediaTime fade = MediaTime::fromSeconds(0.5, 600);
  parameters->setVolumeRamp(0, volume, {MediaTime::zero(), fade});
  parameters->setVolumeRamp(volume, 0, {media::subtract(seconds, fade), fade});
  planned.mix = {{parameters}};
  return planned;
}

const media::EditComposition& edits(const PlannedMix& planned) {
  return dynamic_cast<const media::EditComposition&>(*planned.composition);
}

// The files are made once: a file changed in the last two seconds is never trusted to be
// the same later, so the tests wait that long after making them.
class MediaPlannedAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new harness::TempDir;
    media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=6", "-c:v", "libx264", "-g",
                        "30", *dir / "movie.mp4"});
    media_test::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2.5", "-f", "lavfi", "-i",
                        "anoisesrc=d=2.5:a=0.1", "-filter_complex", "amix=inputs=2", "-ar", "44100",
                        *dir / "music.m4a"});
    std::filesystem::copy_file(*dir / "music.m4a", *dir / "touched.m4a");
    std::filesystem::copy_file(*dir / "music.m4a", *dir / "replaced.m4a");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }
  static void TearDownTestSuite() { delete dir; }
  static harness::TempDir* dir;
  std::string movie = *dir / "movie.mp4", music = *dir / "music.m4a";
  MediaTime six = MediaTime::make(6, 1);
};
harness::TempDir* MediaPlannedAudio::dir = nullptr;

TEST_F(MediaPlannedAudio, IsTakenOnlyForTheSameAudioFromUnchangedSources) {
  struct Case {
    const char* name;
    MediaTime seconds;
    float volume;
    bool touchMusic;
    bool taken;
  } cases[] = {
      {"the same audio, with the video beside it", six, 0.8f, false, true},
      {"another volume", six, 0.5f, false, false},
      {"another length", MediaTime::make(181, 30), 0.8f, false, false},
      {"the music changed since", six, 0.8f, true, false},
  };
  for (const Case& c : cases) {
    std::string source = c.touchMusic ? *dir / "touched.m4a" : music;
    PlannedMix plan = musicUnder(movie, source, six, 0.8f, false);
    media::planExportAudio(plan.composition, plan.mix);
    if (c.touchMusic) {
      ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), nullptr, 0), 0);
    }
    PlannedMix asked = musicUnder(movie, source, c.seconds, c.volume, true);
    EXPECT_EQ(media::takePlannedAudio(edits(asked), asked.mix) != nullptr, c.taken) << c.name;
    // A plan is taken once, and nothing is planned after a take.
    EXPECT_EQ(media::takePlannedAudio(edits(asked), asked.mix), nullptr) << c.name;
  }
}

// A length measured once is not measured again while the file is unchanged, and is
// measured again once it changes.
TEST_F(MediaPlannedAudio, AnAudioLengthIsMeasuredAgainOnceTheFileChanges) {
  std::string path = *dir / "replaced.m4a";
  auto lengthOf = [&] {
    auto tracks = media_test::loadTracks(path, media::MediaKind::audio);
    return tracks.empty() ? -1.0 : media_test::loadRange(tracks[0]).duration.seconds();
  };
  double first = lengthOf();
  EXPECT_NEAR(first, 2.5, 0.05);
  EXPECT_EQ(lengthOf(), first);
  std::string shorter = *dir / "shorter.m4a";
  media_test::ffmpeg({"-f", "lavfi", "-i", "sine=f=330:d=1.5", "-ar", "44100", shorter});
  std::filesystem::rename(shorter, path);
  EXPECT_NEAR(lengthOf(), 1.5, 0.05);
}

std::string exported(const PlannedMix& planned, const std::string& output) {
  auto session = media::createExportSession(planned.composition, "1920x1080");
  EXPECT_NE(session, nullptr);
  session->setAudioMix(planned.mix);
  session->setOutputPath(output);
  session->setShouldOptimizeForNetworkUse(true);
  media_test::Completion<> done;
  session->exportAsynchronously(done.callback());
  done.wait();
  EXPECT_EQ(session->status(), media::ExportStatus::completed);
  std::ifstream in(output, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MediaPlannedAudio, AnExportWithAPlanWritesTheFileOneWithoutWrites) {
  PlannedMix plain = musicUnder(movie, music, six, 0.8f, true);
  std::string without = exported(plain, *dir / "without.mp4");
  ASSERT_GT(without.size(), 10000u);

  PlannedMix plan = musicUnder(movie, music, six, 0.8f, false);
  media::planExportAudio(plan.composition, plan.mix);
  EXPECT_EQ(exported(musicUnder(movie, music, six, 0.8f, true), *dir / "with.mp4"), without);

  // A plan that does not hold is left aside: the export mixes its own audio.
  PlannedMix quieter = musicUnder(movie, music, six, 0.3f, false);
  media::planExportAudio(quieter.composition, quieter.mix);
  EXPECT_EQ(exported(musicUnder(movie, music, six, 0.8f, true), *dir / "other.mp4"), without);
}

}  // namespace
