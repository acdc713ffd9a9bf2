// Importing many files at once: each file becomes one asset, except the pairs a camera or
// phone writes (photolib/pairing.h), which become one asset each. Worker threads (one per core
// this process may use) open, probe, check for a duplicate and stage each file; the
// calling thread alone records them in the catalog, in batches of one transaction each.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "photolib/commands.h"
#include "photolib/library.h"
#include "photolib/media_probe.h"
#include "photolib/owned_fd.h"

namespace photos {

struct ImportSettings {
  bool allowDuplicates = false;
  bool showProgress = false;
  bool dryRun = false;              // everything but the copying and recording
  bool skipCopies = false;          // of photos already in the library under another name
  std::ostream* listing = nullptr;  // --verbose: one line per file
};

struct ImportTally {
  std::size_t imported = 0;  // files
  std::size_t assets = 0;    // what they became: fewer when pairs joined
  std::size_t duplicates = 0;
  std::size_t refused = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;        // hidden or not media, inside folders
  std::size_t rawPairs = 0;       // photos with their raws
  std::size_t livePhotos = 0;     // photos with their videos
  std::size_t copies = 0;         // imported files that are renamed copies of photos
  std::size_t skippedCopies = 0;  // such copies, skipped
};

// Imports the files and folders; prints each problem on err as it happens. Throws
// CatalogError only when the library cannot be opened at all.
ImportTally importMany(LibraryEditor& editor, const std::vector<std::string>& paths,
                       const ImportSettings& settings, std::ostream& err);

// The one summary line of an import.
std::string tallyLine(const ImportTally& tally);

// How many workers this process runs: the cores it may use.
unsigned importWorkerCount();

// A file that is not something photolib imports (as opposed to one that cannot be read).
class RefusedFile : public CommandError {
 public:
  using CommandError::CommandError;
};

// A file to import, opened without waiting on a FIFO or device; throws CommandError when it
// cannot be read or is not a regular file.
OwnedFd openSource(const std::string& path, struct stat& st);

// What a file holds; throws CommandError when it is no media photolib can read.
MediaProbe probeSource(int fd, const std::string& path);

// The photo decoded upright at the preview derivative's size; refused when it cannot be
// decoded to the end (a damaged or cut-short file).
std::shared_ptr<const Image> decodeOrRefuse(int fd, const std::string& path);

// A file's modification time as seconds with fraction.
Seconds modificationTime(const struct stat& st);

// The name a resource keeps: the last path component, made valid UTF-8 (U+FFFD for each
// stray byte) so every reader of the catalog can show it.
std::string originalName(const std::string& path);

// The asset that already holds a file of this name and content, if any; size is the file's.
// The content is read only for a known name and size; digest, if given, then receives it.
std::optional<std::string> existingCopy(LibraryImport& import, int fd, long long size,
                                        const std::string& path, const std::string& name,
                                        std::string* digest = nullptr);

}  // namespace photos
