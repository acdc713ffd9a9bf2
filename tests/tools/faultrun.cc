// faultrun: starts a program so that one system call fails with a chosen error number,
// whatever library routine makes the call. Tests use it to make the kernel or the file
// system refuse something that a real drive would refuse.
//
//   faultrun [--nth N] [--program-only] [--count FILE] [--arg INDEX[&MASK]=VALUE]...
//            SYSCALL ERRNO PROGRAM [ARGS...]
//
// Every call of SYSCALL whose arguments match all --arg conditions fails with ERRNO (a
// name such as EINVAL, or a number). With --nth N only the N-th matching call fails and
// all others run normally; a supervising parent counts the calls. --program-only leaves
// the calls of the dynamic loader (loading libraries before main) and of sanitizer
// runtimes out of the count and lets them run, so that N counts only what the program
// itself asks for. --count FILE
// writes the number of counted calls to FILE when the program ends; without --nth no call
// fails then. The exit status is the program's (a signal that ended it is raised again),
// 125 when the fault cannot be installed and 127 when the program cannot be started. When
// counting, the calls faultrun itself makes between installing the filter and starting
// the program (sendmsg, execve) pass through the filter too: do not aim at those.
#include <errno.h>
#include <poll.h>
#include <seccomp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/seccomp.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kSetupFailed = 125;
constexpr int kStartFailed = 127;

struct Fault {
  int syscall = -1;
  int error = 0;
  unsigned long nth = 0;  // 0: every matching call, or none when only counting
  bool program_only = false;
  std::string count_path;
  std::vector<scmp_arg_cmp> conditions;
  char** program = nullptr;
};

[[noreturn]] void die(int status, const std::string& message) {
  fprintf(stderr, "faultrun: %s\n", message.c_str());
  exit(status);
}

[[noreturn]] void usage() {
  die(kSetupFailed,
      "usage: faultrun [--nth N] [--program-only] [--count FILE] [--arg INDEX[&MASK]=VALUE]... "
      "SYSCALL ERRNO PROGRAM [ARGS...]");
}

unsigned long long parse_number(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text.c_str(), &end, 0);
  if (text.empty() || errno != 0 || *end != '\0') die(kSetupFailed, "not a number: " + text);
  return value;
}

int parse_error(const std::string& text) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {
      {"EPERM", EPERM},           {"ENOENT", ENOENT},
      {"EINTR", EINTR},           {"EIO", EIO},
      {"ENXIO", ENXIO},           {"EBADF", EBADF},
      {"EAGAIN", EAGAIN},         {"ENOMEM", ENOMEM},
      {"EACCES", EACCES},         {"EBUSY", EBUSY},
      {"EEXIST", EEXIST},         {"EXDEV", EXDEV},
      {"ENOTDIR", ENOTDIR},       {"EISDIR", EISDIR},
      {"EINVAL", EINVAL},         {"EMFILE", EMFILE},
      {"EFBIG", EFBIG},           {"ENOSPC", ENOSPC},
      {"EROFS", EROFS},           {"EMLINK", EMLINK},
      {"EPIPE", EPIPE},           {"ENOSYS", ENOSYS},
      {"ELOOP", ELOOP},           {"ENOTSUP", ENOTSUP},
      {"EOPNOTSUPP", EOPNOTSUPP}, {"EDQUOT", EDQUOT},
      {"ETIMEDOUT", ETIMEDOUT},
  };
  for (const auto& entry : kNames) {
    if (text == entry.name) return entry.value;
  }
  unsigned long long value = parse_number(text);
  if (value == 0 || value > 4095) die(kSetupFailed, "not an error number: " + text);
  return static_cast<int>(value);
}

// INDEX=VALUE or INDEX&MASK=VALUE.
scmp_arg_cmp parse_condition(const std::string& text) {
  size_t equals = text.find('=');
  if (equals == std::string::npos) die(kSetupFailed, "condition needs '=': " + text);
  std::string left = text.substr(0, equals);
  unsigned long long value = parse_number(text.substr(equals + 1));
  size_t amp = left.find('&');
  unsigned long long index = parse_number(left.substr(0, amp));
  if (index > 5) die(kSetupFailed, "argument index must be 0 to 5: " + text);
  if (amp == std::string::npos) {
    return SCMP_CMP(static_cast<unsigned>(index), SCMP_CMP_EQ, value);
  }
  unsigned long long mask = parse_number(left.substr(amp + 1));
  return SCMP_CMP(static_cast<unsigned>(index), SCMP_CMP_MASKED_EQ, mask, value);
}

Fault parse_arguments(int argc, char** argv) {
  Fault fault;
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string option = argv[i];
    if (option == "--program-only") {
      fault.program_only = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    if (option == "--count") {
      fault.count_path = argv[++i];
    } else if (option == "--nth") {
      fault.nth = parse_number(argv[++i]);
      if (fault.nth == 0) die(kSetupFailed, "--nth counts from 1");
    } else if (option == "--arg") {
      fault.conditions.push_back(parse_condition(argv[++i]));
    } else {
      usage();
    }
  }
  if (argc - i < 3) usage();
  fault.syscall = seccomp_syscall_resolve_name(argv[i]);
  if (fault.syscall == __NR_SCMP_ERROR)
    die(kSetupFailed, std::string("unknown system call: ") + argv[i]);
  fault.error = parse_error(argv[i + 1]);
  fault.program = argv + i + 2;
  return fault;
}

