/*
 * Runs a program with fork and execve and collects its output, exit status or fatal signal. run()
 * prepares the pipes, arguments and environment, then forks; exec_child() wires up the child while
 * pump() feeds and drains it from the parent. Closing the right pipe ends at the right moment is
 * what lets both sides see end of file.
 */
#include "harness/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace harness {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

// Close-on-exec drops the original descriptors at execve, while the dup2 copies on 0, 1 and 2
// survive. Otherwise the child would hold the write end of its own input and never see it end.
Pipe make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

// Setting -1 makes a second close harmless and tells pump() that the stream is finished.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Inherited variables come first, then removals, then additions, so a name in both unset_env and
// env ends up set. An entry such as A=b=c splits at its first equals sign.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  if (!options.clear_env) {
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& name : options.unset_env) vars.erase(name);
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers refer into the given strings, which must outlive them unchanged.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

[[noreturn]] void exec_child(const std::string& path, const RunOptions& options, Pipe in, Pipe out,
                             Pipe err, std::vector<std::string> argv,
                             std::vector<std::string> envp) {
  if (options.close_input_at_start) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
  } else {
    dup2(in.read_end, 0);
  }
  dup2(out.write_end, 1);
  dup2(err.write_end, 2);
  // An ignored signal would stay ignored across execve.
  signal(SIGPIPE, SIG_DFL);
  // Failure here or in execve shows up as status 127. _exit skips exit handlers and buffers copied
  // from the parent.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
  auto argv_ptrs = pointers(argv);
  auto envp_ptrs = pointers(envp);
  execve(path.c_str(), argv_ptrs.data(), envp_ptrs.data());
  _exit(127);
}

// Moves bytes between the parent and the child's three streams until both output streams
// end or the deadline passes.
void pump(pid_t pid, const RunOptions& options, int& in_fd, int& out_fd, int& err_fd,
          RunResult& result) {
  size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // With nothing to send, the child gets end of file at once.
  if (in_fd >= 0 && options.input.empty()) close_fd(in_fd);
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (in_fd >= 0) {
      in_slot = n;
      fds[n++] = {in_fd, POLLOUT, 0};
    }
    if (out_fd >= 0) {
      out_slot = n;
      fds[n++] = {out_fd, POLLIN, 0};
    }
    if (err_fd >= 0) {
      err_slot = n;
      fds[n++] = {err_fd, POLLIN, 0};
    }
    // Waits a second at most before the deadline is looked at again.
    int ready = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    // Any event counts, because poll also reports errors and hang-ups that were not asked for.
    if (in_slot >= 0 && fds[in_slot].revents) {
      ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) close_fd(in_fd);  // child closed it
      if (written == options.input.size()) close_fd(in_fd);
    }
    auto drain = [&](int slot, int& fd, std::string& sink) {
      if (slot < 0 || !fds[slot].revents) return;
      ssize_t r = read(fd, buffer, sizeof buffer);
      if (r > 0)
        sink.append(buffer, static_cast<size_t>(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR))
        close_fd(fd);
    };
    drain(out_slot, out_fd, result.out);
    drain(err_slot, err_fd, result.err);
  }
}

}  // namespace

std::string program_path(const std::string& name) {
  return std::string(PHOTOTOOLS_BIN_DIR) + "/" + name;
}

RunResult run(const std::string& path, const RunOptions& options) {
  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  std::vector<std::string> argv{options.argv0.value_or(path)};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  auto envp = child_environment(options);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(path, options, in, out, err, argv, envp);

  // While the parent held a write end of the output pipes, reading them would never reach end of
  // file.
  close_fd(in.read_end);
  close_fd(out.write_end);
  close_fd(err.write_end);
  // A blocking write of a large input could wait for a child that is itself stuck on a full output
  // pipe.
  fcntl(in.write_end, F_SETFL, O_NONBLOCK);
  // A child that stops reading must not kill the test with SIGPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGPIPE, &ignore, &previous);

  RunResult result;
  pump(pid, options, in.write_end, out.read_end, err.read_end, result);
  close_fd(in.write_end);
  close_fd(out.read_end);
  close_fd(err.read_end);
  sigaction(SIGPIPE, &previous, nullptr);

  int wstatus = 0;
  // A signal may interrupt the wait, which then has to be repeated.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

RunResult run_program(const std::string& name, std::vector<std::string> args, std::string input) {
  RunOptions options;
  options.args = std::move(args);
  options.input = std::move(input);
  return run(program_path(name), options);
}

}  // namespace harness
