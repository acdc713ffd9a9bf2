#include "platform/photos/resource_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/photos/catalog.h"
#include "platform/photos/library_folder.h"
#include "platform/support/write_all.h"

namespace photos {
namespace {

constexpr const char* stagingPrefix = ".import-";
constexpr std::size_t copyChunk = 1 << 18;
constexpr std::size_t storedNameLength = 32;
constexpr mode_t resourceFileMode = 0600;  // the library is the user's own
constexpr unsigned char lowNibble = 15;

std::string systemError(const std::string& context) {
  return context + ": " + std::strerror(errno) + ".";
}

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

Digest newSha256() {
  Digest digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    throw CatalogError("Cannot compute a SHA-256 digest.");
  return digest;
}

std::string finalHex(EVP_MD_CTX* digest) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest, bytes, &length) != 1)
    throw CatalogError("Cannot compute a SHA-256 digest.");
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & lowNibble];
  }
  return text;
}

// Reads from an offset, so a descriptor shared with the media probe needs no seeking.
ssize_t readAt(int fd, char* buffer, std::size_t size, off_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, buffer, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The stored name inside a staging name, or empty when the name is not one of ours.
std::string storedNameOf(const std::string& entry) {
  if (!entry.starts_with(stagingPrefix)) return {};
  std::string stored = entry.substr(std::strlen(stagingPrefix));
  if (stored.size() != storedNameLength ||
      stored.find_first_not_of("0123456789abcdef") != std::string::npos)
    return {};
  return stored;
}

bool renameNoReplace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // Stored names are random, so on a file system that cannot rename exclusively a plain
  // rename replaces nothing either.
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

bool sameFile(int dir, const std::string& name, const struct stat& file) {
  struct stat named;
  return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

// A fresh name of this process's own in resources/, which the sweep never takes for a
// staging name.
std::string asideName() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    random =
        static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::time(nullptr));
  constexpr std::size_t kHexDigits = 16;  // 64 random bits
  char digits[kHexDigits + 1];
  (void)std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return std::string(".moved-aside-") + digits;
}

// Unlinks `name` only when it is a link of `file`. A name checked and then unlinked may
// name another file by then, so the name is first moved to a fresh one; only what arrived
// there and is that file goes, anything else goes back without replacing what took the
// name meanwhile (and otherwise stays under the fresh name).
void unlinkIfSameFile(int dir, const std::string& name, const struct stat& file) {
  if (!sameFile(dir, name, file)) return;
  std::string aside = asideName();
  if (!renameNoReplace(dir, name, aside)) return;
  if (sameFile(dir, aside, file)) {
    ::unlinkat(dir, aside.c_str(), 0);
    return;
  }
  renameNoReplace(dir, aside, name);
}

}  // namespace

std::string stagingName(const std::string& storedName) { return stagingPrefix + storedName; }

