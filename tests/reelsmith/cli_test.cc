// The built reelsmith's command line, request decoding and validity, seen from the host:
// exact messages on standard error without a line terminator, exit status 1, nothing
// written.
#include <gtest/gtest.h>

#include "harness/run_program.h"
#include "harness/temp_dir.h"
#include "movie_check.h"

namespace {

using reelsmith_test::namesStartingWith;
using reelsmith_test::renderRequest;
using reelsmith_test::requestJson;

// Tests compare this with the whole of standard error, so a trailing newline would fail them. The
// limits test uses it the other way round: any other message means that validation let the request
// through.
const std::string invalid = "The movie settings are invalid.";

harness::RunResult reelsmith(std::vector<std::string> args, const std::string& cwd = "") {
  harness::RunOptions options;
  options.args = std::move(args);
  options.cwd = cwd;
  options.close_input_at_start = true;
  return harness::run(harness::program_path("reelsmith"), options);
}

// The publish form is the exact word “--publish” and seven more, eight in all. Two cases miss that
// count by one, with seven and nine words; the last three have eight words but a wrong first one.
// No case has a single word, because a single word is taken as a request file.
TEST(ReelsmithCommandLine, OtherFormsThanTheTwoAreInvalid) {
  std::vector<std::vector<std::string>> forms = {
      {},
      {"a.json", "b.json"},
      {"--publish", "/d", "s", "f", "1", "2", "3"},
      {"--publish", "/d", "s", "f", "1", "2", "3", "4", "5"},
      {"--PUBLISH", "/d", "s", "f", "1", "2", "3", "4"},
      {"publish", "/d", "s", "f", "1", "2", "3", "4"},
      {"-publish", "/d", "s", "f", "1", "2", "3", "4"},
  };
  for (const auto& args : forms) {
    harness::RunResult result = reelsmith(args);
    // The word count labels a failure. The last three forms all print 8, so the label alone does
    // not tell them apart.
    EXPECT_EQ(result.status, 1) << args.size();
    EXPECT_EQ(result.err, invalid) << args.size();
    EXPECT_EQ(result.out, "");
  }
}

// With one argument there is no option parsing: even “--publish” names a file, looked up here in
// the temporary folder that is the working directory.
TEST(ReelsmithCommandLine, LonePublishWordIsARequestFilePath) {
  harness::TempDir dir;
  harness::RunResult result = reelsmith({"--publish"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Could not read the movie request “--publish”: No such file or directory.");

  // A lone brace can be read but not parsed, so the change of message shows that the file of this
  // name was opened.
  harness::write_file(dir / "--publish", "{");
  result = reelsmith({"--publish"}, dir.path());
  EXPECT_EQ(result.err, "The movie request is not valid JSON.");
}

// The three object requests each have one defect, so each message has one possible cause. The last
// has “Paths” for “paths” and is told the key is missing, which shows that keys are matched by
// case.
TEST(ReelsmithCommandLine, RequestThatCannotBeReadOrDecodedIsReportedInOneSentence) {
  harness::TempDir dir;
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {"[]", "The movie request is not a JSON object."},
      {R"({"paths":["a.jpg"],"title":"T","secondsPerPhoto":2,"volume":0,"output":"o.mp4","reserveBytes":-1})",
       "The movie request’s “reserveBytes” must be a whole number from 0 to 18446744073709551615."},
      {R"({"paths":["a.jpg"],"title":"T","secondsPerPhoto":2,"volume":0,"output":"o.mp4"})",
       "The movie request has no “reserveBytes”."},
      {R"({"Paths":["a.jpg"],"title":"T","secondsPerPhoto":2,"volume":0,"output":"o.mp4","reserveBytes":0})",
       "The movie request has no “paths”."},
  };
  for (const Case& c : cases) {
    harness::RunResult result = renderRequest(dir.path(), c.json);
    EXPECT_EQ(result.status, 1) << c.json;
    EXPECT_EQ(result.err, c.message) << c.json;
    EXPECT_EQ(result.out, "");
  }
  // A folder in place of a request file must fail as a read error. Only the system's words are
  // looked for, so the check does not depend on the temporary folder's name.
  harness::RunResult folder = reelsmith({dir.path()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("Is a directory."), std::string::npos) << folder.err;
}

// Each request breaks one rule: 0 or 61 photos, 1, 6 or 7 seconds per photo, an empty or
// 121-character title, or a volume just outside 0 to 1. No photo or song is created here, yet the
// settings message is the one expected, so validation must come before those files are missed.
TEST(ReelsmithCommandLine, InvalidSettingsCreateNothing) {
  harness::TempDir dir;
  std::string out = dir / "movie.mp4";
  std::vector<std::string> one = {dir / "a.jpg"};
  // One more than the 120 that the limits test accepts.
  std::string longTitle(121, 'x');
  std::string cases[] = {
      requestJson({}, "T", 2, out),
      requestJson(std::vector<std::string>(61, dir / "a.jpg"), "T", 2, out),
      requestJson(one, "T", 1, out),
      requestJson(one, "T", 6, out, "song.wav"),
      requestJson(one, "T", 7, out),
      requestJson(one, "", 2, out),
      requestJson(one, longTitle, 2, out, "song.wav"),
      requestJson(one, "T", 2, out, std::nullopt, 1.0000001),
      requestJson(one, "T", 2, out, "song.wav", -0.0001),
  };
  for (const std::string& json : cases) {
    harness::RunResult result = renderRequest(dir.path(), json);
    EXPECT_EQ(result.status, 1) << json;
    EXPECT_EQ(result.err, invalid) << json;
    EXPECT_FALSE(harness::exists(out)) << json;
    // The output's absence is not enough, since a run could also leave its intermediate silent
    // movie in the same folder.
    EXPECT_TRUE(namesStartingWith(dir.path(), "silent-").empty()) << json;
  }
}

TEST(ReelsmithCommandLine, SettingsAtTheLimitsPassValidation) {
  // The output folder does not exist, so a valid request fails at the writer instead.
  harness::TempDir dir;
  std::string out = dir / "missing/movie.mp4";
  std::vector<std::string> one = {dir / "a.jpg"};
  std::string title120;
  // Each round adds a letter and a combining accent: 60 rounds give 120 code points but 180 bytes
  // in UTF-8. Its acceptance shows that the title limit does not count bytes.
  for (int i = 0; i < 60; ++i) title120 += "e\u0301";
  // These values sit on the accepted side of the limits. A single space counts as a title,
  // negative zero as a volume of 0, and the handwritten request shows that unknown keys and a null
  // soundtrack are allowed.
  std::string cases[] = {
      requestJson(std::vector<std::string>(60, dir / "a.jpg"), "T", 2, out),
      requestJson(one, "T", 5, out),
      requestJson(one, " ", 2, out),
      requestJson(one, title120, 2, out),
      requestJson(one, "T", 2, out, std::nullopt, 0),
      requestJson(one, "T", 2, out, std::nullopt, -0.0),
      requestJson(one, "T", 2, out, std::nullopt, 1),
      R"({"paths":["a.jpg"],"title":"T","secondsPerPhoto":2,"volume":0,"output":")" + out +
          R"(","reserveBytes":0,"extra":{"anything":[1,2]},"soundtrack":null})",
  };
  // The exit status is 1 here too, so only the message tells a valid request from an invalid one.
  for (const std::string& json : cases) {
    harness::RunResult result = renderRequest(dir.path(), json);
    EXPECT_EQ(result.status, 1) << json;
    EXPECT_NE(result.err, invalid) << json;
    EXPECT_FALSE(result.err.empty());
    EXPECT_NE(result.err.back(), '\n');
  }
}

}  // namespace
