// Photo decoding with libvips. vips_thumbnail decodes the full image with shrink-on-load,
// applies the EXIF orientation and never enlarges (size "down"): the caller scales.
#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/media/photo_image.h"
#include "platform/media/quiet_logging.h"
#include "platform/media/upright_decode.h"
#include "reelsmith/media.h"

namespace media {
namespace {

// One worker: with several, libvips 8.14 sometimes loses a decoding error raised on another
// worker and hands back a black picture for a damaged photo, so the run would show it instead
// of refusing it. Decoding is sequential in the codecs anyway; the cost measured was nil for
// baseline JPEG and 7% for progressive.
constexpr int kDecodeThreads = 1;

// A decoder holds memory in proportion to the size a header declares, and a hostile
// header declares what it likes. Real photos stay well inside these bounds.
constexpr std::int64_t kMaxSide = 65535;
constexpr std::int64_t kMaxPixels = 200'000'000;
// Progressive and interlaced images are held whole until their last pass (a progressive
// JPEG keeps every coefficient, 2 to 6 bytes a pixel), so they get a lower bound.
constexpr std::int64_t kMaxInterlacedPixels = 50'000'000;

void startVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    silenceLibraryLogging();
    vips_init("media");
    // Loaders for exotic formats are not hardened against hostile files.
    vips_block_untrusted_set(TRUE);
    // Every photo is decoded once; cached operations would only hold memory.
    vips_cache_set_max(0);
    vips_concurrency_set(kDecodeThreads);
  });
}

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageRef = std::unique_ptr<VipsImage, ImageUnref>;

bool isRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isInterlaced(VipsImage* header) {
  int interlaced = 0;
  if (vips_image_get_typeof(header, "interlaced") == 0) return false;
  return vips_image_get_int(header, "interlaced", &interlaced) == 0 && interlaced != 0;
}

// What the header says, read without decoding (loading is lazy).
struct Header {
  bool decodable = false;  // the declared size is within bounds
  bool plainJpeg = false;  // a JPEG of sRGB or grey values, without a colour profile
  int width = 0, height = 0, orientation = 1;
};

Header readHeader(const std::string& path) {
  Header result;
  VipsSource* source = vips_source_new_from_file(path.c_str());
  if (source == nullptr) return result;
  VipsImage* opened =
      vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  g_object_unref(source);
  if (opened == nullptr) return result;
  ImageRef header(opened);
  std::int64_t width = header->Xsize, height = header->Ysize;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return result;
  std::int64_t limit = isInterlaced(header.get()) ? kMaxInterlacedPixels : kMaxPixels;
  result.decodable = width * height <= limit;
  result.width = header->Xsize;
  result.height = header->Ysize;
  result.orientation = vips_image_get_orientation(header.get());
  const char* loader = nullptr;
  result.plainJpeg = vips_image_get_string(header.get(), "vips-loader", &loader) == 0 &&
                     std::strncmp(loader, "jpegload", 8) == 0 &&
                     vips_image_get_typeof(header.get(), VIPS_META_ICC_NAME) == 0 &&
                     (header->Bands == 3 || header->Bands == 1);
  return result;
}

// The bounded size, as vips_thumbnail computes it: upright, fit in a square of
// `maxPixelSize`, never enlarged.
void boundedSize(const Header& header, int maxPixelSize, int* width, int* height, double* shrink) {
  bool turned = header.orientation >= 5 && header.orientation <= 8;
  int uprightWidth = turned ? header.height : header.width;
  int uprightHeight = turned ? header.width : header.height;
  *shrink = std::max({1.0, static_cast<double>(uprightWidth) / maxPixelSize,
                      static_cast<double>(uprightHeight) / maxPixelSize});
  *width = std::max(1, static_cast<int>(std::lround(uprightWidth / *shrink)));
  *height = std::max(1, static_cast<int>(std::lround(uprightHeight / *shrink)));
}

// A JPEG decoded at the largest power-of-two reduction that keeps it at least `shrink`
// times its bounded size, upright, and not resampled further: drawing resamples it once.
ImageRef decodeJpegShrunk(const std::string& path, int factor) {
  VipsSource* source = vips_source_new_from_file(path.c_str());
  if (source == nullptr) return nullptr;
  VipsImage* loaded = nullptr;
  int failed = vips_jpegload_source(source, &loaded, "shrink", factor, nullptr);
  g_object_unref(source);
  if (failed != 0) return nullptr;
  ImageRef image(loaded);
  VipsImage* upright = nullptr;
  if (vips_autorot(image.get(), &upright, nullptr) != 0) return nullptr;
  return ImageRef(upright);
}

int jpegShrinkFactor(double shrink) {
  for (int factor : {8, 4, 2}) {
    if (factor <= shrink) return factor;
  }
  return 1;
}

// Through a source, not a file name: vips would read "[...]" in a name as load options.
ImageRef decodeBounded(const std::string& path, int maxPixelSize) {
  VipsSource* source = vips_source_new_from_file(path.c_str());
  if (source == nullptr) return nullptr;
  VipsImage* out = nullptr;
  int failed = vips_thumbnail_source(source, &out, maxPixelSize, "height", maxPixelSize, "size",
                                     VIPS_SIZE_DOWN, nullptr);
  g_object_unref(source);
  if (failed != 0) return nullptr;
  return ImageRef(out);
}

