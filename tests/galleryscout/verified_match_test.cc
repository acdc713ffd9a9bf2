/*
 * Sends match-verified-album requests to a service over a fake library and checks which items find
 * an asset. An item lists file names with SHA-256 digests, and an asset fits when its resources
 * are exactly those files. The tests build assets and items from the same File values, so a test
 * breaks a match by changing one side only. Most go through matched(), which checks the shape of
 * the reply and reduces it to a map from item to asset.
 */
#include <gtest/gtest.h>

#include "ask.h"
#include "fake_library.h"

namespace {

using namespace std::chrono_literals;
using fake::ask;
using fake::FakeResource;
using fake::Json;

const Json missingItems = fake::failure("Missing verified import items.");

// One file as both sides see it: an asset resource holds the bytes, while an item holds only their
// digest.
struct File {
  std::string name;
  std::string bytes;
};

Json fileEntry(const File& file) {
  return Json{{"name", file.name}, {"sha256", fake::sha256Hex(file.bytes)}};
}

// The id is Json rather than an integer so that tests can send ids of the wrong type.
Json item(const Json& id, const std::vector<File>& files) {
  Json entries = Json::array();
  for (const File& file : files) entries.push_back(fileEntry(file));
  return Json{{"id", id}, {"files", entries}};
}

struct Fixture {
  Fixture() : service(library, galleryscout::TimeLimits{2s, 2s}) {}

  // The first file becomes the photo and any further one a paired video, whatever its name says.
  std::shared_ptr<fake::FakeAsset> asset(const std::string& id, const std::vector<File>& files,
                                         photos::MediaType type = photos::MediaType::image) {
    auto made = library.addAsset(id, type);
    for (std::size_t i = 0; i < files.size(); ++i) {
      made->addResource(i == 0 ? photos::ResourceType::photo : photos::ResourceType::pairedVideo,
                        files[i].name, files[i].bytes);
    }
    return made;
  }
  Json match(const Json& items) {
    return ask(service, {{"command", "match-verified-album"}, {"items", items}});
  }
  // item id -> asset id of the reply's matches
  std::map<std::int64_t, std::string> matched(const std::vector<Json>& items) {
    const Json reply = match(Json(items));
    EXPECT_EQ(reply["success"], true);
    // Success and matches, with no further keys.
    EXPECT_EQ(reply.size(), 2u);
    std::map<std::int64_t, std::string> found;
    for (const Json& m : reply["matches"]) {
      EXPECT_EQ(m.size(), 3u);
      // A failed insertion means the reply named the same item twice.
      EXPECT_TRUE(
          found.emplace(m["item"].get<std::int64_t>(), m["asset"].get<std::string>()).second);
    }
    return found;
  }

