// The identity of one resource or imported file: its name and its SHA-256 in hex.
// Texts compare by canonical equivalence: both fields are kept in NFC form, so equality,
// order (code point by code point, which is UTF-8 byte order) and hashing agree with it.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace galleryscout {

class AlbumResource {
 public:
  AlbumResource(std::string_view name, std::string_view sha256);

  const std::string& name() const { return name_; }
  const std::string& sha256() const { return sha256_; }

  bool operator==(const AlbumResource&) const = default;
  std::strong_ordering operator<=>(const AlbumResource&) const = default;

 private:
  std::string name_;
  std::string sha256_;
};

// Sorted ascending, duplicates kept: the multiset of one asset's or item's resources.
using ResourceList = std::vector<AlbumResource>;
// NFC names sorted ascending, duplicates kept: the multiset of file names.
using NameList = std::vector<std::string>;

ResourceList sortedResources(std::vector<AlbumResource> resources);
NameList nameListOf(const ResourceList& resources);
NameList sortedNames(std::vector<std::string> names);

struct AlbumResourceHash {
  std::size_t operator()(const AlbumResource& resource) const;
};
struct ResourceListHash {
  std::size_t operator()(const ResourceList& resources) const;
};
struct NameListHash {
  std::size_t operator()(const NameList& names) const;
};

}  // namespace galleryscout
