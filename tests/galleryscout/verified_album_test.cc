/*
 * Sends create-verified-album requests to a service over a fake library and compares whole replies
 * as JSON. A match names an asset and the modification date it had when it was matched; an album
 * may appear only if every date still equals the library's. Most tests therefore build a fixture,
 * alter either the request or the library, and then check both the reply and the list of albums.
 * The last test takes its matches from a real match reply instead of writing them by hand.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ask.h"
#include "fake_library.h"

namespace {

using fake::ask;
using fake::Json;

// The answer to a request that is wrong in form: a missing, empty or non-string title, or matches
// that are not a non-empty array of objects.
const Json unusable = fake::failure("No verified Photos matches are available.");
// The answer once the form is right but some match no longer fits the library. Objects with
// missing or mistyped fields and repeated assets land here too.
const Json changed =
    fake::failure("Apple Photos changed during verification. Check the import and try again.");
// The answer when the matches hold but the library itself turns the album down.
const Json refused =
    fake::failure("Apple Photos could not create the album. Check Photos access and try again.");

// Three images whose dates lie one second apart, so that a match carrying another asset's date is
// noticed.
struct Fixture {
  Fixture() : service(library) {
    for (const char* id : {"A", "B", "C"}) {
      auto asset = library.addImage(id, 1.0, std::string(id) + ".jpg");
      photos::AssetProperties properties = asset->properties();
      // Gives A 1700000000.1, B 1700000001.1 and C 1700000002.1. Adding whole seconds is exact for
      // doubles of this size, so the sums equal the literals in allThree() bit for bit.
      properties.modificationDate = 1700000000.1 + (id[0] - 'A');
      asset->setProperties(properties);
    }
  }
  static Json match(const std::string& asset, const Json& modification) {
    return Json{{"item", 1}, {"asset", asset}, {"modification", modification}};
  }
  static Json allThree() {
    return Json::array(
        {match("A", 1700000000.1), match("B", 1700000001.1), match("C", 1700000002.1)});
  }
  // A null title leaves the key out of the request altogether, which is how a missing title is
  // tested.
  Json create(const Json& matches, const Json& title = "Import") {
    Json request = {{"command", "create-verified-album"}, {"matches", matches}};
    if (!title.is_null()) request["title"] = title;
    return ask(service, request);
  }

  // Must stay above the service, which is built from it: members are initialised in declaration
  // order.
  fake::FakeLibrary library;
  galleryscout::Service service;
};

TEST(GalleryscoutCreateAlbum, UnchangedMatchesBecomeOneNewAlbum) {
  Fixture fixture;
  // A title of blanks is neither empty nor trimmed. The parentheses around the expected Json keep
  // the macro from splitting it at its commas.
  EXPECT_EQ(fixture.create(Fixture::allThree(), "  "), (Json{{"success", true}, {"album", "  "}}));
  EXPECT_EQ(fixture.create(Fixture::allThree(), "  "), (Json{{"success", true}, {"album", "  "}}));
  ASSERT_EQ(fixture.library.albums.size(), 2u) << "an existing title still gets a new album";
  EXPECT_EQ(fixture.library.albums[0].title, "  ");
  EXPECT_EQ(fixture.library.albums[0].assets, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(GalleryscoutCreateAlbum, TitlesWithControlCharactersAreKeptWhole) {
  Fixture fixture;
  // The literal has eight characters; length 9 also takes in its terminating zero, so the title
  // both begins and ends with a NUL.
  const std::string title("\0A\nB\x1f\"\\\x7f", 9);
  const std::string line = fixture.service.handleLine(Json{
      {"command", "create-verified-album"},
      {"title", title},
      {"matches", Fixture::allThree()}}.dump());
  // Replies are one line each, so the title's own newline has to be escaped and the only raw one
  // must come last.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(Json::parse(line), (Json{{"success", true}, {"album", title}}));
  ASSERT_EQ(fixture.library.albums.size(), 1u);
  EXPECT_EQ(fixture.library.albums[0].title, title);
}

TEST(GalleryscoutCreateAlbum, UnusableRequestsTouchNothing) {
  Fixture fixture;
  // The first three cases spoil the title and the other four spoil the matches, each beside an
  // otherwise good partner.
  const std::pair<Json, Json> cases[] = {
      {Fixture::allThree(), Json()},
      {Fixture::allThree(), Json("")},
      {Fixture::allThree(), Json(5)},
      {Json::array(), Json("t")},
      {Json("A"), Json("t")},
      {Json::array({Fixture::match("A", 1700000000.1), 1}), Json("t")},
      {Json::object(), Json("t")},
  };
  for (const auto& [matches, title] : cases) {
    EXPECT_EQ(fixture.create(matches, title), unusable) << matches.dump() << " " << title.dump();
  }
  EXPECT_EQ(ask(fixture.service, {{"command", "create-verified-album"}}), unusable);
  EXPECT_TRUE(fixture.library.albums.empty());
}

TEST(GalleryscoutCreateAlbum, AnyChangeSinceMatchingCreatesNothing) {
  const double exact = 1700000000.1;
  // The nextafter cases are off by a single double step, about a quarter of a microsecond, so a
  // comparison with any tolerance would let them through. The last case gives B the date of A.
  const Json cases[] = {
      Json::array({Fixture::match("A", exact), Json::object()}),
      Json::array({Fixture::match("A", exact), Json{{"asset", "B"}}}),
      Json::array(
          {Fixture::match("A", exact), Json{{"asset", "B"}, {"modification", "1700000001.1"}}}),
      Json::array({Fixture::match("A", exact), Fixture::match("A", exact)}),
      Json::array({Fixture::match("A", std::nextafter(exact, 0.0))}),
      Json::array({Fixture::match("A", std::nextafter(exact, 2e9))}),
      Json::array({Fixture::match("A", 1700000000)}),
      Json::array({Fixture::match("gone", exact)}),
      Json::array({Fixture::match("A", exact), Fixture::match("B", exact)}),
  };
  for (const Json& matches : cases) {
    // A new library for each case ties a stray album to the request that made it.
    Fixture fixture;
    EXPECT_EQ(fixture.create(matches), changed) << matches.dump();
    EXPECT_TRUE(fixture.library.albums.empty());
  }
}

TEST(GalleryscoutCreateAlbum, DeletedOrTouchedAssetsAreNoticed) {
  Fixture fixture;
  fixture.library.removeAsset("B");
  EXPECT_EQ(fixture.create(Fixture::allThree()), changed);

  Fixture touched;
  // The library hands out const assets, so changing one in place takes a cast to the fake type and
  // then the removal of const.
  auto asset =
      std::dynamic_pointer_cast<const fake::FakeAsset>(touched.library.fetchAssets({"C"})[0]);
  photos::AssetProperties properties = asset->properties();
  // One millisecond on the last of three matches is enough to refuse the whole album.
  properties.modificationDate = *properties.modificationDate + 0.001;
  std::const_pointer_cast<fake::FakeAsset>(asset)->setProperties(properties);
  EXPECT_EQ(touched.create(Fixture::allThree()), changed);
  EXPECT_TRUE(touched.library.albums.empty());
}

TEST(GalleryscoutCreateAlbum, IntegralModificationsCompareAsNumbers) {
  Fixture fixture;
  auto asset = std::const_pointer_cast<fake::FakeAsset>(
      std::dynamic_pointer_cast<const fake::FakeAsset>(fixture.library.fetchAssets({"A"})[0]));
  photos::AssetProperties properties = asset->properties();
  // The request below carries this date as a JSON integer, which must equal the stored double by
  // value.
  properties.modificationDate = 1700000000.0;
  asset->setProperties(properties);
  EXPECT_EQ(fixture.create(Json::array({Fixture::match("A", 1700000000)})),
            (Json{{"success", true}, {"album", "Import"}}));
}

TEST(GalleryscoutCreateAlbum, RefusedChangeIsReported) {
  Fixture fixture;
  fixture.library.albumCreationFails = true;
  EXPECT_EQ(fixture.create(Fixture::allThree()), refused);
}

TEST(GalleryscoutCreateAlbum, MatchRepliesRoundTripIntoCreation) {
  Fixture fixture;
  const Json items = {
      {{"id", 1}, {"files", {{{"name", "A.jpg"}, {"sha256", fake::sha256Hex("bytes of A.jpg")}}}}},
      {{"id", 2}, {"files", {{{"name", "C.jpg"}, {"sha256", fake::sha256Hex("bytes of C.jpg")}}}}},
  };
  // Going through the raw line makes the dates pass through JSON text, where a lost digit would
  // turn the creation below into a refusal.
  const std::string matchLine = fixture.service.handleLine(
      Json{{"command", "match-verified-album"}, {"items", items}}.dump());
  const Json matches = Json::parse(matchLine)["matches"];
  ASSERT_EQ(matches.size(), 2u);
  const Json reply = fixture.create(matches, "Trip \xf0\x9f\x8f\x96");
  EXPECT_EQ(reply, (Json{{"success", true}, {"album", "Trip \xf0\x9f\x8f\x96"}}));
}

}  // namespace
