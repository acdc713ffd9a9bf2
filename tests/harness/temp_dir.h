// A scratch folder for one test, removed with everything in it when the test ends.
#pragma once

#include <set>
#include <string>

namespace harness {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Small file helpers for tests.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// The names in folder whose files hold exactly these bytes: where a racer's file went.
std::set<std::string> names_holding(const std::string& folder, const std::string& bytes);
bool exists(const std::string& path);  // without following a final symbolic link

}  // namespace harness
