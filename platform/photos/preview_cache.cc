#include "platform/photos/preview_cache.h"

#include "photolib/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/photos/image_requests.h"
#include "platform/photos/library_folder.h"
#include "platform/support/removal.h"
#include "platform/support/unique_fd.h"
#include "platform/support/write_all.h"

namespace photos {
namespace {

using support::UniqueFd;

constexpr const char* kDerivativesFolder = "derivatives";
// Raise when what a derivative holds changes, so that older ones count as stale.
constexpr const char* kDerivativeFormat = "preview-1";
constexpr int kDerivativeQuality = 95;
// A derivative of 320 x 320 at that quality is far below this; anything larger is not ours.
constexpr off_t kMaxDerivativeBytes = 4 << 20;
// The JPEG markers that start a file and a comment segment.
constexpr unsigned char kStartOfImage[] = {0xff, 0xd8};
constexpr unsigned char kCommentMarker[] = {0xff, 0xfe};
constexpr std::size_t kMaxSegmentLength = 0xffff;
constexpr unsigned kLowByte = 0xff;
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;

std::string derivativeName(const std::string& storedName) { return storedName + ".jpg"; }

UniqueFd openFolder(const std::string& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd openDerivatives(int library) {
  return UniqueFd(
      ::openat(library, kDerivativesFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A regular file of at most kMaxDerivativeBytes, read whole through one descriptor.
std::optional<std::string> readDerivative(int folder, const std::string& name) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxDerivativeBytes)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string commentSegment(const std::string& text) {
  const std::size_t length = text.size() + 2;  // the length counts its own two bytes
  std::string segment(reinterpret_cast<const char*>(kCommentMarker), 2);
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & kLowByte);
  return segment + text;
}

// True when the file starts with the comment segment of this key.
bool carriesKey(const std::string& bytes, const PreviewKey& key) {
  const std::string expected =
      std::string(reinterpret_cast<const char*>(kStartOfImage), 2) + commentSegment(key.text);
  return bytes.compare(0, expected.size(), expected) == 0;
}

// RGB with alpha laid on black, exactly as a preview shows it.
std::vector<std::uint8_t> onBlack(const Image& image) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t alpha = image.rgba[i * 4 + 3];
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = photos::onBlack(image.rgba[i * 4 + c], alpha);
  }
  return rgb;
}

struct SilentErrors {
  jpeg_error_mgr manager;
  std::jmp_buf escape;
};

void escapeOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<SilentErrors*>(info->err)->escape, 1);
}

void discardMessage(j_common_ptr) {}

// libjpeg's error manager for a call guarded by setjmp(errors.escape): a failure jumps
// there, and no message is printed.
jpeg_error_mgr* silence(SilentErrors& errors) {
  jpeg_std_error(&errors.manager);
  errors.manager.error_exit = escapeOnError;
  errors.manager.output_message = discardMessage;
  return &errors.manager;
}

// Plain C data only between setjmp and longjmp, so that no destructor is skipped. libjpeg
// directly, on the calling thread: libvips' saver would run on its worker threads. The
// comment comes right after the start of image, where carriesKey looks for it; no JFIF
// segment, as before. *out is malloc'd by libjpeg, also when it fails.
bool compressRgb(const std::uint8_t* rgb, int width, int height, const char* comment,
                 std::size_t commentSize, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct info;
  SilentErrors errors;
  info.err = silence(errors);
  if (setjmp(errors.escape)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kDerivativeQuality, TRUE);
  for (int c = 0; c < info.num_components; ++c)  // no chroma subsampling
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  info.write_JFIF_header = FALSE;
  jpeg_start_compress(&info, TRUE);
  jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment),
                    static_cast<unsigned int>(commentSize));
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPROW>(rgb + rowBytes * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

std::optional<std::string> encodeDerivative(const Image& image, const PreviewKey& key) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4 ||
      key.text.size() + 2 > kMaxSegmentLength)
    return std::nullopt;
  const std::vector<std::uint8_t> rgb = onBlack(image);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = compressRgb(rgb.data(), image.width, image.height, key.text.data(),
                              key.text.size(), &buffer, &size);
  std::optional<std::string> jpeg;
  if (ok && buffer) jpeg.emplace(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return jpeg;
}

