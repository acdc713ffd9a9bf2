// media_compose_frame PHOTO OUT.png: the 1920 x 1080 frame the movie maker composes for a
// photo (fitted, centred on the slate background), saved losslessly, so that benchmarks
// can measure a movie against the pictures it was given.
#include <cairo.h>

#include <cstdio>
#include <vector>

#include "reelsmith/media.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    (void)std::fprintf(stderr, "usage: media_compose_frame PHOTO OUT.png\n");
    return 2;
  }
  constexpr int kWidth = 1920, kHeight = 1080, kStride = kWidth * 4;
  // The movie maker's slate behind a photo.
  constexpr media::Color kSlate = {0.067, 0.085, 0.1, 1};
  auto photo = media::createUprightThumbnail(argv[1], kWidth);
  if (!photo) {
    (void)std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kStride) * kHeight);
  auto context = media::createBitmapContext(pixels.data(), kWidth, kHeight, kStride,
                                            media::createSRGBColorSpace());
  context->setFillColor(kSlate);
  context->fillRect({0, 0, kWidth, kHeight});
  context->setHighInterpolationQuality();
  context->drawImage(*photo, media::fitAndCentre(photo->width(), photo->height(), kWidth, kHeight));
  context.reset();
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32,
                                                                 kWidth, kHeight, kStride);
  cairo_status_t status = cairo_surface_write_to_png(surface, argv[2]);
  cairo_surface_destroy(surface);
  return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}
