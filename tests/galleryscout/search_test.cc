/*
 * Sends JSON commands to a galleryscout::Service built over a fake photo library, then compares
 * the replies with what the library recorded: fetch options, resource reads and preview
 * announcements. A successful search fixes a result list and gives it a fresh generation; page
 * commands must quote that generation to read other slices of at most 60 items, and the next
 * successful search makes it stale. Year bounds and date text are also checked directly, without a
 * service. The year tests rely on ICU's process-wide default calendar, so they set it before doing
 * anything else.
 */
#include <regex>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "ask.h"
#include "fake_library.h"
#include "galleryscout/capture_year.h"
#include "galleryscout/date_text.h"

namespace {

using fake::ask;
using fake::Json;

// Both failures are compared with whole replies, so a refusal that also carried items or a total
// would not match.
const Json staleResults = fake::failure("Apple Photos results changed. Search again.");
const Json invalidYear = fake::failure("Enter a valid capture year.");

// Changes ICU defaults for the whole process and does not restore them, so a test that depends on
// the zone has to call this itself, not count on what an earlier test left. The locale matters as
// well as the zone, because ICU picks the calendar system from it.
void useCalendarOf(const char* zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  // adoptDefault takes ownership of the zone that createTimeZone allocates, so it must not be
  // deleted here.
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
}

// Keeps the order of the reply, so comparing against a list checks the sorting as well as the
// membership.
std::vector<std::string> idsOf(const Json& reply) {
  std::vector<std::string> ids;
  for (const Json& item : reply["items"]) ids.push_back(item["id"]);
  return ids;
}

// n photos, "p0" newest; every fifth is a favourite.
void addPhotos(fake::FakeLibrary& library, int n) {
  for (int i = 0; i < n; ++i) {
    // Going back one day per index makes the index equal the position in a newest-first list: p0
    // is at 1700000000, p1 at 1699913600. Tests can therefore name the expected first item of a
    // page from its offset alone.
    auto asset = library.addImage("p" + std::to_string(i), 1.7e9 - i * 86400.0,
                                  "IMG_" + std::to_string(i) + ".JPG");
    asset->setFavorite(i % 5 == 0);
  }
}

TEST(GalleryscoutSearch, DefaultSearchListsEveryPhotoNewestFirstInPagesOf60) {
  fake::FakeLibrary library;
  addPhotos(library, 130);
  // The video must be left out by the default search: counting it would make the total 131.
  library.addAsset("movie", photos::MediaType::video);
  galleryscout::Service service(library);
  const Json reply = ask(service, {{"command", "search"}});
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["authorization"], "authorized");
  EXPECT_EQ(reply["total"], 130);
  EXPECT_EQ(reply["offset"], 0);
  ASSERT_EQ(reply["items"].size(), 60u);
  EXPECT_EQ(reply["items"][0]["id"], "p0");
  EXPECT_EQ(reply["items"][59]["id"], "p59");
  // This is the form of a random (version 4) UUID in upper case: the third group starts with 4 and
  // the fourth with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(
      reply["generation"].get<std::string>(),
      std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  EXPECT_EQ(library.lastFetchOptions->favoritesOnly, false);
  EXPECT_FALSE(library.lastFetchOptions->createdFrom);
}

TEST(GalleryscoutSearch, EmptyQueryReadsNoResourcesBeyondThePage) {
  fake::FakeLibrary library;
  // One photo more than a page, so index 60 is the only asset that is not served. Its resource
  // count stays 0 only if an empty query skips name matching altogether.
  addPhotos(library, 61);
  galleryscout::Service service(library);
  ask(service, {{"command", "search"}, {"query", ""}});
  EXPECT_EQ(std::dynamic_pointer_cast<const fake::FakeAsset>(service.state().currentAssets[60])
                ->resourceCalls,
            0);
}

