// galleryscout's search and pages over real catalogs, against the walk the service made
// before the catalog did the selection: every asset fetched, matchesQuery on each. The
// replies must be the same, in other calendars, for Unicode names and with limited access.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <functional>

#include "galleryscout/ask.h"
#include "galleryscout/search.h"
#include "galleryscout/unicode_text.h"
#include "harness/temp_dir.h"
#include "photolib/library.h"
#include "platform/photos/catalog_library.h"

namespace {

using namespace photos;
using fake::ask;
using fake::Json;

// The catalog library with the fetch result galleryscout had before: every handle of the
// fetch made at once, the name test applied by the service's own matchesQuery.
class WalkedLibrary final : public PhotoLibrary {
 public:
  explicit WalkedLibrary(const std::string& folder) : library_(folder) {}
  AuthorizationStatus authorizationStatus() override { return library_.authorizationStatus(); }
  void requestAuthorization(AuthorizationHandler handler) override {
    library_.requestAuthorization(std::move(handler));
  }
  std::vector<AssetRef> fetchImages(const FetchOptions& options) override {
    FetchOptions unnamed = options;
    unnamed.nameContains.clear();
    std::vector<AssetRef> kept;
    for (AssetRef& asset : library_.fetchImages(unnamed))
      if (galleryscout::matchesQuery(*asset, options.nameContains)) kept.push_back(asset);
    return kept;
  }
  std::vector<AssetRef> fetchAllAssets() override { return library_.fetchAllAssets(); }
  std::vector<AssetRef> fetchAssets(const std::vector<std::string>& ids) override {
    return library_.fetchAssets(ids);
  }
  RequestId requestData(const ResourceRef& r, DataHandler d, DataCompletion c) override {
    return library_.requestData(r, std::move(d), std::move(c));
  }
  void cancelDataRequest(RequestId id) override { library_.cancelDataRequest(id); }
  RequestId requestImage(const AssetRef& a, const ImageRequestOptions& o, ImageHandler h) override {
    return library_.requestImage(a, o, std::move(h));
  }
  void cancelImageRequest(RequestId id) override { library_.cancelImageRequest(id); }
  bool createAlbum(const std::string& title, const std::vector<AssetRef>& assets) override {
    return library_.createAlbum(title, assets);
  }

 private:
  CatalogLibrary library_;
};

void useCalendar(const char* locale, const char* zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale(locale), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
}

void execute(const std::string& folder, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder + "/catalog.sqlite").c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

class SearchPath : public ::testing::Test {
 protected:
  void SetUp() override {
    useCalendar("en_US", "UTC");
    harness::write_file(dir_ / "bytes", "p");
    editor_.setAuthorizationStatus(AuthorizationStatus::authorized);
  }
  void TearDown() override { useCalendar("en_US", "UTC"); }

  // One image per entry, dated as given; its resources have the names given.
  std::vector<std::string> addImages(
      const std::vector<std::pair<std::optional<Seconds>, std::vector<std::string>>>& images) {
    std::vector<NewAsset> assets;
    for (std::size_t i = 0; i < images.size(); ++i) {
      NewAsset asset;
      asset.creationDate = images[i].first;
      asset.favorite = i % 3 == 0;
      asset.mediaSubtypes = i % 2 ? liveSubtypeBit : 0;
      asset.pixelWidth = static_cast<std::int64_t>(100 + i);
      asset.pixelHeight = 50;
      const std::vector<std::string>& names = images[i].second;
      for (std::size_t n = 0; n < names.size(); ++n)
        asset.resources.push_back(
            {n == 0 ? ResourceType::photo : ResourceType::pairedVideo, dir_ / "bytes", names[n]});
      assets.push_back(asset);
    }
    return editor_.addAssets(assets);
  }

