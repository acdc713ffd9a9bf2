#include "platform/photos/image_requests.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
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

// EXIF orientations 5 to 8 turn the picture by a quarter.
constexpr int kFirstQuarterTurn = 5;
constexpr int kLastQuarterTurn = 8;
constexpr double kOpaqueAlpha = 255.0;

bool isQuarterTurn(int orientation) {
  return orientation >= kFirstQuarterTurn && orientation <= kLastQuarterTurn;
}

// What libvips reads a photo through: the checked descriptor itself (never a name that may
// have changed since), at an offset of its own, failing as soon as the request is
// cancelled, so that a loader stops at its next read.
struct DescriptorReader {
  int fd;
  gint64 size;
  const std::atomic<bool>* cancelled;
  gint64 offset = 0;
};

gint64 readDescriptor(VipsSourceCustom*, void* buffer, gint64 length, gpointer data) {
  auto& reader = *static_cast<DescriptorReader*>(data);
  if (reader.cancelled && reader.cancelled->load()) return -1;
  for (;;) {
    ssize_t n = ::pread(reader.fd, buffer, static_cast<std::size_t>(length), reader.offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    reader.offset += n;
    return n;
  }
}

gint64 seekDescriptor(VipsSourceCustom*, gint64 offset, int whence, gpointer data) {
  auto& reader = *static_cast<DescriptorReader*>(data);
  const gint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? reader.offset : reader.size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  if (base + offset < 0) return -1;
  reader.offset = base + offset;
  return reader.offset;
}

void freeReader(gpointer data, GClosure*) { delete static_cast<DescriptorReader*>(data); }

// A new source over fd; the caller owns the reference. Null when fd cannot be read.
VipsSource* descriptorSource(int fd, const std::atomic<bool>* cancelled) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  VipsSourceCustom* source = vips_source_custom_new();
  if (!source) return nullptr;
  auto* reader = new DescriptorReader{fd, static_cast<gint64>(st.st_size), cancelled};
  // The reader goes when the source does: the read handler's data is freed on finalize.
  g_signal_connect_data(source, "read", G_CALLBACK(readDescriptor), reader, freeReader,
                        GConnectFlags(0));
  g_signal_connect(source, "seek", G_CALLBACK(seekDescriptor), reader);
  return VIPS_SOURCE(source);
}

// The box that an aspect-fill of the upright image into width x height needs.
bool fillBox(VipsSource* source, int& width, int& height) {
  VipsRef header;
  header.reset(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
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
        return vips_bandjoin_const1(in, out, kOpaqueAlpha, nullptr);
      }))
    return false;
  return vips_image_get_bands(image.get()) == 4;
}

// Rows of the result computed at a time: the decode looks at the cancel flag between them,
// so a cancelled request stops within a few rows' worth of the photo.
constexpr int kRowsPerStep = 8;

// Computes the pixels of the 8-bit RGBA image, top to bottom (the loaders read in order);
// null when the computation fails or the request was cancelled.
std::shared_ptr<const Image> computePixels(VipsImage* image, const std::atomic<bool>* cancelled) {
  const int width = vips_image_get_width(image), height = vips_image_get_height(image);
  if (vips_image_get_bands(image) != 4 || vips_image_get_format(image) != VIPS_FORMAT_UCHAR)
    return nullptr;
  auto result = std::make_shared<Image>();
  result->width = width;
  result->height = height;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  result->rgba.resize(rowBytes * static_cast<std::size_t>(height));
  VipsRegion* region = vips_region_new(image);
  if (!region) return nullptr;
  bool ok = true;
  for (int top = 0; ok && top < height; top += kRowsPerStep) {
    VipsRect rows{0, top, width, std::min(kRowsPerStep, height - top)};
    ok = !(cancelled && cancelled->load()) && vips_region_prepare(region, &rows) == 0;
    for (int y = rows.top; ok && y < rows.top + rows.height; ++y)
      std::memcpy(result->rgba.data() + rowBytes * static_cast<std::size_t>(y),
                  VIPS_REGION_ADDR(region, 0, y), rowBytes);
  }
  g_object_unref(region);
  return ok ? result : nullptr;
}

