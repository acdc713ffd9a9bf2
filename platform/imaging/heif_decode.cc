#include "platform/imaging/heif_decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/imaging/heif_tiles.h"
#include "platform/imaging/ycbcr_rows.h"

namespace imaging {
namespace {

constexpr int kEightBits = 8;
constexpr int kMaxThumbnails = 256;

struct HeifOptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

std::string iccOf(const heif_image_handle* handle) {
  std::string icc(heif_image_handle_get_raw_color_profile_size(handle), '\0');
  if (!icc.empty() &&
      heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
    icc.clear();
  return icc;
}

// The colour description as text: the same text, the same colours.
std::string colourOf(const heif_image_handle* handle) {
  std::string text = iccOf(handle);
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
    text += "nclx " + std::to_string(nclx->color_primaries) + " " +
            std::to_string(nclx->transfer_characteristics) + " " +
            std::to_string(nclx->matrix_coefficients) + " " + std::to_string(nclx->full_range_flag);
    heif_nclx_color_profile_free(nclx);
  }
  return text;
}

bool eightBit(const heif_image_handle* handle) {
  return heif_image_handle_get_luma_bits_per_pixel(handle) == kEightBits &&
         heif_image_handle_get_chroma_bits_per_pixel(handle) <= kEightBits;
}

// Decoded planes: luma at full size, chroma at a quarter each, alpha at full size.
std::size_t planeBytes(int width, int height, bool alpha) {
  auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return pixels * 3 / 2 + (alpha ? pixels : 0);
}

// Same picture: the same aspect ratio to within a pixel of the thumbnail, the same colours
// and alpha, and at least the box on both sides.
bool thumbnailServes(const heif_image_handle* primary, const heif_image_handle* thumbnail,
                     int boxWidth, int boxHeight) {
  std::int64_t width = heif_image_handle_get_width(primary);
  std::int64_t height = heif_image_handle_get_height(primary);
  std::int64_t thumbWidth = heif_image_handle_get_width(thumbnail);
  std::int64_t thumbHeight = heif_image_handle_get_height(thumbnail);
  if (thumbWidth < boxWidth || thumbHeight < boxHeight || thumbWidth >= width) return false;
  if (std::llabs(thumbWidth * height - thumbHeight * width) > std::max(width, height)) return false;
  return eightBit(thumbnail) &&
         heif_image_handle_has_alpha_channel(primary) ==
             heif_image_handle_has_alpha_channel(thumbnail) &&
         colourOf(primary) == colourOf(thumbnail);
}

// The smallest thumbnail that serves, or null.
HeifHandle servingThumbnail(const heif_image_handle* primary, int boxWidth, int boxHeight) {
  int count = heif_image_handle_get_number_of_thumbnails(primary);
  if (count <= 0 || count > kMaxThumbnails) return nullptr;
  std::array<heif_item_id, kMaxThumbnails> ids{};
  count = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
  HeifHandle best;
  for (int i = 0; i < count; ++i) {
    heif_image_handle* found = nullptr;
    if (heif_image_handle_get_thumbnail(primary, ids[static_cast<std::size_t>(i)], &found).code !=
        heif_error_Ok)
      continue;
    HeifHandle thumbnail(found);
    if (!thumbnailServes(primary, thumbnail.get(), boxWidth, boxHeight)) continue;
    if (!best ||
        heif_image_handle_get_width(thumbnail.get()) < heif_image_handle_get_width(best.get()))
      best = std::move(thumbnail);
  }
  return best;
}

struct Plane {
  const std::uint8_t* data = nullptr;
  int stride = 0;
};

// The decoded picture, whose rows libvips asks for.
struct Planes {
  HeifImage image;
  Plane y, cb, cr, alpha;
  int chromaShiftX = 0, chromaShiftY = 0;
  bool monochrome = false;
  std::optional<YcbcrToRgb> conversion;
  int bands = 3;
  int shrink = 1;  // the picture's sides are multiples of it

