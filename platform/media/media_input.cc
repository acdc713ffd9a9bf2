#include "platform/media/media_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/quiet_logging.h"

namespace media {

std::string fileNameOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string quotedName(const std::string& path) { return "\u201C" + fileNameOf(path) + "\u201D"; }

namespace {

Error unreadable(const std::string& path) {
  return Error{"The media file " + quotedName(path) + " could not be read as audio or video."};
}

Expected<MediaInput> probed(DescriptorIoRef io, AVFormatContext* format, const std::string& path) {
  MediaInput opened(std::move(io), support::FormatRef(format));
  if (avformat_find_stream_info(format, nullptr) < 0) return unreadable(path);
  return opened;
}

}  // namespace

Expected<MediaInput> openMediaFile(const std::string& path) {
  silenceLibraryLogging();
  std::string quoted = quotedName(path);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    int code = errno;
    if (code == ENOENT || code == ENOTDIR) {
      return Error{"The media file " + quoted + " could not be found."};
    }
    return Error{"The media file " + quoted + " could not be opened: " + std::strerror(code) + "."};
  }
  if (!S_ISREG(info.st_mode)) return Error{"The media file " + quoted + " is not a regular file."};
  AVFormatContext* format = nullptr;
  // Only plain files: a crafted playlist must not make the demuxer open other URLs.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The file protocol by name, so that a colon in the path is not read as a protocol.
  std::string url = "file:" + path;
  int status = avformat_open_input(&format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (status < 0) return unreadable(path);
  return probed(nullptr, format, path);
}

Expected<MediaInput> openMediaDescriptor(int fd, const std::string& path) {
  silenceLibraryLogging();
  DescriptorIoRef io = descriptorIo(fd, false);
  AVFormatContext* format = avformat_alloc_context();
  if (!io || format == nullptr) {
    avformat_free_context(format);
    return Error{"The media file " + quotedName(path) + " could not be read: out of memory."};
  }
  format->pb = io.get();
  // Ours to free, after the format; and no other file may be opened from inside it.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  int status = avformat_open_input(&format, nullptr, nullptr, &options);
  av_dict_free(&options);
  // A failed open has freed the format already.
  if (status < 0) return unreadable(path);
  return probed(std::move(io), format, path);
}

}  // namespace media
