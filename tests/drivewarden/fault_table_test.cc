// Every command under a failing system call: for each call the command makes, the run
// where exactly that call fails. The message must be the one for that step, the status 2,
// and the drive must be left in a state the command allows. faultrun fails the call in the
// kernel, so this holds however the program or its C library makes the call.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "drive.h"

namespace drivewarden_test {
namespace {

// A fresh target folder for one run.
struct Drive {
  std::string path;
  std::string at(const std::string& name) const { return path + "/" + name; }
  // Looks the entry up at the time of the call, so it has to be called while the entry still has
  // this name, before a run that may move it.
  Words named(const std::string& name) const {
    Identity id = identity_of(at(name));
    return {name, id.dev, id.ino};
  }
};

// A folder that cannot be opened gives the same empty set as an empty folder. The set also makes
// comparisons independent of the order in which readdir returns names.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// Empty text is a prefix of anything, so a file that was created but never written to passes as a
// partial copy.
bool is_prefix(const std::string& text, const std::string& whole) {
  return whole.compare(0, text.size(), text) == 0 && text.size() <= whole.size();
}

// What a run under one fault must print.
struct Outcome {
  // For system, text is the context in front of strerror's wording; for fixed, it is the whole
  // message without its final newline. The other kinds do not use text.
  enum Kind { system, fixed, clean, result_lost, quiet } kind;
  std::string text;
};
// Holds no errno, because the table's runs inject EIO and expect_outcome adds that wording.
Outcome sys(const std::string& context) { return {Outcome::system, context}; }
Outcome fixed(const std::string& message) { return {Outcome::fixed, message}; }
// As without any fault: the refused call changes nothing the command relies on.
const Outcome kClean{Outcome::clean, ""};
// The result word could not be written: status 0 without the word, which the caller
// does not take as a result.
const Outcome kResultLost{Outcome::result_lost, ""};
// The refused write was the failure message itself.
const Outcome kQuiet{Outcome::quiet, ""};

// One command with its starting folder and its expected results. prepare lays out the folder,
// names then reads identities from it, the tool runs, and clean and check look at what it left. A
// system call without a row in calls is expected not to be made at all.
struct Scenario {
  // Also selects scenarios: the rerun test looks for "remove" and "removeclaim" by label, and
  // renaming them would leave it with nothing to run.
  std::string label;
  std::string command;
  std::function<void(const Drive&)> prepare;
  std::function<Words(const Drive&)> names;  // the words after `ino`
  std::string input;
  // What a run without faults prints, seen after the run.
  std::function<harness::RunResult(const Drive&)> clean;
  // For each system call, what a run prints when its n-th call fails.
  std::map<std::string, std::vector<Outcome>> calls;
  // The states the drive may be in after any run, faulted or not.
  std::function<void(const Drive&)> check;
};

// 70000 is 65536 + 4464, so the copy makes two writes and three reads, the third finding the end
// of input. The read and write rows of atomic, append and stage depend on this size.
const std::string kInput(70000, 'r');  // two chunks of the copy buffer
const char kPhoto[] = "photo bytes";
// Has no newline because expect_outcome adds one to fixed messages. kConflict ends in its own,
// since it is compared through clean as it stands.
const char kTargetChanged[] = "target identity changed";
const char kConflict[] =
    "Removal conflict. The competing file was restored unchanged; nothing was deleted.\n";

// Fills in just the three fields that the comparisons with a clean run look at.
harness::RunResult printed(int status, const std::string& out, const std::string& err = "") {
  harness::RunResult result;
  result.status = status;
  result.out = out;
  result.err = err;
  return result;
}

// The photo is under exactly one of its two names, whole and with its own inode.
void expect_photo_kept(const Drive& drive, const std::string& public_name,
                       const std::string& content, const std::string& ino) {
  bool public_held = harness::exists(drive.at(public_name));
  bool entry_held = harness::exists(drive.at("recovery/entry"));
  // On two bools this is an exclusive or: it fails when the photo is under both names as well as
  // when it is under neither.
  EXPECT_NE(public_held, entry_held);
  std::string where = drive.at(public_held ? public_name : "recovery/entry");
  EXPECT_EQ(harness::read_file(where), content);
  // The same inode shows that the file itself was moved, not copied to a new one.
  EXPECT_EQ(identity_of(where).ino, ino);
}

// ASSERT_EQ returns from this helper only, so a prepare step that calls it carries on after a
// failure.
void make_recovery(const Drive& drive) { ASSERT_EQ(mkdir(drive.at("recovery").c_str(), 0700), 0); }

// Finds the file by name, so the value has to be taken before a run that may move it.
std::string ino_of(const Drive& drive, const std::string& name) {
  return identity_of(drive.at(name)).ino;
}

// In each calls row, entry n belongs to the n-th call of that kind in the order the tool makes
// them. In mkdir, for example, the first newfstatat checks the target and the second checks the
// new folder. The test requires the row's length to equal the counted calls, so adding, removing
// or reordering a call in the tool means changing the row too.
std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  all.push_back(
      {.label = "mkdir",
       .command = "mkdir",
       .prepare = [](const Drive&) {},
       .names = [](const Drive&) { return Words{"imports"}; },
       .input = "",
       .clean = [](const Drive& d) { return printed(0, identity_of(d.at("imports")).line()); },
       .calls = {{"openat", {sys("open target")}},
                 {"mkdirat", {sys("create import directory")}},
                 {"newfstatat", {fixed(kTargetChanged), sys("check import directory")}},
                 {"write", {sys("flush result")}}},
       .check =
           [](const Drive& d) {
             std::set<std::string> names = entries(d.path);
             // A fault up to and including mkdirat leaves nothing behind; a fault in the later
             // status call or in the write leaves the finished folder, although the run reports
             // failure.
             EXPECT_TRUE(names.empty() || names == std::set<std::string>{"imports"});
             if (!names.empty()) {
               EXPECT_EQ(permission_bits(d.at("imports")), 0700u);
             }
           }});
  all.push_back(
      {.label = "atomic",
       .command = "atomic",
       .prepare = [](const Drive& d) { harness::write_file(d.at("receipt"), "old receipt"); },
       .names =
           [](const Drive&) {
             return Words{"receipt.tmp", "receipt"};
           },
       .input = kInput,
       .clean = [](const Drive&) { return printed(0, "saved\n"); },
       // Status calls: the target, the written file, the temporary before the rename and
       // the receipt after it.
       .calls = {{"openat", {sys("open target"), sys("create receipt temporary")}},
                 {"newfstatat",
                  {fixed(kTargetChanged), sys("publish receipt"), sys("publish receipt"),
                   sys("publish receipt")}},
                 {"read", {sys("read stream"), sys("read stream"), sys("read stream")}},
                 {"write", {sys("write file"), sys("write file"), kResultLost}},
                 {"fsync", {sys("sync file"), sys("publish receipt")}},
                 {"renameat", {sys("publish receipt")}}},
       .check =
           [](const Drive& d) {
             // The receipt is the old one or the whole new one, never a part.
             std::string receipt = harness::read_file(d.at("receipt"));
             // Prints the size on failure, not 70000 bytes of content.
             EXPECT_TRUE(receipt == "old receipt" || receipt == kInput) << receipt.size();
             if (harness::exists(d.at("receipt.tmp"))) {
               // The temporary may be cut short: when the second write fails, it holds just the
               // first 65536 bytes.
               EXPECT_TRUE(is_prefix(harness::read_file(d.at("receipt.tmp")), kInput));
               // The rename takes the temporary's name away, so if that name still exists, the
               // receipt cannot have been replaced yet.
               EXPECT_EQ(receipt, "old receipt");
             }
             std::set<std::string> names = entries(d.path);
             // The temporary may or may not be left, so it is dropped before the comparison, which
             // then catches other stray names and a lost receipt.
             names.erase("receipt.tmp");
             EXPECT_EQ(names, std::set<std::string>{"receipt"});
           }});
  all.push_back(
      {.label = "append",
       .command = "append",
       .prepare = [](const Drive& d) { harness::write_file(d.at("ledger"), "old;"); },
       .names = [](const Drive&) { return Words{"ledger"}; },
       .input = kInput,
       .clean = [](const Drive&) { return printed(0, "appended\n"); },
       .calls = {{"openat", {sys("open target"), sys("open ledger")}},
                 // The ledger before and after the copy, then its name after the copy.
                 {"newfstatat",
                  {fixed(kTargetChanged), fixed("ledger is linked or invalid"),
                   fixed("ledger is linked or invalid"), fixed("ledger is linked or invalid")}},
                 {"read", {sys("read stream"), sys("read stream"), sys("read stream")}},
                 {"write", {sys("write file"), sys("write file"), kResultLost}},
                 {"fsync", {sys("sync file")}}},
       .check =
           [](const Drive& d) {
             // At most appended: the old content, then a part of the input.
             std::string ledger = harness::read_file(d.at("ledger"));
             // Must be an ASSERT: with a ledger shorter than four bytes, substr(4) below would
             // throw.
             ASSERT_TRUE(is_prefix("old;", ledger));
             // A failed append is not rolled back. If the second write fails, the ledger is "old;"
             // plus 65536 bytes; if a status call after the copy fails, the whole input is there.
             EXPECT_TRUE(is_prefix(ledger.substr(4), kInput));
             EXPECT_EQ(entries(d.path), std::set<std::string>{"ledger"});
           }});
  all.push_back(
      {.label = "truncate",
       .command = "truncate",
       .prepare = [](const Drive& d) { harness::write_file(d.at("ledger"), "0123456789"); },
       .names =
           [](const Drive& d) {
             Words words = d.named("ledger");
             // The length to keep, so the ten digits become "0123".
             words.push_back("4");
             return words;
           },
       .input = "",
       .clean = [](const Drive&) { return printed(0, "truncated\n"); },
       .calls = {{"openat", {sys("open target"), sys("open ledger for repair")}},
                 {"newfstatat", {fixed(kTargetChanged), fixed("ledger changed during repair")}},
                 {"ftruncate", {sys("repair ledger")}},
                 {"fsync", {sys("repair ledger")}},
                 {"write", {kResultLost}}},
       .check =
           [](const Drive& d) {
             std::string ledger = harness::read_file(d.at("ledger"));
             // Both contents can go with the message "repair ledger": a refused ftruncate leaves
             // ten bytes, while a refused fsync comes after the cut and leaves four.
             EXPECT_TRUE(ledger == "0123456789" || ledger == "0123") << ledger;
           }});
  all.push_back(
      {.label = "stage",
       .command = "stage",
       .prepare = [](const Drive&) {},
       .names = [](const Drive&) { return Words{"stage"}; },
       .input = kInput,
       .clean = [](const Drive& d) { return printed(0, identity_of(d.at("stage")).line()); },
       .calls = {{"openat", {sys("open target"), sys("create stage")}},
                 // The written stage, then what its name holds.
                 {"newfstatat", {fixed(kTargetChanged), sys("stat stage"), sys("stat stage")}},
                 {"read", {sys("read stream"), sys("read stream"), sys("read stream")}},
                 {"write", {sys("write file"), sys("write file"), sys("flush result")}},
                 {"fsync", {sys("sync file")}}},
       .check =
           [](const Drive& d) {
             std::set<std::string> names = entries(d.path);
             // There is no stage if a fault comes before its creation. After that it stays, even
             // when the command fails.
             EXPECT_TRUE(names.empty() || names == std::set<std::string>{"stage"});
             if (!names.empty()) {
               // The stage may be empty, as when the first read fails, or complete, as when the
               // last write does.
               EXPECT_TRUE(is_prefix(harness::read_file(d.at("stage")), kInput));
             }
           }});
  all.push_back(
      {.label = "publish",
       .command = "publish",
       .prepare = [](const Drive& d) { harness::write_file(d.at("stage"), kPhoto); },
       .names =
           [](const Drive& d) {
             // Gives the words stage, dev, ino and photo.jpg: the stage is named together with its
             // identity, the final name alone.
             Words words = d.named("stage");
             words.push_back("photo.jpg");
             return words;
           },
       .input = "",
       .clean = [](const Drive&) { return printed(0, "published\n"); },
       .calls = {{"openat", {sys("open target"), sys("open file")}},
                 // The stage, then what arrived under the final name.
                 {"newfstatat", {fixed(kTargetChanged), sys("stat file"), sys("publish stage")}},
                 {"renameat2", {sys("publish stage")}},
                 {"write", {kResultLost}}},
       .check =
           [](const Drive& d) {
             std::set<std::string> names = entries(d.path);
             // The rename moves the one file, so having both names or neither is wrong. A fault in
             // the last status call reports "publish stage" although the photo is already under
             // its final name.
             EXPECT_TRUE(names == std::set<std::string>{"stage"} ||
                         names == std::set<std::string>{"photo.jpg"});
             EXPECT_EQ(harness::read_file(d.at(*names.begin())), kPhoto);
           }});
  all.push_back(
      {.label = "private",
       .command = "private",
       .prepare = [](const Drive&) {},
       .names = [](const Drive&) { return Words{"recovery"}; },
       .input = "",
       .clean = [](const Drive& d) { return printed(0, identity_of(d.at("recovery")).line()); },
       .calls = {{"openat", {sys("open target")}},
                 {"mkdirat", {sys("create recovery directory")}},
                 {"newfstatat", {fixed(kTargetChanged), sys("check recovery directory")}},
                 {"fsync", {sys("check recovery directory")}},
                 {"write", {sys("flush result")}}},
       .check =
           [](const Drive& d) {
             std::set<std::string> names = entries(d.path);
             // A fault after mkdirat, in the second status call, the fsync or the write, leaves
             // the folder in place but still empty.
             EXPECT_TRUE(names.empty() || names == std::set<std::string>{"recovery"});
             if (!names.empty()) {
               EXPECT_EQ(permission_bits(d.at("recovery")), 0700u);
               EXPECT_TRUE(entries(d.at("recovery")).empty());
             }
           }});

