/*
 * Forks the shelfscan program with its standard output and standard error on pipes, and reads them
 * only when the test asks. The constructor starts the child and fixes one deadline that
 * read_error_line and finish share. Bytes that read_error_line took in past a newline wait in
 * err_, and finish puts them first in its result. finish drains both pipes together and reaps the
 * child, which otherwise falls to the destructor.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "harness/run_program.h"

namespace shelfscan_test {

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(30);

void make_pipe(int fds[2]) {
  // Close-on-exec drops the original descriptors at execv, while the dup2 copies on 1 and 2 stay
  // open. Without it the program would hold a reading end of its own output pipe and never see it
  // break after close_output.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

[[noreturn]] void exec_program(const ChildOptions& options, int out_write, int err_write) {
  int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, 0);
  if (!options.output_path.empty()) {
    int out = open(options.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) _exit(127);
    dup2(out, 1);
  } else {
    dup2(out_write, 1);
  }
  dup2(options.merge_error ? out_write : err_write, 2);
  // An ignored SIGPIPE would be inherited through execv.
  signal(SIGPIPE, SIG_DFL);
  if (options.in_child) options.in_child();
  std::vector<std::string> words{harness::program_path("shelfscan")};
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Child::Child(const ChildOptions& options)
    : deadline_(std::chrono::steady_clock::now() + kTimeLimit) {
  int out[2], err[2];
  make_pipe(out);
  make_pipe(err);
  if (options.pipe_capacity > 0 && fcntl(out[1], F_SETPIPE_SZ, options.pipe_capacity) < 0)
    throw std::runtime_error("cannot shrink the pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) exec_program(options, out[1], err[1]);
  // If the parent kept a writing end, read would never report end of file and finish would run
  // into the deadline.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Child::~Child() {
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Child::read_error_line() {
  while (err_fd_ >= 0 && err_.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{err_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t n = read(err_fd_, buffer, sizeof buffer);
    if (n > 0)
      err_.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      close_fd(err_fd_);
  }
  // After end of file or the deadline there may be no newline, and the partial text is returned.
  // With "a\nb" buffered, "a\n" is returned and "b" stays.
  auto end = err_.find('\n');
  std::string line = end == std::string::npos ? err_ : err_.substr(0, end + 1);
  err_.erase(0, line.size());
  return line;
}

void Child::close_output() { close_fd(out_fd_); }

ChildResult Child::finish() {
  ChildResult result;
  result.err = err_;
  bool killed = false;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[2];
    int n = 0;
    // Slots fill from 0, so standard error alone sits in slot 0; owners and sinks tie each slot to
    // its descriptor and string.
    int* owners[2];
    std::string* sinks[2];
    if (out_fd_ >= 0) {
      owners[n] = &out_fd_;
      sinks[n] = &result.out;
      fds[n++] = {out_fd_, POLLIN, 0};
    }
    if (err_fd_ >= 0) {
      owners[n] = &err_fd_;
      sinks[n] = &result.err;
      fds[n++] = {err_fd_, POLLIN, 0};
    }
    if (poll(fds, n, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      char buffer[65536];
      ssize_t got = read(*owners[i], buffer, sizeof buffer);
      if (got > 0)
        sinks[i]->append(buffer, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR)
        close_fd(*owners[i]);
    }
  }
  close_fd(out_fd_);
  close_fd(err_fd_);
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the pid may be reused, so the destructor must not signal it.
  pid_ = -1;
  if (!killed && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

}  // namespace shelfscan_test
