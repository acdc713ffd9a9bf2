// HEIC grids as phones write them, through the imaging module's own HEIF path: tiles put
// together, the rotation applied, the colours matched, and the thumbnail item used exactly
// when it shows the same picture at least at the size drawn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "harness/temp_dir.h"
#include "imaging/fixtures.h"
#include "imaging/phone_heic.h"
#include "platform/imaging/decode.h"
#include "platform/imaging/heif_grid.h"
#include "platform/imaging/heif_tiles.h"
#include "platform/imaging/runtime.h"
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

// Noise across 3 x 3 tiles, so that a tile out of its place shows.
fixtures::PhoneHeic noisyGrid() {
  fixtures::PhoneHeic photo;
  photo.width = 1100;
  photo.height = 1100;
  photo.rgb.resize(static_cast<std::size_t>(photo.width) * photo.height * 3);
  std::uint32_t state = 11;
  for (std::size_t i = 0; i < photo.rgb.size(); i += 3) {
    std::size_t x = i / 3 % photo.width;
    state = state * 1103515245 + 12345;
    photo.rgb[i] = static_cast<std::uint8_t>(x * 255 / photo.width);
    photo.rgb[i + 1] = static_cast<std::uint8_t>(state >> 24);
    photo.rgb[i + 2] = static_cast<std::uint8_t>(i / 3 / photo.width * 255 / photo.height);
  }
  photo.thumbnailWidth = 0;
  return photo;
}

struct Area {
  int left, top, width, height;
};

// The RGB bytes of an area of the image, evaluated on its own; empty when that fails.
std::vector<std::uint8_t> pixelsIn(VipsImage* image, Area a) {
  VipsImage* area = nullptr;
  std::vector<std::uint8_t> rows;
  if (vips_extract_area(image, &area, a.left, a.top, a.width, a.height, nullptr) != 0) {
    vips_error_clear();
    return rows;
  }
  imaging::ImageHandle held(area);
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(area, &size);
  if (pixels)
    rows.assign(static_cast<std::uint8_t*>(pixels), static_cast<std::uint8_t*>(pixels) + size);
  g_free(pixels);
  vips_error_clear();
  return rows;
}

// The same area cut from the bytes of the whole picture.
std::vector<std::uint8_t> cutFrom(const std::vector<std::uint8_t>& whole, int wholeWidth, Area a) {
  std::vector<std::uint8_t> rows;
  for (int y = a.top; y < a.top + a.height; ++y) {
    auto at = whole.begin() + (static_cast<std::ptrdiff_t>(y) * wholeWidth + a.left) * 3;
    rows.insert(rows.end(), at, at + a.width * 3);
  }
  return rows;
}

constexpr Area kWhole{0, 0, 1100, 1100};

// The noisy grid written, opened and its layout read; null when any of that fails.
struct OpenGrid {
  harness::TempDir dir;
  std::string path = dir / "noise.heic";
  support::UniqueFd fd;
  imaging::HeifGrid grid;
};

std::unique_ptr<OpenGrid> openNoisyGrid() {
  if (!imaging::start()) return nullptr;
  auto open = std::make_unique<OpenGrid>();
  fixtures::writePhoneHeic(open->path, noisyGrid());
  open->fd = support::UniqueFd(::open(open->path.c_str(), O_RDONLY | O_CLOEXEC));
  std::optional<imaging::HeifGrid> grid = imaging::readHeifGrid(open->fd.get());
  if (!grid) return nullptr;
  open->grid = *grid;
  return open;
}

// The decoder takes several tiles at once: the pixels are the same as one tile at a time
// gives, however many threads it has.
TEST(HeifDecode, AGridDecodesToTheSamePixelsOnOneThreadAndOnSeveral) {
  std::unique_ptr<OpenGrid> g = openNoisyGrid();
  ASSERT_TRUE(g);
  imaging::ImageHandle one = imaging::gridImage(g->fd.get(), g->grid, {}, 1, 1);
  imaging::ImageHandle four = imaging::gridImage(g->fd.get(), g->grid, {}, 1, 4);
  ASSERT_TRUE(one && four);
  std::vector<std::uint8_t> byOne = pixelsIn(one.get(), kWhole);
  ASSERT_EQ(byOne.size(), std::size_t{1100} * 1100 * 3);
  EXPECT_TRUE(pixelsIn(four.get(), kWhole) == byOne);
}

