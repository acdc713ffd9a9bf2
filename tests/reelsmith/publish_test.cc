// Publish mode of the built reelsmith: identity checks, the name rule, exclusive rename,
// and a racer that swaps the movie for a link while it is being published.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "harness/run_program.h"
#include "harness/temp_dir.h"

namespace {

// Each test builds a fresh Stage on disk, turns it into the eight words of a publish command, runs
// the built program as a child process and then checks exit status, both output streams and the
// folders. The folders must exist before the words are made, because the words carry their device
// and inode numbers. Exit status 0 covers both "published" and "occupied", so the tests tell these
// apart by the word on standard output, while a refusal gives status 1, one message and no word.
const std::string destinationMessage =
    "Could not safely save the movie in this folder. Choose another folder and try again.";
// Answers a staging or final name that breaks the name rule, even when the destination is missing
// as well.
const std::string invalidMessage = "The movie settings are invalid.";

// Kept as text because the spelling counts: the right number with a leading zero, plus sign or
// space is refused.
struct Identity {
  std::string dev, ino;
};

// The casts give std::to_string one unsigned type whatever dev_t and ino_t are on this platform.
Identity identityOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {std::to_string(static_cast<unsigned long long>(st.st_dev)),
          std::to_string(static_cast<unsigned long long>(st.st_ino))};
}

// A destination folder with a staging folder holding "movie.mp4".
struct Stage {
  // mkdir makes a single level, so dest has to come before staging, and both before the movie is
  // written.
  Stage() {
    dest = dir / "Movies";
    staging = dest + "/stage";
    ::mkdir(dest.c_str(), 0700);
    ::mkdir(staging.c_str(), 0700);
    harness::write_file(staging + "/movie.mp4", "movie bytes");
  }
  // RefusesAndChangesNothing edits these words by position: 1 destination, 2 staging name, 3 final
  // name, 4 and 5 the destination's device and inode, 6 and 7 the staging folder's. The identities
  // are read anew at each call.
  std::vector<std::string> words(const std::string& finalName = "Trip.mp4") const {
    Identity d = identityOf(dest), s = identityOf(staging);
    return {"--publish", dest, "stage", finalName, d.dev, d.ino, s.dev, s.ino};
  }
  harness::TempDir dir;
  std::string dest, staging;
};

harness::RunResult reelsmith(std::vector<std::string> args) {
  harness::RunOptions options;
  options.args = std::move(args);
  options.close_input_at_start = true;
  return harness::run(harness::program_path("reelsmith"), options);
}

TEST(ReelsmithPublish, MovesTheMovieToItsFinalName) {
  Stage stage;
  harness::RunResult result = reelsmith(stage.words());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "published\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(harness::read_file(stage.dest + "/Trip.mp4"), "movie bytes");
  EXPECT_FALSE(harness::exists(stage.staging + "/movie.mp4"));

  // The same command again finds no movie to move.
  result = reelsmith(stage.words());
  // Moving an entry out leaves the folders' inode numbers alone, so the identities still match and
  // the missing movie causes the refusal. That Trip.mp4 is now taken does not turn the answer into
  // "occupied".
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, destinationMessage);
  EXPECT_EQ(result.out, "");
}

TEST(ReelsmithPublish, TakenNameIsOccupiedAndBothFilesStayAsTheyWere) {
  Stage stage;
  harness::write_file(stage.dest + "/Trip.mp4", "older movie");
  harness::RunResult result = reelsmith(stage.words());
  // A taken name is an answer and not a failure, so a caller has to read the word as well as the
  // status.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "occupied\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(harness::read_file(stage.dest + "/Trip.mp4"), "older movie");
  EXPECT_EQ(harness::read_file(stage.staging + "/movie.mp4"), "movie bytes");

  // A name taken by a folder or a dangling link is just as taken.
  ::symlink("/nonexistent", (stage.dest + "/Link.mp4").c_str());
  // A check that follows links would find nothing behind this one and call the name free.
  EXPECT_EQ(reelsmith(stage.words("Link.mp4")).out, "occupied\n");
  // The staging folder itself lies in the destination under this name.
  EXPECT_EQ(reelsmith(stage.words("stage")).out, "occupied\n");
  EXPECT_EQ(harness::read_file(stage.staging + "/movie.mp4"), "movie bytes");
}

