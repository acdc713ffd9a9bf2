// Movies with a soundtrack made by the built reelsmith: one H.264 and one AAC track, the
// music looped to the length of the pictures with its fades, the refusals, and no silent
// movie left behind whatever happens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "harness/temp_dir.h"
#include "movie_check.h"

namespace {

using namespace reelsmith_test;

// Sample rate in hertz at which the tests ask for decoded sound, and the factor that turns seconds
// into sample positions: 1.5 s is sample 12000. The 440 Hz tones lie far below half of it, so they
// survive the decoding.
constexpr int rate = 8000;

// Each test gets a fresh fixture, and so its own folder with one photo. The folder also receives
// the movie and the temporary "silent-" files, which is why the tests can look for leftovers
// simply by listing it.
class ReelsmithSoundtrackMovie : public ::testing::Test {
 protected:
  void SetUp() override { makePhoto(dir / "a.jpg", 640, 480, "red"); }
  // Runs the built program on a request for the one photo, with 2 as the time value. The tests
  // below count on this giving 4 seconds of pictures; a change here moves the fades and the loop
  // points that they measure.
  harness::RunResult renderWith(const std::string& soundtrack, double volume,
                                const std::string& name = "movie.mp4") {
    return renderRequest(dir.path(),
                         requestJson({dir / "a.jpg"}, "Song", 2, dir / name, soundtrack, volume));
  }
  harness::TempDir dir;
};

// The probe reports durations as JSON strings such as "4.000000", hence the conversion. The stream
// must have the field, because reading a missing key of a const JSON object is not allowed.
double durationOf(const nlohmann::json& stream) {
  return std::stod(stream["duration"].get<std::string>());
}

TEST_F(ReelsmithSoundtrackMovie, LoopedMusicRisesAndFallsUnderThePictures) {
  // With 1.5 s of music under 4 s of pictures, the music has to start three times, at 0, 1.5 and 3
  // s, and the last round is cut to 1 s.
  makeTone(dir / "tone.wav", 1.5);
  harness::RunResult result = renderWith(dir / "tone.wav", 1);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(namesStartingWith(dir.path(), "silent-").empty());

  std::vector<nlohmann::json> streams = probeStreams(dir / "movie.mp4");
  ASSERT_EQ(streams.size(), 2u);
  // Picks the streams by type, so the checks hold whichever track was written first.
  const nlohmann::json& video = streams[0]["codec_type"] == "video" ? streams[0] : streams[1];
  const nlohmann::json& audio = streams[0]["codec_type"] == "audio" ? streams[0] : streams[1];
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["width"], 1920);
  EXPECT_EQ(video["height"], 1080);
  // The frame count is a string in the probe's output, unlike width and height. 120 frames over 4
  // s make 30 frames a second.
  EXPECT_EQ(video["nb_read_frames"], "120");
  EXPECT_EQ(audio["codec_name"], "aac");
  // AAC is stored in frames of 1024 samples, about 23 ms at 44.1 kHz, so the sound can't be held
  // to the exact length as closely as the pictures.
  EXPECT_NEAR(durationOf(audio), 4.0, 0.05);
  EXPECT_NEAR(durationOf(video), 4.0, 0.001);
  // With the index box "moov" ahead of the media data, a player can start before it has the whole
  // file. If "moov" were missing, the search would give the end iterator and the comparison would
  // fail as well.
  std::vector<std::string> boxes = topLevelBoxes(dir / "movie.mp4");
  EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"),
            std::find(boxes.begin(), boxes.end(), "mdat"));

  // A full-scale sine has an RMS of about 0.707 of its peak; ffmpeg's sine source peaks at 1/8.
  std::vector<float> samples = decodedAudio(dir / "movie.mp4", rate);
  // The reference level comes from the stretch after the half-second fade-in and before the
  // fade-out, which starts at 4 - 1.25 = 2.75 s. Comparing with it keeps the checks independent of
  // the exact level the encoder yields. The expected value is about 0.125 * 0.707 = 0.088, well
  // above the 0.05 that rules out silence.
  double full = rms(samples, rate, 1.0, 2.5);
  EXPECT_GT(full, 0.05);
  // A straight fade over 0.5 s is at about a tenth of the volume in the middle of the first window
  // and at half in the second. The third window lies after the fade and must match the reference.
  double rising[] = {rms(samples, rate, 0.0, 0.1), rms(samples, rate, 0.2, 0.3),
                     rms(samples, rate, 0.6, 0.7)};
  EXPECT_LT(rising[0], 0.3 * full);
  EXPECT_LT(rising[0], rising[1]);
  EXPECT_LT(rising[1], rising[2]);
  EXPECT_NEAR(rising[2], full, 0.15 * full);
  // The first window ends just before the fade-out begins. At 3.2 s a straight fade has (4 - 3.2)
  // / 1.25 = 0.64 of the volume left, and at 3.9 s only about 0.08.
  double falling[] = {rms(samples, rate, 2.5, 2.7), rms(samples, rate, 3.1, 3.3),
                      rms(samples, rate, 3.85, 3.98)};
  EXPECT_NEAR(falling[0], full, 0.15 * full);
  EXPECT_GT(falling[0], falling[1]);
  EXPECT_GT(falling[1], falling[2]);
  EXPECT_LT(falling[2], 0.2 * full);
  // The music restarts at 1.5 s and 3 s instead of falling silent.
  EXPECT_NEAR(rms(samples, rate, 1.6, 1.9), full, 0.15 * full);
}

