// Resource files on their way into the library. A file is copied into resources/ under a
// staging name (".import-" and its stored name), made durable, recorded in the catalog, and
// only then renamed to its stored name. So a file under a stored name always has its
// catalog row, and what an interrupted import leaves behind is a staging file: the next
// import renames it into place when the catalog recorded it, and removes it otherwise.
// Every importing process holds a shared lock on resources/ (flock, released by the kernel
// when the process dies); the sweep runs only under the exclusive lock, so it never touches
// the files of an import that is still running.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/support/unique_fd.h"

namespace photos {

struct StagedFile {
  std::string storedName;
  long long size = 0;
  std::string sha256;  // lower-case hexadecimal
};

class ResourceStage {
 public:
  // Creates the library folder if needed and locks resources/: exclusively when no other
  // import runs (so sweep() can clean up), shared otherwise. Throws CatalogError.
  explicit ResourceStage(const std::string& folder);

  // When this process holds the exclusive lock: places the staged files whose stored name
  // the catalog holds (isRecorded) and whose stored file is missing, removes the other
  // staged files, and then shares the lock. Returns how many files it removed.
  int sweep(const std::function<bool(const std::string& storedName)>& isRecorded);

  // Copies the open regular file source, from its start, under a new staging name,
  // hashing the bytes on the way, and flushes it to the disk. Safe from any thread.
  // Throws CatalogError with a sentence naming sourceName.
  StagedFile stage(int source, const std::string& sourceName) const;

  // Makes the staged files' names durable, before the catalog may record them.
  void syncNames() const;
  // Gives a recorded staged file its stored name (a later sweep does it when this fails).
  void place(const std::string& storedName) const;
  // Removes a staged file that the catalog did not record.
  void discard(const std::string& storedName) const;

 private:
  std::string folder_;
  support::UniqueFd resources_;
  bool exclusive_ = false;
};

// The name under which a stored file is staged.
std::string stagingName(const std::string& storedName);

// SHA-256 of an open file's bytes from its start, lower-case hexadecimal; absent when the
// file cannot be read.
std::optional<std::string> sha256OfFile(int fd);

}  // namespace photos