std::optional<std::string> sha256OfFile(int fd) {
  Digest digest = newSha256();
  std::vector<char> buffer(copyChunk);
  for (off_t offset = 0;;) {
    ssize_t n = readAt(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  return finalHex(digest.get());
}

ResourceStage::ResourceStage(const std::string& folder) : folder_(folder) {
  makeLibraryFolder(folder_);
  std::string path = folder_ + "/resources";
  resources_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!resources_) throw CatalogError(systemError("Cannot open the folder " + path));
  exclusive_ = ::flock(resources_.get(), LOCK_EX | LOCK_NB) == 0;
  if (!exclusive_ && ::flock(resources_.get(), LOCK_SH) != 0)
    throw CatalogError(systemError("Cannot lock the folder " + path));
}

int ResourceStage::sweep(const std::function<bool(const std::string&)>& isRecorded) {
  if (!exclusive_) return 0;
  int dropped = 0;
  if (DIR* dir = ::fdopendir(::dup(resources_.get()))) {
    std::vector<std::string> staged;
    while (dirent* entry = ::readdir(dir))
      if (!storedNameOf(entry->d_name).empty()) staged.push_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& entry : staged) {
      std::string stored = storedNameOf(entry);
      if (isRecorded(stored)) {
        // Killed after the record: only the staging name may be left to drop, and only
        // while the stored name holds the same file.
        struct stat st;
        bool linked = ::fstatat(resources_.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!linked)
          linked = !renameNoReplace(resources_.get(), entry, stored) &&
                   ::fstatat(resources_.get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (linked) unlinkIfSameFile(resources_.get(), entry, st);
      } else {
        ++dropped;
        discard(stored);
      }
    }
  }
  ::flock(resources_.get(), LOCK_SH);
  exclusive_ = false;
  return dropped;
}

StagedFile ResourceStage::stage(int source, const std::string& sourceName,
                                support::UniqueFd* copy) const {
  StagedFile file;
  file.storedName = newStoredName();
  std::string staging = stagingName(file.storedName);
  support::UniqueFd out(::openat(resources_.get(), staging.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 resourceFileMode));
  struct stat created;
  if (!out || ::fstat(out.get(), &created) != 0)
    throw CatalogError(systemError("Cannot write into the library at " + folder_));
  Digest digest = newSha256();
  std::vector<char> buffer(copyChunk);
  std::string failure;
  for (;;) {
    ssize_t n = readAt(source, buffer.data(), buffer.size(), file.size);
    if (n < 0) {
      failure = systemError("Cannot read " + sourceName);
      break;
    }
    if (n == 0) break;
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(n));
    if (!support::writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
      failure = systemError("Cannot write into the library at " + folder_);
      break;
    }
    file.size += n;
  }
  // The copy keeps the file's modification time, for exports to hand back.
  struct stat st;
  if (failure.empty() && ::fstat(source, &st) == 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::futimens(out.get(), times);
  }
  if (failure.empty() && ::fdatasync(out.get()) != 0)
    failure = systemError("Cannot write into the library at " + folder_);
  if (failure.empty() && copy)
    *copy = std::move(out);
  else if (failure.empty() && ::close(out.release()) != 0)
    failure = systemError("Cannot write into the library at " + folder_);
  if (!failure.empty()) {
    unlinkIfSameFile(resources_.get(), staging, created);
    throw CatalogError(failure);
  }
  file.sha256 = finalHex(digest.get());
  return file;
}

void ResourceStage::syncNames() const {
  if (::fsync(resources_.get()) != 0)
    throw CatalogError(systemError("Cannot write into the library at " + folder_));
}

void ResourceStage::link(const std::string& storedName) const {
  if (::linkat(resources_.get(), stagingName(storedName).c_str(), resources_.get(),
               storedName.c_str(), 0) != 0)
    throw CatalogError(systemError("Cannot write into the library at " + folder_));
}

void ResourceStage::settle(const std::string& storedName) const {
  // The staging name goes only as a second link of the recorded file.
  struct stat recorded;
  if (::fstatat(resources_.get(), storedName.c_str(), &recorded, AT_SYMLINK_NOFOLLOW) == 0)
    unlinkIfSameFile(resources_.get(), stagingName(storedName), recorded);
}

bool ResourceStage::withdraw(const std::string& storedName) const {
  return renameNoReplace(resources_.get(), storedName, stagingName(storedName));
}

void ResourceStage::restore(const std::string& storedName) const {
  renameNoReplace(resources_.get(), stagingName(storedName), storedName);
}

void ResourceStage::discard(const std::string& storedName) const {
  std::string staging = stagingName(storedName);
  struct stat ours, stored;
  if (::fstatat(resources_.get(), staging.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (::fstatat(resources_.get(), storedName.c_str(), &stored, AT_SYMLINK_NOFOLLOW) == 0 &&
      (stored.st_dev != ours.st_dev || stored.st_ino != ours.st_ino)) {
    // The stored name holds another file. One with a second link elsewhere is the staged
    // file itself, its names exchanged by someone else: then nothing here is surely ours.
    // Otherwise that file only happens to have the name and stays; the staging name goes.
    if (stored.st_nlink < 2) unlinkIfSameFile(resources_.get(), staging, ours);
    return;
  }
  unlinkIfSameFile(resources_.get(), storedName, ours);
  unlinkIfSameFile(resources_.get(), staging, ours);
}

}  // namespace photos
