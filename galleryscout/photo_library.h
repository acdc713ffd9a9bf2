// The service's only view of the user's photo library. Everything the service needs of the
// library goes through this interface; the Linux component lives in platform/photos and the
// tests drive the service against an in-memory library with the same interface.
//
// Threads: every call is made from the thread that serves requests, which is the main thread
// (on Linux the request loop needs no run loop of its own). Authorization, data and image
// handlers are called on threads of the component's choosing; a handler may run after its
// request was cancelled, so whatever it touches must be held by shared ownership.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace photos {

// Read-write access status, with the numbers the host sees.
enum class AuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3,
  limited = 4,
};

enum class MediaType : int { unknown = 0, image = 1, video = 2, audio = 3 };

// Bit of `AssetProperties::mediaSubtypes` that marks a live photo.
constexpr std::uint32_t liveSubtypeBit = 8;

enum class ResourceType : int {
  photo = 1,
  video = 2,
  audio = 3,
  alternatePhoto = 4,
  pairedVideo = 9,
};

// A moment as seconds since 1970-01-01T00:00:00Z, with fraction.
using Seconds = double;

// An asset's properties as the library holds them at the moment they are read.
struct AssetProperties {
  MediaType mediaType = MediaType::unknown;
  std::uint32_t mediaSubtypes = 0;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  bool favorite = false;
  std::optional<Seconds> creationDate;
  std::optional<Seconds> modificationDate;
};

// One resource (file) of an asset. Same resources, order and names on every call.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual ResourceType type() const = 0;
  virtual const std::string& originalFilename() const = 0;
};
using ResourceRef = std::shared_ptr<const Resource>;

// A handle to one asset. The identifier is stable across requests; properties and
// resources are read from the library each time they are asked for, so they show changes
// made after the asset was fetched. An asset deleted since then keeps the last values read.
class Asset {
 public:
  virtual ~Asset() = default;
  virtual const std::string& localIdentifier() const = 0;
  virtual AssetProperties properties() const = 0;
  virtual std::vector<ResourceRef> resources() const = 0;  // platform order
};
using AssetRef = std::shared_ptr<const Asset>;

// Fetch options for image fetches: optional filters, joined with "and", newest capture
// date first. The year range is half open: start <= creationDate < end; an asset without
// a creation date never falls in a range. nameContains, when not empty, keeps the assets
// with a resource (of any type) whose original file name, lower-cased with the full
// Unicode mapping of the root locale and then composed (NFC), contains it; the caller
// folds it the same way.
struct FetchOptions {
  bool favoritesOnly = false;
  std::optional<Seconds> createdFrom;    // inclusive
  std::optional<Seconds> createdBefore;  // exclusive
  std::string nameContains;
};

// The assets of one image fetch, in fetch order, fixed when fetched. A result may hold no
// more than a key per asset and make each handle when it is asked for.
class FetchResult {
 public:
  virtual ~FetchResult() = default;
  virtual std::size_t count() const = 0;
  // The handle at a position below count().
  virtual AssetRef objectAt(std::size_t index) const = 0;
  // The first position of the asset with this identifier, if the result holds it.
  virtual std::optional<std::size_t> indexOf(const std::string& localIdentifier) const = 0;
};
using FetchResultRef = std::shared_ptr<const FetchResult>;

// A fetch result that holds its handles.
class AssetList final : public FetchResult {
 public:
  explicit AssetList(std::vector<AssetRef> assets) : assets_(std::move(assets)) {
    std::erase(assets_, nullptr);
  }
  std::size_t count() const override { return assets_.size(); }
  AssetRef objectAt(std::size_t index) const override { return assets_.at(index); }
  std::optional<std::size_t> indexOf(const std::string& localIdentifier) const override {
    for (std::size_t i = 0; i < assets_.size(); ++i)
      if (assets_[i] && assets_[i]->localIdentifier() == localIdentifier) return i;
    return std::nullopt;
  }

 private:
  std::vector<AssetRef> assets_;
};

// Decoded pixels handed to an image handler: 8-bit RGBA, not premultiplied, top row first,
// rows of width * 4 bytes.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Target width and height of the service's previews, in pixels.
constexpr int previewSide = 320;

