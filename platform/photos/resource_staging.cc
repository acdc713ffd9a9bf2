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
#include <limits>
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
    // The high half of the byte comes first, so 0xa7 becomes "a7".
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

// What a staging name tells: the stored name, and the inode of the file it was made for
// (names from before inodes were part of them have none). Empty when not one of ours.
struct StagingEntry {
  std::string storedName;
  std::optional<std::uint64_t> inode;
};

StagingEntry parseStagingName(const std::string& entry) {
  if (!entry.starts_with(stagingPrefix)) return {};
  std::string stored = entry.substr(std::strlen(stagingPrefix));
  std::optional<std::uint64_t> inode;
  if (stored.size() > storedNameLength + 1 && stored[storedNameLength] == '.') {
    const std::string digits = stored.substr(storedNameLength + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > std::numeric_limits<std::uint64_t>::digits10)
      return {};
    inode = std::stoull(digits);
    stored.resize(storedNameLength);
  }
  if (stored.size() != storedNameLength ||
      stored.find_first_not_of("0123456789abcdef") != std::string::npos)
    return {};
  return {stored, inode};
}

std::string storedNameOf(const std::string& entry) { return parseStagingName(entry).storedName; }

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

std::string stagingName(const StagedFile& file) {
  return stagingPrefix + file.storedName + "." + std::to_string(file.inode);
}

// Hashes from the first byte wherever the descriptor's own offset stands. A failed read gives
// nullopt, while a digest that cannot be set up or finished throws.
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
  // The exclusive lock is granted only when no other stage holds the folder. Otherwise the shared
  // lock waits until an exclusive holder has finished its sweep.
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
    struct stat folder;
    const bool known = ::fstat(resources_.get(), &folder) == 0;
    for (const std::string& entry : staged) {
      StagingEntry staging = parseStagingName(entry);
      const std::string& stored = staging.storedName;
      if (staging.inode && known) {
        finishInterrupted(
            {stored, 0, {}, static_cast<std::uint64_t>(folder.st_dev), *staging.inode},
            isRecorded(stored), dropped);
      } else if (isRecorded(stored)) {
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

StagedFile ResourceStage::stage(int source, const std::string& sourceName,
                                support::UniqueFd* copy) const {
  StagedFile file;
  file.storedName = newStoredName();
  // Unnamed until it is whole, then named through its descriptor with its inode in the
  // name, so that nothing but this very file is ever taken for it. Where the file system
  // has no unnamed files, it is written under the older form of the name first. Open for
  // reading too: the import probes and decodes the copy it made.
  std::string unfinished;
  support::UniqueFd out = createUnnamedFile(resources_.get(), resourceFileMode,
                                            stagingPrefix + file.storedName, unfinished);
  struct stat created;
  if (!out || ::fstat(out.get(), &created) != 0)
    throw CatalogError(systemError("Cannot write into the library at " + folder_));
  file.device = static_cast<std::uint64_t>(created.st_dev);
  file.inode = static_cast<std::uint64_t>(created.st_ino);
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
  const std::string writeFailure = "Cannot write into the library at " + folder_;
  if (failure.empty() && ::fdatasync(out.get()) != 0) failure = systemError(writeFailure);
  if (failure.empty() && !linkByDescriptor(out.get(), resources_.get(), stagingName(file)))
    failure = systemError(writeFailure);
  if (failure.empty() && copy) {
    *copy = std::move(out);
  } else if (::close(out.release()) != 0 && failure.empty()) {
    failure = systemError(writeFailure);
    unlinkIfSameFile(resources_.get(), stagingName(file), created);
  }
  if (!unfinished.empty()) unlinkIfSameFile(resources_.get(), unfinished, created);
  if (!failure.empty()) throw CatalogError(failure);
  file.sha256 = finalHex(digest.get());
  return file;
}

// Syncing a file's data does not make its directory entry durable; that takes an fsync of the
// folder itself.
void ResourceStage::syncNames() const {
  if (::fsync(resources_.get()) != 0)
    throw CatalogError(systemError("Cannot write into the library at " + folder_));
}

void ResourceStage::link(const StagedFile& file) const {
  if (::linkat(resources_.get(), stagingName(file).c_str(), resources_.get(),
               file.storedName.c_str(), 0) != 0)
    throw CatalogError(systemError("Cannot write into the library at " + folder_));
  // The staging name may have been exchanged for another file's meanwhile.
  if (!support::namesFile(resources_.get(), file.storedName, {file.device, file.inode}))
    throw CatalogError("Cannot write into the library at " + folder_ +
                       ": its files were changed during the import.");
}

void ResourceStage::settle(const StagedFile& file) const {
  // The staging name goes only as a second link of the recorded file.
  if (support::namesFile(resources_.get(), file.storedName, {file.device, file.inode}))
    unlinkIfSameFile(resources_.get(), stagingName(file),
                     support::FileIdentity{file.device, file.inode});
}

void ResourceStage::discard(const StagedFile& file) const {
  const support::FileIdentity identity{file.device, file.inode};
  unlinkIfSameFile(resources_.get(), file.storedName, identity);
  unlinkIfSameFile(resources_.get(), stagingName(file), identity);
}

bool ResourceStage::withdraw(const std::string& storedName, support::FileIdentity file) const {
  return support::moveFileByIdentity(resources_.get(), storedName, resources_.get(),
                                     stagingName({storedName, 0, {}, file.device, file.inode}),
                                     file, movedAsidePrefix())
      .done;
}

void ResourceStage::restore(const std::string& storedName, support::FileIdentity file) const {
  support::moveFileByIdentity(resources_.get(),
                              stagingName({storedName, 0, {}, file.device, file.inode}),
                              resources_.get(), storedName, file, movedAsidePrefix());
}

void ResourceStage::finishInterrupted(const StagedFile& file, bool recorded, int& dropped) const {
  if (!recorded) {
    ++dropped;
    discard(file);
    return;
  }
  // Killed after the record: the file keeps its stored name, and only then does the
  // staging name go.
  const support::FileIdentity identity{file.device, file.inode};
  if (!support::namesFile(resources_.get(), file.storedName, identity))
    support::moveFileByIdentity(resources_.get(), stagingName(file), resources_.get(),
                                file.storedName, identity, movedAsidePrefix());
  settle(file);
}

void ResourceStage::discardInterrupted(const std::string& storedName) const {
  std::string staging = stagingPrefix + storedName;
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
