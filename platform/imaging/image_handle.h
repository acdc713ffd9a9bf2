// The one owning handle of a VipsImage: one reference, dropped when the handle goes.
#pragma once

#include <vips/vips.h>

#include <memory>

namespace imaging {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageHandle = std::unique_ptr<VipsImage, ImageUnref>;

// Replaces `image` with the result of a one-image operation `op(in, &out)`; false (and
// `image` unchanged) when it fails.
template <typename Op>
bool apply(ImageHandle& image, Op op) {
  VipsImage* next = nullptr;
  if (op(image.get(), &next) != 0) return false;
  image.reset(next);
  return true;
}

}  // namespace imaging
