// YCbCr planes of 8 bits to RGB, one row at a time, as libheif converts them: the matrix
// and range the file names (BT.601 full range when it names none), the nearest chroma
// sample.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

struct YcbcrRow {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* cb = nullptr;  // null for a grey picture
  const std::uint8_t* cr = nullptr;
  const std::uint8_t* alpha = nullptr;  // null: no alpha band
  int chromaShiftX = 0;                 // 1 when chroma has half the columns
};

class YcbcrToRgb {
 public:
  // matrixCoefficients as H.273 numbers them (0 for planes that hold G, B and R).
  YcbcrToRgb(int matrixCoefficients, bool fullRange);

  // Pixels left to left + width - 1 of the row, as RGB (or RGBA with alpha) bytes.
  void convert(const YcbcrRow& row, int left, int width, std::uint8_t* out) const;

 private:
  static constexpr int kLevels = 256;
  std::array<int, kLevels> luma_{}, crToR_{}, cbToB_{}, cbToG_{}, crToG_{};
  bool identity_ = false;
};

// Pixels left to left + width - 1 of a plane shrunk `across` times along its rows and
// `down` times down (each pixel the rounded mean of those it stands for), from the `down`
// rows at `from`, `stride` bytes apart. out is sized to left + width.
void shrinkRow(const std::uint8_t* from, std::size_t stride, int across, int down, int left,
               int width, std::vector<std::uint8_t>& out);

}  // namespace imaging
