#include "platform/imaging/colour.h"

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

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

float srgbCurve(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

bool sameColorant(cmsHPROFILE profile, cmsHPROFILE srgb, cmsTagSignature tag) {
  auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
  auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, tag));
  return a && b && std::fabs(a->X - b->X) <= kColorantTolerance &&
         std::fabs(a->Y - b->Y) <= kColorantTolerance &&
         std::fabs(a->Z - b->Z) <= kColorantTolerance;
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

cmsHPROFILE builtInSrgb() {
  static cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  return srgb;
}

bool hasRgbProfile(VipsImage* image, const void** icc, std::size_t* size) {
  if (vips_image_get_typeof(image, VIPS_META_ICC_NAME) == 0) return false;
  if (vips_image_get_blob(image, VIPS_META_ICC_NAME, icc, size) != 0) return false;
  return *size >= kIccHeaderSize &&
         std::memcmp(static_cast<const char*>(*icc) + kIccColourSpaceAt, "RGB ", 4) == 0;
}

}  // namespace

bool isSrgbProfile(const void* icc, std::size_t size) {
  ProfileHandle profile(cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(size)));
  if (!profile) return false;
  cmsHPROFILE p = profile.get();
  cmsHPROFILE srgb = builtInSrgb();
  if (!srgb || cmsGetColorSpace(p) != cmsSigRgbData || !cmsIsMatrixShaper(p) ||
      cmsIsCLUT(p, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT))
    return false;
  for (cmsTagSignature colorant :
       {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag})
    if (!sameColorant(p, srgb, colorant)) return false;
  for (cmsTagSignature curve : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
    if (!isSrgbCurve(p, curve)) return false;
  return true;
}

bool toSrgb(ImageHandle& image) {
  const void* icc = nullptr;
  std::size_t size = 0;
  if (vips_image_get_bands(image.get()) >= 3 && hasRgbProfile(image.get(), &icc, &size) &&
      !isSrgbProfile(icc, size)) {
    if (apply(image, [](VipsImage* in, VipsImage** out) {
          return vips_icc_transform(in, out, "srgb", "embedded", TRUE, "intent",
                                    VIPS_INTENT_RELATIVE, "depth", 8, nullptr);
        }))
      return true;
    // A profile that lcms cannot use says nothing reliable: read the values as sRGB.
    vips_error_clear();
  }
  if (vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_sRGB) return true;
  return apply(image, [](VipsImage* in, VipsImage** out) {
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
}

}  // namespace imaging
