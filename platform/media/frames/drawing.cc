// Drawing into a pixel buffer with cairo. CAIRO_FORMAT_ARGB32 is premultiplied BGRA on a
// little-endian machine, the buffer's own layout. The caller's origin is the bottom-left
// corner, so the context's matrix flips y; images and text are placed in device space so
// that they stay upright.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/media/frames/text_line.h"
#include "platform/media/photos/fitted_photo.h"
#include "platform/media/photos/photo_image.h"
#include "platform/media/quiet_logging.h"
#include "reelsmith/media.h"

namespace media {
namespace {

constexpr int kMaxBands = 8;

class SRGBColorSpace : public ColorSpace {};

class CairoContext : public DrawingContext {
 public:
  CairoContext(cairo_surface_t* surface, int height)
      : surface_(surface), cr_(cairo_create(surface)), height_(height) {
    cairo_translate(cr_, 0, height);
    cairo_scale(cr_, 1, -1);
  }
  ~CairoContext() override {
    cairo_destroy(cr_);
    cairo_surface_flush(surface_);
    cairo_surface_destroy(surface_);
  }
  CairoContext(const CairoContext&) = delete;
  CairoContext& operator=(const CairoContext&) = delete;

  bool valid() const { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }

  void setFillColor(Color color) override { fill_ = color; }

  void fillRect(Rect rect) override {
    cairo_set_source_rgba(cr_, quantizedComponent(fill_.red), quantizedComponent(fill_.green),
                          quantizedComponent(fill_.blue), quantizedComponent(fill_.alpha));
    cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(cr_);
  }

  void setHighInterpolationQuality() override { filter_ = CAIRO_FILTER_BEST; }

  void drawImage(const Image& image, Rect rect) override {
    if (auto* fitted = dynamic_cast<const FittedPhoto*>(&image)) {
      if (filter_ == CAIRO_FILTER_BEST && copyFitted(*fitted, rect)) return;
      drawImage(fitted->fitted(), rect);
      return;
    }
    auto* photo = dynamic_cast<const PhotoImage*>(&image);
    if (photo == nullptr || photo->width() <= 0 || photo->height() <= 0) return;
    if (!(rect.width > 0) || !(rect.height > 0)) return;
    cairo_surface_flush(surface_);
    if (filter_ == CAIRO_FILTER_BEST && drawResampled(*photo, rect)) {
      cairo_surface_mark_dirty(surface_);
      return;
    }
    // Scaling a photo is the costly part of a frame; every pixel is computed on its own,
    // so bands of rows are drawn at the same time, each with its own context.
    int width = cairo_image_surface_get_width(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    std::uint8_t* base = cairo_image_surface_get_data(surface_);
    int bands = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxBands);
    std::vector<std::thread> workers;
    for (int band = 0; band < bands; ++band) {
      int first = height_ * band / bands, last = height_ * (band + 1) / bands;
      if (last <= first) continue;
      workers.emplace_back([=, this] {
        cairo_surface_t* rows =
            cairo_image_surface_create_for_data(base + static_cast<std::size_t>(first) * stride,
                                                CAIRO_FORMAT_ARGB32, width, last - first, stride);
        cairo_t* cr = cairo_create(rows);
        cairo_translate(cr, 0, -first);
        paintScaled(cr, *photo, rect);
        cairo_destroy(cr);
        cairo_surface_flush(rows);
        cairo_surface_destroy(rows);
      });
    }
    for (std::thread& worker : workers) worker.join();
    cairo_surface_mark_dirty(surface_);
  }

  void setTextPosition(double x, double y) override {
    textX_ = x;
    textY_ = y;
  }

  void drawLine(const TextLine& line) override {
    auto* text = dynamic_cast<const PangoTextLine*>(&line);
    if (text == nullptr) return;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    text->draw(cr_, textX_, height_ - textY_);
    cairo_restore(cr_);
  }

