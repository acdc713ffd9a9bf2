/*
 * Turns colour information other than an embedded ICC profile into ICC profile bytes, where an
 * empty string means there is nothing to convert. The EXIF path needs two fields to agree before
 * it hands out an Adobe RGB profile that is built once and shared. The PNG path walks the chunk
 * headers through the file descriptor, collects what they declare, and builds a profile only if
 * that differs from sRGB by more than a tolerance. Both paths build their curves and profiles with
 * Little CMS.
 */
#include "platform/imaging/declared_colour.h"

#include <lcms2.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/imaging/icc_bytes.h"
#include "platform/imaging/read_at.h"

namespace imaging {
namespace {

struct Chromaticities {
  cmsCIExyY white;
  cmsCIExyYTRIPLE primaries;
};

constexpr Chromaticities kSrgbChromaticities{{0.3127, 0.3290, 1},
                                             {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}};
constexpr Chromaticities kAdobeRgbChromaticities{
    {0.3127, 0.3290, 1}, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}}};

// Owns a tone curve for the profile built from it.
struct CurveFree {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

Curve srgbToneCurve() {
  // Order for lcms type 4 is g, a, b, c, d: (a*x + b)^g from d upwards and c*x below it. At the
  // join, 0.04045 / 12.92 gives about 0.00313.
  const double srgb[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, srgb));
}

std::string rgbProfile(const Chromaticities& c, cmsToneCurve* curve) {
  if (!curve) return {};
  // One curve serves all three channels; the caller still owns it and frees it afterwards.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  return profileBytes(cmsCreateRGBProfile(&c.white, &c.primaries, curves));
}

// libexif's rendering of a field: "value (value, type, count, bytes)"; the value.
std::string exifValue(VipsImage* image, const char* name) {
  const char* text = nullptr;
  // The type is checked first because asking libvips for an absent field would add to its error
  // buffer.
  if (vips_image_get_typeof(image, name) == 0 || vips_image_get_string(image, name, &text) != 0 ||
      !text)
    return {};
  std::string value(text);
  // "R03 (R03, ASCII, 4 components, 4 bytes)" becomes "R03"; text without " (" is kept whole.
  if (auto cut = value.find(" ("); cut != std::string::npos) value.resize(cut);
  return value;
}

const std::string& adobeRgbProfile() {
  // Built on the first call; C++ makes other threads that arrive meanwhile wait for it.
  static const std::string profile = [] {
    constexpr double kAdobeGamma = 563.0 / 256.0;  // Adobe RGB (1998)'s "2.2"
    Curve curve(cmsBuildGamma(nullptr, kAdobeGamma));
    return rgbProfile(kAdobeRgbChromaticities, curve.get());
  }();
  return profile;
}

// PNG chunks before the picture data.
struct PngChunks {
  bool srgb = false;
  bool iccp = false;
  bool hasGamma = false;
  double gamma = 0;  // gAMA: encoded = linear ^ gamma
  bool hasChromaticities = false;
  Chromaticities chromaticities{};
};

std::uint32_t bigEndian32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];  // NOLINT(readability-magic-numbers)
  return v;
}

constexpr double kPngUnit = 100000.0;  // gAMA and cHRM store values times 100000
constexpr int kMaxChunks = 1024;       // before IDAT; a real file has a handful
constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;
constexpr std::size_t kSignature = 8;

