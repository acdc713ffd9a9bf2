// LibRaw's input over an open descriptor, never a name. Reads go through pread at the
// stream's own position with a small buffer (LibRaw's decoders read a byte at a time), so
// the descriptor's offset is left alone; once `cancelled` is set every read fails.
#pragma once

#include <libraw/libraw.h>

#include <atomic>
#include <vector>

namespace imaging {

class RawStream : public LibRaw_abstract_datastream {
 public:
  RawStream(int fd, const std::atomic<bool>* cancelled);

  int valid() override { return fd_ >= 0 ? 1 : 0; }
  int read(void* out, size_t size, size_t count) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return position_; }
  INT64 size() override { return size_; }
  int get_char() override;
  char* gets(char* line, int room) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override { return position_ >= size_ ? 1 : 0; }
  void* make_jas_stream() override { return nullptr; }

 private:
  bool cancelled() const { return cancelled_ && cancelled_->load(); }
  // Makes the buffer hold the byte at position_, if the file has it.
  bool fill();
  std::size_t copyOut(unsigned char* out, std::size_t wanted);

  int fd_;
  INT64 size_ = 0;
  INT64 position_ = 0;
  const std::atomic<bool>* cancelled_;
  std::vector<unsigned char> buffer_;
  INT64 bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
};

}  // namespace imaging
