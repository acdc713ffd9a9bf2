// Photos decoded through the imaging module: bounded, upright, in sRGB, premultiplied BGRA
// ready for cairo. A JPEG may come back shrunk on load only, larger than its bounded size:
// drawing resamples it once, straight to where it goes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/imaging/decode.h"
#include "platform/imaging/runtime.h"
#include "platform/media/photo_image.h"
#include "platform/media/quiet_logging.h"
#include "platform/media/upright_decode.h"
#include "platform/support/unique_fd.h"
#include "reelsmith/media.h"

namespace media {
namespace {

// Only the address of this key matters: it tells the pixels apart from other user data on the
// surface.
const cairo_user_data_key_t kPixelsKey{};

void freePixels(void* pixels) { g_free(pixels); }

// The surface takes the decoded pixels over; they go with it.
cairo_surface_t* surfaceOwning(imaging::DecodedImage& image) {
  // ARGB32 takes four bytes a pixel, so a width of 100 needs a stride of 400. Padded rows are
  // refused, and resampleInto() expects the same packed layout.
  if (image.stride !=
      static_cast<std::size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.width)))
    return nullptr;
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(image.pixels.get(), CAIRO_FORMAT_ARGB32, image.width,
                                          image.height, static_cast<int>(image.stride));
  // cairo reports failure through an error surface, not a null pointer. Until the release below,
  // the pixels still belong to `image`, so this return must not free them.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  std::uint8_t* pixels = image.pixels.release();
  if (cairo_surface_set_user_data(surface, &kPixelsKey, pixels, freePixels) !=
      CAIRO_STATUS_SUCCESS) {
    // The callback was not registered, so destroying the surface would leave the pixels allocated.
    freePixels(pixels);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

}  // namespace

std::shared_ptr<Image> decodeUprightThumbnail(const std::string& path, int maxPixelSize) {
  silenceLibraryLogging();
  if (maxPixelSize <= 0) return nullptr;
  // Non-blocking, so that a FIFO in place of a photo cannot hold the open.
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  // The check is made on the open descriptor, so it holds for the very file that is decoded even
  // if the path changes meanwhile.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  imaging::DecodeRequest request{fd.get(), maxPixelSize, maxPixelSize};
  request.layout = imaging::PixelLayout::bgraPremultiplied;
  request.allowLarger = true;
  imaging::DecodeResult decoded = imaging::decode(request);
  if (!decoded.image) return nullptr;
  cairo_surface_t* surface = surfaceOwning(*decoded.image);
  if (surface == nullptr) return nullptr;
  // The bounded size is passed separately because the surface may hold more pixels than that.
  return std::make_shared<PhotoImage>(surface, decoded.image->fittedWidth,
                                      decoded.image->fittedHeight);
}

// Wraps the surface's pixels as a four-band libvips image, resizes it, and copies the result out
// row by row. `rows` is written only after every check has passed, so a false return leaves it
// untouched.
bool resampleInto(const PhotoImage& photo, std::uint8_t* rows, std::size_t stride, int width,
                  int height) {
  if (!imaging::start()) return false;
  cairo_surface_t* surface = photo.surface();
  int photoWidth = photo.pixelWidth(), photoHeight = photo.pixelHeight();
  if (width <= 0 || height <= 0 || photoWidth <= 0 || photoHeight <= 0) return false;
  if (cairo_image_surface_get_stride(surface) != photoWidth * 4) return false;
  cairo_surface_flush(surface);
  // Premultiplied pixels resample as they are: every band is filtered alike.
  std::size_t photoBytes = static_cast<std::size_t>(photoWidth) * photoHeight * 4;
  imaging::ImageHandle in(vips_image_new_from_memory(cairo_image_surface_get_data(surface),
                                                     photoBytes, photoWidth, photoHeight, 4,
                                                     VIPS_FORMAT_UCHAR));
  if (!in) return false;
  VipsImage* resized = nullptr;
  // The axes scale separately: 4000 x 3000 into 960 x 540 uses 0.24 and 0.18, so proportions are
  // kept only if the caller chose them so.
  if (vips_resize(in.get(), &resized, static_cast<double>(width) / photoWidth, "vscale",
                  static_cast<double>(height) / photoHeight, "kernel", VIPS_KERNEL_LANCZOS3,
                  nullptr) != 0) {
    vips_error_clear();
    return false;
  }
  imaging::ImageHandle out(resized);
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
  // Source rows are packed while the destination's may be padded, so one copy of the whole block
  // would shear the picture.
  for (int y = 0; whole && y < height; ++y) {
    std::memcpy(rows + y * stride, static_cast<const std::uint8_t*>(pixels) + y * rowBytes,
                rowBytes);
  }
  g_free(pixels);
  return whole;
}

}  // namespace media
