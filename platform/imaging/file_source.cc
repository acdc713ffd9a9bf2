#include "platform/imaging/file_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace imaging {
namespace {

struct FileState {
  int fd = -1;
  gint64 size = 0;
  gint64 position = 0;
  const std::atomic<bool>* cancelled = nullptr;
};

// A source class of its own, whose reads and seeks libvips calls directly. A custom source
// would emit a GObject signal for every read, and signal emission takes one lock for the
// whole process: with decodes on every core, loaders that read a few bytes at a time
// (libheif's box headers) spent most of their time waiting for it.
struct FileSource {
  VipsSource parent;
  FileState* file;
};

struct FileSourceClass {
  VipsSourceClass parent;
};

gpointer fileSourceParentClass = nullptr;

FileState& stateOf(VipsSource* source) { return *reinterpret_cast<FileSource*>(source)->file; }

bool isCancelled(const FileState& file) { return file.cancelled && file.cancelled->load(); }

gint64 readFile(VipsSource* source, void* buffer, size_t length) {
  FileState& file = stateOf(source);
  if (isCancelled(file)) return -1;
  for (;;) {
    ssize_t got = ::pread(file.fd, buffer, length, file.position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    file.position += got;
    return got;
  }
}

gint64 seekFile(VipsSource* source, gint64 offset, int whence) {
  FileState& file = stateOf(source);
  gint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : file.size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  gint64 target = base + offset;
  if (target < 0) return -1;
  file.position = target;
  return target;
}

void finalizeFileSource(GObject* object) {
  auto* source = reinterpret_cast<FileSource*>(object);
  delete source->file;
  source->file = nullptr;
  G_OBJECT_CLASS(fileSourceParentClass)->finalize(object);
}

void initFileSourceClass(gpointer klass, gpointer) {
  fileSourceParentClass = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = finalizeFileSource;
  VIPS_SOURCE_CLASS(klass)->read = readFile;
  VIPS_SOURCE_CLASS(klass)->seek = seekFile;
}

GType fileSourceType() {
  static GType type = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    GTypeInfo info{};
    info.class_size = sizeof(FileSourceClass);
    info.class_init = initFileSourceClass;
    info.instance_size = sizeof(FileSource);
    type = g_type_register_static(VIPS_TYPE_SOURCE, "ImagingFileSource", &info, GTypeFlags{});
  });
  return type;
}

}  // namespace

SourceHandle openFileSource(int fd, const std::atomic<bool>* cancelled) {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return nullptr;
  auto* source = static_cast<FileSource*>(g_object_new(fileSourceType(), nullptr));
  source->file = new FileState{fd, static_cast<gint64>(info.st_size), 0, cancelled};
  SourceHandle handle(VIPS_SOURCE(source));
  if (vips_object_build(VIPS_OBJECT(source)) != 0) return nullptr;
  return handle;
}

}  // namespace imaging
