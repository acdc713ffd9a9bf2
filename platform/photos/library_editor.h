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
#include "platform/photos/resource_staging.h"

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
  std::uint32_t mediaSubtypes;
  bool favorite;
  std::optional<Seconds> creationDate;
  std::optional<Seconds> modificationDate;
  std::vector<ResourceListing> resources;
};

// Where a resource's bytes are kept, for copying them out of the library.
struct StoredResource {
  ResourceType type;
  std::string originalFilename;
  std::string path;  // in resources/, or in cloud/ when not local
  bool local;
};

// One import of many files. Staging runs on any thread; the catalog is changed only by
// commit(), on one thread at a time. Starting one finishes or removes what interrupted
// imports left in the library, when no other import is running.
class LibraryImport {
 public:
  struct Pending {
    NewAsset asset;                 // resources' sourcePath unused: the bytes are staged
    std::vector<StagedFile> files;  // one per resource, in the same order
    bool refuseDuplicate = true;    // skip the asset when its first file is already there
  };
  struct Outcome {
    std::string identifier;  // the new asset, or the asset that already held the file
    bool duplicate = false;
    Seconds modificationDate = 0;  // of the new asset
  };

  explicit LibraryImport(std::shared_ptr<Catalog> catalog);

  StagedFile stage(int source, const std::string& sourceName) const {
    return stage_.stage(source, sourceName);
  }
  // Whether any resource has this original name and size: only then can a file be a
  // duplicate, so its content need not be read to know it is new.
  bool nameAndSizeKnown(const std::string& originalFilename, long long size);
  // The asset holding a resource with this name and SHA-256, if any, as far as the
  // recorded digests tell (only commit() fills in those missing from older catalogs).
  // Reads only, so the workers' checks never write to the catalog.
  std::optional<std::string> duplicateOf(const std::string& originalFilename,
                                         const std::string& sha256);
  // Gives the staged files their stored names, records the assets in one transaction
  // (each checked again for a duplicate, also among each other) and then drops the
  // staging names; a duplicate's files are removed. Nothing is recorded, and every staged
  // file is removed, when it throws.
  std::vector<Outcome> commit(const std::vector<Pending>& batch);
  void discard(const std::vector<StagedFile>& files) const;

 private:
  std::shared_ptr<Catalog> catalog_;
  ResourceStage stage_;
};

class LibraryEditor {
 public:
  // The library is created on the first change.
  explicit LibraryEditor(std::string folder);

  // Creates the library now, if it does not exist yet.
  void create();
  // Whether the library's catalog exists; nothing is created.
  bool exists();
  const std::string& folder() const { return catalog_->folder(); }

  std::unique_ptr<LibraryImport> beginImport();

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
  // The asset's resources in platform order; absent when no asset has the identifier.
  std::optional<std::vector<StoredResource>> storedResources(const std::string& identifier);

 private:
  std::shared_ptr<Catalog> catalog_;
};

// The current time as seconds since 1970, with its fraction.
Seconds currentTime();

// A new identifier in the library's form: an upper-case UUID, then "/L0/001".
std::string newAssetIdentifier();

}  // namespace photos
