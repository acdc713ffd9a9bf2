// The changes photolib makes to a library: adding assets with their files, changing and
// removing them, offloading their bytes, access settings and the limited selection, and
// listing what the library holds. Every change to an asset stamps its modification date
// with the current time, fraction included. Catalog failures throw CatalogError.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "galleryscout/photo_library.h"
#include "platform/photos/albums.h"
#include "platform/photos/catalog.h"

namespace photos {

struct NewResource {
  ResourceType type = ResourceType::photo;
  std::string sourcePath;        // copied into the library
  std::string originalFilename;  // kept as the resource's name only
};

struct NewAsset {
  MediaType mediaType = MediaType::image;
  std::uint32_t mediaSubtypes = 0;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  bool favorite = false;
  std::optional<Seconds> creationDate;
  std::vector<NewResource> resources;  // in platform order
};

struct ResourceListing {
  ResourceType type;
  std::string name;
  bool local;
};

struct AssetListing {
  std::string identifier;
  MediaType mediaType;
  bool favorite;
  std::optional<Seconds> creationDate;
  std::optional<Seconds> modificationDate;
  std::vector<ResourceListing> resources;
};

class LibraryEditor {
 public:
  // The library is created on the first change.
  explicit LibraryEditor(std::string folder);

  // Creates the library now, if it does not exist yet.
  void create();

  // Adds the assets in one transaction and returns their identifiers. Nothing is added,
  // and no copied file stays behind, when any of them fails.
  std::vector<std::string> addAssets(const std::vector<NewAsset>& assets);
  std::string addAsset(const NewAsset& asset);

  // Each returns false when no asset has the identifier.
  bool setFavorite(const std::string& identifier, bool favorite);
  bool touch(const std::string& identifier);
  bool remove(const std::string& identifier);
  bool offload(const std::string& identifier);
  // Adds every asset to the limited selection, or none: returns the first unknown
  // identifier, if any.
  std::optional<std::string> pick(const std::vector<std::string>& identifiers);

  void setAuthorizationStatus(AuthorizationStatus status);
  void setPromptAnswer(AuthorizationStatus answer);

  std::vector<AssetListing> listAssets();
  std::vector<AlbumListing> albums();

 private:
  std::shared_ptr<Catalog> catalog_;
};

// The current time as seconds since 1970, with its fraction.
Seconds currentTime();

// A new identifier in the library's form: an upper-case UUID, then "/L0/001".
std::string newAssetIdentifier();

}  // namespace photos
