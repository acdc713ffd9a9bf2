// Soundtrack mixing against the stand-in: the loop of music pieces, the fades, the
// duration limits and the failure table.
#include "reelsmith/soundtrack.h"

#include <gtest/gtest.h>

#include "fake_media.h"

namespace reelsmith {
namespace {

// A time of value / scale seconds: seconds(300, 600) is half a second, and seconds(32) is 32 whole
// ones.
media::MediaTime seconds(std::int64_t value, std::int32_t scale = 1) {
  return media::MediaTime::make(value, scale);
}

// Compares the times as fractions, so 960/30 equals 32/1 although the fields differ. On failure it
// prints the raw fractions, which shows a wrong time scale that a rounded number of seconds would
// hide.
void expectTime(media::MediaTime actual, media::MediaTime expected, const std::string& what) {
  EXPECT_EQ(media::compare(actual, expected), 0)
      << what << ": " << actual.value << "/" << actual.timescale << " instead of " << expected.value
      << "/" << expected.timescale;
}

TEST(ReelsmithMusicPieces, LoopsTheMusicAndCutsTheLastPieceAtTheEndOfThePictures) {
  struct Case {
    media::TimeRange music;
    media::MediaTime video;
    std::vector<std::pair<double, double>> pieces;  // (at, duration) in seconds
  } cases[] = {
      {{seconds(0), seconds(10)}, seconds(32), {{0, 10}, {10, 10}, {20, 10}, {30, 2}}},
      {{seconds(0), seconds(60)}, seconds(32), {{0, 32}}},
      {{seconds(0), seconds(32)}, seconds(32), {{0, 32}}},
      {{seconds(0), seconds(1)}, seconds(4), {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
      // Music with an odd time scale under a 30 fps movie stays exact.
      {{seconds(0, 44100), seconds(66150, 44100)},
       seconds(120, 30),
       {{0, 1.5}, {1.5, 1.5}, {3, 1}}},
  };
  // Beyond the listed numbers, each plan has to keep three rules: every piece takes the music from
  // its start, begins exactly where the one before ended, and together they fill the video with no
  // gap or excess. In the last case 66150/44100 is 1.5 s and 120/30 is 4 s, so the third piece is
  // cut to 1 s.
  for (const Case& c : cases) {
    std::vector<MusicPiece> pieces = planMusicPieces(c.music, c.video);
    ASSERT_EQ(pieces.size(), c.pieces.size());
    // Runs along as the end of the piece before; the first piece must therefore be at zero.
    media::MediaTime end = media::MediaTime::zero();
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_DOUBLE_EQ(pieces[i].at.seconds(), c.pieces[i].first);
      EXPECT_DOUBLE_EQ(pieces[i].source.duration.seconds(), c.pieces[i].second);
      expectTime(pieces[i].source.start, c.music.start, "each piece starts at the music's start");
      expectTime(pieces[i].at, end, "pieces follow one another");
      end = media::add(pieces[i].at, pieces[i].source.duration);
    }
    expectTime(end, c.video, "the music ends with the pictures");
  }
}

class ReelsmithSoundtrack : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    // The second value is the range of the video and the third that of the audio. The movie has
    // 960/30 = 32 s of pictures and no sound; the song has 441000/44100 = 10 s of sound and no
    // pictures.
    fake::media().assets["/t/silent.mp4"] = {std::nullopt,
                                             media::TimeRange{seconds(0, 30), seconds(960, 30)},
                                             std::nullopt, std::nullopt};
    fake::media().assets["/t/song.m4a"] = {
        std::nullopt, std::nullopt, media::TimeRange{seconds(0, 44100), seconds(441000, 44100)},
        std::nullopt};
  }
  Status mix(float volume = 0.8f, const std::string& music = "/t/song.m4a") {
    CreatedMovie silent("/t/silent.mp4"), output("/t/final.mp4");
    return addSoundtrack(music, volume, silent, output);
  }
};

TEST_F(ReelsmithSoundtrack, LaysVideoOnceAndMusicInFourPiecesUnderThirtyTwoSeconds) {
  ASSERT_TRUE(mix().ok());
  const auto& ins = fake::media().insertions;
  // One insertion for the video and four for the music, as 32 s need three full rounds of 10 s and
  // a rest of 2 s. The count must hold before the entries are indexed.
  ASSERT_EQ(ins.size(), 5u);
  EXPECT_EQ(ins[0].kind, media::MediaKind::video);
  expectTime(ins[0].at, media::MediaTime::zero(), "video at zero");
  expectTime(ins[0].range.duration, seconds(32), "whole video");
  double at[] = {0, 10, 20, 30}, length[] = {10, 10, 10, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ins[i + 1].kind, media::MediaKind::audio);
    EXPECT_DOUBLE_EQ(ins[i + 1].at.seconds(), at[i]);
    EXPECT_DOUBLE_EQ(ins[i + 1].range.duration.seconds(), length[i]);
  }
  EXPECT_EQ(fake::media().exportPath, "/t/final.mp4");
  EXPECT_EQ(fake::media().exportPreset, "1920x1080");
  EXPECT_TRUE(fake::media().exportOptimized);
  // One mix input serves all four pieces, so the fades shape the soundtrack as a whole and not
  // each repeat of the song.
  EXPECT_EQ(fake::media().exportMixInputs, 1);
}

