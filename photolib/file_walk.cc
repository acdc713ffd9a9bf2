/*
 * Turns the paths given to an import into one flat list of files, with skipped entries and
 * failures collected beside it. walkImportPaths tells files from folders; walkFolder goes down a
 * folder depth first, asking classify what to do with an entry. One WalkResult is passed through
 * the whole recursion and appended to, so an unreadable entry does not stop the walk.
 */
#include "photolib/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "photolib/media_probe.h"
#include "photolib/owned_fd.h"

namespace photos {
namespace {

// Reads errno, so it must run before another call can change it.
std::string cannotRead(const std::string& path) {
  return "Cannot read " + path + ": " + std::strerror(errno) + ".";
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

enum class EntryKind { skipped, folder, file, unreadable };

// Tests for a folder on the entry itself, before links are followed, so a link to a folder reaches
// the last test and is skipped.
EntryKind classify(int dir, const std::string& name) {
  struct stat st;
  if (name[0] == '.') return EntryKind::skipped;  // hidden
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::unreadable;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  // A link counts for what it leads to, when that is a file; dangling links and links to
  // folders or devices are skipped.
  if (S_ISLNK(st.st_mode) && ::fstatat(dir, name.c_str(), &st, 0) != 0) return EntryKind::skipped;
  bool media = S_ISREG(st.st_mode) && hasMediaExtension(name);
  return media ? EntryKind::file : EntryKind::skipped;
}

// Takes over fd: closedir() closes it at the end, or close() when fdopendir() fails. It stays open
// while subfolders are walked, so nesting costs one descriptor a level.
void walkFolder(int fd, const std::string& path, WalkResult& result) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    result.problems.push_back({cannotRead(path), false, path});
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  // readdir() promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string child = joined(path, name);
    switch (classify(::dirfd(dir), name)) {
      case EntryKind::skipped:
        ++result.skipped;
        result.ignored.push_back(child);
        break;
      case EntryKind::unreadable:
        result.problems.push_back({cannotRead(child), false, child});
        break;
      case EntryKind::file:
        result.files.push_back(child);
        break;
      case EntryKind::folder: {
        // O_NOFOLLOW makes the open fail if a link has replaced the folder since classify looked.
        int sub =
            ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
          result.problems.push_back({cannotRead(child), false, child});
        else
          walkFolder(sub, child, result);
        break;
      }
    }
  }
  ::closedir(dir);
}

}  // namespace

WalkResult walkImportPaths(const std::vector<std::string>& paths) {
  WalkResult result;
  for (const std::string& path : paths) {
    struct stat st;
    // stat() follows links, so a folder link named by the user is walked, unlike one met inside a
    // folder.
    if (::stat(path.c_str(), &st) != 0) {
      result.problems.push_back({cannotRead(path), false, path});
    } else if (S_ISDIR(st.st_mode)) {
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0)
        result.problems.push_back({cannotRead(path), false, path});
      else
        walkFolder(fd, path, result);
    } else if (S_ISREG(st.st_mode)) {
      result.files.push_back(path);
    } else {
      result.problems.push_back(
          {"Cannot import " + path + ": it is not a file or folder.", true, path});
    }
  }
  return result;
}

}  // namespace photos
