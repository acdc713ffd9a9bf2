// galleryscout serving real libraries built with photolib, request lines in, reply lines out.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "library_session.h"
#include "photo_fixtures.h"
#include "photolib/library.h"

namespace {

// Search replies must carry this text word for word while access is undecided, restricted or
// denied. The three escaped bytes are the UTF-8 form of the right arrow, and the space after them
// ends the last hex escape.
const char* const accessMessage =
    "Allow Photos access in macOS Privacy & Security \xe2\x86\x92 Photos, then retry.";

// Each test builds its library through photolib or LibraryEditor, sets the access state with
// allow(), then sends requests to galleryscout and compares the replies. GoogleTest makes a new
// fixture object for each test, so no library or access state carries over from one test to the
// next.
class PhotolibService : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves the test body out, so the tests
    // themselves need no check for the program.
    if (!galleryscoutBuilt()) GTEST_SKIP() << "galleryscout is not built";
  }

  // The path goes after the options, so callers pass flags such as --created with their values and
  // leave out the file. The source stays at lib.file(name), where a test can read it again to work
  // out its hash. The result is the identifier that replies give as "id".
  std::string photo(const std::string& name, std::vector<std::string> options = {},
                    fixtures::PhotoSpec spec = {}) {
    fixtures::writePhoto(lib.file(name), spec);
    options.push_back(lib.file(name));
    return lib.import(options);
  }

  // Until an access state is set, a library counts as notDetermined and a search gets only the
  // access error, so tests that expect items call this before they ask.
  void allow(const std::string& state = "authorized") { lib.photolibOk({"access", state}); }

  // The order of the reply is kept, so comparing the result with a list checks the sorting as well
  // as the selection. The reply must be one that holds "items", which a refused search does not.
  static std::vector<std::string> ids(const json& reply) {
    std::vector<std::string> list;
    for (const json& item : reply["items"]) list.push_back(item["id"]);
    return list;
  }

  LibrarySession lib;
};

// Gives 64 lower-case digits, two for each of the 32 digest bytes. Empty input is valid and has a
// digest of its own, which the FIFO test relies on.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0x2f gives 2f >> 4 = 2, so '2', then 2f & 15 = 15, so
    // 'f'.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::string base64Decode(const std::string& text) {
  // Decoding turns four characters into three bytes, so a buffer as long as the text is always
  // large enough; it is cut to the real length below.
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as decoded zero bytes, so its result is a multiple of
  // three. For "TQ==" it returns 3, and taking off 2 for the two equals signs leaves the one real
  // byte. Without this the decoded data would end in stray zeros.
  out.resize(static_cast<std::size_t>(n) - (text.ends_with("==")  ? 2
                                            : text.ends_with("=") ? 1
                                                                  : 0));
  return out;
}

// The one file in a folder of the library (resources/ of a library with one photo).
std::string onlyFileIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().string());
  // An EXPECT, since the ASSERT macros return without a value and do not compile in a function
  // that returns a string. The test goes on after a failure, with an empty path if the folder was
  // empty.
  EXPECT_EQ(names.size(), 1u) << folder;
  return names.empty() ? std::string() : names.front();
}

// galleryscout over these requests, ended by force when it has not ended after 10 seconds.
harness::RunResult serveWithin10Seconds(const std::vector<json>& requests,
                                        const std::string& dataHome) {
  harness::RunOptions options;
  // dump() without an indent writes no line breaks and escapes those inside strings, so each
  // request stays on one line of the input.
  for (const json& r : requests) options.input += r.dump() + "\n";
  // The library is looked for in photo-library below this folder. Passing the folder in lets a
  // test reach the same library by another path, such as a symbolic link.
  options.env["XDG_DATA_HOME"] = dataHome;
  options.env["TZ"] = "UTC";
  // A service that blocks shows up as timed_out in the result instead of hanging the whole test
  // run.
  options.timeout = std::chrono::seconds(10);
  return harness::run(harness::program_path("galleryscout"), options);
}

// Empty output gives an empty list, so callers check the count before they index. A line that is
// not JSON makes parse throw, which fails the test.
std::vector<json> replyLines(const std::string& out) {
  std::vector<json> replies;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) replies.push_back(json::parse(line));
  return replies;
}

// The preview of a thumbnail reply, decoded; null when the reply holds none.
VipsImage* previewOf(const json& reply) {
  if (!reply.contains("dataUrl")) return nullptr;
  const std::string url = reply["dataUrl"];
  // The prefix is cut off by its length alone and not compared; the preview test checks the prefix
  // itself.
  const std::string jpeg = base64Decode(url.substr(std::string("data:image/jpeg;base64,").size()));
  EXPECT_EQ(vips_init("photolib_test"), 0);
  VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
  // libvips reads the pixels only when they are needed and does not copy the buffer, which here
  // belongs to a local string. Copying the image to memory forces the decode while that string
  // still exists. The caller owns the result and must release it with g_object_unref.
  VipsImage* memory = image ? vips_image_copy_memory(image) : nullptr;
  if (image) g_object_unref(image);
  return memory;
}

// The colour of the preview at (x, y) as fractions of its size.
std::vector<double> colourAt(VipsImage* image, double x, double y) {
  double* pixel = nullptr;
  int bands = 0;
  std::vector<double> colour;
  // The fractions become whole pixel positions: in a 320 by 240 preview, (0.25, 0.5) is column 80,
  // row 120. Both must stay below 1, or the point lies outside the image. If the point cannot be
  // read the vector stays empty, which reddish and bluish both answer with false.
  if (vips_getpoint(image, &pixel, &bands, static_cast<int>(x * vips_image_get_width(image)),
                    static_cast<int>(y * vips_image_get_height(image)), nullptr) == 0) {
    colour.assign(pixel, pixel + bands);
    g_free(pixel);
  }
  return colour;
}

// The wide margins allow for the colour shifts of JPEG compression and scaling. The planted green
// of the derivative test, about (0, 200, 0), is neither reddish nor bluish, because both its red
// and its blue are far below 150.
bool reddish(const std::vector<double>& c) { return c.size() >= 3 && c[0] > 150 && c[2] < 100; }
bool bluish(const std::vector<double>& c) { return c.size() >= 3 && c[2] > 150 && c[0] < 100; }