// Hops from chunk header to chunk header, reading a body only for gAMA and cHRM. A failed header
// read ends the walk and keeps what was found so far. CRCs are not checked.
PngChunks readPngChunks(int fd) {
  PngChunks chunks;
  off_t at = kSignature;
  for (int n = 0; n < kMaxChunks; ++n) {
    unsigned char head[8];
    if (!readExactlyAt(fd, head, sizeof head, at)) break;
    std::uint32_t length = bigEndian32(head);
    if (length > kMaxChunkLength) break;
    const char* type = reinterpret_cast<const char*>(head + 4);
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    unsigned char data[32];
    if (std::memcmp(type, "sRGB", 4) == 0) chunks.srgb = true;
    if (std::memcmp(type, "iCCP", 4) == 0) chunks.iccp = true;
    // A zero gamma is ignored, since pngChunkProfile divides by it.
    if (std::memcmp(type, "gAMA", 4) == 0 && length == 4 && readExactlyAt(fd, data, 4, at + 8) &&
        bigEndian32(data) > 0) {
      chunks.hasGamma = true;
      chunks.gamma = bigEndian32(data) / kPngUnit;
    }
    if (std::memcmp(type, "cHRM", 4) == 0 && length == sizeof data &&
        readExactlyAt(fd, data, sizeof data, at + 8)) {
      // White, red, green and blue, each x then y.
      double v[8];
      for (std::size_t i = 0; i < 8; ++i) v[i] = bigEndian32(data + 4 * i) / kPngUnit;
      // NOLINTBEGIN(readability-magic-numbers)
      chunks.chromaticities = {{v[0], v[1], 1},
                               {{v[2], v[3], 1}, {v[4], v[5], 1}, {v[6], v[7], 1}}};
      // Each y must be above zero because turning xyY into XYZ divides by y.
      chunks.hasChromaticities = v[1] > 0 && v[3] > 0 && v[5] > 0 && v[7] > 0;
      // NOLINTEND(readability-magic-numbers)
    }
    constexpr off_t kFraming = 12;  // length, type and CRC
    // A 13-byte IHDR at offset 8 puts the next chunk at 8 + 13 + 12 = 33.
    at += static_cast<off_t>(length) + kFraming;
  }
  return chunks;
}

// libpng's tolerances for a gAMA and a cHRM that mean sRGB's.
constexpr double kSrgbGamma = 1 / 2.2;
// A stored 45455 reads as 0.45455 and passes for 1 / 2.2; 45000 is 0.0045 away and does not.
constexpr double kGammaTolerance = 0.0005;
constexpr double kChromaticityTolerance = 0.001;

bool nearly(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool sameChromaticities(const Chromaticities& a, const Chromaticities& b) {
  // Pairs up white, red, green and blue; only x and y are compared, not Y.
  const cmsCIExyY* x[4] = {&a.white, &a.primaries.Red, &a.primaries.Green, &a.primaries.Blue};
  const cmsCIExyY* y[4] = {&b.white, &b.primaries.Red, &b.primaries.Green, &b.primaries.Blue};
  for (int i = 0; i < 4; ++i)
    if (!nearly(x[i]->x, y[i]->x, kChromaticityTolerance) ||
        !nearly(x[i]->y, y[i]->y, kChromaticityTolerance))
      return false;
  return true;
}

}  // namespace

std::string exifColourProfile(VipsImage* image) {
  constexpr const char* kUncalibrated = "65535";
  // Matches on the prefix, so an absent field, which reads as empty, gives no profile.
  if (exifValue(image, "exif-ifd2-ColorSpace").rfind(kUncalibrated, 0) != 0) return {};
  std::string index = exifValue(image, "exif-ifd4-InteroperabilityIndex");
  return index.rfind("R03", 0) == 0 ? adobeRgbProfile() : std::string();
}

std::string pngChunkProfile(int fd, bool grey) {
  PngChunks chunks = readPngChunks(fd);
  if (chunks.iccp || chunks.srgb || (!chunks.hasGamma && !chunks.hasChromaticities)) return {};
  bool srgbCurve = !chunks.hasGamma || nearly(chunks.gamma, kSrgbGamma, kGammaTolerance);
  bool srgbPrimaries =
      !chunks.hasChromaticities || sameChromaticities(chunks.chromaticities, kSrgbChromaticities);
  // Grey pixels have no primaries, so with sRGB's curve a differing cHRM changes nothing for them.
  if (srgbCurve && (srgbPrimaries || grey)) return {};
  // gAMA holds the encoding exponent and the profile needs the decoding one: 0.55556 gives about
  // 1.8.
  Curve curve = srgbCurve ? srgbToneCurve() : Curve(cmsBuildGamma(nullptr, 1 / chunks.gamma));
  if (!curve) return {};
  const Chromaticities& c = chunks.hasChromaticities ? chunks.chromaticities : kSrgbChromaticities;
  if (grey) return profileBytes(cmsCreateGrayProfile(&c.white, curve.get()));
  return rgbProfile(c, curve.get());
}

}  // namespace imaging
