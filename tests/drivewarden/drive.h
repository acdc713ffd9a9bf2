// A scratch Photo Drive folder for one test, and ways to run drivewarden against it: as
// the host does, or under faultrun so that one system call fails.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/run_program.h"
#include "harness/temp_dir.h"

namespace drivewarden_test {

using Words = std::vector<std::string>;

// Device and inode of an entry (not following a final link), as drivewarden prints them.
struct Identity {
  std::string dev;
  std::string ino;
  unsigned long long size = 0;
  std::string line() const;  // "dev ino size\n"
};
Identity identity_of(const std::string& path);

unsigned permission_bits(const std::string& path);
unsigned long long link_count(const std::string& path);

class DriveTest : public ::testing::Test {
 protected:
  DriveTest();

  // The target folder.
  const std::string& target() const { return target_; }
  std::string at(const std::string& name) const { return target_ + "/" + name; }

  // drivewarden WORDS..., exactly as given.
  harness::RunResult run(const Words& words, const std::string& input = {});
  // drivewarden COMMAND target dev ino NAMES..., with the target's current identity.
  harness::RunResult command(const std::string& word, const Words& names,
                             const std::string& input = {});
  // The same under `faultrun FAULT... drivewarden ...` (see SKIP_WITHOUT_FAULTS).
  harness::RunResult faulted(const Words& fault, const std::string& word, const Words& names,
                             const std::string& input = {});

  // Target words followed by `names`.
  Words target_words(const std::string& word, const Words& names) const;
  // NAME DEV INO of an entry in the target.
  Words named(const std::string& name) const;

  harness::TempDir scratch_;
  std::string target_;
};

// Whether faultrun can install its filters on this machine (seccomp, user notification).
bool faults_available();
#define SKIP_WITHOUT_FAULTS()                  \
  if (!::drivewarden_test::faults_available()) \
  GTEST_SKIP() << "faultrun cannot install a seccomp filter here"

// A failure: status 2, nothing on standard output, exactly `message` on standard error.
void expect_failure(const harness::RunResult& result, const std::string& message);
// A success: status 0, exactly `out` on standard output, nothing on standard error.
void expect_success(const harness::RunResult& result, const std::string& out);

// strerror's wording, as the tool's system-error messages use it.
std::string system_error(const std::string& context, int error);

}  // namespace drivewarden_test