TEST(GalleryscoutSearch, QueryMatchesAnyResourceNameInAnyCaseAndNormalisationForm) {
  fake::FakeLibrary library;
  // The falling dates 3.0, 2.0, 1.0 and 0.5 fix the order expected when a query matches several
  // photos.
  auto live = library.addImage("live", 3.0, "IMG_0001.HEIC");
  live->addResource(photos::ResourceType::pairedVideo, "Holiday_Clip.MOV");
  // The name spells é as e followed by U+0301 (cc 81), while the queries use the single code
  // points U+00E9 and U+00C9. A plain byte comparison would find neither.
  library.addImage("cafe", 2.0, "Cafe\xcc\x81 Noir.jpg");  // decomposed é
  library.addImage("plain", 1.0, "beach.png");
  // Upper and lower case share no code points here, so folding only ASCII letters would miss the
  // match with σι.
  library.addImage("greek", 0.5, "\xce\xa3\xce\x99\xce\xa3.jpg");  // ΣΙΣ
  galleryscout::Service service(library);

  // The "." case also shows that a photo is listed once however many of its resources match: both
  // names of the live photo contain a dot.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"HOLIDAY", {"live"}},
      {"img_0001", {"live"}},
      {"caf\xc3\xa9", {"cafe"}},  // precomposed é
      {"CAF\xc3\x89 N", {"cafe"}},
      {"\xcf\x83\xce\xb9", {"greek"}},  // σι
      {".", {"live", "cafe", "plain", "greek"}},
      {" beach", {}},  // not trimmed
      {"beach.png ", {}},
      {"zzz", {}},
  };
  for (const auto& [query, expected] : cases) {
    const Json reply = ask(service, {{"command", "search"}, {"query", query}});
    EXPECT_EQ(idsOf(reply), expected) << query;
  }
  // The live photo is named after its photo resource, not the matching video.
  EXPECT_EQ(ask(service, {{"command", "search"}, {"query", "clip"}})["items"][0]["name"],
            "IMG_0001.HEIC");
}

TEST(GalleryscoutSearch, FavouriteAndYearBecomeFetchOptions) {
  useCalendarOf("America/New_York");
  fake::FakeLibrary library;
  library.addImage("old", 1640995200.0, "old.jpg")
      ->setFavorite(true);  // 2022-01-01T00:00Z: 2021 in New York
  // The other photos each fail one filter: "other" falls in 2023 but is no favourite, "undated" is
  // a favourite but has no date to place in a year, and "old" is a favourite from an earlier year.
  library.addImage("fav", 1680000000.0, "fav.jpg")->setFavorite(true);
  library.addImage("other", 1680000001.0, "other.jpg");
  library.addImage("undated", std::nullopt, "undated.jpg")->setFavorite(true);
  galleryscout::Service service(library);

  // New York is five hours behind UTC at new year, so the bounds lie 18000 seconds after UTC
  // midnight: 1672531200 + 18000 = 1672549200.
  const Json reply = ask(service, {{"command", "search"}, {"favorite", true}, {"year", 2023}});
  EXPECT_EQ(idsOf(reply), std::vector<std::string>{"fav"});
  EXPECT_EQ(library.lastFetchOptions->favoritesOnly, true);
  EXPECT_EQ(library.lastFetchOptions->createdFrom, 1672549200.0);    // 2023-01-01T05:00Z
  EXPECT_EQ(library.lastFetchOptions->createdBefore, 1704085200.0);  // 2024-01-01T05:00Z

  // A whole number held as a double still counts as a year. The favourite filter is absent this
  // time, so the year alone selects the photo.
  EXPECT_EQ(idsOf(ask(service, {{"command", "search"}, {"year", 2021.0}})),
            std::vector<std::string>{"old"});
}

TEST(GalleryscoutSearch, IllTypedFiltersAreIgnored) {
  fake::FakeLibrary library;
  addPhotos(library, 3);
  galleryscout::Service service(library);
  // Using any of these values would show in the total: the text "5" occurs in none of the three
  // file names, giving 0, and a favourite filter would leave only p0, giving 1.
  for (const Json& year : {Json("2023"), Json(2023.5), Json(true), Json(nullptr)}) {
    const Json reply =
        ask(service, {{"command", "search"}, {"year", year}, {"favorite", "yes"}, {"query", 5}});
    EXPECT_EQ(reply["total"], 3) << year.dump();
    EXPECT_FALSE(library.lastFetchOptions->createdFrom);
    EXPECT_FALSE(library.lastFetchOptions->favoritesOnly);
  }
}