// sRGB, 8 bits, with an alpha band, whatever the file held (grey, CMYK, 16 bits).
ImageRef toRgba8(ImageRef image) {
  VipsImage* srgb = nullptr;
  if (vips_colourspace(image.get(), &srgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return nullptr;
  ImageRef colour(srgb);
  VipsImage* cast = nullptr;
  if (vips_cast_uchar(colour.get(), &cast, nullptr) != 0) return nullptr;
  ImageRef bytes(cast);
  if (bytes->Bands == 4) return bytes;
  if (bytes->Bands != 3) return nullptr;
  VipsImage* withAlpha = nullptr;
  if (vips_addalpha(bytes.get(), &withAlpha, nullptr) != 0) return nullptr;
  return ImageRef(withAlpha);
}

// RGBA rows into a premultiplied ARGB32 surface (BGRA bytes on little-endian machines).
cairo_surface_t* surfaceFromRgba(const std::uint8_t* rgba, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  std::uint8_t* base = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = rgba + static_cast<std::size_t>(y) * width * 4;
    std::uint32_t* out =
        reinterpret_cast<std::uint32_t*>(base + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x, in += 4) {
      std::uint32_t a = in[3];
      std::uint32_t r = (in[0] * a + 127) / 255;
      std::uint32_t g = (in[1] * a + 127) / 255;
      std::uint32_t b = (in[2] * a + 127) / 255;
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

std::shared_ptr<Image> decodeUprightThumbnail(const std::string& path, int maxPixelSize) {
  startVips();
  if (maxPixelSize <= 0 || !isRegularFile(path)) return nullptr;
  Header header = readHeader(path);
  if (!header.decodable) {
    vips_error_clear();
    return nullptr;
  }
  int width = 0, height = 0;
  double shrink = 1;
  boundedSize(header, maxPixelSize, &width, &height, &shrink);
  int factor = header.plainJpeg ? jpegShrinkFactor(shrink) : 1;
  ImageRef decoded =
      factor > 1 ? decodeJpegShrunk(path, factor) : decodeBounded(path, maxPixelSize);
  ImageRef rgba = decoded ? toRgba8(std::move(decoded)) : nullptr;
  if (!rgba) {
    vips_error_clear();
    return nullptr;
  }
  // Writing to memory runs the whole decode, so corrupt data fails here.
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(rgba.get(), &size);
  if (pixels == nullptr) {
    vips_error_clear();
    return nullptr;
  }
  int pixelWidth = rgba->Xsize, pixelHeight = rgba->Ysize;
  cairo_surface_t* surface = nullptr;
  if (size == static_cast<std::size_t>(pixelWidth) * pixelHeight * 4) {
    surface = surfaceFromRgba(static_cast<const std::uint8_t*>(pixels), pixelWidth, pixelHeight);
  }
  g_free(pixels);
  if (surface == nullptr) return nullptr;
  if (factor == 1) return std::make_shared<PhotoImage>(surface);
  return std::make_shared<PhotoImage>(surface, width, height);
}

bool resampleInto(const PhotoImage& photo, std::uint8_t* rows, std::size_t stride, int width,
                  int height) {
  startVips();
  cairo_surface_t* surface = photo.surface();
  int photoWidth = photo.pixelWidth(), photoHeight = photo.pixelHeight();
  if (width <= 0 || height <= 0 || photoWidth <= 0 || photoHeight <= 0) return false;
  if (cairo_image_surface_get_stride(surface) != photoWidth * 4) return false;
  cairo_surface_flush(surface);
  // Premultiplied pixels resample as they are: every band is filtered alike.
  std::size_t photoBytes = static_cast<std::size_t>(photoWidth) * photoHeight * 4;
  ImageRef in(vips_image_new_from_memory(cairo_image_surface_get_data(surface), photoBytes,
                                         photoWidth, photoHeight, 4, VIPS_FORMAT_UCHAR));
  if (!in) return false;
  VipsImage* resized = nullptr;
  if (vips_resize(in.get(), &resized, static_cast<double>(width) / photoWidth, "vscale",
                  static_cast<double>(height) / photoHeight, "kernel", VIPS_KERNEL_LANCZOS3,
                  nullptr) != 0) {
    vips_error_clear();
    return false;
  }
  ImageRef out(resized);
  if (out->Xsize != width || out->Ysize != height || out->Bands != 4 ||
      out->BandFmt != VIPS_FORMAT_UCHAR) {
    return false;
  }
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(out.get(), &size);
  if (pixels == nullptr) {
    vips_error_clear();
    return false;
  }
  std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  bool whole = size == rowBytes * height;
  for (int y = 0; whole && y < height; ++y) {
    std::memcpy(rows + y * stride, static_cast<const std::uint8_t*>(pixels) + y * rowBytes,
                rowBytes);
  }
  g_free(pixels);
  return whole;
}

}  // namespace media
