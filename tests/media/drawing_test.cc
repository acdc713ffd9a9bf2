#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness/temp_dir.h"
#include "imaging/fixtures.h"
#include "media_test_support.h"
#include "platform/media/frames/frame_buffer.h"
#include "platform/media/frames/text_line.h"
#include "platform/media/photos/fitted_photo.h"
#include "platform/media/photos/upright_decode.h"
#include "reelsmith/media.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
const media::Color kBackground{0.067, 0.085, 0.1, 1};
const media::Color kTitleColor{0.96, 0.91, 0.82, 1};

// A locked frame with a drawing context on it.
struct Canvas {
  std::shared_ptr<media::PixelBufferPool> pool = media::createFramePool(kWidth, kHeight);
  std::shared_ptr<media::PixelBuffer> buffer = pool->createPixelBuffer();
  std::unique_ptr<media::DrawingContext> context;

  Canvas() {
    buffer->lock(false);
    context = media::createBitmapContext(buffer->baseAddress(), kWidth, kHeight,
                                         buffer->bytesPerRow(), media::createSRGBColorSpace());
    context->setFillColor(kBackground);
    context->fillRect({0, 0, kWidth, kHeight});
  }
  // BGRA at (x, row) with row 0 the top row in memory.
  const std::uint8_t* at(int x, int row) const {
    return buffer->baseAddress() + static_cast<std::size_t>(row) * buffer->bytesPerRow() + x * 4;
  }
  bool isBackground(int x, int row) const {
    const std::uint8_t* p = at(x, row);
    return p[0] == 26 && p[1] == 22 && p[2] == 17 && p[3] == 255;
  }
};

TEST(MediaDrawingTest, PoolGivesWritableFramesOfTheMovieSize) {
  auto pool = media::createFramePool(kWidth, kHeight);
  auto a = pool->createPixelBuffer();
  auto b = pool->createPixelBuffer();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->baseAddress(), b->baseAddress());
  EXPECT_EQ(a->width(), kWidth);
  EXPECT_EQ(a->height(), kHeight);
  EXPECT_GE(a->bytesPerRow(), 7680u);
  EXPECT_EQ(media::createBitmapContext(a->baseAddress(), kWidth, kHeight, 100,
                                       media::createSRGBColorSpace()),
            nullptr);
}

TEST(MediaDrawingTest, FillsWithTheNearestBgraBytes) {
  Canvas canvas;
  // 0.1, 0.085, 0.067 of 255 round to 26, 22, 17.
  for (auto [x, row] : {std::pair{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}, {960, 540}}) {
    EXPECT_TRUE(canvas.isBackground(x, row)) << x << "," << row;
  }
  canvas.context->setFillColor({1, 0, 0, 0.5});
  canvas.context->fillRect({0, 0, 10, 10});
  const std::uint8_t* p = canvas.at(0, 1079);
  // Half red over the background, premultiplied and opaque.
  EXPECT_NEAR(p[2], 17 / 2 + 128, 2);
  EXPECT_EQ(p[3], 255);
}

TEST(MediaDrawingTest, OriginIsTheBottomLeftCorner) {
  Canvas canvas;
  canvas.context->setFillColor({1, 1, 1, 1});
  canvas.context->fillRect({100, 0, 50, 10});  // ten rows at the bottom
  EXPECT_EQ(canvas.at(120, 1079)[0], 255);
  EXPECT_EQ(canvas.at(120, 1070)[0], 255);
  EXPECT_TRUE(canvas.isBackground(120, 1069));
  EXPECT_TRUE(canvas.isBackground(120, 0));
  EXPECT_TRUE(canvas.isBackground(99, 1079));
}

TEST(MediaDrawingTest, DrawsPhotosUprightAndScaledIntoTheirRectangle) {
  harness::TempDir dir;
  // 64 x 48, red on top, blue below.
  media_test::ffmpeg({"-f", "lavfi", "-i", "color=red:s=64x24", "-f", "lavfi", "-i",
                      "color=blue:s=64x24", "-filter_complex", "[0][1]vstack", "-frames:v", "1",
                      dir / "split.png"});
  auto image = media::createUprightThumbnail(dir / "split.png", 1920);
  ASSERT_NE(image, nullptr);
  Canvas canvas;
  canvas.context->setHighInterpolationQuality();
  // 640 x 480 at x 240, y 100 from the bottom: rows 500 to 979 in memory.
  canvas.context->drawImage(*image, {240, 100, 640, 480});
  const std::uint8_t* top = canvas.at(560, 520);
  const std::uint8_t* bottom = canvas.at(560, 960);
  EXPECT_GT(top[2], 200);
  EXPECT_LT(top[0], 40);
  EXPECT_GT(bottom[0], 200);
  EXPECT_LT(bottom[2], 40);
  EXPECT_TRUE(canvas.isBackground(239, 700));
  EXPECT_TRUE(canvas.isBackground(880, 700));
  EXPECT_TRUE(canvas.isBackground(560, 498));
  EXPECT_TRUE(canvas.isBackground(560, 981));
  EXPECT_FALSE(canvas.isBackground(241, 502));
  EXPECT_FALSE(canvas.isBackground(878, 977));
}