  // Removal from the prepared state: the file is moved, synced and confirmed.
  for (bool claim : {false, true}) {
    // removeclaim is run on an empty file and remove on one with content; both make the same calls
    // and share one table. The lambdas capture content by value because they run long after this
    // loop's variable is gone.
    std::string content = claim ? "" : kPhoto;
    all.push_back(
        {.label = claim ? "removeclaim" : "remove",
         .command = claim ? "removeclaim" : "remove",
         .prepare =
             [content](const Drive& d) {
               harness::write_file(d.at("photo.jpg"), content);
               make_recovery(d);
             },
         .names =
             [](const Drive& d) {
               // Gives six words: the photo's name, dev and ino, then the same three for the
               // recovery folder. The photo's identity has to be read while it is still under its
               // public name.
               Words words = d.named("photo.jpg");
               Words recovery = d.named("recovery");
               words.insert(words.end(), recovery.begin(), recovery.end());
               return words;
             },
         .input = "",
         .clean = [](const Drive&) { return printed(0, "isolated\n"); },
         .calls = {{"openat",
                    {sys("open target"), sys("open recovery directory"), sys("open file")}},
                   {"newfstatat",
                    {fixed(kTargetChanged), fixed("recovery directory identity changed"),
                     sys("check recovery entry"), sys("check removal source"), sys("stat file"),
                     sys("check isolated entry")}},
                   {"renameat2", {sys("isolate removal entry")}},
                   {"fsync", {sys("sync isolated entry"), sys("sync isolated entry")}},
                   {"write", {kResultLost}}},
         .check =
             [content](const Drive& d) {
               bool public_held = harness::exists(d.at("photo.jpg"));
               bool entry_held = harness::exists(d.at("recovery/entry"));
               // A fault up to and including renameat2 leaves the photo public; a fault in a later
               // call leaves it at recovery/entry. In neither case may it be lost or doubled.
               EXPECT_NE(public_held, entry_held);
               EXPECT_EQ(harness::read_file(d.at(public_held ? "photo.jpg" : "recovery/entry")),
                         content);
             }});
  }

