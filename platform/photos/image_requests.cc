#include "platform/photos/image_requests.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/imaging/decode.h"
#include "platform/photos/asset_handles.h"
#include "platform/photos/library_folder.h"
#include "platform/support/unique_fd.h"

namespace photos {
namespace {

struct PhotoFile {
  std::string path;  // empty: no image can be made
};

PhotoFile locatePhoto(Catalog& catalog, const AssetRef& asset, bool networkAccessAllowed) {
  const CatalogAsset* own = catalogAsset(asset);
  if (!own || own->catalog() != &catalog) return {};
  try {
    Session session = catalog.read();
    if (!session.present()) return {};
    Statement q = session.prepare(
        "SELECT stored_name, local FROM resources WHERE asset_id = ? AND type = 1"
        " ORDER BY position LIMIT 1");
    q.bind(1, own->row());
    if (!q.step()) return {};
    if (q.integer(1) != 0) return {localResourcePath(catalog.folder(), q.text(0))};
    // The cloud copy stands in for a download, which only network access allows.
    if (networkAccessAllowed) return {cloudResourcePath(catalog.folder(), q.text(0))};
    return {};
  } catch (const CatalogError&) {
    return {};
  }
}

}  // namespace

std::shared_ptr<const Image> decodeUpright(const std::string& path, int width, int height,
                                           bool aspectFit) {
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  imaging::DecodeResult decoded = imaging::decode({fd.get(), width, height, aspectFit});
  if (!decoded.image) return nullptr;
  const imaging::DecodedImage& pixels = *decoded.image;
  auto result = std::make_shared<Image>();
  result->width = pixels.width;
  result->height = pixels.height;
  result->rgba.assign(pixels.pixels.get(), pixels.pixels.get() + pixels.stride * pixels.height);
  return result;
}

RequestId startImageRequest(Catalog& catalog, WorkQueue& queue,
                            const std::shared_ptr<RequestRegistry>& registry, const AssetRef& asset,
                            const ImageRequestOptions& options, ImageHandler handler) {
  auto [id, cancelled] = registry->add();
  PhotoFile photo = locatePhoto(catalog, asset, options.networkAccessAllowed);
  queue.post([id, cancelled, registry, photo = std::move(photo), options,
              handler = std::move(handler)] {
    try {
      std::shared_ptr<const Image> image;
      if (!photo.path.empty() && !cancelled->load()) {
        // Without high-quality delivery a small interim image comes first.
        if (!options.highQualityDelivery) {
          auto interim = decodeUpright(photo.path, std::max(1, options.targetWidth / 4),
                                       std::max(1, options.targetHeight / 4), options.aspectFit);
          if (interim && !cancelled->load()) handler(interim, true);
        }
        image =
            decodeUpright(photo.path, options.targetWidth, options.targetHeight, options.aspectFit);
      }
      registry->finish(id);
      if (!cancelled->load()) handler(image, false);
    } catch (...) {
      registry->finish(id);
    }
  });
  return id;
}

}  // namespace photos
