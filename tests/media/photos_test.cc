#include <gtest/gtest.h>
#include <lcms2.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness/run_program.h"
#include "harness/temp_dir.h"
#include "imaging/colour_tags.h"
#include "imaging/dng_writer.h"
#include "imaging/fixtures.h"
#include "imaging/gain_map_jpeg.h"
#include "platform/media/photos/photo_image.h"
#include "reelsmith/media.h"

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// Saves a picture whose left half is `left` and right half `right`, by file extension.
void savePhoto(const std::string& path, int width, int height, Rgb left, Rgb right,
               int orientation = 1) {
  static bool started = vips_init("media-test") == 0;
  ASSERT_TRUE(started);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = x < width / 2 ? left : right;
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3,
                                                     VIPS_FORMAT_UCHAR);
  ASSERT_NE(image, nullptr);
  if (orientation != 1) vips_image_set_int(image, "orientation", orientation);
  EXPECT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(image);
}

// BGRA bytes of one pixel of a decoded photo.
std::vector<int> pixelAt(const media::Image& image, int x, int y) {
  auto& photo = dynamic_cast<const media::PhotoImage&>(image);
  cairo_surface_t* surface = photo.surface();
  const std::uint8_t* p = cairo_image_surface_get_data(surface) +
                          static_cast<std::size_t>(y) * cairo_image_surface_get_stride(surface) +
                          static_cast<std::size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void expectNear(const std::vector<int>& bgra, Rgb rgb, const std::string& where) {
  EXPECT_NEAR(bgra[0], rgb.b, 12) << where;
  EXPECT_NEAR(bgra[1], rgb.g, 12) << where;
  EXPECT_NEAR(bgra[2], rgb.r, 12) << where;
  EXPECT_EQ(bgra[3], 255) << where;
}

constexpr Rgb kRed{220, 30, 30}, kBlue{30, 30, 220};

TEST(MediaPhotosTest, BoundsTheLongerSideWithoutEnlarging) {
  harness::TempDir dir;
  struct Case {
    int width, height, expectedWidth, expectedHeight;
  } cases[] = {{4000, 3000, 1920, 1440},
               {3000, 4000, 1440, 1920},
               {6000, 2000, 1920, 640},
               {640, 480, 640, 480}};
  for (const Case& c : cases) {
    std::string path = dir / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".jpg");
    savePhoto(path, c.width, c.height, kRed, kBlue);
    auto image = media::createUprightThumbnail(path, 1920);
    ASSERT_NE(image, nullptr) << path;
    EXPECT_EQ(image->width(), c.expectedWidth) << path;
    EXPECT_EQ(image->height(), c.expectedHeight) << path;
  }
}

TEST(MediaPhotosTest, AppliesTheOrientationTag) {
  harness::TempDir dir;
  // Stored 400 x 200, left red; tag 6 says "turn a quarter clockwise to view":
  // upright it is 200 x 400 with red on top.
  savePhoto(dir / "turned.jpg", 400, 200, kRed, kBlue, 6);
  auto image = media::createUprightThumbnail(dir / "turned.jpg", 1920);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 200);
  EXPECT_EQ(image->height(), 400);
  expectNear(pixelAt(*image, 100, 50), kRed, "top");
  expectNear(pixelAt(*image, 100, 350), kBlue, "bottom");
}

TEST(MediaPhotosTest, ALargeTurnedJpegIsBoundedUpright) {
  harness::TempDir dir;
  // Shrunk on load: the pixels may exceed the bounded size, never fall short of it.
  savePhoto(dir / "turned.jpg", 4000, 2000, kRed, kBlue, 6);
  auto image = media::createUprightThumbnail(dir / "turned.jpg", 1920);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 960);
  EXPECT_EQ(image->height(), 1920);
  auto& photo = dynamic_cast<const media::PhotoImage&>(*image);
  EXPECT_GE(photo.pixelWidth(), 960);
  EXPECT_GE(photo.pixelHeight(), 1920);
  EXPECT_EQ(photo.pixelWidth() * 2, photo.pixelHeight());
  expectNear(pixelAt(*image, photo.pixelWidth() / 2, photo.pixelHeight() / 4), kRed, "top");
  expectNear(pixelAt(*image, photo.pixelWidth() / 2, photo.pixelHeight() * 3 / 4), kBlue, "bottom");
}

