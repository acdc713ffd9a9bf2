#include "platform/photos/image_requests.h"

#include <algorithm>
#include <cstring>

#include "platform/photos/asset_handles.h"
#include "platform/photos/library_folder.h"

namespace photos {

PhotoFile locatePhoto(Catalog& catalog, const AssetRef& asset, bool networkAccessAllowed) {
  const CatalogAsset* own = catalogAsset(asset);
  if (!own || own->catalog() != &catalog) return {};
  try {
    Session session = catalog.read();
    if (!session.present()) return {};
    Statement q = session.prepare(
        "SELECT r.stored_name, r.local, a.modification_date FROM resources r"
        " JOIN assets a ON a.id = r.asset_id WHERE r.asset_id = ? AND r.type = 1"
        " ORDER BY r.position LIMIT 1");
    q.bind(1, own->row());
    if (!q.step()) return {};
    const bool local = q.integer(1) != 0;
    // The cloud copy stands in for a download, which only network access allows.
    if (!local && !networkAccessAllowed) return {};
    return {q.text(0), !local, q.optionalReal(2), own->row()};
  } catch (const CatalogError&) {
    return {};
  }
}

namespace {

bool cancelledNow(const CancelFlag& cancelled) { return cancelled->load(); }

// The image for one request, from the derivative when it serves the request and is current,
// else from the photo itself (and then the derivative is made for next time).
std::shared_ptr<const Image> imageOf(const PhotoFile& photo, PreviewCache& previews,
                                     PageAhead& ahead, const ImageRequestOptions& options,
                                     const CancelFlag& cancelled, const ImageHandler& handler,
                                     std::optional<PreviewKey>& toStore) {
  OpenedResource file = openResourceFile(previews.folder(), photo.storedName, photo.fromCloud);
  if (!file.fd) return nullptr;
  const bool cached = !photo.fromCloud && PreviewCache::serves(options);
  std::optional<PreviewKey> key;
  if (cached) {
    key = previewKey(photo.storedName, photo.modificationDate, file.fd.get());
    if (key) {
      // Made ahead meanwhile, the picture comes from there (and is stored there).
      if (auto made = ahead.settle(photo.row, *key, cancelled)) return made;
      if (auto image = previews.load(*key)) return image;
    }
  }
  imaging::DecodeRequest request{file.fd.get(), options.targetWidth, options.targetHeight,
                                 options.aspectFit, cancelled.get()};
  // Without high-quality delivery a small interim image comes first.
  if (!options.highQualityDelivery) {
    imaging::DecodeRequest interim = request;
    interim.maxWidth = std::max(1, options.targetWidth / 4);
    interim.maxHeight = std::max(1, options.targetHeight / 4);
    auto image = decodeUpright(interim);
    if (image && !cancelledNow(cancelled)) handler(image, true);
  }
  auto image = decodeUpright(request);
  if (image && key) toStore = key;
  return image;
}

}  // namespace

std::shared_ptr<const Image> decodeUpright(const imaging::DecodeRequest& request) {
  imaging::DecodeResult decoded = imaging::decode(request);
  if (!decoded.image) return nullptr;
  const imaging::DecodedImage& pixels = *decoded.image;
  auto result = std::make_shared<Image>();
  result->width = pixels.width;
  result->height = pixels.height;
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * 4;
  result->rgba.resize(rowBytes * static_cast<std::size_t>(pixels.height));
  for (int y = 0; y < pixels.height; ++y)
    std::memcpy(result->rgba.data() + rowBytes * static_cast<std::size_t>(y),
                pixels.pixels.get() + pixels.stride * static_cast<std::size_t>(y), rowBytes);
  return result;
}

RequestId startImageRequest(Catalog& catalog, const std::shared_ptr<PreviewCache>& previews,
                            const std::shared_ptr<PageAhead>& ahead, WorkQueue& queue,
                            const std::shared_ptr<RequestRegistry>& registry, const AssetRef& asset,
                            const ImageRequestOptions& options, ImageHandler handler) {
  // Named copies, not a structured binding: a lambda captures these.
  const auto added = registry->add();
  const RequestId id = added.first;
  const CancelFlag cancelled = added.second;
  PhotoFile photo = locatePhoto(catalog, asset, options.networkAccessAllowed);
  queue.post([id, cancelled, registry, previews, ahead, photo = std::move(photo), options,
              handler = std::move(handler)] {
    bool delivered = false;
    try {
      std::shared_ptr<const Image> image;
      std::optional<PreviewKey> toStore;
      if (!photo.storedName.empty() && !cancelledNow(cancelled))
        image = imageOf(photo, *previews, *ahead, options, cancelled, handler, toStore);
      // Before the handler: the service may end as soon as it has its reply.
      if (image && toStore && !cancelledNow(cancelled)) previews->store(*toStore, *image);
      registry->finish(id);
      delivered = true;
      if (!cancelledNow(cancelled)) handler(image, false);
    } catch (...) {
      // Out of memory while decoding: no image, rather than a request left to time out.
      registry->finish(id);
      if (!delivered && !cancelledNow(cancelled)) {
        try {
          handler(nullptr, false);
        } catch (...) {
        }
      }
    }
  });
  return id;
}

}  // namespace photos