TEST_F(PhotolibService, EnvelopeAndBadLines) {
  allow();
  // Eight lines: an empty one, an array, a number, text that is no JSON, an empty object ended by
  // CR LF, a command that is a number, a command in the wrong case, and a valid request without a
  // final newline. Each must get its own reply, and none may end the service.
  harness::RunResult r = lib.galleryscout(
      "\n[1]\n42\nnot "
      "json\n{}\r\n{\"command\":7}\n{\"command\":\"Status\"}\n{\"command\":\"status\"}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string invalid = R"({"error":"Invalid Apple Photos request.","success":false})";
  std::string status = R"({"authorization":"authorized","success":true})";
  std::string unknown = R"({"error":"Unknown Apple Photos command.","success":false})";
  std::vector<std::string> lines;
  // Only text that ends in a newline is counted, so a last reply without one would leave the count
  // at seven and fail the check below.
  for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(r.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 8u) << r.out;
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(json::parse(lines[i]), json::parse(invalid)) << i;
  // An object with no command (4) or with one that is not a string (5) is answered as a status
  // request, just like the real one (7). A string that matches no command, such as "Status" with a
  // capital, is an unknown command instead.
  for (int i : {4, 5, 7}) EXPECT_EQ(json::parse(lines[i]), json::parse(status)) << i;
  EXPECT_EQ(json::parse(lines[6]), json::parse(unknown));
}

TEST_F(PhotolibService, EveryAccessState) {
  photo("a.jpg");
  // The two flags differ only for limited access: search then works on the visible assets, but
  // matching is refused, because a second match could lie among the assets the service is not
  // shown.
  struct Case {
    std::string state;
    bool searchAllowed;
    bool matchAllowed;
  } cases[] = {{"notDetermined", false, false},
               {"restricted", false, false},
               {"denied", false, false},
               {"authorized", true, true},
               {"limited", true, false}};
  for (const Case& c : cases) {
    allow(c.state);
    // An empty item list is enough to test the access check, and where matching is allowed it
    // gives an empty list of matches rather than an error.
    auto replies = lib.serve({{{"command", "status"}},
                              {{"command", "search"}},
                              {{"command", "match-verified-album"}, {"items", json::array()}}});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], (json{{"success", true}, {"authorization", c.state}}));
    if (c.searchAllowed) {
      EXPECT_EQ(replies[1]["success"], true) << c.state;
      EXPECT_EQ(replies[1]["authorization"], c.state);
    } else {
      EXPECT_EQ(replies[1],
                (json{{"success", false}, {"authorization", c.state}, {"error", accessMessage}}));
    }
    if (c.matchAllowed) {
      EXPECT_EQ(replies[2], (json{{"success", true}, {"matches", json::array()}}));
    } else if (c.searchAllowed) {
      EXPECT_EQ(
          replies[2],
          (json{{"success", false},
                {"error", "Full Photos access is required to check for ambiguous matches."}}));
    }
  }
}

TEST_F(PhotolibService, AuthorizeRecordsThePromptAnswerWhileUndecided) {
  // An empty state means that no access was ever set, and an empty answer that none was prepared;
  // the prompt then grants full access. The last case shows that a prepared answer has no effect
  // once the state is decided: restricted stays restricted.
  struct Case {
    std::optional<std::string> state, answer;
    std::string expected;
  } cases[] = {{std::nullopt, std::nullopt, "authorized"},
               {std::nullopt, "limited", "limited"},
               {std::nullopt, "denied", "denied"},
               {"restricted", "authorized", "restricted"}};
  for (const Case& c : cases) {
    // Each case needs a library of its own, because authorize stores its answer and the next case
    // would otherwise start already decided.
    LibrarySession fresh;
    if (c.state) fresh.photolibOk({"access", *c.state});
    if (c.answer) fresh.photolibOk({"prompt-answer", *c.answer});
    auto replies = fresh.serve({{{"command", "status"}}, {{"command", "authorize"}}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["authorization"], c.state.value_or("notDetermined"));
    EXPECT_EQ(replies[1], (json{{"success", true}, {"authorization", c.expected}}));
    // The answer is kept by the library, as the system keeps the user's decision.
    EXPECT_EQ(fresh.serveOne({{"command", "status"}})["authorization"], c.expected);
  }
}

TEST_F(PhotolibService, MissingLibraryIsUndecidedAndStaysMissingWhileOnlyRead) {
  // Nothing is imported and allow() is not called, so no library folder exists. The last check
  // fails if answering either request creates one.
  auto replies = lib.serve({{{"command", "status"}}, {{"command", "search"}}});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["authorization"], "notDetermined");
  EXPECT_EQ(replies[1]["error"], accessMessage);
  EXPECT_FALSE(harness::exists(lib.folder()));
}

TEST_F(PhotolibService, LimitedAccessShowsPickedPhotosOnly) {
  std::string a = photo("a.jpg", {"--created", "2020-01-01T00:00:00Z"});
  photo("b.jpg", {"--created", "2021-01-01T00:00:00Z"});
  std::string c = photo("c.jpg", {"--created", "2022-01-01T00:00:00Z"});
  // The photos are picked oldest first while the reply is expected newest first, so the order must
  // come from the dates and not from the picks. The total counts only the two visible photos, not
  // the three in the library.
  lib.photolibOk({"pick", a, c});
  allow("limited");
  json reply = lib.serveOne({{"command", "search"}});
  EXPECT_EQ(ids(reply), (std::vector<std::string>{c, a}));
  EXPECT_EQ(reply["total"], 2);
}

