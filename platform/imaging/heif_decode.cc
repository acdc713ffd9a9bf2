#include "platform/imaging/heif_decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace imaging {
namespace {

constexpr int kEightBits = 8;
constexpr int kLevels = 256;
constexpr int kFixedShift = 16;
constexpr double kFixedOne = 1 << kFixedShift;
constexpr int kFixedHalf = 1 << (kFixedShift - 1);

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
  if (std::llabs(thumbWidth * height - thumbHeight * width) > std::max(width, height))
    return false;
  return eightBit(thumbnail) &&
         heif_image_handle_has_alpha_channel(primary) ==
             heif_image_handle_has_alpha_channel(thumbnail) &&
         colourOf(primary) == colourOf(thumbnail);
}

// The smallest thumbnail that serves, or null.
HeifHandle servingThumbnail(const heif_image_handle* primary, int boxWidth, int boxHeight) {
  int count = heif_image_handle_get_number_of_thumbnails(primary);
  if (count <= 0 || count > kLevels) return nullptr;
  std::array<heif_item_id, kLevels> ids{};
  count = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
  HeifHandle best;
  for (int i = 0; i < count; ++i) {
    heif_image_handle* found = nullptr;
    if (heif_image_handle_get_thumbnail(primary, ids[static_cast<std::size_t>(i)], &found).code !=
        heif_error_Ok)
      continue;
    HeifHandle thumbnail(found);
    if (!thumbnailServes(primary, thumbnail.get(), boxWidth, boxHeight)) continue;
    if (!best || heif_image_handle_get_width(thumbnail.get()) <
                     heif_image_handle_get_width(best.get()))
      best = std::move(thumbnail);
  }
  return best;
}

// Fixed-point YCbCr to RGB, as libheif converts 8-bit pictures: nearest chroma sample.
struct Conversion {
  std::array<int, kLevels> luma{}, crToR{}, cbToB{}, cbToG{}, crToG{};
  bool identity = false;  // matrix 0: the planes are G, B and R
};

Conversion conversionFor(const heif_color_profile_nclx* nclx) {
  double kr = 0.299, kb = 0.114;  // BT.601, what libheif takes when the file names none
  bool fullRange = true;
  Conversion conversion;
  if (nclx) {
    fullRange = nclx->full_range_flag != 0;
    switch (nclx->matrix_coefficients) {
      case heif_matrix_coefficients_RGB_GBR:
        conversion.identity = true;
        break;
      case heif_matrix_coefficients_ITU_R_BT_709_5:
        kr = 0.2126, kb = 0.0722;
        break;
      case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance:
        kr = 0.2627, kb = 0.0593;
        break;
      default:
        break;
    }
  }
  double kg = 1 - kr - kb;
  constexpr double kCentre = 128, kBlack = 16, kLumaRange = 219, kChromaRange = 224, kMax = 255;
  for (int v = 0; v < kLevels; ++v) {
    double y = fullRange ? v : (v - kBlack) * kMax / kLumaRange;
    double c = fullRange ? v - kCentre : (v - kCentre) * kMax / kChromaRange;
    std::size_t i = static_cast<std::size_t>(v);
    conversion.luma[i] = static_cast<int>(std::lround(y * kFixedOne));
    conversion.crToR[i] = static_cast<int>(std::lround(2 * (1 - kr) * c * kFixedOne));
    conversion.cbToB[i] = static_cast<int>(std::lround(2 * (1 - kb) * c * kFixedOne));
    conversion.cbToG[i] = static_cast<int>(std::lround(2 * kb * (1 - kb) / kg * c * kFixedOne));
    conversion.crToG[i] = static_cast<int>(std::lround(2 * kr * (1 - kr) / kg * c * kFixedOne));
  }
  return conversion;
}

std::uint8_t clampByte(int fixed) {
  constexpr int kMax = 255;
  return static_cast<std::uint8_t>(std::clamp((fixed + kFixedHalf) >> kFixedShift, 0, kMax));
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
  Conversion conversion;
  int bands = 3;

  void row(int line, int left, int width, std::uint8_t* out) const {
    const std::uint8_t* luma = y.data + static_cast<std::ptrdiff_t>(line) * y.stride;
    const std::uint8_t* cbRow =
        monochrome ? nullptr : cb.data + static_cast<std::ptrdiff_t>(line >> chromaShiftY) * cb.stride;
    const std::uint8_t* crRow =
        monochrome ? nullptr : cr.data + static_cast<std::ptrdiff_t>(line >> chromaShiftY) * cr.stride;
    const std::uint8_t* alphaRow =
        bands == 4 ? alpha.data + static_cast<std::ptrdiff_t>(line) * alpha.stride : nullptr;
    const Conversion& k = conversion;
    for (int x = left; x < left + width; ++x, out += bands) {
      if (monochrome) {
        out[0] = out[1] = out[2] = clampByte(k.luma[luma[x]]);
      } else if (k.identity) {
        int c = x >> chromaShiftX;
        out[0] = crRow[c];
        out[1] = luma[x];
        out[2] = cbRow[c];
      } else {
        int c = x >> chromaShiftX;
        int l = k.luma[luma[x]];
        out[0] = clampByte(l + k.crToR[crRow[c]]);
        out[1] = clampByte(l - k.cbToG[cbRow[c]] - k.crToG[crRow[c]]);
        out[2] = clampByte(l + k.cbToB[cbRow[c]]);
      }
      if (alphaRow) out[3] = alphaRow[x];
    }
  }
};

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
    if (chroma == heif_chroma_420) planes->chromaShiftX = planes->chromaShiftY = 1;
    else if (chroma == heif_chroma_422) planes->chromaShiftX = 1;
    else if (chroma != heif_chroma_444) return nullptr;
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
  planes->conversion = conversionFor(nclx);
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
  heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_YCbCr, heif_chroma_420,
                                       options.get());
  HeifImage image(decoded);
  if (error.code != heif_error_Ok) return nullptr;
  return image;
}

}  // namespace

std::optional<HeifPlan> planHeifDecode(int fd, int boxWidth, int boxHeight) {
  HeifPlan plan;
  plan.file = openHeifFile(fd);
  if (!plan.file) return std::nullopt;
  HeifHandle primary = primaryPicture(*plan.file);
  if (!primary || !eightBit(primary.get())) return std::nullopt;
  plan.picture = servingThumbnail(primary.get(), boxWidth, boxHeight);
  plan.thumbnail = plan.picture != nullptr;
  if (!plan.thumbnail) plan.picture = std::move(primary);
  plan.width = heif_image_handle_get_width(plan.picture.get());
  plan.height = heif_image_handle_get_height(plan.picture.get());
  if (plan.width <= 0 || plan.height <= 0) return std::nullopt;
  plan.heldBytes = planeBytes(plan.width, plan.height,
                              heif_image_handle_has_alpha_channel(plan.picture.get()) != 0);
  return plan;
}

ImageHandle decodeHeifToBox(HeifPlan& plan, int boxWidth, int boxHeight,
                            const std::atomic<bool>* cancelled) {
  if (cancelled && cancelled->load()) return nullptr;
  const heif_image_handle* handle = plan.picture.get();
  HeifImage decoded = decodePicture(handle);
  if (!decoded || (cancelled && cancelled->load())) return nullptr;
  bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  std::unique_ptr<Planes> planes = planesOf(std::move(decoded), plan.width, plan.height, alpha);
  if (!planes) return nullptr;
  ImageHandle image = imageOfPlanes(std::move(planes), plan.width, plan.height, iccOf(handle));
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
