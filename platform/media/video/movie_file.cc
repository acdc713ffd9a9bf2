#include "platform/media/video/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace media {
namespace {

constexpr mode_t kMovieMode = 0644;  // rw-r--r-- before the umask, as any new document

std::string nameOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The muxer's second pass opens its own file again for reading; nothing else is opened.
int reopenOwnFile(AVFormatContext* format, AVIOContext** io, const char* url, int flags,
                  AVDictionary** /*options*/) {
  bool ownFile = format->pb != nullptr && url != nullptr && format->url != nullptr &&
                 std::strcmp(url, format->url) == 0;
  if (!ownFile || flags != AVIO_FLAG_READ) return AVERROR(EPERM);
  DescriptorIoRef reader = descriptorIo(descriptorOf(format->pb), false);
  if (!reader) return AVERROR(ENOMEM);
  *io = reader.release();
  return 0;
}

int closeReopened(AVFormatContext* /*format*/, AVIOContext* io) {
  DescriptorIoRef owned(io);
  return 0;
}

}  // namespace

std::string folderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int createMovieFile(const std::string& path, MovieFile* file) {
  std::string name = nameOf(path);
  // A path descriptor: a folder the user may write but not list still takes movies.
  support::UniqueFd folder(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno;
  support::UniqueFd fd(::openat(folder.get(), name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kMovieMode));
  if (!fd) return errno;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    // Without its identity the file cannot be told from another: it stays.
    return errno;
  }
  file->identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino)};
  file->folder = std::move(folder);
  file->name = std::move(name);
  file->fd = std::move(fd);
  return 0;
}

std::string removeMovieFile(const MovieFile& file) {
  if (!file.folder || !file.fd) return {};
  return removeFileByIdentity(file.folder.get(), file.name, file.identity);
}

DescriptorIoRef attachDescriptor(AVFormatContext* format, int fd) {
  DescriptorIoRef io = descriptorIo(fd, true);
  if (!io) return nullptr;
  format->pb = io.get();
  format->io_open = reopenOwnFile;
  format->io_close2 = closeReopened;
  return io;
}

int flushDescriptor(AVIOContext* io) {
  avio_flush(io);
  return io->error;
}

}  // namespace media
