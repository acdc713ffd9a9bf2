// Makes a phone-like HEIC from any photo libvips reads: 512 x 512 tiles, a 320-pixel
// thumbnail item, a Display P3 profile, a quarter turn and the matching EXIF orientation.
//   make_phone_heic IN OUT [QUALITY]   (libheif's 0 to 100; 50 when not given)
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "tests/imaging/fixtures.h"
#include "tests/imaging/phone_heic.h"

int main(int argc, char** argv) {
  if ((argc != 3 && argc != 4) || VIPS_INIT(argv[0]) != 0) {
    std::fprintf(stderr, "usage: make_phone_heic IN OUT [QUALITY]\n");
    return 2;
  }
  VipsImage* in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  VipsImage* rgb = nullptr;
  if (in == nullptr || vips_extract_band(in, &rgb, 0, "n", 3, nullptr) != 0) {
    std::fprintf(stderr, "make_phone_heic: cannot read %s\n", argv[1]);
    return 1;
  }
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(rgb, &size);
  fixtures::PhoneHeic photo;
  photo.width = vips_image_get_width(rgb);
  photo.height = vips_image_get_height(rgb);
  photo.rgb.assign(static_cast<std::uint8_t*>(pixels), static_cast<std::uint8_t*>(pixels) + size);
  g_free(pixels);
  photo.thumbnailHeight = photo.thumbnailWidth * photo.height / photo.width;
  photo.icc = fixtures::iccProfile(fixtures::Profile::displayP3);
  photo.quarterTurns = 3;  // a portrait photo held upright: turned a quarter clockwise
  photo.exifOrientation = 6;
  photo.quality = argc == 4 ? std::atoi(argv[3]) : 50;
  try {
    fixtures::writePhoneHeic(argv[2], photo);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_phone_heic: %s\n", e.what());
    return 1;
  }
  return 0;
}