TEST(GalleryscoutSearch, YearsTheCalendarCannotFormAreRefusedAndChangeNothing) {
  useCalendarOf("UTC");
  fake::FakeLibrary library;
  addPhotos(library, 2);
  galleryscout::Service service(library);
  // The dot makes the query match IMG_1.JPG alone. A total of 1 in a library of 2 lets the page
  // request at the end tell the old result list from a new unfiltered one.
  const Json first = ask(service, {{"command", "search"}, {"query", "IMG_1."}});
  ASSERT_EQ(first["total"], 1);

  // 2147483648 and -2147483649 lie just outside 32 bits, and 4294969319 is 2^32 + 2023, which
  // would pass for 2023 if it were cut to 32 bits. A million fits in 32 bits and is still refused,
  // so checking the width alone is not enough.
  for (const Json& year :
       {Json(INT64_MAX), Json(INT64_MIN), Json(2147483648LL), Json(-2147483649LL),
        Json(4294969319LL), Json(1000000), Json(-1000000), Json(9.0e18)}) {
    EXPECT_EQ(ask(service, {{"command", "search"}, {"year", year}}), invalidYear) << year.dump();
  }
  const Json paged = ask(service, {{"command", "page"}, {"generation", first["generation"]}});
  EXPECT_EQ(paged["total"], 1);
  EXPECT_EQ(paged["generation"], first["generation"]);
}

TEST(GalleryscoutSearch, YearBoundsFollowTheCalendarWithoutWrapping) {
  useCalendarOf("UTC");
  struct Case {
    std::int64_t year;
    double start;
    double end;
  };
  // The end of one year is the start of the next, as with 1704067200 for 2023 and 2024, so a photo
  // taken at midnight belongs to one year only. The year 1600 is a leap year before the epoch: its
  // bounds are negative and 31622400 seconds apart, which is 366 days.
  const Case cases[] = {{2023, 1672531200.0, 1704067200.0},
                        {2024, 1704067200.0, 1735689600.0},  // leap year: 366 days
                        {1970, 0.0, 31536000.0},
                        {1600, -11676096000.0, -11644473600.0}};
  for (const Case& c : cases) {
    const auto range = galleryscout::captureYearRange(c.year);
    ASSERT_TRUE(range) << c.year;
    EXPECT_EQ(range->start, c.start) << c.year;
    EXPECT_EQ(range->end, c.end) << c.year;
  }
  // For these distant years only the order of the bounds is checked; a calculation that wrapped
  // could put the end before the start.
  for (std::int64_t year : {-140742LL, 0LL, 1LL, 144683LL}) {
    const auto range = galleryscout::captureYearRange(year);
    ASSERT_TRUE(range) << year;
    EXPECT_LT(range->start, range->end);
  }
}

TEST(GalleryscoutPage, OffsetsAndPageEdges) {
  fake::FakeLibrary library;
  addPhotos(library, 130);
  galleryscout::Service service(library);
  // A search accepts an offset too: 130 photos less 125 leaves 5 on the page.
  const Json searched = ask(service, {{"command", "search"}, {"offset", 125}});
  EXPECT_EQ(searched["offset"], 125);
  EXPECT_EQ(searched["items"].size(), 5u);
  const Json generation = searched["generation"];

  struct Case {
    Json offset;
    std::int64_t start;
    std::size_t count;
    const char* first;
  };
  // A negative or non-numeric offset falls back to 0, while one past the end is echoed unchanged
  // with no items. INT64_MAX - 59 is the smallest offset for which adding the page size of 60 no
  // longer fits in 64 bits, so the page end cannot be computed by a plain signed addition.
  const Case cases[] = {
      {Json(), 0, 60, "p0"},
      {Json(-5), 0, 60, "p0"},
      {Json(60), 60, 60, "p60"},
      {Json(59.0), 59, 60, "p59"},
      {Json("70"), 0, 60, "p0"},
      {Json(120), 120, 10, "p120"},
      {Json(129), 129, 1, "p129"},
      {Json(130), 130, 0, nullptr},
      {Json(1000), 1000, 0, nullptr},
      {Json(INT64_MAX), INT64_MAX, 0, nullptr},
      {Json(INT64_MAX - 59), INT64_MAX - 59, 0, nullptr},
      {Json(INT64_MIN), 0, 60, "p0"},
  };
  for (const Case& c : cases) {
    Json request = {{"command", "page"}, {"generation", generation}};
    // A null offset in the table stands for a request without the key.
    if (!c.offset.is_null()) request["offset"] = c.offset;
    const Json reply = ask(service, request);
    SCOPED_TRACE(c.offset.dump());
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["offset"], c.start);
    EXPECT_EQ(reply["total"], 130);
    EXPECT_EQ(reply["generation"], generation);
    ASSERT_EQ(reply["items"].size(), c.count);
    // An empty page has no first item to index.
    if (c.first) {
      EXPECT_EQ(reply["items"][0]["id"], c.first);
    }
  }
}

