/*
 * Groups file paths by folder and lower-case base name into units, then merges the prepared parts
 * of a unit into one pending import. groupPairs goes by names alone; joinUnit checks each part's
 * media type, so a file whose content belies its extension stays apart. Both build on the photo,
 * and without one nothing is joined. joinUnit relies on getting its parts with the photo first,
 * the order in which a unit lists its members.
 */
#include "photolib/pairing.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

namespace photos {
namespace {

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool oneOf(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

struct SplitName {
  std::string folder;  // up to and with the last slash
  std::string base;    // lower case, without the extension
  std::string extension;
};

// Only the base and the extension lose their case: "A/IMG_1.JPG" gives "A/", "img_1" and "jpg", so
// folders that differ in case stay apart.
SplitName splitName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.find_last_of('.');
  // A dot at or before the start of the file name marks no extension: in "a.b/c" it belongs to the
  // folder, and ".jpg" has nothing before it. The empty base makes groupPairs keep the file alone.
  if (dot == std::string::npos || dot <= start) return {path.substr(0, start), {}, {}};
  return {path.substr(0, start), lowered(path.substr(start, dot - start)),
          lowered(path.substr(dot + 1))};
}

PairRole roleOf(const std::string& extension) {
  if (oneOf(extension, {"jpg", "jpeg", "jpe", "heic", "heif", "hif"})) return PairRole::photo;
  if (oneOf(extension,
            {"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2",
             "pef", "srw", "x3f", "3fr", "iiq", "erf", "mef", "mos", "kdc", "dcr", "raw", "rwl"}))
    return PairRole::raw;
  if (oneOf(extension, {"mov", "mp4", "m4v"})) return PairRole::video;
  return PairRole::alone;
}

// A unit forms around exactly one photo, with its raws and at most one video.
ImportUnit unitOf(const std::vector<ImportUnit::Member>& named) {
  std::vector<ImportUnit::Member> photos, raws, videos;
  for (const ImportUnit::Member& m : named) {
    if (m.role == PairRole::photo) photos.push_back(m);
    if (m.role == PairRole::raw) raws.push_back(m);
    if (m.role == PairRole::video) videos.push_back(m);
  }
  ImportUnit unit;
  // Two photos of one name leave no single base, and two videos without a raw leave nothing to
  // add; the empty unit then keeps every file alone.
  if (photos.size() != 1 || (raws.empty() && videos.size() != 1)) return unit;
  unit.members.push_back(photos.front());
  for (const ImportUnit::Member& raw : raws) unit.members.push_back(raw);
  if (videos.size() == 1) unit.members.push_back(videos.front());
  return unit;
}

bool fitsRole(const PairPart& part) {
  MediaType type = part.pending.asset.mediaType;
  return part.role == PairRole::video ? type == MediaType::video : type == MediaType::image;
}

ResourceType resourceFor(PairRole role) {
  switch (role) {
    case PairRole::raw:
      return ResourceType::alternatePhoto;
    case PairRole::video:
      return ResourceType::pairedVideo;
    default:
      return ResourceType::photo;
  }
}

}  // namespace

std::vector<ImportUnit> groupPairs(const std::vector<std::string>& files) {
  using Key = std::pair<std::string, std::string>;  // folder, base name in lower case
  std::map<Key, std::vector<ImportUnit::Member>> byName;
  std::vector<std::optional<Key>> keys;
  for (const std::string& file : files) {
    SplitName split = splitName(file);
    PairRole role = split.base.empty() ? PairRole::alone : roleOf(split.extension);
    keys.push_back(role == PairRole::alone ? std::nullopt
                                           : std::optional<Key>({split.folder, split.base}));
    if (keys.back()) byName[*keys.back()].push_back({file, role});
  }
  auto alone = [](const std::string& path) { return ImportUnit{{{path, PairRole::alone}}}; };
  std::vector<ImportUnit> units;
  std::set<Key> grouped;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!keys[i]) {
      units.push_back(alone(files[i]));
      continue;
    }
    if (!grouped.insert(*keys[i]).second) continue;  // placed with the first of its name
    const std::vector<ImportUnit::Member>& named = byName[*keys[i]];
    ImportUnit unit = unitOf(named);
    if (!unit.members.empty()) units.push_back(unit);
    // What the unit left out follows it as assets of their own: with a.jpg, a.dng, a.mov and
    // a.mp4, the unit holds the first two and each video comes alone.
    for (const ImportUnit::Member& m : named) {
      bool joined = false;
      for (const ImportUnit::Member& u : unit.members) joined = joined || u.path == m.path;
      if (!joined) units.push_back(alone(m.path));
    }
  }
  return units;
}

JoinedUnit joinUnit(std::vector<PairPart>& parts) {
  JoinedUnit result;
  std::vector<std::size_t> joining;
  for (std::size_t i = 0; i < parts.size(); ++i)
    (fitsRole(parts[i]) ? joining : result.alone).push_back(i);
  // Indices in joining ascend, so the photo can only be at the front. If it failed fitsRole, a raw
  // or video stands there instead and nothing joins.
  bool hasPhoto = !joining.empty() && parts[joining.front()].role == PairRole::photo;
  if (!hasPhoto || joining.size() < 2) {
    result.alone.insert(result.alone.end(), joining.begin(), joining.end());
    // Two ascending runs were put end to end; sorting restores the order of parts.
    std::sort(result.alone.begin(), result.alone.end());
    return result;
  }
  PairPart& photo = parts[joining.front()];
  // This empties the photo's entry in parts, so the caller must use the joined import instead; the
  // other parts are only copied from.
  LibraryImport::Pending joined = std::move(photo.pending);
  std::optional<Seconds> date = photo.captureDate;
  for (std::size_t k = 1; k < joining.size(); ++k) {
    PairPart& part = parts[joining[k]];
    // The first raw that has a date supplies it, and only when the photo has none; a video's date
    // is not used.
    if (!date && part.role == PairRole::raw) date = part.captureDate;
    NewResource resource = part.pending.asset.resources.front();
    resource.type = resourceFor(part.role);
    joined.asset.resources.push_back(resource);
    // A dry run stages nothing.
    if (!part.pending.files.empty()) joined.files.push_back(part.pending.files.front());
    if (part.role == PairRole::video) joined.asset.mediaSubtypes |= liveSubtypeBit;
  }
  if (date) joined.asset.creationDate = date;
  result.joined = std::move(joined);
  result.members = joining;
  return result;
}

}  // namespace photos
