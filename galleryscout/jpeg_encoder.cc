#include "galleryscout/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <openssl/evp.h>

namespace galleryscout {

namespace {

constexpr int maxJpegSide = 65500;

struct SilentErrors {
  jpeg_error_mgr manager;
  std::jmp_buf escape;
};

void escapeOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<SilentErrors*>(info->err)->escape, 1);
}

void discardMessage(j_common_ptr) {}

bool wellFormed(const photos::Image& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > maxJpegSide ||
      image.height > maxJpegSide)
    return false;
  return image.rgba.size() ==
         static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

constexpr unsigned opaqueAlpha = 255;

bool isOpaque(const photos::Image& image) {
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
    if (image.rgba[i] != opaqueAlpha) return false;
  }
  return true;
}

std::vector<unsigned char> flattenOntoBlack(const photos::Image& image) {
  const std::size_t pixels =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  std::vector<unsigned char> rgb(pixels * 3);
  const unsigned char* in = image.rgba.data();
  unsigned char* out = rgb.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
    const unsigned char alpha = in[3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Most photos are opaque: their pixels are copied.
      out[c] = alpha == opaqueAlpha ? in[c] : photos::onBlack(in[c], alpha);
    }
  }
  return rgb;
}

// Writes into a fixed buffer; needing more than it holds is an error, so the encoder never
// grows memory for a JPEG that would be dropped anyway.
struct BoundedDestination {
  jpeg_destination_mgr manager;
  unsigned char* buffer;
  std::size_t capacity;
};

void startBuffer(j_compress_ptr info) {
  auto* destination = reinterpret_cast<BoundedDestination*>(info->dest);
  destination->manager.next_output_byte = destination->buffer;
  destination->manager.free_in_buffer = destination->capacity;
}

boolean refuseMoreOutput(j_compress_ptr info) {
  info->err->msg_code = JERR_BUFFER_SIZE;
  info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
  return FALSE;
}

void keepBuffer(j_compress_ptr) {}

// Plain C data only between setjmp and longjmp, so that no destructor is skipped.
// Returns the JPEG's length, or 0 when it failed or needed more than the buffer.
std::size_t compressRgb(const unsigned char* rgb, int pixelBytes, int width, int height,
                        int quality, unsigned char* out, std::size_t capacity) {
  jpeg_compress_struct info;
  SilentErrors errors;
  BoundedDestination destination;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = escapeOnError;
  errors.manager.output_message = discardMessage;
  if (setjmp(errors.escape)) {
    jpeg_destroy_compress(&info);
    return 0;
  }
  jpeg_create_compress(&info);
  destination.manager.init_destination = startBuffer;
  destination.manager.empty_output_buffer = refuseMoreOutput;
  destination.manager.term_destination = keepBuffer;
  destination.buffer = out;
  destination.capacity = capacity;
  info.dest = &destination.manager;
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  // Four bytes a pixel are RGBA whose alpha the encoder skips (libjpeg-turbo's RGBX).
  info.input_components = pixelBytes;
  info.in_color_space = pixelBytes == 4 ? JCS_EXT_RGBX : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<unsigned char*>(rgb + static_cast<std::size_t>(info.next_scanline) * width *
                                             static_cast<std::size_t>(pixelBytes));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  const std::size_t length = capacity - destination.manager.free_in_buffer;
  jpeg_destroy_compress(&info);
  return length;
}

}  // namespace

std::optional<std::string> encodeJpeg(const photos::Image& image, int quality,
                                      std::size_t maxBytes) {
  if (!wellFormed(image)) return std::nullopt;
  // An opaque image (most photos) goes to the encoder as it is; others are laid on black.
  const bool opaque = isOpaque(image);
  const std::vector<unsigned char> rgb =
      opaque ? std::vector<unsigned char>() : flattenOntoBlack(image);
  // One byte of room beyond the limit tells a JPEG of exactly maxBytes from a longer one.
  // The room is kept per thread: zeroing half a megabyte per preview cost more than the
  // compression of a small one.
  thread_local std::vector<unsigned char> room;
  if (room.size() < maxBytes + 1) room.resize(maxBytes + 1);
  const std::size_t length = opaque ? compressRgb(image.rgba.data(), 4, image.width, image.height,
                                                  quality, room.data(), maxBytes + 1)
                                    : compressRgb(rgb.data(), 3, image.width, image.height, quality,
                                                  room.data(), maxBytes + 1);
  if (length == 0 || length > maxBytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(room.data()), length);
}

std::string base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

}  // namespace galleryscout
