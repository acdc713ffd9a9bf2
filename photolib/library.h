// photolib's one view of the photo library: what it asks of the platform's library
// component (platform/photos implements it). The changes photolib makes to a library:
// adding assets with their files, changing and removing them, offloading their bytes,
// access settings and the limited selection, and listing what the library holds; and the
// photo work an import needs: a photo's header, the picture its preview is made from.
// Every change to an asset stamps its modification date with the current time, fraction
// included. Library failures throw exceptions derived from std::runtime_error.
//
// The vocabulary types (MediaType, ResourceType, Seconds, Image, AuthorizationStatus) are
// the photo library's own, shared with the service's view of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "galleryscout/photo_library.h"
#include "photolib/owned_fd.h"

namespace photos {

class Catalog;
class ResourceStage;

// A file copied into the library under a staging name, not yet recorded.
struct StagedFile {
  std::string storedName;
  long long size = 0;
  std::string sha256;  // lower-case hexadecimal
  // The file's device and inode numbers, so that only this very file is ever removed.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct AlbumListing {
  std::string title;
  std::vector<std::string> assetIdentifiers;  // in album order
};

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

  // A file already in the library: the asset that holds it and the name it has there.
  struct HeldFile {
    std::string identifier;
    std::string originalFilename;
  };

  // lookOnly: for a dry run, which reads the catalog (when there is one) and changes
  // nothing: no lock, no clearing up, no catalog created; stage() and commit() are not used.
  LibraryImport(std::shared_ptr<Catalog> catalog, bool lookOnly);
  ~LibraryImport();
  LibraryImport(const LibraryImport&) = delete;
  LibraryImport& operator=(const LibraryImport&) = delete;

  // Copies the open regular file source, from its start, under a new staging name, hashing
  // the bytes on the way, and flushes it to the disk. Safe from any thread.
  StagedFile stage(int source, const std::string& sourceName) const;
  // The same, with copy open on the staged file afterwards: what is made of the file (its
  // picture, its header) is then made of the very bytes the library keeps, even when the
  // source changes meanwhile.
  StagedFile stage(int source, const std::string& sourceName, OwnedFd& copy) const;
  // Whether any resource has this original name and size: only then can a file be a
  // duplicate, so its content need not be read to know it is new.
  bool nameAndSizeKnown(const std::string& originalFilename, long long size);
  // The asset holding a resource with this name and SHA-256, if any, as far as the
  // recorded digests tell (only commit() fills in those missing from older catalogs).
  // Reads only, so the workers' checks never write to the catalog.
  std::optional<std::string> duplicateOf(const std::string& originalFilename,
                                         const std::string& sha256);
  // A photo that was in the library before this import began, with this SHA-256 under
  // another name (a renamed copy), if any: the same answer whatever the import's order.
  std::optional<HeldFile> photoWithContent(const std::string& sha256,
                                           const std::string& originalFilename);
  // Gives the staged files their stored names, records the assets in one transaction
  // (each checked again for a duplicate, also among each other) and then drops the
  // staging names; a duplicate's files are removed. Nothing is recorded, and every staged
  // file is removed, when it throws.
  std::vector<Outcome> commit(const std::vector<Pending>& batch);
  void discard(const std::vector<StagedFile>& files) const;

 private:
  std::shared_ptr<Catalog> catalog_;
  std::unique_ptr<ResourceStage> stage_;  // null when looking only
  std::int64_t lastAssetBefore_ = 0;      // the newest asset row when the import began
};

class LibraryEditor {
 public:
  // The library is created on the first change.
  explicit LibraryEditor(std::string folder);

  // Creates the library now, if it does not exist yet.
  void create();
  // Whether the library's catalog exists; nothing is created.
  bool exists();
  const std::string& folder() const;

  std::unique_ptr<LibraryImport> beginImport();
  // An import that only looks (a dry run); the library may be missing.
  std::unique_ptr<LibraryImport> beginLookingOnly();

