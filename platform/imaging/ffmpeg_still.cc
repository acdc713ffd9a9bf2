#include "platform/imaging/ffmpeg_still.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/support/descriptor_reader.h"
#include "platform/support/ffmpeg_handles.h"

namespace imaging {
namespace {

using FormatContext = support::FormatRef;
using CodecContext = support::CodecRef;
using Packet = support::PacketRef;
using Frame = support::FrameRef;
using Scaler = support::ScalerRef;
using IoContext = support::ReaderIoRef;

// What reads a format: the image2 demuxer of its own and the decoder by name (for icons the
// demuxer names the decoder of each picture, BMP or PNG).
struct StillFormat {
  const char* demuxer;
  const char* decoder;
};

constexpr StillFormat kBmp{"bmp_pipe", "bmp"};
constexpr StillFormat kIcon{"ico", nullptr};
constexpr StillFormat kTga{"image2pipe", "targa"};
constexpr StillFormat kJpeg2000{"j2k_pipe", "jpeg2000"};
constexpr StillFormat kPbm{"pbm_pipe", "pbm"};
constexpr StillFormat kPgm{"pgm_pipe", "pgm"};
constexpr StillFormat kPpm{"ppm_pipe", "ppm"};
constexpr StillFormat kPam{"pam_pipe", "pam"};

constexpr std::size_t kHeadBytes = 64;
// An icon file holds a handful of sizes; more streams than this is not an icon.
constexpr unsigned kMaxIconPictures = 256;

// The sniffers and header readers below use the offsets, codes and sizes of the formats'
// published headers.
// NOLINTBEGIN(readability-magic-numbers)
std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

bool startsWith(const std::uint8_t* head, std::size_t size, const char* magic, std::size_t n) {
  return size >= n && std::memcmp(head, magic, n) == 0;
}

bool isBmp(const std::uint8_t* head, std::size_t size) {
  if (size < 18 || head[0] != 'B' || head[1] != 'M') return false;
  switch (le32(head + 14)) {  // the size of the info header names its version
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}

// ICO (type 1) and CUR (type 2): a directory of pictures, the first entry checked.
bool isIcon(const std::uint8_t* head, std::size_t size) {
  if (size < 22 || le16(head) != 0) return false;
  const std::uint32_t type = le16(head + 2);
  const std::uint32_t count = le16(head + 4);
  const std::uint8_t* entry = head + 6;
  return (type == 1 || type == 2) && count > 0 && entry[3] == 0 && le32(entry + 8) > 0 &&
         le32(entry + 12) >= 6 + 16 * count;
}

// TGA has no signature: its 18-byte header must describe a picture the decoder reads.
bool isTga(const std::uint8_t* head, std::size_t size) {
  if (size < 18) return false;
  const std::uint8_t mapType = head[1];
  const std::uint8_t imageType = head[2];
  const std::uint8_t mapEntryBits = head[7];
  const std::uint8_t depth = head[16];
  const std::uint8_t descriptor = head[17];
  if (mapType > 1 || le16(head + 12) == 0 || le16(head + 14) == 0) return false;
  if ((descriptor & 0xC0) != 0 || (descriptor & 0x0F) > 8) return false;
  switch (imageType) {
    case 1:
    case 9:  // colour-mapped
      return mapType == 1 && le16(head + 5) > 0 && depth == 8 &&
             (mapEntryBits == 15 || mapEntryBits == 16 || mapEntryBits == 24 || mapEntryBits == 32);
    case 2:
    case 10:  // true colour
      return depth == 15 || depth == 16 || depth == 24 || depth == 32;
    case 3:
    case 11:  // grey
      return depth == 8;
    default:
      return false;
  }
}

bool isJpeg2000(const std::uint8_t* head, std::size_t size) {
  return startsWith(head, size, "\x00\x00\x00\x0cjP  \r\n\x87\n", 12) ||  // JP2 file
         startsWith(head, size, "\xff\x4f\xff\x51", 4);                   // bare codestream
}

// The Netpbm magic: "P1" to "P7" and white space.
const StillFormat* netpbmFormat(const std::uint8_t* head, std::size_t size) {
  if (size < 3 || head[0] != 'P' || std::strchr(" \t\r\n", head[2]) == nullptr) return nullptr;
  switch (head[1]) {
    case '1':
    case '4':
      return &kPbm;
    case '2':
    case '5':
      return &kPgm;
    case '3':
    case '6':
      return &kPpm;
    case '7':
      return &kPam;
    default:
      return nullptr;
  }
}

// Signatures first: TGA's header test is the loosest, so it comes last.
const StillFormat* sniffFormat(const std::uint8_t* head, std::size_t size) {
  if (isBmp(head, size)) return &kBmp;
  if (isJpeg2000(head, size)) return &kJpeg2000;
  if (const StillFormat* netpbm = netpbmFormat(head, size)) return netpbm;
  if (isIcon(head, size)) return &kIcon;
  if (isTga(head, size)) return &kTga;
  return nullptr;
}

bool withinLimits(std::int64_t width, std::int64_t height, const StillLimits& limits) {
  return width > 0 && height > 0 && width <= limits.maxSide && height <= limits.maxSide &&
         width * height <= limits.maxPixels;
}

ssize_t readAt(int fd, std::uint8_t* buffer, std::size_t size, std::int64_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, buffer, size, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

// What a BMP's headers declare about its pixels.
struct BmpLayout {
  std::int64_t width;
  std::int64_t rows;  // top-down or bottom-up
  std::int64_t bitsPerPixel;
  std::uint32_t compression;
  std::int64_t pixelOffset;
};

constexpr std::uint32_t kBmpRgb = 0;
constexpr std::uint32_t kBmpRle8 = 1;
constexpr std::uint32_t kBmpRle4 = 2;
constexpr std::uint32_t kBmpBitfields = 3;
constexpr std::uint32_t kBmpAlphaBitfields = 6;

std::optional<BmpLayout> bmpLayout(const std::uint8_t* head, std::size_t size) {
  BmpLayout layout{};
  if (size < 26) return std::nullopt;
  layout.pixelOffset = le32(head + 10);
  if (le32(head + 14) == 12) {  // OS/2 1.x: 16-bit sizes, no compression
    layout.width = le16(head + 18);
    layout.rows = le16(head + 20);
    layout.bitsPerPixel = le16(head + 24);
    layout.compression = kBmpRgb;
    return layout;
  }
  if (size < 34) return std::nullopt;
  layout.width = static_cast<std::int32_t>(le32(head + 18));
  layout.rows = static_cast<std::int32_t>(le32(head + 22));
  if (layout.rows < 0) layout.rows = -layout.rows;
  layout.bitsPerPixel = le16(head + 28);
  layout.compression = le32(head + 30);
  return layout;
}

// Reads a stretch of the file front to back, a block at a time.
class SequentialReader {
 public:
  SequentialReader(int fd, std::int64_t from, std::int64_t end)
      : fd_(fd), offset_(from), end_(end) {}

  bool byte(std::uint8_t& out) {
    if (pos_ == len_ && !refill()) return false;
    out = buffer_[pos_++];
    return true;
  }

  bool skip(std::int64_t n) {
    const std::int64_t buffered = static_cast<std::int64_t>(len_ - pos_);
    if (n <= buffered) {
      pos_ += static_cast<std::size_t>(n);
      return true;
    }
    offset_ += n - buffered;
    pos_ = len_ = 0;
    return offset_ <= end_;
  }

 private:
  bool refill() {
    if (offset_ >= end_) return false;
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(sizeof buffer_), end_ - offset_));
    const ssize_t n = readAt(fd_, buffer_, wanted, offset_);
    if (n <= 0) return false;
    offset_ += n;
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
  }

  int fd_;
  std::int64_t offset_;
  std::int64_t end_;
  std::uint8_t buffer_[16 * 1024];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Whether the RLE codes run to the end-of-bitmap code inside the file.
bool rleReachesEnd(SequentialReader& in, bool fourBit) {
  std::uint8_t count;
  std::uint8_t code;
  while (in.byte(count) && in.byte(code)) {
    if (count > 0 || code == 0) continue;  // a run, or the end of a line
    if (code == 1) return true;
    if (code == 2) {  // a move to a later pixel
      if (!in.skip(2)) return false;
      continue;
    }
    const std::int64_t bytes = fourBit ? (code + 1) / 2 : code;  // literal pixels
    if (!in.skip((bytes + 1) & ~std::int64_t{1})) return false;
  }
  return false;
}

// FFmpeg's decoder reads a pixel array cut short as if its rows had no padding, and RLE codes
// that stop before the end code as a whole picture: both are truncations.
bool bmpPixelsComplete(int fd, std::int64_t fileSize, const BmpLayout& bmp) {
  switch (bmp.compression) {
    case kBmpRgb:
    case kBmpBitfields:
    case kBmpAlphaBitfields: {
      const std::int64_t stride = (bmp.width * bmp.bitsPerPixel + 31) / 32 * 4;
      return bmp.pixelOffset + stride * bmp.rows <= fileSize;
    }
    case kBmpRle8:
    case kBmpRle4: {
      SequentialReader in(fd, bmp.pixelOffset, fileSize);
      return rleReachesEnd(in, bmp.compression == kBmpRle4);
    }
    default:
      return true;  // what the decoder cannot read, it refuses
  }
}

// The size in the header, for the formats that keep it at a fixed place; the others are
// bounded when the decoder has read their header (boundedGetBuffer).
bool declaredSizeFits(const StillFormat* format, const std::uint8_t* head, std::size_t size,
                      const StillLimits& limits) {
  if (format == &kBmp) {
    const std::optional<BmpLayout> bmp = bmpLayout(head, size);
    return bmp && withinLimits(bmp->width, bmp->rows, limits);
  }
  if (format == &kTga) return withinLimits(le16(head + 12), le16(head + 14), limits);
  if (format == &kJpeg2000 && size >= 24 && head[0] == 0xff) {  // codestream: SIZ follows SOC
    return withinLimits(std::int64_t{be32(head + 8)} - be32(head + 16),
                        std::int64_t{be32(head + 12)} - be32(head + 20), limits);
  }
  return true;
}

// The directory entry of an icon's largest picture, of the most bits a pixel among those
// (the one with alpha rather than its palette version). The demuxer gives no size for PNG
// pictures, so the directory decides; it names a side of 256 as 0.
std::optional<unsigned> largestIconPicture(int fd, const std::uint8_t* head) {
  const unsigned count = le16(head + 4);
  if (count == 0 || count > kMaxIconPictures) return std::nullopt;
  std::vector<std::uint8_t> directory(16 * std::size_t{count});
  if (readAt(fd, directory.data(), directory.size(), 6) != static_cast<ssize_t>(directory.size())) {
    return std::nullopt;
  }
  unsigned best = 0;
  std::int64_t bestArea = -1;
  unsigned bestBits = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* entry = directory.data() + 16 * std::size_t{i};
    const std::int64_t area =
        std::int64_t{entry[0] == 0 ? 256 : entry[0]} * (entry[1] == 0 ? 256 : entry[1]);
    const unsigned bits = le16(entry + 6);
    if (area > bestArea || (area == bestArea && bits > bestBits)) {
      best = i;
      bestArea = area;
      bestBits = bits;
    }
  }
  return best;
}
// NOLINTEND(readability-magic-numbers)

// Refuses before decoding what the header shows to be over the limits or cut short.
bool headerAllowsDecoding(int fd, std::int64_t fileSize, const StillFormat& format,
                          const std::uint8_t* head, std::size_t size, const StillLimits& limits) {
  if (!declaredSizeFits(&format, head, size, limits)) return false;
  if (&format == &kBmp) return bmpPixelsComplete(fd, fileSize, *bmpLayout(head, size));
  return true;
}

// No picture within the limits takes more than 8 bytes a pixel (16-bit RGBA stored raw) and
// some metadata; a larger file is not read into memory.
constexpr std::int64_t kMaxBytesPerPixel = 8;
constexpr std::int64_t kMaxMetadataBytes = std::int64_t{16} << 20;

std::int64_t maxFileBytes(const StillLimits& limits) {
  return limits.maxPixels * kMaxBytesPerPixel + kMaxMetadataBytes;
}

void silenceFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

FormatContext openDemuxer(AVIOContext* io, const StillFormat& format) {
  const AVInputFormat* input = av_find_input_format(format.demuxer);
  if (input == nullptr) return nullptr;
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return nullptr;
  context->pb = io;
  context->max_streams = kMaxIconPictures;
  // On failure avformat_open_input frees the context.
  if (avformat_open_input(&context, nullptr, input, nullptr) < 0) return nullptr;
  return FormatContext(context);
}

// The largest picture of an icon (the demuxer's streams follow its directory); the one
// picture of every other format.
AVStream* pickStream(const AVFormatContext& demuxer, int fd, const StillFormat& format,
                     const std::uint8_t* head) {
  unsigned index = 0;
  if (&format == &kIcon) {
    const std::optional<unsigned> largest = largestIconPicture(fd, head);
    if (!largest) return nullptr;
    index = *largest;
  }
  if (index >= demuxer.nb_streams) return nullptr;
  AVStream* stream = demuxer.streams[index];
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? stream : nullptr;
}

const AVCodec* findDecoder(const AVStream& stream, const StillFormat& format) {
  if (format.decoder != nullptr) return avcodec_find_decoder_by_name(format.decoder);
  const AVCodecID id = stream.codecpar->codec_id;
  if (id != AV_CODEC_ID_BMP && id != AV_CODEC_ID_PNG) return nullptr;
  return avcodec_find_decoder(id);
}

// Every picture buffer passes here before it is allocated: a size over the limits stops the
// decode once the header has been read, before the pixels are.
int boundedGetBuffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  const auto* limits = static_cast<const StillLimits*>(decoder->opaque);
  if (!withinLimits(frame->width, frame->height, *limits)) return AVERROR(ERANGE);
  return avcodec_default_get_buffer2(decoder, frame, flags);
}

CodecContext openDecoder(const AVStream& stream, const StillFormat& format,
                         const StillLimits& limits) {
  const AVCodec* codec = findDecoder(stream, format);
  if (codec == nullptr) return nullptr;
  CodecContext decoder(avcodec_alloc_context3(codec));
  if (!decoder) return nullptr;
  if (avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) return nullptr;
  // One thread, so that an error of a slice reaches us; every error is fatal.
  decoder->thread_count = 1;
  decoder->thread_type = 0;
  decoder->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
  // FFmpeg counts the width padded to its alignment; boundedGetBuffer holds the exact limits.
  decoder->max_pixels = limits.maxPixels + std::int64_t{64} * limits.maxSide;
  decoder->opaque = const_cast<StillLimits*>(&limits);
  decoder->get_buffer2 = boundedGetBuffer;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
  return decoder;
}

// The first picture of the stream, whole. Anything the decoder reports, or the end of the
// file before a picture, gives nothing.
Frame firstFrame(AVFormatContext& demuxer, int streamIndex, AVCodecContext& decoder) {
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!packet || !frame) return nullptr;
  for (;;) {
    const int read = av_read_frame(&demuxer, packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return nullptr;
    if (packet->stream_index != streamIndex) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(&decoder, packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) return nullptr;
    const int received = avcodec_receive_frame(&decoder, frame.get());
    if (received == 0) return frame;
    if (received != AVERROR(EAGAIN)) return nullptr;
  }
  if (avcodec_send_packet(&decoder, nullptr) < 0) return nullptr;
  if (avcodec_receive_frame(&decoder, frame.get()) != 0) return nullptr;
  return frame;
}

bool isWhole(const AVFrame& frame, const StillLimits& limits) {
  return frame.decode_error_flags == 0 && (frame.flags & AV_FRAME_FLAG_CORRUPT) == 0 &&
         withinLimits(frame.width, frame.height, limits);
}

bool isYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr && descriptor->nb_components >= 3 &&
         (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0;
}

bool isFullRangeYuv(const AVFrame& frame) {
  switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return frame.color_range == AVCOL_RANGE_JPEG;
  }
}

