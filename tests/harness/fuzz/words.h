// Turns fuzz input into what a program gets: NUL-free texts, and argument vectors whose
// words are separated by NUL bytes in the input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

// The input up to its first NUL byte, as one argument word.
inline std::string first_word(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  return text.substr(0, text.find('\0'));
}

// Every NUL-separated word of the input, at most `limit` of them.
inline std::vector<std::string> split_words(const uint8_t* data, size_t size, size_t limit) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size && words.size() <= limit; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (words.size() > limit) words.resize(limit);
  return words;
}

// argv for `words`, ended by a null pointer as exec leaves it.
inline std::vector<char*> argument_vector(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace fuzz