// Where the photo's bytes are and what its derivative is keyed on.
struct PhotoFile {
  std::string storedName;  // empty: no image can be made
  bool fromCloud = false;
  std::optional<Seconds> modificationDate;
};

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
    return {q.text(0), !local, q.optionalReal(2)};
  } catch (const CatalogError&) {
    return {};
  }
}

bool cancelledNow(const CancelFlag& cancelled) { return cancelled->load(); }

// The image for one request, from the derivative when it serves the request and is current,
// else from the photo itself (and then the derivative is made for next time).
std::shared_ptr<const Image> imageOf(const PhotoFile& photo, PreviewCache& previews,
                                     const ImageRequestOptions& options,
                                     const CancelFlag& cancelled, const ImageHandler& handler,
                                     std::optional<PreviewKey>& toStore) {
  OpenedResource file = openResourceFile(previews.folder(), photo.storedName, photo.fromCloud);
  if (!file.fd) return nullptr;
  const bool cached = !photo.fromCloud && PreviewCache::serves(options);
  std::optional<PreviewKey> key;
  if (cached) {
    key = previewKey(photo.storedName, photo.modificationDate, file.fd.get());
    if (key) {
      if (auto image = previews.load(*key)) return image;
    }
  }
  DecodeRequest request{file.fd.get(), options.targetWidth, options.targetHeight, options.aspectFit,
                        cancelled.get()};
  // Without high-quality delivery a small interim image comes first.
  if (!options.highQualityDelivery) {
    DecodeRequest interim = request;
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

std::shared_ptr<const Image> decodeUpright(const DecodeRequest& request) {
  int width = request.maxWidth, height = request.maxHeight;
  if (!startVips() || width <= 0 || height <= 0 || request.fd < 0) return nullptr;
  std::shared_ptr<const Image> result;
  if (!request.aspectFit) {
    VipsSource* header = descriptorSource(request.fd, request.cancelled);
    const bool sized = header && fillBox(header, width, height);
    if (header) g_object_unref(header);
    if (!sized) {
      vips_error_clear();
      return nullptr;
    }
  }
  if (VipsSource* source = descriptorSource(request.fd, request.cancelled)) {
    VipsRef image;
    // vips_thumbnail turns the image upright and shrinks while it loads.
    bool ok = vips_thumbnail_source(source, image.out(), width, "height", height, "size",
                                    VIPS_SIZE_DOWN, nullptr) == 0 &&
              toRgba(image);
    result = ok ? computePixels(image.get(), request.cancelled) : nullptr;
    image.reset(nullptr);
    g_object_unref(source);
  }
  vips_error_clear();
  vips_thread_shutdown();
  return result;
}

RequestId startImageRequest(Catalog& catalog, const std::shared_ptr<PreviewCache>& previews,
                            WorkQueue& queue, const std::shared_ptr<RequestRegistry>& registry,
                            const AssetRef& asset, const ImageRequestOptions& options,
                            ImageHandler handler) {
  // Named copies, not a structured binding: a lambda captures these.
  const auto added = registry->add();
  const RequestId id = added.first;
  const CancelFlag cancelled = added.second;
  PhotoFile photo = locatePhoto(catalog, asset, options.networkAccessAllowed);
  queue.post([id, cancelled, registry, previews, photo = std::move(photo), options,
              handler = std::move(handler)] {
    bool delivered = false;
    try {
      std::shared_ptr<const Image> image;
      std::optional<PreviewKey> toStore;
      if (!photo.storedName.empty() && !cancelledNow(cancelled))
        image = imageOf(photo, *previews, options, cancelled, handler, toStore);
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
