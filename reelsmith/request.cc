#include "reelsmith/request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "reelsmith/file_path.h"
#include "reelsmith/owned_fd.h"

namespace reelsmith {
namespace {

using nlohmann::json;

// A request names at most 60 photos; anything near this size is not a request, and
// reading it whole (a device, a huge file) must not exhaust memory.
constexpr std::size_t maximumRequestBytes = std::size_t{16} * 1024 * 1024;
constexpr std::size_t readChunkBytes = 65536;

// The validity rules of a request.
constexpr std::size_t maximumPhotos = 60;
constexpr std::int64_t shortestSecondsPerPhoto = 2;
constexpr std::int64_t longestSecondsPerPhoto = 5;
constexpr std::size_t longestTitle = 120;  // Unicode scalar values

// UTF-8 byte values: the ranges of lead bytes for each sequence length (without the
// overlong 0xC0 and 0xC1 and without leads above U+10FFFF), and the continuation bytes.
constexpr unsigned char firstTwoByteLead = 0xC2, lastTwoByteLead = 0xDF;
constexpr unsigned char firstThreeByteLead = 0xE0, lastThreeByteLead = 0xEF;
constexpr unsigned char firstFourByteLead = 0xF0, lastFourByteLead = 0xF4;
constexpr unsigned char continuationMask = 0xC0, continuationBits = 0x80;
// The second byte after the leads whose full range would allow an overlong form, a
// surrogate or a value above U+10FFFF.
constexpr unsigned char surrogateLead = 0xED;
constexpr unsigned char lowestAfterE0 = 0xA0, highestAfterED = 0x9F;
constexpr unsigned char lowestAfterF0 = 0x90, highestAfterF4 = 0x8F;

bool isContinuation(unsigned char byte) { return (byte & continuationMask) == continuationBits; }

// Bytes of the sequence that `lead` starts, 0 when no sequence starts with it.
std::size_t utf8LeadLength(unsigned char lead) {
  if (lead < continuationBits) return 1;
  if (lead >= firstTwoByteLead && lead <= lastTwoByteLead) return 2;
  if (lead >= firstThreeByteLead && lead <= lastThreeByteLead) return 3;
  if (lead >= firstFourByteLead && lead <= lastFourByteLead) return 4;
  return 0;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8SequenceLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = utf8LeadLength(lead);
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  // No overlong forms, no surrogates, nothing above U+10FFFF.
  if (lead == firstThreeByteLead && byte(1) < lowestAfterE0) return 0;
  if (lead == surrogateLead && byte(1) > highestAfterED) return 0;
  if (lead == firstFourByteLead && byte(1) < lowestAfterF0) return 0;
  if (lead == lastFourByteLead && byte(1) > highestAfterF4) return 0;
  return length;
}

// A file name from the command line may hold any bytes; the message must be UTF-8.
std::string withReplacementCharacters(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t length = utf8SequenceLength(text);
    if (length == 0) {
      out += "\uFFFD";
      length = 1;
    } else {
      out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  return out;
}

PlatformError unreadableRequest(const std::string& path, int error) {
  return {"Could not read the movie request \u201C" +
          withReplacementCharacters(lastPathComponent(path)) + "\u201D: " + std::strerror(error) +
          "."};
}

PlatformError badKey(const char* key, const char* expected) {
  return {std::string("The movie request\u2019s \u201C") + key + "\u201D must be " + expected +
          "."};
}

PlatformError missingKey(const char* key) {
  return {std::string("The movie request has no \u201C") + key + "\u201D."};
}

// 2^63 and 2^64 as doubles: the first values outside the signed and unsigned 64-bit ranges.
constexpr double twoToThe63 = 9223372036854775808.0;
constexpr double twoToThe64 = 18446744073709551616.0;

bool isIntegral(double value) { return std::isfinite(value) && std::floor(value) == value; }

std::optional<std::int64_t> signed64(const json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!isIntegral(number) || number < -twoToThe63 || number >= twoToThe63) return {};
    return static_cast<std::int64_t>(number);
  }
  return {};
}

std::optional<std::uint64_t> unsigned64(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < 0) return {};
    return static_cast<std::uint64_t>(number);
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!isIntegral(number) || number < 0 || number >= twoToThe64) return {};
    return static_cast<std::uint64_t>(number);
  }
  return {};
}

// A NUL would silently cut a path short at the file system, naming another file. Photo
// paths are not checked here: an unusable one fails as an unreadable photo.
bool isFilePathText(const json& value) {
  return value.is_string() && value.get_ref<const std::string&>().find('\0') == std::string::npos;
}

