// Decoding and validity of the movie request.
#include "reelsmith/request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "harness/temp_dir.h"

namespace reelsmith {
namespace {

// The tests take a request through three separate steps: reading the file into bytes, decoding the
// JSON into a MovieRequest, and checking the values against the movie rules. Decoding cases start
// from a complete object with one field added, replaced or left out, so that a single thing
// differs from a good request. Decoding judges shape and number range only: -7 seconds per photo
// decodes well, and it is validateMovieRequest that refuses negative seconds.
std::string requestWith(const std::string& extra, const std::string& without = "") {
  std::string fields[][2] = {{"paths", R"(["/p/a.jpg"])"}, {"title", R"("Summer")"},
                             {"secondsPerPhoto", "3"},     {"volume", "0.5"},
                             {"output", R"("/o/m.mp4")"},  {"reserveBytes", "100"}};
  std::string json = "{";
  for (auto& field : fields) {
    // A default gives way when extra names the same key, so no key appears twice: "title":7 in
    // extra drops "Summer". The search is plain text, so a quoted field name used as a value in
    // extra would drop that default too.
    if (field[0] == without || extra.find("\"" + field[0] + "\"") != std::string::npos) continue;
    json += "\"" + field[0] + "\":" + field[1] + ",";
  }
  json += extra;
  // Each default ends in a comma, which is left dangling when extra is empty.
  if (json.back() == ',') json.pop_back();
  return json + "}";
}

TEST(ReelsmithRequestDecoding, ReadsEveryField) {
  MovieRequest request;
  // "other" is no field of the request; unknown keys are passed over, whatever they hold.
  ASSERT_TRUE(decodeMovieRequest(
                  R"({"paths":["/a/1.jpg","b/2.png"],"title":"Été","secondsPerPhoto":5,
                      "soundtrack":"/m/song.m4a","volume":1,"output":"out.mp4",
                      "reserveBytes":18446744073709551615,"other":[1,{"x":null}]})",
                  request)
                  .ok());
  EXPECT_EQ(request.paths, (std::vector<std::string>{"/a/1.jpg", "b/2.png"}));
  EXPECT_EQ(request.title, "Été");
  EXPECT_EQ(request.secondsPerPhoto, 5);
  EXPECT_EQ(request.soundtrack, "/m/song.m4a");
  EXPECT_EQ(request.volume, 1.0);
  EXPECT_EQ(request.output, "out.mp4");
  // The largest 64-bit value. Going through a double would round it to 2^64, which no longer fits.
  EXPECT_EQ(request.reserveBytes, 18446744073709551615ull);
}

TEST(ReelsmithRequestDecoding, SoundtrackMissingOrNullMeansNoneButEmptyIsAPath) {
  struct Case {
    std::string extra;
    std::optional<std::string> soundtrack;
  } cases[] = {
      {"", std::nullopt}, {R"("soundtrack":null)", std::nullopt}, {R"("soundtrack":"")", ""}};
  for (const Case& c : cases) {
    MovieRequest request;
    // A value set beforehand shows that decoding clears the field and does not merely leave it
    // alone.
    request.soundtrack = "left over";
    ASSERT_TRUE(decodeMovieRequest(requestWith(c.extra), request).ok()) << c.extra;
    EXPECT_EQ(request.soundtrack, c.soundtrack) << c.extra;
  }
}

TEST(ReelsmithRequestDecoding, PhotoPathsAreTakenAsTheyAre) {
  // Whether a photo can be read is found out when it is drawn, also for a path with a NUL.
  MovieRequest request;
  ASSERT_TRUE(
      decodeMovieRequest(requestWith(R"("paths":["", "a\u0000b.jpg", "/"])"), request).ok());
  // The length 7 is needed because a plain literal would end at the NUL, leaving only "a".
  EXPECT_EQ(request.paths, (std::vector<std::string>{"", std::string("a\0b.jpg", 7), "/"}));
}

TEST(ReelsmithRequestDecoding, IntegerFieldsAcceptIntegralNumbersInRange) {
  // Whole numbers are recognised by value and not by spelling, so 3.0 gives 3 and 2e3 gives 2000.
  // Each row lists both results; the field missing from extra keeps the default of requestWith, 3
  // or 100.
  struct Case {
    std::string extra;
    std::int64_t seconds;
    std::uint64_t reserve;
  } cases[] = {
      {R"("secondsPerPhoto":-7)", -7, 100},
      {R"("secondsPerPhoto":9223372036854775807)", 9223372036854775807, 100},
      {R"("secondsPerPhoto":3.0)", 3, 100},
      {R"("reserveBytes":0)", 3, 0},
      {R"("reserveBytes":2e3)", 3, 2000},
  };
  for (const Case& c : cases) {
    MovieRequest request;
    ASSERT_TRUE(decodeMovieRequest(requestWith(c.extra), request).ok()) << c.extra;
    EXPECT_EQ(request.secondsPerPhoto, c.seconds) << c.extra;
    EXPECT_EQ(request.reserveBytes, c.reserve) << c.extra;
  }
}

