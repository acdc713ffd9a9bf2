#include "platform/photos/image_requests.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/photos/asset_handles.h"
#include "platform/photos/library_folder.h"
#include "platform/photos/vips_runtime.h"

namespace photos {
namespace {

// Owns one VipsImage reference.
class VipsRef {
 public:
  VipsRef() = default;
  ~VipsRef() {
    if (image_) g_object_unref(image_);
  }
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;
  VipsImage** out() { return &image_; }
  VipsImage* get() const { return image_; }
  void reset(VipsImage* image) {
    if (image_) g_object_unref(image_);
    image_ = image;
  }

 private:
  VipsImage* image_ = nullptr;
};

// Replaces image with the result of a one-image operation; false when it fails.
template <typename Op>
bool apply(VipsRef& image, Op op) {
  VipsImage* next = nullptr;
  if (op(image.get(), &next) != 0) return false;
  image.reset(next);
  return true;
}

bool isQuarterTurn(int orientation) { return orientation >= 5 && orientation <= 8; }

// The box that an aspect-fill of the upright image into width x height needs.
bool fillBox(const std::string& path, int& width, int& height) {
  VipsRef header;
  header.reset(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header.get()) return false;
  double w = vips_image_get_width(header.get()), h = vips_image_get_height(header.get());
  if (isQuarterTurn(vips_image_get_orientation(header.get()))) std::swap(w, h);
  double scale = std::max(width / w, height / h);
  width = std::max(1, static_cast<int>(std::ceil(w * scale)));
  height = std::max(1, static_cast<int>(std::ceil(h * scale)));
  return true;
}

// 8-bit sRGB with an alpha band, the form handed to image handlers.
bool toRgba(VipsRef& image) {
  if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB &&
      !apply(image, [](VipsImage* in, VipsImage** out) {
        return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
      }))
    return false;
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR &&
      !apply(image,
             [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
    return false;
  int bands = vips_image_get_bands(image.get());
  if (bands > 4 && !apply(image, [](VipsImage* in, VipsImage** out) {
        return vips_extract_band(in, out, 0, "n", 4, nullptr);
      }))
    return false;
  if (bands == 3 && !apply(image, [](VipsImage* in, VipsImage** out) {
        return vips_bandjoin_const1(in, out, 255.0, nullptr);
      }))
    return false;
  return vips_image_get_bands(image.get()) == 4;
}

std::shared_ptr<const Image> copyPixels(VipsImage* image) {
  std::size_t size = 0;
  void* pixels = vips_image_write_to_memory(image, &size);
  if (!pixels) return nullptr;
  auto result = std::make_shared<Image>();
  result->width = vips_image_get_width(image);
  result->height = vips_image_get_height(image);
  const auto* bytes = static_cast<const std::uint8_t*>(pixels);
  result->rgba.assign(bytes, bytes + size);
  g_free(pixels);
  if (result->rgba.size() != static_cast<std::size_t>(result->width) * result->height * 4)
    return nullptr;
  return result;
}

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
  if (!startVips() || width <= 0 || height <= 0) return nullptr;
  if (!aspectFit && !fillBox(path, width, height)) {
    vips_error_clear();
    return nullptr;
  }
  VipsRef image;
  // vips_thumbnail turns the image upright and shrinks while it loads.
  bool ok = vips_thumbnail(path.c_str(), image.out(), width, "height", height, "size",
                           VIPS_SIZE_DOWN, nullptr) == 0 &&
            toRgba(image);
  std::shared_ptr<const Image> result = ok ? copyPixels(image.get()) : nullptr;
  vips_error_clear();
  vips_thread_shutdown();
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
