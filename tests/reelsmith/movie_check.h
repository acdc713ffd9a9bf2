// Helpers of the black-box movie tests: generated photos and sounds, requests, and what
// ffprobe and ffmpeg decode from a finished movie.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness/run_program.h"

namespace reelsmith_test {

// Runs a tool found on PATH; fails the test when it does not exit with status 0.
harness::RunResult tool(const std::string& name, std::vector<std::string> args);

// A JPEG of one colour, made by ffmpeg.
void makePhoto(const std::string& path, int width, int height, const std::string& color);
// A width x height JPEG whose left half is red and right half blue, stored with EXIF
// orientation 6: shown upright it is tall, red above blue.
void makeRotatedPhoto(const std::string& path, int width, int height);
// A PNG of a signature, a header declaring width x height, and the end chunk: no pixels.
void makePngHeaderOnly(const std::string& path, std::uint32_t width, std::uint32_t height);
// A mono sine tone of exactly `seconds`, as WAV.
void makeTone(const std::string& path, double seconds);
// A short H.264 movie without sound.
void makeVideoOnly(const std::string& path);

// The request JSON; `soundtrack` absent leaves the key out.
std::string requestJson(const std::vector<std::string>& paths, const std::string& title,
                        int secondsPerPhoto, const std::string& output,
                        std::optional<std::string> soundtrack = std::nullopt, double volume = 1,
                        std::uint64_t reserveBytes = 0);

// Runs reelsmith on a request file holding `json`.
harness::RunResult renderRequest(const std::string& folder, const std::string& json);

// ffprobe's streams of a file, as JSON objects.
std::vector<nlohmann::json> probeStreams(const std::string& movie);
// Presentation times of the video frames, in the stream's time base, and that base.
struct FrameTimes {
  std::vector<std::int64_t> pts;
  std::int64_t timeBaseNum = 0, timeBaseDen = 1;
};
FrameTimes videoFrameTimes(const std::string& movie);

// Top-level box types of an MP4 file, in order.
std::vector<std::string> topLevelBoxes(const std::string& movie);

// Decoded RGB pixels of chosen video frames.
struct Rgb {
  int r, g, b;
};
class DecodedFrames {
 public:
  DecodedFrames(const std::string& movie, const std::vector<int>& frameNumbers);
  size_t count() const { return bytes_.size() / frameBytes; }
  // x from the left, y from the top.
  Rgb pixel(size_t frame, int x, int y) const;

  static constexpr size_t frameBytes = 1920 * 1080 * 3;

 private:
  std::string bytes_;
};

// The box around the pixels of a frame whose red component is above `threshold`.
struct InkBox {
  int minX = 1920, minY = 1080, maxX = -1, maxY = -1;
  int pixels = 0;
};
InkBox inkBox(const DecodedFrames& frames, size_t frame, int threshold);

// The movie's sound as mono float samples at `rate` per second.
std::vector<float> decodedAudio(const std::string& movie, int rate);
// Root mean square of the samples between two times.
double rms(const std::vector<float>& samples, int rate, double from, double to);

// Every name in a folder.
std::set<std::string> entries(const std::string& folder);

// Runs reelsmith on a request file, its input closed, and waits for it.
harness::RunResult runReelsmith(const std::string& requestFile);
// Starts reelsmith on a request file without waiting for it; its streams go nowhere.
pid_t startReelsmith(const std::string& requestFile);

// Whether faultrun can make `syscall` fail here (it needs seccomp).
bool faultsAvailable(const std::string& syscall);

// Names in a folder that begin with `prefix`.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix);

// Close to a colour, allowing for YUV round trips.
bool near(Rgb actual, Rgb expected, int tolerance = 12);
inline constexpr Rgb background{17, 22, 26};

}  // namespace reelsmith_test
