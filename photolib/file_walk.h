// The files an import names: files given by name are taken as they are; folders are
// walked recursively, taking the files whose names are those of media formats. Hidden
// entries (a leading dot) and other files inside folders are skipped and counted; links
// inside folders are followed to files but never to folders, so no walk loops.
#pragma once

#include <string>
#include <vector>

namespace photos {

struct WalkProblem {
  std::string message;  // the sentence to print
  bool refused;         // not a file or folder (else it could not be read)
  std::string path;
};

struct WalkResult {
  std::vector<std::string> files;    // in the order given, each folder's entries sorted
  std::size_t skipped = 0;           // hidden or not media, inside folders
  std::vector<std::string> ignored;  // their paths
  std::vector<WalkProblem> problems;
};

WalkResult walkImportPaths(const std::vector<std::string>& paths);

}  // namespace photos
