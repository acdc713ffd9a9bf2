// HEIC grids as phones write them, through the imaging module's own HEIF path: tiles put
// together, the rotation applied, the colours matched, and the thumbnail item used exactly
// when it shows the same picture at least at the size drawn.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness/temp_dir.h"
#include "imaging/fixtures.h"
#include "imaging/phone_heic.h"
#include "platform/imaging/decode.h"
#include "platform/imaging/heif_grid.h"
#include "platform/support/unique_fd.h"

namespace {

using fixtures::Rgb;

constexpr Rgb kRed{220, 30, 30}, kGreen{40, 200, 60}, kBlue{30, 30, 220}, kWhite{250, 250, 250};
constexpr Rgb kGrey{128, 128, 128};

// Stored 1200 x 900 (three tiles across, two down, the last ones cropped): quadrants red,
// green / blue, white.
fixtures::PhoneHeic quadrants(int width = 1200, int height = 900) {
  fixtures::PhoneHeic photo;
  photo.width = width;
  photo.height = height;
  photo.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool right = x >= width / 2, bottom = y >= height / 2;
      Rgb c = bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
      std::uint8_t* p = &photo.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(c.r);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.b);
    }
  photo.quality = 90;
  return photo;
}

std::vector<std::uint8_t> plain(Rgb colour, int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = static_cast<std::uint8_t>(colour.r);
    rgb[i + 1] = static_cast<std::uint8_t>(colour.g);
    rgb[i + 2] = static_cast<std::uint8_t>(colour.b);
  }
  return rgb;
}

imaging::DecodeResult decodeFile(const std::string& path, int box) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid()) << path;
  return imaging::decode({fd.get(), box, box});
}