// libvips may ask for rows in any order: an earlier row of tiles, or a later one, starts
// the tiles again there, and every area holds what the whole picture holds there.
TEST(HeifDecode, RowsAskedOutOfTurnComeOutAsInTheWholePicture) {
  std::unique_ptr<OpenGrid> g = openNoisyGrid();
  ASSERT_TRUE(g);
  imaging::ImageHandle whole = imaging::gridImage(g->fd.get(), g->grid, {});
  ASSERT_TRUE(whole);
  std::vector<std::uint8_t> all = pixelsIn(whole.get(), kWhole);
  ASSERT_EQ(all.size(), std::size_t{1100} * 1100 * 3);
  imaging::ImageHandle image = imaging::gridImage(g->fd.get(), g->grid, {}, 1, 4);
  ASSERT_TRUE(image);
  for (Area a : {Area{0, 800, 1100, 300}, Area{100, 10, 700, 600}, Area{900, 600, 200, 200},
                 Area{0, 0, 10, 10}})
    EXPECT_TRUE(pixelsIn(image.get(), a) == cutFrom(all, 1100, a)) << a.left << "," << a.top;
}

// For a caller that resamples anyway, a grid comes shrunk by 2, 4 or 8 as its rows are
// made, as a JPEG comes shrunk on load; the fitted size is the box's either way.
TEST(HeifDecode, AGridIsShrunkOnLoadForACallerThatResamples) {
  harness::TempDir dir;
  std::string path = dir / "noise.heic";
  fixtures::writePhoneHeic(path, noisyGrid());
  struct Case {
    const char* name;
    int box;
    bool allowLarger, resample;
    int width, height;
  } cases[] = {
      {"to the box", 500, false, false, 500, 500},
      {"halved on load", 500, true, false, 550, 550},
      {"resampled on the way", 500, true, true, 300, 300},
      {"a quarter on load", 250, true, false, 275, 275},
      {"an eighth on load", 130, true, false, 138, 138},
      {"an eighth, then to the box", 130, false, false, 130, 130},
  };
  for (const Case& c : cases) {
    support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    imaging::DecodeRequest request{fd.get(), c.box, c.box};
    request.allowLarger = c.allowLarger;
    if (c.resample)
      request.resampleTo = [](imaging::PictureSize) { return imaging::PictureSize{300, 300}; };
    imaging::DecodeResult result = imaging::decode(request);
    ASSERT_TRUE(result.image) << c.name;
    EXPECT_EQ(result.image->width, c.width) << c.name;
    EXPECT_EQ(result.image->height, c.height) << c.name;
    EXPECT_EQ(result.image->fittedWidth, c.box) << c.name;
    EXPECT_EQ(result.image->fittedHeight, c.box) << c.name;
    EXPECT_EQ(result.image->resampled, c.resample) << c.name;
  }
  // Shrunk by 8 on load, every quadrant keeps its colour up to the tile edges.
  std::string quartered = dir / "quadrants.heic";
  fixtures::PhoneHeic photo = quadrants();
  photo.thumbnailWidth = 0;
  fixtures::writePhoneHeic(quartered, photo);
  imaging::DecodeResult small = decodeFile(quartered, 140);
  ASSERT_TRUE(small.image);
  EXPECT_EQ(small.image->width, 140);
  for (auto [fx, fy, colour] : {std::tuple{0.1, 0.1, kRed},
                                {0.45, 0.45, kRed},
                                {0.9, 0.1, kGreen},
                                {0.1, 0.9, kBlue},
                                {0.9, 0.9, kWhite}})
    EXPECT_TRUE(near(pixelAt(*small.image, fx, fy), colour))
        << fx << "," << fy << " " << text(pixelAt(*small.image, fx, fy));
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
  // Matched as the rows are made, whole or shrunk on load, or after the resampling a
  // caller asked for on the way.
  struct Case {
    const char* name;
    int box;
    bool resample;
  } cases[] = {{"rows", 320, false},
               {"rows shrunk on load", 140, false},
               {"resampled on the way", 250, true}};
  for (const Case& c : cases) {
    support::UniqueFd fd(::open((dir / "p3.heic").c_str(), O_RDONLY | O_CLOEXEC));
    imaging::DecodeRequest request{fd.get(), c.box, c.box};
    if (c.resample) {
      request.allowLarger = true;
      request.resampleTo = [](imaging::PictureSize) { return imaging::PictureSize{90, 60}; };
    }
    imaging::DecodeResult result = imaging::decode(request);
    ASSERT_TRUE(result.image) << c.name;
    EXPECT_EQ(result.image->resampled, c.resample) << c.name;
    EXPECT_TRUE(near(pixelAt(*result.image, 0.5, 0.5), kRed, 8))
        << c.name << " " << text(pixelAt(*result.image, 0.5, 0.5));
  }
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

// A HEIC of one HEVC picture (what libvips and libheif's tools write) is decoded as a grid
// of one tile; one of odd sides, which the encoder pads and crops again (a "clap" box), and
// one in 4:4:4 are left to libheif. All come out whole.
TEST(HeifDecode, ASinglePictureIsDecodedAsAGridOfOneTile) {
  harness::TempDir dir;
  struct Case {
    int width, height;
    const char* options;
    bool oneTile;
  } cases[] = {
      {1000, 600, "", true},
      {999, 601, "", false},
      {1000, 600, "[subsample-mode=off]", false},  // 4:4:4
  };
  for (const Case& c : cases) {
    fixtures::PhoneHeic photo = quadrants(c.width, c.height);
    std::string path = dir / (std::to_string(c.width) + ".heic");
    fixtures::writePixels(path + c.options, photo.rgb, c.width, c.height, 3);
    support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::optional<imaging::HeifGrid> grid = imaging::readHeifGrid(fd.get());
    ASSERT_EQ(grid.has_value(), c.oneTile) << c.width;
    if (grid) {
      EXPECT_EQ(grid->rows * grid->columns, 1);
      EXPECT_EQ(grid->tileWidth, c.width);
    }
    imaging::DecodeResult result = decodeFile(path, 320);
    ASSERT_TRUE(result.image) << c.width;
    const imaging::DecodedImage& image = *result.image;
    EXPECT_EQ(image.width, 320) << c.width;
    EXPECT_TRUE(near(pixelAt(image, 0.1, 0.1), kRed)) << text(pixelAt(image, 0.1, 0.1));
    EXPECT_TRUE(near(pixelAt(image, 0.9, 0.1), kGreen)) << text(pixelAt(image, 0.9, 0.1));
    EXPECT_TRUE(near(pixelAt(image, 0.1, 0.9), kBlue)) << text(pixelAt(image, 0.1, 0.9));
    EXPECT_TRUE(near(pixelAt(image, 0.9, 0.9), kWhite)) << text(pixelAt(image, 0.9, 0.9));
    // Cut short, it is unreadable either way.
    std::string bytes = harness::read_file(path);
    fixtures::truncateBy(path, bytes.size() / 2);
    EXPECT_FALSE(decodeFile(path, 320).image) << c.width;
  }
}

// Pictures libheif decodes whole (AV1, HEVC in 4:4:4, with alpha) are shrunk by 4 or 8 as
// their rows are made for a small box: the colours and the alpha of each quadrant stay.
TEST(HeifDecode, WholePicturesAreShrunkOnLoadWithTheirColoursAndAlpha) {
  harness::TempDir dir;
  struct Case {
    const char* name;
    int bands;
  } cases[] = {
      {"opaque.avif[subsample-mode=on]", 3},
      {"alpha.avif", 4},
      {"full-chroma.heic[subsample-mode=off]", 3},
  };
  constexpr int kWidth = 1200, kHeight = 900;
  for (const Case& c : cases) {
    fixtures::PhoneHeic photo = quadrants(kWidth, kHeight);
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i < photo.rgb.size(); i += 3) {
      pixels.insert(pixels.end(), photo.rgb.begin() + i, photo.rgb.begin() + i + 3);
      // Half transparent on the right.
      if (c.bands == 4) pixels.push_back(i / 3 % kWidth >= kWidth / 2 ? 128 : 255);
    }
    std::string name = c.name;
    std::string path = dir / name.substr(0, name.find('['));
    fixtures::writePixels(dir / name, pixels, kWidth, kHeight, c.bands);
    imaging::DecodeResult result = decodeFile(path, 140);
    ASSERT_TRUE(result.image) << c.name;
    const imaging::DecodedImage& image = *result.image;
    EXPECT_EQ(image.width, 140) << c.name;
    EXPECT_EQ(image.height, 105) << c.name;
    for (double fx : {0.05, 0.3, 0.45}) {
      EXPECT_TRUE(near(pixelAt(image, fx, 0.2), kRed)) << c.name << text(pixelAt(image, fx, 0.2));
      EXPECT_TRUE(near(pixelAt(image, fx, 0.8), kBlue)) << c.name << text(pixelAt(image, fx, 0.8));
    }
    if (c.bands == 4) {
      auto alphaAt = [&image](double fx) {
        int x = static_cast<int>(fx * image.width), y = image.height / 2;
        return image.pixels.get()[y * image.stride + x * 4 + 3];
      };
      EXPECT_EQ(alphaAt(0.2), 255) << c.name;
      EXPECT_NEAR(alphaAt(0.8), 128, 2) << c.name;
    } else {
      for (double fx : {0.55, 0.7, 0.95})
        EXPECT_TRUE(near(pixelAt(image, fx, 0.2), kGreen))
            << c.name << text(pixelAt(image, fx, 0.2));
    }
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

// A tile of the middle row that cannot be parsed, or whose unit is of a reserved kind the
// decoder skips, giving no picture: with the file whole and the decoder's threads on the
// tiles after it, the photo is unreadable, not patched, and an area asked for alone holds
// either what the intact file holds there or nothing. (Garbage inside a unit's picture data
// decodes to a wrong picture: the tiles carry no checksum.)
TEST(HeifDecode, ATileThatGivesNoPictureMakesThePhotoUnreadable) {
  std::unique_ptr<OpenGrid> g = openNoisyGrid();
  ASSERT_TRUE(g);
  const imaging::HeifGrid* grid = &g->grid;
  ASSERT_EQ(grid->tiles.size(), 9u);
  imaging::ImageHandle reference = imaging::gridImage(g->fd.get(), *grid, {});
  std::vector<std::uint8_t> all = pixelsIn(reference.get(), kWhole);
  ASSERT_FALSE(all.empty());
  const std::uint64_t tile = grid->tiles[4].front().offset;
  struct Case {
    const char* name;
    std::uint64_t at;
    std::string bytes;
  } cases[] = {
      {"unparsable", tile, std::string(16, '\xff')},
      {"a reserved unit", tile + 4, std::string(1, '\x60')},  // NAL type 48
  };
  for (const Case& c : cases) {
    std::string path = g->dir / "damaged.heic";
    harness::write_file(path, harness::read_file(g->path));
    support::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::pwrite(fd.get(), c.bytes.data(), c.bytes.size(), static_cast<off_t>(c.at)),
              static_cast<ssize_t>(c.bytes.size()));
    for (int box : {320, 1100}) {
      imaging::DecodeResult result = decodeFile(path, box);
      EXPECT_FALSE(result.image) << c.name << " " << box;
      EXPECT_EQ(result.failure, imaging::DecodeFailure::unreadable) << c.name << " " << box;
    }
    imaging::ImageHandle image = imaging::gridImage(fd.get(), *grid, {}, 1, 4);
    ASSERT_TRUE(image);
    // The last row of tiles, the first, then the damaged one: each starts the tiles again.
    for (Area a : {Area{0, 1030, 1100, 70}, Area{0, 0, 1100, 300}, Area{0, 600, 1100, 100}}) {
      std::vector<std::uint8_t> got = pixelsIn(image.get(), a);
      EXPECT_TRUE(got.empty() || got == cutFrom(all, 1100, a)) << c.name << " at " << a.top;
    }
  }
}

}  // namespace
