/*
 * Helpers for tests that run the real program: they make photos and sounds, start reelsmith on a
 * JSON request, and take the finished movie apart into streams, frame times, boxes, pixels and
 * samples. Work with ffmpeg and ffprobe goes through tool(), which fails the running test on a bad
 * exit but still returns, so its callers carry on with whatever output there was. Pixel access
 * assumes 1920x1080 frames of 3 bytes per pixel.
 */
#include "movie_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "harness/temp_dir.h"

namespace reelsmith_test {

harness::RunResult tool(const std::string& name, std::vector<std::string> args) {
  harness::RunOptions options;
  options.args = std::move(args);
  // With its input closed, ffmpeg cannot sit waiting for keys.
  options.close_input_at_start = true;
  options.timeout = std::chrono::milliseconds(120000);
  harness::RunResult result = harness::run("/usr/bin/" + name, options);
  EXPECT_EQ(result.status, 0) << name << " failed: " << result.err;
  return result;
}

// The file extension picks the format. A JPEG shifts colours slightly, so compare results with
// near() rather than exactly.
void makePhoto(const std::string& path, int width, int height, const std::string& color) {
  tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=" + color + ":s=" + std::to_string(width) + "x" + std::to_string(height),
                  "-frames:v", "1", "-q:v", "2", path});
}

namespace {

// Big-endian, as both the TIFF header below and PNG need: 0x0112 becomes 01 12.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xFF);
}
void put32(std::string& s, unsigned v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}

// An APP1 segment holding a big-endian TIFF header with one entry: the orientation.
std::string exifOrientationSegment(unsigned orientation) {
  // "MM" declares big-endian order and must agree with put16 and put32.
  std::string tiff = "MM";
  put16(tiff, 42);
  put32(tiff, 8);       // first IFD right after the header
  put16(tiff, 1);       // one entry
  put16(tiff, 0x0112);  // Orientation
  put16(tiff, 3);       // SHORT
  put32(tiff, 1);
  // A SHORT sits in the first half of the four-byte value field; the two zero bytes after it fill
  // the rest.
  put16(tiff, orientation);
  put16(tiff, 0);
  put32(tiff, 0);  // no next IFD
  // The explicit length keeps the two NUL bytes, where a plain C string would end.
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xFF\xE1";
  // The length counts its own two bytes but not the marker: 6 + 26 bytes of payload give 34.
  put16(segment, static_cast<unsigned>(payload.size() + 2));
  return segment + payload;
}

}  // namespace

// Stored red on the left and blue on the right, with orientation 6, which asks for a quarter turn
// clockwise. Shown upright it is `height` wide and `width` tall with red on top. Use an even
// width, since each half is width / 2. The untagged picture stays beside it as ".plain.jpg".
void makeRotatedPhoto(const std::string& path, int width, int height) {
  std::string half = std::to_string(width / 2) + "x" + std::to_string(height);
  std::string plain = path + ".plain.jpg";
  tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=red:s=" + half + "[a];color=c=blue:s=" + half + "[b];[a][b]hstack[out0]",
                  "-frames:v", "1", "-q:v", "2", plain});
  std::string jpeg = harness::read_file(plain);
  // The segment goes right after the two-byte start marker. On a mismatch ASSERT returns from this
  // function at once and no photo is written.
  ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  harness::write_file(path, jpeg.substr(0, 2) + exifOrientationSegment(6) + jpeg.substr(2));
}

namespace {

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // One bit at a time: 0 - (crc & 1) is all ones or zero, so the polynomial is applied only when
    // the low bit was set. For "IEND" the result is AE426082.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

std::string pngChunk(const std::string& type, const std::string& data) {
  std::string chunk;
  // The length covers the data alone, while the checksum covers type and data. An empty IEND chunk
  // is thus 12 bytes.
  put32(chunk, static_cast<unsigned>(data.size()));
  chunk += type + data;
  put32(chunk, crc32(type + data));
  return chunk;
}

}  // namespace

