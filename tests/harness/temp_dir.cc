/*
 * Gives a test a scratch folder of its own and the small file helpers to fill and inspect it. The
 * folder lives exactly as long as its TempDir object, so paths built from it must not be used
 * afterwards. Reading and writing throw when a file cannot be opened, while cleanup ignores
 * errors.
 */
#include "harness/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/phototools-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so the pattern holds the real folder name only
  // after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code keeps these calls from throwing filesystem errors; an exception leaving a
  // destructor would end the whole test process.
  std::error_code ignored;
  // Tests may leave folders without write permission behind; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> names_holding(const std::string& folder, const std::string& bytes) {
  std::set<std::string> found;
  DIR* entries = ::opendir(folder.c_str());
  // A folder that cannot be opened yields an empty set, just like one without a match.
  while (struct dirent* entry = entries ? ::readdir(entries) : nullptr) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && read_file(folder + "/" + name) == bytes) found.insert(name);
  }
  if (entries) ::closedir(entries);
  return found;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace harness
