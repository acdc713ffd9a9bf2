// Removing a file by name without ever removing another. Linux cannot unlink through a
// descriptor, and a name checked then unlinked may meanwhile name someone else's file. So
// the name is first moved out of reach, to a fresh name of the run's own in the same
// folder; only what arrived there and is the very file (device and inode) is unlinked, and
// anything else goes back under its name, never over a file that took the name meanwhile.
#pragma once

#include <string>

#include "reelsmith/media.h"

namespace reelsmith {

struct Removal {
  bool removed = false;
  // Set when something else stood under the name and could not go back because the name
  // was taken meanwhile: the name it was left under, in the same folder.
  std::string leftAs;
};

// Removes `name` in `folder` when it is the regular file `identity`.
Removal removeFileByIdentity(int folder, const std::string& name, media::FileIdentity identity);

// The sentence that tells the user where another file was left.
std::string leftAsideMessage(const std::string& name, const std::string& leftAs);

}  // namespace reelsmith
