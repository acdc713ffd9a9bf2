// A libvips source over an open file descriptor. Never a name: vips reads "[...]" in a
// file name as load options. Reads go through pread at the source's own position, so the
// descriptor's offset is left alone and several sources on one descriptor do not disturb
// each other; once `cancelled` is set every read fails, which stops a loader promptly.
#pragma once

#include <vips/vips.h>

#include <atomic>
#include <memory>

namespace imaging {

struct SourceUnref {
  void operator()(VipsSource* source) const { g_object_unref(source); }
};
using SourceHandle = std::unique_ptr<VipsSource, SourceUnref>;

// Null when fd cannot be examined. The descriptor stays the caller's: it must outlive the
// source and is never closed by it.
SourceHandle openFileSource(int fd, const std::atomic<bool>* cancelled);

}  // namespace imaging
