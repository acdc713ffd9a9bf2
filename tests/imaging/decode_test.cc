/*
 * Checks the photo decoder from the outside: fixture files are written into a temporary directory,
 * opened as descriptors and decoded into a box, and the result's size, pixels or failure reason is
 * compared with values worked out by hand. Most tests go through decodeFile, while those that need
 * another request field, such as a cancel flag, a layout or a resampling callback, fill in a
 * DecodeRequest themselves. Pictures are flat colours or quadrants where pixels are compared, so
 * that a small tolerance absorbs the rounding of lossy formats, and noise where missing data must
 * not go unnoticed. A request carries a bare descriptor number, so the UniqueFd it came from has
 * to stay in scope until the decode returns.
 */
#include "platform/imaging/decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness/run_program.h"
#include "harness/temp_dir.h"
#include "imaging/fixtures.h"
#include "platform/support/unique_fd.h"

namespace {

using fixtures::Rgb;
using imaging::DecodeFailure;
using imaging::DecodeRequest;
using imaging::DecodeResult;

support::UniqueFd openPhoto(const std::string& path) {
  return support::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The validity check is an EXPECT because ASSERT macros return without a value and so cannot be
// used in a function that returns a result.
DecodeResult decodeFile(const std::string& path, int width = 1920, int height = 1920,
                        bool aspectFit = true) {
  support::UniqueFd fd = openPhoto(path);
  EXPECT_TRUE(fd.valid()) << path;
  return imaging::decode({fd.get(), width, height, aspectFit});
}

// Rows are stride bytes apart and pixels four bytes, so (5, 3) starts at 3 * stride + 20. The
// first three bytes are taken as red, green and blue, which holds for the rgba layout but not for
// a bgra one. Nothing checks the range of x and y.
Rgb pixelAt(const imaging::DecodedImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels.get() + y * image.stride + static_cast<std::size_t>(x) * 4;
  return {p[0], p[1], p[2]};
}

// Each two of these colours differ by at least 170 in some channel, far more than the tolerance of
// 12 in the orientation test, so one quadrant cannot pass for another.
constexpr Rgb kRed{220, 30, 30}, kGreen{40, 200, 60}, kBlue{30, 30, 220}, kWhite{250, 250, 250};

// The upright picture: four quadrants, so that every turn and mirror shows.
Rgb quadrant(int x, int y, int width, int height) {
  // The middle column and row belong to the right and bottom halves: at width 96, x = 47 is left
  // and x = 48 is right.
  bool right = x >= width / 2, bottom = y >= height / 2;
  return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

// The stored pixels that orientation `tag` turns into the upright width x height picture.
std::vector<std::uint8_t> storedFor(int tag, int width, int height, int* storedWidth,
                                    int* storedHeight) {
  // Tags 5 to 8 swap the axes, so an upright 96 x 64 picture is stored as 64 x 96.
  bool turned = tag >= 5;
  *storedWidth = turned ? height : width;
  *storedHeight = turned ? width : height;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  for (int sy = 0; sy < *storedHeight; ++sy) {
    for (int sx = 0; sx < *storedWidth; ++sx) {
      // Where the stored pixel (sx, sy) lands upright, by the EXIF definitions.
      int lastX = *storedWidth - 1, lastY = *storedHeight - 1;
      // Tag 1, which falls to the default case, keeps these coordinates: the stored pixels are
      // already upright.
      int ux = sx, uy = sy;
      switch (tag) {
        case 2:
          ux = lastX - sx;
          break;
        case 3:
          ux = lastX - sx;
          uy = lastY - sy;
          break;
        case 4:
          uy = lastY - sy;
          break;
        case 5:
          ux = sy;
          uy = sx;
          break;
        // For an upright 96 x 64 picture the stored size is 64 x 96, so lastY is 95 and the stored
        // corner (0, 0) lands at (95, 0), the upper right. Tag 8 sends the same corner to (0, 63),
        // the lower left.
        case 6:
          ux = lastY - sy;
          uy = sx;
          break;
        case 7:
          ux = lastY - sy;
          uy = lastX - sx;
          break;
        case 8:
          ux = sy;
          uy = lastX - sx;
          break;
        default:
          break;
      }
      // The colour is looked up at the upright position but written at the stored one, so the
      // mapping is needed in one direction only. The width and height here are the upright ones,
      // not the stored ones.
      Rgb c = quadrant(ux, uy, width, height);
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(sy) * *storedWidth + sx) * 3];
      p[0] = static_cast<std::uint8_t>(c.r);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.b);
    }
  }
  return pixels;
}

