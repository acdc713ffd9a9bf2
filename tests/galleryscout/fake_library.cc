/*
 * Answers photo-library requests from a list of in-memory assets and keeps counts and arguments of
 * calls for tests to check. Fetches and album creation finish on the calling thread, while
 * authorization, data and image requests start a thread that calls the handler. The library lock
 * guards the asset list, thread list and request counter, and each asset has its own lock for its
 * properties and resource list. The public fields of a resource and an asset's deliveries are read
 * without a lock, so set them before the request that uses them. Handlers must stay usable until
 * joinCallbacks has returned.
 */
#include "fake_library.h"

#include "galleryscout/search.h"

#include <algorithm>
#include <cstdio>

#include <openssl/sha.h>

namespace fake {

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string text;
  for (unsigned char byte : digest) {
    // Two digits and the terminating null. The zero padding keeps byte 0x0a as "0a", so the text
    // is 64 characters for any input.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

photos::AssetProperties FakeAsset::properties() const {
  std::lock_guard<std::mutex> hold(lock_);
  return properties_;
}

// The list is a copy but the resources are shared, so a later change to a FakeResource shows
// through lists already handed out.
std::vector<photos::ResourceRef> FakeAsset::resources() const {
  ++resourceCalls;
  std::lock_guard<std::mutex> hold(lock_);
  return {resources_.begin(), resources_.end()};
}

void FakeAsset::setProperties(const photos::AssetProperties& properties) {
  std::lock_guard<std::mutex> hold(lock_);
  properties_ = properties;
}

void FakeAsset::setFavorite(bool favorite) {
  std::lock_guard<std::mutex> hold(lock_);
  properties_.favorite = favorite;
}

std::shared_ptr<FakeResource> FakeAsset::addResource(photos::ResourceType type, std::string name,
                                                     std::string bytes) {
  auto resource = std::make_shared<FakeResource>(type, std::move(name), std::move(bytes));
  std::lock_guard<std::mutex> hold(lock_);
  resources_.push_back(resource);
  return resource;
}

// An index past the end throws std::out_of_range.
std::shared_ptr<FakeResource> FakeAsset::fakeResource(std::size_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  return resources_.at(index);
}

// Destroying a std::thread that is still joinable ends the process, and the callbacks may still
// use this library.
FakeLibrary::~FakeLibrary() { joinCallbacks(); }

std::shared_ptr<FakeAsset> FakeLibrary::addAsset(const std::string& id, photos::MediaType type) {
  auto asset = std::make_shared<FakeAsset>(id);
  photos::AssetProperties properties;
  properties.mediaType = type;
  properties.pixelWidth = 4032;
  properties.pixelHeight = 3024;
  properties.modificationDate = 1700000000.25;
  asset->setProperties(properties);
  std::lock_guard<std::mutex> hold(lock_);
  assets_.push_back(asset);
  return asset;
}

// Starts from the properties addAsset filled in, so the size and modification date stay. The bytes
// depend on the file name alone: two images named "a.jpg" have equal digests.
std::shared_ptr<FakeAsset> FakeLibrary::addImage(const std::string& id,
                                                 std::optional<photos::Seconds> created,
                                                 const std::string& fileName) {
  auto asset = addAsset(id, photos::MediaType::image);
  photos::AssetProperties properties = asset->properties();
  properties.creationDate = created;
  asset->setProperties(properties);
  asset->addResource(photos::ResourceType::photo, fileName, "bytes of " + fileName);
  return asset;
}

// An unknown identifier changes nothing. References already fetched keep the removed asset alive.
void FakeLibrary::removeAsset(const std::string& id) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(assets_, [&](const auto& asset) { return asset->localIdentifier() == id; });
}

std::shared_ptr<const photos::Image> FakeLibrary::solidImage(int width, int height) {
  auto image = std::make_shared<photos::Image>();
  image->width = width;
  image->height = height;
  // The cast comes first so that the product is computed in std::size_t. A 4 by 4 image takes 64
  // bytes, and each pixel ends up as 0x20, 0xff, 0xff, 0xff.
  image->rgba.assign(static_cast<std::size_t>(width) * height * 4, 0xff);
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) image->rgba[i] = 0x20;
  return image;
}

void FakeLibrary::joinCallbacks() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Joining happens after the lock is released, because a callback that calls back into the
    // library needs it. A thread started after the swap waits for the next join.
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

// Takes the lock itself, so it must not be called with the lock held: std::mutex is not recursive.
void FakeLibrary::onThread(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(lock_);
  threads_.emplace_back(std::move(work));
}

photos::AuthorizationStatus FakeLibrary::authorizationStatus() {
  ++statusReads;
  std::lock_guard<std::mutex> hold(lock_);
  if (queuedStatuses.empty()) return status;
  const photos::AuthorizationStatus next = queuedStatuses.front();
  queuedStatuses.pop_front();
  return next;
}

void FakeLibrary::requestAuthorization(photos::AuthorizationHandler handler) {
  ++authorizationRequests;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (promptAnswer && status == photos::AuthorizationStatus::notDetermined)
      status = *promptAnswer;
  }
  const photos::AuthorizationStatus answer = status;
  // The status was updated before this thread starts, so the handler never runs ahead of the
  // change.
  onThread([handler, answer] {
    std::this_thread::sleep_for(20ms);
    handler(answer);
  });
}