  // Adds the assets in one transaction and returns their identifiers. Nothing is added,
  // and no copied file stays behind, when any of them fails.
  std::vector<std::string> addAssets(const std::vector<NewAsset>& assets);
  std::string addAsset(const NewAsset& asset);

  // Each returns false when no asset has the identifier.
  bool setFavorite(const std::string& identifier, bool favorite);
  bool touch(const std::string& identifier);
  bool remove(const std::string& identifier);
  // Removes every asset, or none: returns the first unknown identifier, if any.
  std::optional<std::string> removeAll(const std::vector<std::string>& identifiers);
  bool offload(const std::string& identifier);
  // Adds every asset to the limited selection, or none: returns the first unknown
  // identifier, if any.
  std::optional<std::string> pick(const std::vector<std::string>& identifiers);

  void setAuthorizationStatus(AuthorizationStatus status);
  void setPromptAnswer(AuthorizationStatus answer);

  std::vector<AssetListing> listAssets();
  // Up to limit identifiers that start with prefix, ASCII letters in either case.
  std::vector<std::string> identifiersStartingWith(const std::string& prefix, std::size_t limit);
  std::vector<AlbumListing> albums();
  // The asset's resources in platform order; absent when no asset has the identifier.
  std::optional<std::vector<StoredResource>> storedResources(const std::string& identifier);

 private:
  std::shared_ptr<Catalog> catalog_;
};

// The library the user's photo manager uses: $XDG_DATA_HOME/photo-library, or
// ~/.local/share/photo-library when XDG_DATA_HOME is unset, empty or not absolute.
std::string userLibraryFolder();

// "notDetermined", "restricted", "denied", "authorized", "limited" or "0" to "4".
std::optional<AuthorizationStatus> parseAuthorizationStatus(const std::string& text);
const char* authorizationStatusName(AuthorizationStatus status);

// What a photo's header tells, read through a descriptor (no character of a path is ever
// taken for a decoder's options): its upright size, and its EXIF capture dates, best first
// (DateTimeOriginal, then DateTimeDigitized), each with its sub-second digits and offset
// as written. Absent when no decoder reads the file as a photo.
struct ExifDate {
  std::string date;  // "YYYY:MM:DD HH:MM:SS"
  std::string subSeconds;
  std::string offset;  // "+HH:MM", or empty
};
struct PhotoHeader {
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::vector<ExifDate> captureDates;
  // When the declared size is more than the decoders take: the limit, as words ("200
  // megapixels", "65535 pixels a side").
  std::string beyondLimit;
};
std::optional<PhotoHeader> readPhotoHeader(int fd);

// A movie's creation time as its QuickTime or MP4 container records it ("creation_time"),
// read from the open file fd; absent when it records none or is no such container.
std::optional<Seconds> readMovieCreationTime(int fd);

// The picture a photo's preview is made from (upright, sRGB, fitting the preview's side),
// decoded from the open file fd; null when the file cannot be decoded in full, so a
// damaged photo is found before it is imported.
std::shared_ptr<const Image> decodePreviewPicture(int fd);

// Writes the preview of the photo resource stored as storedName in the library at folder,
// for an asset whose modification date is modificationDate, from its picture as
// decodePreviewPicture gave it. True when a current preview is in place afterwards.
bool storePreview(const std::string& folder, const std::string& storedName,
                  std::optional<Seconds> modificationDate, const Image& picture);

// SHA-256 of an open file's bytes from its start, lower-case hexadecimal; absent when the
// file cannot be read.
std::optional<std::string> sha256OfFile(int fd);

// Removes `name` in the folder open as `folder` when it is the file open as `fd`, and only
// it: the name is moved out of reach first, and another file found there goes back under
// its name. Returns the name such a file had to be left under when its own was taken
// meanwhile, else "".
std::string removeOwnFile(int folder, const std::string& name, int fd);

// Keeps the decoding libraries' own messages off the standard streams.
void silenceLibraryLogging();

// The current time as seconds since 1970, with its fraction.
Seconds currentTime();

// A new identifier in the library's form: an upper-case UUID, then "/L0/001".
std::string newAssetIdentifier();

}  // namespace photos
