/*
 * Reads the "nclx" colour description of a picture and answers two questions from it: which ICC
 * profile describes its colours, and whether it is a PQ or HLG signal. Each public function comes
 * as a pair, one opening the file from a descriptor and one taking a handle already open; both go
 * through readNclx, then profileOf or signalOf. Nothing is cached, so asking both questions by
 * descriptor opens the file twice.
 */
#include "platform/imaging/heif_colour.h"

#include <lcms2.h>
#include <libheif/heif.h>

#include <memory>

#include "platform/imaging/heif_file.h"
#include "platform/imaging/icc_bytes.h"

namespace imaging {
namespace {

struct NclxFree {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

bool isSrgbOrUnknown(heif_color_primaries primaries) {
  return primaries == heif_color_primaries_ITU_R_BT_709_5 ||
         primaries == heif_color_primaries_unspecified;
}

// Transfer functions displayed as sRGB's; PQ and HLG need tone mapping, which is not done.
bool displaysAsSrgb(heif_transfer_characteristics transfer) {
  switch (transfer) {
    case heif_transfer_characteristic_IEC_61966_2_1:
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
    case heif_transfer_characteristic_unspecified:
      return true;
    default:
      return false;
  }
}

std::string profileFor(const heif_color_profile_nclx& nclx) {
  cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1};
  cmsCIExyYTRIPLE primaries{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1},
                            {nclx.color_primary_green_x, nclx.color_primary_green_y, 1},
                            {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1}};
  // Parameters g, a, b, c, d of lcms2's type 4 curve: (a*x + b)^g from d upwards, c*x below it. A
  // code value of 0.5 gives (0.555 / 1.055)^2.4, about 0.214.
  const double srgbCurve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  if (!curve) return {};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  // Freed once, since all three entries are the same pointer; the profile holds its own copy.
  cmsFreeToneCurve(curve);
  return profileBytes(profile);
}

using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxFree>;

// The picture's "nclx" box; null when it has none.
Nclx readNclx(const heif_image_handle* picture) {
  heif_color_profile_nclx* read = nullptr;
  if (heif_image_handle_get_nclx_color_profile(picture, &read).code != heif_error_Ok)
    return nullptr;
  return Nclx(read);
}

// The primary image's "nclx" box; null when it has none or the file cannot be read.
Nclx readNclx(int fd) {
  // Declared before the handle so that it is destroyed after it; the returned box is a separate
  // allocation and outlives both.
  std::unique_ptr<HeifFile> file = openHeifFile(fd);
  HeifHandle handle = file ? primaryPicture(*file) : nullptr;
  return handle ? readNclx(handle.get()) : nullptr;
}

std::string profileOf(const Nclx& nclx) {
  if (!nclx) return {};
  // BT.2020 with PQ (9, 16) gives no profile here, but a signal from signalOf.
  if (isSrgbOrUnknown(nclx->color_primaries) || !displaysAsSrgb(nclx->transfer_characteristics))
    return {};
  return profileFor(*nclx);
}

std::optional<HdrSignal> signalOf(const Nclx& nclx) {
  if (!nclx) return std::nullopt;
  return hdrSignalOf(nclx->color_primaries, nclx->transfer_characteristics);
}

}  // namespace

std::string heifColourProfile(int fd) { return profileOf(readNclx(fd)); }

std::optional<HdrSignal> heifHdrSignal(int fd) { return signalOf(readNclx(fd)); }

std::string heifColourProfile(const heif_image_handle* picture) {
  return profileOf(readNclx(picture));
}

std::optional<HdrSignal> heifHdrSignal(const heif_image_handle* picture) {
  return signalOf(readNclx(picture));
}

}  // namespace imaging