TEST(GalleryscoutPage, GenerationMustBeTheCurrentOne) {
  fake::FakeLibrary library;
  addPhotos(library, 3);
  galleryscout::Service service(library);
  EXPECT_EQ(ask(service, {{"command", "page"}}), staleResults);
  EXPECT_EQ(ask(service, {{"command", "page"}, {"generation", ""}}), staleResults);

  // Repeating the same search still gives a new generation, so the first one goes stale even
  // though the results are equal.
  const Json first = ask(service, {{"command", "search"}});
  const Json second = ask(service, {{"command", "search"}});
  EXPECT_NE(first["generation"], second["generation"]);
  EXPECT_EQ(ask(service, {{"command", "page"}, {"generation", first["generation"]}}), staleResults);
  EXPECT_EQ(ask(service, {{"command", "page"}, {"generation", 7}}), staleResults);
  // The generation is compared as exact text, so the same UUID in lower case is refused. The cast
  // to unsigned char is needed because std::tolower is undefined for negative values other than
  // EOF.
  const std::string lower = [&] {
    std::string text = second["generation"];
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  EXPECT_EQ(ask(service, {{"command", "page"}, {"generation", lower}}), staleResults);
  EXPECT_EQ(ask(service, {{"command", "page"}, {"generation", second["generation"]}})["total"], 3);
}

// Each page served tells the library which previews the host will ask for next, with the
// preview request's own options; a request that serves no page tells it nothing.
TEST(GalleryscoutPage, EveryPageServedIsAnnouncedForItsPreviews) {
  fake::FakeLibrary library;
  addPhotos(library, 130);
  galleryscout::Service service(library);
  // The upper bound is excluded: ids(120, 130) gives p120 to p129, the last ten photos.
  auto ids = [](int from, int to) {
    std::vector<std::string> list;
    for (int i = from; i < to; ++i) list.push_back("p" + std::to_string(i));
    return list;
  };
  const Json searched = ask(service, {{"command", "search"}});
  ASSERT_EQ(library.cachedPages, std::vector<std::vector<std::string>>{ids(0, 60)});
  const photos::ImageRequestOptions options = *library.lastCachingOptions;
  const photos::ImageRequestOptions preview = photos::previewRequestOptions();
  // The options are compared field by field, so a field added to ImageRequestOptions needs a line
  // of its own here.
  EXPECT_EQ(options.targetWidth, preview.targetWidth);
  EXPECT_EQ(options.targetHeight, preview.targetHeight);
  EXPECT_EQ(options.aspectFit, preview.aspectFit);
  EXPECT_EQ(options.networkAccessAllowed, preview.networkAccessAllowed);
  EXPECT_EQ(options.highQualityDelivery, preview.highQualityDelivery);
  EXPECT_EQ(options.fastResize, preview.fastResize);

  const Json generation = searched["generation"];
  ask(service, {{"command", "page"}, {"generation", generation}, {"offset", 120}});
  EXPECT_EQ(library.cachedPages.back(), ids(120, 130));
  // A page past the end announces that nothing is wanted any more.
  ask(service, {{"command", "page"}, {"generation", generation}, {"offset", 130}});
  EXPECT_EQ(library.cachedPages.back(), std::vector<std::string>{});

  // None of the next requests may add an announcement. Access is denied last, so that it cannot be
  // the reason the earlier ones stay silent, and the final request quotes a generation that is
  // still current, which leaves the denial as the only cause.
  const std::size_t announced = library.cachedPages.size();
  ask(service, {{"command", "page"}, {"generation", "stale"}});
  EXPECT_EQ(ask(service, {{"command", "search"}, {"year", 1000000}}), invalidYear);
  ask(service, {{"command", "status"}});
  library.status = photos::AuthorizationStatus::denied;
  ask(service, {{"command", "page"}, {"generation", generation}});
  EXPECT_EQ(library.cachedPages.size(), announced);
}

TEST(GalleryscoutPage, ItemsAreBuiltFromTheAssetAsItIsWhenServed) {
  fake::FakeLibrary library;
  auto live = library.addImage("live", 1000000000.75, "IMG_1.HEIC");
  live->addResource(photos::ResourceType::pairedVideo, "IMG_1.MOV");
  photos::AssetProperties properties = live->properties();
  // The extra bit means the live flag has to be tested with a mask, not by equality. The value 16
  // used below covers the opposite case: bits are set, but not the live one.
  properties.mediaSubtypes = photos::liveSubtypeBit | 1;
  properties.pixelWidth = 3024;
  properties.pixelHeight = 4032;
  live->setProperties(properties);
  auto undated = library.addAsset("undated", photos::MediaType::image);
  // The alternate photo is added first and still loses to the photo resource, so the name is
  // chosen by type and not by position.
  undated->addResource(photos::ResourceType::alternatePhoto, "alt.jpg");
  undated->addResource(photos::ResourceType::photo, "second.jpg");
  auto nameless = library.addAsset("nameless", photos::MediaType::image);
  properties = nameless->properties();
  // Half a second before the epoch must round down to 23:59:59 of the day before; cutting towards
  // zero would give 1970-01-01T00:00:00Z.
  properties.creationDate = -0.5;
  properties.mediaSubtypes = 16;
  nameless->setProperties(properties);
  // A video resource does not supply a name, so this item gets the fallback "Photo".
  nameless->addResource(photos::ResourceType::video, "clip.mov");
  galleryscout::Service service(library);

  const Json reply = ask(service, {{"command", "search"}});
  ASSERT_EQ(reply["items"].size(), 3u);
  EXPECT_EQ(reply["items"][0], (Json{{"id", "live"},
                                     {"name", "IMG_1.HEIC"},
                                     {"width", 3024},
                                     {"height", 4032},
                                     {"favorite", false},
                                     {"livePhoto", true},
                                     {"createdAt", "2001-09-09T01:46:40Z"}}));
  EXPECT_EQ(reply["items"][1], (Json{{"id", "nameless"},
                                     {"name", "Photo"},
                                     {"width", 4032},
                                     {"height", 3024},
                                     {"favorite", false},
                                     {"livePhoto", false},
                                     {"createdAt", "1969-12-31T23:59:59Z"}}));
  // The undated photo sorts last, and its createdAt key is absent, not null; comparing whole
  // objects checks this.
  EXPECT_EQ(reply["items"][2], (Json{{"id", "undated"},
                                     {"name", "second.jpg"},
                                     {"width", 4032},
                                     {"height", 3024},
                                     {"favorite", false},
                                     {"livePhoto", false}}));

  // The generation fixes which photos are listed and in what order, while their details are read
  // again for each page. The change therefore shows without a new search.
  live->setFavorite(true);
  const Json again = ask(service, {{"command", "page"}, {"generation", reply["generation"]}});
  EXPECT_EQ(again["items"][0]["id"], "live");
  EXPECT_EQ(again["items"][0]["favorite"], true);
}

TEST(GalleryscoutPage, DateTextIsUtcWholeSeconds) {
  const galleryscout::DateFormatter formatter;
  // Fractions are dropped, never rounded up: .999 stays at second 20. The year 1 case needs
  // Gregorian rules carried back before 1582; Julian dates would give 0001-01-03.
  const std::pair<double, const char*> cases[] = {
      {0.0, "1970-01-01T00:00:00Z"},
      {1700000000.999, "2023-11-14T22:13:20Z"},
      {951782400.0, "2000-02-29T00:00:00Z"},
      {-62135596800.0, "0001-01-01T00:00:00Z"},
      {253402300799.0, "9999-12-31T23:59:59Z"},
      {-1.0, "1969-12-31T23:59:59Z"},
  };
  for (const auto& [moment, text] : cases) EXPECT_EQ(formatter.format(moment), text) << moment;
  // Moments that have no calendar date give no text at all.
  EXPECT_EQ(formatter.format(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(formatter.format(1e300), std::nullopt);
}

}  // namespace
