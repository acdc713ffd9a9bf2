#include "platform/imaging/hdr_tone_map.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace imaging {
namespace {

constexpr int kPq = 16, kHlg = 18;
constexpr std::size_t kLevels = 65536;  // 16-bit code values; 8-bit ones are scaled up
constexpr double kMaxLevel = 65535.0;
constexpr double kReferenceWhite = 203.0;  // cd/m2, BT.2408
constexpr double kHlgPeak = 1000.0;        // the nominal display HLG's system gamma is set for
constexpr double kHlgSystemGamma = 1.2;
// The shoulder: values up to this fraction of SDR white are kept, brighter ones approach
// white without reaching it, with slope 1 where the shoulder begins. Reference white comes
// out at 0.96 (250 of 255 in sRGB).
constexpr double kShoulder = 0.92;

// NOLINTBEGIN(readability-magic-numbers): the standards' constants, as they write them
// BT.2100 PQ's EOTF: code value (0 to 1) to cd/m2.
double pqToNits(double e) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096,
                   c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32, kPeak = 10000;
  double p = std::pow(e, 1 / m2);
  return kPeak * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// BT.2100 HLG's inverse OETF: code value to scene light (0 to 1).
double hlgToScene(double e) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

// HLG's display light for scene light: the nominal display's OOTF (system gamma 1.2 at
// 1000 cd/m2) on each channel, as FFmpeg's zscale applies it (BT.2100 applies it to the
// luminance, which makes saturated colours darker than the reference shows them).
double hlgToDisplay(double e) { return kHlgPeak * std::pow(hlgToScene(e), kHlgSystemGamma); }

// Per code value: the light it stands for as a fraction of reference white.
const std::vector<float>& linearTable(HdrTransfer transfer) {
  static const auto make = [](HdrTransfer t) {
    std::vector<float> table(kLevels);
    for (std::size_t v = 0; v < kLevels; ++v) {
      double e = static_cast<double>(v) / kMaxLevel;
      table[v] = static_cast<float>((t == HdrTransfer::pq ? pqToNits(e) : hlgToDisplay(e)) /
                                    kReferenceWhite);
    }
    return table;
  };
  static const std::vector<float> pq = make(HdrTransfer::pq);
  static const std::vector<float> hlg = make(HdrTransfer::hlg);
  return transfer == HdrTransfer::pq ? pq : hlg;
}

constexpr int kEncodeSteps = 16384;  // linear sRGB (0 to 1) to bytes

const std::array<std::uint8_t, kEncodeSteps + 1>& srgbEncodeTable() {
  static const auto table = [] {
    std::array<std::uint8_t, kEncodeSteps + 1> made{};
    for (int i = 0; i <= kEncodeSteps; ++i) {
      double l = static_cast<double>(i) / kEncodeSteps;
      double v = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      made[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    return made;
  }();
  return table;
}

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r][c] += a[r][k] * b[k][c];
  return m;
}

Matrix inverse(const Matrix& m) {
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  return out;
}

// RGB to XYZ for primaries and a white point (SMPTE RP 177).
Matrix toXyz(const HdrSignal& s) {
  auto column = [](Chromaticity c) {
    return std::array<double, 3>{c.x / c.y, 1.0, (1 - c.x - c.y) / c.y};
  };
  std::array<double, 3> r = column(s.red), g = column(s.green), b = column(s.blue);
  Matrix primaries{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  std::array<double, 3> w = column(s.white);
  Matrix inv = inverse(primaries);
  std::array<double, 3> scale{};
  for (int i = 0; i < 3; ++i) scale[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) primaries[row][c] *= scale[c];
  return primaries;
}

constexpr Chromaticity kD65{0.3127, 0.3290};

HdrSignal srgbPrimaries() {
  return {HdrTransfer::pq, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65};
}

// H.273 colour primaries: 1 BT.709, 9 BT.2020, 12 Display P3.
std::optional<HdrSignal> primariesOf(int code, HdrTransfer transfer) {
  switch (code) {
    case 1:
      return HdrSignal{transfer, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65};
    case 9:
      return HdrSignal{transfer, {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, kD65};
    case 12:
      return HdrSignal{transfer, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, kD65};
    default:
      return std::nullopt;
  }
}
// NOLINTEND(readability-magic-numbers)

float shoulder(float m) {
  constexpr float k = kShoulder;
  return k + (m - k) / (1 + (m - k) / (1 - k));
}

struct Mapping {
  const std::vector<float>* linear;
  float toSrgb[3][3];  // linear source RGB to linear sRGB
};

Mapping mappingFor(const HdrSignal& signal) {
  Mapping m{};
  m.linear = &linearTable(signal.transfer);
  Matrix source = toXyz(signal);
  Matrix convert = multiply(inverse(toXyz(srgbPrimaries())), source);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.toSrgb[r][c] = static_cast<float>(convert[r][c]);
  }
  return m;
}

// One pixel from code values (0 to 65535) to sRGB bytes.
void mapPixel(const Mapping& m, const std::uint16_t in[3], std::uint8_t out[3]) {
  float rgb[3] = {(*m.linear)[in[0]], (*m.linear)[in[1]], (*m.linear)[in[2]]};
  float srgb[3];
  for (int r = 0; r < 3; ++r)
    srgb[r] =
        std::max(0.0f, m.toSrgb[r][0] * rgb[0] + m.toSrgb[r][1] * rgb[1] + m.toSrgb[r][2] * rgb[2]);
  float peak = std::max({srgb[0], srgb[1], srgb[2]});
  if (peak > kShoulder) {
    float scale = shoulder(peak) / peak;
    for (float& v : srgb) v *= scale;
  }
  const auto& encode = srgbEncodeTable();
  for (int c = 0; c < 3; ++c)
    out[c] = encode[static_cast<int>(std::lround(std::min(srgb[c], 1.0f) * kEncodeSteps))];
}

}  // namespace

std::optional<HdrSignal> hdrSignalOf(int primaries, int transfer) {
  if (transfer != kPq && transfer != kHlg) return std::nullopt;
  return primariesOf(primaries, transfer == kPq ? HdrTransfer::pq : HdrTransfer::hlg);
}

std::optional<HdrSignal> iccHdrSignal(VipsImage* image) {
  const void* icc = nullptr;
  std::size_t size = 0;
  if (vips_image_get_typeof(image, VIPS_META_ICC_NAME) == 0 ||
      vips_image_get_blob(image, VIPS_META_ICC_NAME, &icc, &size) != 0)
    return std::nullopt;
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(size));
  if (!profile) return std::nullopt;
  std::optional<HdrSignal> signal;
  if (auto* cicp = static_cast<const cmsVideoSignalType*>(cmsReadTag(profile, cmsSigcicpTag)))
    signal = hdrSignalOf(cicp->ColourPrimaries, cicp->TransferCharacteristics);
  cmsCloseProfile(profile);
  return signal;
}

