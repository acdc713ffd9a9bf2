#include "platform/imaging/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace imaging {
namespace {

// s15Fixed16 rounding and the chromatic adaptation of different writers differ by less.
constexpr double kColorantTolerance = 0.003;
// A quarter of an 8-bit step.
constexpr float kCurveTolerance = 0.001f;
constexpr int kCurveSamples = 64;
constexpr std::size_t kIccHeaderSize = 128;
constexpr std::size_t kIccColourSpaceAt = 16;

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

// sRGB's tone curve (IEC 61966-2-1): a straight segment, then a 2.4 power.
constexpr double kSrgbGamma = 2.4;
constexpr double kSrgbOffset = 0.055;
constexpr double kSrgbSlope = 12.92;
constexpr double kSrgbEncodedKnee = 0.04045;
constexpr double kSrgbLinearKnee = 0.0031308;
constexpr int kMaxByte = 255;
constexpr double kSingular = 1e-12;

float srgbCurve(float v) {
  double x = v;
  return static_cast<float>(x <= kSrgbEncodedKnee
                                ? x / kSrgbSlope
                                : std::pow((x + kSrgbOffset) / (1 + kSrgbOffset), kSrgbGamma));
}

bool isSrgbCurve(cmsHPROFILE profile, cmsTagSignature tag) {
  auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag));
  if (!curve) return false;
  for (int i = 0; i <= kCurveSamples; ++i) {
    float v = static_cast<float>(i) / kCurveSamples;
    if (std::fabs(cmsEvalToneCurveFloat(curve, v) - srgbCurve(v)) > kCurveTolerance) return false;
  }
  return true;
}

// A profile's red, green and blue colorants (D50) as the columns of a matrix.
struct Colorants {
  bool read = false;
  double m[3][3] = {};
};

Colorants colorantsOf(cmsHPROFILE profile) {
  Colorants colorants;
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                   cmsSigBlueColorantTag};
  for (int c = 0; c < 3; ++c) {
    auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
    if (!xyz) return colorants;
    colorants.m[0][c] = xyz->X;
    colorants.m[1][c] = xyz->Y;
    colorants.m[2][c] = xyz->Z;
  }
  colorants.read = true;
  return colorants;
}

// Read once: lcms reads a profile's tags lazily, so a shared profile is not safe to read
// from several threads. Each lcms transform gets a profile of its own instead.
const Colorants& srgbColorants() {
  static const Colorants colorants = [] {
    ProfileHandle srgb(cmsCreate_sRGBProfile());
    return srgb ? colorantsOf(srgb.get()) : Colorants{};
  }();
  return colorants;
}

bool sameColorants(const Colorants& a, const Colorants& b) {
  if (!a.read || !b.read) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(a.m[r][c] - b.m[r][c]) > kColorantTolerance) return false;
  return true;
}

// The embedded profile when it is of the colour space named ("RGB ", "GRAY").
bool hasProfileOf(VipsImage* image, const char* space, const void** icc, std::size_t* size) {
  if (vips_image_get_typeof(image, VIPS_META_ICC_NAME) == 0) return false;
  if (vips_image_get_blob(image, VIPS_META_ICC_NAME, icc, size) != 0) return false;
  return *size >= kIccHeaderSize &&
         std::memcmp(static_cast<const char*>(*icc) + kIccColourSpaceAt, space, 4) == 0;
}

// A grey profile whose tone curve is sRGB's shows its values as they are.
bool isSrgbGreyProfile(const void* icc, std::size_t size) {
  ProfileHandle profile(cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(size)));
  return profile && cmsGetColorSpace(profile.get()) == cmsSigGrayData &&
         isSrgbCurve(profile.get(), cmsSigGrayTRCTag);
}

