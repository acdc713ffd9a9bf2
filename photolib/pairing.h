// The files a camera or a phone writes for one picture: one base name in one folder, in
// any letter case. A JPEG or HEIC is the photo; raws of the same name are its alternates
// (RAW+JPEG), and one video of the same name makes it a live photo. Files of one name in
// two folders, or a video without a photo, stay assets of their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "photolib/library.h"

namespace photos {

enum class PairRole { photo, raw, video, alone };

// The files that may become one asset, the photo first, then the raws, then the video;
// a unit of one file is an asset of its own.
struct ImportUnit {
  struct Member {
    std::string path;
    PairRole role;
  };
  std::vector<Member> members;
};

// The files in units, in the order given; each unit's members are found next to it.
std::vector<ImportUnit> groupPairs(const std::vector<std::string>& files);

// One file of a unit, prepared as an asset of its own.
struct PairPart {
  PairRole role;
  LibraryImport::Pending pending;
  std::optional<Seconds> captureDate;  // the file's own, absent when it records none
};

struct JoinedUnit {
  std::optional<LibraryImport::Pending> joined;  // the photo with what joins it
  std::vector<std::size_t> members;              // indices of the parts joined, in order
  std::vector<std::size_t> alone;                // indices of the parts that stay apart
};

// Joins the parts whose content is what their names say: a photo and raws that are
// images, a video that is a movie. Dated by the photo's own capture date, else a raw's,
// else as the photo was.
JoinedUnit joinUnit(std::vector<PairPart>& parts);

}  // namespace photos
