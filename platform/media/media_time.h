// Exact arithmetic shared by the component's time conversions.
#pragma once

namespace media {

// numerator / denominator rounded to the nearest whole number, halves away from zero.
// `denominator` must be positive.
inline __int128 roundedDivision(__int128 numerator, __int128 denominator) {
  __int128 half = denominator / 2;
  return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

}  // namespace media
