// Photos that declare their colours without an ICC profile, as cameras and image tools
// write them: EXIF's colour space and interoperability index in a JPEG, PNG's colour chunks.
#pragma once

#include <lcms2.h>

#include <string>
#include <utility>
#include <vector>

#include "imaging/fixtures.h"

namespace fixtures {

// A JPEG patch of the stored values whose EXIF gives ColorSpace (1 sRGB, 65535 uncalibrated)
// and, when not empty, the interoperability index ("R03" for Adobe RGB, "R98" for sRGB).
void writeExifTaggedJpeg(const std::string& path, Rgb stored, int colorSpace,
                         const std::string& interopIndex);

// A PNG chunk: its type and its data.
struct PngChunk {
  std::string type;
  std::string data;
};
PngChunk gammaChunk(double gamma);  // gAMA: encoded = linear ^ gamma
PngChunk chromaticitiesChunk(double wx, double wy, double rx, double ry, double gx, double gy,
                             double bx, double by);
PngChunk srgbChunk();

// The PNG at path with the chunks put right after its header chunk.
void addPngChunks(const std::string& path, const std::vector<PngChunk>& chunks);

// lcms' sRGB values for 8-bit values under a profile of these chromaticities and gamma:
// what gAMA and cHRM chunks declare.
Rgb lcmsSrgb(Rgb stored, const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma);

}  // namespace fixtures