TEST(ReelsmithRequestDecoding, RefusesWrongShapesWithAClearSentence) {
  // The out-of-range integers lie one past the limits, 2^63 for seconds and 2^64 for the reserve.
  // A lone surrogate escape and a stray byte 0xFF make the whole text invalid JSON, not just the
  // title. A NUL is refused in "output", although photo paths may hold one.
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {"not json", "The movie request is not valid JSON."},
      {"", "The movie request is not valid JSON."},
      {"[1]", "The movie request is not a JSON object."},
      {R"({"title":"x"} trailing)", "The movie request is not valid JSON."},
      {requestWith("", "paths"), "The movie request has no “paths”."},
      {requestWith("", "title"), "The movie request has no “title”."},
      {requestWith("", "secondsPerPhoto"), "The movie request has no “secondsPerPhoto”."},
      {requestWith("", "volume"), "The movie request has no “volume”."},
      {requestWith("", "output"), "The movie request has no “output”."},
      {requestWith("", "reserveBytes"), "The movie request has no “reserveBytes”."},
      {requestWith(R"("paths":"a.jpg")"),
       "The movie request’s “paths” must be a list of file paths."},
      {requestWith(R"("paths":["a.jpg",3])"),
       "The movie request’s “paths” must be a list of file paths."},
      {requestWith(R"("title":7)"), "The movie request’s “title” must be a text."},
      {requestWith(R"("title":null)"), "The movie request’s “title” must be a text."},
      {requestWith(R"("secondsPerPhoto":"3")"),
       "The movie request’s “secondsPerPhoto” must be a whole number."},
      {requestWith(R"("secondsPerPhoto":2.5)"),
       "The movie request’s “secondsPerPhoto” must be a whole number."},
      {requestWith(R"("secondsPerPhoto":9223372036854775808)"),
       "The movie request’s “secondsPerPhoto” must be a whole number."},
      {requestWith(R"("secondsPerPhoto":true)"),
       "The movie request’s “secondsPerPhoto” must be a whole number."},
      {requestWith(R"("soundtrack":5)"),
       "The movie request’s “soundtrack” must be a file path or null."},
      {requestWith(R"("volume":"1")"), "The movie request’s “volume” must be a number."},
      {requestWith(R"("volume":null)"), "The movie request’s “volume” must be a number."},
      {requestWith(R"("output":["o.mp4"])"), "The movie request’s “output” must be a file path."},
      {requestWith(R"("output":"a\u0000b.mp4")"),
       "The movie request’s “output” must be a file path."},
      {requestWith(R"("reserveBytes":-1)"),
       "The movie request’s “reserveBytes” must be a whole number from 0 to 18446744073709551615."},
      {requestWith(R"("reserveBytes":18446744073709551616)"),
       "The movie request’s “reserveBytes” must be a whole number from 0 to 18446744073709551615."},
      {requestWith(R"("reserveBytes":1.5)"),
       "The movie request’s “reserveBytes” must be a whole number from 0 to 18446744073709551615."},
      {requestWith(R"("title":"\ud800")"), "The movie request is not valid JSON."},
      {"{\"title\":\"\xff\"}", "The movie request is not valid JSON."},
  };
  for (const Case& c : cases) {
    MovieRequest request;
    Status status = decodeMovieRequest(c.json, request);
    // Stops at the first request wrongly accepted, since a good status has no error text to
    // compare.
    ASSERT_FALSE(status.ok()) << c.json;
    EXPECT_EQ(status.renderError(), nullptr) << c.json;
    EXPECT_EQ(status.description(), c.message) << c.json;
  }
}

// Sits on the lower bound of paths, seconds and volume, so the unchanged "one path" case tests all
// three. The output stays unset, which validity does not mind.
MovieRequest validRequest() {
  MovieRequest request;
  request.paths = {"a.jpg"};
  request.title = "T";
  request.secondsPerPhoto = 2;
  request.volume = 0;
  return request;
}

