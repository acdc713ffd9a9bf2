// Makes one system call fail inside the child, for failures a test cannot provoke through
// the file system alone (the suite also runs as root, where permissions do not stop it).
#pragma once

#include <cstdint>
#include <functional>

namespace shelfscan_test {

// For ChildOptions::in_child: every call of `syscall_name` fails with `error`. When
// `argument` is 0 to 5, only calls whose argument at that position equals `value` fail.
std::function<void()> fail_syscall(const char* syscall_name, int error, int argument = -1,
                                   uint64_t value = 0);

}  // namespace shelfscan_test
