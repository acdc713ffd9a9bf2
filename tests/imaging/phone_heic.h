// HEIC files laid out as phones write them, made on the spot for tests and benchmarks: the
// picture as a grid of 512 x 512 HEVC tiles (a 12-megapixel photo has 48), a thumbnail item
// of the same picture, an ICC profile (Display P3 on phones), a rotation property and the
// matching EXIF orientation. libheif encodes the tiles; the file around them is written
// here, since libheif writes no grids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct PhoneHeic {
  int width = 0, height = 0;      // of the stored picture, before the rotation
  std::vector<std::uint8_t> rgb;  // width x height x 3 bytes
  int tileSide = 512;
  int thumbnailWidth = 320;  // of the stored thumbnail; 0: none
  int thumbnailHeight = 240;
  std::vector<std::uint8_t> thumbnailRgb;  // empty: the picture scaled down
  std::string icc;                         // empty: none
  int quarterTurns = 0;                    // anticlockwise, as the file's rotation property says
  int exifOrientation = 1;                 // written to an EXIF item when not 1
  int quality = 80;
};

// Writes the file; throws std::runtime_error when libheif cannot encode.
void writePhoneHeic(const std::string& path, const PhoneHeic& photo);

}  // namespace fixtures
