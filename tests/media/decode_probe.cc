// Decodes one photo the way a frame does, for tests that watch the decoder from outside
// (its peak memory). Exit status 0 when the photo is unreadable, 1 when it decoded.
#include <sys/resource.h>

#include <cstdio>

#include "reelsmith/media.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: media_decode_probe PHOTO\n", stderr);
    return 2;
  }
#ifndef PHOTOTOOLS_SANITIZE
  // A backstop should the size check ever go: a failed allocation, not a machine in swap.
  struct rlimit cap = {4ul << 30, 4ul << 30};
  setrlimit(RLIMIT_AS, &cap);
#endif
  return media::createUprightThumbnail(argv[1], 1920) == nullptr ? 0 : 1;
}