TEST_F(PhotolibService, SearchFilters) {
  std::string upper = photo("IMG_0001.JPG", {"--created", "2023-03-01T00:00:00Z"});
  std::string accented =
      photo("Caf\xc3\xa9.jpg", {"--created", "2023-02-01T00:00:00Z", "--favorite"});
  fixtures::writeMovie(lib.file("Sunset-motion.MOV"));
  fixtures::writePhoto(lib.file("IMG_0002.HEIC"));
  // The photo and its paired video have different names here, so a query for "sunset" can match
  // only through the video, and "img_000" only through the photo.
  std::string live = lib.import({"--live", lib.file("Sunset-motion.MOV"), "--created",
                                 "2022-06-01T00:00:00Z", "--favorite", lib.file("IMG_0002.HEIC")});
  std::string undated = photo("img_0003.png", {"--no-date", "--favorite"});
  fixtures::writeMovie(lib.file("IMG_0004.MOV"));
  lib.import({lib.file("IMG_0004.MOV")});  // videos are never listed
  allow();
  using V = std::vector<std::string>;
  // The expected lists are in reply order, newest first with the undated photo last. A year sent
  // as a string is ignored rather than refused, so "2022" lists everything while the number 2022
  // selects one photo. An undated photo falls in no year, which is why the favorites of 2023 leave
  // it out.
  struct Case {
    json request;
    V expected;
  } cases[] = {
      {{{"command", "search"}}, V{upper, accented, live, undated}},
      {{{"command", "search"}, {"query", "img_000"}}, V{upper, live, undated}},
      {{{"command", "search"}, {"query", "IMG_0001.jpg"}}, V{upper}},
      {{{"command", "search"}, {"query", "CAFE\xcc\x81"}}, V{accented}},  // decomposed, upper case
      {{{"command", "search"}, {"query", "sunset"}}, V{live}},  // only in the paired video
      {{{"command", "search"}, {"favorite", true}}, V{accented, live, undated}},
      {{{"command", "search"}, {"favorite", true}, {"year", 2023}}, V{accented}},
      {{{"command", "search"}, {"year", 2022}}, V{live}},
      {{{"command", "search"}, {"year", "2022"}}, V{upper, accented, live, undated}},
      {{{"command", "search"}, {"query", "nothing"}}, V{}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(lib.serveOne(c.request)), c.expected) << c.request;

  // The match came from the video's name, yet the item must show the name of the photo.
  json found = lib.serveOne({{"command", "search"}, {"query", "sunset"}});
  ASSERT_EQ(found["items"].size(), 1u);
  EXPECT_EQ(found["items"][0]["name"], "IMG_0002.HEIC");
  EXPECT_EQ(found["items"][0]["livePhoto"], true);
  EXPECT_EQ(found["items"][0]["favorite"], true);
  EXPECT_EQ(found["items"][0]["createdAt"], "2022-06-01T00:00:00Z");
}

TEST_F(PhotolibService, YearFollowsTheTimeZone) {
  // Three in the morning UTC on 1 January 2023 is ten in the evening of 31 December 2022 in New
  // York, five hours behind. The same photo must therefore move from one year to the other with
  // the zone of the service, and appear in exactly one of the two.
  std::string edge = photo("edge.jpg", {"--created", "2023-01-01T03:00:00Z"});
  allow();
  json inUtc = lib.serveOne({{"command", "search"}, {"year", 2023}}, "UTC");
  json inNewYork = lib.serveOne({{"command", "search"}, {"year", 2023}}, "America/New_York");
  json previousInNewYork =
      lib.serveOne({{"command", "search"}, {"year", 2022}}, "America/New_York");
  EXPECT_EQ(ids(inUtc), std::vector<std::string>{edge});
  EXPECT_EQ(ids(inNewYork), std::vector<std::string>{});
  EXPECT_EQ(ids(previousInNewYork), std::vector<std::string>{edge});
}

TEST_F(PhotolibService, ItemsWithAndWithoutDatesAndPhotoResources) {
  std::string dated =
      photo("dated.jpg", {"--created", "2021-05-06T07:08:09.75Z"}, fixtures::sized(80, 40));
  std::string undated = photo("undated.jpg", {"--no-date"});
  // Stored on its side with an EXIF orientation: the size is the upright one.
  std::string turned =
      photo("turned.jpg", {"--created", "2000-01-01T00:00:00Z"}, fixtures::sized(80, 40, 6));
  // An image asset whose only resource is an alternate photo has no photo name.
  fixtures::writePhoto(lib.file("alt.jpg"));
  // Added through LibraryEditor, which lets the test state the size, date and resource type
  // itself. The 5 by 6 pixels come back in the reply as given here, and the date of 1.5 seconds is
  // written as 00:00:01.
  photos::NewAsset asset;
  asset.pixelWidth = 5;
  asset.pixelHeight = 6;
  asset.creationDate = 1.5;
  asset.resources = {{photos::ResourceType::alternatePhoto, lib.file("alt.jpg"), "alt.jpg"}};
  std::string nameless = photos::LibraryEditor(lib.folder()).addAsset(asset);
  allow();
  json reply = lib.serveOne({{"command", "search"}});
  // Sorted by date, newest first: dated (2021) is 0, turned (2000) is 1, nameless (1970) is 2 and
  // undated is 3. The fraction in 07:08:09.75 is dropped, not rounded up, since createdAt holds
  // whole seconds.
  ASSERT_EQ(reply["items"].size(), 4u);
  EXPECT_EQ(reply["items"][0], (json{{"id", dated},
                                     {"name", "dated.jpg"},
                                     {"width", 80},
                                     {"height", 40},
                                     {"favorite", false},
                                     {"livePhoto", false},
                                     {"createdAt", "2021-05-06T07:08:09Z"}}));
  EXPECT_EQ(reply["items"][2], (json{{"id", nameless},
                                     {"name", "Photo"},
                                     {"width", 5},
                                     {"height", 6},
                                     {"favorite", false},
                                     {"livePhoto", false},
                                     {"createdAt", "1970-01-01T00:00:01Z"}}));
  EXPECT_EQ(reply["items"][1]["id"], turned);
  // Orientation 6 is a quarter turn, so the 80 by 40 pixels in the file are reported as 40 wide
  // and 80 high.
  EXPECT_EQ(reply["items"][1]["width"], 40);
  EXPECT_EQ(reply["items"][1]["height"], 80);
  EXPECT_EQ(reply["items"][3]["id"], undated);
  // Without a date the key is left out altogether, rather than being null or empty.
  EXPECT_FALSE(reply["items"][3].contains("createdAt"));
}

TEST_F(PhotolibService, PagingEdgesAndStaleGeneration) {
  harness::TempDir sources;
  fixtures::writePhoto(sources / "p.jpg");
  // One more than a page holds, so the first page is full with 60 items and the second has exactly
  // one.
  std::vector<photos::NewAsset> assets(61);
  for (int i = 0; i < 61; ++i) {
    // The dates rise with the index, so newest first puts p60 at the top and p0 alone on the
    // second page.
    assets[i].creationDate = 1000.0 + i;
    assets[i].resources = {
        {photos::ResourceType::photo, sources / "p.jpg", "p" + std::to_string(i) + ".jpg"}};
  }
  photos::LibraryEditor(lib.folder()).addAssets(assets);
  allow();
  auto replies = lib.serve({{{"command", "search"}}, {{"command", "search"}, {"offset", -5}}});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["items"].size(), 60u);
  EXPECT_EQ(replies[0]["total"], 61);
  EXPECT_EQ(replies[0]["items"][0]["name"], "p60.jpg");
  // A negative offset is treated as 0, and the reply reports the offset that was used.
  EXPECT_EQ(replies[1]["offset"], 0);
  std::string stale = replies[0]["generation"];
  std::string current = replies[1]["generation"];
  // Even an equal search in the same process gets a new generation, so a page request can tell
  // exactly which search it belongs to.
  EXPECT_NE(stale, current);

  // The page requests need the generation from an earlier reply, so they cannot all be written in
  // advance as for serve(). This keeps one service running and asks it step by step.
  LiveService service(lib);
  json search = service.ask({{"command", "search"}});
  std::string generation = search["generation"];
  json second = service.ask({{"command", "page"}, {"generation", generation}, {"offset", 60}});
  EXPECT_EQ(second["items"].size(), 1u);
  EXPECT_EQ(second["items"][0]["name"], "p0.jpg");
  EXPECT_EQ(second["total"], 61);
  // 61 is the first offset past the end. Such an offset is no error: the items are empty and the
  // offset comes back unchanged.
  for (int offset : {61, 1000}) {
    json beyond =
        service.ask({{"command", "page"}, {"generation", generation}, {"offset", offset}});
    EXPECT_EQ(beyond["items"], json::array());
    EXPECT_EQ(beyond["offset"], offset);
  }
  json fresh = service.ask({{"command", "search"}, {"query", "p1"}});
  EXPECT_EQ(fresh["total"], 11);  // p1 and p10 to p19
  std::string changed = "Apple Photos results changed. Search again.";
  // The search for "p1" replaced the list, so the earlier generation is refused instead of giving
  // items from other results. A page request with no generation at all gets the same error.
  EXPECT_EQ(service.ask({{"command", "page"}, {"generation", generation}}),
            (json{{"success", false}, {"error", changed}}));
  EXPECT_EQ(service.ask({{"command", "page"}}), (json{{"success", false}, {"error", changed}}));
  json page = service.ask({{"command", "page"}, {"generation", fresh["generation"]}});
  EXPECT_EQ(page["total"], 11);
}

