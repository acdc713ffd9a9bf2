// Render orchestration against the stand-in: validity first, the two roads, and the silent
// movie's name and removal on every outcome.
#include "reelsmith/render.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "fake_media.h"
#include "harness/temp_dir.h"
#include "reelsmith/movie.h"

namespace reelsmith {
namespace {

// The tests call render() in this process and read what it did from fake::media(), global state
// that the fixture's SetUp resets and fills again before each run. The paths recorded there show
// which road was taken: without a soundtrack the writer gets the output path, with one it gets a
// silent movie beside the output and the export gets the output path. Listing the whole output
// folder then shows whether anything was left behind.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order, and callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

class ReelsmithRender : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    setColorSpace(media::createSRGBColorSpace());
    // A new object also drops a soundtrack or reserveBytes set earlier.
    request = MovieRequest();
    fake::media().photos["/p/1.jpg"] = {800, 600};
    request.paths = {"/p/1.jpg"};
    request.title = "Trip";
    request.secondsPerPhoto = 2;
    request.volume = 1;
    request.output = out / "movie.mp4";
    fake::media().assets["/m/song.m4a"] = {
        std::nullopt, std::nullopt,
        media::TimeRange{media::MediaTime::zero(), media::MediaTime::make(3, 1)}, std::nullopt};
  }
  harness::TempDir out;
  MovieRequest request;
};

TEST(ReelsmithSilentMovie, NameIsFreshUpperCaseUuid) {
  // "silent-" 8-4-4-4-12 upper-case hexadecimal digits ".mp4"
  auto hasForm = [](const std::string& name) {
    // X stands for one hexadecimal digit; every other character must match itself.
    const std::string shape = "silent-XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.mp4";
    if (name.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      bool hex = (name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F');
      if (shape[i] == 'X' ? !hex : name[i] != shape[i]) return false;
    }
    return true;
  };
  std::string first = silentMovieName(), second = silentMovieName();
  EXPECT_TRUE(hasForm(first)) << first;
  // Proves that hasForm can fail. 7 is the length of "silent-", and 36 is the UUID: 32 digits and
  // 4 hyphens.
  EXPECT_FALSE(hasForm("silent-" + first.substr(7, 36) + ".MP4"));
  EXPECT_NE(first, second);
}

TEST(ReelsmithSilentMovie, FinalEstimateCountsPhotoSecondsOnly) {
  MovieRequest request;
  request.paths.assign(60, "p.jpg");
  request.secondsPerPhoto = 5;
  // 5 seconds times 60 photos times 2000000 is 600000000, and the fixed part brings it to
  // 620777216.
  EXPECT_EQ(finalMovieEstimate(request), 5ull * 60 * 2000000 + 20777216);
  request.paths.assign(1, "p.jpg");
  request.secondsPerPhoto = 2;
  EXPECT_EQ(finalMovieEstimate(request), 2ull * 1 * 2000000 + 20777216);
}

TEST_F(ReelsmithRender, InvalidRequestTouchesNothing) {
  request.secondsPerPhoto = 7;
  // With a soundtrack set, a late validity check would already have started a silent movie.
  request.soundtrack = "/m/song.m4a";
  EXPECT_EQ(render(request).description(), "The movie settings are invalid.");
  EXPECT_TRUE(entries(out.path()).empty());
  EXPECT_TRUE(fake::media().writerPath.empty());
}

TEST_F(ReelsmithRender, WithoutSoundtrackTheWriterMakesTheOutput) {
  ASSERT_TRUE(render(request).ok());
  EXPECT_EQ(fake::media().writerPath, request.output);
  EXPECT_EQ(entries(out.path()), std::vector<std::string>{"movie.mp4"});
  EXPECT_TRUE(fake::media().exportPath.empty());
}

TEST_F(ReelsmithRender, SoundtrackRoadMixesTheSilentMovieNextToTheOutputThenRemovesIt) {
  request.soundtrack = "/m/song.m4a";
  request.volume = 0.25;
  ASSERT_TRUE(render(request).ok());
  std::string silent = fake::media().writerPath;
  // rfind with position 0 matches only at the start, so this tests the prefix.
  EXPECT_EQ(silent.rfind(out.path() + "/silent-", 0), 0u) << silent;
  EXPECT_EQ(fake::media().exportPath, request.output);
  // 0.25 is exact in binary, so comparing floats for equality is sound here.
  EXPECT_EQ(fake::media().ramps.at(0).endVolume, 0.25f);
  // The mix was announced before the pictures, so the music could start meanwhile.
  EXPECT_EQ(fake::media().plannedMixInputs, std::vector<int>{1});
  EXPECT_TRUE(entries(out.path()).empty())
      << "the stand-in export writes nothing; the silent movie is gone";
}

TEST_F(ReelsmithRender, SilentMovieIsRemovedOnEveryOutcomeWithoutHidingTheError) {
  struct Case {
    const char* name;
    std::function<void(MovieRequest&)> setUp;
    std::string message;  // empty: success
  } cases[] = {
      {"success", [](MovieRequest&) {}, ""},
      {"photo unreadable",
       [](MovieRequest& r) {
         r.paths = {"/p/1.jpg", "/p/gone.jpg"};
       },
       "Could not read the photo “gone.jpg”."},
      {"no room", [](MovieRequest& r) { r.reserveBytes = ~0ull; },
       "The destination is low on free space. Choose another drive or free up space and try "
       "again."},
      {"empty soundtrack path", [](MovieRequest& r) { r.soundtrack = ""; },
       "The file could not be opened."},
      {"music too short",
       [](MovieRequest&) {
         // Changes the entry that SetUp has just put back, from 3 down to 9/10.
         fake::media().assets["/m/song.m4a"].audio->duration = media::MediaTime::make(9, 10);
       },
       "Could not add the soundtrack."},
      {"export failed",
       [](MovieRequest&) { fake::media().exportStatus = media::ExportStatus::failed; },
       "Could not add the soundtrack."},
  };
  for (const Case& c : cases) {
    // The order matters: reset first, then the common soundtrack, then the case, which may replace
    // it, as the empty path does.
    SetUp();
    request.soundtrack = "/m/song.m4a";
    c.setUp(request);
    Status status = render(request);
    EXPECT_EQ(status.description(), c.message) << c.name;
    // The writer had been given the silent name, so the empty folder checked next is not explained
    // by a render that never started.
    EXPECT_EQ(fake::media().writerPath.rfind(out.path() + "/silent-", 0), 0u) << c.name;
    EXPECT_TRUE(entries(out.path()).empty()) << c.name;
  }
}

}  // namespace
}  // namespace reelsmith