// Plain C data only between setjmp and longjmp, so that no destructor is skipped. Decodes
// into out, which holds a derivative of the largest size; false when the bytes are not a
// JPEG of at most that size.
bool decompressRgba(const unsigned char* jpeg, std::size_t size, unsigned char* out, int* width,
                    int* height) {
  jpeg_decompress_struct info;
  SilentErrors errors;
  info.err = silence(errors);
  if (setjmp(errors.escape)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_RGBA;  // alpha 255, as the preview encoder wants it
  jpeg_start_decompress(&info);
  bool fits = info.output_components == 4 && info.output_width >= 1 && info.output_height >= 1 &&
              info.output_width <= previewDerivativeSide &&
              info.output_height <= previewDerivativeSide;
  if (fits) {
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = out + static_cast<std::size_t>(info.output_scanline) * info.output_width * 4;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    // A warning is data cut short or damaged (libjpeg fills in grey and goes on): such a
    // derivative is not the picture.
    fits = errors.manager.num_warnings == 0;
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
  }
  jpeg_destroy_decompress(&info);
  return fits;
}

// libjpeg directly: a derivative is small, and libvips' start-up per image would cost more
// than the decode.
std::shared_ptr<const Image> decodeDerivative(const std::string& bytes) {
  auto image = std::make_shared<Image>();
  image->rgba.resize(static_cast<std::size_t>(previewDerivativeSide) * previewDerivativeSide * 4);
  if (!decompressRgba(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      image->rgba.data(), &image->width, &image->height))
    return nullptr;
  image->rgba.resize(static_cast<std::size_t>(image->width) * image->height * 4);
  return image;
}

// True when the derivative file open as fd is one made for the photo stored as storedName
// (of any key): only such a file is ever replaced or removed.
bool isDerivativeOf(int fd, const std::string& storedName) {
  constexpr std::size_t kHeader = 4;  // start of image, comment marker
  std::string bytes(kHeader + kMaxSegmentLength, '\0');
  ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
  if (got < static_cast<ssize_t>(kHeader + 2)) return false;
  bytes.resize(static_cast<std::size_t>(got));
  if (bytes.compare(0, 2, reinterpret_cast<const char*>(kStartOfImage), 2) != 0 ||
      bytes.compare(2, 2, reinterpret_cast<const char*>(kCommentMarker), 2) != 0)
    return false;
  const std::size_t length = static_cast<unsigned char>(bytes[kHeader]) << 8 |
                             static_cast<unsigned char>(bytes[kHeader + 1]);
  if (length < 2 || kHeader + length > bytes.size()) return false;
  const std::string text = bytes.substr(kHeader + 2, length - 2);
  const std::string name = " name=" + storedName;
  return text.starts_with("preview-") && text.ends_with(name);
}

// Removes the derivative under `name` when it is one of storedName's, moved out of reach
// first, so that no other file that took the name meanwhile goes with it.
void removeDerivative(int folder, const std::string& name, const std::string& storedName) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !isDerivativeOf(fd.get(), storedName))
    return;
  support::removeFileByIdentity(folder, name, support::identityOf(st), movedAsidePrefix());
}

// Written whole and synced before it gets the real name, so under that name there is a
// whole derivative or none. The name is given through the descriptor and never replaces
// anything: the photo's old derivative goes first, by its identity, and a name another
// file took meanwhile keeps it.
bool placeAtomically(int folder, const std::string& name, const std::string& storedName,
                     const std::string& bytes) {
  std::string temporary;
  UniqueFd fd = createUnnamedFile(folder, kPrivateFile, "." + name + "." + newStoredName() + ".tmp",
                                  temporary);
  struct stat written;
  if (!fd || ::fstat(fd.get(), &written) != 0) return false;
  bool ok = support::writeAll(fd.get(), bytes.data(), bytes.size()) && ::fsync(fd.get()) == 0;
  if (ok) {
    removeDerivative(folder, name, storedName);
    ok = linkByDescriptor(fd.get(), folder, name);
  }
  if (!temporary.empty())
    support::removeFileByIdentity(folder, temporary, support::identityOf(written),
                                  movedAsidePrefix());
  return ::close(fd.release()) == 0 && ok;
}

// A library on a read-only volume, or one this user may not change, is never written.
bool writable(int library) { return ::faccessat(library, ".", W_OK, AT_EACCESS) == 0; }

}  // namespace