TEST_F(PhotolibService, PreviewIsAJpegOfAbout320PixelsAndOffloadedIsUnavailable) {
  // 1600 by 1200 scales to exactly 320 by 240, so the size check below needs no tolerance.
  std::string big =
      photo("big.jpg", {"--created", "2022-01-01T00:00:00Z"}, fixtures::sized(1600, 1200));
  std::string away =
      photo("away.jpg", {"--created", "2021-01-01T00:00:00Z"}, fixtures::sized(640, 480));
  lib.photolibOk({"offload", away});
  // A photo cut short and one that is no photo at all: neither may make galleryscout talk
  // on standard error (serve checks that it stays empty).
  std::string whole = (fixtures::writePhoto(lib.file("cut.jpg"), fixtures::sized(800, 600)),
                       harness::read_file(lib.file("cut.jpg")));
  harness::write_file(lib.file("cut.jpg"), whole.substr(0, whole.size() / 2));
  // photolib refuses such a file, so it goes in the way a damaged disk would put it there.
  photos::NewAsset damaged;
  damaged.creationDate = 1577836800;  // 2020-01-01
  damaged.resources = {{photos::ResourceType::photo, lib.file("cut.jpg"), "cut.jpg"}};
  std::string cut = photos::LibraryEditor(lib.folder()).addAsset(damaged);
  // The length of 12 is given because the text starts with zero bytes, at which a plain C string
  // would end: four bytes and then the eight letters of "ftypheic". The literal is split after
  // \x18 so that the f is not read as another hex digit.
  harness::write_file(lib.file("fake.heic"), std::string("\0\0\0\x18"
                                                         "ftypheic",
                                                         12) +
                                                 "garbage");
  photos::NewAsset fake;
  fake.creationDate = 0;
  fake.resources = {{photos::ResourceType::photo, lib.file("fake.heic"), "fake.heic"}};
  std::string broken = photos::LibraryEditor(lib.folder()).addAsset(fake);
  allow();
  // The search has to come first, because a thumbnail is given only for an asset in the list of
  // the current search. That is also why the unknown identifier gets the request to refresh and
  // not "unavailable".
  auto replies = lib.serve({{{"command", "search"}},
                            {{"command", "thumbnail"}, {"id", big}},
                            {{"command", "thumbnail"}, {"id", away}},
                            {{"command", "thumbnail"}, {"id", "NOT/L0/001"}},
                            {{"command", "thumbnail"}, {"id", cut}},
                            {{"command", "thumbnail"}, {"id", broken}}});
  ASSERT_EQ(replies.size(), 6u);
  // Only success is checked for the photo cut in half. The file that is no photo must also
  // succeed, but as unavailable: a preview that cannot be made is not a failed request.
  EXPECT_EQ(replies[4]["success"], true);
  EXPECT_EQ(replies[5], (json{{"success", true}, {"unavailable", true}}));
  std::string url = replies[1]["dataUrl"];
  std::string prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  std::string jpeg = base64Decode(url.substr(prefix.size()));
  ASSERT_GT(jpeg.size(), 2u);
  // These two bytes are the marker that starts every JPEG file.
  EXPECT_EQ(jpeg.substr(0, 2), "\xff\xd8");
  ASSERT_EQ(vips_init("photolib_test"), 0);
  VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(vips_image_get_width(image), 320);
  EXPECT_EQ(vips_image_get_height(image), 240);
  g_object_unref(image);
  EXPECT_EQ(replies[2], (json{{"success", true}, {"unavailable", true}}));
  EXPECT_EQ(replies[3], (json{{"success", false},
                              {"error", "Refresh Apple Photos before requesting this preview."}}));
}