  void row(int line, int left, int width, std::uint8_t* out) const {
    int source = line * shrink;
    auto at = [source](const Plane& plane, int shift) {
      return plane.data + static_cast<std::ptrdiff_t>(source >> shift) * plane.stride;
    };
    YcbcrRow row;
    row.y = at(y, 0);
    if (!monochrome) {
      row.cb = at(cb, chromaShiftY);
      row.cr = at(cr, chromaShiftY);
      row.chromaShiftX = chromaShiftX;
    }
    if (bands == 4) row.alpha = at(alpha, 0);
    if (shrink == 1) {
      conversion->convert(row, left, width, out);
      return;
    }
    // Shrunk on the way, as libjpeg shrinks on load: each plane averaged over the pixels
    // an output pixel stands for.
    std::vector<std::uint8_t> shrunkY, shrunkCb, shrunkCr, shrunkAlpha;
    shrinkRow(row.y, static_cast<std::size_t>(y.stride), shrink, shrink, left, width, shrunkY);
    row.y = shrunkY.data();
    if (!monochrome) {
      int across = shrink >> chromaShiftX, down = shrink >> chromaShiftY;
      shrinkRow(row.cb, static_cast<std::size_t>(cb.stride), across, down, left, width, shrunkCb);
      shrinkRow(row.cr, static_cast<std::size_t>(cr.stride), across, down, left, width, shrunkCr);
      row.cb = shrunkCb.data();
      row.cr = shrunkCr.data();
      row.chromaShiftX = 0;
    }
    if (bands == 4) {
      shrinkRow(row.alpha, static_cast<std::size_t>(alpha.stride), shrink, shrink, left, width,
                shrunkAlpha);
      row.alpha = shrunkAlpha.data();
    }
    conversion->convert(row, left, width, out);
  }
};

// How far a whole picture's planes are shrunk as its rows are made for a box: by the
// largest of 8, 4 and 2 that leaves the box covered and divides the picture's sides.
int planesShrink(int width, int height, int boxWidth, int boxHeight) {
  for (int shrink : {8, 4, 2}) {
    if (static_cast<std::int64_t>(shrink) * boxWidth <= width &&
        static_cast<std::int64_t>(shrink) * boxHeight <= height && width % shrink == 0 &&
        height % shrink == 0)
      return shrink;
  }
  return 1;
}

Plane planeOf(const heif_image* image, heif_channel channel) {
  Plane plane;
  plane.data = heif_image_get_plane_readonly(image, channel, &plane.stride);
  return plane;
}

bool wholePlane(const heif_image* image, heif_channel channel, const Plane& plane, int width,
                int height) {
  return plane.data && heif_image_get_bits_per_pixel_range(image, channel) == kEightBits &&
         heif_image_get_width(image, channel) >= width &&
         heif_image_get_height(image, channel) >= height;
}

std::unique_ptr<Planes> planesOf(HeifImage image, int width, int height, bool alpha) {
  auto planes = std::make_unique<Planes>();
  const heif_image* decoded = image.get();
  heif_chroma chroma = heif_image_get_chroma_format(decoded);
  planes->y = planeOf(decoded, heif_channel_Y);
  if (!wholePlane(decoded, heif_channel_Y, planes->y, width, height)) return nullptr;
  if (chroma == heif_chroma_monochrome) {
    planes->monochrome = true;
  } else {
    if (chroma == heif_chroma_420)
      planes->chromaShiftX = planes->chromaShiftY = 1;
    else if (chroma == heif_chroma_422)
      planes->chromaShiftX = 1;
    else if (chroma != heif_chroma_444)
      return nullptr;
    int chromaWidth = (width + planes->chromaShiftX) >> planes->chromaShiftX;
    int chromaHeight = (height + planes->chromaShiftY) >> planes->chromaShiftY;
    planes->cb = planeOf(decoded, heif_channel_Cb);
    planes->cr = planeOf(decoded, heif_channel_Cr);
    if (!wholePlane(decoded, heif_channel_Cb, planes->cb, chromaWidth, chromaHeight) ||
        !wholePlane(decoded, heif_channel_Cr, planes->cr, chromaWidth, chromaHeight))
      return nullptr;
  }
  if (alpha) {
    planes->alpha = planeOf(decoded, heif_channel_Alpha);
    if (!wholePlane(decoded, heif_channel_Alpha, planes->alpha, width, height)) return nullptr;
    planes->bands = 4;
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_get_nclx_color_profile(decoded, &nclx).code != heif_error_Ok) nclx = nullptr;
  // BT.601 in full range when the file names nothing, as libheif takes it.
  planes->conversion.emplace(
      nclx ? static_cast<int>(nclx->matrix_coefficients) : heif_matrix_coefficients_ITU_R_BT_601_6,
      nclx ? nclx->full_range_flag != 0 : true);
  if (nclx) heif_nclx_color_profile_free(nclx);
  planes->image = std::move(image);
  return planes;
}

int makeRows(VipsRegion* out, void*, void* data, void*, gboolean*) {
  const auto* planes = static_cast<const Planes*>(data);
  const VipsRect& rect = out->valid;
  for (int line = rect.top; line < rect.top + rect.height; ++line)
    planes->row(line, rect.left, rect.width, VIPS_REGION_ADDR(out, rect.left, line));
  return 0;
}

void freePlanes(VipsImage*, void* data) { delete static_cast<Planes*>(data); }

// An image whose rows are converted from the planes when asked for; it owns them.
ImageHandle imageOfPlanes(std::unique_ptr<Planes> planes, int width, int height,
                          const std::string& icc) {
  ImageHandle image(vips_image_new());
  if (!image) return nullptr;
  vips_image_init_fields(image.get(), width, height, planes->bands, VIPS_FORMAT_UCHAR,
                         VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  if (vips_image_pipelinev(image.get(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0) return nullptr;
  if (!icc.empty()) {
    vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, icc.data(), icc.size());
  }
  Planes* owned = planes.release();
  g_signal_connect(image.get(), "postclose", G_CALLBACK(freePlanes), owned);
  if (vips_image_generate(image.get(), nullptr, makeRows, nullptr, owned, nullptr) != 0)
    return nullptr;
  return image;
}

HeifImage decodePicture(const heif_image_handle* handle) {
  std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
  if (!options) return nullptr;
  options->ignore_transformations = 0;
  options->strict_decoding = 1;  // damage fails the decode, never a grey patch
  heif_image* decoded = nullptr;
  // 4:2:0, what phones store, comes as the decoder made it; libheif would otherwise
  // hand on full-size RGB planes.
  heif_error error =
      heif_decode_image(handle, &decoded, heif_colorspace_YCbCr, heif_chroma_420, options.get());
  HeifImage image(decoded);
  if (error.code != heif_error_Ok) return nullptr;
  return image;
}

}  // namespace

std::optional<HeifPlan> planHeifDecode(int fd, int boxWidth, int boxHeight) {
  HeifPlan plan;
  plan.file = openHeifFile(fd);
  if (!plan.file) return std::nullopt;
  heif_context_set_max_decoding_threads(plan.file->context.get(), 0);
  HeifHandle primary = primaryPicture(*plan.file);
  if (!primary || !eightBit(primary.get())) return std::nullopt;
  plan.picture = servingThumbnail(primary.get(), boxWidth, boxHeight);
  plan.thumbnail = plan.picture != nullptr;
  if (!plan.thumbnail) plan.picture = std::move(primary);
  plan.width = heif_image_handle_get_width(plan.picture.get());
  plan.height = heif_image_handle_get_height(plan.picture.get());
  if (plan.width <= 0 || plan.height <= 0) return std::nullopt;
  bool alpha = heif_image_handle_has_alpha_channel(plan.picture.get()) != 0;
  if (!plan.thumbnail && !alpha) plan.grid = readHeifGrid(fd);
  // Tiles of 4:2:0 have even sides.
  if (plan.grid && (plan.grid->tileWidth % 2 != 0 || plan.grid->tileHeight % 2 != 0))
    plan.grid.reset();
  plan.heldBytes =
      plan.grid ? gridHeldBytes(*plan.grid) : planeBytes(plan.width, plan.height, alpha);
  plan.srgbAsDecoded = plan.grid && !iccOf(plan.picture.get()).empty();
  return plan;
}

namespace {

// The grid shrunk as stored (on load where the box allows, and only that with
// `loaderShrinkOnly`); its colours are sRGB already, or left for the caller to match after
// it has resampled them (HeifPlan::matchAfterResampling).
ImageHandle gridToBox(HeifPlan& plan, int boxWidth, int boxHeight, bool loaderShrinkOnly) {
  const HeifGrid& grid = *plan.grid;
  int shrink = gridLoadShrink(grid, boxWidth, boxHeight);
  bool resampledAfter = loaderShrinkOnly && shrink > 1;
  std::string icc = iccOf(plan.picture.get());
  if (resampledAfter) plan.matchAfterResampling = std::exchange(icc, std::string());
  ImageHandle image = gridImage(plan.file->fd, grid, icc, shrink);
  // Resampled once more by the caller, whose filter asks for the rows in turn; any order
  // gives the same pixels, an earlier row only costs its tiles again.
  if (image && loaderShrinkOnly && shrink > 1) return image;
  if (!image ||
      !apply(image,
             [](VipsImage* in, VipsImage** out) { return vips_sequential(in, out, nullptr); }) ||
      // The box is the picture's own shape in whole pixels; the shrunk sides are rounded up,
      // so fitting into the box again could lose a pixel: the size is forced.
      !apply(image, [&](VipsImage* in, VipsImage** out) {
        return vips_thumbnail_image(in, out, boxWidth, "height", boxHeight, "size", VIPS_SIZE_FORCE,
                                    "no_rotate", TRUE, nullptr);
      }))
    return nullptr;
  return image;
}

}  // namespace

int gridLoadShrink(const HeifGrid& grid, int boxWidth, int boxHeight) {
  for (int shrink : {8, 4, 2}) {
    std::int64_t width = static_cast<std::int64_t>(shrink) * boxWidth;
    std::int64_t height = static_cast<std::int64_t>(shrink) * boxHeight;
    if (width <= grid.width && height <= grid.height && grid.tileWidth % shrink == 0 &&
        grid.tileHeight % shrink == 0)
      return shrink;
  }
  return 1;
}

ImageHandle decodeHeifToBox(HeifPlan& plan, int boxWidth, int boxHeight, bool loaderShrinkOnly,
                            const std::atomic<bool>* cancelled) {
  if (cancelled && cancelled->load()) return nullptr;
  if (plan.grid) return gridToBox(plan, boxWidth, boxHeight, loaderShrinkOnly);
  const heif_image_handle* handle = plan.picture.get();
  HeifImage decoded = decodePicture(handle);
  if (!decoded || (cancelled && cancelled->load())) return nullptr;
  bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  std::unique_ptr<Planes> planes = planesOf(std::move(decoded), plan.width, plan.height, alpha);
  if (!planes) return nullptr;
  // The thumbnail is resampled to the box exactly, from all its pixels.
  if (!plan.thumbnail) planes->shrink = planesShrink(plan.width, plan.height, boxWidth, boxHeight);
  int shrink = planes->shrink;
  ImageHandle image =
      imageOfPlanes(std::move(planes), plan.width / shrink, plan.height / shrink, iccOf(handle));
  if (!image) return nullptr;
  bool shrunk = apply(image, [&](VipsImage* in, VipsImage** out) {
    return plan.thumbnail ? vips_resize(in, out, static_cast<double>(boxWidth) / plan.width,
                                        "vscale", static_cast<double>(boxHeight) / plan.height,
                                        "kernel", VIPS_KERNEL_LANCZOS3, nullptr)
                          : vips_thumbnail_image(in, out, boxWidth, "height", boxHeight, "size",
                                                 VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr);
  });
  return shrunk ? std::move(image) : nullptr;
}

}  // namespace imaging