Rgb pixelAt(const imaging::DecodedImage& image, double fx, double fy) {
  int x = static_cast<int>(fx * image.width), y = static_cast<int>(fy * image.height);
  const std::uint8_t* p = image.pixels.get() + y * image.stride + x * 4;
  return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b, int tolerance = 12) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string text(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

TEST(HeifDecode, AGridComesOutWholeAndTurnedAsTheFileSays) {
  harness::TempDir dir;
  struct Case {
    int quarterTurns;
    int width, height;  // upright
    Rgb topLeft, topRight, bottomLeft;
  } cases[] = {
      {0, 1200, 900, kRed, kGreen, kBlue},
      {3, 900, 1200, kBlue, kRed, kWhite},  // a quarter clockwise, as phones held upright
      {2, 1200, 900, kWhite, kBlue, kGreen},
  };
  for (const Case& c : cases) {
    fixtures::PhoneHeic photo = quadrants();
    photo.thumbnailWidth = 0;
    photo.quarterTurns = c.quarterTurns;
    photo.exifOrientation = c.quarterTurns == 3 ? 6 : c.quarterTurns == 2 ? 3 : 1;
    std::string path = dir / ("turned" + std::to_string(c.quarterTurns) + ".heic");
    fixtures::writePhoneHeic(path, photo);
    imaging::DecodeResult result = decodeFile(path, 1920);
    ASSERT_TRUE(result.image) << c.quarterTurns;
    const imaging::DecodedImage& image = *result.image;
    EXPECT_EQ(image.width, c.width) << c.quarterTurns;
    EXPECT_EQ(image.height, c.height) << c.quarterTurns;
    EXPECT_TRUE(near(pixelAt(image, 0.1, 0.1), c.topLeft)) << text(pixelAt(image, 0.1, 0.1));
    EXPECT_TRUE(near(pixelAt(image, 0.9, 0.1), c.topRight)) << text(pixelAt(image, 0.9, 0.1));
    EXPECT_TRUE(near(pixelAt(image, 0.1, 0.9), c.bottomLeft)) << text(pixelAt(image, 0.1, 0.9));
    // Across the tile edges (at 512 and 1024 stored) nothing is missing.
    EXPECT_TRUE(near(pixelAt(image, 0.25, 0.25), c.topLeft));
  }
}

TEST(HeifDecode, ColoursUnderTheDisplayP3ProfileAreMatchedToSrgb) {
  harness::TempDir dir;
  fixtures::PhoneHeic photo;
  photo.width = 600;
  photo.height = 400;
  photo.icc = fixtures::iccProfile(fixtures::Profile::displayP3);
  Rgb stored = fixtures::storedValues(kRed, fixtures::Profile::displayP3);
  photo.rgb = plain(stored, photo.width, photo.height);
  photo.thumbnailWidth = 0;
  photo.quality = 95;
  fixtures::writePhoneHeic(dir / "p3.heic", photo);
  imaging::DecodeResult result = decodeFile(dir / "p3.heic", 320);
  ASSERT_TRUE(result.image);
  EXPECT_TRUE(near(pixelAt(*result.image, 0.5, 0.5), kRed, 8))
      << text(pixelAt(*result.image, 0.5, 0.5));
}

// The thumbnail is painted grey, the photo in quadrants: what comes out shows which was
// decoded.
TEST(HeifDecode, TheThumbnailItemServesOnlyWhenItIsTheSamePictureLargeEnough) {
  harness::TempDir dir;
  struct Case {
    const char* name;
    int thumbWidth, thumbHeight;
    int quarterTurns;
    int box;
    bool thumbnailUsed;
  } cases[] = {
      {"320 x 240 for a 320 box", 320, 240, 0, 320, true},
      {"320 x 240 turned with the photo", 320, 240, 3, 320, true},
      {"400 x 300 for a 320 box", 400, 300, 0, 320, true},
      {"320 x 240 for a 640 box", 320, 240, 0, 640, false},
      {"another aspect: 320 x 320", 320, 320, 0, 160, false},
      {"another aspect: 320 x 200", 320, 200, 0, 160, false},
  };
  for (const Case& c : cases) {
    fixtures::PhoneHeic photo = quadrants();
    photo.thumbnailWidth = c.thumbWidth;
    photo.thumbnailHeight = c.thumbHeight;
    photo.thumbnailRgb = plain(kGrey, c.thumbWidth, c.thumbHeight);
    photo.quarterTurns = c.quarterTurns;
    std::string path = dir / "thumbnail.heic";
    fixtures::writePhoneHeic(path, photo);
    imaging::DecodeResult result = decodeFile(path, c.box);
    ASSERT_TRUE(result.image) << c.name;
    const imaging::DecodedImage& image = *result.image;
    bool portrait = c.quarterTurns % 2 == 1;
    EXPECT_EQ(image.width, portrait ? c.box * 3 / 4 : c.box) << c.name;
    EXPECT_EQ(image.height, portrait ? c.box : c.box * 3 / 4) << c.name;
    Rgb corner = pixelAt(image, 0.1, 0.1);
    EXPECT_EQ(near(corner, kGrey), c.thumbnailUsed) << c.name << " " << text(corner);
  }
}

// The boxes are read as phones lay them out; a tile's data beyond the end of the file
// leaves the file to libheif.
TEST(HeifDecode, TheGridLayoutIsReadFromItsBoxes) {
  harness::TempDir dir;
  fixtures::PhoneHeic photo = quadrants();
  photo.quarterTurns = 3;
  photo.exifOrientation = 6;
  std::string path = dir / "grid.heic";
  fixtures::writePhoneHeic(path, photo);
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::optional<imaging::HeifGrid> grid = imaging::readHeifGrid(fd.get());
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->rows, 2);
  EXPECT_EQ(grid->columns, 3);
  EXPECT_EQ(grid->width, 1200);
  EXPECT_EQ(grid->height, 900);
  EXPECT_EQ(grid->tileWidth, 512);
  EXPECT_EQ(grid->tileHeight, 512);
  EXPECT_EQ(grid->quarterTurns, 3);
  EXPECT_EQ(grid->tiles.size(), 6u);
  EXPECT_FALSE(grid->decoderConfiguration.empty());

  std::string bytes = harness::read_file(path);
  harness::write_file(dir / "cut.heic", bytes.substr(0, bytes.size() * 2 / 3));
  support::UniqueFd cut(::open((dir / "cut.heic").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(imaging::readHeifGrid(cut.get()));
}

TEST(HeifDecode, ADamagedTileMakesThePhotoUnreadable) {
  harness::TempDir dir;
  fixtures::PhoneHeic photo = quadrants();
  photo.thumbnailWidth = 0;
  std::string path = dir / "damaged.heic";
  fixtures::writePhoneHeic(path, photo);
  std::string bytes = harness::read_file(path);
  fixtures::truncateBy(path, bytes.size() / 3);  // the last tiles are gone
  imaging::DecodeResult result = decodeFile(path, 320);
  EXPECT_FALSE(result.image);
  EXPECT_EQ(result.failure, imaging::DecodeFailure::unreadable);
}

}  // namespace
