// drivewarden_crash: kills drivewarden with SIGKILL at random moments of its writing
// commands, then checks that the drive is in a state the command allows and that running
// the command again (or the repair the host would run) finishes the job. In the racing
// scenarios a racer process swaps the name drivewarden works on with a link to a file
// outside the drive all the while: there a run that finished must not have reported a
// success for anything but its own file, and nothing may be lost or written through.
//
//   drivewarden_crash [RUNS] [SEED]
//
// RUNS runs per command (default 1000). The moment of each kill is drawn uniformly from
// the time a clean run takes, a little widened, so that runs stop before, during and after
// every step. Prints one summary line per command; exit status 1 when any run broke an
// invariant.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "harness/name_swapper.h"
#include "harness/run_program.h"
#include "harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

std::string device_of(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "missing";
  return std::to_string(static_cast<unsigned long long>(status.st_dev));
}

std::string inode_of(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "missing";
  return std::to_string(static_cast<unsigned long long>(status.st_ino));
}

bool exists(const std::string& path) { return harness::exists(path); }

std::string content(const std::string& path) {
  return exists(path) ? harness::read_file(path) : std::string("<missing>");
}

bool is_prefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// One target folder for one run, and the words that name it.
struct Drive {
  std::string path;
  std::string printed;  // standard output of a run that finished before the kill
  // A file beside the drive that the racers' links point to.
  std::string outside() const { return path + ".outside"; }
  std::string at(const std::string& name) const { return path + "/" + name; }
  Words command(const std::string& word, const Words& names) const {
    Words words{word, path, device_of(path), inode_of(path)};
    words.insert(words.end(), names.begin(), names.end());
    return words;
  }
  Words identity(const std::string& name) const {
    return {name, device_of(at(name)), inode_of(at(name))};
  }
};

harness::RunResult drivewarden(const Words& words, const std::string& input = {}) {
  harness::RunOptions options;
  options.args = words;
  options.input = input;
  options.timeout = std::chrono::milliseconds(20000);
  return harness::run(harness::program_path("drivewarden"), options);
}

// A scenario: the layout before the run, the run's words and input, and a check of the
// state after the kill that may rerun commands. `check` names the state it found and
// returns what is wrong, or "". `swapped`: two names in the drive that a racer process
// exchanges while the run goes on (none when empty).
struct Scenario {
  std::string name;
  std::function<void(const Drive&)> prepare;
  std::function<Words(const Drive&)> words;
  std::string input;
  std::function<std::string(const Drive&, const std::string& followed_inode, std::string* state)>
      check;
  std::pair<std::string, std::string> swapped = {};
};

