// Resource files on their way into the library. A file is copied into resources/, made
// durable, and only then named, through its descriptor, with a staging name (".import-",
// its stored name, "." and its inode number, so that only the file the name was made for
// is ever taken for it; names without the inode are older versions'); just before the
// catalog records it, it gets its stored name as a second link, so readers find the file
// as soon as the record exists; once recorded, the staging name goes. While the staging
// name exists the file is provably an import's own, so what an interrupted import leaves
// is always recognisable: the next import keeps the file under its stored name when the
// catalog recorded it, and removes both names otherwise (the stored name only when it is
// the staging file's own link).
// Removing a recorded file takes the same road backwards: staging name first, then the
// record goes, then the file. Every process that imports or removes holds a shared lock on
// resources/ (flock, released by the kernel when the process dies); the sweep runs only
// under the exclusive lock, so it never touches the files of a change still running.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "photolib/library.h"
#include "platform/support/removal.h"
#include "platform/support/unique_fd.h"

namespace photos {

class ResourceStage {
 public:
  // Creates the library folder if needed and locks resources/: exclusively when no other
  // import runs (so sweep() can clean up), shared otherwise. Throws CatalogError.
  explicit ResourceStage(const std::string& folder);

  // When this process holds the exclusive lock: finishes the staged files whose stored
  // name the catalog holds (isRecorded), removes the others, and then shares the lock.
  // Returns how many staged files were not recorded.
  int sweep(const std::function<bool(const std::string& storedName)>& isRecorded);

  // Copies the open regular file source, from its start, under a new staging name,
  // hashing the bytes on the way, and flushes it to the disk. Safe from any thread.
  // Throws CatalogError with a sentence naming sourceName.
  // With copy, also hands on a descriptor open on the staged file, for reading it back.
  StagedFile stage(int source, const std::string& sourceName,
                   support::UniqueFd* copy = nullptr) const;

  // Gives a staged file its stored name too, before the catalog records it. Throws
  // CatalogError.
  void link(const StagedFile& file) const;
  // Makes the names given so far durable, before the catalog may record them.
  void syncNames() const;
  // Drops the staging name of a file that the catalog recorded.
  void settle(const StagedFile& file) const;
  // Removes a file staged by this process that the catalog did not record, or one
  // withdrawn, under both names: only names that still hold that very file go.
  void discard(const StagedFile& file) const;

  // For removing a recorded file: gives it back its staging name before the catalog
  // forgets it (false when the stored name does not hold the file `file`), so that, killed
  // in between, the next sweep puts it back or removes it; restore() undoes it when the
  // change fails.
  bool withdraw(const std::string& storedName, support::FileIdentity file) const;
  void restore(const std::string& storedName, support::FileIdentity file) const;

 private:
  // Set before any file is staged; what runs on other threads only reads them.
  // An interrupted import's file, known by the inode its staging name gives: kept under its
  // stored name when recorded, removed otherwise.
  void finishInterrupted(const StagedFile& file, bool recorded, int& dropped) const;
  // An interrupted import's file of an older version, known by its names alone: the stored name
  // goes only as the staging file's own link.
  void discardInterrupted(const std::string& storedName) const;

  std::string folder_;
  support::UniqueFd resources_;
  bool exclusive_ = false;  // changed by the constructor and sweep(), on the owner's thread
};

// The name under which a stored file is staged: its stored name and its inode number.
std::string stagingName(const StagedFile& file);

}  // namespace photos