// A photo fitted ahead of time must draw exactly the pixels the photo itself draws at the
// place the movie maker puts it, and still draw somewhere else.
TEST(MediaDrawingTest, PhotoFittedAheadDrawsTheSamePixels) {
  harness::TempDir dir;
  media_test::ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=s=1000x700", "-frames:v", "1", dir / "photo.png"});
  auto image = media::createUprightThumbnail(dir / "photo.png", 1920);
  ASSERT_NE(image, nullptr);
  auto fitted = media::fitForFrame(image, kWidth, kHeight);
  ASSERT_NE(dynamic_cast<const media::FittedPhoto*>(fitted.get()), nullptr);
  EXPECT_EQ(fitted->width(), image->width());
  EXPECT_EQ(fitted->height(), image->height());
  // 1000 x 700 fitted into 1920 x 1080: 1542.86 x 1080, from x = 188.57.
  double w = 1000 * (1080.0 / 700);
  media::Rect place{(kWidth - w) / 2, 0, w, kHeight};
  Canvas direct, ahead;
  for (Canvas* canvas : {&direct, &ahead}) canvas->context->setHighInterpolationQuality();
  direct.context->drawImage(*image, place);
  ahead.context->drawImage(*fitted, place);
  std::size_t bytes = direct.buffer->bytesPerRow() * kHeight;
  EXPECT_EQ(std::memcmp(direct.buffer->baseAddress(), ahead.buffer->baseAddress(), bytes), 0);

  Canvas elsewhere;
  elsewhere.context->setHighInterpolationQuality();
  elsewhere.context->drawImage(*fitted, {0, 0, 100, 70});
  EXPECT_FALSE(elsewhere.isBackground(50, 1045));
  EXPECT_TRUE(elsewhere.isBackground(101, 1045));
}

// Noise, so that any difference in resampling shows in the pixels.
std::vector<std::uint8_t> noise(int width, int height, int bands) {
  std::mt19937 random(width * 31 + height);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * bands);
  for (std::uint8_t& value : pixels) value = static_cast<std::uint8_t>(random());
  for (std::size_t i = bands - 1; bands == 4 && i < pixels.size(); i += 4) pixels[i] = 255;
  return pixels;
}

// Where the movie maker draws a photo of that size: as large as fits, centred.
media::Rect placeOf(const media::Image& image) {
  double scale = std::min(static_cast<double>(kWidth) / image.width(),
                          static_cast<double>(kHeight) / image.height());
  double w = image.width() * scale, h = image.height() * scale;
  return {(kWidth - w) / 2, (kHeight - h) / 2, w, h};
}

// A photo made ready for the frame while it is decoded, or after, must draw the pixels
// that the photo decoded on its own draws at that place: exactly, or for a photo turned
// upright (resampled before it is turned, so the two passes round in the other order)
// within the rounding that the Lanczos lobes spread, a few levels on pure noise.
TEST(MediaDrawingTest, PhotosMadeReadyForTheFrameDrawTheSamePixels) {
  harness::TempDir dir;
  struct Case {
    const char* name;
    int width, height, bands;
    fixtures::Profile profile;
    int orientation;
  } cases[] = {
      {"shrunk-on-load.jpg", 3900, 1000, 3, fixtures::Profile::none, 1},
      {"enlarged.png", 1000, 700, 3, fixtures::Profile::none, 1},
      {"grey.jpg", 2200, 1500, 1, fixtures::Profile::none, 1},
      {"turned.jpg", 3900, 1000, 3, fixtures::Profile::none, 6},
      {"display-p3.jpg", 2200, 1500, 3, fixtures::Profile::displayP3, 1},
      {"opaque-alpha.png", 1300, 900, 4, fixtures::Profile::none, 1},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    fixtures::writePixels(path, noise(c.width, c.height, c.bands), c.width, c.height, c.bands,
                          fixtures::iccProfile(c.profile), c.orientation);
    std::shared_ptr<media::Image> own = media::createUprightThumbnail(path, kWidth);
    media::FramePhoto ready = media::decodeFittedForFrame(path, kWidth, kWidth, kHeight);
    ASSERT_TRUE(own && ready.image) << c.name;
    ASSERT_NE(dynamic_cast<const media::FittedPhoto*>(ready.image.get()), nullptr) << c.name;
    EXPECT_EQ(ready.image->width(), own->width()) << c.name;
    EXPECT_EQ(ready.image->height(), own->height()) << c.name;
    Canvas direct, ahead;
    for (Canvas* canvas : {&direct, &ahead}) canvas->context->setHighInterpolationQuality();
    direct.context->drawImage(*own, placeOf(*own));
    ahead.context->drawImage(*ready.image, placeOf(*ready.image));
    std::size_t bytes = direct.buffer->bytesPerRow() * kHeight;
    const std::uint8_t *own_bytes = direct.buffer->baseAddress(),
                       *ready_bytes = ahead.buffer->baseAddress();
    if (c.orientation == 1) {
      EXPECT_EQ(std::memcmp(own_bytes, ready_bytes, bytes), 0) << c.name;
    } else {
      int worst = 0;
      double total = 0;
      for (std::size_t i = 0; i < bytes; ++i) {
        int difference = std::abs(own_bytes[i] - ready_bytes[i]);
        worst = std::max(worst, difference);
        total += difference;
      }
      EXPECT_LE(worst, 8) << c.name;
      EXPECT_LT(total / bytes, 0.25) << c.name;  // 0.06 measured
    }
    EXPECT_FALSE(ahead.isBackground(kWidth / 2, kHeight / 2)) << c.name;
    // The header alone foretells what the decode takes, so the pool can plan on it.
    EXPECT_EQ(media::fittedForFramePeakBytes(path, kWidth, kWidth, kHeight), ready.peakBytes)
        << c.name;
  }
}

