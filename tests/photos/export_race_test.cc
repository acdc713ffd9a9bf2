// photolib export while a racer exchanges the name of the copy it writes with a file of its
// own: a failed copy (the disk refuses the flush) is removed, and only it; the racer's
// file always survives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "harness/name_swapper.h"
#include "library_session.h"
#include "photo_fixtures.h"

namespace {

TEST(PhotolibExportRace, AFailedCopyNeverTakesTheRacersFileWithIt) {
  LibrarySession lib;
  fixtures::writePhoto(lib.file("solo.jpg"));
  std::string id = lib.import({lib.file("solo.jpg")});
  std::string out = lib.file("out");
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  const std::string racers = "the racer's own file";
  int lost = 0;
  constexpr int kRuns = 30;
  for (int run = 0; run < kRuns; ++run) {
    harness::write_file(out + "/decoy", racers);
    harness::RunResult result;
    {
      harness::NameSwapper racer(out + "/solo.jpg", out + "/decoy");
      harness::RunOptions options;
      options.args = {"--program-only",
                      "--nth",
                      "1",
                      "fsync",
                      "EIO",
                      harness::program_path("photolib"),
                      "--library",
                      lib.folder(),
                      "export",
                      id,
                      out};
      result = harness::run(harness::program_path("faultrun"), options);
    }
    ASSERT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("Input/output error"), std::string::npos) << result.err;
    lost += harness::names_holding(out, racers).size() != 1;
    for (const std::string& name : folderEntries(out)) ::unlink((out + "/" + name).c_str());
  }
  EXPECT_EQ(lost, 0) << "the racer's file was lost in " << lost << " of " << kRuns << " runs";
}

}  // namespace