bool toneMapToSdr(ImageHandle& image, const HdrSignal& signal) {
  VipsImage* in = image.get();
  int bands = vips_image_get_bands(in);
  VipsBandFormat format = vips_image_get_format(in);
  if (bands < 3 || (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT)) return false;
  int width = vips_image_get_width(in), height = vips_image_get_height(in);
  std::size_t size = 0;
  std::unique_ptr<void, decltype(&g_free)> values(vips_image_write_to_memory(in, &size), g_free);
  std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::size_t sampleBytes = format == VIPS_FORMAT_USHORT ? 2 : 1;
  if (!values || size != pixels * bands * sampleBytes) return false;
  Mapping mapping = mappingFor(signal);
  int outBands = bands >= 4 ? 4 : 3;
  std::vector<std::uint8_t> rgba(pixels * outBands);
  constexpr unsigned kByteToShort = 257;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint16_t code[4] = {0, 0, 0, static_cast<std::uint16_t>(kMaxLevel)};
    for (int c = 0; c < std::min(bands, 4); ++c) {
      std::size_t at = i * bands + c;
      code[c] = sampleBytes == 2
                    ? static_cast<const std::uint16_t*>(values.get())[at]
                    : static_cast<std::uint16_t>(
                          static_cast<const std::uint8_t*>(values.get())[at] * kByteToShort);
    }
    mapPixel(mapping, code, &rgba[i * outBands]);
    if (outBands == 4) rgba[i * 4 + 3] = static_cast<std::uint8_t>(code[3] >> 8);
  }
  ImageHandle mapped(vips_image_new_from_memory_copy(rgba.data(), rgba.size(), width, height,
                                                     outBands, VIPS_FORMAT_UCHAR));
  if (!mapped) return false;
  mapped->Type = VIPS_INTERPRETATION_sRGB;
  image = std::move(mapped);
  return true;
}

}  // namespace imaging