// Adds live photos and builds the two requests of the album flow: match finds the assets whose
// files have the given names and hashes, and create takes those matches back unchanged to make the
// album.
class PhotolibVerifiedAlbum : public PhotolibService {
 protected:
  // A live photo: its two files as the host imported them.
  std::string addLive(const std::string& stem, int seed) {
    fixtures::PhotoSpec spec;
    // The seed goes into the photo and the movie alike, and every live photo of a test gets a
    // different one, so that their contents can be told apart by hash.
    spec.seed = seed;
    fixtures::writePhoto(lib.file(stem + ".HEIC"), spec);
    fixtures::writeMovie(lib.file(stem + ".MOV"), "motion " + std::to_string(seed));
    return lib.import({"--live", lib.file(stem + ".MOV"), lib.file(stem + ".HEIC")});
  }

  // The hash is taken from the source file that was imported, so a match shows that the library
  // still holds the same bytes.
  json file(const std::string& name) {
    return {{"name", name}, {"sha256", sha256Hex(harness::read_file(lib.file(name)))}};
  }

  // The id is the caller's own number for the item. It comes back as "item" in the match, beside
  // the library's identifier in "asset".
  json item(int id, const std::string& stem) {
    return {{"id", id}, {"files", {file(stem + ".HEIC"), file(stem + ".MOV")}}};
  }

  json match(const json& items) {
    return lib.serveOne({{"command", "match-verified-album"}, {"items", items}});
  }

  json create(const std::string& title, const json& matches) {
    return lib.serveOne(
        {{"command", "create-verified-album"}, {"title", title}, {"matches", matches}});
  }
};

TEST_F(PhotolibVerifiedAlbum, MatchThenCreateEndToEnd) {
  std::string first = addLive("IMG_1", 1);
  std::string second = addLive("IMG_2", 2);
  std::string away = addLive("IMG_3", 3);
  lib.photolibOk({"offload", away});
  allow();
  json reply = match({item(10, "IMG_1"), item(20, "IMG_2"), item(30, "IMG_3")});
  ASSERT_EQ(reply["success"], true);
  // Keyed by item number, so the test does not depend on the order of the matches.
  std::map<int, json> byItem;
  for (const json& m : reply["matches"]) byItem[m["item"]] = m;
  ASSERT_EQ(byItem.size(), 2u);  // the offloaded one cannot be verified
  EXPECT_EQ(byItem[10]["asset"], first);
  EXPECT_EQ(byItem[20]["asset"], second);
  // The match records the asset's modification as it was when verified, the same value photolib
  // lists.
  EXPECT_EQ(byItem[10]["modification"], lib.listed(first)["modification"]);

  json matches = {byItem[10], byItem[20]};
  EXPECT_EQ(create("Imported", matches), (json{{"success", true}, {"album", "Imported"}}));
  // The same request again makes a second album with the same title; an existing one is neither
  // reused nor extended.
  EXPECT_EQ(create("Imported", matches), (json{{"success", true}, {"album", "Imported"}}));
  auto albums = lib.albums();
  ASSERT_EQ(albums.size(), 2u);
  for (const json& album : albums) {
    EXPECT_EQ(album["title"], "Imported");
    EXPECT_EQ(album["assets"].size(), 2u);
  }
}

TEST_F(PhotolibVerifiedAlbum, AChangeBetweenMatchAndCreateCreatesNothing) {
  std::string touched = addLive("IMG_1", 1);
  std::string deleted = addLive("IMG_2", 2);
  std::string kept = addLive("IMG_3", 3);
  allow();
  // The same service answers before and after the changes, so it must notice what photolib,
  // another process, did to the library in the meantime.
  LiveService service(lib);
  json reply = service.ask({{"command", "match-verified-album"},
                            {"items", {item(1, "IMG_1"), item(2, "IMG_2"), item(3, "IMG_3")}}});
  std::map<std::string, json> byAsset;
  for (const json& m : reply["matches"]) byAsset[m["asset"]] = m;
  ASSERT_EQ(byAsset.size(), 3u);

  lib.photolibOk({"touch", touched});
  lib.photolibOk({"delete", deleted});
  std::string changed = "Apple Photos changed during verification. Check the import and try again.";
  for (const std::string& asset : {touched, deleted}) {
    // Each request pairs the untouched asset with one changed asset. The whole album must fail:
    // one made of the remaining asset alone would show up in the check for no albums below.
    json result = service.ask({{"command", "create-verified-album"},
                               {"title", "Trip"},
                               {"matches", {byAsset[kept], byAsset[asset]}}});
    EXPECT_EQ(result, (json{{"success", false}, {"error", changed}})) << asset;
  }
  EXPECT_EQ(lib.albums(), std::vector<json>{});
  // The untouched match still works on its own, which shows that the refusals above came from the
  // changed assets and not from the matches having grown old.
  json alone = service.ask(
      {{"command", "create-verified-album"}, {"title", "Trip"}, {"matches", {byAsset[kept]}}});
  EXPECT_EQ(alone, (json{{"success", true}, {"album", "Trip"}}));
  EXPECT_EQ(lib.albums(), std::vector<json>{(json{{"title", "Trip"}, {"assets", {kept}}})});
}

// galleryscout over the input with the data folder mounted read-only, in a mount namespace
// of its own so that the mount goes with the process; run with /usr/bin/unshare. Exits 99
// when the mount is not read-only after all.
harness::RunOptions readOnlyService(const std::string& data, const std::string& input) {
  harness::RunOptions options;
  // Mounting needs privileges. Root has them already and only keeps its mounts from spreading
  // outside the namespace; other users are mapped to root in a user namespace of their own. After
  // sh -c the next two arguments become $0, the data folder, and $1, the program. Binding the
  // folder onto itself makes it a mount point, which can then be made read-only, and exec lets
  // galleryscout take the place of the shell, so the status and output are its own.
  options.args = {geteuid() == 0 ? "--propagation=private" : "--map-root-user",
                  "--mount",
                  "sh",
                  "-c",
                  "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" && "
                  "touch \"$0/probe\" 2>/dev/null && exit 99; exec \"$1\"",
                  data,
                  harness::program_path("galleryscout")};
  options.input = input;
  options.env["XDG_DATA_HOME"] = data;
  options.env["TZ"] = "UTC";
  // unshare starts sh by name, and the script calls mount and touch by name too, so the search
  // path is set explicitly.
  options.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  options.timeout = std::chrono::seconds(20);
  return options;
}

}  // namespace

