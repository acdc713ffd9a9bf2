/*
 * Turns the paths given for an import into a flat list of files, along with the problems met and a
 * count of entries passed over. walkImportPaths classifies each given path, and walkFolder
 * descends recursively, appending to the same WalkResult. A failure is recorded as a problem and
 * the walk goes on with the next entry. A file named directly is taken whatever its extension,
 * while one found in a folder must pass hasMediaExtension.
 */
#include "platform/photos/photolib/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/photos/photolib/media_probe.h"
#include "platform/support/unique_fd.h"

namespace photos {
namespace {

// Reads errno, so it must run before close or any other call that could change it.
std::string cannotRead(const std::string& path) {
  return "Cannot read " + path + ": " + std::strerror(errno) + ".";
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Takes ownership of fd: closedir closes it once fdopendir has succeeded, and the failure branch
// closes it otherwise. The stream stays open during recursion, so each nesting level holds a
// descriptor.
void walkFolder(int fd, const std::string& path, WalkResult& result) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    result.problems.push_back({cannotRead(path), false});
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string child = joined(path, name);
    struct stat st;
    if (name[0] == '.') {
      ++result.skipped;
    } else if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result.problems.push_back({cannotRead(child), false});
    } else if (S_ISDIR(st.st_mode)) {
      // If the entry became a link after the fstatat, O_NOFOLLOW makes this open fail instead of
      // leaving the tree.
      int sub =
          ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0)
        result.problems.push_back({cannotRead(child), false});
      else
        walkFolder(sub, child, result);
    } else if (S_ISLNK(st.st_mode) &&
               (::fstatat(::dirfd(dir), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))) {
      // The second fstatat replaced st with the link's target, so a link to a regular file goes on
      // to the extension test under its own name.
      ++result.skipped;  // dangling, or a link to a folder or device
    } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      ++result.skipped;
    } else if (!hasMediaExtension(name)) {
      ++result.skipped;
    } else {
      result.files.push_back(child);
    }
  }
  ::closedir(dir);
}

}  // namespace

WalkResult walkImportPaths(const std::vector<std::string>& paths) {
  WalkResult result;
  for (const std::string& path : paths) {
    struct stat st;
    // stat follows links, so a link to a folder is walked when given directly, unlike one met
    // inside a folder.
    if (::stat(path.c_str(), &st) != 0) {
      result.problems.push_back({cannotRead(path), false});
    } else if (S_ISDIR(st.st_mode)) {
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0)
        result.problems.push_back({cannotRead(path), false});
      else
        walkFolder(fd, path, result);
    } else if (S_ISREG(st.st_mode)) {
      result.files.push_back(path);
    } else {
      result.problems.push_back({"Cannot import " + path + ": it is not a file or folder.", true});
    }
  }
  return result;
}

}  // namespace photos
