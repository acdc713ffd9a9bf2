// The cores this process may run on, and work that yields them to other work.
#pragma once

#include <cstddef>

namespace media {

// The cores this process may run on (its affinity), at least one.
std::size_t availableCores();

// Lowers the calling thread's priority alone to `niceness` (Linux keeps one per thread);
// nothing for 0. An unprivileged thread cannot raise it again.
void yieldToOtherWork(int niceness);

}  // namespace media
