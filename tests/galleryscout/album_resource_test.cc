/*
 * Checks that album resources compare by the characters in their names and not by the bytes: two
 * Unicode spellings of one name are equal, hash alike and neither sorts first, while case and
 * spaces still count. The second field decides the order only when the names are equal. Sorted
 * lists build on this, so input order drops out, repeats still matter, and a whole list can serve
 * as a key in a hash set.
 */
#include <unordered_set>

#include <gtest/gtest.h>

#include "galleryscout/album_resource.h"

namespace {

using galleryscout::AlbumResource;
using galleryscout::ResourceList;
using galleryscout::ResourceListHash;

const char* const precomposed = "Caf\xc3\xa9.jpg";  // é as one code point
const char* const decomposed = "Cafe\xcc\x81.jpg";  // e + combining acute

TEST(GalleryscoutAlbumResource, EqualityIsCanonicalEquivalenceAndCaseSensitive) {
  EXPECT_EQ(AlbumResource(precomposed, "ab"), AlbumResource(decomposed, "ab"));
  // Equal keys must hash alike, or a hash lookup would miss the other spelling.
  EXPECT_EQ(galleryscout::AlbumResourceHash{}(AlbumResource(precomposed, "ab")),
            galleryscout::AlbumResourceHash{}(AlbumResource(decomposed, "ab")));
  EXPECT_NE(AlbumResource("IMG.JPG", "ab"), AlbumResource("img.jpg", "ab"));
  EXPECT_NE(AlbumResource("a", "AB"), AlbumResource("a", "ab"));
  EXPECT_NE(AlbumResource("a ", "ab"), AlbumResource("a", "ab"));
  // Angstrom sign and A with ring are canonically equivalent too.
  EXPECT_EQ(AlbumResource("\xe2\x84\xab", "x"), AlbumResource("\xc3\x85", "x"));
}

TEST(GalleryscoutAlbumResource, OrderIsByNameThenDigestInCodePointOrder) {
  EXPECT_LT(AlbumResource("a", "z"), AlbumResource("b", "a"));
  EXPECT_LT(AlbumResource("a", "a"), AlbumResource("a", "b"));
  EXPECT_LT(AlbumResource("ab", "z"), AlbumResource("abc", "a"));  // a proper prefix first
  EXPECT_LT(AlbumResource("Z", "a"), AlbumResource("a", "a"));
  // Compared as signed chars, the byte c2 would be negative and sort before 7f.
  EXPECT_LT(AlbumResource("\x7f", "a"), AlbumResource("\xc2\x80", "a"));
  // UTF-16 order would reverse this pair, as U+1F600 starts with the unit D83D, below FFFD.
  EXPECT_LT(AlbumResource("\xef\xbf\xbd", "a"),
            AlbumResource("\xf0\x9f\x98\x80", "a"));  // U+FFFD < U+1F600
  EXPECT_FALSE(AlbumResource(precomposed, "a") < AlbumResource(decomposed, "a"));
  EXPECT_FALSE(AlbumResource(decomposed, "a") < AlbumResource(precomposed, "a"));
  EXPECT_GE(AlbumResource("b", "a"), AlbumResource("a", "z"));
}

TEST(GalleryscoutAlbumResource, ResourceListsAreMultisets) {
  const ResourceList one =
      galleryscout::sortedResources({{"b", "2"}, {"a", "1"}, {decomposed, "3"}});
  const ResourceList other =
      galleryscout::sortedResources({{precomposed, "3"}, {"a", "1"}, {"b", "2"}});
  EXPECT_EQ(one, other);
  EXPECT_EQ(ResourceListHash{}(one), ResourceListHash{}(other));
  // Same length and same distinct entries; only the counts differ.
  const ResourceList twice = galleryscout::sortedResources({{"a", "1"}, {"a", "1"}, {"b", "2"}});
  const ResourceList once = galleryscout::sortedResources({{"a", "1"}, {"b", "2"}, {"b", "2"}});
  EXPECT_NE(twice, once);

  std::unordered_set<ResourceList, ResourceListHash> keys = {one, twice};
  EXPECT_TRUE(keys.contains(other));
  EXPECT_FALSE(keys.contains(once));
  // The capital C is 0x43 and a is 0x61, so the accented name comes first.
  EXPECT_EQ(galleryscout::nameListOf(one), (galleryscout::NameList{"Caf\xc3\xa9.jpg", "a", "b"}));
}

}  // namespace
