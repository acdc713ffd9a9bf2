// Other writers racing every command that places a file: a racer process swaps the stage,
// the temporary, the public name and the recovery directory with look-alikes and with
// symbolic links to a file outside the drive, another writer takes the public name, and
// files are moved away or relinked while drivewarden is still reading its input.
// Whatever each run reports, no file is replaced by a command that refuses, none is lost,
// nothing lands in a recovery directory other than the pinned one, and a success means
// that the name holds the very file that was checked or written.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>

#include "drive.h"
#include "harness/name_swapper.h"

namespace drivewarden_test {
namespace {

constexpr int kRuns = 100;

// Keeps trying to create `path` exclusively, as another writer taking a free name would,
// and remembers the inode of the file it made. With `once_taken`, it starts only after it
// has seen the name taken, so that it takes a name the moment drivewarden frees it. A
// process of its own, like the swapper: a test process without threads can start
// children safely under every sanitizer.
class Claimer {
 public:
  Claimer(const std::string& path, const std::string& content, bool once_taken = false) {
    if (pipe(stop_) != 0 || pipe(result_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) claim(path, content, once_taken);
    close(stop_[0]);
    close(result_[1]);
  }
  ~Claimer() { stop(); }
  Claimer(const Claimer&) = delete;
  Claimer& operator=(const Claimer&) = delete;

  // Stops trying; the inode of the file made, or "" when the name never came free.
  std::string stop() {
    if (pid_ <= 0) return created_;
    close(stop_[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    char buffer[32];
    ssize_t got = read(result_[0], buffer, sizeof buffer);
    if (got > 0) created_.assign(buffer, static_cast<size_t>(got));
    close(result_[0]);
    return created_;
  }

 private:
  // In the child: until the parent closes its end of `stop_`.
  [[noreturn]] void claim(const std::string& path, const std::string& content, bool once_taken) {
    close(stop_[1]);
    close(result_[0]);
    fcntl(stop_[0], F_SETFL, O_NONBLOCK);
    auto stopped = [this] {
      char byte;
      return read(stop_[0], &byte, 1) == 0;
    };
    struct stat status;
    while (once_taken && !stopped() && lstat(path.c_str(), &status) != 0) {
    }
    while (!stopped()) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) continue;
      if (fstat(fd, &status) != 0 ||
          write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        _exit(1);
      }
      std::string ino = std::to_string(status.st_ino);
      if (write(result_[1], ino.data(), ino.size()) != static_cast<ssize_t>(ino.size())) _exit(1);
      _exit(0);
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int stop_[2] = {-1, -1};
  int result_[2] = {-1, -1};
  std::string created_;
};

std::string link_target(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

bool is_regular(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

struct Found {
  std::string path;
  std::string content;
};

// Every file and symbolic link in `folder` and in the folders below it, by inode. A link's
// content is "-> " and where it points.
std::multimap<std::string, Found> files_under(const std::string& folder) {
  std::multimap<std::string, Found> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      found.merge(files_under(path));
    } else if (S_ISLNK(status.st_mode)) {
      found.insert({std::to_string(status.st_ino), {path, "-> " + link_target(path)}});
    } else {
      found.insert({std::to_string(status.st_ino), {path, harness::read_file(path)}});
    }
  }
  closedir(dir);
  return found;
}

class DrivewardenRace : public DriveTest {
 protected:
  // A fresh folder inside the target for one run, so runs do not see each other's files.
  std::string fresh_round(int round) {
    std::string path = at("round" + std::to_string(round));
    if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + path);
    return path;
  }

  harness::RunResult drivewarden(const std::string& word, const std::string& folder,
                                 const Words& names) {
    Identity id = identity_of(folder);
    Words words{word, folder, id.dev, id.ino};
    words.insert(words.end(), names.begin(), names.end());
    return run(words);
  }
};

// Every file that was made, by inode with its content, is still there once and unchanged,
// and there is no other; returns where each one is.
std::map<std::string, std::string> expect_all_kept(const std::string& folder,
                                                   const std::map<std::string, std::string>& made) {
  std::multimap<std::string, Found> after = files_under(folder);
  std::map<std::string, std::string> where;
  for (const auto& [ino, found] : after) {
    auto known = made.find(ino);
    if (known == made.end()) {
      ADD_FAILURE() << "unknown file " << found.path;
      continue;
    }
    EXPECT_EQ(after.count(ino), 1u) << found.path;
    EXPECT_EQ(found.content, known->second) << found.path;
    where[ino] = found.path;
  }
  EXPECT_EQ(where.size(), made.size()) << "a file was lost or replaced";
  return where;
}

// What a run of racer rounds came to, printed so that a run shows its figures.
struct Tally {
  std::map<std::string, int> outcomes;
  void add(const std::string& outcome) { ++outcomes[outcome]; }
  void print(const std::string& what) const {
    std::string line = what + ":";
    for (const auto& [outcome, count] : outcomes)
      line += " " + outcome + " " + std::to_string(count) + ",";
    printf("%s\n", line.c_str());
  }
};

// The decoys a racer swaps in: another photo, or a link to a file outside the drive.
enum class Decoy { file, link };
const char* decoy_label(Decoy decoy) { return decoy == Decoy::file ? "file" : "link"; }

class DrivewardenRaceWithDecoy : public DrivewardenRace,
                                 public ::testing::WithParamInterface<Decoy> {
 protected:
  // Places the decoy at `path` and returns its inode and content as expect_all_kept sees it.
  std::pair<std::string, std::string> make_decoy(const std::string& path) {
    if (GetParam() == Decoy::file) {
      harness::write_file(path, "decoy photo");
      return {identity_of(path).ino, "decoy photo"};
    }
    if (symlink(outside_.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink");
    return {identity_of(path).ino, "-> " + outside_};
  }
  void expect_outside_unchanged() { EXPECT_EQ(harness::read_file(outside_), "outside bytes"); }

  void SetUp() override { harness::write_file(outside_, "outside bytes"); }
  std::string outside_ = scratch_ / "outside";
};

TEST_P(DrivewardenRaceWithDecoy, PublishNeverReportsAFileItDidNotCheck) {
  Tally tally;
  for (int round = 0; round < kRuns; ++round) {
    SCOPED_TRACE(round);
    std::string folder = fresh_round(round);
    harness::write_file(folder + "/stage", "staged photo");
    Identity stage = identity_of(folder + "/stage");
    auto decoy = make_decoy(folder + "/decoy");
    std::map<std::string, std::string> made{{stage.ino, "staged photo"}, decoy};
    harness::RunResult result;
    {
      harness::NameSwapper swapper(folder + "/stage", folder + "/decoy");
      // In some rounds another writer also takes the final name, which is never replaced,
      // or the stage name the moment it is free, so that another file cannot be moved back.
      std::optional<Claimer> claimer;
      if (round % 3 == 0) claimer.emplace(folder + "/photo.jpg", "newcomer");
      if (round % 3 == 1) claimer.emplace(folder + "/stage", "newcomer", true);
      result = drivewarden("publish", folder, {"stage", stage.dev, stage.ino, "photo.jpg"});
      std::string newcomer = claimer ? claimer->stop() : "";
      if (!newcomer.empty()) made[newcomer] = "newcomer";
    }
    std::map<std::string, std::string> where = expect_all_kept(folder, made);
    expect_outside_unchanged();
    if (result.status == 0) {
      EXPECT_EQ(result.out, "published\n");
      // "published" means the final name holds the very file that was checked.
      bool right = where[stage.ino] == folder + "/photo.jpg";
      EXPECT_TRUE(right) << "published another file";
      tally.add(right ? "published the stage" : "FALSELY published");
      continue;
    }
    EXPECT_EQ(result.status, 2) << "signal " << result.signal << ", timed out " << result.timed_out;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
    // A refusal never leaves the stage under the final name, nor anything else unless it
    // says so.
    EXPECT_NE(where[stage.ino], folder + "/photo.jpg");
    if (result.err.rfind("Publish conflict.", 0) == 0) {
      EXPECT_EQ(result.err,
                "Publish conflict. Another file reached photo.jpg and could not be moved back; "
                "nothing was published.\n");
    } else {
      EXPECT_NE(where[decoy.first], folder + "/photo.jpg") << result.err;
    }
    tally.add("refused: " + result.err.substr(0, result.err.size() - 1));
  }
  tally.print(std::string("publish, stage swapped with a ") + decoy_label(GetParam()));
}

TEST_P(DrivewardenRaceWithDecoy, AtomicNeverReportsAReceiptItDidNotWrite) {
  const std::string receipt(20000, 'r');
  Tally tally;
  for (int round = 0; round < kRuns; ++round) {
    SCOPED_TRACE(round);
    std::string folder = fresh_round(round);
    harness::write_file(folder + "/receipt", "old receipt");
    auto decoy = make_decoy(folder + "/decoy");
    harness::RunResult result;
    {
      // The temporary does not exist until drivewarden makes it; from then on it is swapped,
      // and in every other round another writer takes its name once it is free.
      harness::NameSwapper swapper(folder + "/receipt.tmp", folder + "/decoy");
      std::optional<Claimer> claimer;
      if (round % 2 == 1) claimer.emplace(folder + "/receipt.tmp", "newcomer", true);
      Identity id = identity_of(folder);
      result = run({"atomic", folder, id.dev, id.ino, "receipt.tmp", "receipt"}, receipt);
    }
    expect_outside_unchanged();
    std::multimap<std::string, Found> after = files_under(folder);
    // The decoy and the written bytes are both still somewhere, each once.
    EXPECT_EQ(after.count(decoy.first), 1u);
    int written = 0;
    for (const auto& [ino, found] : after) written += found.content == receipt;
    EXPECT_EQ(written, 1) << "the written receipt was lost or copied";
    if (result.status == 0) {
      EXPECT_EQ(result.out, "saved\n");
      // "saved" means the receipt name holds the very file that was written.
      bool right =
          is_regular(folder + "/receipt") && harness::read_file(folder + "/receipt") == receipt;
      EXPECT_TRUE(right) << "saved another file";
      tally.add(right ? "saved" : "FALSELY saved");
      continue;
    }
    EXPECT_EQ(result.status, 2) << "signal " << result.signal << ", timed out " << result.timed_out;
    EXPECT_EQ(result.out, "");
    if (result.err == "file identity changed\n") {
      // Refused before the rename: the old receipt is untouched.
      EXPECT_EQ(harness::read_file(folder + "/receipt"), "old receipt");
    } else {
      // Only a decoy that slipped into the rename replaces the old receipt, and it is
      // taken back off the receipt name.
      EXPECT_EQ(result.err.rfind("Receipt conflict.", 0), 0u) << result.err;
      if (result.err.find("could not be moved back") == std::string::npos) {
        EXPECT_FALSE(harness::exists(folder + "/receipt"));
      } else {
        EXPECT_NE(harness::read_file(folder + "/receipt"), receipt);
      }
    }
    tally.add("refused: " + result.err.substr(0, result.err.size() - 1));
  }
  tally.print(std::string("atomic, temporary swapped with a ") + decoy_label(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Decoys, DrivewardenRaceWithDecoy,
                         ::testing::Values(Decoy::file, Decoy::link),
                         [](const auto& info) { return std::string(decoy_label(info.param)); });

TEST_P(DrivewardenRaceWithDecoy, RemoveWhilePublicNameAndRecoveryFolderAreRaced) {
  Tally tally;
  for (int round = 0; round < kRuns; ++round) {
    SCOPED_TRACE(round);
    std::string folder = fresh_round(round);
    harness::write_file(folder + "/photo.jpg", "the photo");
    ASSERT_EQ(mkdir((folder + "/recovery").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/lookalike").c_str(), 0700), 0);
    Identity photo = identity_of(folder + "/photo.jpg");
    Identity recovery = identity_of(folder + "/recovery");
    std::string lookalike_ino = identity_of(folder + "/lookalike").ino;
    std::map<std::string, std::string> made{{photo.ino, "the photo"},
                                            make_decoy(folder + "/decoy")};
    harness::RunResult result;
    {
      harness::NameSwapper files(folder + "/photo.jpg", folder + "/decoy");
      harness::NameSwapper folders(folder + "/recovery", folder + "/lookalike");
      Claimer claimer(folder + "/photo.jpg", "newcomer");
      result =
          drivewarden("remove", folder,
                      {"photo.jpg", photo.dev, photo.ino, "recovery", recovery.dev, recovery.ino});
      std::string newcomer = claimer.stop();
      if (!newcomer.empty()) made[newcomer] = "newcomer";
    }
    std::map<std::string, std::string> where = expect_all_kept(folder, made);
    expect_outside_unchanged();
    // Whatever name it has now, the look-alike folder never received anything.
    std::string lookalike_path = identity_of(folder + "/recovery").ino == lookalike_ino
                                     ? folder + "/recovery"
                                     : folder + "/lookalike";
    EXPECT_FALSE(harness::exists(lookalike_path + "/entry"));
    std::string pinned =
        lookalike_path == folder + "/recovery" ? folder + "/lookalike" : folder + "/recovery";
    std::string entry = pinned + "/entry";
    if (result.status == 0) {
      EXPECT_EQ(result.out, "isolated\n");
      EXPECT_EQ(where[photo.ino], entry) << "isolated reported for another file";
      tally.add(where[photo.ino] == entry ? "isolated" : "FALSELY isolated");
      continue;
    }
    EXPECT_EQ(result.status, 2) << "signal " << result.signal << ", timed out " << result.timed_out;
    EXPECT_EQ(result.out, "");
    tally.add("refused: " + result.err.substr(0, result.err.size() - 1));
    if (result.err.rfind("Removal conflict. A file is preserved at recovery/entry;", 0) == 0) {
      // What stays in the entry is the competing file, never the one that was asked for.
      EXPECT_TRUE(harness::exists(entry));
      EXPECT_NE(where[photo.ino], entry);
    } else {
      // Refused before the move, or moved back: the entry is empty again.
      EXPECT_FALSE(harness::exists(entry)) << result.err;
    }
  }
  tally.print(std::string("remove, public name swapped with a ") + decoy_label(GetParam()));
}

// drivewarden with its standard input on a pipe that the test fills while the run goes on,
// so that the test can change the drive while the command is still reading.
class Feeder {
 public:
  explicit Feeder(const Words& words) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    std::string program = harness::program_path("drivewarden");
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Feeder() {
    if (pid_ > 0) finish();
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Ends the input and collects what the run printed (a few bytes: the pipes hold them).
  harness::RunResult finish() {
    close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    harness::RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = drain(out_);
    result.err = drain(err_);
    return result;
  }

 private:
  static std::string drain(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
    close(fd);
    return bytes;
  }

  pid_t pid_ = -1;
  int input_ = -1, out_ = -1, err_ = -1;
};

// The content of a file, or "<missing>", so that one case's surprise does not end the rest.
std::string content_of(const std::string& path) {
  return harness::exists(path) ? harness::read_file(path) : "<missing>";
}

long long size_of(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Waits until `path` holds at least `size` bytes: the command has written what it read.
void wait_for_size(const std::string& path, long long size) {
  for (int i = 0; i < 5000 && size_of(path) < size; ++i) usleep(1000);
  ASSERT_GE(size_of(path), size) << path;
}

// A change made to the drive while a command still reads its input: the name it wrote to
// now holds something else, or has a second name. The command must not report success.
TEST_F(DrivewardenRace, NamesChangedWhileInputIsReadAreNeverReportedAsDone) {
  struct Case {
    const char* label;
    Words names;          // after the target words
    const char* written;  // the name the command writes to
    long long before;     // its size before the command writes
    std::function<void(const std::string& folder)> change;
    std::string message;
    std::function<void(const std::string& folder)> check;
  };
  std::string outside = scratch_ / "outside";
  harness::write_file(outside, "outside bytes");
  auto move_and_link = [outside](const char* name) {
    return [outside, name](const std::string& folder) {
      std::string path = folder + "/" + name;
      ASSERT_EQ(rename(path.c_str(), (folder + "/moved").c_str()), 0);
      ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
    };
  };
  auto move_and_replace = [](const char* name) {
    return [name](const std::string& folder) {
      std::string path = folder + "/" + name;
      ASSERT_EQ(rename(path.c_str(), (folder + "/moved").c_str()), 0);
      harness::write_file(path, "another file");
    };
  };
  auto moved_holds = [](const std::string& content) {
    return
        [content](const std::string& folder) { EXPECT_EQ(content_of(folder + "/moved"), content); };
  };
  const Case cases[] = {
      {"atomic, temporary moved away and replaced by a link",
       {"receipt.tmp", "receipt"},
       "receipt.tmp",
       0,
       move_and_link("receipt.tmp"),
       "file identity changed\n",
       [](const std::string& folder) {
         EXPECT_EQ(content_of(folder + "/receipt"), "old receipt");
         EXPECT_EQ(content_of(folder + "/moved"), "first;second;");
       }},
      {"atomic, temporary moved away and replaced by another file",
       {"receipt.tmp", "receipt"},
       "receipt.tmp",
       0,
       move_and_replace("receipt.tmp"),
       "file identity changed\n",
       [](const std::string& folder) {
         EXPECT_EQ(content_of(folder + "/receipt"), "old receipt");
         EXPECT_EQ(content_of(folder + "/receipt.tmp"), "another file");
       }},
      {"append, ledger moved away and replaced by a link",
       {"ledger"},
       "ledger",
       4,
       move_and_link("ledger"),
       "ledger is linked or invalid\n",
       moved_holds("old;first;second;")},
      {"append, ledger given a second name",
       {"ledger"},
       "ledger",
       4,
       [](const std::string& folder) {
         ASSERT_EQ(link((folder + "/ledger").c_str(), (folder + "/moved").c_str()), 0);
       },
       "ledger is linked or invalid\n",
       moved_holds("old;first;second;")},
      {"stage, stage moved away and replaced by a link",
       {"stage"},
       "stage",
       0,
       move_and_link("stage"),
       "stage changed\n",
       moved_holds("first;second;")},
      {"stage, stage moved away and replaced by another file",
       {"stage"},
       "stage",
       0,
       move_and_replace("stage"),
       "stage changed\n",
       moved_holds("first;second;")},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string folder = fresh_round(round++);
    harness::write_file(folder + "/receipt", "old receipt");
    harness::write_file(folder + "/ledger", "old;");
    Identity id = identity_of(folder);
    Words words{c.names.size() == 2                  ? "atomic"
                : c.written == std::string("ledger") ? "append"
                                                     : "stage",
                folder, id.dev, id.ino};
    words.insert(words.end(), c.names.begin(), c.names.end());
    Feeder feeder(words);
    feeder.send("first;");
    wait_for_size(folder + "/" + c.written, c.before + 6);
    c.change(folder);
    feeder.send("second;");
    harness::RunResult result = feeder.finish();
    expect_failure(result, c.message);
    c.check(folder);
    EXPECT_EQ(content_of(outside), "outside bytes");
  }
}

}  // namespace
}  // namespace drivewarden_test
