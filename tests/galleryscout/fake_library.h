// An in-memory photo library for driving the service in-process. It can change its status
// between two reads, count calls, deliver degraded images, and delay or fail callbacks,
// which then run on threads of its own, as a real library's do.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <functional>

#include "galleryscout/photo_library.h"

namespace fake {

using namespace std::chrono_literals;

struct FakeResource : photos::Resource {
  enum class Read { succeed, fail, neverComplete };

  FakeResource(photos::ResourceType type, std::string name, std::string bytes = {})
      : type_(type), name_(std::move(name)), bytes(std::move(bytes)) {}
  photos::ResourceType type() const override { return type_; }
  const std::string& originalFilename() const override { return name_; }

  photos::ResourceType type_;
  std::string name_;
  std::string bytes;
  Read read = Read::succeed;
  std::size_t chunkSize = 4096;
  std::chrono::milliseconds completionDelay = 0ms;  // completes on a thread of its own when set
};

// One image handler call, after a delay from the previous one.
struct Delivery {
  std::shared_ptr<const photos::Image> image;
  bool degraded = false;
  std::chrono::milliseconds delay = 0ms;
};

class FakeAsset : public photos::Asset {
 public:
  explicit FakeAsset(std::string id) : id_(std::move(id)) {}

  const std::string& localIdentifier() const override { return id_; }
  photos::AssetProperties properties() const override;
  std::vector<photos::ResourceRef> resources() const override;

  void setProperties(const photos::AssetProperties& properties);
  void setFavorite(bool favorite);
  std::shared_ptr<FakeResource> addResource(photos::ResourceType type, std::string name,
                                            std::string bytes = {});
  std::shared_ptr<FakeResource> fakeResource(std::size_t index);

  std::vector<Delivery> deliveries;  // what an image request hands over
  mutable std::atomic<int> resourceCalls{0};

 private:
  std::string id_;
  mutable std::mutex lock_;
  photos::AssetProperties properties_;
  std::vector<std::shared_ptr<FakeResource>> resources_;
};

// Lowercase hex SHA-256 of the bytes, computed independently of the service.
std::string sha256Hex(const std::string& bytes);

struct Album {
  std::string title;
  std::vector<std::string> assets;
};

class FakeLibrary : public photos::PhotoLibrary {
 public:
  ~FakeLibrary() override;

  // Status reads take the queued values first, then `status`.
  photos::AuthorizationStatus status = photos::AuthorizationStatus::authorized;
  std::deque<photos::AuthorizationStatus> queuedStatuses;
  std::optional<photos::AuthorizationStatus> promptAnswer;  // recorded by a request
  bool albumCreationFails = false;

  std::shared_ptr<FakeAsset> addImage(const std::string& id, std::optional<photos::Seconds> created,
                                      const std::string& fileName);
  std::shared_ptr<FakeAsset> addAsset(const std::string& id, photos::MediaType type);
  void removeAsset(const std::string& id);
  // Solid RGBA image of the size.
  static std::shared_ptr<const photos::Image> solidImage(int width, int height);
  // Waits for every callback thread, so late callbacks have run.
  void joinCallbacks();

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
  void startCachingImages(const std::vector<photos::AssetRef>& assets,
                          const photos::ImageRequestOptions& options) override;
  bool createAlbum(const std::string& title, const std::vector<photos::AssetRef>& assets) override;

  std::atomic<int> statusReads{0};
  std::atomic<int> authorizationRequests{0};
  std::atomic<int> dataRequests{0};
  std::atomic<int> imageRequests{0};
  std::vector<photos::RequestId> cancelledData;
  std::vector<photos::RequestId> cancelledImages;
  std::optional<photos::FetchOptions> lastFetchOptions;
  std::optional<photos::ImageRequestOptions> lastImageOptions;
  // The identifiers of each startCachingImages call, and the options of the last.
  std::vector<std::vector<std::string>> cachedPages;
  std::optional<photos::ImageRequestOptions> lastCachingOptions;
  std::vector<Album> albums;

 private:
  void onThread(std::function<void()> work);

  std::mutex lock_;
  std::vector<std::shared_ptr<FakeAsset>> assets_;
  std::vector<std::thread> threads_;
  photos::RequestId nextRequest_ = 1;
};

}  // namespace fake
