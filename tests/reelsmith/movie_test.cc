// Movies made by the built reelsmith, decoded with ffprobe and ffmpeg: stream shape, frame
// times, index placement, and pixels of the title card and of fitted photos.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "harness/temp_dir.h"
#include "movie_check.h"

namespace {

using namespace reelsmith_test;

const Rgb red{254, 0, 0}, blue{0, 0, 254}, green{0, 128, 0}, yellow{255, 255, 0};

class ReelsmithMovie : public ::testing::Test {
 protected:
  harness::TempDir dir;
};

TEST_F(ReelsmithMovie, TitleAndFittedPhotosAtThirtyFramesASecond) {
  makePhoto(dir / "landscape.jpg", 4000, 3000, "red");
  makePhoto(dir / "portrait.jpg", 3000, 4000, "blue");
  makePhoto(dir / "panorama.jpg", 6000, 2000, "green");
  makePhoto(dir / "small.png", 640, 480, "yellow");
  makeRotatedPhoto(dir / "rotated.jpg", 400, 200);
  std::string movie = dir / "movie.mp4";
  harness::RunResult result = renderRequest(
      dir.path(), requestJson({dir / "landscape.jpg", dir / "portrait.jpg", dir / "panorama.jpg",
                               dir / "small.png", dir / "rotated.jpg"},
                              "Summer in the Hills", 2, movie));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  std::vector<nlohmann::json> streams = probeStreams(movie);
  ASSERT_EQ(streams.size(), 1u) << "one video track, no sound";
  const nlohmann::json& video = streams[0];
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["width"], 1920);
  EXPECT_EQ(video["height"], 1080);
  EXPECT_EQ(video["avg_frame_rate"], "30/1");
  EXPECT_EQ(video["nb_read_frames"], std::to_string(30 * (2 + 5 * 2)));
  // The last frame lasts 1/30 s like every other.
  EXPECT_EQ(video["duration"], "12.000000");

  FrameTimes times = videoFrameTimes(movie);
  ASSERT_EQ(times.pts.size(), 360u);
  std::vector<std::int64_t> sorted = times.pts;
  std::sort(sorted.begin(), sorted.end());
  for (size_t k = 0; k < sorted.size(); ++k) {
    // Frame k is shown from k/30 s.
    ASSERT_EQ(sorted[k] * times.timeBaseNum * 30, static_cast<std::int64_t>(k) * times.timeBaseDen)
        << k;
  }

  std::vector<std::string> boxes = topLevelBoxes(movie);
  auto moov = std::find(boxes.begin(), boxes.end(), "moov"),
       mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "index before the media data";

  // One frame from the middle of every segment; y counts from the top.
  DecodedFrames frames(movie, {30, 90, 150, 210, 270, 330});
  ASSERT_EQ(frames.count(), 6u);

  // Title card: background at the corners and edges, bright ink only near the centre.
  for (auto [x, y] :
       {std::pair{2, 2}, {1917, 2}, {2, 1077}, {1917, 1077}, {960, 100}, {960, 980}, {60, 540}})
    EXPECT_TRUE(near(frames.pixel(0, x, y), background)) << x << "," << y;
  // The ink's box is centred in the frame.
  InkBox ink = inkBox(frames, 0, 90);
  EXPECT_GT(ink.pixels, 1000);
  EXPECT_NEAR((ink.minX + ink.maxX) / 2.0, 959.5, 3);
  EXPECT_NEAR((ink.minY + ink.maxY) / 2.0, 539.5, 3);
  EXPECT_LT(ink.maxX - ink.minX, 1660);
  EXPECT_LT(ink.maxY - ink.minY, 150);

  struct Probe {
    size_t frame;
    int x, y;
    Rgb expected;
  } probes[] = {
      // The centre of every photo frame shows the photo: no title over it.
      {1, 960, 540, red},
      {2, 960, 540, blue},
      {3, 960, 540, green},
      {4, 960, 540, yellow},
      // Landscape 4000 x 3000: 1440 x 1080 from x = 240.
      {1, 120, 540, background},
      {1, 260, 540, red},
      {1, 1660, 540, red},
      {1, 1800, 540, background},
      // Portrait 3000 x 4000: 810 x 1080 from x = 555.
      {2, 530, 540, background},
      {2, 580, 540, blue},
      {2, 1340, 540, blue},
      {2, 1390, 540, background},
      // Panorama 6000 x 2000: full width, 640 high from y = 220.
      {3, 960, 200, background},
      {3, 960, 240, green},
      {3, 960, 840, green},
      {3, 960, 880, background},
      {3, 5, 540, green},
      // Small 640 x 480: enlarged to 1440 x 1080.
      {4, 220, 540, background},
      {4, 260, 540, yellow},
      {4, 1650, 540, yellow},
      {4, 1700, 540, background},
      // Stored 400 x 200 red|blue with orientation 6: upright 540 x 1080 from x = 690, red above
      // blue.
      {5, 660, 540, background},
      {5, 960, 200, red},
      {5, 960, 880, blue},
      {5, 1260, 540, background},
  };
  for (const Probe& p : probes) {
    Rgb got = frames.pixel(p.frame, p.x, p.y);
    EXPECT_TRUE(near(got, p.expected, 30)) << "frame " << p.frame << " at " << p.x << "," << p.y
                                           << ": " << got.r << " " << got.g << " " << got.b;
  }
}