const std::string kInput = [] {
  std::string bytes(1 << 18, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}();
const char kPhoto[] = "photo bytes";

std::string expect_output(const harness::RunResult& result, int status, const std::string& out,
                          const std::string& err, const std::string& what) {
  if (result.status == status && result.out == out && result.err == err) return "";
  return what + " gave status " + std::to_string(result.status) + ", out '" + result.out +
         "', err '" + result.err + "'";
}

void make_recovery(const Drive& drive) { mkdir(drive.at("recovery").c_str(), 0700); }

// A link named `name` to the file beside the drive.
void make_bait(const Drive& drive, const std::string& name) {
  harness::write_file(drive.outside(), "outside bytes");
  symlink(drive.outside().c_str(), drive.at(name).c_str());
}

struct Placed {
  int links = 0;                   // symbolic links among the names looked at
  std::vector<std::string> files;  // regular files, by name
};

// What the names hold, not following links.
Placed placed(const Drive& drive, const std::vector<std::string>& names) {
  Placed found;
  for (const std::string& name : names) {
    struct stat status;
    if (lstat(drive.at(name).c_str(), &status) != 0) continue;
    if (S_ISLNK(status.st_mode)) ++found.links;
    if (S_ISREG(status.st_mode)) found.files.push_back(name);
  }
  return found;
}

bool is_link(const Drive& drive, const std::string& name) {
  struct stat status;
  return lstat(drive.at(name).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

Words removal_words(const Drive& drive, const std::string& public_name, const std::string& dev,
                    const std::string& ino) {
  Words names{public_name, dev, ino};
  Words recovery = drive.identity("recovery");
  names.insert(names.end(), recovery.begin(), recovery.end());
  return names;
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  all.push_back(
      {"atomic", [](const Drive& d) { harness::write_file(d.at("receipt"), "old receipt"); },
       [](const Drive& d) {
         return d.command("atomic", {"receipt.tmp", "receipt"});
       },
       kInput,
       [](const Drive& d, const std::string&, std::string* state) -> std::string {
         std::string receipt = content(d.at("receipt"));
         *state = receipt == kInput             ? "new receipt"
                  : exists(d.at("receipt.tmp")) ? "temporary written"
                                                : "old receipt";
         if (receipt != "old receipt" && receipt != kInput) return "partial receipt";
         if (exists(d.at("receipt.tmp"))) {
           if (receipt == kInput) return "temporary left beside the new receipt";
           if (!is_prefix(content(d.at("receipt.tmp")), kInput)) return "temporary garbled";
         }
         // The host retries under a temporary name that does not exist yet.
         auto retry = drivewarden(d.command("atomic", {"receipt.tmp2", "receipt"}), kInput);
         std::string wrong = expect_output(retry, 0, "saved\n", "", "retry");
         if (!wrong.empty()) return wrong;
         return content(d.at("receipt")) == kInput ? "" : "retry left another receipt";
       }});
  all.push_back({"append", [](const Drive& d) { harness::write_file(d.at("ledger"), "old;"); },
                 [](const Drive& d) { return d.command("append", {"ledger"}); }, kInput,
                 [](const Drive& d, const std::string&, std::string* state) -> std::string {
                   std::string ledger = content(d.at("ledger"));
                   *state = ledger == "old;"                     ? "unchanged"
                            : ledger.size() == kInput.size() + 4 ? "whole append"
                                                                 : "part appended";
                   if (!is_prefix("old;", ledger) || !is_prefix(ledger.substr(4), kInput)) {
                     return "ledger is not the old one plus a part of the input";
                   }
                   // The host cuts a torn append back to the length it measured before.
                   Words names = d.identity("ledger");
                   names.push_back("4");
                   auto repair = drivewarden(d.command("truncate", names));
                   std::string wrong = expect_output(repair, 0, "truncated\n", "", "repair");
                   if (!wrong.empty()) return wrong;
                   return content(d.at("ledger")) == "old;" ? "" : "repair left other bytes";
                 }});
  all.push_back({"stage", [](const Drive&) {},
                 [](const Drive& d) { return d.command("stage", {"stage"}); }, kInput,
                 [](const Drive& d, const std::string&, std::string* state) -> std::string {
                   std::vector<std::string> names = entries(d.path);
                   *state = names.empty()                      ? "not created"
                            : content(d.at("stage")) == kInput ? "whole stage"
                                                               : "part staged";
                   if (names.empty()) return "";
                   if (names != std::vector<std::string>{"stage"}) return "unexpected entries";
                   if (!is_prefix(content(d.at("stage")), kInput)) return "stage garbled";
                   // The name is spent: a second stage under it is refused.
                   auto again = drivewarden(d.command("stage", {"stage"}), "x");
                   return expect_output(again, 2, "", "create stage: File exists\n", "restage");
                 }});
  all.push_back(
      {"publish", [](const Drive& d) { harness::write_file(d.at("stage"), kPhoto); },
       [](const Drive& d) {
         Words names = d.identity("stage");
         names.push_back("photo.jpg");
         return d.command("publish", names);
       },
       "",
       [](const Drive& d, const std::string& stage_ino, std::string* state) -> std::string {
         bool staged = exists(d.at("stage")), published = exists(d.at("photo.jpg"));
         *state = published ? "published" : "staged";
         if (staged == published) return "stage and final name both or neither held";
         std::string where = d.at(staged ? "stage" : "photo.jpg");
         if (content(where) != kPhoto || inode_of(where) != stage_ino) return "file changed";
         Words names{"stage", device_of(d.path), stage_ino, "photo.jpg"};
         auto again = drivewarden(d.command("publish", names));
         return staged ? expect_output(again, 0, "published\n", "", "rerun")
                       : expect_output(again, 2, "", "open file: No such file or directory\n",
                                       "rerun");
       }});
  for (const char* command : {"remove", "removeclaim"}) {
    std::string photo = std::string(command) == "remove" ? kPhoto : "";
    all.push_back(
        {command,
         [photo](const Drive& d) {
           harness::write_file(d.at("photo.jpg"), photo);
           make_recovery(d);
         },
         [command](const Drive& d) {
           return d.command(command, removal_words(d, "photo.jpg", device_of(d.at("photo.jpg")),
                                                   inode_of(d.at("photo.jpg"))));
         },
         "",
         [command, photo](const Drive& d, const std::string& photo_ino,
                          std::string* state) -> std::string {
           bool at_public = exists(d.at("photo.jpg"));
           bool at_entry = exists(d.at("recovery/entry"));
           *state = at_entry ? "isolated" : "prepared";
           if (at_public == at_entry) return "file under both names or under neither";
           std::string where = d.at(at_public ? "photo.jpg" : "recovery/entry");
           if (content(where) != photo || inode_of(where) != photo_ino) return "file changed";
           // A rerun with the same words confirms, moving the file if it has not moved.
           auto again = drivewarden(
               d.command(command, removal_words(d, "photo.jpg", device_of(d.path), photo_ino)));
           std::string wrong = expect_output(again, 0, "isolated\n", "", "rerun");
           if (!wrong.empty()) return wrong;
           if (exists(d.at("photo.jpg")) || inode_of(d.at("recovery/entry")) != photo_ino) {
             return "rerun did not leave the file in the recovery directory";
           }
           return "";
         }});
  }
  // The entry holds a competing file, which the run gives back to the free public name.
  all.push_back(
      {"restore",
       [](const Drive& d) {
         make_recovery(d);
         harness::write_file(d.at("recovery/entry"), "competing");
         harness::write_file(d.at("expected"), kPhoto);
       },
       [](const Drive& d) {
         return d.command("remove", removal_words(d, "photo.jpg", device_of(d.at("expected")),
                                                  inode_of(d.at("expected"))));
       },
       "",
       [](const Drive& d, const std::string& competing_ino, std::string* state) -> std::string {
         bool at_public = exists(d.at("photo.jpg"));
         bool at_entry = exists(d.at("recovery/entry"));
         *state = at_public ? "restored" : "in entry";
         if (at_public == at_entry) return "competing file under both names or neither";
         std::string where = d.at(at_public ? "photo.jpg" : "recovery/entry");
         if (content(where) != "competing" || inode_of(where) != competing_ino) {
           return "competing file changed";
         }
         if (content(d.at("expected")) != kPhoto) return "expected file touched";
         auto again =
             drivewarden(d.command("remove", removal_words(d, "photo.jpg", device_of(d.path),
                                                           inode_of(d.at("expected")))));
         // Restored already: the public file is the competing one, not the expected one.
         return at_public ? expect_output(again, 2, "", "file identity changed\n", "rerun")
                          : expect_output(again, 2, "",
                                          "Removal conflict. The competing file was restored "
                                          "unchanged; nothing was deleted.\n",
                                          "rerun");
       }});

  // publish while the stage name is swapped with a link: only the staged file may be
  // reported as published, and the link is never left under the final name by a run
  // that finished.
  all.push_back(
      {"publish/race",
       [](const Drive& d) {
         harness::write_file(d.at("stage"), kPhoto);
         make_bait(d, "bait");
       },
       [](const Drive& d) {
         Words names = d.identity("stage");
         names.push_back("photo.jpg");
         return d.command("publish", names);
       },
       "",
       [](const Drive& d, const std::string& stage_ino, std::string* state) -> std::string {
         Placed found = placed(d, {"stage", "bait", "photo.jpg"});
         if (found.links != 1 || found.files.size() != 1) return "the stage or the link was lost";
         std::string where = d.at(found.files[0]);
         if (content(where) != kPhoto || inode_of(where) != stage_ino) return "stage changed";
         if (content(d.outside()) != "outside bytes") return "written through the link";
         bool published = found.files[0] == "photo.jpg";
         *state = published                 ? "published"
                  : is_link(d, "photo.jpg") ? "link under final name"
                                            : "not published";
         if (d.printed == "published\n" && !published) return "published another file";
         if (d.printed.empty() || d.printed == "published\n") return "";
         return "printed '" + d.printed + "'";
       },
       {"stage", "bait"}});
  // atomic while the temporary is swapped with a link: "saved" only for the receipt that
  // was written, and the link's target is never written.
  all.push_back({"atomic/race",
                 [](const Drive& d) {
                   harness::write_file(d.at("receipt"), "old receipt");
                   make_bait(d, "bait");
                 },
                 [](const Drive& d) {
                   return d.command("atomic", {"receipt.tmp", "receipt"});
                 },
                 kInput,
                 [](const Drive& d, const std::string&, std::string* state) -> std::string {
                   if (content(d.outside()) != "outside bytes") return "written through the link";
                   Placed found = placed(d, {"receipt.tmp", "bait", "receipt"});
                   if (found.links != 1) return "the link was lost";
                   bool saved = !is_link(d, "receipt") && content(d.at("receipt")) == kInput;
                   *state = saved                     ? "new receipt"
                            : is_link(d, "receipt")   ? "link under receipt name"
                            : exists(d.at("receipt")) ? "old receipt"
                                                      : "no receipt";
                   if (d.printed == "saved\n" && !saved) return "saved another file";
                   for (const std::string& name : found.files) {
                     std::string bytes = content(d.at(name));
                     if (bytes != "old receipt" && !is_prefix(bytes, kInput))
                       return name + " garbled";
                   }
                   return "";
                 },
                 {"receipt.tmp", "bait"}});
  return all;
}

// The inode whose fate the check follows: the file that the run moves.
std::string followed_inode(const Scenario& scenario, const Drive& drive) {
  if (scenario.name.rfind("publish", 0) == 0) return inode_of(drive.at("stage"));
  if (scenario.name == "restore") return inode_of(drive.at("recovery/entry"));
  return inode_of(drive.at("photo.jpg"));
}

// Starts drivewarden with `input` on standard input and standard output into `output_path`,
// and kills it after `delay`; returns true when it ended on its own before the kill.
bool run_and_kill(const Words& words, const std::string& input_path, const std::string& output_path,
                  std::chrono::microseconds delay) {
  std::string program = harness::program_path("drivewarden");
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies = words;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    exit(2);
  }
  if (child == 0) {
    int input = open(input_path.c_str(), O_RDONLY);
    int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_WRONLY);
    if (input < 0 || output < 0 || null < 0) _exit(126);
    dup2(input, 0);
    dup2(output, 1);
    dup2(null, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  auto deadline = Clock::now() + delay;
  int status = 0;
  while (Clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) return true;
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

struct Tally {
  int finished = 0;
  int killed = 0;
  int broken = 0;
  std::map<std::string, int> killed_in;  // the states that killed runs left
};

class Runner {
 public:
  Runner(unsigned seed) : random_(seed) {}

  Tally run(const Scenario& scenario, int runs) {
    std::string input_path = scratch_ / "input";
    harness::write_file(input_path, scenario.input);
    std::chrono::microseconds span = clean_run_time(scenario, input_path) * 6 / 5;
    std::uniform_int_distribution<long> pick(0, span.count());
    Tally tally;
    for (int i = 0; i < runs; ++i) {
      Drive drive = fresh(scenario);
      std::string followed = followed_inode(scenario, drive);
      bool finished =
          run_once(scenario, &drive, input_path, std::chrono::microseconds(pick(random_)));
      ++(finished ? tally.finished : tally.killed);
      std::string state;
      std::string wrong = scenario.check(drive, followed, &state);
      if (!finished) ++tally.killed_in[state];
      if (!wrong.empty()) {
        ++tally.broken;
        fprintf(stderr, "%s run %d: %s\n", scenario.name.c_str(), i, wrong.c_str());
      }
      fs::remove_all(drive.path);
      fs::remove(drive.outside());
    }
    return tally;
  }

 private:
  // One run, with its racer when the scenario has one; keeps what a finished run printed.
  bool run_once(const Scenario& scenario, Drive* drive, const std::string& input_path,
                std::chrono::microseconds delay) {
    std::string output_path = scratch_ / "output";
    std::optional<harness::NameSwapper> racer;
    if (!scenario.swapped.first.empty()) {
      racer.emplace(drive->at(scenario.swapped.first), drive->at(scenario.swapped.second));
    }
    bool finished = run_and_kill(scenario.words(*drive), input_path, output_path, delay);
    racer.reset();
    drive->printed = finished ? content(output_path) : "";
    return finished;
  }

  Drive fresh(const Scenario& scenario) {
    Drive drive{scratch_ / ("drive" + std::to_string(count_++)), ""};
    mkdir(drive.path.c_str(), 0755);
    scenario.prepare(drive);
    return drive;
  }

  // The median of a few uninterrupted runs.
  std::chrono::microseconds clean_run_time(const Scenario& scenario,
                                           const std::string& input_path) {
    std::vector<std::chrono::microseconds> times;
    for (int i = 0; i < 5; ++i) {
      Drive drive = fresh(scenario);
      auto start = Clock::now();
      run_once(scenario, &drive, input_path, std::chrono::seconds(20));
      times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
      fs::remove_all(drive.path);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

  harness::TempDir scratch_;
  std::mt19937 random_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 1000;
  unsigned seed = argc > 2 ? static_cast<unsigned>(strtoul(argv[2], nullptr, 10))
                           : static_cast<unsigned>(time(nullptr));
  if (runs <= 0) {
    fprintf(stderr, "usage: drivewarden_crash [RUNS] [SEED]\n");
    return 2;
  }
  printf("seed %u, %d runs per command\n", seed, runs);
  Runner runner(seed);
  bool broken = false;
  for (const Scenario& scenario : scenarios()) {
    Tally tally = runner.run(scenario, runs);
    printf("%-12s killed %4d, finished %4d, broken %d; killed runs left:", scenario.name.c_str(),
           tally.killed, tally.finished, tally.broken);
    for (const auto& [state, count] : tally.killed_in) printf(" %s %d,", state.c_str(), count);
    printf("\n");
    broken = broken || tally.broken > 0;
  }
  return broken ? 1 : 0;
}
