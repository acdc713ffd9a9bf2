// drivewarden's command table: a command runs only with its own word and its own word
// count, so that every procedure finds exactly the arguments it reads.
#include <stdlib.h>
#include <string.h>

#include "drivewarden/dispatch.h"
#include "tests/harness/fuzz/words.h"

namespace {

struct Expected {
  const char* word;
  int words;
};

constexpr Expected kTable[] = {
    {"mkdir", 6},   {"atomic", 7},  {"append", 6},  {"truncate", 9},     {"stage", 6},
    {"private", 6}, {"publish", 9}, {"remove", 11}, {"removeclaim", 11},
};

const Expected* expected_command(const char* word, int words) {
  for (const Expected& entry : kTable) {
    if (entry.words == words && strcmp(entry.word, word) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = fuzz::split_words(data, size, 16);
  std::vector<char*> argv = fuzz::argument_vector(words);
  int argc = static_cast<int>(words.size());
  if (argc < 2) return 0;
  const drivewarden::Command* found = drivewarden::find_command(argv[1], argc);
  const Expected* expected = expected_command(argv[1], argc);
  if ((found == nullptr) != (expected == nullptr)) abort();
  if (found == nullptr) return 0;
  if (strcmp(found->word, argv[1]) != 0 || found->words != argc || found->run == nullptr) abort();
  // The procedure reads the words after `ino`; all of them are there, and no more.
  if (argv[found->words] != nullptr) abort();
  return 0;
}
