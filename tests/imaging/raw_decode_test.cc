/*
 * Checks the decoding of camera raws on DNG files generated for each test. A scene of four
 * coloured quadrants is written to a temporary directory, decoded through a file descriptor into a
 * square box, and sampled at the quadrants' centres. The samples are held against LibRaw's
 * development of the same scene or against the scene's own colours. Where tone curves may differ,
 * a pixel is first reduced to the nearest scene colour, so that only the layout counts.
 */
#include "platform/imaging/raw_decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/temp_dir.h"
#include "imaging/dng_writer.h"
#include "imaging/fixtures.h"
#include "platform/support/unique_fd.h"

namespace {

using fixtures::Rgb;
using imaging::DecodeFailure;
using imaging::DecodeResult;

constexpr Rgb kRed{220, 30, 30}, kGreen{40, 200, 60}, kBlue{30, 30, 220}, kWhite{250, 250, 250};
// No quadrant has this colour, so a preview painted with it can be told from the developed raw.
constexpr Rgb kGrey{128, 128, 128};

// Four different colours, so that a turn or a mirroring moves at least two of them. The middle
// column belongs to the right half: at a width of 600, x 299 is left and x 300 right.
Rgb quadrant(int x, int y, int width, int height) {
  bool right = x >= width / 2, bottom = y >= height / 2;
  return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

fixtures::DngScene quadrants(int width = 600, int height = 400) {
  fixtures::DngScene scene;
  scene.width = width;
  scene.height = height;
  // The size is captured by value, because the function outlives this call inside the returned
  // scene. Changing the scene's width later would not move the quadrants.
  scene.colour = [width, height](int x, int y) { return quadrant(x, y, width, height); };
  return scene;
}

support::UniqueFd openFile(const std::string& path) {
  return support::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Fits the picture into a square of side `box`. The descriptor stays open until the decode has
// returned. The check is an EXPECT since an ASSERT cannot be used in a function that returns a
// value.
DecodeResult decodeFile(const std::string& path, int box) {
  support::UniqueFd fd = openFile(path);
  EXPECT_TRUE(fd.valid()) << path;
  return imaging::decode({fd.get(), box, box});
}

// Pixels are four bytes apart and the fourth is ignored; rows are `stride` bytes apart, which need
// not be width * 4.
Rgb pixelAt(const imaging::DecodedImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels.get() + y * image.stride + x * 4;
  return {p[0], p[1], p[2]};
}

// Which of the scene's colours a pixel shows (a preview and a development render the same
// scene with different tone curves).
Rgb sceneColourOf(Rgb pixel) {
  Rgb best = kRed;
  int bestDistance = 1 << 30;
  for (Rgb c : {kRed, kGreen, kBlue, kWhite, kGrey}) {
    // Squared distance over the three channels, the smallest winning and a tie going to the
    // earlier colour. A pixel of 200, 60, 50 is 1700 from red and 15892 from grey, so it counts as
    // red.
    int d = (c.r - pixel.r) * (c.r - pixel.r) + (c.g - pixel.g) * (c.g - pixel.g) +
            (c.b - pixel.b) * (c.b - pixel.b);
    if (d < bestDistance) bestDistance = d, best = c;
  }
  return best;
}

struct Point {
  double x, y;  // as fractions of the width and height
};
// Fractions fit a picture of any size, and the centres lie far from the borders, where
// interpolation and scaling mix neighbouring colours.
const Point kQuadrantCentres[] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};

// The decoded picture against LibRaw's own development of the same file, point by point:
// within `tolerance` levels, or (tolerance < 0) showing the same scene colour.
void expectLikeReference(const imaging::DecodedImage& image,
                         const fixtures::LibrawReference& reference, int tolerance,
                         const std::string& what) {
  for (Point p : kQuadrantCentres) {
    // Each picture is indexed by its own size, so they may differ in scale: at 0.25, a width of
    // 320 is read at x 80 and a width of 600 at x 150.
    Rgb ours =
        pixelAt(image, static_cast<int>(p.x * image.width), static_cast<int>(p.y * image.height));
    Rgb theirs = fixtures::pixelOfFile(reference.developed, static_cast<int>(p.x * reference.width),
                                       static_cast<int>(p.y * reference.height));
    if (tolerance >= 0)
      EXPECT_TRUE(near(ours, theirs, tolerance))
          << what << " at " << p.x << "," << p.y << ": " << text(ours) << " for " << text(theirs);
    else
      EXPECT_EQ(text(sceneColourOf(ours)), text(sceneColourOf(theirs)))
          << what << " at " << p.x << "," << p.y << ": " << text(ours) << " for " << text(theirs);
  }
}

TEST(ImagingRaw, BothDngLayoutsAreTheirFullRawPicture) {
  struct Case {
    const char* name;
    bool thumbnailFirst;
    int previewWidth;  // smaller than the picture drawn: the raw is developed
  } cases[] = {
      {"the CFA raw first, as phones write it", false, 0},
      {"a 256-pixel RGB thumbnail first, the raw in a sub-IFD", true, 0},
      {"the thumbnail first, a small JPEG preview beside the raw", true, 300},
  };
  for (const Case& c : cases) {
    harness::TempDir dir;
    fixtures::DngScene scene = quadrants();
    scene.thumbnailFirst = c.thumbnailFirst;
    scene.previewWidth = c.previewWidth;
    // If the preview were served in place of the raw, its grey would miss the reference at all
    // four points.
    scene.previewColour = [](int, int) { return kGrey; };
    std::string path = dir / "photo.dng";
    harness::write_file(path, fixtures::dngFile(scene));
    fixtures::LibrawReference reference = fixtures::librawReference(path);
    ASSERT_EQ(reference.width, 600) << c.name << ": LibRaw's tools do not read the fixture";
    ASSERT_EQ(reference.height, 400) << c.name;

    support::UniqueFd fd = openFile(path);
    EXPECT_TRUE(imaging::isCameraRaw(fd.get())) << c.name;
    std::optional<imaging::PictureSize> size = imaging::uprightSize(fd.get());
    ASSERT_TRUE(size) << c.name;
    EXPECT_EQ(size->width, 600) << c.name;
    EXPECT_EQ(size->height, 400) << c.name;
    EXPECT_FALSE(imaging::openHeader(fd.get())) << c.name << ": read as a plain TIFF";

    // The box is larger than the picture, which must come back at 600 x 400 and not be enlarged.
    DecodeResult decoded = decodeFile(path, 1920);
    ASSERT_TRUE(decoded.image) << c.name;
    EXPECT_EQ(decoded.image->width, 600) << c.name;
    EXPECT_EQ(decoded.image->height, 400) << c.name;
    expectLikeReference(*decoded.image, reference, 3, c.name);
  }
}

// LibRaw's tools read the orientation of the raw's own directory: a phone's DNG is their
// reference for the converters' layout too, which keeps it in IFD0 alone.
TEST(ImagingRaw, TheRawsOrientationTurnsItUpright) {
  for (int orientation : {3, 6, 8}) {
    harness::TempDir dir;
    fixtures::DngScene scene = quadrants();
    scene.orientation = orientation;
    std::string phonePath = dir / "phone.dng";
    harness::write_file(phonePath, fixtures::dngFile(scene));
    // The same scene is changed and written again, so the phone's file has to be made before this
    // point.
    scene.thumbnailFirst = true;
    scene.previewWidth = 600;
    std::string converterPath = dir / "converter.dng";
    harness::write_file(converterPath, fixtures::dngFile(scene));
    fixtures::LibrawReference reference = fixtures::librawReference(phonePath);
    std::string what = "orientation " + std::to_string(orientation);
    ASSERT_FALSE(reference.developed.empty()) << what;
    bool quarter = orientation >= 5;
    ASSERT_EQ(reference.width, quarter ? 400 : 600) << what << ": LibRaw's tools disagree";

    for (const std::string& path : {phonePath, converterPath}) {
      support::UniqueFd fd = openFile(path);
      std::optional<imaging::RawHeader> header = imaging::readRawHeader(fd.get());
      ASSERT_TRUE(header) << what << " " << path;
      EXPECT_EQ(header->upright.width, reference.width) << what << " " << path;
      EXPECT_EQ(header->upright.height, reference.height) << what << " " << path;
      // Developed, then (the converter's) from the full-size preview.
      for (int box : {1920, 320}) {
        DecodeResult decoded = decodeFile(path, box);
        ASSERT_TRUE(decoded.image) << what << " " << path << " box " << box;
        EXPECT_EQ(decoded.image->width > decoded.image->height, !quarter) << what << " " << path;
        // The size cannot tell orientation 6 from 8, since both give 400 x 600; the colours at the
        // four points can. Only scene colours are compared, as a preview may have another tone
        // curve.
        expectLikeReference(*decoded.image, reference, -1, what + " " + path);
      }
    }
  }
}

// The preview is told apart by showing grey where the raw shows the quadrants.
TEST(ImagingRaw, TheEmbeddedPreviewServesOnlyWhenAtLeastTheSizeDrawn) {
  harness::TempDir dir;
  fixtures::DngScene scene = quadrants();
  scene.thumbnailFirst = true;
  scene.previewWidth = 300;
  scene.previewColour = [](int, int) { return kGrey; };
  std::string path = dir / "photo.dng";
  harness::write_file(path, fixtures::dngFile(scene));
  struct Case {
    int box;
    bool fromPreview;
  } cases[] = {{200, true}, {300, true}, {320, false}, {1920, false}};
  for (const Case& c : cases) {
    DecodeResult decoded = decodeFile(path, c.box);
    ASSERT_TRUE(decoded.image) << c.box;
    // A point inside the top left quadrant, where the raw is red and the preview grey, so its
    // colour names the source. A box of 300 equals the preview's width and still takes it; 320
    // does not.
    Rgb topLeft = pixelAt(*decoded.image, decoded.image->width / 4, decoded.image->height / 4);
    EXPECT_EQ(text(sceneColourOf(topLeft)), text(c.fromPreview ? kGrey : kRed))
        << "box " << c.box << ": " << text(topLeft);
  }
  // Developed at half size where the box is at most half the raw: still the scene's colours.
  scene.previewWidth = 0;
  harness::write_file(path, fixtures::dngFile(scene));
  DecodeResult small = decodeFile(path, 200);
  ASSERT_TRUE(small.image);
  EXPECT_EQ(small.image->width, 200);
  for (Point p : kQuadrantCentres) {
    int x = static_cast<int>(p.x * small.image->width),
        y = static_cast<int>(p.y * small.image->height);
    // The expected colour comes from the scene's rule applied to the reduced size, so no LibRaw
    // reference is needed: at a width of 200, x 50 falls left and x 150 right.
    Rgb expected = quadrant(x, y, small.image->width, small.image->height);
    EXPECT_EQ(text(sceneColourOf(pixelAt(*small.image, x, y))), text(expected));
  }
}

TEST(ImagingRaw, WhatLibRawCannotReadIsRefusedCleanly) {
  harness::TempDir dir;
  std::string dng = fixtures::dngFile(quadrants());
  struct Case {
    const char* name;
    std::string bytes;
    DecodeFailure failure;
  } cases[] = {
      {"a DNG cut short in its raw data", dng.substr(0, dng.size() / 3), DecodeFailure::unreadable},
      {"a TIFF signature over noise", std::string("II*\0\x08\0\0\0", 8) + std::string(4000, 'x'),
       DecodeFailure::unreadable},
      {"a DNG declaring 20000 x 20000 photosites",
       [] {
         // The scene itself is 8 x 8 and only the declared size is huge: 20000 x 20000 is 400
         // million photosites, to be refused for its size and not as unreadable.
         fixtures::DngScene huge = quadrants(8, 8);
         huge.declaredWidth = huge.declaredHeight = 20000;
         return fixtures::dngFile(huge);
       }(),
       DecodeFailure::tooLarge},
  };
  for (const Case& c : cases) {
    std::string path = dir / "photo.dng";
    harness::write_file(path, c.bytes);
    DecodeResult decoded = decodeFile(path, 320);
    EXPECT_FALSE(decoded.image) << c.name;
    // The reason is checked besides the missing image, so that a picture over the limit is not
    // reported as a damaged file.
    EXPECT_EQ(decoded.failure, c.failure) << c.name;
  }
}

}  // namespace
