#include "photolib/pairing.h"

#include <algorithm>
#include <cctype>
#include <map>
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

SplitName splitName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.find_last_of('.');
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
  // Files of one folder and base name, in the order first met.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> byName;
  std::vector<ImportUnit::Member> named;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SplitName split = splitName(files[i]);
    PairRole role = split.base.empty() ? PairRole::alone : roleOf(split.extension);
    named.push_back({files[i], role});
    if (role != PairRole::alone) byName[{split.folder, split.base}].push_back(i);
  }
  std::vector<bool> placed(files.size(), false);
  std::vector<ImportUnit> units;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (placed[i]) continue;
    if (named[i].role != PairRole::alone) {
      SplitName split = splitName(files[i]);
      const std::vector<std::size_t>& same = byName[{split.folder, split.base}];
      std::vector<ImportUnit::Member> group;
      group.reserve(same.size());
      for (std::size_t k : same) group.push_back(named[k]);
      ImportUnit unit = unitOf(group);
      if (!unit.members.empty()) {
        for (std::size_t k : same) placed[k] = true;
        units.push_back(std::move(unit));
        // Members left out of the unit (a second video) go on their own.
        for (std::size_t k : same) {
          bool in = false;
          for (const ImportUnit::Member& m : units.back().members) in = in || m.path == files[k];
          if (!in) units.push_back({{{files[k], PairRole::alone}}});
        }
        continue;
      }
    }
    placed[i] = true;
    units.push_back({{{files[i], PairRole::alone}}});
  }
  return units;
}

JoinedUnit joinUnit(std::vector<PairPart>& parts) {
  JoinedUnit result;
  std::vector<std::size_t> joining;
  for (std::size_t i = 0; i < parts.size(); ++i)
    (fitsRole(parts[i]) ? joining : result.alone).push_back(i);
  bool hasPhoto = !joining.empty() && parts[joining.front()].role == PairRole::photo;
  if (!hasPhoto || joining.size() < 2) {
    result.alone.insert(result.alone.end(), joining.begin(), joining.end());
    std::sort(result.alone.begin(), result.alone.end());
    return result;
  }
  PairPart& photo = parts[joining.front()];
  LibraryImport::Pending joined = std::move(photo.pending);
  std::optional<Seconds> date = photo.captureDate;
  for (std::size_t k = 1; k < joining.size(); ++k) {
    PairPart& part = parts[joining[k]];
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