TEST(ImagingDecode, EveryOrientationComesOutUpright) {
  harness::TempDir dir;
  // The sides differ, so a quarter turn that is left out shows in the size as well as in the
  // colours.
  constexpr int kWidth = 96, kHeight = 64;
  for (int tag = 1; tag <= 8; ++tag) {
    int storedWidth = 0, storedHeight = 0;
    std::vector<std::uint8_t> pixels = storedFor(tag, kWidth, kHeight, &storedWidth, &storedHeight);
    std::string path = dir / ("turned-" + std::to_string(tag) + ".jpg");
    fixtures::writePixels(path, pixels, storedWidth, storedHeight, 3, {}, tag);
    // Both roads: shrunk on load only, and resampled to the exact box.
    for (bool allowLarger : {false, true}) {
      support::UniqueFd fd = openPhoto(path);
      // Halving 96 x 64 fits this box at 48 x 32. The fitted size is expected to be that on both
      // roads, even where the returned picture is larger.
      DecodeRequest request{fd.get(), 48, 48};
      request.allowLarger = allowLarger;
      DecodeResult result = imaging::decode(request);
      ASSERT_TRUE(result.image) << "orientation " << tag;
      const imaging::DecodedImage& image = *result.image;
      EXPECT_EQ(image.fittedWidth, 48) << "orientation " << tag;
      EXPECT_EQ(image.fittedHeight, 32) << "orientation " << tag;
      // With allowLarger the exact size is left open, so the 3:2 shape is checked instead: 48 * 2
      // equals 32 * 3.
      ASSERT_EQ(image.width * 2, image.height * 3) << "orientation " << tag;
      int w = image.width, h = image.height;
      // The middle of each quadrant, (12, 8), (36, 8), (12, 24) and (36, 24) at 48 x 32, keeps
      // clear of the borders, where JPEG and resampling blend neighbouring colours.
      struct Spot {
        int x, y;
      } spots[] = {{w / 4, h / 4}, {w * 3 / 4, h / 4}, {w / 4, h * 3 / 4}, {w * 3 / 4, h * 3 / 4}};
      for (Spot s : spots) {
        Rgb want = quadrant(s.x, s.y, w, h), got = pixelAt(image, s.x, s.y);
        EXPECT_TRUE(near(got, want, 12))
            << "orientation " << tag << " at " << s.x << "," << s.y << ": " << text(got);
      }
    }
  }
}

// Fitting takes the smaller of the two scales and filling the larger: 1280 x 960 in a 320 box
// becomes 320 x 240 when fitted, but 427 x 320 when filled, since 1280 / 3 is 426.67. A 100 x 50
// picture keeps its size either way. For the panoramas the short side is rounded once from the
// exact scale: 400 * 320 / 6000 is 21.33, so 21.
TEST(ImagingDecode, FitsOrFillsTheBoxAndNeverEnlarges) {
  harness::TempDir dir;
  struct Case {
    int width, height, boxWidth, boxHeight;
    bool fit;
    int expectedWidth, expectedHeight;
    const char* format = "png";
  } cases[] = {
      {1280, 960, 320, 320, true, 320, 240},
      {960, 1280, 320, 320, true, 240, 320},
      {1280, 960, 320, 320, false, 427, 320},
      {100, 50, 320, 320, true, 100, 50},
      {100, 50, 320, 320, false, 100, 50},
      {3000, 1000, 1920, 1920, true, 1920, 640},
      // Panoramas and tall photos: the exact fit, not one a rounded side shrinks again.
      {6000, 400, 320, 320, true, 320, 21},
      {400, 6000, 320, 320, true, 21, 320},
      {3000, 500, 320, 320, true, 320, 53},
      {6000, 400, 320, 320, true, 320, 21, "jpg"},
      {3000, 500, 320, 320, true, 320, 53, "jpg"},
      {6000, 1000, 320, 320, true, 320, 53, "bmp"},
  };
  for (const Case& c : cases) {
    std::string path =
        dir / (std::to_string(c.width) + "x" + std::to_string(c.height) + "." + c.format);
    if (std::string(c.format) == "bmp")
      fixtures::writeBmp(path, kGreen, c.width, c.height);
    else
      fixtures::writePatch(path, kGreen, fixtures::Profile::none, c.width, c.height);
    DecodeResult result = decodeFile(path, c.boxWidth, c.boxHeight, c.fit);
    ASSERT_TRUE(result.image) << path;
    EXPECT_EQ(result.image->width, c.expectedWidth) << path << (c.fit ? " fit" : " fill");
    EXPECT_EQ(result.image->height, c.expectedHeight) << path << (c.fit ? " fit" : " fill");
    // Rows are expected without padding, four bytes for each pixel.
    EXPECT_EQ(result.image->stride, static_cast<std::size_t>(result.image->width) * 4);
  }
}

