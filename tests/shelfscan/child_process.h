// Starts shelfscan with its output pipe left undrained, so that a test can change a file
// while the program is blocked on a full pipe, and then collect what it wrote. The
// harness cannot do this: it reads every pipe eagerly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace shelfscan_test {

struct ChildOptions {
  std::vector<std::string> args;   // words after the program name
  std::string output_path;         // when set, standard output is this file instead of a pipe
  bool merge_error = false;        // standard error shares the output pipe, in write order
  int pipe_capacity = 0;           // when > 0, the output pipe holds only this many bytes
  std::function<void()> in_child;  // runs in the child just before exec
};

struct ChildResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, -1 when ended by a signal or killed for taking too long
};

class Child {
 public:
  explicit Child(const ChildOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads standard error up to and including the first newline.
  std::string read_error_line();

  // Closes the reading end of the output pipe, as a host that stops listening does.
  void close_output();

  // Reads both streams to their end and waits for the program to exit.
  ChildResult finish();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string err_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace shelfscan_test
