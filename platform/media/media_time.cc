// Exact rational media time. Sums are taken at the least common multiple of the two time
// scales when that fits; otherwise at the larger scale, rounded, halving the scale until
// the value fits. Order: -infinity < numbers < +infinity < invalid.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "platform/media/media_time.h"
#include "reelsmith/media.h"

namespace media {
namespace {

using Wide = __int128;

// The limits are 128-bit so that a wide sum can be compared with them before it is narrowed.
constexpr Wide kMaxValue = std::numeric_limits<std::int64_t>::max();
constexpr Wide kMinValue = std::numeric_limits<std::int64_t>::min();
constexpr Wide kMaxScale = std::numeric_limits<std::int32_t>::max();
// A double below this converts to a 64-bit value without overflow (2^63 is about 9.22e18).
constexpr double kLargestSafeValue = 9.2e18;

MediaTime invalidTime() { return {0, 0, MediaTime::Kind::invalid}; }
MediaTime positiveInfinity() { return {0, 1, MediaTime::Kind::positiveInfinity}; }
MediaTime negativeInfinity() { return {0, 1, MediaTime::Kind::negativeInfinity}; }

// A numeric time whose scale is zero or negative counts as invalid as well, which keeps such a
// scale out of the divisions in combine and seconds.
bool isInvalid(const MediaTime& t) {
  return t.kind == MediaTime::Kind::invalid ||
         (t.kind == MediaTime::Kind::numeric && t.timescale <= 0);
}

Wide absolute(Wide v) { return v < 0 ? -v : v; }

// Euclid's algorithm on the magnitudes. When one argument is zero the result is the other's
// magnitude, so represent can reduce a zero sum at an oversized scale to 0/1.
Wide greatestCommonDivisor(Wide a, Wide b) {
  a = absolute(a);
  b = absolute(b);
  while (b != 0) {
    Wide r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// value * to / from, rounded half away from zero.
Wide rescale(Wide value, Wide from, Wide to) { return roundedDivision(value * to, from); }

bool fits(Wide value, Wide scale) {
  return scale > 0 && scale <= kMaxScale && value >= kMinValue && value <= kMaxValue;
}

MediaTime numeric(Wide value, Wide scale) {
  return {static_cast<std::int64_t>(value), static_cast<std::int32_t>(scale)};
}

// The exact value value/scale, else the nearest representable one.
MediaTime represent(Wide value, Wide scale, Wide fallbackScale) {
  if (fits(value, scale)) return numeric(value, scale);
  // Reducing the fraction keeps it exact. For example, 3000000000/6000000000 has a scale beyond 32
  // bits, but the divisor 3000000000 turns it into 1/2.
  Wide divisor = greatestCommonDivisor(value, scale);
  if (divisor > 1 && fits(value / divisor, scale / divisor)) {
    return numeric(value / divisor, scale / divisor);
  }
  Wide target = fallbackScale > kMaxScale ? kMaxScale : fallbackScale;
  // From here on the result is rounded. Each halving of the scale roughly halves the value as
  // well, trading precision for range: a fallback scale of 600 is followed by 300, 150, 75, 37 and
  // so on down to 1.
  while (target >= 1) {
    Wide rounded = rescale(value, scale, target);
    if (fits(rounded, target)) return numeric(rounded, target);
    target /= 2;
  }
  // Even whole seconds do not fit in 64 bits, so the time becomes the infinity of its sign.
  return value < 0 ? negativeInfinity() : positiveInfinity();
}

// a + sign * b for two numeric times.
MediaTime combine(MediaTime a, MediaTime b, int sign) {
  Wide ta = a.timescale, tb = b.timescale;
  // For scales 24 and 30 the divisor is 6 and the common scale 120, so 1/24 + 1/30 becomes 5 + 4 =
  // 9/120. That fits, so it is returned without being reduced to 3/40.
  Wide lcm = ta / greatestCommonDivisor(ta, tb) * tb;
  // Each product is at most 2^94 in magnitude and the sum at most 2^95. Multiplied by a 32-bit
  // target scale in rescale, it still fits in 128 bits.
  Wide sum = Wide(a.value) * (lcm / ta) + sign * Wide(b.value) * (lcm / tb);
  return represent(sum, lcm, ta > tb ? ta : tb);
}

// Only the infinities are swapped; a numeric time comes back unchanged. subtract therefore calls
// this only when b is not numeric.
MediaTime negated(MediaTime t) {
  switch (t.kind) {
    case MediaTime::Kind::positiveInfinity:
      return negativeInfinity();
    case MediaTime::Kind::negativeInfinity:
      return positiveInfinity();
    default:
      return t;
  }
}

// Validity is tested first because a numeric time with a bad scale would otherwise rank among the
// numbers.
int rank(const MediaTime& t) {
  if (isInvalid(t)) return 3;
  switch (t.kind) {
    case MediaTime::Kind::negativeInfinity:
      return 0;
    case MediaTime::Kind::positiveInfinity:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

// The fraction is stored as given, not reduced: 2/4 stays 2/4, and compare still finds it equal to
// 1/2.
MediaTime MediaTime::make(std::int64_t value, std::int32_t timescale) {
  if (timescale <= 0) return invalidTime();
  return {value, timescale};
}

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t preferredTimescale) {
  if (std::isnan(seconds) || preferredTimescale <= 0) return invalidTime();
  if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
  // The scale is halved until the value fits. 1e17 seconds at 600 would need 6e19; 300 and 150 are
  // still too large, and 75 gives 7.5e18, which is stored.
  for (std::int64_t scale = preferredTimescale; scale >= 1; scale /= 2) {
    double scaled = std::round(seconds * static_cast<double>(scale));
    if (std::fabs(scaled) < kLargestSafeValue) {
      return {static_cast<std::int64_t>(scaled), static_cast<std::int32_t>(scale)};
    }
  }
  return seconds > 0 ? positiveInfinity() : negativeInfinity();
}

double MediaTime::seconds() const {
  if (isInvalid(*this)) return std::numeric_limits<double>::quiet_NaN();
  if (kind == Kind::positiveInfinity) return std::numeric_limits<double>::infinity();
  if (kind == Kind::negativeInfinity) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(value) / static_cast<double>(timescale);
}

MediaTime add(MediaTime a, MediaTime b) {
  if (isInvalid(a) || isInvalid(b)) return invalidTime();
  bool aInfinite = a.kind != MediaTime::Kind::numeric;
  bool bInfinite = b.kind != MediaTime::Kind::numeric;
  // Equal infinities add up to themselves, while opposite ones have no meaningful sum and give an
  // invalid time.
  if (aInfinite && bInfinite) return a.kind == b.kind ? a : invalidTime();
  if (aInfinite) return a;
  if (bInfinite) return b;
  return combine(a, b, 1);
}

MediaTime subtract(MediaTime a, MediaTime b) {
  if (isInvalid(a) || isInvalid(b)) return invalidTime();
  // Subtracting an infinity is adding the opposite one, so infinity minus itself comes out invalid
  // and a number minus +infinity gives -infinity.
  if (b.kind != MediaTime::Kind::numeric) return add(a, negated(b));
  if (a.kind != MediaTime::Kind::numeric) return a;
  // The sign is applied in 128 bits inside combine, so even the smallest 64-bit value can be
  // subtracted without overflow.
  return combine(a, b, -1);
}

int compare(MediaTime a, MediaTime b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  // Two invalid times, or two infinities of the same sign, compare as equal; only numbers go on to
  // the cross product.
  if (ra != 1) return 0;
  // Cross-multiplying avoids rounding: 1/2 against 2/4 compares 4 with 4. A 64-bit value times a
  // 32-bit scale fits easily in 128 bits.
  Wide left = Wide(a.value) * b.timescale;
  Wide right = Wide(b.value) * a.timescale;
  return left < right ? -1 : (left > right ? 1 : 0);
}

// Invalid ranks highest, so it is returned only when both times are invalid. A tie returns a.
MediaTime minimum(MediaTime a, MediaTime b) { return compare(a, b) <= 0 ? a : b; }

}  // namespace media
