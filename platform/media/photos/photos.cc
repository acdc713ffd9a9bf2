// Photos decoded through the imaging module: bounded, upright, in sRGB, premultiplied BGRA
// ready for cairo. A JPEG may come back shrunk on load only, larger than its bounded size:
// drawing resamples it once, straight to where it goes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "platform/imaging/decode.h"
#include "platform/imaging/runtime.h"
#include "platform/media/photos/fitted_photo.h"
#include "platform/media/photos/photo_image.h"
#include "platform/media/photos/upright_decode.h"
#include "platform/media/quiet_logging.h"
#include "platform/support/unique_fd.h"
#include "reelsmith/media.h"

namespace media {
namespace {

// Serves only as a unique address under which the surface keeps its pixels.
const cairo_user_data_key_t kPixelsKey{};

void freePixels(void* pixels) { g_free(pixels); }

// The surface takes the decoded pixels over; they go with it.
cairo_surface_t* surfaceOwning(imaging::DecodedImage& image) {
  // The rows must be packed as cairo lays out ARGB32: 100 pixels make 400 bytes. resampleInto()
  // turns away a surface with any other stride.
  if (image.stride !=
      static_cast<std::size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image.width)))
    return nullptr;
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(image.pixels.get(), CAIRO_FORMAT_ARGB32, image.width,
                                          image.height, static_cast<int>(image.stride));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Released only once the surface is usable. Until the user data is attached, no owner would free
  // the pixels, so the failure branch does it by hand.
  std::uint8_t* pixels = image.pixels.release();
  if (cairo_surface_set_user_data(surface, &kPixelsKey, pixels, freePixels) !=
      CAIRO_STATUS_SUCCESS) {
    freePixels(pixels);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

// Counts the pixels really kept, not the size the image reports: a fitted photo of 960 x 720
// counts 2,764,800 bytes. An image of another type, whose storage is not known here, counts 0.
std::size_t pixelBytesOf(const Image& image) {
  const auto* photo = dynamic_cast<const PhotoImage*>(&image);
  if (const auto* fitted = dynamic_cast<const FittedPhoto*>(&image)) photo = &fitted->fitted();
  if (photo == nullptr) return 0;
  return static_cast<std::size_t>(photo->pixelWidth()) * photo->pixelHeight() * 4;
}

// Non-blocking, so that a FIFO in place of a photo cannot hold the open.
support::UniqueFd openPhoto(const std::string& path) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  // Checked on the open descriptor rather than the path, so the answer holds for the file that
  // will be read. Failure gives an empty descriptor.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return support::UniqueFd();
  return fd;
}

imaging::DecodeRequest boundedRequest(int fd, int maxPixelSize) {
  imaging::DecodeRequest request{fd, maxPixelSize, maxPixelSize};
  request.layout = imaging::PixelLayout::bgraPremultiplied;
  request.allowLarger = true;
  return request;
}

// Shared by both decoding entry points. The request carries only the descriptor's number, so `fd`
// has to live until decode() has returned.
std::optional<imaging::DecodedImage> decodeBounded(
    const std::string& path, int maxPixelSize,
    std::function<std::optional<imaging::PictureSize>(imaging::PictureSize)> resampleTo) {
  silenceLibraryLogging();
  if (maxPixelSize <= 0) return std::nullopt;
  support::UniqueFd fd = openPhoto(path);
  if (!fd) return std::nullopt;
  imaging::DecodeRequest request = boundedRequest(fd.get(), maxPixelSize);
  request.resampleTo = std::move(resampleTo);
  return std::move(imaging::decode(request).image);
}

}  // namespace

std::shared_ptr<Image> decodeUprightThumbnail(const std::string& path, int maxPixelSize) {
  std::optional<imaging::DecodedImage> decoded = decodeBounded(path, maxPixelSize, nullptr);
  if (!decoded) return nullptr;
  cairo_surface_t* surface = surfaceOwning(*decoded);
  if (surface == nullptr) return nullptr;
  return std::make_shared<PhotoImage>(surface, decoded->fittedWidth, decoded->fittedHeight);
}

namespace {

// Where the photo goes in the frame, by its fitted size.
std::function<std::optional<imaging::PictureSize>(imaging::PictureSize)> placeIn(int frameWidth,
                                                                                 int frameHeight) {
  // The frame size is captured by value because the function is used after placeIn() has returned.
  return [=](imaging::PictureSize fitted) -> std::optional<imaging::PictureSize> {
    std::optional<PixelRect> rect =
        placeInFrame(fitted.width, fitted.height, frameWidth, frameHeight);
    if (!rect) return std::nullopt;
    return imaging::PictureSize{rect->width, rect->height};
  };
}

// Fitting after the decode: the resampled pixels, and their copy in the photo's surface.
std::size_t fittingBytes(imaging::PictureSize fitted, int frameWidth, int frameHeight) {
  std::optional<PixelRect> rect =
      placeInFrame(fitted.width, fitted.height, frameWidth, frameHeight);
  if (!rect) return 0;
  // Two buffers of four bytes a pixel: 960 x 720 gives 5,529,600 bytes. The cast comes early so
  // that the product is not computed in int.
  return 2 * static_cast<std::size_t>(rect->width) * rect->height * 4;
}

}  // namespace