std::optional<PreviewKey> previewKey(const std::string& storedName,
                                     std::optional<Seconds> modificationDate, int photoFd) {
  struct stat st;
  if (::fstat(photoFd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char modification[64] = "none";
  // Hexadecimal floating point: the exact value, so any change of the date is seen.
  if (modificationDate &&
      std::snprintf(modification, sizeof modification, "%a", *modificationDate) < 0)
    return std::nullopt;
  char text[512];
  const int written = std::snprintf(
      text, sizeof text,
      "%s side=%d modified=%s dev=%llu ino=%llu size=%lld mtime=%lld.%09ld ctime=%lld.%09ld",
      kDerivativeFormat, previewDerivativeSide, modification,
      static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
      st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof text) return std::nullopt;
  return PreviewKey{storedName, std::string(text) + " name=" + storedName};
}

// Network access and resizing speed do not change the picture: a cloud photo never reaches
// the cache.
bool PreviewCache::serves(const ImageRequestOptions& options) {
  const ImageRequestOptions preview = previewRequestOptions();
  return options.targetWidth == preview.targetWidth &&
         options.targetHeight == preview.targetHeight && options.aspectFit == preview.aspectFit &&
         options.highQualityDelivery == preview.highQualityDelivery;
}

std::shared_ptr<const Image> decodeForPreview(int photoFd, const std::atomic<bool>* cancelled) {
  const ImageRequestOptions preview = previewRequestOptions();
  return decodeUpright(
      {photoFd, preview.targetWidth, preview.targetHeight, preview.aspectFit, cancelled});
}

namespace {

// The bytes of the derivative made for key, when there is one.
std::optional<std::string> readCurrent(const std::string& folder, const PreviewKey& key) {
  UniqueFd library = openFolder(folder);
  if (!library) return std::nullopt;
  UniqueFd derivatives = openDerivatives(library.get());
  if (!derivatives) return std::nullopt;
  std::optional<std::string> bytes =
      readDerivative(derivatives.get(), derivativeName(key.storedName));
  if (!bytes || !carriesKey(*bytes, key)) return std::nullopt;
  return bytes;
}

}  // namespace

std::shared_ptr<const Image> PreviewCache::load(const PreviewKey& key) const {
  std::optional<std::string> bytes = readCurrent(folder_, key);
  return bytes ? decodeDerivative(*bytes) : nullptr;
}

bool PreviewCache::holds(const PreviewKey& key) const {
  return readCurrent(folder_, key).has_value();
}

bool PreviewCache::writable() const {
  UniqueFd library = openFolder(folder_);
  return library && photos::writable(library.get());
}

bool PreviewCache::store(const PreviewKey& key, const Image& image) const {
  UniqueFd library = openFolder(folder_);
  if (!library || !photos::writable(library.get())) return false;
  if (::mkdirat(library.get(), kDerivativesFolder, kPrivateFolder) != 0 && errno != EEXIST)
    return false;
  UniqueFd derivatives = openDerivatives(library.get());
  if (!derivatives) return false;
  std::optional<std::string> bytes = encodeDerivative(image, key);
  return bytes &&
         placeAtomically(derivatives.get(), derivativeName(key.storedName), key.storedName, *bytes);
}

namespace {

// Keys the derivative by the stored resource, then stores the picture `decode` gives.
template <typename Decode>
bool placePreview(const std::string& folder, const std::string& storedName,
                  std::optional<Seconds> modificationDate, Decode decode) {
  try {
    OpenedResource photo = openResourceFile(folder, storedName);
    if (!photo.fd) return false;
    std::optional<PreviewKey> key = previewKey(storedName, modificationDate, photo.fd.get());
    if (!key) return false;
    std::shared_ptr<const Image> image = decode(photo.fd.get());
    return image && PreviewCache(folder).store(*key, *image);
  } catch (...) {
    return false;  // out of memory: the derivative is made on demand later
  }
}

}  // namespace

void removePreview(const std::string& folder, const std::string& storedName) {
  UniqueFd library = openFolder(folder);
  if (!library) return;
  UniqueFd derivatives = openDerivatives(library.get());
  if (derivatives) removeDerivative(derivatives.get(), derivativeName(storedName), storedName);
}

bool makePreview(const std::string& folder, const std::string& storedName,
                 std::optional<Seconds> modificationDate) {
  return placePreview(folder, storedName, modificationDate,
                      [](int photoFd) { return decodeForPreview(photoFd); });
}

bool storePreview(const std::string& folder, const std::string& storedName,
                  std::optional<Seconds> modificationDate, const Image& picture) {
  return placePreview(folder, storedName, modificationDate, [&picture](int) {
    return std::shared_ptr<const Image>(&picture, [](const Image*) {});
  });
}

}  // namespace photos