TEST_F(ReelsmithSoundtrackMovie, VolumeZeroIsSilentAndOneSecondOfMusicIsEnough) {
  makeTone(dir / "second.wav", 1.0);
  harness::RunResult result = renderWith(dir / "second.wav", 0);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<float> samples = decodedAudio(dir / "movie.mp4", rate);
  // Checked before the search for the loudest sample: with no samples at all, `loudest` would stay
  // 0 and a movie without sound would pass as silent.
  ASSERT_GT(samples.size(), static_cast<size_t>(3.9 * rate));
  float loudest = 0;
  for (float s : samples) loudest = std::max(loudest, std::abs(s));
  // Not compared with exactly zero, because the sound has been through a lossy codec.
  EXPECT_LT(loudest, 1e-3);
  EXPECT_TRUE(namesStartingWith(dir.path(), "silent-").empty());
}

TEST_F(ReelsmithSoundtrackMovie, MusicClaimingAHugeDurationEndsWithThePictures) {
  // An MP3 of one second whose header says it has 2^32 - 16 frames: over three years.
  tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                  "libmp3lame", dir / "one.mp3"});
  std::string mp3 = harness::read_file(dir / "one.mp3");
  std::size_t tag = mp3.find("Info");
  // The encoder writes "Info" for a constant bit rate and "Xing" for a variable one; the fields
  // after the two tags are laid out alike.
  if (tag == std::string::npos) tag = mp3.find("Xing");
  ASSERT_NE(tag, std::string::npos);
  // Four bytes of flags follow the four-letter tag, highest byte first, so the lowest bit is in
  // the byte at tag + 7. Only when it is set do the next four bytes hold the frame count;
  // otherwise the replacement below would spoil another field.
  ASSERT_TRUE(mp3[tag + 7] & 1) << "the tag holds a frame count";
  // The count is big-endian. The literal is read up to its first zero byte, so a new value
  // containing one would be cut short and would shift the rest of the file.
  mp3.replace(tag + 8, 4, "\xFF\xFF\xFF\xF0");
  harness::write_file(dir / "endless.mp3", mp3);

  harness::RunResult result = renderWith(dir / "endless.mp3", 1);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<nlohmann::json> streams = probeStreams(dir / "movie.mp4");
  ASSERT_EQ(streams.size(), 2u);
  // Both tracks must stop at 4 s: the length comes from the pictures, whatever the music claims.
  for (const nlohmann::json& stream : streams)
    EXPECT_NEAR(durationOf(stream), 4.0, 0.05) << stream["codec_type"];
  EXPECT_TRUE(namesStartingWith(dir.path(), "silent-").empty());
}

