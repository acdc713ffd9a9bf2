/*
 * Lays out the library folder on disk and opens, matches, moves and removes the resource files in
 * it. Resource files live in resources/ or, once offloaded, in cloud/, and these functions reach
 * them through a descriptor of that folder. Moving and removing take a device and inode, usually
 * found first by recordedFile, so that another file which has taken the name is not treated as the
 * recorded one. Failures come back as an empty result, a message or a CatalogError, with the
 * reason mostly taken from errno.
 */
#include "platform/photos/library_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "photolib/library.h"
#include "platform/photos/catalog.h"

namespace photos {
namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr unsigned kLowNibble = 0x0f;

std::string homeFolder() {
  // An empty HOME counts as unset; the user database is asked next, and the root folder is the
  // last resort.
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// Reads errno, so no other call that may change it can come between the failure and this one.
std::string systemError(const std::string& context) {
  return context + ": " + std::strerror(errno) + ".";
}

void makeFolder(const std::string& path) {
  // Creating first and checking afterwards leaves no gap in which another process could make the
  // folder. An existing folder keeps its mode, and stat lets a link to a folder pass.
  if (::mkdir(path.c_str(), kPrivateFolder) == 0) return;
  if (errno == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    // EEXIST would only say that the path exists; this makes the message say that it is not a
    // folder.
    errno = ENOTDIR;
  }
  throw CatalogError(systemError("Cannot create the folder " + path));
}

void makeFolderWithParents(const std::string& path) {
  // Starts at 1 so that a leading slash does not ask for an empty path. For /a/b the loop makes /a
  // and the last call makes /a/b.
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') makeFolder(path.substr(0, i));
  makeFolder(path);
}

// A stored name comes from the catalog; one that could reach outside its folder is refused.
bool isPlainName(const std::string& name) {
  // A null byte is refused because c_str() would end there and open a file with a shorter name.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// resources/ or cloud/, links on the way to the library followed, none inside it.
support::UniqueFd openPlace(const std::string& folder, const char* place) {
  support::UniqueFd library(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!library) return library;
  return support::UniqueFd(
      ::openat(library.get(), place, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string cannotRead(int error) {
  return std::string("The resource cannot be read: ") + std::strerror(error) + ".";
}

}  // namespace

// Returns either an open descriptor or a message, never both. O_NONBLOCK and O_NOCTTY keep a pipe
// or terminal under that name from blocking or taking hold of the process before its type is
// checked.
OpenedResource openResourceFile(const std::string& folder, const std::string& storedName,
                                bool fromCloud) {
  if (!isPlainName(storedName)) return {{}, "The resource has no valid name in the library."};
  support::UniqueFd place(openPlace(folder, fromCloud ? "cloud" : "resources"));
  if (!place) return {{}, cannotRead(errno)};
  support::UniqueFd file(::openat(place.get(), storedName.c_str(),
                                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!file) return {{}, cannotRead(errno)};
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return {{}, cannotRead(errno)};
  if (!S_ISREG(st.st_mode)) return {{}, "The resource cannot be read: it is not a regular file."};
  return {std::move(file), std::nullopt};
}

std::string userLibraryFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored. With HOME set to /home/u the result is then
  // /home/u/.local/share/photo-library.
  std::string base = (data && data[0] == '/') ? std::string(data) : homeFolder() + "/.local/share";
  return base + "/photo-library";
}

void makeLibraryFolder(const std::string& folder) {
  makeFolderWithParents(folder);
  makeFolder(folder + "/resources");
  makeFolder(folder + "/cloud");
}

std::string localResourcePath(const std::string& folder, const std::string& storedName) {
  return folder + "/resources/" + storedName;
}

std::string cloudResourcePath(const std::string& folder, const std::string& storedName) {
  return folder + "/cloud/" + storedName;
}

support::UniqueFd createUnnamedFile(int folder, mode_t mode, const std::string& fallbackName,
                                    std::string& named) {
  support::UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  // These errors mean that unnamed files are not supported here, by the kernel or the file system;
  // others are returned as failures. Only the fallback sets named, which tells the caller that
  // there is a name to clean up.
  if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  named = fallbackName;
  return support::UniqueFd(
      ::openat(folder, named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool linkByDescriptor(int fd, int folder, const std::string& name) {
  // Linking through /proc gives a name to a file that has none. linkat does not replace an
  // existing file: it fails with EEXIST and this returns false.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::string newStoredName() {
  uuid_t id;
  uuid_generate_random(id);
  static const char digits[] = "0123456789abcdef";
  std::string name;
  // Sixteen bytes become 32 lower-case digits; the byte 0xa7 is written as a7.
  for (unsigned char byte : id) {
    name += digits[byte >> 4];
    name += digits[byte & kLowNibble];
  }
  return name;
}

std::string movedAsidePrefix() {
  return std::string("moved-aside-by-") + program_invocation_short_name + "-";
}

std::optional<support::FileIdentity> recordedFile(const std::string& folder,
                                                  const std::string& storedName, bool fromCloud,
                                                  const FileRecord& record) {
  OpenedResource file = openResourceFile(folder, storedName, fromCloud);
  struct stat st;
  if (!file.fd || ::fstat(file.fd.get(), &st) != 0) return std::nullopt;
  const support::FileIdentity found = support::identityOf(st);
  // The same device and inode settle it without reading the file. Otherwise, as for a library that
  // was copied elsewhere, the size must match, and the digest too if one is recorded.
  if (record.identity && found.device == record.identity->device &&
      found.inode == record.identity->inode)
    return found;
  if (st.st_size != record.size) return std::nullopt;
  if (!record.sha256.empty() && sha256OfFile(file.fd.get()) != record.sha256) return std::nullopt;
  return found;
}

void moveToCloud(const std::string& folder, const std::string& storedName,
                 support::FileIdentity file) {
  // Makes sure cloud/ is there, as the move needs both folders open; existing ones are left as
  // they are.
  makeLibraryFolder(folder);
  support::UniqueFd resources(openPlace(folder, "resources"));
  support::UniqueFd cloud(openPlace(folder, "cloud"));
  const std::string from = localResourcePath(folder, storedName);
  if (!resources || !cloud) throw CatalogError(systemError("Cannot offload " + from));
  support::Placement moved = support::moveFileByIdentity(resources.get(), storedName, cloud.get(),
                                                         storedName, file, movedAsidePrefix());
  if (moved.done) return;
  // errno still comes from the failed move. EEXIST gets its own wording, since the name in the way
  // is the one in cloud/.
  std::string failure = errno == EEXIST
                            ? "Cannot offload " + from + ": " +
                                  cloudResourcePath(folder, storedName) + " already exists."
                            : systemError("Cannot offload " + from);
  if (!moved.leftAs.empty())
    failure += " Another file that took its name was left as " +
               localResourcePath(folder, moved.leftAs) + ".";
  throw CatalogError(failure);
}

std::string removeOwnFile(int folder, const std::string& name, int fd) {
  // The identity is taken from the open descriptor, so only the file the caller holds is removed.
  // The result names where another file was left, and is empty if there was none or fstat failed.
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  return support::removeFileByIdentity(folder, name, support::identityOf(st), movedAsidePrefix())
      .leftAs;
}

void removeResourceFile(const std::string& folder, const std::string& storedName, bool fromCloud,
                        support::FileIdentity file) {
  support::UniqueFd place(openPlace(folder, fromCloud ? "cloud" : "resources"));
  // Nothing is reported if the folder cannot be opened or the file stays; the caller has already
  // deleted the record by then.
  if (place) support::removeFileByIdentity(place.get(), storedName, file, movedAsidePrefix());
}

}  // namespace photos