  // A rerun after an interrupted removal: the entry is examined, nothing moves.
  all.push_back({.label = "remove again",
                 .command = "remove",
                 .prepare =
                     [](const Drive& d) {
                       make_recovery(d);
                       harness::write_file(d.at("recovery/entry"), kPhoto);
                       harness::write_file(d.at("photo.jpg"), "a newer photo");
                     },
                 .names =
                     [](const Drive& d) {
                       // The expected identity is that of the entry already in recovery, while the
                       // public name now belongs to another file. A tool that went by name alone
                       // would move the newer photo. The absence of renameat2 and fsync rows
                       // demands that neither call is made.
                       Identity entry = identity_of(d.at("recovery/entry"));
                       Words words{"photo.jpg", entry.dev, entry.ino};
                       Words recovery = d.named("recovery");
                       words.insert(words.end(), recovery.begin(), recovery.end());
                       return words;
                     },
                 .input = "",
                 .clean = [](const Drive&) { return printed(0, "isolated\n"); },
                 .calls = {{"openat", {sys("open target"), sys("open recovery directory")}},
                           {"newfstatat",
                            {fixed(kTargetChanged), fixed("recovery directory identity changed"),
                             sys("check recovery entry"), sys("check isolated entry")}},
                           {"write", {kResultLost}}},
                 .check =
                     [](const Drive& d) {
                       EXPECT_EQ(harness::read_file(d.at("recovery/entry")), kPhoto);
                       EXPECT_EQ(harness::read_file(d.at("photo.jpg")), "a newer photo");
                     }});

