/*
 * Returns a closure that puts the calling process under a seccomp filter, where matching calls
 * return an error without running and the others pass.
 */
#include "syscall_fault.h"

#include <seccomp.h>
#include <unistd.h>

namespace shelfscan_test {

std::function<void()> fail_syscall(const char* syscall_name, int error, int argument,
                                   uint64_t value) {
  // Copies only the pointer, so the name's text must outlive the closure.
  return [=] {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) _exit(126);
    int number = seccomp_syscall_resolve_name(syscall_name);
    int added = argument < 0 ? seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), number, 0)
                             : seccomp_rule_add(
                                   filter, SCMP_ACT_ERRNO(error), number, 1,
                                   SCMP_CMP(static_cast<unsigned>(argument), SCMP_CMP_EQ, value));
    if (added != 0 || seccomp_load(filter) != 0) _exit(126);
    seccomp_release(filter);
  };
}

}  // namespace shelfscan_test