TEST(MediaPhotosTest, DecodesTheCommonFormats) {
  harness::TempDir dir;
  for (std::string extension : {"jpg", "png", "webp", "tif", "heic"}) {
    std::string path = dir / ("photo." + extension);
    savePhoto(path, 320, 240, kRed, kBlue);
    auto image = media::createUprightThumbnail(path, 1920);
    ASSERT_NE(image, nullptr) << extension;
    EXPECT_EQ(image->width(), 320) << extension;
    expectNear(pixelAt(*image, 40, 120), kRed, extension);
    expectNear(pixelAt(*image, 280, 120), kBlue, extension);
  }
}

TEST(MediaPhotosTest, UnreadableFilesGiveNoImage) {
  harness::TempDir dir;
  harness::write_file(dir / "notes.jpg", "these are words, not a picture\n");
  savePhoto(dir / "whole.jpg", 800, 600, kRed, kBlue);
  std::string whole = harness::read_file(dir / "whole.jpg");
  harness::write_file(dir / "header-only.jpg", whole.substr(0, 200));
  harness::write_file(dir / "[odd]name.png", "");
  // Cut short: a decoder that reports the truncation must not hand on a partly grey or
  // black picture.
  std::vector<std::uint8_t> noise(static_cast<std::size_t>(64) * 48 * 3);
  std::uint32_t state = 5;
  for (auto& v : noise) v = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
  fixtures::writePixels(dir / "short.png", noise, 64, 48, 3);
  fixtures::truncateBy(dir / "short.png", 30);
  harness::write_file(dir / "short.jpg", whole.substr(0, whole.size() - 200));
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  for (std::string name : {"missing.jpg", "notes.jpg", "header-only.jpg", "[odd]name.png", "",
                           "short.png", "short.jpg", "fifo.jpg"}) {
    EXPECT_EQ(media::createUprightThumbnail(dir / name, 1920), nullptr) << name;
  }
}

TEST(MediaPhotosTest, ReadsANameThatLooksLikeLoadOptions) {
  harness::TempDir dir;
  savePhoto(dir / "plain.png", 64, 48, kRed, kBlue);
  ASSERT_EQ(std::rename((dir / "plain.png").c_str(), (dir / "photo.png[shrink=2]").c_str()), 0);
  auto image = media::createUprightThumbnail(dir / "photo.png[shrink=2]", 1920);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 64);
}

// Renders the photos into `movie` with reelsmith, two seconds each after the title card.
harness::RunResult renderMovie(const std::string& dir, const std::vector<std::string>& photos,
                               const std::string& movie) {
  std::string paths;
  for (const std::string& photo : photos)
    paths += std::string(paths.empty() ? "" : ",") + "\"" + photo + "\"";
  harness::write_file(dir + "/request.json",
                      "{\"paths\": [" + paths + "], \"title\": \"Photos\", " +
                          "\"secondsPerPhoto\": 2, \"volume\": 1, " + "\"output\": \"" + movie +
                          "\", \"reserveBytes\": 0}");
  harness::RunOptions render;
  render.args = {dir + "/request.json"};
  return harness::run(harness::program_path("reelsmith"), render);
}

constexpr int kFrameWidth = 1920, kFrameHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kFrameWidth} * kFrameHeight * 3;

// The middle frame of each photo's two seconds, after the two-second title card, as RGB
// bytes that ffmpeg decodes.
std::string middleFrames(const std::string& movie, std::size_t photos) {
  std::string select;
  for (std::size_t i = 0; i < photos; ++i)
    select +=
        std::string(select.empty() ? "" : "+") + "eq(n\\," + std::to_string(90 + 60 * i) + ")";
  harness::RunOptions decode;
  decode.args = {"-v",     "error", "-i", movie,      "-vf",      "select='" + select + "'",
                 "-vsync", "0",     "-f", "rawvideo", "-pix_fmt", "rgb24",
                 "-"};
  harness::RunResult frames = harness::run("/usr/bin/ffmpeg", decode);
  EXPECT_EQ(frames.status, 0) << frames.err;
  EXPECT_EQ(frames.out.size(), kFrameBytes * photos);
  return frames.out;
}

