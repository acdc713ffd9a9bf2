// Where a library lives and how its resource files are placed inside it. Resource files
// get names the library makes itself (random hexadecimal), never names derived from the
// original file name, so no imported name can steer where bytes land.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/support/removal.h"
#include "platform/support/unique_fd.h"

namespace photos {

// Creates the library folder (and missing parents) if needed; throws CatalogError.
void makeLibraryFolder(const std::string& folder);

// Local bytes live in resources/, offloaded ones in cloud/ (the stand-in for the cloud
// copy, so offloading never throws a photo away).
std::string localResourcePath(const std::string& folder, const std::string& storedName);
std::string cloudResourcePath(const std::string& folder, const std::string& storedName);

// A resource file opened for reading, or why it cannot be.
struct OpenedResource {
  support::UniqueFd fd;
  std::optional<std::string> error;  // a sentence; set exactly when fd is not valid
};

// Opens a resource file through the library folder (links on the way to the folder are
// followed, none inside it) without blocking: anything but a regular file is refused, since
// a FIFO or device in its place would hold every reader. Local bytes unless fromCloud.
OpenedResource openResourceFile(const std::string& folder, const std::string& storedName,
                                bool fromCloud = false);

// A new file in the folder open as `folder`, for writing and reading back: unnamed where
// the file system makes unnamed files, else created under fallbackName, which is then set
// in `named` for the caller to remove once the file has its own name. Invalid on failure.
support::UniqueFd createUnnamedFile(int folder, mode_t mode, const std::string& fallbackName,
                                    std::string& named);

// Gives the file open as fd the name `name` in the folder open as `folder`, unless the
// name is taken.
bool linkByDescriptor(int fd, int folder, const std::string& name);

// A new random stored name: 32 lowercase hexadecimal digits.
std::string newStoredName();

// The start of the fresh names under which a file is moved out of reach before it is
// removed or moved on: "moved-aside-by-" and the program's name.
std::string movedAsidePrefix();

// What the catalog records of a resource file: its identity (files imported before it was
// kept have none), its size, and its SHA-256 (empty in catalogs from before digests).
struct FileRecord {
  std::optional<support::FileIdentity> identity;
  long long size = 0;
  std::string sha256;
};

// The identity of the resource file stored as storedName (in cloud/ when fromCloud) when it
// is the recorded file: the same file, or one holding the recorded bytes (a library copied
// or restored from a backup). None when it is missing or another file.
std::optional<support::FileIdentity> recordedFile(const std::string& folder,
                                                  const std::string& storedName, bool fromCloud,
                                                  const FileRecord& record);

// Moves the local resource file `file` into cloud/, replacing nothing; throws CatalogError
// when the name holds another file or cloud/ has one of that name.
void moveToCloud(const std::string& folder, const std::string& storedName,
                 support::FileIdentity file);

// Removes the resource file `file` stored as storedName, in resources/ or in cloud/.
void removeResourceFile(const std::string& folder, const std::string& storedName, bool fromCloud,
                        support::FileIdentity file);

}  // namespace photos