  // The entry holds a competing file and the public name is free: it goes back.
  all.push_back(
      {.label = "remove conflict",
       .command = "remove",
       .prepare =
           [](const Drive& d) {
             make_recovery(d);
             harness::write_file(d.at("recovery/entry"), "competing");
             // This file just lends its identity. It exists at the same time as the competing one,
             // so their inodes differ and the entry cannot match what the command is told to
             // remove.
             harness::write_file(d.at("expected"), kPhoto);
           },
       .names =
           [](const Drive& d) {
             Identity expected = identity_of(d.at("expected"));
             Words words{"photo.jpg", expected.dev, expected.ino};
             Words recovery = d.named("recovery");
             words.insert(words.end(), recovery.begin(), recovery.end());
             return words;
           },
       .input = "",
       .clean = [](const Drive&) { return printed(2, "", kConflict); },
       .calls = {{"openat", {sys("open target"), sys("open recovery directory")}},
                 {"newfstatat",
                  {fixed(kTargetChanged), fixed("recovery directory identity changed"),
                   sys("check recovery entry"), sys("check isolated entry")}},
                 {"renameat2",
                  {fixed("Removal conflict. A file is preserved at recovery/entry; the public "
                         "destination was not replaced.")}},
                 {"fsync", {sys("sync restored entry"), sys("sync restored entry")}},
                 {"write", {kQuiet}}},
       .check =
           [](const Drive& d) {
             // The command is given this file's dev and ino but not its name, so it has to stay
             // untouched.
             EXPECT_EQ(harness::read_file(d.at("expected")), kPhoto);
             bool public_held = harness::exists(d.at("photo.jpg"));
             // A refused renameat2 keeps the competing file at recovery/entry. Once the rename
             // succeeds it is back under the public name, even if one of the two syncs then fails.
             // The run without faults ends this way too, with status 2.
             EXPECT_NE(public_held, harness::exists(d.at("recovery/entry")));
             EXPECT_EQ(harness::read_file(d.at(public_held ? "photo.jpg" : "recovery/entry")),
                       "competing");
           }});
  return all;
}

// Every call the table looks at; a command that makes none of one kind has no row for it.
const char* const kSyscalls[] = {"openat", "mkdirat", "newfstatat", "fstat",    "read",
                                 "write",  "fsync",   "ftruncate",  "renameat", "renameat2"};

// Runs a scenario once to count its calls of one kind, then once more for each of those calls with
// that call refused. Each run gets its own folder, so what a failed run leaves behind cannot
// affect the next.
class DrivewardenFaultTable : public ::testing::Test {
 protected:
  // A new, empty target folder laid out by `scenario`.
  Drive fresh(const Scenario& scenario) {
    Drive drive{scratch_ / ("run" + std::to_string(runs_++))};
    // The tool inherits this mask, so the modes that check compares, such as 0700, are those it
    // asked for and not the result of a stricter umask. The mask is not restored afterwards.
    umask(0);
    // Throws because ASSERT macros cannot be used in a function that returns a value.
    if (mkdir(drive.path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + drive.path);
    scenario.prepare(drive);
    return drive;
  }

  harness::RunResult run(const Scenario& scenario, const Drive& drive, const Words& fault) {
    harness::RunOptions options;
    // The fault words come first, then the program to run under them: faultrun FAULT...
    // drivewarden COMMAND target dev ino NAMES...
    options.args = fault;
    Identity id = identity_of(drive.path);
    Words words{harness::program_path("drivewarden"), scenario.command, drive.path, id.dev, id.ino};
    // Evaluated after prepare and before the tool starts, the only time when the entries exist and
    // still have their original names.
    Words names = scenario.names(drive);
    words.insert(words.end(), names.begin(), names.end());
    options.args.insert(options.args.end(), words.begin(), words.end());
    options.input = scenario.input;
    options.timeout = std::chrono::milliseconds(20000);
    return harness::run(harness::program_path("faultrun"), options);
  }

  // How many calls of `syscall` a clean run makes, checking that run on the way.
  unsigned long count_calls(const Scenario& scenario, const std::string& syscall) {
    // Counting uses up a folder of its own, since a clean run changes it: an atomic run, for
    // example, has already replaced the receipt.
    Drive drive = fresh(scenario);
    std::string count_file = scratch_ / "count";
    auto result = run(scenario, drive, {"--program-only", "--count", count_file, syscall, "EIO"});
    // Called after the run because some scenarios print the identity of an entry that the run
    // itself created.
    harness::RunResult clean = scenario.clean(drive);
    EXPECT_EQ(result.status, clean.status) << result.err;
    EXPECT_EQ(result.out, clean.out);
    EXPECT_EQ(result.err, clean.err);
    scenario.check(drive);
    // std::stoul throws if the text does not begin with a number, which GoogleTest reports as a
    // failed test.
    return std::stoul(harness::read_file(count_file));
  }

  void expect_outcome(const harness::RunResult& result, const Outcome& expected,
                      const Scenario& scenario, const Drive& drive) {
    switch (expected.kind) {
      case Outcome::system:
        return expect_failure(result, system_error(expected.text, EIO));
      // Adds the newline that the table leaves out of fixed messages.
      case Outcome::fixed:
        return expect_failure(result, expected.text + "\n");
      case Outcome::quiet:
        // The refused write was the message, so status 2 is the one sign of failure left and both
        // outputs are empty.
        return expect_failure(result, "");
      case Outcome::clean:
        break;
      case Outcome::result_lost:
        // The work is done by then, so the status stays 0 and the lost word shows only as empty
        // output.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        return;
    }
    harness::RunResult clean = scenario.clean(drive);
    EXPECT_EQ(result.status, clean.status);
    EXPECT_EQ(result.out, clean.out);
    EXPECT_EQ(result.err, clean.err);
  }

  harness::TempDir scratch_;
  // Numbers the folders run0, run1 and so on across counting and fault runs, so that no two runs
  // in a test share a path.
  int runs_ = 0;
};

TEST_F(DrivewardenFaultTable, EveryFailingCallGivesItsMessageAndAnAllowedState) {
  SKIP_WITHOUT_FAULTS();
  for (const Scenario& scenario : scenarios()) {
    for (const char* syscall : kSyscalls) {
      SCOPED_TRACE(scenario.label + ", " + syscall);
      auto row = scenario.calls.find(syscall);
      // No row means an empty list, so the count has to be 0. fstat has no row in any scenario,
      // and a tool that began to use it would fail here instead of going untested.
      std::vector<Outcome> outcomes =
          row == scenario.calls.end() ? std::vector<Outcome>{} : row->second;
      unsigned long calls = count_calls(scenario, syscall);
      // An ASSERT, because outcomes[n - 1] below would read past the end if the tool made more
      // calls than the row has entries.
      ASSERT_EQ(calls, outcomes.size()) << "calls made";
      // faultrun counts calls from 1 and the row from 0. For atomic's newfstatat, n = 1 expects
      // the changed-target message and n = 4 expects "publish receipt".
      for (unsigned long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        Drive drive = fresh(scenario);
        auto result =
            run(scenario, drive, {"--program-only", "--nth", std::to_string(n), syscall, "EIO"});
        expect_outcome(result, outcomes[n - 1], scenario, drive);
        // Runs whatever the outcome was: a correct message does not excuse a folder left in a
        // state that the command does not allow.
        scenario.check(drive);
      }
    }
  }
}

// A removal that failed at any step is finished by running it again: the file ends up in
// the recovery directory and nothing else moved.
TEST_F(DrivewardenFaultTable, RemovalRerunAfterAnyFailureIsolates) {
  SKIP_WITHOUT_FAULTS();
  for (const Scenario& scenario : scenarios()) {
    // Compares whole labels, so "remove again" and "remove conflict" are left out; they do not
    // start with the photo under its public name.
    if (scenario.label != "remove" && scenario.label != "removeclaim") continue;
    for (const auto& [syscall, outcomes] : scenario.calls) {
      // Takes the number of calls from the table without counting them again; the test above is
      // what keeps the two equal.
      for (unsigned long n = 1; n <= outcomes.size(); ++n) {
        SCOPED_TRACE(scenario.label + ", " + syscall + " call " + std::to_string(n));
        Drive drive = fresh(scenario);
        // Inode, content and names are all read before the faulted run, which may move photo.jpg
        // away and leave nothing to look up.
        std::string ino = ino_of(drive, "photo.jpg");
        std::string content = harness::read_file(drive.at("photo.jpg"));
        Words names = scenario.names(drive);
        // The result is ignored because the test above checks it; here the run only serves to
        // leave an interrupted removal behind.
        run(scenario, drive, {"--program-only", "--nth", std::to_string(n), syscall, "EIO"});
        harness::RunOptions options;
        Identity id = identity_of(drive.path);
        // The second run starts drivewarden directly, without faultrun, and repeats the first
        // run's words, as a caller trying again would.
        options.args = {scenario.command, drive.path, id.dev, id.ino};
        options.args.insert(options.args.end(), names.begin(), names.end());
        // The rerun has two ways to succeed. If the first run stopped before renameat2 took
        // effect, the photo is moved now; if it stopped later, at a sync for example, the entry is
        // recognised by its identity and nothing more has to move.
        expect_success(harness::run(harness::program_path("drivewarden"), options), "isolated\n");
        EXPECT_FALSE(harness::exists(drive.at("photo.jpg")));
        // With the public name already known to be free, its check for exactly one name means that
        // the photo is at recovery/entry, with its old content and inode.
        expect_photo_kept(drive, "photo.jpg", content, ino);
      }
    }
  }
}

}  // namespace
}  // namespace drivewarden_test