// Offers the decoder the photo's place in the frame, so that it can resample on the way. If it
// did, the pixels are wrapped as they come; if not, fitForFrame() resamples them afterwards.
// Failure to decode or to make the surface returns an empty result.
FramePhoto decodeFittedForFrame(const std::string& path, int maxPixelSize, int frameWidth,
                                int frameHeight) {
  std::optional<imaging::DecodedImage> decoded =
      decodeBounded(path, maxPixelSize, placeIn(frameWidth, frameHeight));
  if (!decoded) return {};
  bool resampled = decoded->resampled;
  int width = decoded->fittedWidth, height = decoded->fittedHeight;
  std::size_t peakBytes = decoded->peakBytes;
  // Added before it is known whether fitting will happen. For a photo with transparency the figure
  // is therefore high, as fitForFrame() hands it back without resampling.
  if (!resampled) peakBytes += fittingBytes({width, height}, frameWidth, frameHeight);
  cairo_surface_t* surface = surfaceOwning(*decoded);
  if (surface == nullptr) return {};
  std::shared_ptr<Image> photo;
  if (resampled) {
    // The inner photo takes its size from the resampled surface, while the outer one goes on
    // reporting the bounded size.
    photo = std::make_shared<FittedPhoto>(width, height, std::make_shared<PhotoImage>(surface));
  } else {
    photo =
        fitForFrame(std::make_shared<PhotoImage>(surface, width, height), frameWidth, frameHeight);
  }
  // `photo` is not null here: fitForFrame() returns its argument when it cannot fit it.
  return {photo, peakBytes, pixelBytesOf(*photo)};
}

// Foretells the peak of decodeFittedForFrame() without decoding through imaging::decode(). It
// builds the same request and adds the same fitting bytes, so a change to one function's sum
// belongs in the other as well.
std::optional<std::size_t> fittedForFramePeakBytes(const std::string& path, int maxPixelSize,
                                                   int frameWidth, int frameHeight) {
  support::UniqueFd fd = openPhoto(path);
  if (!fd || maxPixelSize <= 0) return std::nullopt;
  imaging::DecodeRequest request = boundedRequest(fd.get(), maxPixelSize);
  request.resampleTo = placeIn(frameWidth, frameHeight);
  std::optional<imaging::DecodeEstimate> estimate = imaging::estimateDecode(request);
  if (!estimate) return std::nullopt;
  std::size_t bytes = estimate->peakBytes;
  if (!estimate->resampled)
    bytes += fittingBytes({estimate->fittedWidth, estimate->fittedHeight}, frameWidth, frameHeight);
  return bytes;
}

// Gives libvips the surface's pixels, resamples them, and copies the packed result into the
// caller's rows. The copy comes after the last check, so on false `rows` is as it was.
bool resampleInto(const PhotoImage& photo, std::uint8_t* rows, std::size_t stride, int width,
                  int height) {
  if (!imaging::start()) return false;
  cairo_surface_t* surface = photo.surface();
  int photoWidth = photo.pixelWidth(), photoHeight = photo.pixelHeight();
  if (width <= 0 || height <= 0 || photoWidth <= 0 || photoHeight <= 0) return false;
  // The image made from memory below has no notion of row padding; a padded surface would be read
  // askew.
  if (cairo_image_surface_get_stride(surface) != photoWidth * 4) return false;
  // Drawing still pending in cairo must reach the pixels before they are read directly.
  cairo_surface_flush(surface);
  // Premultiplied pixels resample as they are: every band is filtered alike.
  std::size_t photoBytes = static_cast<std::size_t>(photoWidth) * photoHeight * 4;
  imaging::ImageHandle out(vips_image_new_from_memory(cairo_image_surface_get_data(surface),
                                                      photoBytes, photoWidth, photoHeight, 4,
                                                      VIPS_FORMAT_UCHAR));
  if (!out || !imaging::resampleExactly(out, width, height)) return false;
  // The copy below counts on four one-byte bands per pixel.
  if (out->Bands != 4 || out->BandFmt != VIPS_FORMAT_UCHAR) return false;
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(out.get(), &size);
  if (pixels == nullptr) {
    vips_error_clear();
    return false;
  }
  std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  bool whole = size == rowBytes * height;
  // Steps by `stride` in the destination and by rowBytes in the source, leaving any padding in the
  // caller's rows alone.
  for (int y = 0; whole && y < height; ++y) {
    std::memcpy(rows + y * stride, static_cast<const std::uint8_t*>(pixels) + y * rowBytes,
                rowBytes);
  }
  g_free(pixels);
  return whole;
}

}  // namespace media