// Resampling while decoding is only taken where the colours stay as decoded: not before a
// colour conversion or premultiplying.
TEST(ImagingDecode, ResamplesOnTheWayOnlyWhereTheColoursStayAsDecoded) {
  harness::TempDir dir;
  struct Case {
    const char* name;
    int bands;
    fixtures::Profile profile;
    int orientation;
    bool resampled;
  } cases[] = {
      {"plain.jpg", 3, fixtures::Profile::none, 1, true},
      {"srgb.png", 3, fixtures::Profile::srgb, 1, true},
      {"grey.png", 1, fixtures::Profile::none, 1, true},
      {"turned.jpg", 3, fixtures::Profile::none, 8, true},
      {"adobe.jpg", 3, fixtures::Profile::adobeRgb, 1, false},
      {"alpha.png", 4, fixtures::Profile::none, 1, false},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    // A flat grey is enough, as this test looks at sizes and at the resampled flag, not at
    // colours.
    std::vector<std::uint8_t> pixels(std::size_t{1000} * 600 * c.bands, 128);
    fixtures::writePixels(path, pixels, 1000, 600, c.bands, fixtures::iccProfile(c.profile),
                          c.orientation);
    support::UniqueFd fd = openPhoto(path);
    imaging::PictureSize asked;
    DecodeRequest request{fd.get(), 400, 400};
    // The callback notes the fitted size it is offered and answers with 123 x 45, which no fit of
    // this picture would give, so finding that size in the result proves that the answer was used.
    request.resampleTo = [&](imaging::PictureSize fitted) {
      asked = fitted;
      return imaging::PictureSize{123, 45};
    };
    DecodeResult result = imaging::decode(request);
    ASSERT_TRUE(result.image) << c.name;
    EXPECT_EQ(result.image->resampled, c.resampled) << c.name;
    // Turned a quarter, the 1000 x 600 picture stands 240 x 400 in the box.
    int fitted = c.orientation == 8 ? 240 : 400;
    // Without resampling the picture has the fitted size. With it, width follows the callback
    // while fittedWidth still reports the fit.
    EXPECT_EQ(result.image->width, c.resampled ? 123 : fitted) << c.name;
    EXPECT_EQ(result.image->fittedWidth, fitted) << c.name;
    if (c.resampled) {
      EXPECT_EQ(asked.width, fitted) << c.name;
      EXPECT_EQ(result.image->height, 45) << c.name;
    }
  }
}