TEST(MediaTextTest, InkBoundsFrameWhatIsDrawn) {
  auto font = media::createFont("Georgia", 84);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->size(), 84);
  auto line = media::createTextLine("Summer in Lisbon", font, kTitleColor);
  media::Rect bounds = line->opticalBounds();
  EXPECT_GT(bounds.width, 400);
  EXPECT_LT(bounds.width, 1000);
  EXPECT_GT(bounds.height, 50);  // capitals of an 84-unit font
  EXPECT_LT(bounds.height, 110);
  EXPECT_GT(bounds.y, -5);  // nothing below the baseline but a little overshoot
  Canvas canvas;
  double x = 200, y = 300;
  canvas.context->setTextPosition(x, y);
  canvas.context->drawLine(*line);
  // Every changed pixel lies inside the bounds (plus antialiasing), and some lie inside.
  int left = static_cast<int>(x + bounds.x) - 2,
      right = static_cast<int>(x + bounds.x + bounds.width) + 2;
  int topRow = kHeight - static_cast<int>(y + bounds.y + bounds.height) - 2;
  int bottomRow = kHeight - static_cast<int>(y + bounds.y) + 2;
  int inside = 0, outside = 0;
  for (int row = 0; row < kHeight; row += 1) {
    for (int px = 0; px < 1400; px += 1) {
      if (canvas.isBackground(px, row)) continue;
      bool in = px >= left && px <= right && row >= topRow && row <= bottomRow;
      (in ? inside : outside) += 1;
    }
  }
  EXPECT_GT(inside, 1000);
  EXPECT_EQ(outside, 0);
}

TEST(MediaTextTest, EndTruncationKeepsTheLongestPrefixThatFits) {
  auto font = media::createFont("Georgia", 20);
  std::string title;
  for (int i = 0; i < 40; ++i) title += "Wide words ";
  auto line = media::createTextLine(title, font, kTitleColor);
  ASSERT_GT(line->opticalBounds().width, 1660);
  auto token = media::createTextLine("\u2026", font, kTitleColor);
  auto cut = media::createEndTruncatedLine(line, 1660, token);
  ASSERT_NE(cut, nullptr);
  EXPECT_LE(cut->opticalBounds().width, 1660);
  auto& text = dynamic_cast<media::PangoTextLine&>(*cut).text();
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 3), "\u2026");
  std::string prefix = text.substr(0, text.size() - 3);
  EXPECT_EQ(title.compare(0, prefix.size(), prefix), 0);
  // One more character would not fit.
  auto longer =
      media::createTextLine(title.substr(0, prefix.size() + 1) + "\u2026", font, kTitleColor);
  EXPECT_GT(std::max(longer->opticalBounds().width,
                     dynamic_cast<media::PangoTextLine&>(*longer).advance()),
            1660);
  // A line that fits is kept as it is.
  auto shortLine = media::createTextLine("Short", font, kTitleColor);
  EXPECT_EQ(media::createEndTruncatedLine(shortLine, 1660, token), shortLine);
}

TEST(MediaTextTest, TruncationNeverSplitsACharacter) {
  auto font = media::createFont("Georgia", 20);
  // Combining accents and emoji: a cut inside one would leave broken UTF-8 or a lone mark.
  std::string title;
  for (int i = 0; i < 200; ++i) title += "e\u0301\U0001F600";
  auto cut = media::createEndTruncatedLine(media::createTextLine(title, font, kTitleColor), 300,
                                           media::createTextLine("\u2026", font, kTitleColor));
  ASSERT_NE(cut, nullptr);
  const std::string& text = dynamic_cast<media::PangoTextLine&>(*cut).text();
  std::string prefix = text.substr(0, text.size() - 3);
  std::string unit = "e\u0301\U0001F600";
  ASSERT_FALSE(prefix.empty());
  std::size_t whole = prefix.size() / unit.size() * unit.size();
  // Only whole clusters: e+accent or emoji, never e without its accent.
  EXPECT_TRUE(prefix.size() == whole || prefix.size() == whole + 3) << prefix.size();
  EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
}

}  // namespace
