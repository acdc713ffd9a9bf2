// Where a library lives and how its resource files are placed inside it. Resource files
// get names the library makes itself (random hexadecimal), never names derived from the
// original file name, so no imported name can steer where bytes land.
#pragma once

#include <optional>
#include <string>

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

// A new random stored name: 32 lowercase hexadecimal digits.
std::string newStoredName();

// Copies the file at source into resources/ under storedName without replacing anything;
// returns the number of bytes. Throws CatalogError with a sentence naming source. The copy
// is durable only after syncResources.
long long copyIntoLibrary(const std::string& folder, const std::string& source,
                          const std::string& storedName);

// Makes every copied resource file durable at once (one file-system sync instead of one
// per file), before the catalog is allowed to point at them.
void syncResources(const std::string& folder);

// Moves a local resource file into cloud/. Missing files are ignored.
void moveToCloud(const std::string& folder, const std::string& storedName);

// Removes a resource file wherever it is kept.
void removeResourceFile(const std::string& folder, const std::string& storedName);

}  // namespace photos
