/*
 * Works out which whole pixels a photo covers once fitted into a frame, and resamples opaque
 * photos to exactly that size before they are drawn. placeInFrame() passes the fitted rectangle
 * through roundedPixelRect(), and fitForFrame() makes a surface of the resulting size for
 * resampleInto() to fill. When a step fails, the caller gets the original photo back.
 */
#include "platform/media/photos/fitted_photo.h"

#include <cmath>

namespace media {
namespace {

constexpr std::uint8_t kOpaqueAlpha = 255;

}  // namespace

// Edges are rounded, not sizes, and y is flipped: in a frame 1080 high, y 100 with height 200
// gives top 780 and bottom 980.
std::optional<PixelRect> roundedPixelRect(Rect rect, int frameWidth, int frameHeight) {
  double left = std::round(rect.x), right = std::round(rect.x + rect.width);
  double top = std::round(frameHeight - rect.y - rect.height);
  double bottom = std::round(frameHeight - rect.y);
  // Negated as a whole so that a NaN edge is refused too, before the casts to int.
  if (!(left >= 0 && top >= 0 && right <= frameWidth && bottom <= frameHeight)) return std::nullopt;
  if (right <= left || bottom <= top) return std::nullopt;
  return PixelRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                   static_cast<int>(bottom - top)};
}

std::optional<PixelRect> placeInFrame(int width, int height, int frameWidth, int frameHeight) {
  return roundedPixelRect(fitAndCentre(width, height, frameWidth, frameHeight), frameWidth,
                          frameHeight);
}

bool isOpaque(const PhotoImage& photo) {
  cairo_surface_t* source = photo.surface();
  const std::uint8_t* base = cairo_image_surface_get_data(source);
  int stride = cairo_image_surface_get_stride(source);
  int width = photo.pixelWidth(), height = photo.pixelHeight();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = base + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      if (row[x * 4 + 3] != kOpaqueAlpha) return false;
    }
  }
  return true;
}

std::shared_ptr<Image> fitForFrame(std::shared_ptr<Image> photo, int frameWidth, int frameHeight) {
  auto* decoded = dynamic_cast<const PhotoImage*>(photo.get());
  if (decoded == nullptr || decoded->width() <= 0 || decoded->height() <= 0) return photo;
  std::optional<PixelRect> place =
      placeInFrame(decoded->width(), decoded->height(), frameWidth, frameHeight);
  if (!place || !isOpaque(*decoded)) return photo;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, place->width, place->height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return photo;
  }
  // From here the PhotoImage owns the surface, so the early return below needs no destroy.
  auto fitted = std::make_shared<PhotoImage>(surface);
  cairo_surface_flush(surface);
  if (!resampleInto(*decoded, cairo_image_surface_get_data(surface),
                    cairo_image_surface_get_stride(surface), place->width, place->height)) {
    return photo;
  }
  // The pixels were written behind cairo's back, so it must be told before it draws from them.
  cairo_surface_mark_dirty(surface);
  return std::make_shared<FittedPhoto>(decoded->width(), decoded->height(), std::move(fitted));
}

}  // namespace media