TEST_F(PhotolibService, AFifoInPlaceOfAResourceIsRefusedAtOnce) {
  std::string id = photo("a.jpg");
  allow();
  const std::string stored = onlyFileIn(lib.folder() + "/resources");
  ASSERT_EQ(unlink(stored.c_str()), 0);
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and none
  // ever does here. Hence the run with a time limit.
  ASSERT_EQ(mkfifo(stored.c_str(), 0600), 0);
  // The hash is that of empty content, so a service that read the FIFO as an empty file would
  // report a match and fail the check below.
  json item = {{"id", 1}, {"files", {{{"name", "a.jpg"}, {"sha256", sha256Hex("")}}}}};
  harness::RunResult r =
      serveWithin10Seconds({{{"command", "search"}},
                            {{"command", "thumbnail"}, {"id", id}},
                            {{"command", "match-verified-album"}, {"items", {item}}}},
                           lib.dataHome());
  EXPECT_FALSE(r.timed_out) << "galleryscout waited on the FIFO";
  auto replies = replyLines(r.out);
  ASSERT_EQ(replies.size(), 3u) << r.out;
  EXPECT_EQ(replies[1], (json{{"success", true}, {"unavailable", true}}));
  EXPECT_EQ(replies[2], (json{{"success", true}, {"matches", json::array()}}));
  EXPECT_EQ(r.status, 0);
}

// The derivative is the picture a full decode gives, used while it is current, and never
// once the photo, its file or its availability changed.
TEST_F(PhotolibService, PreviewsComeFromTheDerivativeOnlyWhileItIsCurrent) {
  std::string id = photo("big.jpg", {}, fixtures::sized(1600, 1200));
  allow();
  const std::string stored = onlyFileIn(lib.folder() + "/resources");
  // A derivative has the file name of the stored resource with .jpg added, even when that name
  // already has an extension.
  const std::string derivative =
      lib.folder() + "/derivatives/" + std::filesystem::path(stored).filename().string() + ".jpg";
  // The search's page is empty, so no preview is made ahead: the first one is decoded here.
  auto thumbnail = [&] {
    // The search is still needed, since a thumbnail is given only for an asset in its list. Offset
    // 1 of a list of one gives the empty page but keeps the photo in the list.
    auto replies =
        lib.serve({{{"command", "search"}, {"offset", 1}}, {{"command", "thumbnail"}, {"id", id}}});
    return replies.size() == 2 ? replies[1] : json();
  };

  json decoded = thumbnail();
  ASSERT_TRUE(harness::exists(derivative)) << "no derivative made on demand";
  json cached = thumbnail();
  VipsImage* full = previewOf(decoded);
  VipsImage* fromCache = previewOf(cached);
  ASSERT_TRUE(full && fromCache);
  EXPECT_EQ(vips_image_get_width(fromCache), 320);
  EXPECT_EQ(vips_image_get_height(fromCache), 240);
  // The mean difference per colour value, on a scale of 0 to 255. The absolute value is taken
  // first, as brighter and darker pixels would otherwise cancel out in the average.
  double difference = 0;
  VipsImage* delta = nullptr;
  ASSERT_EQ(vips_subtract(full, fromCache, &delta, nullptr), 0);
  VipsImage* magnitude = nullptr;
  ASSERT_EQ(vips_abs(delta, &magnitude, nullptr), 0);
  ASSERT_EQ(vips_avg(magnitude, &difference, nullptr), 0);
  EXPECT_LT(difference, 2.0) << "the cached preview is not the decoded picture";
  for (VipsImage* image : {full, fromCache, delta, magnitude}) g_object_unref(image);

  // A derivative that differs from the photo shows when it is used: green in place of red
  // and blue, under the same key.
  const std::string bytes = harness::read_file(derivative);
  ASSERT_GT(bytes.size(), 6u);
  // The start-of-image marker, followed directly by the marker of a comment segment. The key is
  // kept in that segment.
  ASSERT_EQ(bytes.substr(0, 4), "\xff\xd8\xff\xfe");
  // The two bytes after the marker are the segment's length, high byte first, and count themselves
  // but not the marker. The segment starts its count at byte 4, so a length of 0x0020 would put
  // its end at 4 + 32 = 36.
  const std::size_t keyEnd =
      4 + ((static_cast<unsigned char>(bytes[4]) << 8) | static_cast<unsigned char>(bytes[5]));
  VipsImage* black = nullptr;
  VipsImage* green = nullptr;
  ASSERT_EQ(vips_black(&black, 320, 240, "bands", 3, nullptr), 0);
  double a[] = {1, 1, 1}, b[] = {0, 200, 0};
  // Each band becomes value * a + b, so black turns into (0, 200, 0). The uchar option keeps the
  // result in 8 bits, as JPEG needs.
  ASSERT_EQ(vips_linear(black, &green, a, b, 3, "uchar", TRUE, nullptr), 0);
  void* buffer = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(vips_jpegsave_buffer(green, &buffer, &size, nullptr), 0);
  const std::string greenJpeg(static_cast<const char*>(buffer), size);
  g_free(buffer);
  g_object_unref(green);
  g_object_unref(black);
  // The first part already holds the start-of-image marker and the key, so the green picture is
  // joined without its own first two bytes. The result is a valid JPEG with the original key and
  // another picture.
  harness::write_file(derivative, bytes.substr(0, keyEnd) + greenJpeg.substr(2));
  VipsImage* planted = previewOf(thumbnail());
  ASSERT_TRUE(planted);
  // The photo is red on its left half, so red at a quarter of the width would mean that it was
  // decoded again.
  EXPECT_FALSE(reddish(colourAt(planted, 0.25, 0.5))) << "the derivative was not used";
  g_object_unref(planted);

  struct Change {
    const char* what;
    std::function<void()> make;
  } changes[] = {
      {"asset touched",
       [&] {
         lib.photolibOk({"touch", id});
       }},
      {"file rewritten",
       [&] {
         // Upside down: blue on the left now.
         fixtures::writePhoto(lib.file("turned.jpg"), fixtures::sized(1600, 1200, 3));
         // The bytes go straight into the stored file without photolib, so nothing in the catalog
         // records the change.
         harness::write_file(stored, harness::read_file(lib.file("turned.jpg")));
       }},
  };
  for (const Change& change : changes) {
    // Planted anew in each round, because the thumbnail of the round before may have replaced it
    // with a current derivative.
    harness::write_file(derivative, bytes.substr(0, keyEnd) + greenJpeg.substr(2));
    change.make();
    VipsImage* image = previewOf(thumbnail());
    ASSERT_TRUE(image) << change.what;
    auto left = colourAt(image, 0.25, 0.5);
    // Red or blue are both accepted, since turning the photo upside down swaps its sides. Green
    // can only come from the planted derivative.
    EXPECT_TRUE(reddish(left) || bluish(left)) << change.what << ": a stale derivative was used";
    g_object_unref(image);
  }

  // A derivative cut short (written by something that did not rename it into place) is not
  // used either, and is made again whole.
  const std::string current = harness::read_file(derivative);
  // A JPEG cut in half loses its lower part first, so the colour is taken near the bottom, at 0.9
  // of the height.
  harness::write_file(derivative, current.substr(0, current.size() / 2));
  VipsImage* afterCut = previewOf(thumbnail());
  ASSERT_TRUE(afterCut);
  auto bottom = colourAt(afterCut, 0.25, 0.9);
  EXPECT_TRUE(reddish(bottom) || bluish(bottom)) << "a cut derivative was used";
  g_object_unref(afterCut);
  EXPECT_EQ(harness::read_file(derivative), current);

  // Damaged or offloaded: unavailable, whatever derivative is left.
  const json unavailable = {{"success", true}, {"unavailable", true}};
  const std::string photoBytes = harness::read_file(stored);
  // Shows that a preview was available just before, so that the unavailable reply that follows can
  // be put down to the damage alone. The same is done before offloading, once the good bytes are
  // back.
  EXPECT_NE(thumbnail().value("dataUrl", ""), "");
  harness::write_file(stored, "no longer a photo");
  EXPECT_EQ(thumbnail(), unavailable) << "damaged";
  harness::write_file(stored, photoBytes);
  EXPECT_NE(thumbnail().value("dataUrl", ""), "");
  lib.photolibOk({"offload", id});
  EXPECT_EQ(thumbnail(), unavailable) << "offloaded";
}

