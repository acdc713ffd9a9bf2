/*
 * Gives resources and file names one canonical form, so that equal multisets become equal vectors
 * with equal hashes. Text passes through nfc before it is sorted, and the hash functors then feed
 * the elements in turn to a local Hasher. Since that mixing depends on order, the list hashes
 * agree only for lists already sorted by the helpers here.
 */
#include "galleryscout/album_resource.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "galleryscout/unicode_text.h"

namespace galleryscout {

namespace {

// One hasher fed with several values in turn.
class Hasher {
 public:
  // Boost's hash_combine step: the golden-ratio constant spreads the bits of each value.
  void add(std::size_t value) {
    constexpr std::size_t goldenRatio = 0x9e3779b97f4a7c15ULL;
    constexpr int highShift = 6;
    state_ ^= value + goldenRatio + (state_ << highShift) + (state_ >> 2);
  }
  void add(const std::string& text) { add(std::hash<std::string>{}(text)); }
  std::size_t value() const { return state_; }

 private:
  std::size_t state_ = 0;
};

}  // namespace

AlbumResource::AlbumResource(std::string_view name, std::string_view sha256)
    : name_(nfc(name)), sha256_(nfc(sha256)) {}

// No nfc pass is needed, as the AlbumResource constructor has normalised both fields; the order is
// by name, then by sha256.
ResourceList sortedResources(std::vector<AlbumResource> resources) {
  std::sort(resources.begin(), resources.end());
  return resources;
}

NameList nameListOf(const ResourceList& resources) {
  NameList names;
  names.reserve(resources.size());
  for (const AlbumResource& resource : resources) names.push_back(resource.name());
  return sortedNames(std::move(names));
}

NameList sortedNames(std::vector<std::string> names) {
  for (std::string& name : names) name = nfc(name);
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t AlbumResourceHash::operator()(const AlbumResource& resource) const {
  Hasher hasher;
  hasher.add(resource.name());
  hasher.add(resource.sha256());
  return hasher.value();
}

std::size_t ResourceListHash::operator()(const ResourceList& resources) const {
  Hasher hasher;
  // Starting with the count makes the length part of the hash; an empty list feeds in just the
  // value 0.
  hasher.add(resources.size());
  for (const AlbumResource& resource : resources) hasher.add(AlbumResourceHash{}(resource));
  return hasher.value();
}

std::size_t NameListHash::operator()(const NameList& names) const {
  Hasher hasher;
  hasher.add(names.size());
  for (const std::string& name : names) hasher.add(name);
  return hasher.value();
}

}  // namespace galleryscout
