// Copies an asset's original files out of the library into a folder, under their original
// names. A name already taken in the folder is never replaced: the file is created
// exclusively, without following links, through a descriptor of the folder, and a copy
// that fails half-way is removed (only when it is still the file this process created).
#pragma once

#include <string>
#include <vector>

#include "photolib/library.h"
#include "photolib/owned_fd.h"

namespace photos {

// Opens the destination folder; throws CommandError.
OwnedFd openExportFolder(const std::string& path);

// Copies one asset's files; returns the sentences of the files that could not be copied
// (the others are copied). Throws CommandError when no asset has the identifier.
std::vector<std::string> exportAsset(LibraryEditor& editor, const std::string& identifier,
                                     int folder, const std::string& folderPath);

}  // namespace photos