fixtures::Rgb framePixel(const std::string& frames, std::size_t frame, int x, int y) {
  std::size_t at = frame * kFrameBytes + (static_cast<std::size_t>(y) * kFrameWidth + x) * 3;
  if (at + 3 > frames.size()) return {-1, -1, -1};
  const auto* p = reinterpret_cast<const std::uint8_t*>(frames.data()) + at;
  return {p[0], p[1], p[2]};
}

// Photos whose values mean other colours than sRGB's (a phone's Display P3, a camera's
// Adobe RGB) are drawn as their sRGB colours, as a third party converts them.
TEST(MediaPhotosTest, ColoursAreMatchedToSrgb) {
  harness::TempDir dir;
  using fixtures::Profile;
  for (Profile profile : {Profile::adobeRgb, Profile::displayP3, Profile::none}) {
    for (std::string format : {"jpg", "png"}) {
      for (fixtures::Rgb colour : {fixtures::Rgb{40, 200, 60}, fixtures::Rgb{220, 30, 30}}) {
        std::string path = dir / ("patch." + format);
        fixtures::writePatch(path, fixtures::storedValues(colour, profile), profile, 96, 64);
        fixtures::Rgb want = fixtures::thirdPartySrgb(path, dir.path());
        auto image = media::createUprightThumbnail(path, 1920);
        ASSERT_NE(image, nullptr) << path;
        std::vector<int> bgra = pixelAt(*image, 48, 32);
        std::string what = std::string(fixtures::profileName(profile)) + " " + format;
        EXPECT_NEAR(bgra[2], want.r, 3) << what;
        EXPECT_NEAR(bgra[1], want.g, 3) << what;
        EXPECT_NEAR(bgra[0], want.b, 3) << what;
      }
    }
  }
}

// The whole road: reelsmith renders the photos into a BT.709 movie, and the movie's frames,
// decoded by ffmpeg, show the colours the third party reads from the photos.
TEST(MediaPhotosTest, MoviesShowProfiledPhotosInTheirSrgbColours) {
  std::string reelsmith = harness::program_path("reelsmith");
  if (::access(reelsmith.c_str(), X_OK) != 0) GTEST_SKIP() << "reelsmith is not built";
  harness::TempDir dir;
  using fixtures::Profile;
  struct Case {
    const char* name;
    Profile profile;
    fixtures::Rgb colour;
  } cases[] = {{"phone.jpg", Profile::displayP3, {40, 200, 60}},
               {"camera.png", Profile::adobeRgb, {220, 30, 30}},
               {"scan.bmp", Profile::none, {40, 200, 60}},
               // Adobe RGB as a camera marks it: in EXIF alone, no profile.
               {"camera-exif.jpg", Profile::adobeRgb, {40, 200, 60}},
               // A camera's HDR mode: 10-bit PQ in BT.2020, tone-mapped for the SDR movie.
               {"camera-pq.heic", Profile::none, {200, 120, 80}}};
  std::vector<std::string> paths;
  std::vector<fixtures::Rgb> references;
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    if (std::string(c.name).ends_with(".bmp")) {
      fixtures::writeBmp(path, c.colour, 320, 180);
      references.push_back(c.colour);
    } else if (std::string(c.name).ends_with("-pq.heic")) {
      fixtures::Rgb16 codes = fixtures::hdrCodesFor(c.colour, 16);
      fixtures::writeHeifHdr(
          path, false, 9, 16,
          [&](int, int) {
            return fixtures::Rgb10{codes.r >> 6, codes.g >> 6, codes.b >> 6};
          },
          320, 180);
      references.push_back(fixtures::zscaleSrgb(codes, 16));
    } else if (std::string(c.name).ends_with("-exif.jpg")) {
      fixtures::writeExifTaggedJpeg(path, fixtures::storedValues(c.colour, c.profile), 65535,
                                    "R03");
      references.push_back(c.colour);  // the tags' meaning is checked in the imaging tests
    } else {
      fixtures::writePatch(path, fixtures::storedValues(c.colour, c.profile), c.profile, 320, 180);
      references.push_back(fixtures::thirdPartySrgb(path, dir.path()));
    }
    paths.push_back(path);
  }
  std::string movie = dir / "movie.mp4";
  harness::RunResult made = renderMovie(dir.path(), paths, movie);
  ASSERT_EQ(made.status, 0) << made.err;
  std::string frames = middleFrames(movie, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    fixtures::Rgb got = framePixel(frames, i, 960, 540);
    // H.264 at 4:2:0 through BT.709 and back, on a flat patch.
    EXPECT_NEAR(got.r, references[i].r, 6) << cases[i].name;
    EXPECT_NEAR(got.g, references[i].g, 6) << cases[i].name;
    EXPECT_NEAR(got.b, references[i].b, 6) << cases[i].name;
  }
}