// Has no image data, so the file is 45 bytes whatever size it claims. Huge dimensions cost nothing
// to make, but there are no pixels to decode.
void makePngHeaderOnly(const std::string& path, std::uint32_t width, std::uint32_t height) {
  std::string header;
  put32(header, width);
  put32(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
  harness::write_file(
      path, std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IEND", ""));
}

// Mono 16-bit samples at 44100 Hz: 2 seconds are 88200 samples.
void makeTone(const std::string& path, double seconds) {
  tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-ac",
                  "1", "-c:a", "pcm_s16le", path});
}

void makeVideoOnly(const std::string& path) {
  tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240:r=30:d=2", "-c:v",
                  "libx264", "-pix_fmt", "yuv420p", path});
}

std::string requestJson(const std::vector<std::string>& paths, const std::string& title,
                        int secondsPerPhoto, const std::string& output,
                        std::optional<std::string> soundtrack, double volume,
                        std::uint64_t reserveBytes) {
  nlohmann::json request = {
      {"paths", paths},   {"title", title},   {"secondsPerPhoto", secondsPerPhoto},
      {"volume", volume}, {"output", output}, {"reserveBytes", reserveBytes}};
  // Without a soundtrack the key is left out rather than set to null. dump() throws if any text is
  // not valid UTF-8.
  if (soundtrack) request["soundtrack"] = *soundtrack;
  return request.dump();
}

harness::RunResult renderRequest(const std::string& folder, const std::string& json) {
  // Numbers the request files so that several runs in one folder do not overwrite each other's.
  // The files stay there and appear in entries(). Unlike tool(), the exit status is left for the
  // caller to check.
  static int counter = 0;
  std::string file = folder + "/request-" + std::to_string(++counter) + ".json";
  harness::write_file(file, json);
  harness::RunOptions options;
  options.args = {file};
  options.close_input_at_start = true;
  options.timeout = std::chrono::milliseconds(180000);
  return harness::run(harness::program_path("reelsmith"), options);
}

std::vector<nlohmann::json> probeStreams(const std::string& movie) {
  // -count_frames decodes the whole movie, so nb_read_frames is what really decodes and not what
  // the header claims.
  harness::RunResult result =
      tool("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-of", "json", movie});
  nlohmann::json probed = nlohmann::json::parse(result.out);
  std::vector<nlohmann::json> streams;
  for (const auto& stream : probed["streams"]) streams.push_back(stream);
  return streams;
}

// Times are in ticks of the stream's time base: pts 512 at 1/15360 is 1/30 s.
FrameTimes videoFrameTimes(const std::string& movie) {
  FrameTimes times;
  harness::RunResult base =
      tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=time_base",
                       "-of", "csv=p=0", movie});
  std::sscanf(base.out.c_str(), "%ld/%ld", &times.timeBaseNum, &times.timeBaseDen);
  harness::RunResult frames =
      tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts", "-of",
                       "csv=p=0", movie});
  const char* p = frames.out.c_str();
  char* end = nullptr;
  // strtol skips the line breaks between numbers and leaves `end` at `p` when no number follows,
  // which ends the loop. "0\n512\n" gives 0 and 512.
  for (long v = std::strtol(p, &end, 10); end != p; v = std::strtol(p, &end, 10)) {
    times.pts.push_back(v);
    p = end;
  }
  return times;
}