TEST_F(ReelsmithSoundtrack, FadesInOverHalfASecondAndOutOverTheLastOneAndAQuarter) {
  ASSERT_TRUE(mix(0.8f).ok());
  const auto& ramps = fake::media().ramps;
  // Exactly two ramps: a further one at a loop point would make the music dip in the middle of the
  // movie.
  ASSERT_EQ(ramps.size(), 2u);
  EXPECT_EQ(ramps[0].startVolume, 0.0f);
  // Exact comparison is fine here, as the volume should arrive as the very float that was passed
  // in.
  EXPECT_EQ(ramps[0].endVolume, 0.8f);
  expectTime(ramps[0].range.start, media::MediaTime::zero(), "fade-in start");
  expectTime(ramps[0].range.duration, seconds(300, 600), "fade-in length");
  EXPECT_EQ(ramps[1].startVolume, 0.8f);
  EXPECT_EQ(ramps[1].endVolume, 0.0f);
  // The fade-out has to end with the pictures: 32 - 1.25 = 30.75 s, which is 18450/600. The
  // product is a whole number, so nothing is lost when it becomes an integer.
  expectTime(ramps[1].range.start, seconds(30.75 * 600, 600), "fade-out start");
  expectTime(ramps[1].range.duration, seconds(750, 600), "fade-out length");
}

TEST_F(ReelsmithSoundtrack, MusicMustLastAtLeastOneSecond) {
  struct Case {
    media::MediaTime duration;
    bool accepted;
  } cases[] = {{seconds(1), true},
               {seconds(44100, 44100), true},
               {seconds(900, 1000), false},
               {seconds(44099, 44100), false},
               {seconds(0), false}};
  for (const Case& c : cases) {
    SetUp();
    // Replaces only the audio range of the song that SetUp has just registered, so duration is the
    // one thing that differs between cases.
    fake::media().assets["/t/song.m4a"].audio = media::TimeRange{seconds(0), c.duration};
    Status status = mix();
    EXPECT_EQ(status.ok(), c.accepted) << c.duration.value << "/" << c.duration.timescale;
    if (!c.accepted) {
      EXPECT_EQ(status.description(), "Could not add the soundtrack.");
    }
  }
}

TEST_F(ReelsmithSoundtrack, FailuresPassPlatformErrorsOnAndOtherwiseSaySoundtrack) {
  // Both odd times start as a valid zero and differ only in `kind`. Code that looked at value and
  // time scale alone would not notice them.
  media::MediaTime infinite = seconds(0);
  infinite.kind = media::MediaTime::Kind::positiveInfinity;
  media::MediaTime invalid = seconds(0);
  invalid.kind = media::MediaTime::Kind::invalid;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string message;
  } cases[] = {
      {"missing music file", [] { fake::media().assets.erase("/t/song.m4a"); },
       "The file could not be opened."},
      {"movie fails to load",
       [] {
         fake::media().assets["/t/silent.mp4"].loadError = media::Error{"The movie is damaged."};
       },
       "The movie is damaged."},
      {"movie without video", [] { fake::media().assets["/t/silent.mp4"].video.reset(); },
       "Could not add the soundtrack."},
      {"music without audio",
       [] {
         fake::media().assets["/t/song.m4a"].audio.reset();
         // The file still has a track, so the refusal must come from the missing audio and not
         // from an empty file.
         fake::media().assets["/t/song.m4a"].video = media::TimeRange{seconds(0), seconds(5)};
       },
       "Could not add the soundtrack."},
      {"no composition track", [] { fake::media().compositionTracksAvailable = false; },
       "Could not add the soundtrack."},
      {"time range fails to load",
       [] {
         fake::media().assets["/t/song.m4a"].rangeError = media::Error{"The duration is unknown."};
       },
       "The duration is unknown."},
      {"empty video", [] { fake::media().assets["/t/silent.mp4"].video->duration = seconds(0); },
       "Could not add the soundtrack."},
      {"infinite music", [=] { fake::media().assets["/t/song.m4a"].audio->duration = infinite; },
       "Could not add the soundtrack."},
      {"invalid video duration",
       [=] { fake::media().assets["/t/silent.mp4"].video->duration = invalid; },
       "Could not add the soundtrack."},
      {"insertion refused",
       [] { fake::media().insertionError = media::Error{"The range is outside the track."}; },
       "The range is outside the track."},
      {"no export for the preset", [] { fake::media().exportAvailable = false; },
       "Could not add the soundtrack."},
      {"export failed with error",
       [] {
         // A failed export that carries an error passes its text on; the cancelled one below sets
         // none and gets the general message.
         fake::media().exportStatus = media::ExportStatus::failed;
         fake::media().exportError = media::Error{"The export ran out of space."};
       },
       "The export ran out of space."},
      {"export cancelled", [] { fake::media().exportStatus = media::ExportStatus::cancelled; },
       "Could not add the soundtrack."},
  };
  for (const Case& c : cases) {
    SetUp();
    c.setUp();
    Status status = mix();
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.description(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace reelsmith
