#include "platform/imaging/heif_tiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/imaging/colour.h"
#include "platform/imaging/ycbcr_rows.h"
#include "platform/support/ffmpeg_handles.h"

namespace imaging {
namespace {

constexpr int kHeldTileRows = 2;
// The decoder keeps a frame or two of its own beside the one it hands over.
constexpr std::size_t kDecoderFrames = 3;
constexpr int kBt601 = 6;
constexpr std::uint8_t kOpaque = 255;
// A coded tile of 512 x 512 takes well under a megabyte; none may take more than this.
constexpr std::uint64_t kMaxTileBytes = 64 << 20;

std::size_t planesBytes(std::size_t width, std::size_t height) { return width * height * 3 / 2; }

// One row of tiles, 4:2:0, at the grid's full width.
struct TileRow {
  int index = -1;
  std::vector<std::uint8_t> y, cb, cr;
};

class GridRows {
 public:
  GridRows(int fd, HeifGrid grid, std::string icc, int shrink)
      : fd_(fd), grid_(std::move(grid)), icc_(std::move(icc)), shrink_(shrink) {}

  bool open() {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!decoder) return false;
    codec_.reset(avcodec_alloc_context3(decoder));
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!codec_ || !packet_ || !frame_) return false;
    const std::string& config = grid_.decoderConfiguration;
    codec_->extradata =
        static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codec_->extradata) return false;
    std::memcpy(codec_->extradata, config.data(), config.size());
    codec_->extradata_size = static_cast<int>(config.size());
    codec_->thread_count = 1;  // decodes run side by side already
    codec_->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    return avcodec_open2(codec_.get(), decoder, nullptr) == 0;
  }

  // Converts `width` pixels of picture row `line` from `left`; false when its tiles fail.
  bool row(int line, int left, int width, std::uint8_t* out) {
    int source = line * shrink_;
    const TileRow* tiles = tileRowFor(source / grid_.tileHeight);
    if (!tiles) return false;
    int inRow = source % grid_.tileHeight;
    std::size_t full = static_cast<std::size_t>(grid_.columns) * grid_.tileWidth;
    YcbcrRow row;
    row.y = tiles->y.data() + full * static_cast<std::size_t>(inRow);
    row.cb = tiles->cb.data() + full / 2 * static_cast<std::size_t>(inRow / 2);
    row.cr = tiles->cr.data() + full / 2 * static_cast<std::size_t>(inRow / 2);
    row.chromaShiftX = 1;
    if (shrink_ == 2) {
      // Luma averaged over 2 x 2; chroma is at that size already. Rows come in pairs
      // within a tile (its sides are even), and tiles are padded beyond the picture.
      halfLuma_.resize(static_cast<std::size_t>(left) + static_cast<std::size_t>(width));
      const std::uint8_t* below = row.y + full;
      for (int x = left; x < left + width; ++x) {
        std::size_t at = 2 * static_cast<std::size_t>(x);
        halfLuma_[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(
            (row.y[at] + row.y[at + 1] + below[at] + below[at + 1] + 2) / 4);
      }
      row.y = halfLuma_.data();
      row.chromaShiftX = 0;
    }
    if (icc_.empty()) {
      conversion()->convert(row, left, width, out);
      return true;
    }
    // Through RGBA, the layout the colour transform takes.
    rgba_.resize(static_cast<std::size_t>(width) * 4);
    if (opaque_.size() < static_cast<std::size_t>(left) + static_cast<std::size_t>(width))
      opaque_.resize(static_cast<std::size_t>(left) + static_cast<std::size_t>(width), kOpaque);
    row.alpha = opaque_.data();
    conversion()->convert(row, left, width, rgba_.data());
    convertToSrgb(rgba_.data(), static_cast<std::size_t>(width), icc_);
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x)
      std::memcpy(out + 3 * x, rgba_.data() + 4 * x, 3);
    return true;
  }

  std::mutex mutex;

 private:
  const TileRow* tileRowFor(int index) {
    for (TileRow& held : held_)
      if (held.index == index) return &held;
    TileRow& replaced = held_[next_];
    next_ = (next_ + 1) % kHeldTileRows;
    replaced.index = -1;
    if (!decodeTileRow(index, replaced)) return nullptr;
    replaced.index = index;
    return &replaced;
  }

  bool readTile(const std::vector<FileExtent>& extents) {
    std::uint64_t total = 0;
    for (const FileExtent& e : extents) {
      if (e.length > kMaxTileBytes - total) return false;
      total += e.length;
    }
    if (av_new_packet(packet_.get(), static_cast<int>(total)) != 0) return false;
    std::size_t done = 0;
    for (const FileExtent& e : extents) {
      for (std::size_t got = 0; got < e.length;) {
        ssize_t n =
            ::pread(fd_, packet_->data + done, e.length - got, static_cast<off_t>(e.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
        done += static_cast<std::size_t>(n);
      }
    }
    return true;
  }

  // One tile decoded into the frame; the decoder is flushed, so each tile stands alone.
  bool decodeTile(const std::vector<FileExtent>& extents) {
    bool read = readTile(extents);
    bool sent = read && avcodec_send_packet(codec_.get(), packet_.get()) == 0;
    av_packet_unref(packet_.get());
    if (!sent) return false;
    int got = avcodec_receive_frame(codec_.get(), frame_.get());
    if (got == AVERROR(EAGAIN)) {
      if (avcodec_send_packet(codec_.get(), nullptr) != 0) return false;
      got = avcodec_receive_frame(codec_.get(), frame_.get());
    }
    avcodec_flush_buffers(codec_.get());
    return got == 0 && frame_->width == grid_.tileWidth && frame_->height == grid_.tileHeight &&
           (frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P) &&
           !(frame_->flags & AV_FRAME_FLAG_CORRUPT) && frame_->decode_error_flags == 0;
  }

  bool decodeTileRow(int index, TileRow& out) {
    std::size_t full = static_cast<std::size_t>(grid_.columns) * grid_.tileWidth;
    std::size_t rows = static_cast<std::size_t>(grid_.tileHeight);
    out.y.resize(full * rows);
    out.cb.resize(full / 2 * ((rows + 1) / 2));
    out.cr.resize(out.cb.size());
    for (int column = 0; column < grid_.columns; ++column) {
      auto tile = static_cast<std::size_t>(index) * grid_.columns + column;
      if (!decodeTile(grid_.tiles[tile])) return false;
      colourFromStream();
      copyPlane(frame_->data[0], frame_->linesize[0], out.y.data(), full, column * grid_.tileWidth,
                grid_.tileWidth, grid_.tileHeight);
      int chromaWidth = grid_.tileWidth / 2, chromaHeight = (grid_.tileHeight + 1) / 2;
      copyPlane(frame_->data[1], frame_->linesize[1], out.cb.data(), full / 2, column * chromaWidth,
                chromaWidth, chromaHeight);
      copyPlane(frame_->data[2], frame_->linesize[2], out.cr.data(), full / 2, column * chromaWidth,
                chromaWidth, chromaHeight);
      av_frame_unref(frame_.get());
    }
    return true;
  }

  static void copyPlane(const std::uint8_t* from, int fromStride, std::uint8_t* to,
                        std::size_t toStride, int left, int width, int height) {
    for (int line = 0; line < height; ++line)
      std::memcpy(to + toStride * static_cast<std::size_t>(line) + left,
                  from + static_cast<std::ptrdiff_t>(fromStride) * line,
                  static_cast<std::size_t>(width));
  }

  // The file's colour box names the matrix; without one, the stream may.
  void colourFromStream() {
    if (conversion_) return;
    int matrix = grid_.matrixCoefficients.value_or(frame_->colorspace != AVCOL_SPC_UNSPECIFIED
                                                       ? static_cast<int>(frame_->colorspace)
                                                       : kBt601);
    bool full = grid_.fullRange.value_or(frame_->color_range != AVCOL_RANGE_MPEG);
    conversion_ = std::make_unique<YcbcrToRgb>(matrix, full);
  }

  const YcbcrToRgb* conversion() const { return conversion_.get(); }

  int fd_;
  HeifGrid grid_;
  std::string icc_;
  int shrink_;
  std::vector<std::uint8_t> rgba_, halfLuma_, opaque_;
  support::CodecRef codec_;
  support::PacketRef packet_;
  support::FrameRef frame_;
  TileRow held_[kHeldTileRows];
  int next_ = 0;
  std::unique_ptr<YcbcrToRgb> conversion_;
};

int makeRows(VipsRegion* out, void*, void* data, void*, gboolean*) {
  auto* rows = static_cast<GridRows*>(data);
  std::lock_guard hold(rows->mutex);
  const VipsRect& rect = out->valid;
  for (int line = rect.top; line < rect.top + rect.height; ++line)
    if (!rows->row(line, rect.left, rect.width, VIPS_REGION_ADDR(out, rect.left, line))) return -1;
  return 0;
}

void freeRows(VipsImage*, void* data) { delete static_cast<GridRows*>(data); }

}  // namespace

