// The command table: which procedure a command word runs, and with how many words.
#pragma once

namespace drivewarden {

struct Command {
  const char* word;
  int words;  // the whole command line, program name included
  void (*run)(int target, char** args);
};

// The first entry whose word and word count both match, or nullptr: a known word with
// another count is as unknown as a misspelt one.
const Command* find_command(const char* word, int words);

}  // namespace drivewarden
