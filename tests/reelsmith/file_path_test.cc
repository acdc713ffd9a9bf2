// Path components as the photo message and the silent movie's placement use them.
#include <gtest/gtest.h>

#include "reelsmith/file_path.h"

namespace reelsmith {
namespace {

// Runs a table of paths through lastPathComponent and containingFolder, then checks that
// pathInFolder joins such a folder and a file name. Trailing and doubled slashes add no component,
// and a path without a slash lies in ".".
TEST(ReelsmithFilePath, LastComponentAndContainingFolder) {
  struct Case {
    std::string path, last, folder;
  } cases[] = {
      {"/photos/2024/IMG_0042.jpg", "IMG_0042.jpg", "/photos/2024"},
      {"IMG_0042.jpg", "IMG_0042.jpg", "."},
      {"sub/movie.mp4", "movie.mp4", "sub"},
      {"/movie.mp4", "movie.mp4", "/"},
      {"/photos/album/", "album", "/photos"},
      {"/photos//album", "album", "/photos"},
      {"/", "/", "/"},
      {"", "", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
    EXPECT_EQ(containingFolder(c.path), c.folder) << c.path;
  }
  EXPECT_EQ(pathInFolder(".", "silent-X.mp4"), "./silent-X.mp4");
  // The root already ends in a slash, so the join must not add another.
  EXPECT_EQ(pathInFolder("/", "silent-X.mp4"), "/silent-X.mp4");
  EXPECT_EQ(pathInFolder("/out", "silent-X.mp4"), "/out/silent-X.mp4");
}

}  // namespace
}  // namespace reelsmith
