// The process entry run in-process against the stand-in: argument forms, one message on
// the error stream, exit statuses.
#include "reelsmith/entry.h"

#include <gtest/gtest.h>

#include "fake_media.h"
#include "harness/temp_dir.h"

namespace reelsmith {
namespace {

// Keeps both streams in memory and counts the error writes, so a test can tell one whole message
// from the same text sent in pieces.
class StringStreams : public Streams {
 public:
  void writeOutput(std::string_view bytes) override { out += bytes; }
  void writeError(std::string_view bytes) override {
    err += bytes;
    ++errorWrites;
  }
  std::string out, err;
  int errorWrites = 0;
};

// The well-formed publish command gets as far as the missing folder and reports that. With “..” as
// its fourth word the same folder gives the settings message instead, so the arguments are judged
// before the folder.
TEST(ReelsmithEntry, OnlyTheTwoFormsAreAccepted) {
  fake::reset();
  std::vector<std::string> publish8 = {"--publish", "/nonexistent", "s", "f", "1", "2", "3", "4"};
  // The last case shows that a read error quotes only the final part of the path, not the folders
  // before it.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "The movie settings are invalid."},
      {{"a.json", "b.json"}, "The movie settings are invalid."},
      {{"--publish", "a", "b", "c", "d", "e", "f"}, "The movie settings are invalid."},
      {{"--publish", "a", "b", "c", "d", "e", "f", "g", "h"}, "The movie settings are invalid."},
      {{"--Publish", "/nonexistent", "s", "f", "1", "2", "3", "4"},
       "The movie settings are invalid."},
      {{"publish", "/nonexistent", "s", "f", "1", "2", "3", "4"},
       "The movie settings are invalid."},
      {publish8,
       "Could not safely save the movie in this folder. Choose another folder and try again."},
      {{"--publish", "/nonexistent", "s", "..", "1", "2", "3", "4"},
       "The movie settings are invalid."},
      {{"/nonexistent/--publish"},
       "Could not read the movie request “--publish”: No such file or directory."},
  };
  for (const Case& c : cases) {
    // Fresh streams for each case keep the expected count of one write per run.
    StringStreams streams;
    EXPECT_EQ(runReelsmith(c.args, streams), 1) << c.args.size();
    EXPECT_EQ(streams.err, c.message) << c.args.size();
    EXPECT_EQ(streams.errorWrites, 1);
    EXPECT_EQ(streams.out, "");
  }
}

TEST(ReelsmithEntry, RendersARequestFileAndStaysSilentOnSuccess) {
  fake::reset();
  harness::TempDir dir;
  fake::media().photos["/p/a.jpg"] = {10, 10};
  harness::write_file(dir / "req.json", R"({"paths":["/p/a.jpg"],"title":"T","secondsPerPhoto":2,
      "volume":0,"output":")" + (dir / "m.mp4") +
                                            R"(","reserveBytes":0})");
  StringStreams streams;
  EXPECT_EQ(runReelsmith({dir / "req.json"}, streams), 0);
  EXPECT_EQ(streams.err, "");
  EXPECT_EQ(streams.out, "");
  EXPECT_TRUE(harness::exists(dir / "m.mp4"));
}

}  // namespace
}  // namespace reelsmith
