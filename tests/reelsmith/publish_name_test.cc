// The name rule of publish mode, looser than the file tools' single-name rule.
#include <gtest/gtest.h>

#include "reelsmith/publish.h"

namespace reelsmith {
namespace {

TEST(ReelsmithPublishName, RefusesOnlyEmptyDotDotDotAndSlash) {
  for (const char* name : {"", ".", "..", "/", "a/b", "movie/", "/movie"})
    EXPECT_FALSE(isPublishName(name)) << name;
  for (const char* name : {"movie.mp4", "...", ".hidden", "a\\b", " ", "Été 2024.mp4"})
    EXPECT_TRUE(isPublishName(name)) << name;
  EXPECT_TRUE(isPublishName(std::string(300, 'a')));
}

}  // namespace
}  // namespace reelsmith
