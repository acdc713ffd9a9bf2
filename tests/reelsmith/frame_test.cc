// Composition of the title card and of photo frames, against the stand-in media component.
#include "reelsmith/frame.h"

#include <gtest/gtest.h>

#include "fake_media.h"
#include "harness/temp_dir.h"
#include "reelsmith/movie.h"

namespace reelsmith {
namespace {

class ReelsmithFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    setColorSpace(media::createSRGBColorSpace());
  }

  Status compose(const std::optional<std::string>& photo, const std::string& title = "Summer") {
    return createFrame(*poolFromWriter(), photo, title, picture);
  }

  // The writer is kept in a member beside its pool, so both last for the whole test. Once pool_ is
  // reset, the next call makes a new writer, and the counter gives it another file name: m0.mp4,
  // then m1.mp4.
  std::shared_ptr<media::PixelBufferPool> poolFromWriter() {
    // The stand-in hands out its pool through a started writer, as the real one does.
    if (!pool_) {
      media::Error error;
      writer_ =
          media::createMovieWriter(dir_ / ("m" + std::to_string(counter_++) + ".mp4"), &error);
      writer_->startWriting();
      pool_ = writer_->pixelBufferPool();
    }
    return pool_;
  }

  harness::TempDir dir_;
  int counter_ = 0;
  std::unique_ptr<media::MovieWriter> writer_;
  std::shared_ptr<media::PixelBufferPool> pool_;
  std::shared_ptr<media::PixelBuffer> picture;
};

TEST_F(ReelsmithFrame, EveryFrameStartsAsOpaqueBackground) {
  fake::media().photos["/p/a.jpg"] = {800, 600};
  // The first pass is a title card and the second a photo, because both must begin with the same
  // single fill.
  for (const std::optional<std::string>& photo :
       {std::optional<std::string>(), std::optional<std::string>("/p/a.jpg")}) {
    fake::media().fills.clear();
    fake::media().fillColors.clear();
    ASSERT_TRUE(compose(photo).ok());
    ASSERT_EQ(fake::media().fills.size(), 1u);
    media::Rect all = fake::media().fills[0];
    EXPECT_EQ(all.x, 0);
    EXPECT_EQ(all.y, 0);
    EXPECT_EQ(all.width, 1920);
    EXPECT_EQ(all.height, 1080);
    media::Color color = fake::media().fillColors.at(0);
    EXPECT_EQ(color.red, 0.067);
    EXPECT_EQ(color.green, 0.085);
    EXPECT_EQ(color.blue, 0.1);
    EXPECT_EQ(color.alpha, 1);
    EXPECT_TRUE(picture);
    EXPECT_EQ(fake::media().buffersLocked, 0) << "the picture is handed back unlocked";
  }
}

TEST_F(ReelsmithFrame, TitleTakesTheLargestSizeThatFitsAndIsCentredOnItsInk) {
  // The stand-in's line is 0.5 unit per character and point wide.
  struct Case {
    size_t characters;
    double size;
  } cases[] = {{6, 84}, {39, 84}, {40, 80}, {100, 32}, {120, 24}};
  // At 84 points 39 characters are 39 x 84 x 0.5 = 1638 wide and keep that size. 40 would be 1680,
  // so they drop to 80 points and 1600; 120 would still be 1680 at 28 points and end at 24.
  for (const Case& c : cases) {
    fake::media().drawnTexts.clear();
    ASSERT_TRUE(compose(std::nullopt, std::string(c.characters, 'W')).ok());
    ASSERT_EQ(fake::media().drawnTexts.size(), 1u);
    const fake::DrawnText& text = fake::media().drawnTexts[0];
    EXPECT_EQ(text.size, c.size) << c.characters;
    EXPECT_EQ(text.text, std::string(c.characters, 'W'));
    // Six characters at 84 points have 252 units of ink, so x is 834 - 2 = 832 and y is 498 + 21 =
    // 519. The ink's offsets from the origin are taken out so that the visible letters are
    // centred, not the origin.
    double inkWidth = c.characters * c.size * 0.5;
    // The stand-in's ink starts 2 units right of the origin and 0.25 x size below it.
    EXPECT_DOUBLE_EQ(text.x, (1920 - inkWidth) * 0.5 - 2) << c.characters;
    EXPECT_DOUBLE_EQ(text.y, (1080 - c.size) * 0.5 + 0.25 * c.size) << c.characters;
    EXPECT_TRUE(fake::media().drawnImages.empty());
  }
}

