#include "platform/photos/resource_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/photos/catalog.h"
#include "platform/photos/library_folder.h"
#include "platform/support/removal.h"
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
  return support::renameNoReplace(dir, from, dir, to);
}

// Unlinks `name` only when it is a link of `file`, moved out of reach first.
void unlinkIfSameFile(int dir, const std::string& name, support::FileIdentity file) {
  support::removeFileByIdentity(dir, name, file, movedAsidePrefix());
}

void unlinkIfSameFile(int dir, const std::string& name, const struct stat& file) {
  unlinkIfSameFile(dir, name, support::identityOf(file));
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
        discardInterrupted(stored);
      }
    }
  }
  ::flock(resources_.get(), LOCK_SH);
  exclusive_ = false;
  return dropped;
}

StagedFile ResourceStage::stage(int source, const std::string& sourceName) const {
  StagedFile file;
  file.storedName = newStoredName();
  std::string staging = stagingName(file.storedName);
  support::UniqueFd out(::openat(resources_.get(), staging.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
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
  if (failure.empty() && ::fdatasync(out.get()) != 0)
    failure = systemError("Cannot write into the library at " + folder_);
  if (failure.empty() && ::close(out.release()) != 0)
    failure = systemError("Cannot write into the library at " + folder_);
  if (!failure.empty()) {
    unlinkIfSameFile(resources_.get(), staging, created);
    throw CatalogError(failure);
  }
  file.sha256 = finalHex(digest.get());
  file.device = static_cast<std::uint64_t>(created.st_dev);
  file.inode = static_cast<std::uint64_t>(created.st_ino);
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

void ResourceStage::discard(const StagedFile& file) const {
  const support::FileIdentity identity{file.device, file.inode};
  unlinkIfSameFile(resources_.get(), file.storedName, identity);
  unlinkIfSameFile(resources_.get(), stagingName(file.storedName), identity);
}

bool ResourceStage::withdraw(const std::string& storedName, support::FileIdentity file) const {
  return support::moveFileByIdentity(resources_.get(), storedName, resources_.get(),
                                     stagingName(storedName), file, movedAsidePrefix())
      .done;
}

void ResourceStage::restore(const std::string& storedName, support::FileIdentity file) const {
  support::moveFileByIdentity(resources_.get(), stagingName(storedName), resources_.get(),
                              storedName, file, movedAsidePrefix());
}

void ResourceStage::discardInterrupted(const std::string& storedName) const {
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
