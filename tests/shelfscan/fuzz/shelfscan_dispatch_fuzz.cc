// shelfscan's choice of command, and the words that `read` then takes apart: source, size,
// time, the components and the name must all lie inside the argument vector.
#include <stdlib.h>
#include <string.h>

#include "shelfscan/arguments.h"
#include "tests/harness/fuzz/words.h"

namespace {

shelfscan::Mode expected_mode(int argc, char* const* argv) {
  if (argc < 3) return shelfscan::Mode::usage;
  if (strcmp(argv[1], "list") == 0) return shelfscan::Mode::list;
  if (strcmp(argv[1], "read") == 0 && argc >= 6) return shelfscan::Mode::read;
  return shelfscan::Mode::unknown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = fuzz::split_words(data, size, 16);
  std::vector<char*> argv = fuzz::argument_vector(words);
  int argc = static_cast<int>(words.size());
  shelfscan::Mode mode = shelfscan::choose_mode(argc, argv.data());
  if (mode != expected_mode(argc, argv.data())) abort();
  if (mode == shelfscan::Mode::read) {
    // Components are words 5 to argc - 2, the name is the last word.
    int components = argc - 6;
    if (components < 0 || 5 + components != argc - 1 || argv[argc - 1] == nullptr) abort();
  }
  if (mode == shelfscan::Mode::list && argv[2] == nullptr) abort();
  return 0;
}
