#include "reelsmith/silent_movie.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "reelsmith/owned_fd.h"

namespace reelsmith {
namespace {

constexpr std::string_view silentPrefix = "silent-";
constexpr std::string_view silentSuffix = ".mp4";
constexpr std::size_t uuidTextLength = 36;
// Where the hyphens of the canonical text stand: groups of 8, 4, 4, 4 and 12 digits.
constexpr std::size_t uuidHyphens[] = {8, 13, 18, 23};

// Exactly the names silentMovieName makes.
bool isSilentMovieName(std::string_view name) {
  if (name.size() != silentPrefix.size() + uuidTextLength + silentSuffix.size() ||
      !name.starts_with(silentPrefix) || !name.ends_with(silentSuffix)) {
    return false;
  }
  std::string_view uuid = name.substr(silentPrefix.size(), uuidTextLength);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    bool hyphenPlace =
        std::find(std::begin(uuidHyphens), std::end(uuidHyphens), i) != std::end(uuidHyphens);
    char c = uuid[i];
    bool upperHex = std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
    if (hyphenPlace ? c != '-' : !upperHex) return false;
  }
  return true;
}

// Removes the entry when nobody holds it locked and the name still holds what was opened.
void removeIfStale(int folder, const char* name) {
  OwnedFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat opened, named;
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live run's
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return;
  }
  ::unlinkat(folder, name, 0);
}

}  // namespace

std::string silentMovieName() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[uuidTextLength + 1];
  uuid_unparse_upper(uuid, text);
  return std::string(silentPrefix) + text + std::string(silentSuffix);
}

void removeStaleSilentMovies(const std::string& folder) {
  OwnedFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.valid()) return;
  OwnedFd listing(::dup(folderFd.get()));
  if (!listing.valid()) return;
  DIR* entries = ::fdopendir(listing.get());
  if (entries == nullptr) return;
  listing.release();  // the listing owns it now
  while (struct dirent* entry = ::readdir(entries)) {
    if (isSilentMovieName(entry->d_name)) removeIfStale(folderFd.get(), entry->d_name);
  }
  ::closedir(entries);
}

}  // namespace reelsmith
