// Work that yields the cores to other work.
#pragma once

namespace media {

// Lowers the calling thread's priority alone to `niceness` (Linux keeps one per thread);
// nothing for 0. An unprivileged thread cannot raise it again.
void yieldToOtherWork(int niceness);

}  // namespace media