TEST(ReelsmithPublish, LooserNameRuleAllowsBackslashesAndLongNames) {
  Stage stage;
  EXPECT_EQ(reelsmith(stage.words("a\\b.mp4")).out, "published\n");
  EXPECT_EQ(harness::read_file(stage.dest + "/a\\b.mp4"), "movie bytes");

  // The first publish moved the movie away; without a new one the next run would fail for that
  // reason and show nothing about long names.
  harness::write_file(stage.staging + "/movie.mp4", "movie bytes");
  // 300 bytes pass the name rule but exceed the 255 that Linux file systems commonly allow, hence
  // the destination message and not the invalid one.
  harness::RunResult tooLong = reelsmith(stage.words(std::string(300, 'a')));
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_EQ(tooLong.err, destinationMessage);
}

TEST(ReelsmithPublish, RefusesAndChangesNothing) {
  struct Case {
    const char* name;
    // Gets the stage and the words already made from it, so a case can alter the disk, the command
    // or both, while the identities are still those of the untouched folders.
    std::function<void(Stage&, std::vector<std::string>&)> change;
    std::string message;
  } cases[] = {
      {"final name empty", [](Stage&, auto& w) { w[3] = ""; }, invalidMessage},
      {"final name dot", [](Stage&, auto& w) { w[3] = "."; }, invalidMessage},
      {"final name dot dot", [](Stage&, auto& w) { w[3] = ".."; }, invalidMessage},
      {"final name with slash", [](Stage&, auto& w) { w[3] = "sub/Trip.mp4"; }, invalidMessage},
      {"staging name with slash", [](Stage&, auto& w) { w[2] = "stage/"; }, invalidMessage},
      {"staging name dot dot, missing destination",
       [](Stage&, auto& w) {
         // Two things are wrong here; the expected message shows that names are judged before the
         // destination is opened.
         w[1] = "/nonexistent";
         w[2] = "..";
       },
       invalidMessage},
      {"destination missing", [](Stage&, auto& w) { w[1] = "/nonexistent/Movies"; },
       destinationMessage},
      {"destination a file",
       [](Stage& s, auto& w) {
         harness::write_file(s.dir / "file", "x");
         w[1] = s.dir / "file";
       },
       destinationMessage},
      {"destination through a final link",
       [](Stage& s, auto& w) {
         ::symlink(s.dest.c_str(), (s.dir / "link").c_str());
         // The link leads to the real destination, whose identity matches, so only refusing to
         // follow the last path component catches it.
         w[1] = s.dir / "link";
       },
       destinationMessage},
      {"device with a leading zero", [](Stage&, auto& w) { w[4] = "0" + w[4]; },
       destinationMessage},
      {"device with a plus sign", [](Stage&, auto& w) { w[4] = "+" + w[4]; }, destinationMessage},
      {"device with a space", [](Stage&, auto& w) { w[4] = " " + w[4]; }, destinationMessage},
      {"destination inode differs",
       [](Stage&, auto& w) { w[5] = std::to_string(std::stoull(w[5]) + 1); }, destinationMessage},
      {"staging device differs", [](Stage&, auto& w) { w[6] = w[6] + "0"; }, destinationMessage},
      {"staging inode differs", [](Stage&, auto& w) { w[7] = "0" + w[7]; }, destinationMessage},
      {"staging folder missing", [](Stage&, auto& w) { w[2] = "other"; }, destinationMessage},
      {"staging folder is a link",
       [](Stage& s, auto& w) {
         ::symlink("stage", (s.dest + "/stage-link").c_str());
         // Again the identity behind the link is the right one.
         w[2] = "stage-link";
       },
       destinationMessage},
      {"movie empty", [](Stage& s, auto&) { harness::write_file(s.staging + "/movie.mp4", ""); },
       destinationMessage},
      {"movie missing", [](Stage& s, auto&) { ::unlink((s.staging + "/movie.mp4").c_str()); },
       destinationMessage},
      {"movie a folder",
       [](Stage& s, auto&) {
         ::unlink((s.staging + "/movie.mp4").c_str());
         ::mkdir((s.staging + "/movie.mp4").c_str(), 0700);
       },
       destinationMessage},
      {"movie a link",
       [](Stage& s, auto&) {
         // Same bytes as the real movie, so neither size nor contents give the link away.
         harness::write_file(s.dir / "real.mp4", "movie bytes");
         ::unlink((s.staging + "/movie.mp4").c_str());
         ::symlink((s.dir / "real.mp4").c_str(), (s.staging + "/movie.mp4").c_str());
       },
       destinationMessage},
  };
  for (const Case& c : cases) {
    // Cases delete and replace files, so each needs its own stage.
    Stage stage;
    std::vector<std::string> words = stage.words();
    c.change(stage, words);
    harness::RunResult result = reelsmith(words);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, c.message) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_FALSE(harness::exists(stage.dest + "/Trip.mp4")) << c.name;
  }
}

