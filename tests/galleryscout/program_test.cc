#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "harness/run_program.h"
#include "harness/temp_dir.h"

namespace {

const std::string undecided = "{\"authorization\":\"notDetermined\",\"success\":true}\n";
const std::string invalid = "{\"error\":\"Invalid Apple Photos request.\",\"success\":false}\n";

harness::RunResult runService(const harness::TempDir& home, const std::string& input, bool noInput = false) {
  harness::RunOptions options;
  options.input = input;
  options.close_input_at_start = noInput;
  options.env = {{"XDG_DATA_HOME", home.path()}, {"HOME", home.path()}};
  options.timeout = std::chrono::seconds(30);
  return harness::run(harness::program_path("galleryscout"), options);
}

TEST(GalleryscoutProgram, ServesLinesUntilEndOfInputWithNothingOnStandardError) {
  harness::TempDir home;
  const harness::RunResult result =
      runService(home, "{\"command\":\"status\"}\r\n\n{\"command\":\"search\"}\n\xff\n{}");
  EXPECT_EQ(result.out, undecided + invalid +
                            "{\"authorization\":\"notDetermined\",\"error\":\"Allow Photos access in macOS Privacy & "
                            "Security \xe2\x86\x92 Photos, then retry.\",\"success\":false}\n" +
                            invalid + undecided);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(GalleryscoutProgram, EmptyInputEndsAtOnce) {
  harness::TempDir home;
  for (bool noInput : {false, true}) {
    const harness::RunResult result = runService(home, "", noInput);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timed_out);
  }
}

// Reads one line from the descriptor, waiting at most a few seconds for it.
std::string readReplyLine(int fd) {
  std::string line;
  char byte = 0;
  while (line.empty() || line.back() != '\n') {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1 || read(fd, &byte, 1) != 1) break;
    line.push_back(byte);
  }
  return line;
}

TEST(GalleryscoutProgram, EachReplyIsFlushedBeforeTheNextRequest) {
  harness::TempDir home;
  int toService[2];
  int fromService[2];
  ASSERT_EQ(pipe(toService), 0);
  ASSERT_EQ(pipe(fromService), 0);
  const std::string program = harness::program_path("galleryscout");
  const std::string dataHome = "XDG_DATA_HOME=" + home.path();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(toService[0], 0);
    dup2(fromService[1], 1);
    close(toService[1]);
    close(fromService[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(dataHome.c_str()), nullptr};
    execve(program.c_str(), argv, envp);
    _exit(127);
  }
  close(toService[0]);
  close(fromService[1]);

  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(write(toService[1], "{}\n", 3), 3);
    EXPECT_EQ(readReplyLine(fromService[0]), undecided) << "reply " << i;
  }
  close(toService[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fromService[0]);
}

}  // namespace
