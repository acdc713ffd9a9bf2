/*
 * Serves LibRaw's byte, line, number and block reads, the smaller ones through one 64 KiB window
 * of the file. position_ is the single cursor: seeking only changes it, and fill() reads a new
 * window, starting at the cursor, when the current one does not cover it. gets() and scanf_one()
 * are built on get_char(), which shares fill() with the small reads in copyOut(). The descriptor
 * is borrowed and never closed here.
 */
#include "platform/imaging/raw_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace imaging {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
// The longest number LibRaw reads as text (a few Kodak and Sinar headers).
constexpr std::size_t kMaxToken = 31;

// A count below size means the file ended first; an error gives -1 even when some bytes had
// already arrived.
ssize_t preadFully(int fd, unsigned char* out, std::size_t size, INT64 at) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

RawStream::RawStream(int fd, const std::atomic<bool>* cancelled)
    : fd_(fd), cancelled_(cancelled), buffer_(kBufferSize) {
  struct stat info;
  // Anything but a regular file leaves size_ at 0 as well, so valid() answers 0 and eof() answers
  // 1.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    fd_ = -1;
  else
    size_ = info.st_size;
}

bool RawStream::fill() {
  // bufferLength_ starts at 0, so the empty window matches no position.
  if (position_ >= bufferStart_ && position_ < bufferStart_ + static_cast<INT64>(bufferLength_))
    return true;
  if (fd_ < 0 || cancelled() || position_ < 0 || position_ >= size_) return false;
  ssize_t got = preadFully(fd_, buffer_.data(), buffer_.size(), position_);
  if (got <= 0) return false;
  bufferStart_ = position_;
  bufferLength_ = static_cast<std::size_t>(got);
  return true;
}

std::size_t RawStream::copyOut(unsigned char* out, std::size_t wanted) {
  std::size_t done = 0;
  while (done < wanted) {
    if (wanted - done >= buffer_.size()) {  // large reads skip the buffer
      if (fd_ < 0 || cancelled() || position_ < 0) break;
      // The window still describes the same file bytes afterwards, so it needs no reset.
      ssize_t got = preadFully(fd_, out + done, wanted - done, position_);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
      position_ += got;
      break;
    }
    if (!fill()) break;
    std::size_t at = static_cast<std::size_t>(position_ - bufferStart_);
    std::size_t n = std::min(wanted - done, bufferLength_ - at);
    std::memcpy(out + done, buffer_.data() + at, n);
    done += n;
    position_ += static_cast<INT64>(n);
  }
  return done;
}

int RawStream::read(void* out, size_t size, size_t count) {
  if (size == 0 || count == 0) return 0;
  if (count > SIZE_MAX / size) return 0;
  std::size_t done = copyOut(static_cast<unsigned char*>(out), size * count);
  // Only whole items count, though position_ has moved past every byte copied: 10 bytes of 4-byte
  // items return 2.
  return static_cast<int>(done / size);
}

int RawStream::seek(INT64 offset, int whence) {
  INT64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : size_;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  // A target past the end is accepted, and reads from there yield nothing.
  INT64 target = base + offset;
  if (target < 0) return -1;
  position_ = target;
  return 0;
}

int RawStream::get_char() {
  if (!fill()) {
    if (position_ < size_) position_ = size_;  // a failed read ends the stream
    return -1;
  }
  return buffer_[static_cast<std::size_t>(position_++ - bufferStart_)];
}

char* RawStream::gets(char* line, int room) {
  if (room <= 0) return nullptr;
  int n = 0;
  while (n < room - 1) {
    int c = get_char();
    if (c < 0) break;
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n > 0 ? line : nullptr;
}

// The character that ends the token is consumed too: from "12 34" the first call takes 12 and
// leaves the stream at the 3.
int RawStream::scanf_one(const char* format, void* value) {
  int c = get_char();
  while (c >= 0 && (std::isspace(c) || c == 0)) c = get_char();
  char token[kMaxToken + 1];
  std::size_t n = 0;
  while (c >= 0 && !std::isspace(c) && c != 0 && n < kMaxToken) {
    token[n++] = static_cast<char>(c);
    c = get_char();
  }
  token[n] = '\0';
  if (n == 0) return EOF;
  // NOLINTNEXTLINE(cert-err34-c): LibRaw asks for one number as text, as fscanf reads it
  return std::sscanf(token, format, value);
}

}  // namespace imaging
