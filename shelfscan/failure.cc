#include "shelfscan/failure.h"

#include <stdio.h>
#include <stdlib.h>

namespace shelfscan {

namespace {
constexpr int kFailureStatus = 2;
}

void fail_message(const char* text) {
  // One formatted call, so the message leaves the unbuffered stream in one write. A
  // refused message changes nothing: the status still says it failed.
  (void)fprintf(stderr, "%s\n", text);
  exit(kFailureStatus);
}

void fail_system(const char* context) {
  perror(context);
  exit(kFailureStatus);
}

void fail_silently() { exit(kFailureStatus); }

}  // namespace shelfscan