std::vector<std::string> topLevelBoxes(const std::string& movie) {
  std::string bytes = harness::read_file(movie);
  std::vector<std::string> boxes;
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    auto byte = [&](size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    // A box starts with its big-endian size, header included, and then its four-letter type;
    // adding the size leads to the next box.
    std::uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    boxes.push_back(bytes.substr(at + 4, 4));
    // Size 1 means the real size is in the eight bytes after the type.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | byte(i);
    }
    // A size below 8 cannot cover the header, and 0 means the box runs to the end of the file.
    // Stopping here also keeps the loop from standing still.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

DecodedFrames::DecodedFrames(const std::string& movie, const std::vector<int>& frameNumbers) {
  // Frames 0 and 59 give eq(n\,0)+eq(n\,59). They come out in movie order whatever the order
  // asked, and a repeated number yields one frame, so pass ascending, distinct numbers. "-vsync 0"
  // stops ffmpeg from filling the gaps with copies.
  std::string select;
  for (int n : frameNumbers)
    select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
  bytes_ = tool("ffmpeg", {"-v", "error", "-i", movie, "-vf", "select='" + select + "'", "-vsync",
                           "0", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
               .out;
}

// `frame` is the position among the frames selected, not the movie's frame number. Pixel (10, 2)
// lies (2 * 1920 + 10) * 3 = 11550 bytes into its frame. Past the decoded data each channel is -1,
// a value no real pixel has.
Rgb DecodedFrames::pixel(size_t frame, int x, int y) const {
  size_t at = frame * frameBytes + (static_cast<size_t>(y) * 1920 + x) * 3;
  if (at + 3 > bytes_.size()) return {-1, -1, -1};
  auto c = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes_[at + i])); };
  return {c(0), c(1), c(2)};
}

InkBox inkBox(const DecodedFrames& frames, size_t frame, int threshold) {
  InkBox box;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      // Judges by red alone, so it suits light ink on a dark ground. If nothing exceeds the
      // threshold the limits keep their starting values; look at `pixels` first.
      if (frames.pixel(frame, x, y).r <= threshold) continue;
      ++box.pixels;
      box.minX = std::min(box.minX, x);
      box.maxX = std::max(box.maxX, x);
      box.minY = std::min(box.minY, y);
      box.maxY = std::max(box.maxY, y);
    }
  }
  return box;
}

std::vector<float> decodedAudio(const std::string& movie, int rate) {
  std::string bytes = tool("ffmpeg", {"-v", "error", "-i", movie, "-map", "0:a:0", "-ac", "1",
                                      "-ar", std::to_string(rate), "-f", "f32le", "-"})
                          .out;
  // Mixed to mono and resampled to `rate`. The division drops an incomplete last sample, and the
  // copy relies on a little-endian machine, matching f32le.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

double rms(const std::vector<float>& samples, int rate, double from, double to) {
  size_t first = static_cast<size_t>(from * rate),
         last = std::min(samples.size(), static_cast<size_t>(to * rate));
  // A range past the end of the sound gives 0, the same as silence, and this avoids dividing by
  // zero. `from` must not be negative.
  if (last <= first) return 0;
  double sum = 0;
  for (size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(last - first));
}

// A folder that cannot be opened looks the same as an empty one.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

harness::RunResult runReelsmith(const std::string& requestFile) {
  harness::RunOptions options;
  options.args = {requestFile};
  options.close_input_at_start = true;
  return harness::run(harness::program_path("reelsmith"), options);
}

// Returns while the program is still running, so a test can act in the middle of a run; the caller
// has to wait for the process. With output going to /dev/null it cannot stall on a full pipe.
pid_t startReelsmith(const std::string& requestFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = harness::program_path("reelsmith");
  char* argv[] = {program.data(), const_cast<char*>(requestFile.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Decided by a trial on /bin/true: any exit status but 0 counts as unavailable.
bool faultsAvailable(const std::string& syscall) {
  harness::RunOptions options;
  options.args = {"--program-only", "--nth", "1", syscall, "EINVAL", "/bin/true"};
  return harness::run(harness::program_path("faultrun"), options).status == 0;
}

// Names come in the folder's own order, unsorted.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
        names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

// The tolerance is inclusive and applies to each channel: against 255 with 20, 235 passes and 234
// does not.
bool near(Rgb actual, Rgb expected, int tolerance) {
  return std::abs(actual.r - expected.r) <= tolerance &&
         std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance;
}

}  // namespace reelsmith_test
