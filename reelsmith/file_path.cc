/*
 * Splits and joins paths purely as text, never asking the file system, so links and ".." stay as
 * written.
 */
#include "reelsmith/file_path.h"

namespace reelsmith {
namespace {

std::string withoutTrailingSlashes(const std::string& path) {
  // Stopping at one character keeps the root: "///" becomes "/", not an empty string.
  std::string::size_type end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

}  // namespace

std::string lastPathComponent(const std::string& path) {
  std::string trimmed = withoutTrailingSlashes(path);
  if (trimmed == "/") return trimmed;
  std::string::size_type slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string containingFolder(const std::string& path) {
  std::string trimmed = withoutTrailingSlashes(path);
  std::string::size_type slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // The cut can leave slashes of its own: "/a//m.mp4" is cut to "/a/", then trimmed to "/a".
  return withoutTrailingSlashes(trimmed.substr(0, slash));
}

std::string pathInFolder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace reelsmith