TEST_F(ReelsmithFrame, TitleTooWideAtTwentyPointsIsCutAtTheEndWithAnEllipsis) {
  // At twice the usual width, 120 characters need 120 x 20 = 2400 units even at 20 points, which
  // is wider than the frame.
  fake::media().widthPerCharacterPoint = 1.0;
  std::string title(120, 'M');
  ASSERT_TRUE(compose(std::nullopt, title).ok());
  const fake::DrawnText& text = fake::media().drawnTexts.at(0);
  EXPECT_EQ(text.size, 20);
  EXPECT_EQ(text.text, std::string(10, 'M') + "…");
  // The cut line counts as 1660 wide, which puts its origin at 130 - 2 = 128.
  EXPECT_DOUBLE_EQ(text.x, (1920 - 1660) * 0.5 - 2);

  // Without a truncated line from the platform, the whole line is drawn.
  fake::media().truncationAvailable = false;
  fake::media().drawnTexts.clear();
  ASSERT_TRUE(compose(std::nullopt, title).ok());
  EXPECT_EQ(fake::media().drawnTexts.at(0).text, title);
  // The origin is negative here, -240 - 2 = -242: the uncut line stays centred and overhangs both
  // edges equally.
  EXPECT_DOUBLE_EQ(fake::media().drawnTexts.at(0).x, (1920 - 2400) * 0.5 - 2);
}

TEST_F(ReelsmithFrame, PhotoIsFittedAndCentredWithBarsOfBackground) {
  struct Case {
    int width, height;
    media::Rect drawn;
  } cases[] = {
      {4000, 3000, {240, 0, 1440, 1080}},  // landscape: bars left and right
      {3000, 4000, {555, 0, 810, 1080}},   // portrait
      {6000, 2000, {0, 220, 1920, 640}},   // panorama: bars above and below
      {640, 480, {240, 0, 1440, 1080}},    // small photos are enlarged
      {1920, 1080, {0, 0, 1920, 1080}},   {1, 1000, {959.46, 0, 1.08, 1080}},
  };
  // The smaller of 1920 / width and 1080 / height sets the scale. For 4000x3000 that is 0.36,
  // giving 1440x1080 with (1920 - 1440) / 2 = 240 on each side; for 6000x2000 it is 0.32, giving
  // 1920x640 with 220 above and below.
  for (const Case& c : cases) {
    std::string path = "/p/" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".jpg";
    fake::media().photos[path] = {c.width, c.height};
    fake::media().drawnImages.clear();
    ASSERT_TRUE(compose(path).ok()) << path;
    ASSERT_EQ(fake::media().drawnImages.size(), 1u);
    media::Rect r = fake::media().drawnImages[0];
    // The scale is often not exact in binary, so the rectangle is compared with a tiny tolerance.
    EXPECT_NEAR(r.x, c.drawn.x, 1e-9) << path;
    EXPECT_NEAR(r.y, c.drawn.y, 1e-9) << path;
    EXPECT_NEAR(r.width, c.drawn.width, 1e-9) << path;
    EXPECT_NEAR(r.height, c.drawn.height, 1e-9) << path;
    EXPECT_TRUE(fake::media().highInterpolation);
    EXPECT_TRUE(fake::media().drawnTexts.empty()) << "no title over a photo";
  }
}

TEST_F(ReelsmithFrame, FailuresReleaseTheBufferAndSayWhy) {
  struct Case {
    const char* name;
    void (*setUp)();
    std::optional<std::string> photo;
    std::string message;
  } cases[] = {
      {"unreadable photo", [] {}, "/photos/2024/IMG_0042.jpg",
       "Could not read the photo “IMG_0042.jpg”."},
      {"quotes in the name", [] {}, "/p/“odd” name.jpg",
       "Could not read the photo ““odd” name.jpg”."},
      {"a folder", [] {}, "/photos/album/", "Could not read the photo “album”."},
      {"no buffer", [] { fake::media().poolGivesBuffers = false; }, std::nullopt,
       "Could not encode the movie on this Mac."},
      {"no drawing context", [] { fake::media().contextsAvailable = false; }, std::nullopt,
       "Could not encode the movie on this Mac."},
  };
  for (const Case& c : cases) {
    fake::reset();
    // Without the cached pool, compose has to create a new writer and pool under the conditions
    // that setUp is about to arrange.
    pool_.reset();
    c.setUp();
    // Emptied first, so that a picture left by an earlier compose cannot be mistaken for this
    // case's result.
    picture.reset();
    Status status = compose(c.photo);
    EXPECT_EQ(status.description(), c.message) << c.name;
    EXPECT_FALSE(picture) << c.name;
    // A failure after the buffer was locked must still unlock it, so the count has to return to
    // zero.
    EXPECT_EQ(fake::media().buffersLocked, 0) << c.name;
  }
}

}  // namespace
}  // namespace reelsmith
