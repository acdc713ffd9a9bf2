// Small DNG files made on the spot, in the two shapes cameras and converters write: the CFA
// raw as the first image (phones), or a 256-pixel RGB thumbnail first with the raw and a
// JPEG preview in sub-IFDs (raw converters, many cameras). The sensor is an ideal one whose
// native space is linear sRGB, so a correct development gives back the scene's colours.
#pragma once

#include <functional>
#include <string>

#include "imaging/fixtures.h"

namespace fixtures {

struct DngScene {
  int width = 96;  // of the sensor, even
  int height = 64;
  std::function<Rgb(int x, int y)> colour;  // sRGB values of the scene at a photosite
  int orientation = 1;                      // EXIF orientation tag
  std::string dateTimeOriginal;             // "YYYY:MM:DD HH:MM:SS", or none
  bool thumbnailFirst = false;              // the converters' layout
  int previewWidth = 0;  // of a JPEG preview of the scene (the converters' layout); 0: none
  // The raw's size as its directory declares it, when not width x height (a bomb).
  int declaredWidth = 0;
  int declaredHeight = 0;
  // What the preview shows; the scene when unset (a test may tell the two apart).
  std::function<Rgb(int x, int y)> previewColour;
};

// The DNG's bytes.
std::string dngFile(const DngScene& scene);

// What LibRaw's own tools make of a raw file: the output size raw-identify reports (0 x 0
// when it does not read the file), and the picture dcraw_emu develops with the camera's
// white balance into sRGB, upright (a TIFF written beside the raw).
struct LibrawReference {
  int width = 0;
  int height = 0;
  std::string developed;  // the TIFF's path
};
LibrawReference librawReference(const std::string& rawPath);

// The pixel at (x, y) of a picture file, as libvips reads it.
Rgb pixelOfFile(const std::string& path, int x, int y);

}  // namespace fixtures