TEST(ImagingDecode, DamagedFilesAreUnreadable) {
  harness::TempDir dir;
  struct Case {
    const char* name;
    std::size_t cut;  // bytes taken off the end; 0: half the file
  } cases[] = {
      {"short.png", 30}, {"half.png", 0},    {"short.jpg", 30}, {"half.jpg", 0},
      {"half.gif", 0},   {"half.webp", 0},   {"half.tif", 0},   {"half.heic", 0},
      {"short.gif", 30}, {"short.webp", 30}, {"short.tif", 30}, {"short.heic", 30},
  };
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    // Noise, so that no format can guess the missing part.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(64) * 48 * 3);
    // A fixed seed gives the same noise on each run. The unsigned product wraps at 32 bits and the
    // top byte is kept: from 7 the next state is 3429651764, whose top byte is 204.
    std::uint32_t state = 7;
    for (auto& v : pixels)
      v = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
    fixtures::writePixels(path, pixels, 64, 48, 3);
    // The whole file has to decode first, or a failure after the cut would say nothing about the
    // cut.
    ASSERT_TRUE(decodeFile(path).image) << c.name << " decodes whole";
    std::size_t size = harness::read_file(path).size();
    fixtures::truncateBy(path, c.cut ? c.cut : size / 2);
    DecodeResult result = decodeFile(path);
    EXPECT_FALSE(result.image) << c.name;
    EXPECT_EQ(result.failure, DecodeFailure::unreadable) << c.name;
  }
  // Neither of these holds a picture at all, whatever the extension says: one is plain text, the
  // other has no bytes.
  harness::write_file(dir / "words.jpg", "these are words, not a picture\n");
  harness::write_file(dir / "empty.png", "");
  for (const char* name : {"words.jpg", "empty.png"})
    EXPECT_EQ(decodeFile(dir / name).failure, DecodeFailure::unreadable) << name;
}

// The cases sit on both sides of each limit: 12000 x 10000 is exactly 120 million pixels and
// passes as a progressive JPEG, while one more column makes 120,010,000 and is refused. Baseline
// JPEGs get the same pair at 200 million.
TEST(ImagingDecode, DeclaredSizesBeyondTheLimitsAreRefusedFromTheHeader) {
  harness::TempDir dir;
  std::string bomb = fixtures::gifDeclaring(65535, 65535);
  // 35 bytes that declare 4,294,836,225 pixels: the size on disk gives no hint of the decoded
  // size.
  EXPECT_EQ(bomb.size(), 35u);
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;  // from the header; otherwise libjpeg fills the missing data in
  } cases[] = {
      {"bomb.gif", bomb, true},
      {"30000.gif", fixtures::gifDeclaring(30000, 30000), true},
      {"over-120-megapixels.gif", fixtures::gifDeclaring(12001, 10000), true},
      {"progressive-120.jpg", fixtures::jpegDeclaring(dir.path(), true, 1, 12000, 10000), false},
      {"progressive-over-120.jpg", fixtures::jpegDeclaring(dir.path(), true, 1, 12001, 10000),
       true},
      {"baseline-200.jpg", fixtures::jpegDeclaring(dir.path(), false, 1, 20000, 10000), false},
      {"baseline-over-200.jpg", fixtures::jpegDeclaring(dir.path(), false, 1, 20001, 10000), true},
      {"baseline-widest.jpg", fixtures::jpegDeclaring(dir.path(), false, 1, 65535, 100), false},
  };
  for (const Case& c : cases) {
    harness::write_file(dir / c.name, c.bytes);
    // A small box keeps the decode of what is accepted short: JPEGs shrink on load.
    DecodeResult result = decodeFile(dir / c.name, 16, 16);
    if (c.refused) {
      EXPECT_FALSE(result.image) << c.name;
      EXPECT_EQ(result.failure, DecodeFailure::tooLarge) << c.name;
    } else {
      // An accepted header does not promise a picture, as these files lack most of their data. Any
      // outcome passes except a refusal for size.
      EXPECT_TRUE(result.image || result.failure != DecodeFailure::tooLarge) << c.name;
    }
  }
}

