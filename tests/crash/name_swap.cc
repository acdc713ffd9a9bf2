// name_swap A B: exchanges the two names back and forth, each swap one atomic exchange,
// until it is killed. The racer of the crash scripts.
#include <fcntl.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: name_swap A B\n", stderr);
    return 2;
  }
  for (;;) renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE);
}