// Converts to 8-bit RGBA, rows packed. The decoders give straight alpha, as we keep it.
std::optional<std::vector<std::uint8_t>> toRgba(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (sws_isSupportedInput(format) <= 0) return std::nullopt;
  Scaler scaler(
      sws_getContext(frame.width, frame.height, format, frame.width, frame.height, AV_PIX_FMT_RGBA,
                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                     nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  if (isYuv(format)) {
    const int space = frame.colorspace == AVCOL_SPC_UNSPECIFIED
                          ? SWS_CS_DEFAULT
                          : static_cast<int>(frame.colorspace);
    const int* coefficients = sws_getCoefficients(space);
    sws_setColorspaceDetails(scaler.get(), coefficients, isFullRangeYuv(frame) ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(frame.width) * frame.height * 4);
  std::uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {frame.width * 4, 0, 0, 0};
  const int rows =
      sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  if (rows != frame.height) return std::nullopt;
  return rgba;
}

bool anyTranslucent(const std::vector<std::uint8_t>& rgba) {
  constexpr std::uint8_t kOpaque = 255;
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != kOpaque) return true;
  }
  return false;
}

std::optional<std::int64_t> regularFileSize(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return status.st_size;
}

}  // namespace

bool looksLikeStill(const std::uint8_t* head, std::size_t size) {
  return head != nullptr && sniffFormat(head, size) != nullptr;
}