TEST_F(ReelsmithMovie, OverlongTitleIsCutToTheWidthLimitAndCentred) {
  makePhoto(dir / "a.jpg", 320, 240, "red");
  std::string movie = dir / "movie.mp4";
  harness::RunResult result =
      renderRequest(dir.path(), requestJson({dir / "a.jpg"}, std::string(120, 'W'), 2, movie));
  ASSERT_EQ(result.status, 0) << result.err;
  DecodedFrames frames(movie, {30});
  InkBox ink = inkBox(frames, 0, 90);
  // Cut to fit 1660 units rather than shrunk below 20 points: the line spans nearly all of it.
  EXPECT_LE(ink.maxX - ink.minX + 1, 1662);
  EXPECT_GT(ink.maxX - ink.minX, 1560);
  EXPECT_NEAR((ink.minX + ink.maxX) / 2.0, 959.5, 3);
  EXPECT_NEAR((ink.minY + ink.maxY) / 2.0, 539.5, 3);
}

TEST_F(ReelsmithMovie, UnreadablePhotoInTheMiddleNamesThatFile) {
  makePhoto(dir / "first.jpg", 320, 240, "red");
  harness::write_file(dir / "notes “draft”.jpg", "this is text, not a photo");
  makePhoto(dir / "third.jpg", 320, 240, "blue");
  harness::RunResult result = renderRequest(
      dir.path(), requestJson({dir / "first.jpg", dir / "notes “draft”.jpg", dir / "third.jpg"},
                              "T", 2, dir / "movie.mp4"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Could not read the photo “notes “draft”.jpg”.");
  EXPECT_EQ(result.out, "");

  // A folder is not a photo either.
  ::mkdir((dir / "album").c_str(), 0700);
  result = renderRequest(dir.path(), requestJson({dir / "album"}, "T", 2, dir / "movie2.mp4"));
  EXPECT_EQ(result.err, "Could not read the photo “album”.");

  // A NUL in a path must not make the decoder read the shorter path before it.
  std::string cut = dir / "first.jpg" + '\0' + ".png";
  result = renderRequest(dir.path(), requestJson({cut}, "T", 2, dir / "movie3.mp4"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, std::string("Could not read the photo “first.jpg") + '\0' + ".png”.");
}

TEST_F(ReelsmithMovie, DamagedOrOversizedPhotosAreUnreadable) {
  // A JPEG cut right after its frame header: the size is known, no picture data follows.
  makePhoto(dir / "whole.jpg", 4000, 3000, "red");
  std::string jpeg = harness::read_file(dir / "whole.jpg");
  std::size_t frameHeader = jpeg.find("\xFF\xC0");
  ASSERT_NE(frameHeader, std::string::npos);
  std::size_t frameHeaderEnd = frameHeader + 2 +
                               (static_cast<unsigned char>(jpeg[frameHeader + 2]) << 8 |
                                static_cast<unsigned char>(jpeg[frameHeader + 3]));
  harness::write_file(dir / "header.jpg", jpeg.substr(0, frameHeaderEnd));
  // A PNG that declares the largest size its format allows and holds no pixels: a decoder
  // that trusts the header before reading any data would try to allocate it.
  makePngHeaderOnly(dir / "huge.png", 2147483647, 2147483647);
  std::vector<std::string> names = {"header.jpg", "huge.png"};
  // HEIC when the image tools can write it: its first 200 bytes.
  makePhoto(dir / "small.png", 320, 240, "blue");
  harness::RunOptions heif;
  heif.args = {"copy", dir / "small.png", dir / "whole.heic"};
  if (harness::run("/usr/bin/vips", heif).status == 0) {
    harness::write_file(dir / "cut.heic", harness::read_file(dir / "whole.heic").substr(0, 200));
    names.push_back("cut.heic");
  }
  for (const std::string& name : names) {
    harness::RunResult result =
        renderRequest(dir.path(), requestJson({dir / name}, "T", 2, dir / (name + ".mp4")));
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.err, "Could not read the photo “" + name + "”.");
  }
}

TEST_F(ReelsmithMovie, ExistingOutputIsNeverReplaced) {
  makePhoto(dir / "a.jpg", 320, 240, "red");
  harness::write_file(dir / "movie.mp4", "precious");
  harness::RunResult result =
      renderRequest(dir.path(), requestJson({dir / "a.jpg"}, "T", 2, dir / "movie.mp4"));
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(result.err.empty());
  EXPECT_NE(result.err.back(), '\n');
  EXPECT_EQ(harness::read_file(dir / "movie.mp4"), "precious");
}

}  // namespace
