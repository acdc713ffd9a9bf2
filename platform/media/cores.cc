/*
 * Sets the calling thread's niceness by its kernel thread id, ignoring failure.
 */
#include "platform/media/cores.h"

#include <sys/resource.h>
#include <unistd.h>

namespace media {

void yieldToOtherWork(int niceness) {
  if (niceness > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
}

}  // namespace media
