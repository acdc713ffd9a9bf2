#include "reelsmith/silent_movie.h"

#include <dirent.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

#include "reelsmith/created_movie.h"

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

}  // namespace

std::string silentMovieName() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[uuidTextLength + 1];
  uuid_unparse_upper(uuid, text);
  return std::string(silentPrefix) + text + std::string(silentSuffix);
}

Status removeStaleSilentMovies(const std::string& folder) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return {};
  Status status;
  // Only marked ones: a run marks its silent movie after locking it, so an unmarked one may
  // belong to a run that has just created it and is about to take the lock.
  while (struct dirent* entry = ::readdir(entries)) {
    if (!isSilentMovieName(entry->d_name)) continue;
    Status removed = removeIfAbandoned(::dirfd(entries), entry->d_name, true);
    if (status.ok()) status = removed;
  }
  ::closedir(entries);
  return status;
}

}  // namespace reelsmith
