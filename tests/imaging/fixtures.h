// Small photos made on the spot for the imaging tests and the two components' colour
// checks: patches of one colour under a chosen ICC profile (built with lcms), and the
// sRGB values a third party (the vips command-line tool) reads from them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

struct Rgb {
  int r, g, b;
};

// Whether each of a's channels is within `tolerance` of b's.
bool near(Rgb a, Rgb b, int tolerance = 12);
// "(r,g,b)", for a failure message.
std::string text(Rgb c);

enum class Profile { none, srgb, adobeRgb, displayP3 };
const char* profileName(Profile profile);

// The ICC profile's bytes; empty for none.
std::string iccProfile(Profile profile);
// A grey profile's bytes: D65 white and a pure gamma tone curve.
std::string greyIccProfile(double gamma);

// The values that show `srgb` under `profile` (lcms, relative colorimetric).
Rgb storedValues(Rgb srgb, Profile profile);

// A width x height picture of one colour, in the format of the path's extension (JPEG at
// quality 95), tagged with the profile.
void writePatch(const std::string& path, Rgb stored, Profile profile, int width = 64,
                int height = 48);

// A JPEG of one colour at quality 95 whose pixels are never held whole: a panorama of
// many megapixels is written in a fraction of a second.
void writeLargeJpegPatch(const std::string& path, Rgb colour, int width, int height);

// Saves 8-bit pixels (bands 1 to 4) in the format of the extension, with save options
// in brackets after it ("x.jpg[interlace]"); an ICC profile is embedded when given, an EXIF
// orientation when not 1.
void writePixels(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
                 int height, int bands, const std::string& icc = {}, int orientation = 1);

// The centre pixel of `path` after `vips icc_transform ... srgb --embedded`, the tool a
// user would check a photo's colours with. For an untagged file, its stored values.
Rgb thirdPartySrgb(const std::string& path, const std::string& scratchDir);

// A HEIC picture of one colour with no ICC profile and an "nclx" box naming the primaries
// (1: BT.709 as sRGB, 12: Display P3) and sRGB's transfer function.
void writeHeifNclx(const std::string& path, Rgb stored, int primaries, int width = 64,
                   int height = 48);

// A 10-bit HEIF picture (HEVC, or AV1 for AVIF) of 10-bit R, G, B values, whose "nclx" box
// names the primaries (9: BT.2020) and the transfer function (16: PQ, 18: HLG).
struct Rgb10 {
  int r, g, b;
};
void writeHeifHdr(const std::string& path, bool avif, int primaries, int transfer,
                  const std::function<Rgb10(int x, int y)>& pixel, int width = 64, int height = 48);

// An animated AVIF as FFmpeg writes it (libaom): a red frame (220, 30, 30), then two blue
// ones (30, 30, 220).
void writeAvifSequence(const std::string& path, int width, int height);

// FFmpeg's zscale, the third party for HDR: the 16-bit BT.2020 code values of transfer 16
// (PQ) or 18 (HLG) that show an sRGB colour with HDR reference white at 203 cd/m2, and the
// sRGB colour it gives back for code values (clipped, not tone-mapped).
struct Rgb16 {
  int r, g, b;
};
Rgb16 hdrCodesFor(Rgb srgb, int transfer);
Rgb zscaleSrgb(Rgb16 codes, int transfer);

// A 16-bit PNG of one colour whose ICC profile describes PQ or HLG by its "cicp" tag.
void writeCicpPng(const std::string& path, Rgb16 codes, int primaries, int transfer);

// A 24-bit BMP of one colour; its header may declare another size than the pixels it holds.
void writeBmp(const std::string& path, Rgb colour, int width, int height, int declaredWidth = 0,
              int declaredHeight = 0);

// A small baseline or progressive JPEG of 1 (grey) or 3 bands, chroma not subsampled, whose
// frame header then declares width x height; written in `dir`, given as bytes.
std::string jpegDeclaring(const std::string& dir, bool progressive, int bands, int width,
                          int height);

// A GIF whose screen and only image declare width x height, over one byte of picture
// data: 35 bytes, whatever the size.
std::string gifDeclaring(int width, int height);

// The file cut short by `bytes`.
void truncateBy(const std::string& path, std::size_t bytes);

}  // namespace fixtures
