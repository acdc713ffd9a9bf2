/*
 * Asks Linux how many cores are usable and lowers a single thread's priority.
 */
#include "platform/media/cores.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace media {

std::size_t availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // Used when the affinity cannot be read; hardware_concurrency may return 0 when unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

void yieldToOtherWork(int niceness) {
  if (niceness > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
}

}  // namespace media
