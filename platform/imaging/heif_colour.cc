#include "platform/imaging/heif_colour.h"

#include <lcms2.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace imaging {
namespace {

// libheif reads through these, at positions of its own: the descriptor's offset is not used.
struct FileReader {
  int fd;
  std::int64_t size;
  std::int64_t position;
};

std::int64_t positionOf(void* data) { return static_cast<FileReader*>(data)->position; }

int readFile(void* out, size_t size, void* data) {
  auto* file = static_cast<FileReader*>(data);
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    ssize_t got = ::pread(file->fd, bytes, size, file->position);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    file->position += got;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return 0;
}

int seekFile(std::int64_t position, void* data) {
  auto* file = static_cast<FileReader*>(data);
  if (position < 0 || position > file->size) return -1;
  file->position = position;
  return 0;
}

heif_reader_grow_status waitForSize(std::int64_t target, void* data) {
  return target <= static_cast<FileReader*>(data)->size ? heif_reader_grow_status_size_reached
                                                        : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader{1, positionOf, readFile, seekFile, waitForSize};

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct NclxFree {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

bool isSrgbOrUnknown(heif_color_primaries primaries) {
  return primaries == heif_color_primaries_ITU_R_BT_709_5 ||
         primaries == heif_color_primaries_unspecified;
}

// Transfer functions displayed as sRGB's; PQ and HLG need tone mapping, which is not done.
bool displaysAsSrgb(heif_transfer_characteristics transfer) {
  switch (transfer) {
    case heif_transfer_characteristic_IEC_61966_2_1:
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
    case heif_transfer_characteristic_unspecified:
      return true;
    default:
      return false;
  }
}

std::string profileFor(const heif_color_profile_nclx& nclx) {
  cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1};
  cmsCIExyYTRIPLE primaries{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1},
                            {nclx.color_primary_green_x, nclx.color_primary_green_y, 1},
                            {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1}};
  const double srgbCurve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  if (!curve) return {};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (!profile) return {};
  cmsUInt32Number size = 0;
  std::string bytes;
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(profile);
  return bytes;
}

using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxFree>;

// The primary image's "nclx" box; null when it has none or the file cannot be read.
Nclx readNclx(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  FileReader file{fd, static_cast<std::int64_t>(info.st_size), 0};
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context ||
      heif_context_read_from_reader(context.get(), &kReader, &file, nullptr).code != heif_error_Ok)
    return nullptr;
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
    return nullptr;
  std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);
  heif_color_profile_nclx* read = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle.get(), &read).code != heif_error_Ok)
    return nullptr;
  return Nclx(read);
}

}  // namespace

std::string heifColourProfile(int fd) {
  Nclx nclx = readNclx(fd);
  if (!nclx) return {};
  if (isSrgbOrUnknown(nclx->color_primaries) || !displaysAsSrgb(nclx->transfer_characteristics))
    return {};
  return profileFor(*nclx);
}

std::optional<HdrSignal> heifHdrSignal(int fd) {
  Nclx nclx = readNclx(fd);
  if (!nclx) return std::nullopt;
  return hdrSignalOf(nclx->color_primaries, nclx->transfer_characteristics);
}

}  // namespace imaging