std::size_t gridHeldBytes(const HeifGrid& grid) {
  std::size_t full = static_cast<std::size_t>(grid.columns) * grid.tileWidth;
  std::size_t tile = planesBytes(static_cast<std::size_t>(grid.tileWidth),
                                 static_cast<std::size_t>(grid.tileHeight));
  return kHeldTileRows * planesBytes(full, static_cast<std::size_t>(grid.tileHeight)) +
         kDecoderFrames * tile + tile;
}

ImageHandle gridImage(int fd, const HeifGrid& grid, const std::string& icc, int shrink) {
  if (shrink != 1 && shrink != 2) return nullptr;
  auto rows = std::make_unique<GridRows>(fd, grid, icc, shrink);
  if (!rows->open()) return nullptr;
  ImageHandle image(vips_image_new());
  if (!image) return nullptr;
  vips_image_init_fields(image.get(), (grid.width + shrink - 1) / shrink,
                         (grid.height + shrink - 1) / shrink, 3, VIPS_FORMAT_UCHAR,
                         VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  if (vips_image_pipelinev(image.get(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0) return nullptr;
  GridRows* owned = rows.release();
  g_signal_connect(image.get(), "postclose", G_CALLBACK(freeRows), owned);
  if (vips_image_generate(image.get(), nullptr, makeRows, nullptr, owned, nullptr) != 0)
    return nullptr;
  return image;
}

}  // namespace imaging