// A conversion to sRGB. A matrix profile (what phones and cameras embed: Display P3, Adobe
// RGB) is applied directly, tone curves as tables and the primaries as one 3 x 3 matrix,
// which is the exact relative colorimetric transform and several times faster than lcms'
// general path; any other profile goes through lcms.
struct Converter {
  bool grey = false;  // a grey profile: each grey value's sRGB value
  std::uint8_t greyToSrgb[256] = {};
  bool matrixShaper = false;
  float linear[3][256] = {};  // each channel's 8-bit value, as linear light
  double matrix[3][3] = {};   // linear profile RGB to linear sRGB
  std::shared_ptr<void> lcms;
};
using ConverterRef = std::shared_ptr<const Converter>;

constexpr int kEncodeSteps = 16384;  // linear light to sRGB bytes, a fifth of a step apart

const std::uint8_t* srgbEncodeTable() {
  static const auto* table = [] {
    auto* made = new std::uint8_t[kEncodeSteps + 1];
    for (int i = 0; i <= kEncodeSteps; ++i) {
      double l = static_cast<double>(i) / kEncodeSteps;
      double v = l <= kSrgbLinearKnee
                     ? l * kSrgbSlope
                     : (1 + kSrgbOffset) * std::pow(l, 1 / kSrgbGamma) - kSrgbOffset;
      made[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * kMaxByte));
    }
    return made;
  }();
  return table;
}

bool invert(const double m[3][3], double out[3][3]) {
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (std::fabs(det) < kSingular) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The cofactor of (c, r), for the transpose.
      int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  return true;
}

bool buildMatrixShaper(cmsHPROFILE profile, Converter& converter) {
  if (!cmsIsMatrixShaper(profile) ||
      cmsIsCLUT(profile, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT))
    return false;
  Colorants toXyz = colorantsOf(profile);
  double fromXyz[3][3];
  if (!toXyz.read || !srgbColorants().read || !invert(srgbColorants().m, fromXyz)) return false;
  const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int c = 0; c < 3; ++c) {
    auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curves[c]));
    if (!curve) return false;
    for (int v = 0; v < 256; ++v)
      converter.linear[c][v] = cmsEvalToneCurveFloat(curve, static_cast<float>(v) / kMaxByte);
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) converter.matrix[r][c] += fromXyz[r][k] * toXyz.m[k][c];
  converter.matrixShaper = true;
  return true;
}

