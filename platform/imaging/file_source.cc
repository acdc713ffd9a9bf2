/*
 * Gives libvips read and seek callbacks that share one heap-allocated state. A read advances the
 * position in that state, a seek replaces it, and the file size is taken once, at opening. The
 * state is attached to the source object and freed with it.
 */
#include "platform/imaging/file_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace imaging {
namespace {

struct FileState {
  int fd = -1;
  gint64 size = 0;
  gint64 position = 0;
  const std::atomic<bool>* cancelled = nullptr;
};

bool isCancelled(const FileState& file) { return file.cancelled && file.cancelled->load(); }

gint64 readFile(VipsSourceCustom*, void* buffer, gint64 length, void* data) {
  auto* file = static_cast<FileState*>(data);
  if (isCancelled(*file)) return -1;
  for (;;) {
    ssize_t got = ::pread(file->fd, buffer, static_cast<std::size_t>(length), file->position);
    // An interrupted call has read nothing and is repeated; other errors return -1, while 0 means
    // the end of the file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    file->position += got;
    return got;
  }
}

gint64 seekFile(VipsSourceCustom*, gint64 offset, int whence, void* data) {
  auto* file = static_cast<FileState*>(data);
  // An offset of -100 from SEEK_END in a 1000-byte file gives 900. An unknown whence also gets the
  // size here but is refused before use.
  gint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : file->size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  gint64 target = base + offset;
  if (target < 0) return -1;
  file->position = target;
  return target;
}

void deleteState(gpointer data) { delete static_cast<FileState*>(data); }

}  // namespace

SourceHandle openFileSource(int fd, const std::atomic<bool>* cancelled) {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return nullptr;
  auto* file = new FileState{fd, static_cast<gint64>(info.st_size), 0, cancelled};
  VipsSourceCustom* custom = vips_source_custom_new();
  g_object_set_data_full(G_OBJECT(custom), "imaging-file", file, deleteState);
  g_signal_connect(custom, "read", G_CALLBACK(readFile), file);
  g_signal_connect(custom, "seek", G_CALLBACK(seekFile), file);
  return SourceHandle(VIPS_SOURCE(custom));
}

}  // namespace imaging
