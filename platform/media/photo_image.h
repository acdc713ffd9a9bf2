// A decoded photo held as a cairo surface: premultiplied BGRA, ready to draw.
#pragma once

#include <cairo.h>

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

}  // namespace media