// A phone's DNG turned a quarter: the movie frame shows it upright, as LibRaw's own tool
// develops it, fitted into the frame's height.
TEST(MediaPhotosTest, MoviesShowACameraRawAsLibRawDevelopsIt) {
  std::string reelsmith = harness::program_path("reelsmith");
  if (::access(reelsmith.c_str(), X_OK) != 0) GTEST_SKIP() << "reelsmith is not built";
  harness::TempDir dir;
  const fixtures::Rgb kRed{220, 30, 30}, kGreen{40, 200, 60}, kBlue{30, 30, 220},
      kWhite{250, 250, 250};
  fixtures::DngScene scene;
  scene.width = 600;
  scene.height = 400;
  scene.colour = [&](int x, int y) {
    bool right = x >= scene.width / 2, bottom = y >= scene.height / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
  };
  scene.orientation = 6;
  std::string photo = dir / "IMG_0001.DNG";
  harness::write_file(photo, fixtures::dngFile(scene));
  fixtures::LibrawReference reference = fixtures::librawReference(photo);
  ASSERT_EQ(reference.width, 400) << "LibRaw's tools do not read the fixture upright";
  std::string movie = dir / "movie.mp4";
  harness::RunResult made = renderMovie(dir.path(), {photo}, movie);
  ASSERT_EQ(made.status, 0) << made.err;
  std::string frame = middleFrames(movie, 1);
  // 400 x 600 upright, fitted to 720 x 1080 in the middle of the frame.
  for (auto [across, down] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
    int x = 600 + static_cast<int>(720 * across), y = static_cast<int>(1080 * down);
    fixtures::Rgb got = framePixel(frame, 0, x, y);
    fixtures::Rgb want = fixtures::pixelOfFile(reference.developed, static_cast<int>(400 * across),
                                               static_cast<int>(600 * down));
    EXPECT_NEAR(got.r, want.r, 8) << across << "," << down;
    EXPECT_NEAR(got.g, want.g, 8) << across << "," << down;
    EXPECT_NEAR(got.b, want.b, 8) << across << "," << down;
  }
}

// What a third-party tool prints about a fixture.
std::string toolSays(const std::string& tool, std::vector<std::string> args) {
  harness::RunOptions options;
  options.args = std::move(args);
  harness::RunResult run = harness::run(tool, options);
  EXPECT_EQ(run.status, 0) << tool << ": " << run.err;
  return run.out + run.err;
}

bool says(const std::string& output, const std::string& words) {
  return output.find(words) != std::string::npos;
}

