// Runs a built program as a child process, the way the host does: an argument vector,
// standard input bytes, an environment and a working folder in; standard output, standard
// error and the exit status out, as bytes. A time limit turns a hang into a failed test.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

struct RunOptions {
  std::vector<std::string> args;           // words after the program name
  std::string input;                       // bytes written to standard input, which is then closed
  bool close_input_at_start = false;       // standard input is /dev/null instead of a pipe
  std::string cwd;                         // empty: the test's own working folder
  std::map<std::string, std::string> env;  // set (or replaced) on top of the inherited ones
  std::vector<std::string> unset_env;      // removed from the inherited environment
  bool clear_env = false;                  // start from an empty environment
  std::chrono::milliseconds timeout{60000};
  std::optional<std::string> argv0;  // word 0, when it should differ from the path
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;         // exit status, or -1 when the program was ended by a signal
  int signal = 0;          // signal that ended it, 0 when it exited
  bool timed_out = false;  // killed because the time limit passed
};

// Full path of a program in the build's bin folder.
std::string program_path(const std::string& name);

// Runs `path` (absolute, or found relative to the working folder) with the options.
RunResult run(const std::string& path, const RunOptions& options);

// Convenience: run a built program by name with arguments and standard input.
RunResult run_program(const std::string& name, std::vector<std::string> args,
                      std::string input = {});

}  // namespace harness