struct ImageRequestOptions {
  int targetWidth = previewSide;
  int targetHeight = previewSide;
  bool aspectFit = true;              // the whole image fits inside the target
  bool networkAccessAllowed = false;  // false: a photo held only in the cloud gives no image
  bool highQualityDelivery = true;    // aim for one final, non-degraded image
  bool fastResize = true;             // the image may be somewhat larger than the target
};

// The request the service makes for every preview. The component keeps a preview of each
// photo made ahead for exactly this request and hands it over instead of decoding the
// photo, so the service takes its request from here: the two never drift apart.
inline ImageRequestOptions previewRequestOptions() {
  ImageRequestOptions options;
  options.targetWidth = previewSide;
  options.targetHeight = previewSide;
  options.aspectFit = true;
  options.networkAccessAllowed = false;
  options.highQualityDelivery = true;
  options.fastResize = true;
  return options;
}

// A colour component of a pixel that is not opaque, as a preview shows it: laid on black by
// its alpha (rounded). The component's previews made ahead are laid on black the same way.
constexpr std::uint8_t onBlack(std::uint8_t component, std::uint8_t alpha) {
  constexpr unsigned opaqueAlpha = 255;
  return static_cast<std::uint8_t>((component * unsigned{alpha} + opaqueAlpha / 2) / opaqueAlpha);
}

using RequestId = std::int32_t;

// image is null when the asset yields no image. degraded marks an interim image; the final
// delivery (degraded false) may follow it.
using ImageHandler = std::function<void(std::shared_ptr<const Image> image, bool degraded)>;

// Chunks arrive in byte order; then completion is called exactly once, with an error
// description when the bytes are not local or cannot be read, or std::nullopt on success.
using DataHandler = std::function<void(const std::uint8_t* bytes, std::size_t size)>;
using DataCompletion = std::function<void(std::optional<std::string> error)>;

using AuthorizationHandler = std::function<void(AuthorizationStatus status)>;

class PhotoLibrary {
 public:
  virtual ~PhotoLibrary() = default;

  // Read-write access status, at once and without prompting.
  virtual AuthorizationStatus authorizationStatus() = 0;
  // Asks for read-write access; the handler is called exactly once, on any thread, also
  // when no prompt is shown.
  virtual void requestAuthorization(AuthorizationHandler handler) = 0;

  // Image assets matching the options, newest capture date first.
  virtual std::vector<AssetRef> fetchImages(const FetchOptions& options) = 0;
  // The same fetch as a result; a library whose results hold keys only overrides it.
  virtual FetchResultRef fetchImageResult(const FetchOptions& options) {
    return std::make_shared<AssetList>(fetchImages(options));
  }
  // Every asset of the library (all media types).
  virtual std::vector<AssetRef> fetchAllAssets() = 0;
  // The assets with these identifiers that still exist.
  virtual std::vector<AssetRef> fetchAssets(const std::vector<std::string>& identifiers) = 0;

  // Streams a resource's bytes (network access is never used).
  virtual RequestId requestData(const ResourceRef& resource, DataHandler onData,
                                DataCompletion onComplete) = 0;
  virtual void cancelDataRequest(RequestId id) = 0;

  // Requests a decoded, upright image of the asset's photo.
  virtual RequestId requestImage(const AssetRef& asset, const ImageRequestOptions& options,
                                 ImageHandler handler) = 0;
  virtual void cancelImageRequest(RequestId id) = 0;
  // The images of these assets will likely be asked for next with these options (the page
  // just served). The library may prepare them in the background; a later call replaces
  // the earlier one. Returns at once and hands nothing over; a library that keeps nothing
  // ahead ignores it.
  virtual void startCachingImages(const std::vector<AssetRef>& assets,
                                  const ImageRequestOptions& options) {
    static_cast<void>(assets);
    static_cast<void>(options);
  }

  // Creates a new album with the title holding the assets in order, in one change that is
  // applied whole or not at all. Returns only when the change is applied (true) or refused.
  virtual bool createAlbum(const std::string& title, const std::vector<AssetRef>& assets) = 0;
};

// The user's library at the platform's one place. Provided by the platform component.
std::unique_ptr<PhotoLibrary> openUserLibrary();

}  // namespace photos