// FFmpeg's decode of a file's first frame: its centre pixel.
fixtures::Rgb ffmpegFirstFrameCentre(const std::string& path, int width, int height) {
  std::string frame = toolSays("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1",
                                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
  if (frame.size() != static_cast<std::size_t>(width) * height * 3) return {-1, -1, -1};
  return {static_cast<std::uint8_t>(frame[at]), static_cast<std::uint8_t>(frame[at + 1]),
          static_cast<std::uint8_t>(frame[at + 2])};
}

// Where a photo should land in the frame: its centre colour and, for a panorama filling the
// width, the first and one-past-last rows it covers.
struct Shown {
  fixtures::Rgb centre;
  int top = 0, bottom = 0;
};

// The rows at column x whose green stands above the halfway mark to the background's.
std::pair<int, int> rowsCovered(const std::string& frames, std::size_t frame, int x, int green) {
  constexpr int kBackgroundGreen = 22;  // the frame's dark slate
  int threshold = (green + kBackgroundGreen) / 2, top = -1, bottom = -1;
  for (int y = 0; y < kFrameHeight; ++y) {
    if (framePixel(frames, frame, x, y).g <= threshold) continue;
    if (top < 0) top = y;
    bottom = y + 1;
  }
  return {top, bottom};
}

// The colours and shapes cameras, phones and the web produce, each shown in the movie as it
// means: every fixture is first read by a third-party tool that confirms what it is.
TEST(MediaPhotosTest, MoviesShowEachKindOfPhotoAsItMeans) {
  if (::access(harness::program_path("reelsmith").c_str(), X_OK) != 0)
    GTEST_SKIP() << "reelsmith is not built";
  harness::TempDir dir;
  const fixtures::Rgb kGreen{40, 200, 60}, kSkin{200, 120, 80};
  const cmsCIExyY kD65{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE kBt2020{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
  const fixtures::PngChunk kBt2020Chunk =
      fixtures::chromaticitiesChunk(0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046);
  // A green panorama of width x height, as vips reads it, covering rows [top, bottom).
  auto panorama = [&](int width, int height, int top, int bottom) {
    return [&, width, height, top, bottom](const std::string& path) {
      fixtures::writeLargeJpegPatch(path, kGreen, width, height);
      EXPECT_EQ(toolSays("/usr/bin/vipsheader", {"-f", "width", path}),
                std::to_string(width) + "\n");
      EXPECT_EQ(toolSays("/usr/bin/vipsheader", {"-f", "height", path}),
                std::to_string(height) + "\n");
      return Shown{kGreen, top, bottom};
    };
  };
  struct Row {
    const char* name;
    std::function<Shown(const std::string& path)> make;
  } rows[] = {
      {"animated.avif",
       [&](const std::string& path) {
         fixtures::writeAvifSequence(path, 640, 480);
         EXPECT_EQ(toolSays("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                                                 "stream=nb_read_frames", "-of", "csv=p=0", path}),
                   "3\n");
         EXPECT_EQ(harness::read_file(path).substr(4, 8), "ftypavis");
         return Shown{ffmpegFirstFrameCentre(path, 640, 480)};
       }},
      {"grey-gamma-1.8.jpg",
       [&](const std::string& path) {
         fixtures::writePixels(path, std::vector<std::uint8_t>(std::size_t{320} * 180, 128), 320,
                               180, 1, fixtures::greyIccProfile(1.8));
         std::string profile = toolSays("/usr/bin/exiftool", {"-s", "-ICC_Profile:all", path});
         EXPECT_TRUE(says(profile, "ColorSpaceData                  : GRAY")) << profile;
         fixtures::Rgb want = fixtures::thirdPartySrgb(path, dir.path());
         EXPECT_GT(want.g, 140) << "the reference does not apply the grey curve";
         return Shown{want};
       }},
      {"gama-chrm.png",
       [&](const std::string& path) {
         fixtures::writePatch(path, kGreen, fixtures::Profile::none, 320, 180);
         fixtures::addPngChunks(path, {fixtures::gammaChunk(1 / 2.8), kBt2020Chunk});
         std::string chunks = toolSays("/usr/bin/pngcheck", {"-v", path});
         EXPECT_TRUE(says(chunks, "Green x = 0.17 y = 0.797") && !says(chunks, "sRGB")) << chunks;
         return Shown{fixtures::lcmsSrgb(kGreen, kD65, kBt2020, 2.8)};
       }},
      {"gama-chrm-srgb.png",
       [&](const std::string& path) {
         fixtures::writePatch(path, kGreen, fixtures::Profile::none, 320, 180);
         fixtures::addPngChunks(
             path, {fixtures::srgbChunk(), fixtures::gammaChunk(1 / 2.8), kBt2020Chunk});
         std::string chunks = toolSays("/usr/bin/pngcheck", {"-v", path});
         EXPECT_TRUE(says(chunks, "sRGB") && says(chunks, "gAMA")) << chunks;
         return Shown{kGreen};
       }},
      // Bounded to 1920 x 128 and drawn at scale 1 from row (1080 - 128) / 2.
      {"panorama-6000x400.jpg", panorama(6000, 400, 476, 604)},
      // 150 megapixels, bounded to 1920 x 320.
      {"panorama-30000x5000.jpg", panorama(30000, 5000, 380, 700)},
      // A phone's HDR JPEG: the SDR base is the photo; its gain map, which would brighten it
      // on an HDR display, is left alone.
      {"phone-hdr.jpg",
       [&](const std::string& path) {
         fixtures::writeGainMapJpeg(path, kSkin, 640, 480);
         std::string tags = toolSays("/usr/bin/exiftool",
                                     {"-s", "-a", "-G1", "-MPF:all", "-XMP:all", "-warning", path});
         EXPECT_TRUE(says(tags, "NumberOfImages                  : 2")) << tags;
         EXPECT_TRUE(says(tags, "MPImage2")) << tags;
         EXPECT_TRUE(says(tags, "DirectoryItemSemantic           : GainMap")) << tags;
         EXPECT_TRUE(says(tags, "[XMP-hdrgm]")) << tags;
         EXPECT_FALSE(says(tags, "Warning")) << tags;
         return Shown{kSkin};
       }},
  };
  std::vector<std::string> paths;
  std::vector<Shown> shown;
  for (const Row& row : rows) {
    paths.push_back(dir / row.name);
    shown.push_back(row.make(paths.back()));
  }
  std::string movie = dir / "movie.mp4";
  harness::RunResult made = renderMovie(dir.path(), paths, movie);
  ASSERT_EQ(made.status, 0) << made.err;
  std::string frames = middleFrames(movie, std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Shown& want = shown[i];
    fixtures::Rgb got = framePixel(frames, i, 960, 540);
    // H.264 at 4:2:0 through BT.709 and back, on a flat patch.
    EXPECT_NEAR(got.r, want.centre.r, 6) << rows[i].name;
    EXPECT_NEAR(got.g, want.centre.g, 6) << rows[i].name;
    EXPECT_NEAR(got.b, want.centre.b, 6) << rows[i].name;
    if (want.bottom == 0) continue;
    for (int x : {0, 960, kFrameWidth - 1}) {
      EXPECT_EQ(rowsCovered(frames, i, x, want.centre.g), std::make_pair(want.top, want.bottom))
          << rows[i].name << " at column " << x;
    }
  }
}

TEST(MediaPhotosTest, BitmapsDecode) {
  harness::TempDir dir;
  fixtures::writeBmp(dir / "photo.bmp", {40, 200, 60}, 320, 240);
  auto image = media::createUprightThumbnail(dir / "photo.bmp", 1920);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 320);
  EXPECT_EQ(image->height(), 240);
  expectNear(pixelAt(*image, 160, 120), {40, 200, 60}, "bmp");
}

// Writes a small JPEG, then makes its frame header declare `width` x `height`.
bool saveJpegDeclaring(const std::string& path, bool progressive, int width, int height) {
  std::vector<std::uint8_t> pixels(std::size_t{64} * 48, 128);
  VipsImage* image =
      vips_image_new_from_memory_copy(pixels.data(), pixels.size(), 64, 48, 1, VIPS_FORMAT_UCHAR);
  if (image == nullptr) return false;
  int failed = vips_jpegsave(image, path.c_str(), "interlace", progressive ? TRUE : FALSE, "strip",
                             TRUE, nullptr);
  g_object_unref(image);
  if (failed != 0) return false;
  std::string bytes = harness::read_file(path);
  std::string marker = progressive ? "\xff\xc2" : "\xff\xc0";
  std::size_t at = bytes.find(marker);
  if (at == std::string::npos || at + 9 > bytes.size()) return false;
  // Marker, length (2), precision (1), then height and width, big-endian.
  bytes[at + 5] = static_cast<char>(height >> 8);
  bytes[at + 6] = static_cast<char>(height & 0xff);
  bytes[at + 7] = static_cast<char>(width >> 8);
  bytes[at + 8] = static_cast<char>(width & 0xff);
  harness::write_file(path, bytes);
  return true;
}

// Peak resident KiB of the decode probe on `path`, or -1; `unreadable` tells its verdict.
long probePeakKiB(const std::string& path, bool* unreadable) {
  std::string probe = MEDIA_DECODE_PROBE;
  char* argv[] = {probe.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, probe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)) return -1;
  *unreadable = WEXITSTATUS(status) == 0;
  return usage.ru_maxrss;
}

// A header that declares a huge picture over a few bytes of data: the decoder used to
// allocate (and clear) memory for the declared size. A child decodes each, so that its
// peak memory can be read.
TEST(MediaPhotosTest, HugeDeclaredSizesAreUnreadableWithoutTheirMemory) {
  struct Case {
    const char* name;
    bool progressive;
    int width, height;
  } cases[] = {
      {"progressive-144-megapixels.jpg", true, 12000, 12000},  // about 290 MB of coefficients
      {"progressive-widest.jpg", true, 65500, 65500},
      {"baseline-widest.jpg", false, 65500, 65500},
  };
  harness::TempDir dir;
  ASSERT_TRUE(saveJpegDeclaring(dir / "small.jpg", true, 64, 48));
  bool unreadable = true;
  long small = probePeakKiB(dir / "small.jpg", &unreadable);
  ASSERT_GT(small, 0);
  EXPECT_FALSE(unreadable) << "a small progressive JPEG decodes";
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    ASSERT_TRUE(saveJpegDeclaring(path, c.progressive, c.width, c.height)) << c.name;
    long peak = probePeakKiB(path, &unreadable);
    ASSERT_GT(peak, 0) << c.name;
    EXPECT_TRUE(unreadable) << c.name;
    EXPECT_LT(peak - small, 64 * 1024) << c.name << ": peak " << peak << " KiB";
  }
}

// Cameras save progressive JPEGs of 50 MP and more: they decode, holding their coefficients
// (a few hundred MB at most), not the memory of a gigapixel.
// A photo over the size limits stops the movie with the reply for any photo that cannot be
// read, naming it; the limit itself is photolib's to tell.
TEST(MediaPhotosTest, MoviesRefuseAPhotoOverTheLimitsAsUnreadable) {
  if (::access(harness::program_path("reelsmith").c_str(), X_OK) != 0)
    GTEST_SKIP() << "reelsmith is not built";
  struct Case {
    const char* name;
    bool progressive;
    int width, height;
    bool refused;  // at the limit, libjpeg fills the missing data in and the movie is made
  } cases[] = {
      {"200-megapixels.jpg", false, 20000, 10000, false},
      {"over-200-megapixels.jpg", false, 20001, 10000, true},
      // A progressive JPEG holds all its coefficients: 120 megapixels at most.
      {"progressive-120-megapixels.jpg", true, 12000, 10000, false},
      {"progressive-over-120-megapixels.jpg", true, 12001, 10000, true},
  };
  harness::TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir / c.name;
    ASSERT_TRUE(saveJpegDeclaring(path, c.progressive, c.width, c.height)) << c.name;
    harness::RunOptions header;
    header.args = {"-f", "width", path};
    EXPECT_EQ(harness::run("/usr/bin/vipsheader", header).out, std::to_string(c.width) + "\n");
    std::string movie = dir / (std::string(c.name) + ".mp4");
    harness::RunResult made = renderMovie(dir.path(), {path}, movie);
    EXPECT_EQ(made.out, "") << c.name;
    if (!c.refused) {
      EXPECT_EQ(made.status, 0) << c.name << ": " << made.err;
      continue;
    }
    EXPECT_EQ(made.status, 1) << c.name;
    EXPECT_EQ(made.err, "Could not read the photo \u201C" + std::string(c.name) + "\u201D.");
  }
}

