// Publish mode's word checks on any words, in a scratch folder of its own: a destination
// holding "stage/movie.mp4". The movie moves only for valid names, the staging folder's
// name and the four exact identity texts; otherwise nothing moves and the error is the
// rule's. Input: NUL-separated words (staging name, final name, then destination device and
// inode, staging device and inode), where "%" in an identity word stands for the real text.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reelsmith/publish.h"

namespace {

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/reelsmith-publish-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    root = pattern;
    destination = root + "/d";
    staging = destination + "/stage";
    movie = staging + "/movie.mp4";
    if (mkdir(destination.c_str(), 0700) != 0 || mkdir(staging.c_str(), 0700) != 0) abort();
    FILE* file = fopen(movie.c_str(), "w");
    if (!file || fputs("movie", file) < 0 || fclose(file) != 0) abort();
    identity = {deviceOf(destination), inodeOf(destination), deviceOf(staging), inodeOf(staging)};
  }
  ~Scratch() {
    unlink(movie.c_str());
    rmdir(staging.c_str());
    rmdir(destination.c_str());
    rmdir(root.c_str());
  }
  static std::string deviceOf(const std::string& path) {
    return std::to_string(statOf(path).st_dev);
  }
  static std::string inodeOf(const std::string& path) {
    return std::to_string(statOf(path).st_ino);
  }
  static struct stat statOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) abort();
    return st;
  }
  std::string root, destination, staging, movie;
  std::vector<std::string> identity;
};

class Captured : public reelsmith::Streams {
 public:
  void writeOutput(std::string_view bytes) override { out += bytes; }
  void writeError(std::string_view) override { abort(); }  // publishMovie reports by its result
  std::string out;
};

std::vector<std::string> splitWords(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size && words.size() <= 6; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back().push_back(static_cast<char>(data[i]));
  }
  words.resize(6);
  return words;
}

std::string withIdentity(const std::string& word, const std::string& real) {
  std::string::size_type mark = word.find('%');
  return mark == std::string::npos ? word : word.substr(0, mark) + real + word.substr(mark + 1);
}

bool followsNameRule(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/') return false;
  return true;
}

void check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  std::vector<std::string> words = splitWords(data, size);
  std::vector<std::string> arguments = {scratch.destination, words[0], words[1]};
  for (int i = 0; i < 4; ++i) arguments.push_back(withIdentity(words[2 + i], scratch.identity[i]));

  Captured streams;
  reelsmith::Status status = reelsmith::publishMovie(arguments, streams);

  const std::string& stagingName = arguments[1];
  const std::string& finalName = arguments[2];
  bool namesValid = followsNameRule(stagingName) && followsNameRule(finalName);
  bool identitiesMatch = true;
  for (int i = 0; i < 4; ++i)
    identitiesMatch = identitiesMatch && arguments[3 + i] == scratch.identity[i];
  bool opens = namesValid && stagingName == "stage" && identitiesMatch;

  if (!namesValid) {
    check(status.description() == "The movie settings are invalid.");
  } else if (!opens || finalName.size() > 255) {
    check(status.description() ==
          "Could not safely save the movie in this folder. Choose another folder and try again.");
  } else if (finalName == "stage") {
    check(status.ok() && streams.out == "occupied\n");
  } else {
    check(status.ok() && streams.out == "published\n");
    std::string published = scratch.destination + "/" + finalName;
    check(rename(published.c_str(), scratch.movie.c_str()) == 0);  // back for the next input
  }
  if (!status.ok()) check(streams.out.empty());
  check(access(scratch.movie.c_str(), F_OK) == 0);
  return 0;
}