// Installs the filter in this process; `action` applies to the matching calls.
scmp_filter_ctx install_filter(const Fault& fault, uint32_t action) {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) die(kSetupFailed, "seccomp is not available");
  int rc = seccomp_rule_add_array(ctx, action, fault.syscall,
                                  static_cast<unsigned>(fault.conditions.size()),
                                  fault.conditions.data());
  if (rc != 0) die(kSetupFailed, std::string("cannot add the rule: ") + strerror(-rc));
  rc = seccomp_load(ctx);
  if (rc != 0) die(kSetupFailed, std::string("cannot install the filter: ") + strerror(-rc));
  return ctx;
}

[[noreturn]] void start_program(char** program) {
  execvp(program[0], program);
  fprintf(stderr, "faultrun: cannot start %s: %s\n", program[0], strerror(errno));
  _exit(kStartFailed);
}

void send_descriptor(int socket, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &fd, sizeof(int));
  if (sendmsg(socket, &message, 0) != 1) _exit(kSetupFailed);
}

int receive_descriptor(int socket) {
  char byte = 0;
  iovec data{&byte, 1};
  char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (recvmsg(socket, &message, 0) != 1) return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return fd;
}

// Whether the code at `address` in process `pid` belongs to the dynamic loader or to a
// sanitizer runtime. The caller is stopped in its system call, so its mappings hold still
// while they are read.
bool in_runtime(pid_t pid, unsigned long long address) {
  static const char* const kRuntimes[] = {"ld-", "libasan", "libubsan", "liblsan", "libtsan"};
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  if (!maps.is_open())
    die(kSetupFailed, "cannot read the mappings of process " + std::to_string(pid));
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0, end = 0;
    if (sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2) continue;
    if (address < start || address >= end) continue;
    size_t slash = line.rfind('/');
    if (slash == std::string::npos) return false;
    for (const char* runtime : kRuntimes) {
      if (line.compare(slash + 1, strlen(runtime), runtime) == 0) return true;
    }
    return false;
  }
  return false;
}

// Answers one notification: the N-th counted call fails, every other one proceeds.
void answer(int notify_fd, const Fault& fault, unsigned long& seen) {
  seccomp_notif* request = nullptr;
  seccomp_notif_resp* response = nullptr;
  if (seccomp_notify_alloc(&request, &response) != 0) die(kSetupFailed, "out of memory");
  if (seccomp_notify_receive(notify_fd, request) == 0) {
    bool counted = !fault.program_only ||
                   !in_runtime(static_cast<pid_t>(request->pid), request->data.instruction_pointer);
    if (counted) ++seen;
    response->id = request->id;
    if (counted && seen == fault.nth) {
      response->error = -fault.error;
    } else {
      response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    seccomp_notify_respond(notify_fd, response);  // fails only when the caller is gone
  }
  seccomp_notify_free(request, response);
}

void write_count(const Fault& fault, unsigned long seen) {
  if (fault.count_path.empty()) return;
  std::ofstream out(fault.count_path);
  out << seen << "\n";
  if (!out.flush()) die(kSetupFailed, "cannot write " + fault.count_path);
}

[[noreturn]] void exit_like(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    signal(WTERMSIG(wait_status), SIG_DFL);
    raise(WTERMSIG(wait_status));
    exit(128 + WTERMSIG(wait_status));
  }
  exit(WEXITSTATUS(wait_status));
}

[[noreturn]] void run_counted(const Fault& fault) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    die(kSetupFailed, std::string("socketpair: ") + strerror(errno));
  }
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) die(kSetupFailed, std::string("fork: ") + strerror(errno));
  if (child == 0) {
    // The program must not outlive its supervisor, whose answers it waits for.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(kSetupFailed);
    close(sockets[0]);
    scmp_filter_ctx ctx = install_filter(fault, SCMP_ACT_NOTIFY);
    send_descriptor(sockets[1], seccomp_notify_fd(ctx));
    start_program(fault.program);
  }
  close(sockets[1]);
  int notify_fd = receive_descriptor(sockets[0]);
  unsigned long seen = 0;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child ||
        (notify_fd < 0 && waitpid(child, &status, 0) == child)) {
      write_count(fault, seen);
      exit_like(status);
    }
    pollfd ready{notify_fd, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      if (ready.revents & POLLIN) {
        answer(notify_fd, fault, seen);
      } else if (ready.revents & (POLLHUP | POLLERR)) {
        close(notify_fd);
        notify_fd = -1;  // nothing runs under the filter any more
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Fault fault = parse_arguments(argc, argv);
  if (fault.nth == 0 && fault.count_path.empty()) {
    install_filter(fault, SCMP_ACT_ERRNO(static_cast<uint32_t>(fault.error)));
    start_program(fault.program);
  }
  run_counted(fault);
}
