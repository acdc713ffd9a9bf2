/*
 * Copies the stored files of an asset into an already open folder, keeping their names and
 * modification times. exportAsset gets the resources from the editor and hands them one by one to
 * exportFile, which returns nothing on success or a sentence on failure, so one bad file does not
 * hold up the others. New files are created relative to the descriptor from openExportFolder; the
 * folder's path then serves only for messages.
 */
#include "photolib/library_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "photolib/commands.h"

namespace photos {
namespace {

constexpr std::size_t copyChunk = 1 << 18;
constexpr mode_t exportedFileMode = 0644;    // as cp makes it, before the umask
constexpr mode_t exportedFolderMode = 0777;  // as mkdir makes it, before the umask

std::string withError(const std::string& context) {
  return context + ": " + std::strerror(errno) + ".";
}

// A name that stays inside the folder: one path component, not "." or "..".
bool safeName(const std::string& name) {
  // A zero byte is refused because c_str() would end there: "a", zero, "b" would create a file
  // "a".
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool copyAll(int in, int out) {
  std::vector<char> buffer(copyChunk);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // write() may take fewer bytes than asked, so the rest is offered again from written onwards;
    // EINTR means a retry, not a failure.
    for (ssize_t written = 0; written < n;) {
      ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      written += w;
    }
  }
}

std::optional<std::string> exportFile(const StoredResource& resource, int folder,
                                      const std::string& folderPath) {
  const std::string& name = resource.originalFilename;
  std::string target = folderPath + "/" + name;
  if (!safeName(name)) return "Cannot export \"" + name + "\": the name is not a file name.";
  if (!resource.local) return "Cannot export " + name + ": its bytes are held only in the cloud.";
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO; the fstat() check then admits
  // regular files only.
  OwnedFd in(::open(resource.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return withError("Cannot export " + name + ": the library's copy cannot be read");
  // O_EXCL makes the check for a taken name and the creation one step, so no file can appear in
  // between and be overwritten.
  OwnedFd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       exportedFileMode));
  if (!out) {
    if (errno == EEXIST) return target + " already exists; it was left as it is.";
    return withError("Cannot write " + target);
  }
  bool ok = copyAll(in.get(), out.get());
  // The copy keeps the original's modification time, as cp -p and rsync -t do.
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  // The times are set after the last write, which would change them again, and before fsync() so
  // that it covers them too.
  if (ok) ok = ::futimens(out.get(), times) == 0;
  if (ok) ok = ::fsync(out.get()) == 0;
  // Built before the clean-up, whose own calls could change errno.
  std::string failure = ok ? "" : withError("Cannot write " + target);
  if (!ok) {
    // out must still be open here: removeOwnFile uses it to tell whether the name still stands for
    // this file.
    std::string leftAs = removeOwnFile(folder, name, out.get());
    if (!leftAs.empty())
      failure += " Another file that took its name was left as " + folderPath + "/" + leftAs + ".";
  }
  // close() stands first in the condition so that it also runs after a failed copy; its error is
  // reported only if nothing failed earlier.
  if (::close(out.release()) != 0 && ok) {
    failure = withError("Cannot write " + target);
    ok = false;
  }
  if (!ok) return failure;
  return std::nullopt;
}

}  // namespace

OwnedFd openExportFolder(const std::string& path) {
  OwnedFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A missing folder is made (its parent must exist), and opened without following a link
  // that might have taken its place meanwhile.
  if (!folder && errno == ENOENT && ::mkdir(path.c_str(), exportedFolderMode) == 0)
    folder = OwnedFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) throw CommandError(withError("Cannot export into " + path));
  return folder;
}

std::vector<std::string> exportAsset(LibraryEditor& editor, const std::string& identifier,
                                     int folder, const std::string& folderPath) {
  auto resources = editor.storedResources(identifier);
  if (!resources) throw CommandError("No asset has the identifier \"" + identifier + "\".");
  std::vector<std::string> problems;
  for (const StoredResource& resource : *resources)
    if (auto problem = exportFile(resource, folder, folderPath)) problems.push_back(*problem);
  return problems;
}

}  // namespace photos
