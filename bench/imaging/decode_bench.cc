// Times one photo decoded the way a movie frame needs it (bounded to 1920, premultiplied
// BGRA) or a preview (320, RGBA), through the imaging module, and, for comparison in the
// same run, through the pipeline reelsmith used before the module (libvips' JPEG loader
// shrinking on load, then converted without colour management).
// For a phone's HEIC grid, also the HEVC decoders on the same tile data: FFmpeg's, as the
// module decodes grids (tiles-ffmpeg: every tile, converted to RGB rows), against
// libde265 through libheif (tiles-libde265: every tile into 4:2:0 planes, no conversion).
// Usage: imaging_decode_bench new|before|preview|before-preview|tiles-ffmpeg|tiles-libde265
//        PHOTO RUNS
// Prints the median milliseconds of RUNS decodes.
#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/imaging/decode.h"
#include "platform/imaging/heif_file.h"
#include "platform/imaging/heif_grid.h"
#include "platform/imaging/heif_tiles.h"
#include "platform/imaging/runtime.h"

namespace {

constexpr int kFrameSide = 1920;
constexpr int kPreviewSide = 320;

bool decodeNew(int fd, int side, imaging::PixelLayout layout, bool allowLarger) {
  imaging::DecodeRequest request{fd, side, side};
  request.layout = layout;
  request.allowLarger = allowLarger;
  return imaging::decode(request).image.has_value();
}

// The former media decode of a plain JPEG: header, shrink on load, turn, convert, premultiply.
bool decodeBefore(const char* path) {
  VipsImage* header = vips_image_new_from_file(path, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!header) return false;
  double shrink = std::max(header->Xsize, header->Ysize) / static_cast<double>(kFrameSide);
  g_object_unref(header);
  int factor = shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
  VipsSource* source = vips_source_new_from_file(path);
  VipsImage* loaded = nullptr;
  int failed = vips_jpegload_source(source, &loaded, "shrink", factor, nullptr);
  g_object_unref(source);
  if (failed) return false;
  VipsImage *upright = nullptr, *srgb = nullptr, *bytes = nullptr, *rgba = nullptr;
  bool ok = vips_autorot(loaded, &upright, nullptr) == 0 &&
            vips_colourspace(upright, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
            vips_cast_uchar(srgb, &bytes, nullptr) == 0 &&
            vips_addalpha(bytes, &rgba, nullptr) == 0;
  std::size_t size = 0;
  void* pixels = ok ? vips_image_write_to_memory(rgba, &size) : nullptr;
  if (pixels) {
    auto* p = static_cast<std::uint8_t*>(pixels);
    std::vector<std::uint32_t> surface(size / 4);
    for (std::size_t i = 0; i < surface.size(); ++i, p += 4) {
      std::uint32_t a = p[3];
      surface[i] = (a << 24) | (((p[0] * a + 127) / 255) << 16) | (((p[1] * a + 127) / 255) << 8) |
                   ((p[2] * a + 127) / 255);
    }
    g_free(pixels);
  }
  for (VipsImage* image : {loaded, upright, srgb, bytes, rgba})
    if (image) g_object_unref(image);
  return pixels != nullptr;
}

// The former preview decode: vips_thumbnail by name, then converted to RGBA and copied.
bool decodeBeforePreview(const char* path) {
  VipsImage* thumb = nullptr;
  if (vips_thumbnail(path, &thumb, kPreviewSide, "height", kPreviewSide, "size", VIPS_SIZE_DOWN,
                     nullptr) != 0)
    return false;
  VipsImage *srgb = nullptr, *bytes = nullptr, *rgba = nullptr;
  bool ok = vips_colourspace(thumb, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
            vips_cast_uchar(srgb, &bytes, nullptr) == 0 &&
            vips_bandjoin_const1(bytes, &rgba, 255.0, nullptr) == 0;
  std::size_t size = 0;
  void* pixels = ok ? vips_image_write_to_memory(rgba, &size) : nullptr;
  if (pixels) {
    const auto* p = static_cast<const std::uint8_t*>(pixels);
    std::vector<std::uint8_t> copy(p, p + size);
    g_free(pixels);
  }
  for (VipsImage* image : {thumb, srgb, bytes, rgba})
    if (image) g_object_unref(image);
  return pixels != nullptr;
}

bool tilesWithFfmpeg(int fd) {
  std::optional<imaging::HeifGrid> grid = imaging::readHeifGrid(fd);
  if (!grid) return false;
  imaging::ImageHandle image = imaging::gridImage(fd, *grid, {});
  std::size_t size = 0;
  void* pixels = image ? vips_image_write_to_memory(image.get(), &size) : nullptr;
  g_free(pixels);
  return pixels != nullptr;
}

bool tilesWithLibde265(int fd) {
  std::unique_ptr<imaging::HeifFile> file = imaging::openHeifFile(fd);
  imaging::HeifHandle primary = file ? imaging::primaryPicture(*file) : nullptr;
  if (!primary) return false;
  heif_context_set_max_decoding_threads(file->context.get(), 0);
  heif_image* decoded = nullptr;
  heif_error error =
      heif_decode_image(primary.get(), &decoded, heif_colorspace_YCbCr, heif_chroma_420, nullptr);
  imaging::HeifImage image(decoded);
  return error.code == heif_error_Ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs(
        "usage: imaging_decode_bench new|before|preview|before-preview|tiles-ffmpeg|"
        "tiles-libde265 PHOTO RUNS\n",
        stderr);
    return 2;
  }
  if (!imaging::start()) return 1;
  std::string mode = argv[1];
  const char* path = argv[2];
  int runs = std::max(1, static_cast<int>(std::strtol(argv[3], nullptr, 10)));
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    bool ok = false;
    if (mode == "before") {
      ok = decodeBefore(path);
    } else if (mode == "before-preview") {
      ok = decodeBeforePreview(path);
    } else {
      int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (mode == "tiles-ffmpeg")
        ok = tilesWithFfmpeg(fd);
      else if (mode == "tiles-libde265")
        ok = tilesWithLibde265(fd);
      else
        ok = mode == "preview"
                 ? decodeNew(fd, kPreviewSide, imaging::PixelLayout::rgba, false)
                 : decodeNew(fd, kFrameSide, imaging::PixelLayout::bgraPremultiplied, true);
      ::close(fd);
    }
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!ok) {
      std::fprintf(stderr, "%s: %s did not decode\n", mode.c_str(), path);
      return 1;
    }
    times.push_back(took.count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2]);
  return 0;
}
