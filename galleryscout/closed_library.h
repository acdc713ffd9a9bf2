// Stands in when the user's library cannot be opened: access is undecided, nothing is
// found and nothing can be read or changed, so the service still answers every request.
#pragma once

#include "galleryscout/photo_library.h"

namespace galleryscout {

class ClosedLibrary : public photos::PhotoLibrary {
 public:
  photos::AuthorizationStatus authorizationStatus() override;
  void requestAuthorization(photos::AuthorizationHandler handler) override;
  std::vector<photos::AssetRef> fetchImages(const photos::FetchOptions& options) override;
  std::vector<photos::AssetRef> fetchAllAssets() override;
  std::vector<photos::AssetRef> fetchAssets(const std::vector<std::string>& identifiers) override;
  photos::RequestId requestData(const photos::ResourceRef& resource, photos::DataHandler onData,
                                photos::DataCompletion onComplete) override;
  void cancelDataRequest(photos::RequestId id) override;
  photos::RequestId requestImage(const photos::AssetRef& asset,
                                 const photos::ImageRequestOptions& options,
                                 photos::ImageHandler handler) override;
  void cancelImageRequest(photos::RequestId id) override;
  bool createAlbum(const std::string& title, const std::vector<photos::AssetRef>& assets) override;
};

}  // namespace galleryscout