const json* findKey(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Status decodePaths(const json& object, MovieRequest& request) {
  const json* value = findKey(object, "paths");
  if (!value) return missingKey("paths");
  if (!value->is_array()) return badKey("paths", "a list of file paths");
  request.paths.clear();
  for (const json& entry : *value) {
    if (!entry.is_string()) return badKey("paths", "a list of file paths");
    request.paths.push_back(entry.get<std::string>());
  }
  return {};
}

Status decodeText(const json& object, const char* key, std::string& field) {
  const json* value = findKey(object, key);
  if (!value) return missingKey(key);
  if (!value->is_string()) return badKey(key, "a text");
  field = value->get<std::string>();
  return {};
}

Status decodeFilePath(const json& object, const char* key, std::string& field) {
  const json* value = findKey(object, key);
  if (!value) return missingKey(key);
  if (!isFilePathText(*value)) return badKey(key, "a file path");
  field = value->get<std::string>();
  return {};
}

Status decodeSoundtrack(const json& object, MovieRequest& request) {
  const json* value = findKey(object, "soundtrack");
  request.soundtrack.reset();
  if (!value || value->is_null()) return {};
  if (!isFilePathText(*value)) return badKey("soundtrack", "a file path or null");
  request.soundtrack = value->get<std::string>();
  return {};
}

Status decodeSecondsPerPhoto(const json& object, MovieRequest& request) {
  const json* value = findKey(object, "secondsPerPhoto");
  if (!value) return missingKey("secondsPerPhoto");
  std::optional<std::int64_t> number = signed64(*value);
  if (!number) return badKey("secondsPerPhoto", "a whole number");
  request.secondsPerPhoto = *number;
  return {};
}

Status decodeVolume(const json& object, MovieRequest& request) {
  const json* value = findKey(object, "volume");
  if (!value) return missingKey("volume");
  if (!value->is_number()) return badKey("volume", "a number");
  request.volume = value->get<double>();
  return {};
}

Status decodeReserveBytes(const json& object, MovieRequest& request) {
  const json* value = findKey(object, "reserveBytes");
  if (!value) return missingKey("reserveBytes");
  std::optional<std::uint64_t> number = unsigned64(*value);
  if (!number) return badKey("reserveBytes", "a whole number from 0 to 18446744073709551615");
  request.reserveBytes = *number;
  return {};
}

bool isValidVolume(double volume) { return !std::isnan(volume) && volume >= 0.0 && volume <= 1.0; }

// Opening a FIFO that no one writes to would wait for ever; without O_NONBLOCK the open
// returns at once, and reading then finds the end, or what a writer sends.
OwnedFd openForReading(const std::string& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fd;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    fd.reset();
    errno = error;
  }
  return fd;
}

}  // namespace

Status readRequestFile(const std::string& path, std::string& contents) {
  OwnedFd fd = openForReading(path);
  if (!fd.valid()) return unreadableRequest(path, errno);
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) return unreadableRequest(path, errno);
  if (S_ISDIR(status.st_mode)) return unreadableRequest(path, EISDIR);
  contents.clear();
  char chunk[readChunkBytes];
  for (;;) {
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unreadableRequest(path, errno);
    if (got == 0) break;
    if (contents.size() + static_cast<std::size_t>(got) > maximumRequestBytes)
      return unreadableRequest(path, EFBIG);
    contents.append(chunk, static_cast<std::size_t>(got));
  }
  return {};
}

Status decodeMovieRequest(std::string_view text, MovieRequest& request) {
  json object = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) return PlatformError{"The movie request is not valid JSON."};
  if (!object.is_object()) return PlatformError{"The movie request is not a JSON object."};
  for (Status status :
       {decodePaths(object, request), decodeText(object, "title", request.title),
        decodeSecondsPerPhoto(object, request), decodeSoundtrack(object, request),
        decodeVolume(object, request), decodeFilePath(object, "output", request.output),
        decodeReserveBytes(object, request)}) {
    if (!status.ok()) return status;
  }
  return {};
}

std::size_t countScalarValues(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char byte : utf8) {
    if (!isContinuation(byte)) ++count;
  }
  return count;
}

Status validateMovieRequest(const MovieRequest& request) {
  if (request.paths.empty() || request.paths.size() > maximumPhotos)
    return RenderError::invalidRequest();
  if (request.secondsPerPhoto < shortestSecondsPerPhoto ||
      request.secondsPerPhoto > longestSecondsPerPhoto)
    return RenderError::invalidRequest();
  std::size_t titleLength = countScalarValues(request.title);
  if (titleLength < 1 || titleLength > longestTitle) return RenderError::invalidRequest();
  if (!isValidVolume(request.volume)) return RenderError::invalidRequest();
  return {};
}

}  // namespace reelsmith
