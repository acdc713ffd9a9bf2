/*
 * Runs drivewarden as a separate process against a fresh target folder and compares its exit
 * status and output with exact expectations. Device and inode numbers are read from the disk as
 * the words are built, so the target and any named entry must exist by then. Those words go to
 * drivewarden directly or through faultrun, which gets the fault words first. Setup problems
 * throw, while mismatched results are recorded as test expectations.
 */
#include "drive.h"

#include <string.h>
#include <sys/stat.h>

#include <stdexcept>

namespace drivewarden_test {
namespace {

// A symbolic link is described itself rather than its target, so identities and modes taken
// through here belong to the name as it stands.
struct stat lstat_of(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat " + path);
  return status;
}

}  // namespace

std::string Identity::line() const { return dev + " " + ino + " " + std::to_string(size) + "\n"; }

Identity identity_of(const std::string& path) {
  struct stat status = lstat_of(path);
  return {std::to_string(static_cast<unsigned long long>(status.st_dev)),
          std::to_string(static_cast<unsigned long long>(status.st_ino)),
          static_cast<unsigned long long>(status.st_size)};
}

// The mask drops the file type but keeps setuid, setgid and sticky: a regular file of mode 0100644
// gives 0644.
unsigned permission_bits(const std::string& path) { return lstat_of(path).st_mode & 07777; }

unsigned long long link_count(const std::string& path) { return lstat_of(path).st_nlink; }

DriveTest::DriveTest() : target_(scratch_ / "drive") {
  // With no umask, a file made with too wide a mode shows it.
  umask(0);
  if (mkdir(target_.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + target_);
}

harness::RunResult DriveTest::run(const Words& words, const std::string& input) {
  harness::RunOptions options;
  options.args = words;
  options.input = input;
  options.timeout = std::chrono::milliseconds(20000);
  return harness::run(harness::program_path("drivewarden"), options);
}

// A target replaced before this call yields the new folder's numbers; a test that needs outdated
// ones must pass its own words to `run`.
Words DriveTest::target_words(const std::string& word, const Words& names) const {
  Identity id = identity_of(target_);
  Words words{word, target_, id.dev, id.ino};
  words.insert(words.end(), names.begin(), names.end());
  return words;
}

Words DriveTest::named(const std::string& name) const {
  Identity id = identity_of(at(name));
  return {name, id.dev, id.ino};
}

harness::RunResult DriveTest::command(const std::string& word, const Words& names,
                                      const std::string& input) {
  return run(target_words(word, names), input);
}

harness::RunResult DriveTest::faulted(const Words& fault, const std::string& word,
                                      const Words& names, const std::string& input) {
  harness::RunOptions options;
  // With the fault {"renameat2", "EINVAL"}, faultrun receives: renameat2 EINVAL, drivewarden's
  // path, then the command word, target, device, inode and names.
  options.args = fault;
  options.args.push_back(harness::program_path("drivewarden"));
  Words words = target_words(word, names);
  options.args.insert(options.args.end(), words.begin(), words.end());
  options.input = input;
  options.timeout = std::chrono::milliseconds(20000);
  return harness::run(harness::program_path("faultrun"), options);
}

bool faults_available() {
  // The static initializer runs the probes once per process; later calls reuse the answer.
  static const bool available = [] {
    // The last one makes faultrun look at where the loader's reads come from.
    for (const Words& fault : {Words{"renameat2", "EINVAL", "/bin/true"},
                               Words{"--nth", "1", "renameat2", "EINVAL", "/bin/true"},
                               Words{"--program-only", "--nth", "1", "read", "EIO", "/bin/true"}}) {
      harness::RunOptions options;
      options.args = fault;
      if (harness::run(harness::program_path("faultrun"), options).status != 0) return false;
    }
    return true;
  }();
  return available;
}

void expect_failure(const harness::RunResult& result, const std::string& message) {
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, message);
}

void expect_success(const harness::RunResult& result, const std::string& out) {
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
}

// For "create stage" and EEXIST this gives "create stage: File exists\n", newline included,
// because `expect_failure` compares the whole text.
std::string system_error(const std::string& context, int error) {
  return context + ": " + strerror(error) + "\n";
}

}  // namespace drivewarden_test
