// photolib import killed with SIGKILL at random moments: the catalog stays whole, every
// file under a stored name has its catalog row or is still an import's own (a second link
// of its staging file), and the next import finishes or removes what the killed one left,
// without touching the files of an import still running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "library_session.h"
#include "photo_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// True when the stored name `name` is a second link of an import's staged file, whose
// staging name carries the file's inode.
bool stagedLink(const std::string& resources, const std::string& name) {
  struct stat file;
  return lstat((resources + "/" + name).c_str(), &file) == 0 &&
         sameFile(resources + "/" + name,
                  resources + "/.import-" + name + "." + std::to_string(file.st_ino));
}

struct CatalogState {
  std::set<std::string> storedNames;
  std::string integrity;
};

CatalogState readCatalog(const std::string& folder) {
  CatalogState state;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((folder + "/catalog.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return state;  // killed before the catalog was made
  }
  sqlite3_stmt* stmt = nullptr;
  for (const char* sql : {"PRAGMA integrity_check", "SELECT stored_name FROM resources"}) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) break;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      if (sql[0] == 'P')
        state.integrity += text;
      else
        state.storedNames.insert(text);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return state;
}

pid_t startPhotolib(const std::string& library, std::vector<std::string> args) {
  std::string program = harness::program_path("photolib");
  args.insert(args.begin(), {program, "--library", library});
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

pid_t startImport(const std::string& library, const std::string& folder) {
  return startPhotolib(library, {"import", "--quiet", "--allow-duplicates", folder});
}

class PhotolibImportCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(photos().c_str(), 0700);
    for (int i = 0; i < 16; ++i) {
      fixtures::PhotoSpec spec = fixtures::sized(320, 240);
      spec.seed = i;
      fixtures::writePhoto(photos() + "/IMG_" + std::to_string(1000 + i) + ".JPG", spec);
    }
  }
  std::string photos() const { return lib.file("photos"); }
  std::string resources() const { return lib.folder() + "/resources"; }

  LibrarySession lib;
};

TEST_F(PhotolibImportCrash, KilledImportsLeaveNoOrphanAndTheNextImportTidiesUp) {
  // How long a whole import takes here, so kills land before, during and after each step.
  auto start = Clock::now();
  int status = 0;
  waitpid(startImport(lib.folder(), photos()), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto clean = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, clean.count() * 6 / 5);
  // A few runs in the suite; PHOTOLIB_CRASH_RUNS asks for more (150 for the full figure).
  const char* asked = std::getenv("PHOTOLIB_CRASH_RUNS");
  const int runs = asked ? std::atoi(asked) : 12;
  int killedWithStaging = 0;
  for (int run = 0; run < runs; ++run) {
    pid_t pid = startImport(lib.folder(), photos());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);

    CatalogState state = readCatalog(lib.folder());
    EXPECT_EQ(state.integrity, "ok") << "run " << run;
    bool staging = false;
    for (const std::string& name : folderEntries(resources())) {
      if (name.starts_with(".import-")) {
        staging = true;
        continue;
      }
      bool staged = stagedLink(resources(), name);
      EXPECT_TRUE(state.storedNames.count(name) || staged)
          << "orphan " << name << " after run " << run;
    }
    killedWithStaging += staging;
  }

  // The next import sweeps: nothing staged is left, every recorded file is in place.
  harness::RunResult tidy = lib.photolib({"import", "--allow-duplicates", photos()});
  EXPECT_EQ(tidy.status, 0) << tidy.err;
  CatalogState state = readCatalog(lib.folder());
  std::set<std::string> files = folderEntries(resources());
  EXPECT_EQ(files, state.storedNames);
  std::cout << "[ crash    ] " << runs << " kills, " << killedWithStaging
            << " left staged files for the sweep, " << state.storedNames.size()
            << " files recorded\n";
}