TEST_F(ReelsmithSoundtrackMovie, RefusedSoundtracksLeaveNoSilentMovie) {
  // Just under the one second of music that is required.
  makeTone(dir / "short.wav", 0.9);
  makeVideoOnly(dir / "clip.mp4");
  harness::write_file(dir / "text.m4a", "not audio");
  struct Case {
    std::string soundtrack;
    std::string message;  // empty: any clear sentence of the platform
  } cases[] = {
      {dir / "short.wav", "Could not add the soundtrack."},
      {dir / "clip.mp4", "Could not add the soundtrack."},
      {dir / "missing.m4a", ""},
      {dir / "text.m4a", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    harness::RunResult result = renderWith(c.soundtrack, 1);
    EXPECT_EQ(result.status, 1) << c.soundtrack;
    if (!c.message.empty()) {
      EXPECT_EQ(result.err, c.message) << c.soundtrack;
    }
    EXPECT_FALSE(result.err.empty()) << c.soundtrack;
    EXPECT_NE(result.err.back(), '\n') << c.soundtrack;
    // A refused soundtrack must not be reported as a failure to encode the pictures, which would
    // send the user looking in the wrong place.
    EXPECT_NE(result.err, "Could not encode the movie on this Mac.") << c.soundtrack;
    EXPECT_TRUE(namesStartingWith(dir.path(), "silent-").empty()) << c.soundtrack;
  }
}

TEST_F(ReelsmithSoundtrackMovie, UnreadablePhotoOnTheSoundtrackRoadLeavesNothing) {
  makeTone(dir / "tone.wav", 2);
  // The missing photo comes last, after two that can be read, so a run that takes them in order
  // already has work behind it when it fails.
  harness::RunResult result =
      renderRequest(dir.path(), requestJson({dir / "a.jpg", dir / "a.jpg", dir / "gone.jpg"}, "T",
                                            2, dir / "movie.mp4", dir / "tone.wav", 1));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Could not read the photo “gone.jpg”.");
  EXPECT_FALSE(harness::exists(dir / "movie.mp4"));
  EXPECT_TRUE(namesStartingWith(dir.path(), "silent-").empty());
}

TEST_F(ReelsmithSoundtrackMovie, ExistingOutputIsNeverReplaced) {
  makeTone(dir / "tone.wav", 2);
  harness::write_file(dir / "movie.mp4", "precious");
  harness::RunResult result = renderWith(dir / "tone.wav", 1);
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(result.err.empty());
  // Exit status and message alone would not show that the old file survived, so its content is
  // compared too.
  EXPECT_EQ(harness::read_file(dir / "movie.mp4"), "precious");
  EXPECT_TRUE(namesStartingWith(dir.path(), "silent-").empty());
}

TEST_F(ReelsmithSoundtrackMovie, TwoRunsIntoOneFolderAtOnce) {
  makeTone(dir / "tone.wav", 2);
  // The explicit launch policy matters: by default the library may put a task off until get() is
  // called, and the two runs would then follow one another instead of overlapping.
  auto first =
      std::async(std::launch::async, [&] { return renderWith(dir / "tone.wav", 1, "one.mp4"); });
  auto second =
      std::async(std::launch::async, [&] { return renderWith(dir / "tone.wav", 1, "two.mp4"); });
  harness::RunResult a = first.get(), b = second.get();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(probeStreams(dir / "one.mp4").size(), 2u);
  EXPECT_EQ(probeStreams(dir / "two.mp4").size(), 2u);
  EXPECT_TRUE(namesStartingWith(dir.path(), "silent-").empty());
}

// A 16-bit PCM WAV of `channels` copies of a 440 Hz sine, in the plain format that names
// no speaker layout.
void writePlainWav(const std::string& path, int channels, int sampleRate, double seconds) {
  // Appends the lowest `bytes` bytes of the value, least significant first, as WAV wants its
  // numbers: 8000 is 0x1F40 and becomes 40 1F.
  auto le = [](std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::string samples;
  int frames = static_cast<int>(seconds * sampleRate);
  for (int i = 0; i < frames; ++i) {
    auto value = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / sampleRate));
    for (int c = 0; c < channels; ++c) le(samples, static_cast<std::uint16_t>(value), 2);
  }
  std::string wav = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. Nine channels for 2 s at 8000 Hz are 288000 bytes of samples, so
  // 288036 is written.
  le(wav, 36 + samples.size(), 4);
  wav += "WAVEfmt ";
  // A format chunk of 16 bytes has no room for a speaker mask; that is what leaves the layout
  // unnamed.
  le(wav, 16, 4);
  le(wav, 1, 2);  // PCM
  le(wav, channels, 2);
  le(wav, sampleRate, 4);
  // Bytes per second, then bytes per frame across all channels: 144000 and 18 for nine channels at
  // 8000 Hz.
  le(wav, sampleRate * channels * 2, 4);
  le(wav, channels * 2, 2);
  le(wav, 16, 2);
  wav += "data";
  le(wav, samples.size(), 4);
  harness::write_file(path, wav + samples);
}

