/*
 * Turns planar YCbCr bytes into interleaved RGB or RGBA with integer arithmetic. The constructor
 * works out in advance what each of the 256 byte values adds to red, green and blue, so convert()
 * only sums table entries and rounds once per channel. shrinkRow() stands apart and averages
 * blocks of one plane; like convert(), it counts columns from the start of the row, not from left.
 */
#include "platform/imaging/ycbcr_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace imaging {
namespace {

constexpr int kFixedShift = 16;
constexpr double kFixedOne = 1 << kFixedShift;
constexpr int kFixedHalf = 1 << (kFixedShift - 1);
constexpr int kIdentity = 0, kBt709 = 1, kBt2020 = 9, kBt2020Constant = 10;
// Each matrix's red and blue weights of luma.
constexpr double kRed601 = 0.299, kBlue601 = 0.114;
constexpr double kRed709 = 0.2126, kBlue709 = 0.0722;
constexpr double kRed2020 = 0.2627, kBlue2020 = 0.0593;

int fixed(double value) { return static_cast<int>(std::lround(value * kFixedOne)); }

// Adding a half before the shift rounds to nearest: 1.5 is held as 98304, plus 32768 gives 131072,
// which shifts down to 2. The clamp is needed because limited-range luma 0 comes out near -18.6.
std::uint8_t clampByte(int value) {
  constexpr int kMax = 255;
  return static_cast<std::uint8_t>(std::clamp((value + kFixedHalf) >> kFixedShift, 0, kMax));
}

}  // namespace

YcbcrToRgb::YcbcrToRgb(int matrixCoefficients, bool fullRange) {
  double kr = kRed601, kb = kBlue601;
  if (matrixCoefficients == kIdentity) identity_ = true;
  if (matrixCoefficients == kBt709) kr = kRed709, kb = kBlue709;
  if (matrixCoefficients == kBt2020 || matrixCoefficients == kBt2020Constant)
    kr = kRed2020, kb = kBlue2020;
  double kg = 1 - kr - kb;
  constexpr double kCentre = 128, kBlack = 16, kLumaRange = 219, kChromaRange = 224, kMax = 255;
  for (int v = 0; v < kLevels; ++v) {
    // Limited range is stretched to the full one: luma 235 gives 219 * 255 / 219 = 255.
    double y = fullRange ? v : (v - kBlack) * kMax / kLumaRange;
    double c = fullRange ? v - kCentre : (v - kCentre) * kMax / kChromaRange;
    auto i = static_cast<std::size_t>(v);
    luma_[i] = fixed(y);
    crToR_[i] = fixed(2 * (1 - kr) * c);
    cbToB_[i] = fixed(2 * (1 - kb) * c);
    // Green comes from solving the luma sum for G; with BT.601 the Cb factor is 2 * 0.114 * 0.886
    // / 0.587, about 0.344.
    cbToG_[i] = fixed(2 * kb * (1 - kb) / kg * c);
    crToG_[i] = fixed(2 * kr * (1 - kr) / kg * c);
  }
}

void YcbcrToRgb::convert(const YcbcrRow& row, int left, int width, std::uint8_t* out) const {
  const int bands = row.alpha ? 4 : 3;
  for (int x = left; x < left + width; ++x, out += bands) {
    const auto l = static_cast<std::size_t>(row.y[x]);
    if (!row.cb) {
      out[0] = out[1] = out[2] = clampByte(luma_[l]);
    } else {
      // With a shift of 1, columns 6 and 7 both use chroma sample 3.
      const int c = x >> row.chromaShiftX;
      const auto cb = static_cast<std::size_t>(row.cb[c]), cr = static_cast<std::size_t>(row.cr[c]);
      if (identity_) {
        out[0] = row.cr[c];
        out[1] = row.y[x];
        out[2] = row.cb[c];
      } else {
        out[0] = clampByte(luma_[l] + crToR_[cr]);
        out[1] = clampByte(luma_[l] - cbToG_[cb] - crToG_[cr]);
        out[2] = clampByte(luma_[l] + cbToB_[cb]);
      }
    }
    if (row.alpha) out[3] = row.alpha[x];
  }
}

// Entries of out below left are not computed. across and down must be at least 1, since their
// product divides the sum.
void shrinkRow(const std::uint8_t* from, std::size_t stride, int across, int down, int left,
               int width, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(left) + static_cast<std::size_t>(width));
  if (across == 2 && down == 2) {  // the usual halving, in a loop the compiler can widen
    const std::uint8_t* below = from + stride;
    for (auto x = static_cast<std::size_t>(left); x < out.size(); ++x)
      out[x] = static_cast<std::uint8_t>(
          (from[2 * x] + from[2 * x + 1] + below[2 * x] + below[2 * x + 1] + 2) / 4);
    return;
  }
  const auto n = static_cast<std::size_t>(across), m = static_cast<std::size_t>(down);
  const auto area = static_cast<unsigned>(across * down);
  for (auto x = static_cast<std::size_t>(left); x < out.size(); ++x) {
    unsigned sum = 0;
    for (std::size_t dy = 0; dy < m; ++dy)
      for (std::size_t dx = 0; dx < n; ++dx) sum += from[dy * stride + x * n + dx];
    // Half the area rounds to nearest: 1, 2 and 2 in a 3 by 1 block give (5 + 1) / 3 = 2.
    out[x] = static_cast<std::uint8_t>((sum + area / 2) / area);
  }
}

}  // namespace imaging
