// shelfscan's list line for any entry name and status: it fits its buffer, and reading it
// back gives the kind, the exact name bytes, the size and the time in milliseconds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "shelfscan/list_line.h"

namespace {

// Copies up to sizeof(T) bytes from the front of the input and moves data and size past them.
// Input that runs short leaves the remaining bytes zero: with two bytes left, a four-byte value
// gets those two and two zeros.
template <typename T>
T take(const uint8_t*& data, size_t& size) {
  T value{};
  size_t n = size < sizeof value ? size : sizeof value;
  memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

// FIFOs, sockets, devices and undefined type bits all land in 'O'.
char expected_kind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return 'D';
    case S_IFREG:
      return 'F';
    case S_IFLNK:
      return 'L';
    default:
      return 'O';
  }
}

std::vector<std::string> split_tabs(const std::string& text) {
  // Starting with one empty field makes n tabs give n + 1 fields, empty ones included.
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

std::string unhex(const std::string& hex) {
  if (hex.size() % 2 != 0) abort();
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const char* digits = "0123456789abcdef";
    const char* high = strchr(digits, hex[i]);
    const char* low = strchr(digits, hex[i + 1]);
    // strchr also finds the string's terminator, so a NUL in the text must be refused separately.
    if (high == nullptr || low == nullptr || hex[i] == '\0' || hex[i + 1] == '\0') abort();
    bytes.push_back(static_cast<char>((high - digits) * 16 + (low - digits)));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool known = take<uint8_t>(data, size) & 1;
  struct stat status;
  memset(&status, 0, sizeof status);
  status.st_mode = take<mode_t>(data, size);
  status.st_size = take<off_t>(data, size);
  status.st_mtim.tv_sec = take<time_t>(data, size);
  // The remainder keeps nanoseconds in 0 to 999999999.
  status.st_mtim.tv_nsec = static_cast<long>(take<uint32_t>(data, size) % 1000000000u);
  // A directory entry's name: up to 255 bytes, ended by its first NUL.
  std::string name(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  name = name.substr(0, name.find('\0'));

  auto line = std::make_unique<char[]>(shelfscan::kListLineCapacity);
  size_t length = shelfscan::format_line(line.get(), name.c_str(), known ? &status : nullptr);
  // Zero is ruled out before length - 1 is used as an index.
  if (length > shelfscan::kListLineCapacity || length == 0 || line[length - 1] != '\n') abort();

  std::vector<std::string> fields = split_tabs(std::string(line.get(), length - 1));
  if (fields.size() != 5 || unhex(fields[1]) != name) abort();
  if (!known) {
    if (fields[0] != "X" || fields[2] != "0" || fields[3] != "0" || fields[4] != "0") abort();
    return 0;
  }
  if (fields[0] != std::string(1, expected_kind(status.st_mode))) abort();
  // A negative size is expected in its unsigned form: -1 prints as 18446744073709551615.
  if (fields[2] != std::to_string(static_cast<unsigned long long>(status.st_size))) abort();
  // Seconds times 1000 plus whole milliseconds, wrapping as 64-bit arithmetic does.
  __int128 ms =
      static_cast<__int128>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
  // Keeps the low 64 bits: 2^63 - 1 seconds with no nanoseconds gives -1000.
  long long wrapped = static_cast<long long>(static_cast<uint64_t>(ms));
  if (fields[3] != std::to_string(wrapped) || fields[4] != "0") abort();
  return 0;
}
