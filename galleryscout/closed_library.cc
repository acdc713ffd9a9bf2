/*
 * Answers each library call at once with an empty or negative result. Handlers run on the caller's
 * thread before the method returns, so a caller must not hold a lock that its handler also takes.
 */
#include "galleryscout/closed_library.h"

namespace galleryscout {

photos::AuthorizationStatus ClosedLibrary::authorizationStatus() {
  return photos::AuthorizationStatus::notDetermined;
}

void ClosedLibrary::requestAuthorization(photos::AuthorizationHandler handler) {
  handler(photos::AuthorizationStatus::notDetermined);
}

std::vector<photos::AssetRef> ClosedLibrary::fetchImages(const photos::FetchOptions&) { return {}; }

std::vector<photos::AssetRef> ClosedLibrary::fetchAllAssets() { return {}; }

std::vector<photos::AssetRef> ClosedLibrary::fetchAssets(const std::vector<std::string>&) {
  return {};
}

photos::RequestId ClosedLibrary::requestData(const photos::ResourceRef&, photos::DataHandler,
                                             photos::DataCompletion onComplete) {
  // The data handler is not called at all; the completion still comes exactly once, as the
  // interface demands.
  onComplete(std::string("The library is not available."));
  return 0;
}

void ClosedLibrary::cancelDataRequest(photos::RequestId) {}

photos::RequestId ClosedLibrary::requestImage(const photos::AssetRef&,
                                              const photos::ImageRequestOptions&,
                                              photos::ImageHandler handler) {
  // Degraded must be false: previewResultHandler ignores interim images, so thumbnail would
  // otherwise wait for its whole timeout.
  handler(nullptr, false);
  return 0;
}

void ClosedLibrary::cancelImageRequest(photos::RequestId) {}

bool ClosedLibrary::createAlbum(const std::string&, const std::vector<photos::AssetRef>&) {
  return false;
}

}  // namespace galleryscout