  // Each request's reply from the catalog's own search and from the walk, generation aside,
  // and a page of each search's list.
  void expectSameReplies(const std::vector<Json>& requests) {
    CatalogLibrary catalog(folder());
    WalkedLibrary walked(folder());
    galleryscout::Service ours(catalog);
    galleryscout::Service before(walked);
    for (const Json& request : requests) {
      Json reply = ask(ours, request);
      Json expected = ask(before, request);
      SCOPED_TRACE(request.dump());
      ASSERT_EQ(reply.contains("generation"), expected.contains("generation"));
      if (reply.contains("generation")) {
        const Json page = {{"command", "page"}, {"generation", reply["generation"]}, {"offset", 1}};
        Json expectedPage = ask(
            before, {{"command", "page"}, {"generation", expected["generation"]}, {"offset", 1}});
        Json gotPage = ask(ours, page);
        gotPage.erase("generation");
        expectedPage.erase("generation");
        EXPECT_EQ(gotPage.dump(), expectedPage.dump());
        reply.erase("generation");
        expected.erase("generation");
      }
      EXPECT_EQ(reply.dump(), expected.dump());
    }
  }

  std::string folder() const { return dir_ / "photo-library"; }

  harness::TempDir dir_;
  LibraryEditor editor_{dir_ / "photo-library"};
};

Json search(const char* query) { return {{"command", "search"}, {"query", query}}; }

// Names whose lower case or composed form differs from what a byte or ASCII comparison
// gives; the queries fold the same way the names do.
const std::vector<std::pair<std::optional<Seconds>, std::vector<std::string>>> unicodeNames = {
    {9.0, {"IMG_0001.HEIC", "Holiday_Clip.MOV"}},
    {8.0, {"Cafe\xcc\x81 Noir.jpg"}},         // decomposed é
    {7.0, {"\xce\xa3\xce\x99\xce\xa3.jpg"}},  // ΣΙΣ: final sigma when lower-cased
    {6.0,
     {"\xe2\x84\xaa"
      "elvin.png"}},  // KELVIN SIGN lower-cases to k
    {5.0,
     {"\xe2\x84\xab"
      "ngstr\xc3\xb6m.jpg"}},        // ANGSTROM SIGN composes to Å
    {4.0, {"\xc4\xb0stanbul.jpg"}},  // İ lower-cases to i and a dot above
    {3.0,
     {"Stra\xc3\x9f"
      "e.jpg"}},                     // ß has no single lower-case change
    {2.0, {"\xef\xbc\xa6ULL.jpg"}},  // FULLWIDTH F
    {std::nullopt, {"undated_IMG.jpg", "img_0001.mov"}},
};

const char* const unicodeQueries[] = {"img",
                                      "IMG_0001",
                                      "holiday",
                                      "caf\xc3\xa9",
                                      "CAF\xc3\x89 N",
                                      "cafe",
                                      "\xcf\x83\xce\xb9",
                                      "\xcf\x82",
                                      "kelvin",
                                      "K",
                                      "\xc3\xa5ngstr",
                                      "A\xcc\x8a",
                                      "istanbul",
                                      "i\xcc\x87",
                                      "STRASSE",
                                      "stra\xc3\x9f",
                                      "\xef\xbd\x86ull",
                                      "full",
                                      ".",
                                      " img",
                                      "jpg ",
                                      "%",
                                      "_",
                                      "zzz"};

TEST_F(SearchPath, NameSearchFindsWhatTheWalkFound) {
  addImages(unicodeNames);
  std::vector<Json> requests;
  for (const char* query : unicodeQueries) requests.push_back(search(query));
  requests.push_back({{"command", "search"}, {"query", "IMG"}, {"favorite", true}});
  expectSameReplies(requests);
}

TEST_F(SearchPath, NamesFoldedUnderAnotherUnicodeVersionAreNotTrusted) {
  addImages(unicodeNames);
  // As if folded by another ICU: every kept name is wrong.
  execute(folder(),
          "UPDATE resources SET folded_name = 'x';"
          " UPDATE settings SET value = 1 WHERE key = 'name_folding'");
  {
    // Another process holds the write lock, so the names cannot be folded again now: they
    // are folded as the search reads them.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder() + "/catalog.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    expectSameReplies({search("img"), search("kelvin"), search("caf\xc3\xa9")});
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // Opened again with the lock free, the catalog folds them again.
  expectSameReplies({search("img"), search("\xc3\xa5ngstr")});
  CatalogLibrary library(folder());
  FetchOptions options;
  options.nameContains = "x";
  EXPECT_EQ(library.fetchImageResult(options)->count(), 0u);
}

TEST_F(SearchPath, YearsOfOtherCalendarsSelectTheSameAssets) {
  struct Case {
    const char* locale;
    const char* zone;
    std::int64_t year;
    Seconds start;  // the year's first moment, worked out by hand
    Seconds end;
  };
  const Case cases[] = {
      // Nowruz 1402 fell on 21 March 2023, 1403 on 20 March 2024; Tehran is UTC+3:30.
      {"fa_IR@calendar=persian", "Asia/Tehran", 1402, 1679344200.0, 1710880200.0},
      // Buddhist era 2566 is 2023; Bangkok is UTC+7.
      {"th_TH@calendar=buddhist", "Asia/Bangkok", 2566, 1672506000.0, 1704042000.0},
      {"en_US", "America/New_York", 2023, 1672549200.0, 1704085200.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    harness::TempDir dir;
    LibraryEditor editor(dir / "photo-library");
    editor.setAuthorizationStatus(AuthorizationStatus::authorized);
    std::vector<NewAsset> assets;
    for (Seconds moment : {c.start - 1, c.start, (c.start + c.end) / 2, c.end - 0.5, c.end}) {
      NewAsset asset;
      asset.creationDate = moment;
      asset.resources.push_back({ResourceType::photo, dir_ / "bytes", "p.jpg"});
      assets.push_back(asset);
    }
    std::vector<std::string> ids = editor.addAssets(assets);
    useCalendar(c.locale, c.zone);
    CatalogLibrary library(dir / "photo-library");
    galleryscout::Service service(library);
    const Json reply = ask(service, {{"command", "search"}, {"year", c.year}});
    std::vector<std::string> found;
    for (const Json& item : reply["items"]) found.push_back(item["id"]);
    EXPECT_EQ(found, (std::vector<std::string>{ids[3], ids[2], ids[1]}));
  }
}

TEST_F(SearchPath, LimitedAccessSearchesThePickedAssetsOnly) {
  std::vector<std::string> ids = addImages({{1.6e9, {"IMG_1.jpg"}},
                                            {1.7e9, {"IMG_2.jpg", "IMG_2.mov"}},
                                            {1.5e9, {"img_3.JPG"}},
                                            {1.65e9, {"other.png"}},
                                            {std::nullopt, {"IMG_5.jpg"}}});
  ASSERT_FALSE(editor_.pick({ids[1], ids[2], ids[4]}));
  editor_.setAuthorizationStatus(AuthorizationStatus::limited);
  expectSameReplies({{{"command", "search"}},
                     search("img"),
                     search("mov"),
                     {{"command", "search"}, {"year", 2023}},
                     {{"command", "search"}, {"favorite", true}}});
}

TEST_F(SearchPath, ThumbnailsFindTheAssetsOfTheList) {
  std::vector<std::string> ids = addImages({{2.0, {"a.jpg"}}, {1.0, {"b.jpg"}}});
  CatalogLibrary library(folder());
  galleryscout::Service service(library);
  ask(service, search("b."));
  const Json unknown = fake::failure("Refresh Apple Photos before requesting this preview.");
  EXPECT_EQ(ask(service, {{"command", "thumbnail"}, {"id", ids[0]}}), unknown);
  EXPECT_NE(ask(service, {{"command", "thumbnail"}, {"id", ids[1]}}), unknown);
}

}  // namespace
