// A decoded photo held as a cairo surface: premultiplied BGRA, ready to draw.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>

#include "reelsmith/media.h"

namespace media {

class PhotoImage : public Image {
 public:
  explicit PhotoImage(cairo_surface_t* surface) : surface_(surface) {}
  ~PhotoImage() override { cairo_surface_destroy(surface_); }
  PhotoImage(const PhotoImage&) = delete;
  PhotoImage& operator=(const PhotoImage&) = delete;

  int width() const override { return cairo_image_surface_get_width(surface_); }
  int height() const override { return cairo_image_surface_get_height(surface_); }
  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
};

// Resamples the photo to exactly `width` x `height` pixels (Lanczos) into `rows`, `stride`
// bytes apart. Much cheaper than a transformed draw; false when it cannot be done.
bool resampleInto(const PhotoImage& photo, std::uint8_t* rows, std::size_t stride, int width,
                  int height);

}  // namespace media