// Every file under a stored name has its row or is an import's own second link.
void expectNoOrphan(const std::string& folder, const std::string& when) {
  CatalogState state = readCatalog(folder);
  EXPECT_EQ(state.integrity, "ok") << when;
  std::string resources = folder + "/resources";
  for (const std::string& name : folderEntries(resources)) {
    if (name.starts_with(".import-")) continue;
    bool staged = stagedLink(resources, name);
    EXPECT_TRUE(state.storedNames.count(name) || staged) << "orphan " << name << " " << when;
  }
}

TEST_F(PhotolibImportCrash, KilledRemovalsLeaveNoOrphanEither) {
  std::string photo = photos() + "/IMG_1000.JPG";
  auto start = Clock::now();
  std::string id = lib.import({"--also", photos() + "/IMG_1001.JPG", photo});
  auto clean = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, clean.count());
  for (int run = 0; run < 6; ++run) {
    int status = 0;
    pid_t pid = startPhotolib(lib.folder(), {"delete", id});
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    expectNoOrphan(lib.folder(), "after a killed removal");
    // The next change tidies up: a removed asset's files are gone, a kept one's in place.
    lib.import({"--allow-duplicates", "--also", photos() + "/IMG_1001.JPG", photo});
    CatalogState state = readCatalog(lib.folder());
    std::set<std::string> files = folderEntries(resources());
    EXPECT_EQ(files, state.storedNames) << "run " << run;
    id = lib.list().back()["id"];
  }
}

TEST_F(PhotolibImportCrash, TheSweepLeavesARunningImportsFilesAlone) {
  lib.photolibOk({"access", "authorized"});
  std::string staged = resources() + "/.import-0123456789abcdef0123456789abcdef";
  std::string notOurs = resources() + "/.import-notes";
  harness::write_file(staged, "bytes of an import in progress");
  harness::write_file(notOurs, "some other file");
  fixtures::writePhoto(lib.file("a.jpg"));
  {
    // Another import holds its shared lock on resources/.
    int held = open(resources().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    lib.import({lib.file("a.jpg")});
    EXPECT_TRUE(harness::exists(staged));
    close(held);
  }
  // Killed after the commit, before the rename: the recorded file is put in place.
  std::string recorded = *readCatalog(lib.folder()).storedNames.begin();
  ASSERT_EQ(rename((resources() + "/" + recorded).c_str(),
                   (resources() + "/.import-" + recorded).c_str()),
            0);
  lib.import({"--allow-duplicates", lib.file("a.jpg")});
  EXPECT_FALSE(harness::exists(staged));
  EXPECT_TRUE(harness::exists(notOurs));  // not a staging name: never ours to remove
  EXPECT_EQ(harness::read_file(resources() + "/" + recorded),
            harness::read_file(lib.file("a.jpg")));
  EXPECT_FALSE(harness::exists(resources() + "/.import-" + recorded));

  // Killed after the link, before the record: both names of the import's own file go; a
  // file that only happens to have a stored name stays.
  std::string unrecorded = "00000000000000000000000000000001";
  std::string foreign = "00000000000000000000000000000002";
  harness::write_file(resources() + "/.import-" + unrecorded, "staged");
  ASSERT_EQ(link((resources() + "/.import-" + unrecorded).c_str(),
                 (resources() + "/" + unrecorded).c_str()),
            0);
  harness::write_file(resources() + "/.import-" + foreign, "staged");
  harness::write_file(resources() + "/" + foreign, "not the staged file");
  lib.import({"--allow-duplicates", lib.file("a.jpg")});
  EXPECT_FALSE(harness::exists(resources() + "/" + unrecorded));
  EXPECT_FALSE(harness::exists(resources() + "/.import-" + unrecorded));
  EXPECT_FALSE(harness::exists(resources() + "/.import-" + foreign));
  EXPECT_EQ(harness::read_file(resources() + "/" + foreign), "not the staged file");
}

}  // namespace