// libvips reads BMP only through a loader it does not trust; FFmpeg's decoder reads it.
// Animated AVIF from the web: its first frame, the sequence's primary image, as for GIF and
// WebP. FFmpeg writes the fixture and counts its frames.
TEST(ImagingDecode, AvifSequencesShowTheirFirstFrame) {
  harness::TempDir dir;
  std::string path = dir / "animated.avif";
  fixtures::writeAvifSequence(path, 64, 48);
  harness::RunOptions count;
  count.args = {
      "-v",      "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
      "csv=p=0", path};
  harness::RunResult frames = harness::run("/usr/bin/ffprobe", count);
  // Checked before decoding, since a file with a single frame would pass the rest of the test
  // without showing which frame was chosen.
  ASSERT_EQ(frames.out, "3\n") << "not a sequence of three frames";
  // The first four bytes are the box's length. After them come the box type ftyp and the major
  // brand avis, which marks an image sequence, where a still AVIF has avif.
  ASSERT_EQ(harness::read_file(path).substr(4, 8), "ftypavis");

  DecodeResult result = decodeFile(path, 320, 320);
  ASSERT_TRUE(result.image);
  EXPECT_EQ(result.image->width, 64);
  Rgb centre = pixelAt(*result.image, 32, 24);
  EXPECT_TRUE(near(centre, {220, 30, 30}, 8)) << text(centre);
  support::UniqueFd fd = openPhoto(path);
  // The size query has to agree with the decoded picture, here on a descriptor of its own.
  std::optional<imaging::PictureSize> size = imaging::uprightSize(fd.get());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 64);
  EXPECT_EQ(size->height, 48);
}

TEST(ImagingDecode, BitmapsDecodeThroughFfmpegUnderTheSameLimits) {
  harness::TempDir dir;
  fixtures::writeBmp(dir / "photo.bmp", kGreen, 640, 480);
  DecodeResult result = decodeFile(dir / "photo.bmp", 320, 320);
  ASSERT_TRUE(result.image);
  EXPECT_EQ(result.image->width, 320);
  EXPECT_EQ(result.image->height, 240);
  EXPECT_TRUE(near(pixelAt(*result.image, 160, 120), kGreen, 1))
      << text(pixelAt(*result.image, 160, 120));
  fixtures::writeBmp(dir / "bomb.bmp", kGreen, 4, 4, 65535, 65535);
  fixtures::writeBmp(dir / "cut.bmp", kGreen, 64, 48);
  fixtures::truncateBy(dir / "cut.bmp", 100);
  for (const char* name : {"bomb.bmp", "cut.bmp"}) {
    // Only the absence of a picture is checked, not the reason, which may differ between an
    // oversized header and missing data.
    DecodeResult refused = decodeFile(dir / name);
    EXPECT_FALSE(refused.image) << name;
  }
}

// Premultiplying scales each colour by 128 / 255: 200 becomes 100, 100 becomes 50 and 50 becomes
// 25. The bgra layout then puts blue first, giving 25, 50, 100, 128. At 16 x 8 the picture is
// smaller than the box and is not resampled.
TEST(ImagingDecode, PixelLayoutsStraightAndPremultiplied) {
  harness::TempDir dir;
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 16 * 8; ++i) pixels.insert(pixels.end(), {200, 100, 50, 128});
  fixtures::writePixels(dir / "alpha.png", pixels, 16, 8, 4);
  struct Case {
    imaging::PixelLayout layout;
    std::uint8_t expected[4];
  } cases[] = {{imaging::PixelLayout::rgba, {200, 100, 50, 128}},
               {imaging::PixelLayout::bgraPremultiplied, {25, 50, 100, 128}}};
  for (const Case& c : cases) {
    support::UniqueFd fd = openPhoto(dir / "alpha.png");
    DecodeRequest request{fd.get(), 64, 64};
    request.layout = c.layout;
    DecodeResult result = imaging::decode(request);
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->layout, c.layout);
    // A pixel inside the picture, column 5 of row 3, so that a wrong stride would matter if the
    // pixels were not all alike.
    const std::uint8_t* p =
        result.image->pixels.get() + 3 * result.image->stride + std::size_t{5} * 4;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], c.expected[i], 1) << "byte " << i;
  }
}

TEST(ImagingDecode, ReadsTheDescriptorFromItsStartAndLeavesIt) {
  harness::TempDir dir;
  fixtures::writePatch(dir / "photo.png", kBlue, fixtures::Profile::none, 64, 48);
  // libvips takes a bracketed end of a file name as loader options. The decode is given a
  // descriptor, so the name must have no effect and the width stays 64.
  ASSERT_EQ(std::rename((dir / "photo.png").c_str(), (dir / "photo.png[shrink=2]").c_str()), 0);
  support::UniqueFd fd = openPhoto(dir / "photo.png[shrink=2]");
  // Offset 10 lies past the eight-byte PNG signature, so reading on from the current position
  // would not find a PNG.
  ASSERT_EQ(::lseek(fd.get(), 10, SEEK_SET), 10);
  // The second decode shows that the first one left the descriptor usable.
  for (int time = 0; time < 2; ++time) {
    DecodeResult result = imaging::decode({fd.get(), 1920, 1920});
    ASSERT_TRUE(result.image) << "decode " << time;
    EXPECT_EQ(result.image->width, 64);
  }
  // The caller's offset must still be 10 after both decodes. F_GETFD then fails with -1 if the
  // descriptor has been closed.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 10);
  EXPECT_NE(::fcntl(fd.get(), F_GETFD), -1) << "the descriptor stays open";
}