 private:
  // A photo resampled to its rectangle, edges rounded to whole pixels, then copied in: a
  // fraction of the cost of cairo's best filter. Photos are opaque, so copying is drawing.
  bool drawResampled(const PhotoImage& photo, Rect rect) {
    std::optional<PixelRect> place =
        roundedPixelRect(rect, cairo_image_surface_get_width(surface_), height_);
    if (!place || !isOpaque(photo)) return false;
    return resampleInto(photo, pixelAt(*place), cairo_image_surface_get_stride(surface_),
                        place->width, place->height);
  }

  // The same pixels, resampled ahead of time: a copy when the rectangle is the one they
  // were fitted to.
  bool copyFitted(const FittedPhoto& photo, Rect rect) {
    std::optional<PixelRect> place =
        roundedPixelRect(rect, cairo_image_surface_get_width(surface_), height_);
    const PhotoImage& fitted = photo.fitted();
    if (!place || place->width != fitted.pixelWidth() || place->height != fitted.pixelHeight())
      return false;
    cairo_surface_t* source = fitted.surface();
    cairo_surface_flush(source);
    cairo_surface_flush(surface_);
    const std::uint8_t* from = cairo_image_surface_get_data(source);
    std::size_t fromStride = cairo_image_surface_get_stride(source);
    std::size_t stride = cairo_image_surface_get_stride(surface_);
    std::uint8_t* to = pixelAt(*place);
    std::size_t rowBytes = static_cast<std::size_t>(place->width) * 4;
    for (int y = 0; y < place->height; ++y) {
      std::memcpy(to + y * stride, from + y * fromStride, rowBytes);
    }
    cairo_surface_mark_dirty(surface_);
    return true;
  }

  std::uint8_t* pixelAt(const PixelRect& place) {
    return cairo_image_surface_get_data(surface_) +
           static_cast<std::size_t>(place.top) * cairo_image_surface_get_stride(surface_) +
           static_cast<std::size_t>(place.left) * 4;
  }

  // `rect` in the caller's coordinates (y up); `cr` in device space (y down).
  void paintScaled(cairo_t* cr, const PhotoImage& photo, Rect rect) const {
    // A surface of its own over the photo's pixels: cairo may set a draw's transform and
    // filter on the source surface's pixman image, which bands must not share.
    cairo_surface_t* source = photo.surface();
    cairo_surface_t* pixels = cairo_image_surface_create_for_data(
        cairo_image_surface_get_data(source), CAIRO_FORMAT_ARGB32, photo.pixelWidth(),
        photo.pixelHeight(), cairo_image_surface_get_stride(source));
    cairo_translate(cr, rect.x, height_ - rect.y - rect.height);
    cairo_scale(cr, rect.width / photo.pixelWidth(), rect.height / photo.pixelHeight());
    cairo_set_source_surface(cr, pixels, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, filter_);
    // Padding keeps the edges from fading into transparent black when scaled.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, photo.pixelWidth(), photo.pixelHeight());
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);  // lets go of the pattern before the surface
    cairo_surface_destroy(pixels);
  }

  cairo_surface_t* surface_;
  cairo_t* cr_;
  int height_;
  Color fill_{0, 0, 0, 1};
  cairo_filter_t filter_ = CAIRO_FILTER_GOOD;
  double textX_ = 0, textY_ = 0;
};

}  // namespace

std::shared_ptr<ColorSpace> createSRGBColorSpace() { return std::make_shared<SRGBColorSpace>(); }

std::unique_ptr<DrawingContext> createBitmapContext(std::uint8_t* base, int width, int height,
                                                    std::size_t bytesPerRow,
                                                    const std::shared_ptr<ColorSpace>& space) {
  silenceLibraryLogging();
  if (base == nullptr || space == nullptr || width <= 0 || height <= 0) return nullptr;
  if (bytesPerRow < static_cast<std::size_t>(width) * 4 || bytesPerRow % 4 != 0 ||
      bytesPerRow > static_cast<std::size_t>(INT32_MAX)) {
    return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      base, CAIRO_FORMAT_ARGB32, width, height, static_cast<int>(bytesPerRow));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  auto context = std::make_unique<CairoContext>(surface, height);
  if (!context->valid()) return nullptr;
  return context;
}

}  // namespace media