TEST(MediaPhotosTest, ALargeProgressiveJpegDecodesWithinBoundedMemory) {
  harness::TempDir dir;
  ASSERT_TRUE(saveJpegDeclaring(dir / "small.jpg", true, 64, 48));
  bool unreadable = true;
  long small = probePeakKiB(dir / "small.jpg", &unreadable);
  VipsImage* flat = nullptr;
  ASSERT_EQ(vips_black(&flat, 8200, 6200, "bands", 3, nullptr), 0);
  std::string path = dir / "camera.jpg";
  ASSERT_EQ(vips_jpegsave(flat, path.c_str(), "interlace", TRUE, nullptr), 0);
  g_object_unref(flat);
  long peak = probePeakKiB(path, &unreadable);
  ASSERT_GT(peak, 0);
  EXPECT_FALSE(unreadable) << "an 8200 x 6200 progressive JPEG decodes";
  EXPECT_LT(peak - small, 512 * 1024) << "peak " << peak << " KiB";
}

TEST(MediaPhotosTest, ALargeRealPhotoStillDecodes) {
  harness::TempDir dir;
  // 48 megapixels, as a current phone takes them.
  savePhoto(dir / "large.jpg", 8000, 6000, kRed, kBlue);
  auto image = media::createUprightThumbnail(dir / "large.jpg", 1920);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 1920);
  EXPECT_EQ(image->height(), 1440);
}

}  // namespace
