#include "platform/photos/catalog_library.h"

#include "photolib/library.h"
#include "platform/imaging/runtime.h"
#include "platform/photos/albums.h"
#include "platform/photos/asset_handles.h"
#include "platform/photos/authorization.h"
#include "platform/photos/data_requests.h"
#include "platform/photos/fetches.h"
#include "platform/photos/image_requests.h"
#include "platform/photos/library_folder.h"

namespace photos {
namespace {

// Enough for a preview and a resource read at once, plus one left behind by a time-out;
// the previews made ahead of a page have threads of their own beside these.
constexpr int kWorkerThreads = 4;

// A request waits about this long in all for a catalog that another process has locked.
constexpr std::chrono::milliseconds kRequestLockWait{1000};

}  // namespace

CatalogLibrary::CatalogLibrary(std::string folder)
    : catalog_(std::make_shared<Catalog>(folder, kRequestLockWait)),
      previews_(std::make_shared<PreviewCache>(std::move(folder))),
      requests_(std::make_shared<RequestRegistry>()),
      pageAhead_(std::make_shared<PageAhead>(catalog_, previews_, queue_, pageAheadTasks())),
      queue_(kWorkerThreads + pageAheadTasks()) {
  imaging::silenceLibraryLogging();
}

CatalogLibrary::~CatalogLibrary() {
  pageAhead_->stop();
  requests_->cancelAll();
}

// A missing library is undecided. One that exists but cannot be read (locked for longer
// than a request waits, damaged, refused) keeps the status last read, and without one is
// "restricted": the user cannot grant access that would help, and a prompt would be a lie.
AuthorizationStatus CatalogLibrary::authorizationStatus() {
  try {
    const AuthorizationStatus status = readAuthorizationStatus(*catalog_);
    lastStatus_.store(static_cast<int>(status));
    return status;
  } catch (const CatalogError&) {
    const int last = lastStatus_.load();
    return last >= 0 ? static_cast<AuthorizationStatus>(last) : AuthorizationStatus::restricted;
  }
}

void CatalogLibrary::requestAuthorization(AuthorizationHandler handler) {
  AuthorizationStatus status;
  try {
    status = answerAuthorizationRequest(*catalog_);
  } catch (const CatalogError&) {
    status = authorizationStatus();
  }
  queue_.post([status, handler = std::move(handler)] {
    try {
      handler(status);
    } catch (...) {
    }
  });
}

CatalogLibrary::Access CatalogLibrary::access() {
  switch (authorizationStatus()) {
    case AuthorizationStatus::authorized:
      return Access::all;
    case AuthorizationStatus::limited:
      return Access::picked;
    default:
      return Access::none;
  }
}

std::vector<AssetRef> CatalogLibrary::fetchImages(const FetchOptions& options) {
  try {
    Access granted = access();
    if (granted == Access::none) return {};
    return fetchImageAssets(catalog_, options, granted == Access::picked);
  } catch (const CatalogError&) {
    return {};
  }
}

FetchResultRef CatalogLibrary::fetchImageResult(const FetchOptions& options) {
  try {
    Access granted = access();
    if (granted != Access::none)
      return fetchImageKeys(catalog_, options, granted == Access::picked);
  } catch (const CatalogError&) {
  }
  return std::make_shared<AssetList>(std::vector<AssetRef>{});
}

std::vector<AssetRef> CatalogLibrary::fetchAllAssets() {
  try {
    Access granted = access();
    if (granted == Access::none) return {};
    return fetchEveryAsset(catalog_, granted == Access::picked);
  } catch (const CatalogError&) {
    return {};
  }
}

std::vector<AssetRef> CatalogLibrary::fetchAssets(const std::vector<std::string>& identifiers) {
  try {
    Access granted = access();
    if (granted == Access::none) return {};
    return fetchAssetsByIdentifier(catalog_, identifiers, granted == Access::picked);
  } catch (const CatalogError&) {
    return {};
  }
}

RequestId CatalogLibrary::requestData(const ResourceRef& resource, DataHandler onData,
                                      DataCompletion onComplete) {
  return startDataRequest(*catalog_, queue_, requests_, resource, std::move(onData),
                          std::move(onComplete));
}

void CatalogLibrary::cancelDataRequest(RequestId id) { requests_->cancel(id); }

RequestId CatalogLibrary::requestImage(const AssetRef& asset, const ImageRequestOptions& options,
                                       ImageHandler handler) {
  return startImageRequest(*catalog_, previews_, pageAhead_, queue_, requests_, asset, options,
                           std::move(handler));
}

void CatalogLibrary::cancelImageRequest(RequestId id) { requests_->cancel(id); }

// Only the service's own preview request has a derivative to make ahead.
void CatalogLibrary::startCachingImages(const std::vector<AssetRef>& assets,
                                        const ImageRequestOptions& options) {
  pageAhead_->start(PreviewCache::serves(options) && !options.networkAccessAllowed
                        ? assets
                        : std::vector<AssetRef>{});
}

bool CatalogLibrary::createAlbum(const std::string& title, const std::vector<AssetRef>& assets) {
  if (access() == Access::none) return false;
  std::vector<std::int64_t> rows;
  for (const AssetRef& asset : assets) {
    const CatalogAsset* own = catalogAsset(asset);
    if (!own || own->catalog() != catalog_.get()) return false;
    rows.push_back(own->row());
  }
  return createAlbumWithAssets(*catalog_, title, rows);
}

std::unique_ptr<PhotoLibrary> openUserLibrary() {
  return std::make_unique<CatalogLibrary>(userLibraryFolder());
}

}  // namespace photos