TEST(ReelsmithPublish, LeadingLinksAndRelativePathsAreFollowed) {
  Stage stage;
  ::symlink(stage.dir.path().c_str(), (stage.dir / "via").c_str());
  std::vector<std::string> words = stage.words();
  // Here the link is in the middle of the path, which is allowed; only a link as the last
  // component is refused.
  words[1] = stage.dir / "via/Movies";
  EXPECT_EQ(reelsmith(words).out, "published\n");

  harness::write_file(stage.staging + "/movie.mp4", "second");
  harness::RunOptions options;
  options.args = stage.words("Second.mp4");
  // Resolved against options.cwd, the parent of the destination.
  options.args[1] = "Movies";
  options.cwd = stage.dir.path();
  EXPECT_EQ(harness::run(harness::program_path("reelsmith"), options).out, "published\n");
  EXPECT_EQ(harness::read_file(stage.dest + "/Second.mp4"), "second");
}

// A racer process swaps "movie.mp4" with a link to a file outside the folders, in a loop,
// while publish runs again and again. "published" must mean that the final name holds the
// very movie that was checked; the link never stays under the final name.
TEST(ReelsmithPublish, MovieSwappedForALinkIsNeverPublished) {
  constexpr int kRuns = 30;
  // Timing decides how the runs divide, so the two counts are printed and not checked.
  int published = 0, refused = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    Stage stage;
    std::string outside = stage.dir / "outside.mp4";
    std::string movie = stage.staging + "/movie.mp4";
    std::string bait = stage.staging + "/bait";
    harness::write_file(outside, "outside bytes");
    ASSERT_EQ(::symlink(outside.c_str(), bait.c_str()), 0);
    struct stat checked;
    ASSERT_EQ(::lstat(movie.c_str(), &checked), 0);
    std::vector<std::string> words = stage.words();
    pid_t racer = fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
      // The exchange is atomic, so until publish moves it "movie.mp4" always exists, as the movie
      // or as the link. The loop never ends, which keeps the child out of the test code below; the
      // parent has to kill it.
      for (;;) ::renameat2(AT_FDCWD, movie.c_str(), AT_FDCWD, bait.c_str(), RENAME_EXCHANGE);
    }
    harness::RunResult result = reelsmith(words);
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);

    // The racer is dead and reaped by now, so the names no longer change while they are inspected.
    EXPECT_EQ(harness::read_file(outside), "outside bytes");
    std::string final = stage.dest + "/Trip.mp4";
    struct stat arrived;
    bool taken = ::lstat(final.c_str(), &arrived) == 0;
    if (result.status == 0) {
      EXPECT_EQ(result.out, "published\n");
      ASSERT_TRUE(taken);
      // A rename keeps the inode number, so equality shows that the checked file itself arrived.
      EXPECT_TRUE(S_ISREG(arrived.st_mode) && arrived.st_ino == checked.st_ino)
          << "published something other than the movie";
      ++published;
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, destinationMessage);
      EXPECT_FALSE(taken) << "a refused publish left something under the final name";
      ++refused;
    }
    // The movie and the link are both still there, each under one name.
    int movies = 0, links = 0;
    // Three names share two files, so one name is absent and is skipped. One movie and one link in
    // total rule out both loss and duplication.
    for (const std::string& path : {movie, bait, final}) {
      struct stat status;
      if (::lstat(path.c_str(), &status) != 0) continue;
      movies += S_ISREG(status.st_mode) && status.st_ino == checked.st_ino;
      links += S_ISLNK(status.st_mode);
    }
    EXPECT_EQ(movies, 1);
    EXPECT_EQ(links, 1);
  }
  printf("reelsmith publish, movie swapped with a link: %d runs, published %d, refused %d\n", kRuns,
         published, refused);
}

}  // namespace