// The media component decodes photos ahead on a pool of threads.
TEST(ImagingDecode, SeveralThreadsDecodeAtOnceAlike) {
  harness::TempDir dir;
  std::vector<std::string> paths;
  for (fixtures::Profile profile :
       {fixtures::Profile::displayP3, fixtures::Profile::adobeRgb, fixtures::Profile::none}) {
    paths.push_back(dir / (std::string(fixtures::profileName(profile)) + ".jpg"));
    fixtures::writePatch(paths.back(), kGreen, profile, 640, 480);
  }
  // A failed decode gives -1 in each channel, which no pixel can have, so a decode that fails only
  // among the threads shows up as a mismatch.
  auto centre = [](const std::string& path) {
    DecodeResult result = decodeFile(path, 320, 320);
    return result.image ? pixelAt(*result.image, 160, 120) : Rgb{-1, -1, -1};
  };
  std::vector<Rgb> alone;
  alone.reserve(paths.size());
  for (const std::string& path : paths) alone.push_back(centre(path));
  constexpr int kThreads = 6;
  // Sized before the threads start, so the outer vector never moves, and each thread appends to
  // its own entry. That is why no lock is needed.
  std::vector<std::vector<Rgb>> seen(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (const std::string& path : paths) seen[t].push_back(centre(path));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < seen[t].size(); ++i) {
      // Each thread records three rounds over the three paths in order, so entry 7 belongs to path
      // 7 % 3 = 1. The tolerance is 0: the same file must give the same pixels, alone or in
      // parallel.
      Rgb want = alone[i % paths.size()], got = seen[t][i];
      EXPECT_TRUE(near(got, want, 0)) << paths[i % paths.size()] << ": " << text(got);
    }
  }
}

TEST(ImagingDecode, ACancelledDecodeStops) {
  harness::TempDir dir;
  std::atomic<bool> cancelled{true};
  fixtures::writePatch(dir / "small.png", kRed, fixtures::Profile::none, 64, 48);
  support::UniqueFd small = openPhoto(dir / "small.png");
  DecodeRequest before{small.get(), 64, 64};
  before.cancelled = &cancelled;
  // The flag is already set here, so the decode must report the cancellation rather than return
  // even a small picture.
  EXPECT_EQ(imaging::decode(before).failure, DecodeFailure::cancelled);

  // Noise at full size takes far longer to decode than the moment before the flag is set.
  constexpr int kSide = 4000;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSide) * kSide * 3);
  std::uint32_t state = 1;
  for (auto& v : pixels) v = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
  // The bracketed part is a libvips save option, not part of the name, so the file is opened below
  // as large.png. Without compression its 48,000,000 bytes of noise are written sooner.
  fixtures::writePixels(dir / "large.png[compression=0]", pixels, kSide, kSide, 3);
  support::UniqueFd large = openPhoto(dir / "large.png");
  // The flag is still set from the first half and has to be cleared before the second decode and
  // its canceller start.
  cancelled = false;
  // The box is as large as the picture, so nothing can be shrunk to shorten the decode.
  DecodeRequest during{large.get(), kSide, kSide};
  during.cancelled = &cancelled;
  // The decode blocks this thread, so another one has to set the flag, which is atomic because
  // both use it.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancelled = true;
  });
  DecodeResult result = imaging::decode(during);
  // Joined before the checks, since destroying a thread that is still joinable ends the process.
  canceller.join();
  EXPECT_FALSE(result.image);
  EXPECT_EQ(result.failure, DecodeFailure::cancelled);
}

}  // namespace
