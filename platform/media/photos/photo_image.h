// A decoded photo held as a cairo surface: premultiplied BGRA, ready to draw.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>

#include "reelsmith/media.h"

namespace media {

// Its size is the bounded size the caller asked for. The pixels may be somewhat larger (a
// JPEG shrunk on load by a power of two): resampled once, straight to where the photo is
// drawn, rather than twice.
class PhotoImage : public Image {
 public:
  explicit PhotoImage(cairo_surface_t* surface)
      : PhotoImage(surface, cairo_image_surface_get_width(surface),
                   cairo_image_surface_get_height(surface)) {}
  PhotoImage(cairo_surface_t* surface, int width, int height)
      : surface_(surface), width_(width), height_(height) {}
  ~PhotoImage() override { cairo_surface_destroy(surface_); }
  PhotoImage(const PhotoImage&) = delete;
  PhotoImage& operator=(const PhotoImage&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }
  int pixelWidth() const { return cairo_image_surface_get_width(surface_); }
  int pixelHeight() const { return cairo_image_surface_get_height(surface_); }
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
  int width_, height_;
};

// Resamples the photo to exactly `width` x `height` pixels (Lanczos) into `rows`, `stride`
// bytes apart. Much cheaper than a transformed draw; false when it cannot be done.
bool resampleInto(const PhotoImage& photo, std::uint8_t* rows, std::size_t stride, int width,
                  int height);

}  // namespace media
