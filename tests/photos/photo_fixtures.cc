/*
 * Makes media files for tests: libvips draws and encodes the photos, ffmpeg makes the real clip,
 * and the plain movie and audio files are signature bytes followed by a payload. A photo goes from
 * its PhotoSpec through a lazy libvips pipeline into a memory copy, which takes the metadata
 * before it is saved. Both image writers start libvips before they draw.
 */
#include "photo_fixtures.h"

#include <time.h>
#include <vips/vips.h>

#include <stdexcept>

#include "harness/run_program.h"
#include "harness/temp_dir.h"

namespace fixtures {
namespace {

void check(int rc, const char* what) {
  if (rc != 0) {
    std::string message = std::string(what) + ": " + vips_error_buffer();
    // libvips appends to one error buffer, so without clearing it the next failure would repeat
    // this text.
    vips_error_clear();
    throw std::runtime_error(message);
  }
}

void startVips() {
  static bool started = [] { return vips_init("photolib_test") == 0; }();
  if (!started) throw std::runtime_error("libvips does not start");
}

// Two halves: red on the left, blue on the right, with a little seed-dependent tint.
VipsImage* drawHalves(const PhotoSpec& spec) {
  VipsImage* black = nullptr;
  VipsImage* x = nullptr;
  VipsImage* left = nullptr;
  VipsImage* halves = nullptr;
  check(vips_black(&black, spec.width, spec.height, "bands", 3, nullptr), "black");
  check(vips_xyz(&x, spec.width, spec.height, nullptr), "xyz");
  VipsImage* xband = nullptr;
  check(vips_extract_band(x, &xband, 0, nullptr), "band");
  // The mask is 255 where x < width / 2 and 0 elsewhere: a width of 64 makes columns 0 to 31 red,
  // a width of 5 columns 0 to 2.
  check(vips_relational_const1(xband, &left, VIPS_OPERATION_RELATIONAL_LESS, spec.width / 2.0,
                               nullptr),
        "less");
  // Seeds 50 apart draw the same picture: 7 and 57 both give a green of 7.
  double red[] = {220, static_cast<double>(spec.seed % 50), 20};
  double blue[] = {20, static_cast<double>(spec.seed % 50), 220};
  VipsImage* redImage = nullptr;
  VipsImage* blueImage = nullptr;
  double one[] = {1, 1, 1};
  check(vips_linear(black, &redImage, one, red, 3, "uchar", TRUE, nullptr), "red");
  check(vips_linear(black, &blueImage, one, blue, 3, "uchar", TRUE, nullptr), "blue");
  check(vips_ifthenelse(left, redImage, blueImage, &halves, nullptr), "ifthenelse");
  VipsImage* srgb = nullptr;
  check(vips_copy(halves, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
  // Operations hold references to their inputs, so srgb stays usable after these are dropped; the
  // caller owns it.
  for (VipsImage* im : {black, x, xband, left, redImage, blueImage, halves}) g_object_unref(im);
  return srgb;
}

}  // namespace

PhotoSpec sized(int width, int height, int orientation) {
  PhotoSpec spec;
  spec.width = width;
  spec.height = height;
  spec.orientation = orientation;
  return spec;
}

PhotoSpec takenAt(const std::string& exifDate, std::optional<std::string> exifOffset) {
  PhotoSpec spec;
  spec.exifDate = exifDate;
  spec.exifOffset = exifOffset;
  return spec;
}

void writePhoto(const std::string& path, const PhotoSpec& spec) {
  startVips();
  VipsImage* image = drawHalves(spec);
  // A memory copy of our own, so setting metadata touches no shared image.
  VipsImage* copy = vips_image_copy_memory(image);
  g_object_unref(image);
  check(copy ? 0 : -1, "copy_memory");
  image = copy;
  // Only the tag is set: the stored pixels keep red on the left whatever the orientation.
  if (spec.orientation != 1) vips_image_set_int(image, "orientation", spec.orientation);
  // An offset given without a date is ignored.
  if (spec.exifDate) {
    vips_image_set_string(image, "exif-ifd2-DateTimeOriginal", spec.exifDate->c_str());
    if (spec.exifOffset)
      vips_image_set_string(image, "exif-ifd2-OffsetTimeOriginal", spec.exifOffset->c_str());
  }
  // The result is kept so that the image is released before check can throw.
  int rc = vips_image_write_to_file(image, path.c_str(), nullptr);
  g_object_unref(image);
  check(rc, "save");
}

void writeMovie(const std::string& path, const std::string& payload) {
  // The length is explicit because the first byte is NUL, which would otherwise end the string at
  // once; 20 is also the box size held in the first four bytes (0x14).
  std::string bytes(
      "\x00\x00\x00\x14"
      "ftypqt  \x00\x00\x00\x00qt  ",
      20);
  harness::write_file(path, bytes + payload);
}

void writeClip(const std::string& path, const std::string& creationTime) {
  harness::RunOptions ffmpeg;
  ffmpeg.args = {"-v",   "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x48:d=0.2:r=10",
                 "-c:v", "mpeg4", "-f", "mov"};
  if (!creationTime.empty())
    ffmpeg.args.insert(ffmpeg.args.end(), {"-metadata", "creation_time=" + creationTime});
  ffmpeg.args.push_back(path);
  harness::RunResult r = harness::run("/usr/bin/ffmpeg", ffmpeg);
  if (r.status != 0) throw std::runtime_error("ffmpeg: " + r.err);
}

void writeAudio(const std::string& path, const std::string& payload) {
  harness::write_file(path, "ID3\x03" + payload);
}

void writeLargePng(const std::string& path) {
  constexpr int kSide = 8000;
  startVips();
  VipsImage* black = nullptr;
  check(vips_black(&black, kSide, kSide, "bands", 3, nullptr), "black");
  const int saved = vips_pngsave(black, path.c_str(), "compression", 1, nullptr);
  g_object_unref(black);
  check(saved, "pngsave");
}

double processorSeconds() {
  constexpr double kNanosecondsPerSecond = 1e9;
  timespec now{};
  // The clock sums the time of all the process's threads, so work is the difference between two
  // calls.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / kNanosecondsPerSecond;
}

}  // namespace fixtures