TEST(ReelsmithRequestValidity, AppliesEachRuleAtItsBounds) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(MovieRequest&);
    bool valid;
  } cases[] = {
      {"one path", [](MovieRequest&) {}, true},
      {"60 paths", [](MovieRequest& r) { r.paths.assign(60, "p.jpg"); }, true},
      {"no path", [](MovieRequest& r) { r.paths.clear(); }, false},
      {"61 paths", [](MovieRequest& r) { r.paths.assign(61, "p.jpg"); }, false},
      {"5 seconds", [](MovieRequest& r) { r.secondsPerPhoto = 5; }, true},
      {"1 second", [](MovieRequest& r) { r.secondsPerPhoto = 1; }, false},
      {"6 seconds", [](MovieRequest& r) { r.secondsPerPhoto = 6; }, false},
      {"negative seconds", [](MovieRequest& r) { r.secondsPerPhoto = -3; }, false},
      {"empty title", [](MovieRequest& r) { r.title = ""; }, false},
      {"one space", [](MovieRequest& r) { r.title = " "; }, true},
      {"120 scalars", [](MovieRequest& r) { r.title = std::string(119, 'a') + "é"; }, true},
      {"121 scalars", [](MovieRequest& r) { r.title = std::string(120, 'a') + "\U0001F600"; },
       false},
      {"combining accents count 2",
       [](MovieRequest& r) {
         // The limit of 120 counts Unicode scalars, not bytes or visible characters. An "e" with a
         // combining accent is two scalars, so 60 pairs give exactly 120.
         r.title.clear();
         for (int i = 0; i < 60; ++i) r.title += "e\u0301";
       },
       true},
      {"61 combining pairs",
       [](MovieRequest& r) {
         r.title.clear();
         // 122 scalars, although a reader sees 61 letters.
         for (int i = 0; i < 61; ++i) r.title += "e\u0301";
       },
       false},
      {"60 flags of two indicators",
       [](MovieRequest& r) {
         r.title.clear();
         // A flag is two regional indicators of four bytes each: 60 flags are 480 bytes but 120
         // scalars, and pass.
         for (int i = 0; i < 60; ++i) r.title += "\U0001F1EB\U0001F1F7";
       },
       true},
      {"61 flags",
       [](MovieRequest& r) {
         r.title.clear();
         for (int i = 0; i < 61; ++i) r.title += "\U0001F1EB\U0001F1F7";
       },
       false},
      {"volume 1", [](MovieRequest& r) { r.volume = 1; }, true},
      {"volume -0.0", [](MovieRequest& r) { r.volume = -0.0; }, true},
      {"volume 1.0000001", [](MovieRequest& r) { r.volume = 1.0000001; }, false},
      {"volume -0.0001", [](MovieRequest& r) { r.volume = -0.0001; }, false},
      {"volume NaN", [](MovieRequest& r) { r.volume = NAN; }, false},
  };
  for (const Case& c : cases) {
    MovieRequest request = validRequest();
    c.change(request);
    // For the volume cases, -0.0 compares equal to 0 and so is in range. NaN compares false with
    // every bound, so a rule that only asked "below 0 or above 1" would let it through.
    Status status = validateMovieRequest(request);
    EXPECT_EQ(status.ok(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(status.description(), "The movie settings are invalid.") << c.name;
    }
  }
}

TEST(ReelsmithRequestFile, ReadsWholeFileAndNamesTheFileWhenItCannot) {
  harness::TempDir dir;
  // Long enough that a reader stopping after one modest buffer would return too little. Spaces
  // before "{}" are legal JSON, but only the size is checked: 200002.
  std::string big(200000, ' ');
  harness::write_file(dir / "req.json", big + "{}");
  std::string contents;
  ASSERT_TRUE(readRequestFile(dir / "req.json", contents).ok());
  EXPECT_EQ(contents.size(), big.size() + 2);

  // The message gives the last path component and the system's error text. In the name tried after
  // this one, 0xFF, the cut-off 0xC3 and each of the three bytes of an encoded surrogate become
  // one replacement character, while "(" and "é" survive.
  EXPECT_EQ(readRequestFile(dir / "missing.json", contents).description(),
            "Could not read the movie request “missing.json”: No such file or directory.");
  // The message stays UTF-8 whatever bytes the name holds.
  EXPECT_EQ(
      readRequestFile(dir / "\xff\xc3(\xed\xa0\x80é.json", contents).description(),
      "Could not read the movie request “\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFDé.json”: No such file or "
      "directory.");
  // A FIFO that nobody writes to ends at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes; a run that hangs here has
  // lost the non-waiting open.
  ASSERT_TRUE(readRequestFile(dir / "fifo.json", contents).ok());
  // The earlier success left 200002 bytes in contents, so this also shows that old contents are
  // replaced.
  EXPECT_EQ(contents, "");
  // Linux lets a folder be opened for reading, so the failure may come as late as the first read
  // and must still be reported with the folder's name.
  EXPECT_EQ(readRequestFile(dir.path(), contents).description(),
            "Could not read the movie request “" + dir.path().substr(dir.path().rfind('/') + 1) +
                "”: Is a directory.");
}

}  // namespace
}  // namespace reelsmith