// A grey picture is sRGB grey after decoding (R = G = B): one table of 256 values, made
// by lcms, converts it.
bool buildGreyTable(cmsHPROFILE grey, Converter& converter) {
  ProfileHandle srgb(cmsCreate_sRGBProfile());
  if (!srgb) return false;
  cmsHTRANSFORM made = cmsCreateTransform(grey, TYPE_GRAY_8, srgb.get(), TYPE_RGB_8,
                                          INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  if (!made) return false;
  std::uint8_t in[256], out[256 * 3];
  for (int v = 0; v < 256; ++v) in[v] = static_cast<std::uint8_t>(v);
  cmsDoTransform(made, in, out, 256);
  cmsDeleteTransform(made);
  for (int v = 0; v < 256; ++v) converter.greyToSrgb[v] = out[v * 3 + 1];
  converter.grey = true;
  return true;
}

ConverterRef buildConverter(const std::string& icc) {
  ProfileHandle from(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!from) return nullptr;
  auto converter = std::make_shared<Converter>();
  if (cmsGetColorSpace(from.get()) == cmsSigGrayData)
    return buildGreyTable(from.get(), *converter) ? converter : nullptr;
  if (cmsGetColorSpace(from.get()) != cmsSigRgbData) return nullptr;
  if (buildMatrixShaper(from.get(), *converter)) return converter;
  // No cache of the last colour: a transform may be used by several threads at once.
  ProfileHandle srgb(cmsCreate_sRGBProfile());
  if (!srgb) return nullptr;
  cmsHTRANSFORM made =
      cmsCreateTransform(from.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8,
                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
  if (!made) return nullptr;
  converter->lcms = std::shared_ptr<void>(made, cmsDeleteTransform);
  return converter;
}

// Conversions already built, kept for the life of the process: a library holds photos of
// a handful of profiles, and building one costs as much as converting a preview.
constexpr std::size_t kMaxConverters = 16;

struct CachedConverter {
  std::string icc;
  ConverterRef converter;
};

ConverterRef converterFor(const std::string& icc) {
  static std::mutex mutex;
  static std::vector<CachedConverter> cache;
  std::lock_guard<std::mutex> hold(mutex);
  for (const CachedConverter& cached : cache)
    if (cached.icc == icc) return cached.converter;
  ConverterRef converter = buildConverter(icc);
  if (!converter) return nullptr;
  if (cache.size() == kMaxConverters) cache.erase(cache.begin());
  cache.push_back({icc, converter});
  return converter;
}

void applyMatrixShaper(const Converter& k, std::uint8_t* rgba, std::size_t pixels) {
  const std::uint8_t* encode = srgbEncodeTable();
  const float m[3][3] = {{static_cast<float>(k.matrix[0][0]), static_cast<float>(k.matrix[0][1]),
                          static_cast<float>(k.matrix[0][2])},
                         {static_cast<float>(k.matrix[1][0]), static_cast<float>(k.matrix[1][1]),
                          static_cast<float>(k.matrix[1][2])},
                         {static_cast<float>(k.matrix[2][0]), static_cast<float>(k.matrix[2][1]),
                          static_cast<float>(k.matrix[2][2])}};
  auto toByte = [encode](float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    // v is clamped to [0, 1], so adding a half and truncating rounds to nearest.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    return encode[static_cast<int>(v * kEncodeSteps + 0.5f)];
  };
  for (std::uint8_t* p = rgba; pixels > 0; --pixels, p += 4) {
    float r = k.linear[0][p[0]], g = k.linear[1][p[1]], b = k.linear[2][p[2]];
    p[0] = toByte(m[0][0] * r + m[0][1] * g + m[0][2] * b);
    p[1] = toByte(m[1][0] * r + m[1][1] * g + m[1][2] * b);
    p[2] = toByte(m[2][0] * r + m[2][1] * g + m[2][2] * b);
  }
}

}  // namespace

bool isSrgbProfile(const void* icc, std::size_t size) {
  ProfileHandle profile(cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(size)));
  if (!profile) return false;
  cmsHPROFILE p = profile.get();
  if (cmsGetColorSpace(p) != cmsSigRgbData || !cmsIsMatrixShaper(p) ||
      cmsIsCLUT(p, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT) ||
      !sameColorants(colorantsOf(p), srgbColorants()))
    return false;
  for (cmsTagSignature curve : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
    if (!isSrgbCurve(p, curve)) return false;
  return true;
}

std::string profileToConvert(VipsImage* image) {
  const void* icc = nullptr;
  std::size_t size = 0;
  if (vips_image_get_bands(image) < 3) {
    if (!hasProfileOf(image, "GRAY", &icc, &size) || isSrgbGreyProfile(icc, size)) return {};
  } else if (!hasProfileOf(image, "RGB ", &icc, &size) || isSrgbProfile(icc, size)) {
    return {};
  }
  return std::string(static_cast<const char*>(icc), size);
}

bool toSrgbInterpretation(ImageHandle& image) {
  VipsInterpretation interpretation = vips_image_get_interpretation(image.get());
  if (interpretation == VIPS_INTERPRETATION_sRGB) return true;
  return apply(image, [](VipsImage* in, VipsImage** out) {
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
}

bool convertToSrgb(std::uint8_t* rgba, std::size_t pixels, const std::string& icc) {
  ConverterRef converter = converterFor(icc);
  if (!converter) return false;
  if (converter->grey) {
    for (std::uint8_t* p = rgba; pixels > 0; --pixels, p += 4)
      p[0] = p[1] = p[2] = converter->greyToSrgb[p[1]];
  } else if (converter->matrixShaper) {
    applyMatrixShaper(*converter, rgba, pixels);
  } else {
    cmsDoTransform(converter->lcms.get(), rgba, rgba, static_cast<cmsUInt32Number>(pixels));
  }
  return true;
}

}  // namespace imaging
