/*
 * Runs a program as a child process and trades text lines with it over two pipes. A request is
 * written whole, then the caller blocks until a line feed completes the reply; bytes read past it
 * wait in pending_ for the next call. Destruction closes the child's input before waiting, so a
 * child that reads to end of input can exit.
 */
#include "service_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

ServiceProcess::ServiceProcess(const std::string& program, const std::string& dataHome) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // If in[1] stayed open here, the child would hold its own input open and never see its end,
    // and the destructor would wait for ever.
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // Leaves no writer in the parent, so read can return 0 once the child is gone.
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

ServiceProcess::~ServiceProcess() {
  close(toChild_);
  int status = 0;
  waitpid(pid_, &status, 0);
  close(fromChild_);
}

nlohmann::json ServiceProcess::ask(const nlohmann::json& request) {
  return nlohmann::json::parse(askLine(request.dump()));
}

std::string ServiceProcess::askLine(const std::string& request) {
  const std::string line = request + "\n";
  if (write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("galleryscout does not take input");
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return reply;
    }
    char buffer[65536];
    ssize_t n = read(fromChild_, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("galleryscout ended early");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

long ServiceProcess::memoryKiB(const std::string& field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}
