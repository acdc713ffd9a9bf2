#include "platform/photos/library_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "photolib/library.h"
#include "platform/photos/catalog.h"
#include "platform/support/write_all.h"

namespace photos {
namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
constexpr unsigned kLowNibble = 0x0f;

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string systemError(const std::string& context) {
  return context + ": " + std::strerror(errno) + ".";
}

void makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), kPrivateFolder) == 0) return;
  if (errno == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    errno = ENOTDIR;
  }
  throw CatalogError(systemError("Cannot create the folder " + path));
}

void makeFolderWithParents(const std::string& path) {
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') makeFolder(path.substr(0, i));
  makeFolder(path);
}

// A stored name comes from the catalog; one that could reach outside its folder is refused.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string cannotRead(int error) {
  return std::string("The resource cannot be read: ") + std::strerror(error) + ".";
}

}  // namespace

OpenedResource openResourceFile(const std::string& folder, const std::string& storedName,
                                bool fromCloud) {
  if (!isPlainName(storedName)) return {{}, "The resource has no valid name in the library."};
  support::UniqueFd library(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!library) return {{}, cannotRead(errno)};
  support::UniqueFd place(::openat(library.get(), fromCloud ? "cloud" : "resources",
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

std::string newStoredName() {
  uuid_t id;
  uuid_generate_random(id);
  static const char digits[] = "0123456789abcdef";
  std::string name;
  for (unsigned char byte : id) {
    name += digits[byte >> 4];
    name += digits[byte & kLowNibble];
  }
  return name;
}

long long copyIntoLibrary(const std::string& folder, const std::string& source,
                          const std::string& storedName) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw CatalogError(systemError("Cannot read " + source));
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    throw CatalogError("Cannot import " + source + ": it is not a regular file.");
  }
  makeLibraryFolder(folder);
  std::string target = localResourcePath(folder, storedName);
  int out =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (out < 0) {
    ::close(in);
    throw CatalogError(systemError("Cannot write into the library at " + folder));
  }
  std::vector<char> buffer(kCopyChunk);
  long long total = 0;
  bool ok = true;
  std::string failure;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = systemError("Cannot read " + source);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!support::writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
      failure = systemError("Cannot write into the library at " + folder);
      ok = false;
      break;
    }
    total += n;
  }
  ::close(in);
  if (::close(out) != 0 && ok) {
    failure = systemError("Cannot write into the library at " + folder);
    ok = false;
  }
  if (!ok) {
    ::unlink(target.c_str());
    throw CatalogError(failure);
  }
  return total;
}

void syncResources(const std::string& folder) {
  std::string path = folder + "/resources";
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) {
    std::string failure = systemError("Cannot write into the library at " + folder);
    if (fd >= 0) ::close(fd);
    throw CatalogError(failure);
  }
  ::close(fd);
}

void moveToCloud(const std::string& folder, const std::string& storedName) {
  makeLibraryFolder(folder);
  std::string from = localResourcePath(folder, storedName);
  std::string to = cloudResourcePath(folder, storedName);
  if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
    throw CatalogError(systemError("Cannot offload " + from));
}

void removeResourceFile(const std::string& folder, const std::string& storedName) {
  ::unlink(localResourcePath(folder, storedName).c_str());
  ::unlink(cloudResourcePath(folder, storedName).c_str());
  // Its preview derivative (see preview_cache.h) goes with it.
  ::unlink((folder + "/derivatives/" + storedName + ".jpg").c_str());
}

}  // namespace photos
