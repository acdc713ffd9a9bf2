// The photo library that galleryscout sees: a library folder with its catalog, served
// through photo_library.h. Library errors never escape: a catalog that cannot be read
// behaves as an empty library whose access cannot be granted ("restricted", or the status
// last read while a lock lasts), a read-only one is served read-only. As on the platform it stands
// in for, the access status decides what the caller sees: nothing without access, the picked assets
// with limited access, and no album is made without access.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "galleryscout/photo_library.h"
#include "platform/photos/catalog.h"
#include "platform/photos/page_ahead.h"
#include "platform/photos/preview_cache.h"
#include "platform/photos/request_registry.h"
#include "platform/photos/work_queue.h"

namespace photos {

class CatalogLibrary final : public PhotoLibrary {
 public:
  // Opens the library in folder; nothing is created until a change needs it.
  explicit CatalogLibrary(std::string folder);
  ~CatalogLibrary() override;

  AuthorizationStatus authorizationStatus() override;
  void requestAuthorization(AuthorizationHandler handler) override;

  std::vector<AssetRef> fetchImages(const FetchOptions& options) override;
  FetchResultRef fetchImageResult(const FetchOptions& options) override;
  std::vector<AssetRef> fetchAllAssets() override;
  std::vector<AssetRef> fetchAssets(const std::vector<std::string>& identifiers) override;

  RequestId requestData(const ResourceRef& resource, DataHandler onData,
                        DataCompletion onComplete) override;
  void cancelDataRequest(RequestId id) override;

  RequestId requestImage(const AssetRef& asset, const ImageRequestOptions& options,
                         ImageHandler handler) override;
  void cancelImageRequest(RequestId id) override;
  // Makes the missing preview derivatives of the assets ahead (page_ahead.h).
  void startCachingImages(const std::vector<AssetRef>& assets,
                          const ImageRequestOptions& options) override;

  bool createAlbum(const std::string& title, const std::vector<AssetRef>& assets) override;

 private:
  enum class Access { none, picked, all };
  Access access();

  std::shared_ptr<Catalog> catalog_;
  std::shared_ptr<PreviewCache> previews_;
  std::atomic<int> lastStatus_{-1};  // the status last read, -1 before the first
  std::shared_ptr<RequestRegistry> requests_;
  std::shared_ptr<PageAhead> pageAhead_;  // posts to queue_, stopped before it drains
  WorkQueue queue_;  // last member: its threads are joined before the rest goes away
};

}  // namespace photos
