// The fault launcher's own contract, which other programs' tests rely on as well.
#include <signal.h>
#include <unistd.h>

#include "drive.h"

namespace drivewarden_test {
namespace {

harness::RunResult faultrun(const Words& words) {
  harness::RunOptions options;
  options.args = words;
  options.timeout = std::chrono::milliseconds(20000);
  return harness::run(harness::program_path("faultrun"), options);
}

TEST(DrivewardenFaultrun, PassesTheProgramsStatusThrough) {
  SKIP_WITHOUT_FAULTS();
  for (const Words& fault : {Words{}, Words{"--nth", "3"}}) {
    SCOPED_TRACE(fault.size());
    Words exits = fault, killed = fault;
    exits.insert(exits.end(), {"renameat2", "EINVAL", "/bin/sh", "-c", "exit 7"});
    EXPECT_EQ(faultrun(exits).status, 7);
    killed.insert(killed.end(), {"renameat2", "EINVAL", "/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(faultrun(killed).signal, SIGTERM);
  }
}

class DrivewardenFaultrunCounting : public DriveTest {};

// The count runs over the whole process tree: three runs, one mkdirat each.
TEST_F(DrivewardenFaultrunCounting, FailsOnlyTheNthMatchingCall) {
  SKIP_WITHOUT_FAULTS();
  Words words = target_words("mkdir", {});
  std::string run = "\"$0\" " + words[0] + " '" + words[1] + "' " + words[2] + " " + words[3];
  std::string script = run + " a; " + run + " b; " + run + " c";
  for (const char* mode : {"0700", "0755"}) {
    SCOPED_TRACE(mode);
    Words fault{"--nth",   "2",
                "--arg",   std::string("2=") + mode,
                "mkdirat", "EROFS",
                "/bin/sh", "-c",
                script,    harness::program_path("drivewarden")};
    auto result = faultrun(fault);
    bool matches = std::string(mode) == "0700";  // drivewarden asks for 0700
    EXPECT_EQ(result.err, matches ? system_error("create import directory", EROFS) : "");
    EXPECT_TRUE(harness::exists(at("a")));
    EXPECT_EQ(harness::exists(at("b")), !matches);
    EXPECT_TRUE(harness::exists(at("c")));
    rmdir(at("a").c_str());
    rmdir(at("b").c_str());
    rmdir(at("c").c_str());
  }
}

// The loader opens and reads libraries before main; those calls are neither counted nor
// failed, so the N-th call is the program's own N-th call.
TEST_F(DrivewardenFaultrunCounting, CountsOnlyTheProgramsOwnCallsOnRequest) {
  SKIP_WITHOUT_FAULTS();
  std::string count = scratch_ / "count";
  auto counted = faulted({"--count", count, "openat", "EIO"}, "mkdir", {"a"});
  expect_success(counted, identity_of(at("a")).line());  // counting alone fails nothing
  unsigned long all_opens = std::stoul(harness::read_file(count));
  expect_success(faulted({"--program-only", "--count", count, "openat", "EIO"}, "mkdir", {"a"}),
                 identity_of(at("a")).line());
  EXPECT_EQ(harness::read_file(count), "1\n");  // the target, and nothing else
  EXPECT_GT(all_opens, 1u);
  expect_failure(faulted({"--program-only", "--nth", "1", "openat", "EIO"}, "mkdir", {"b"}),
                 system_error("open target", EIO));
}

TEST(DrivewardenFaultrun, ReportsItsOwnFailuresApart) {
  struct Case {
    Words words;
    int status;
  } cases[] = {
      {{"renameat2"}, 125},
      {{"no_such_call", "EINVAL", "/bin/true"}, 125},
      {{"renameat2", "EWHATEVER", "/bin/true"}, 125},
      {{"--nth", "0", "renameat2", "EINVAL", "/bin/true"}, 125},
      {{"--arg", "9=1", "renameat2", "EINVAL", "/bin/true"}, 125},
      {{"renameat2", "EINVAL", "/nonexistent/program"}, 127},
      {{"--count"}, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto result = faultrun(c.words);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err.rfind("faultrun: ", 0), 0u) << result.err;
  }
}

}  // namespace
}  // namespace drivewarden_test
