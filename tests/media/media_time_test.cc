/*
 * Pins the arithmetic of rational times, a 64-bit value over a 32-bit timescale. Finite results
 * are checked by value and scale where they must be exact, and by seconds within a tolerance where
 * precision has to give way. Infinite and invalid times go through the same functions, to fix how
 * they spread and how they sort.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "reelsmith/media.h"

namespace {

using media::MediaTime;

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

MediaTime t(std::int64_t value, std::int32_t scale) { return MediaTime::make(value, scale); }
MediaTime plusInfinity() { return {0, 1, MediaTime::Kind::positiveInfinity}; }
MediaTime minusInfinity() { return {0, 1, MediaTime::Kind::negativeInfinity}; }
MediaTime invalid() { return MediaTime::make(1, 0); }

TEST(MediaTimeTest, SumsAndDifferencesAreExactAtTheCommonScale) {
  // Sums keep the common scale unreduced: 300/600 + 1/30 is 300/600 + 20/600 = 320/600, and 1/3 +
  // 1/7 is 7/21 + 3/21 = 10/21.
  struct Case {
    MediaTime a, b;
    std::int64_t sumValue;
    std::int32_t sumScale;
    std::int64_t differenceValue;
  } cases[] = {
      {t(1, 30), t(1, 30), 2, 30, 0},  {t(300, 600), t(1, 30), 320, 600, 280},
      {t(1, 3), t(1, 7), 10, 21, 4},   {t(302, 1), t(750, 600), 181950, 600, 180450},
      {t(-5, 2), t(1, 4), -9, 4, -11},
  };
  for (const Case& c : cases) {
    MediaTime sum = media::add(c.a, c.b);
    EXPECT_EQ(sum.value, c.sumValue);
    EXPECT_EQ(sum.timescale, c.sumScale);
    MediaTime difference = media::subtract(c.a, c.b);
    EXPECT_EQ(difference.timescale, c.sumScale);
    EXPECT_EQ(difference.value, c.differenceValue);
  }
}

TEST(MediaTimeTest, RepeatedThirtiethsStayExact) {
  MediaTime sum = MediaTime::zero();
  // 9060 steps of 1/30 make exactly 302 seconds; adding rounded doubles could drift, so the
  // equality below is strict.
  for (int i = 0; i < 9060; ++i) sum = media::add(sum, t(1, 30));
  EXPECT_EQ(media::compare(sum, t(302, 1)), 0);
  EXPECT_EQ(sum.seconds(), 302.0);
}

TEST(MediaTimeTest, OverflowFallsBackToARoundedScaleInsteadOfWrapping) {
  // Coprime scales near the limit: their least common multiple does not fit 32 bits.
  MediaTime a = t(1, kMax32), b = t(1, kMax32 - 1);
  MediaTime sum = media::add(a, b);
  ASSERT_TRUE(sum.isNumeric());
  EXPECT_NEAR(sum.seconds(), 2.0 / kMax32, 1e-15);

  // The sum passes the 64-bit limit by 10, and at scale 1 there is no coarser scale to fall back
  // to, so it becomes infinite.
  MediaTime big = media::add(t(kMax64 - 10, 1), t(20, 1));
  EXPECT_EQ(big.kind, MediaTime::Kind::positiveInfinity);

  // Each value is 2^62, so the sum is 2^63, one past the limit; scale 1000 leaves room to coarsen
  // and stay finite.
  MediaTime large = media::add(t(kMax64 / 2 + 1, 1000), t(kMax64 / 2 + 1, 1000));
  ASSERT_TRUE(large.isNumeric());
  EXPECT_NEAR(large.seconds() / (static_cast<double>(kMax64) / 1000), 1.0, 1e-9);
}

TEST(MediaTimeTest, ComparesAcrossScalesAndOrdersTheSpecialTimes) {
  EXPECT_EQ(media::compare(t(1, 2), t(300, 600)), 0);
  EXPECT_EQ(media::compare(t(299, 600), t(1, 2)), -1);
  // These neighbours round to the same double, so comparing them through seconds would call them
  // equal.
  EXPECT_EQ(media::compare(t(kMax64, 1), t(kMax64 - 1, 1)), 1);
  EXPECT_EQ(media::compare(minusInfinity(), t(-kMax64, 1)), -1);
  EXPECT_EQ(media::compare(plusInfinity(), t(kMax64, 1)), 1);
  // Invalid sorts after positive infinity and equals itself, which gives a total order and lets
  // minimum pick the valid time.
  EXPECT_EQ(media::compare(invalid(), plusInfinity()), 1);
  EXPECT_EQ(media::compare(invalid(), invalid()), 0);

  MediaTime smaller = media::minimum(t(32, 1), t(10, 1));
  EXPECT_EQ(smaller.value, 10);
  EXPECT_EQ(media::minimum(invalid(), t(3, 1)).value, 3);
}

TEST(MediaTimeTest, SpecialTimesPropagate) {
  EXPECT_FALSE(media::add(invalid(), t(1, 1)).isNumeric());
  EXPECT_TRUE(std::isnan(media::add(invalid(), t(1, 1)).seconds()));
  EXPECT_EQ(media::add(plusInfinity(), t(1, 1)).kind, MediaTime::Kind::positiveInfinity);
  EXPECT_EQ(media::add(plusInfinity(), minusInfinity()).kind, MediaTime::Kind::invalid);
  EXPECT_EQ(media::subtract(t(1, 1), plusInfinity()).kind, MediaTime::Kind::negativeInfinity);
  EXPECT_EQ(media::subtract(plusInfinity(), plusInfinity()).kind, MediaTime::Kind::invalid);
  EXPECT_TRUE(std::isinf(plusInfinity().seconds()));
}

TEST(MediaTimeTest, FromSecondsRoundsToThePreferredScale) {
  struct Case {
    double seconds;
    std::int32_t scale;
    std::int64_t value;
  } cases[] = {{0.5, 600, 300}, {1.25, 600, 750}, {1.0 / 3, 600, 200}, {-0.25, 4, -1}, {0, 600, 0}};
  for (const Case& c : cases) {
    MediaTime time = MediaTime::fromSeconds(c.seconds, c.scale);
    EXPECT_EQ(time.value, c.value) << c.seconds;
    EXPECT_EQ(time.timescale, c.scale) << c.seconds;
  }
  EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 600).isNumeric());
  EXPECT_EQ(MediaTime::fromSeconds(INFINITY, 600).kind, MediaTime::Kind::positiveInfinity);
  // 1e17 * 600 is 6e19, beyond the 64-bit limit of about 9.2e18, so the preferred scale cannot be
  // kept.
  MediaTime huge = MediaTime::fromSeconds(1e17, 600);
  ASSERT_TRUE(huge.isNumeric());
  EXPECT_NEAR(huge.seconds(), 1e17, 1e3);
  EXPECT_FALSE(MediaTime::make(5, 0).isNumeric());
}

}  // namespace