// More channels than a standard layout has, with no layout or with speakers the mixer
// cannot pair: all come out as stereo music.
TEST_F(ReelsmithSoundtrackMovie, AnyChannelCountIsMixedToStereo) {
  writePlainWav(dir / "ch9.wav", 9, 8000, 2);
  writePlainWav(dir / "ch24.wav", 24, 8000, 2);
  // Ten channels named FL FR FC LFE BL BR FLC FRC BC SL: a side speaker without its pair.
  std::vector<std::string> args = {"-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:duration=2:sample_rate=8000",
                                   "-filter_complex"};
  // Builds one filter graph: the tone is split into the pads s0 to s9, and amerge joins the same
  // ten pads into a single ten-channel stream.
  std::string split = "[0:a]asplit=10", merge;
  for (int i = 0; i < 10; ++i) {
    split += "[s" + std::to_string(i) + "]";
    merge += "[s" + std::to_string(i) + "]";
  }
  args.push_back(split + ";" + merge + "amerge=inputs=10");
  args.push_back(dir / "ch10.wav");
  tool("ffmpeg", args);
  for (const char* name : {"ch9.wav", "ch10.wav", "ch24.wav"}) {
    std::string movie = std::string(name) + ".mp4";
    harness::RunResult result = renderWith(dir / name, 1, movie);
    ASSERT_EQ(result.status, 0) << name << ": " << result.err;
    std::vector<nlohmann::json> streams = probeStreams(dir / movie);
    ASSERT_EQ(streams.size(), 2u) << name;
    EXPECT_EQ(streams[1]["channels"], 2) << name;
    std::vector<float> sound = decodedAudio(dir / movie, rate);
    EXPECT_GT(rms(sound, rate, 1.0, 2.5), 0.05) << name;
  }
}

TEST_F(ReelsmithSoundtrackMovie, StoppedRunRemovesItsSilentMovie) {
  makeTone(dir / "tone.wav", 2);
  // Twelve photos at 5 each make the run long enough to be stopped while its silent movie still
  // exists.
  std::vector<std::string> photos(12, dir / "a.jpg");
  harness::write_file(dir / "long.json",
                      requestJson(photos, "Long", 5, dir / "movie.mp4", dir / "tone.wav", 1));
  pid_t pid = startReelsmith(dir / "long.json");
  ASSERT_GT(pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for the silent movie to appear, since a signal sent earlier would test nothing. The
  // deadline keeps a run that never creates one from hanging the test.
  while (namesStartingWith(dir.path(), "silent-").empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(namesStartingWith(dir.path(), "silent-").empty());
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  // Waiting for the process to end comes before the last look at the folder; otherwise the listing
  // could race with the removal.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The process has to die of the signal itself. Cleaning up and then leaving through a normal
  // exit would fail here, even with status 0.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(namesStartingWith(dir.path(), "silent-").empty());
}

}  // namespace