  fake::FakeLibrary library;
  galleryscout::Service service;
};

const File photo{"IMG_0001.HEIC", "photo bytes"};
const File video{"IMG_0001.MOV", "video bytes"};
const File other{"IMG_0002.JPG", "other bytes"};

TEST(GalleryscoutMatch, ItemsMustBeAnArrayOfObjects) {
  Fixture fixture;
  EXPECT_EQ(ask(fixture.service, {{"command", "match-verified-album"}}), missingItems);
  // A single entry that is not an object spoils the whole list, whereas an object with bad
  // contents only loses its own match, as a later test shows.
  for (const Json& items :
       {Json("x"), Json(3), Json::object(), Json{Json::object(), 1}, Json{Json::array()}}) {
    EXPECT_EQ(fixture.match(items), missingItems) << items.dump();
  }
  // An empty list counts as present and simply yields no matches.
  EXPECT_EQ(fixture.match(Json::array()), (Json{{"success", true}, {"matches", Json::array()}}));
}

TEST(GalleryscoutMatch, MatchReportsItemAssetAndExactModification) {
  Fixture fixture;
  auto asset = fixture.asset("A/L0/001", {photo, video});
  photos::AssetProperties properties = asset->properties();
  // The fraction needs nearly all the digits of a double, so rounding on the way into the reply
  // would show.
  properties.modificationDate = 1700000000.1234567;
  asset->setProperties(properties);
  fixture.asset("B/L0/001", {other});

  // Item 42 lists its files in the opposite order to the asset's resources and must still match.
  const std::string line = fixture.service.handleLine(Json{
      {"command", "match-verified-album"},
      {"items", Json::array({item(42, {video, photo}),
                             item(43, {other})})}}.dump());
  const Json reply = Json::parse(line);
  ASSERT_EQ(reply["matches"].size(), 2u);
  // Looks each match up by item, so the test does not depend on the order of the reply.
  for (const Json& m : reply["matches"]) {
    if (m["item"] == 42) {
      EXPECT_EQ(m,
                (Json{{"item", 42}, {"asset", "A/L0/001"}, {"modification", 1700000000.1234567}}));
      EXPECT_EQ(m["modification"].get<double>(), 1700000000.1234567);
    } else {
      EXPECT_EQ(m, (Json{{"item", 43}, {"asset", "B/L0/001"}, {"modification", 1700000000.25}}));
    }
  }
}

TEST(GalleryscoutMatch, NamesCompareByCanonicalEquivalenceButNotCase) {
  Fixture fixture;
  fixture.asset("composed", {{"Caf\xc3\xa9.jpg", "1"}});
  fixture.asset("upper", {{"BEACH.JPG", "2"}});
  // Item 1 spells the accented letter as e plus a combining accent, while the asset has the single
  // code point. Item 2 has the right bytes, so only the case of its name can rule it out.
  const auto found =
      fixture.matched({item(1, {{"Cafe\xcc\x81.jpg", "1"}}), item(2, {{"beach.jpg", "2"}})});
  EXPECT_EQ(found, (std::map<std::int64_t, std::string>{{1, "composed"}}));
}

TEST(GalleryscoutMatch, ResourcesMustBeExactlyTheItemsFiles) {
  Fixture fixture;
  fixture.asset("pair", {photo, video});
  // Two resources with the same name and the same bytes, to show that repeats are counted.
  fixture.asset("twice", {other, other});
  // Item 5 is right for the pair in every respect but the case of one digest.
  Json upper = item(5, {photo, video});
  std::string digest = upper["files"][0]["sha256"];
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["files"][0]["sha256"] = digest;

  const auto found = fixture.matched({
      item(1, {photo}),                          // one resource fewer
      item(2, {photo, video, other}),            // one resource more
      item(3, {photo, {video.name, "edited"}}),  // same names, other content
      upper,                                     // upper-case hex never matches
      item(6, {other}),                          // the pair occurs twice in the asset
      item(7, {other, other}),
  });
  EXPECT_EQ(found, (std::map<std::int64_t, std::string>{{7, "twice"}}));
}

TEST(GalleryscoutMatch, MalformedItemsAreSkippedWithoutHarmingOthers) {
  Fixture fixture;
  fixture.asset("A", {photo});
  fixture.asset("B", {other});
  fixture.asset("C", {video});
  // This item and the next two start with a good photo entry and add one bad entry. If only the
  // bad entry were dropped, the item would fit asset A and turn up in the result.
  Json noDigest = item(10, {photo});
  noDigest["files"].push_back(Json{{"name", "extra"}});
  Json emptyEntry = item(11, {photo});
  emptyEntry["files"].push_back(Json::object());
  Json badFiles = item(12, {photo});
  badFiles["files"].push_back(3);

  // Assets B and C are matched by the two valid items at the end, which shows that the bad ones
  // before them do not stop the request.
  const auto found = fixture.matched({
      Json::object(),
      Json{{"files", item(1, {photo})["files"]}},  // no id
      item("13", {photo}),                         // id of another type
      item(13.5, {photo}),
      item(true, {photo}),
      Json{{"id", 14}},
      Json{{"id", 15}, {"files", Json::array()}},
      Json{{"id", 16}, {"files", "IMG.HEIC"}},
      noDigest,
      emptyEntry,
      badFiles,
      item(20.0, {other}),  // an integral number is an integer id
      item(-9223372036854775807LL - 1, {video}),
  });
  EXPECT_EQ(found, (std::map<std::int64_t, std::string>{{20, "B"}, {INT64_MIN, "C"}}));
}

TEST(GalleryscoutMatch, AmbiguousItemsAndAssetsAreLeftOut) {
  Fixture fixture;
  fixture.asset("single", {photo});
  fixture.asset("dupe1", {other});
  fixture.asset("dupe2", {other});
  fixture.asset("first", {video});
  fixture.asset("second", {{"alt.jpg", "alt"}});

  // In each group every item has a fitting asset, so an empty result can only come from the
  // ambiguity.
  const auto found = fixture.matched({
      item(1, {photo}), item(2, {photo}),               // two items with the same files
      item(3, {other}),                                 // two assets fit it
      item(4, {video}), item(4, {{"alt.jpg", "alt"}}),  // one id, two file sets, both found
  });
  EXPECT_TRUE(found.empty());

  Fixture again;
  again.asset("single", {photo});
  EXPECT_TRUE(
      again.matched({item(1, {photo}), item(1, {photo})}).empty());  // the same item sent twice
  // The same item sent once does match, so the repetition was what ruled it out, and the earlier
  // request leaves nothing behind.
  EXPECT_EQ(again.matched({item(1, {photo})}).at(1), "single");
}

TEST(GalleryscoutMatch, UnreadableOrSlowResourcesDropTheAsset) {
  Fixture fixture;
  // Only the second of the two resources fails, and that alone must drop the asset.
  fixture.asset("offline", {photo, video})->fakeResource(1)->read = FakeResource::Read::fail;
  fixture.asset("slow", {other})->fakeResource(0)->read = FakeResource::Read::neverComplete;
  fixture.asset("fine", {{"fine.jpg", "fine"}});

  // A second service over the same library with a shorter second limit, so the read that never
  // completes is given up after 100 ms instead of two seconds.
  galleryscout::Service quick(fixture.library, galleryscout::TimeLimits{2s, 100ms});
  const Json reply = ask(quick, {{"command", "match-verified-album"},
                                 {"items", Json::array({item(1, {photo, video}), item(2, {other}),
                                                        item(3, {{"fine.jpg", "fine"}})})}});
  ASSERT_EQ(reply["matches"].size(), 1u);
  EXPECT_EQ(reply["matches"][0]["asset"], "fine");
  // The read that never completes has to be cancelled; the failed one has already ended by itself.
  EXPECT_EQ(fixture.library.cancelledData.size(), 1u);
}

TEST(GalleryscoutMatch, OnlyDatedImagesAndVideosWithFittingNamesAreRead) {
  Fixture fixture;
  // This asset and the next two hold exactly the wanted photo. If any of them were accepted, it
  // would compete with the movie and the item would be left out as ambiguous.
  fixture.asset("audio", {photo}, photos::MediaType::audio);
  fixture.asset("unknown", {photo}, photos::MediaType::unknown);
  auto undated = fixture.asset("undated", {photo});
  photos::AssetProperties properties = undated->properties();
  // An asset without a modification date could not supply the date that each match reports.
  properties.modificationDate.reset();
  undated->setProperties(properties);
  fixture.asset("movie", {photo}, photos::MediaType::video);
  fixture.asset("unrelated", {{"x.jpg", "x"}, {"y.jpg", "y"}});
  fixture.asset("fewer", {});

  const auto found = fixture.matched({item(1, {photo})});
  EXPECT_EQ(found, (std::map<std::int64_t, std::string>{{1, "movie"}}));
  // The single request is for the movie's one resource; the unrelated and fewer assets are ruled
  // out by their names or count.
  EXPECT_EQ(fixture.library.dataRequests, 1) << "bytes are read only for fitting name lists";
}

}  // namespace