// Copies the asset list under the lock and filters the copy. Each asset's properties are read once
// and kept for sorting, so a change made meanwhile cannot upset the order.
std::vector<photos::AssetRef> FakeLibrary::fetchImages(const photos::FetchOptions& options) {
  std::vector<std::shared_ptr<FakeAsset>> assets;
  {
    std::lock_guard<std::mutex> hold(lock_);
    lastFetchOptions = options;
    assets = assets_;
  }
  std::vector<std::pair<photos::AssetProperties, photos::AssetRef>> found;
  for (const auto& asset : assets) {
    const photos::AssetProperties properties = asset->properties();
    if (properties.mediaType != photos::MediaType::image) continue;
    if (options.favoritesOnly && !properties.favorite) continue;
    // The range includes its start and excludes its end. An undated asset fails as soon as either
    // bound is set.
    if (options.createdFrom &&
        !(properties.creationDate && *properties.creationDate >= *options.createdFrom))
      continue;
    if (options.createdBefore &&
        !(properties.creationDate && *properties.creationDate < *options.createdBefore))
      continue;
    if (!galleryscout::matchesQuery(*asset, options.nameContains)) continue;
    found.emplace_back(properties, asset);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.creationDate.value_or(-1e300) > b.first.creationDate.value_or(-1e300);
  });
  std::vector<photos::AssetRef> sorted;
  for (auto& entry : found) sorted.push_back(entry.second);
  return sorted;
}

std::vector<photos::AssetRef> FakeLibrary::fetchAllAssets() {
  std::lock_guard<std::mutex> hold(lock_);
  return {assets_.begin(), assets_.end()};
}

// Results follow library order, not the order of the identifiers. Unknown identifiers are skipped,
// and repeating one does not repeat its asset.
std::vector<photos::AssetRef> FakeLibrary::fetchAssets(
    const std::vector<std::string>& identifiers) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<photos::AssetRef> found;
  for (const auto& asset : assets_) {
    if (std::find(identifiers.begin(), identifiers.end(), asset->localIdentifier()) !=
        identifiers.end()) {
      found.push_back(asset);
    }
  }
  return found;
}

// The resource must be a FakeResource. The thread shares ownership of it and reads its settings
// when it runs, not when the request is made. Handlers may run before the caller has the returned
// id.
photos::RequestId FakeLibrary::requestData(const photos::ResourceRef& resource,
                                           photos::DataHandler onData,
                                           photos::DataCompletion onComplete) {
  ++dataRequests;
  auto fakeResource = std::dynamic_pointer_cast<const FakeResource>(resource);
  auto stream = [fakeResource, onData, onComplete] {
    if (fakeResource->completionDelay > 0ms)
      std::this_thread::sleep_for(fakeResource->completionDelay);
    // The thread still ends, so joinCallbacks does not hang on a request that never completes.
    if (fakeResource->read == FakeResource::Read::neverComplete) return;
    if (fakeResource->read == FakeResource::Read::fail) {
      onComplete(std::string("The resource is not stored locally."));
      return;
    }
    const std::string& bytes = fakeResource->bytes;
    // With the default chunk size, 10000 bytes arrive as 4096, 4096 and 1808. Empty bytes give no
    // data call, just the completion. The chunk size must be above zero for the loop to advance.
    for (std::size_t at = 0; at < bytes.size(); at += fakeResource->chunkSize) {
      const std::size_t size = std::min(fakeResource->chunkSize, bytes.size() - at);
      onData(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), size);
    }
    onComplete(std::nullopt);
  };
  std::lock_guard<std::mutex> hold(lock_);
  threads_.emplace_back(stream);
  return nextRequest_++;
}

// Only records the id; the stream keeps running, so its callbacks can arrive after the cancel.
void FakeLibrary::cancelDataRequest(photos::RequestId id) {
  std::lock_guard<std::mutex> hold(lock_);
  cancelledData.push_back(id);
}

photos::RequestId FakeLibrary::requestImage(const photos::AssetRef& asset,
                                            const photos::ImageRequestOptions& options,
                                            photos::ImageHandler handler) {
  ++imageRequests;
  auto fakeAsset = std::dynamic_pointer_cast<const FakeAsset>(asset);
  // Copied now, so later edits to the asset do not affect this request. With no deliveries the
  // handler is never called.
  std::vector<Delivery> deliveries = fakeAsset->deliveries;
  auto deliver = [deliveries, handler] {
    for (const Delivery& delivery : deliveries) {
      std::this_thread::sleep_for(delivery.delay);
      handler(delivery.image, delivery.degraded);
    }
  };
  std::lock_guard<std::mutex> hold(lock_);
  lastImageOptions = options;
  threads_.emplace_back(deliver);
  // Data and image requests draw from one counter, so an id is never shared between the two kinds.
  return nextRequest_++;
}

void FakeLibrary::cancelImageRequest(photos::RequestId id) {
  std::lock_guard<std::mutex> hold(lock_);
  cancelledImages.push_back(id);
}

// Called on the request thread, as every library call is.
void FakeLibrary::startCachingImages(const std::vector<photos::AssetRef>& assets,
                                     const photos::ImageRequestOptions& options) {
  // Even an empty call adds an entry, so the size of cachedPages equals the number of calls.
  std::vector<std::string> ids;
  for (const auto& asset : assets) ids.push_back(asset->localIdentifier());
  cachedPages.push_back(std::move(ids));
  lastCachingOptions = options;
}

bool FakeLibrary::createAlbum(const std::string& title,
                              const std::vector<photos::AssetRef>& assets) {
  if (albumCreationFails) return false;
  Album album{title, {}};
  // Stores identifiers rather than references, so the record stays the same after an asset is
  // removed.
  for (const auto& asset : assets) album.assets.push_back(asset->localIdentifier());
  std::lock_guard<std::mutex> hold(lock_);
  albums.push_back(album);
  return true;
}

}  // namespace fake
