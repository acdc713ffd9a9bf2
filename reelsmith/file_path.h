// Path text helpers with the meaning of a file URL's path components.
#pragma once

#include <string>

namespace reelsmith {

// The last component, ignoring trailing slashes: "/a/IMG_1.jpg" -> "IMG_1.jpg", "/a/b/" -> "b".
std::string lastPathComponent(const std::string& path);

// The path without its last component: "/a/m.mp4" -> "/a", "m.mp4" -> ".", "/m.mp4" -> "/".
std::string containingFolder(const std::string& path);

// `name` inside `folder`.
std::string pathInFolder(const std::string& folder, const std::string& name);

}  // namespace reelsmith