// The user's path to the library may go through links; the library's own files may not.
TEST_F(PhotolibService, LinksOnTheWayToTheLibraryAreFollowedAndLinksInsideItAreNot) {
  std::string id = photo("a.jpg");
  allow();
  const std::string linked = lib.file("linked-data");
  ASSERT_EQ(symlink(lib.dataHome().c_str(), linked.c_str()), 0);
  // The linked folder is passed as the data home, so the link is part of the path to the library
  // and not inside it.
  harness::RunResult r =
      serveWithin10Seconds({{{"command", "status"}}, {{"command", "search"}}}, linked);
  auto replies = replyLines(r.out);
  ASSERT_EQ(replies.size(), 2u) << r.out;
  EXPECT_EQ(replies[0], (json{{"success", true}, {"authorization", "authorized"}}));
  EXPECT_EQ(replies[1]["total"], 1);
  // photolib takes the same road.
  harness::RunOptions options;
  options.args = {"--library", linked + "/photo-library", "list"};
  EXPECT_EQ(harness::run(harness::program_path("photolib"), options).status, 0);

  // A catalog that is a link is not opened, and nothing tells the user to grant access.
  const std::string catalog = lib.folder() + "/catalog.sqlite";
  const std::string moved = lib.file("elsewhere.sqlite");
  // The link leads to the same intact catalog, so the refusal can only be due to the link.
  ASSERT_EQ(rename(catalog.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(moved.c_str(), catalog.c_str()), 0);
  EXPECT_EQ(lib.serveOne({{"command", "status"}}),
            (json{{"success", true}, {"authorization", "restricted"}}));
}

// A catalog that exists but cannot be used is not "notDetermined" (which would have the host
// ask the user for access already given), and no request waits long for it.
TEST_F(PhotolibService, AnUnusableCatalogIsRestrictedAndALockIsWaitedForBriefly) {
  photo("a.jpg");
  allow();
  const std::string catalog = lib.folder() + "/catalog.sqlite";
  // The second status shows that the service still answers after a search that failed.
  const std::vector<json> requests = {
      {{"command", "status"}}, {{"command", "search"}}, {{"command", "status"}}};
  const json restricted = {{"success", true}, {"authorization", "restricted"}};
  const json gate = {{"success", false}, {"authorization", "restricted"}, {"error", accessMessage}};

  {
    // Held exclusively by another process.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(catalog.c_str(), &db), SQLITE_OK);
    // In this locking mode SQLite keeps its locks after the commit, until the connection closes.
    // The update changes no value but makes the transaction write, so that the exclusive lock is
    // really taken.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"
                           " UPDATE settings SET value = value; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    harness::RunResult r = serveWithin10Seconds(requests, lib.dataHome());
    // Closed before the results are checked, because a failed ASSERT leaves the function and would
    // otherwise skip the close.
    sqlite3_close(db);
    EXPECT_FALSE(r.timed_out) << "galleryscout waited too long for the lock";
    auto replies = replyLines(r.out);
    ASSERT_EQ(replies.size(), 3u) << r.out;
    EXPECT_EQ(replies[0], restricted);
    EXPECT_EQ(replies[1], gate);
    // Once the lock is gone, the library is served again.
    EXPECT_EQ(lib.serveOne({{"command", "status"}})["authorization"], "authorized");
  }

  // Read after the lock is gone and before the catalog is spoiled, so each case can put back a
  // working one.
  const std::string saved = harness::read_file(catalog);
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"not a database", [&] { harness::write_file(catalog, std::string(8192, 'x')); }},
      {"a FIFO",
       [&] {
         ASSERT_EQ(unlink(catalog.c_str()), 0);
         ASSERT_EQ(mkfifo(catalog.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    c.make();
    harness::RunResult r = serveWithin10Seconds(requests, lib.dataHome());
    EXPECT_FALSE(r.timed_out) << c.what;
    auto replies = replyLines(r.out);
    ASSERT_EQ(replies.size(), 3u) << c.what << ": " << r.out;
    EXPECT_EQ(replies[0], restricted) << c.what;
    EXPECT_EQ(replies[1], gate) << c.what;
    // The path may be a FIFO now, and opening that for writing would block with no reader.
    // Removing it first lets the write create an ordinary file again.
    unlink(catalog.c_str());
    harness::write_file(catalog, saved);
  }
}

// A library on a read-only volume: everything that reads works, nothing is written (no
// derivative either), and an album gets the failure the host knows.
TEST_F(PhotolibService, ALibraryOnAReadOnlyMountIsServedReadOnly) {
  std::string id = photo("a.jpg", {}, fixtures::sized(640, 480));
  allow();
  // The import made a derivative; served read-only, none may be written again.
  std::filesystem::remove_all(lib.folder() + "/derivatives");
  const std::string data = lib.dataHome();
  // The hash is that of the source file, so a match requires the stored photo to be read in full
  // from the read-only mount.
  json item = {
      {"id", 7},
      {"files",
       {{{"name", "a.jpg"}, {"sha256", sha256Hex(harness::read_file(lib.file("a.jpg")))}}}}};
  std::string input;
  for (const json& r : std::vector<json>{{{"command", "status"}},
                                         {{"command", "search"}},
                                         {{"command", "thumbnail"}, {"id", id}},
                                         {{"command", "match-verified-album"}, {"items", {item}}}})
    input += r.dump() + "\n";
  harness::RunOptions options = readOnlyService(data, input);
  harness::RunResult r = harness::run("/usr/bin/unshare", options);
  ASSERT_NE(r.status, 99) << "the mount is not read-only";
  // Some systems do not allow such namespaces or mounts. A failure without any output is taken for
  // that and skips the test, while a run that produced replies is still checked.
  if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "no read-only mount here: " << r.err;
  auto replies = replyLines(r.out);
  ASSERT_EQ(replies.size(), 4u) << r.out;
  EXPECT_EQ(replies[0], (json{{"success", true}, {"authorization", "authorized"}}));
  EXPECT_EQ(replies[1]["total"], 1);
  EXPECT_TRUE(replies[2].contains("dataUrl")) << replies[2];
  ASSERT_EQ(replies[3]["matches"].size(), 1u) << replies[3];
  EXPECT_FALSE(harness::exists(lib.folder() + "/derivatives"));

  // The album: matched while the volume was read-only, created while it still is.
  json matches = replies[3]["matches"];
  // Only the input changes, so the second run is a new process on the same kind of mount. It knows
  // nothing of the earlier matching beyond the matches sent to it.
  options.input =
      (json{{"command", "create-verified-album"}, {"title", "T"}, {"matches", matches}}).dump() +
      "\n";
  r = harness::run("/usr/bin/unshare", options);
  EXPECT_EQ(replyLines(r.out),
            std::vector<json>{(json{{"success", false},
                                    {"error",
                                     "Apple Photos could not create the album. Check Photos "
                                     "access and try again."}})});
  // Read from outside the mount namespace, where the library is an ordinary folder: the failed
  // request left no album behind.
  EXPECT_EQ(lib.albums(), std::vector<json>{});
}

// A library copied or backed up while photolib had it open, now on read-only media: its
// WAL holds committed imports and there is no -shm file, so SQLite cannot read the WAL in
// place. Every photo is served all the same, and nothing is left in the temporary folder.
TEST_F(PhotolibService, AReadOnlyLibraryWhoseWalHoldsImportsIsServedWhole) {
  photo("a.jpg");
  allow();
  const std::string catalog = lib.folder() + "/catalog.sqlite";
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(catalog.c_str(), &reader), SQLITE_OK);
  // Holding the WAL open keeps photolib from folding it into the catalog as it closes.
  ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM assets", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // With the reader open, these three imports stay in the WAL, while the first photo is already in
  // the catalog file itself.
  for (int i = 1; i <= 3; ++i) {
    fixtures::PhotoSpec spec;
    spec.seed = i;
    photo("b" + std::to_string(i) + ".jpg", {}, spec);
  }
  // Both files are read before the reader closes, because the last connection to close moves the
  // WAL into the catalog and deletes it. Writing them back afterwards restores the state of a copy
  // taken while the library was in use.
  const std::string saved = harness::read_file(catalog);
  const std::string wal = harness::read_file(catalog + "-wal");
  sqlite3_close(reader);
  ASSERT_FALSE(wal.empty());
  harness::write_file(catalog, saved);
  harness::write_file(catalog + "-wal", wal);
  unlink((catalog + "-shm").c_str());
  {
    // What SQLite gives when it ignores the WAL: the fault such a library showed.
    sqlite3* db = nullptr;
    // With immutable=1 SQLite takes the file as unchanging and does not look at the WAL. The count
    // of 1 proves that the other three photos are in the WAL alone, so the test would mean nothing
    // without it.
    ASSERT_EQ(sqlite3_open_v2(("file:" + catalog + "?mode=ro&immutable=1").c_str(), &db,
                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
              SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM assets", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 1);
    sqlite3_finalize(count);
    sqlite3_close(db);
  }

  const std::string temporary = lib.file("tmp");
  ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
  const std::string search = json{{"command", "search"}}.dump() + "\n";
  // Two searches in one process, so that the library is shown to be complete on the second request
  // too and not only when first opened.
  harness::RunOptions options = readOnlyService(lib.dataHome(), search + search);
  // A temporary folder of its own lets the test see whatever the service leaves behind.
  options.env["TMPDIR"] = temporary;
  harness::RunResult r = harness::run("/usr/bin/unshare", options);
  ASSERT_NE(r.status, 99) << "the mount is not read-only";
  if (r.status != 0 && r.out.empty()) GTEST_SKIP() << "no read-only mount here: " << r.err;
  auto replies = replyLines(r.out);
  ASSERT_EQ(replies.size(), 2u) << r.out;
  // One photo from the catalog file and three from the WAL.
  EXPECT_EQ(replies[0]["total"], 4) << replies[0];
  EXPECT_EQ(replies[1]["total"], 4) << replies[1];
  EXPECT_EQ(folderEntries(temporary), std::set<std::string>{});
  EXPECT_EQ(harness::read_file(catalog + "-wal"), wal) << "the read-only library was changed";
}
