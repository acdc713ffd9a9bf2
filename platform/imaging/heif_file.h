// A HEIF file (HEIC, AVIF) opened with libheif through a descriptor, and the owners of
// libheif's handles. libheif reads at positions of its own: the descriptor's offset is
// left alone.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <memory>

namespace imaging {

struct HeifContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleRelease>;
using HeifImage = std::unique_ptr<heif_image, HeifImageRelease>;

// The file's reading state must outlive the context that reads through it.
struct HeifFile {
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t position = 0;
  std::unique_ptr<heif_context, HeifContextFree> context;
};

// Null when fd is not a regular file libheif can read.
std::unique_ptr<HeifFile> openHeifFile(int fd);

// The primary picture's handle, or null.
HeifHandle primaryPicture(const HeifFile& file);

}  // namespace imaging