std::optional<StillPixels> decodeStill(int fd, const StillLimits& limits) {
  silenceFfmpeg();
  const std::optional<std::int64_t> size = regularFileSize(fd);
  if (!size || *size == 0 || *size > maxFileBytes(limits)) return std::nullopt;

  std::uint8_t head[kHeadBytes];
  const ssize_t read = readAt(fd, head, sizeof head, 0);
  if (read <= 0) return std::nullopt;
  const auto headBytes = static_cast<std::size_t>(read);
  const StillFormat* format = sniffFormat(head, headBytes);
  if (format == nullptr || !headerAllowsDecoding(fd, *size, *format, head, headBytes, limits)) {
    return std::nullopt;
  }

  support::DescriptorReader reader{fd, *size, 0};
  IoContext io = support::openDescriptorReader(&reader);
  if (!io) return std::nullopt;
  FormatContext demuxer = openDemuxer(io.get(), *format);
  if (!demuxer) return std::nullopt;
  AVStream* stream = pickStream(*demuxer, fd, *format, head);
  if (stream == nullptr) return std::nullopt;
  // Where the container declares the size (an icon's directory), refuse before decoding.
  const AVCodecParameters& declared = *stream->codecpar;
  if ((declared.width != 0 || declared.height != 0) &&
      !withinLimits(declared.width, declared.height, limits)) {
    return std::nullopt;
  }

  CodecContext decoder = openDecoder(*stream, *format, limits);
  if (!decoder) return std::nullopt;
  Frame frame = firstFrame(*demuxer, stream->index, *decoder);
  if (!frame || !isWhole(*frame, limits)) return std::nullopt;

  std::optional<std::vector<std::uint8_t>> rgba = toRgba(*frame);
  if (!rgba) return std::nullopt;
  const bool hasAlpha = anyTranslucent(*rgba);
  return StillPixels{frame->width, frame->height, std::move(*rgba), hasAlpha};
}

}  // namespace imaging
