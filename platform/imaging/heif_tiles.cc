#include "platform/imaging/heif_tiles.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/imaging/colour.h"
#include "platform/imaging/ycbcr_rows.h"
#include "platform/support/cores.h"
#include "platform/support/ffmpeg_handles.h"

namespace imaging {
namespace {

using support::FrameRef;

constexpr int kHeldTileRows = 2;
// The decoder's threads for one grid. Photos are decoded side by side already: with few
// cores those threads would only take turns with the other decodes.
constexpr std::size_t kMostDecoderThreads = 4;
constexpr std::size_t kCoresPerDecoderThread = 4;
// Each of the decoder's frame threads keeps a frame or two of its own beside the one it
// hands over, and the frames taken out ahead of their row wait for it. A single picture
// is held in the one frame its slice threads share; the decoder's tables for it (motion
// fields, filter flags) take about as much again, and more for small pictures, beside
// the coded picture.
constexpr std::size_t kFramesPerDecoderThread = 3;
constexpr std::size_t kSinglePictureFrames = 3;

std::size_t codedBytes(const std::vector<FileExtent>& extents) {
  std::uint64_t total = 0;
  for (const FileExtent& e : extents) total += e.length;
  return static_cast<std::size_t>(total);
}

int decoderThreads() {
  return static_cast<int>(std::clamp<std::size_t>(
      support::availableCores() / kCoresPerDecoderThread, 1, kMostDecoderThreads));
}

bool singlePicture(const HeifGrid& grid) { return grid.tiles.size() == 1; }
constexpr int kBt601 = 6;
constexpr int kMostShrink = 8;
// An end-of-sequence NAL unit (type 36), as its two header bytes.
constexpr std::array<std::uint8_t, 2> kEndOfSequence = {0x48, 0x01};
constexpr std::uint8_t kOpaque = 255;
// A coded tile of 512 x 512 takes well under a megabyte; none may take more than this.
constexpr std::uint64_t kMaxTileBytes = 64 << 20;

std::size_t planesBytes(std::size_t width, std::size_t height) { return width * height * 3 / 2; }

// One row of tiles, 4:2:0, at the grid's full width.
// One row of tiles, 4:2:0, at the grid's full width: a single column as the decoder's own
// frame, more columns copied side by side.
struct TileRow {
  int index = -1;
  FrameRef frame;
  std::vector<std::uint8_t> y, cb, cr;
  std::array<const std::uint8_t*, 3> planes{};
  std::array<std::size_t, 3> strides{};
};

class GridRows {
 public:
  GridRows(int fd, HeifGrid grid, std::string icc, int shrink, int threads)
      : fd_(fd),
        grid_(std::move(grid)),
        icc_(std::move(icc)),
        shrink_(shrink),
        threads_(threads > 0 ? threads : decoderThreads()) {}

  bool open() {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!decoder) return false;
    codec_.reset(avcodec_alloc_context3(decoder));
    packet_.reset(av_packet_alloc());
    if (!codec_ || !packet_) return false;
    const std::string& config = grid_.decoderConfiguration;
    codec_->extradata =
        static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codec_->extradata) return false;
    std::memcpy(codec_->extradata, config.data(), config.size());
    codec_->extradata_size = static_cast<int>(config.size());
    // Tiles are pictures of their own: the decoder's frame threads take several at once.
    // A single picture is shared out by its slices or rows of blocks, where it has them.
    codec_->thread_count = threads_;
    codec_->thread_type = singlePicture(grid_) ? FF_THREAD_SLICE : FF_THREAD_FRAME;
    codec_->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
    return avcodec_open2(codec_.get(), decoder, nullptr) == 0;
  }

  // Converts `width` pixels of picture row `line` from `left`; false when its tiles fail.
  bool row(int line, int left, int width, std::uint8_t* out) {
    int source = line * shrink_;
    const TileRow* tiles = tileRowFor(source / grid_.tileHeight);
    if (!tiles) return false;
    int inRow = source % grid_.tileHeight;
    YcbcrRow row;
    row.y = tiles->planes[0] + tiles->strides[0] * static_cast<std::size_t>(inRow);
    row.cb = tiles->planes[1] + tiles->strides[1] * static_cast<std::size_t>(inRow / 2);
    row.cr = tiles->planes[2] + tiles->strides[2] * static_cast<std::size_t>(inRow / 2);
    row.chromaShiftX = 1;
    if (shrink_ > 1) {
      // Luma averaged over shrink x shrink pixels, chroma over the half of that which 4:2:0
      // stores. The tile's sides are multiples of the shrink, so a line's pixels lie in one
      // row of tiles, and tiles are padded beyond the picture.
      int chroma = shrink_ / 2;
      shrinkRow(row.y, tiles->strides[0], shrink_, shrink_, left, width, shrunkY_);
      row.y = shrunkY_.data();
      if (chroma > 1) {  // halved, the picture has the chroma's size already
        shrinkRow(row.cb, tiles->strides[1], chroma, chroma, left, width, shrunkCb_);
        shrinkRow(row.cr, tiles->strides[2], chroma, chroma, left, width, shrunkCr_);
        row.cb = shrunkCb_.data();
        row.cr = shrunkCr_.data();
      }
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

  // The tile's coded data, then an end of sequence: each tile starts a sequence of its own,
  // as when the decoder was flushed between them, whatever kind of picture it begins with.
  // Its number goes with it and must come back with its frame.
  bool readTile(std::size_t index) {
    const std::vector<FileExtent>& extents = grid_.tiles[index];
    std::uint64_t total = 0;
    for (const FileExtent& e : extents) {
      if (e.length > kMaxTileBytes - total) return false;
      total += e.length;
    }
    // An empty packet would tell the decoder that the tiles have ended.
    std::size_t length = static_cast<std::size_t>(grid_.nalLengthSize);
    if (total == 0 ||
        av_new_packet(packet_.get(), static_cast<int>(total + length + kEndOfSequence.size())) != 0)
      return false;
    std::uint8_t* end = packet_->data + total;
    std::memset(end, 0, length - 1);
    end[length - 1] = static_cast<std::uint8_t>(kEndOfSequence.size());
    std::memcpy(end + length, kEndOfSequence.data(), kEndOfSequence.size());
    packet_->pts = static_cast<std::int64_t>(index);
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

  // Sends one tile, or the end of the tiles once all are sent.
  bool sendNext() {
    if (draining_) return true;
    std::size_t total = grid_.tiles.size();
    if (sent_ == total) {
      draining_ = true;
      return avcodec_send_packet(codec_.get(), nullptr) == 0;
    }
    if (packet_->size == 0 && !readTile(sent_)) return false;
    int result = avcodec_send_packet(codec_.get(), packet_.get());
    if (result == AVERROR(EAGAIN)) return true;  // sent again once a frame is taken
    if (result == 0) ++sent_;
    av_packet_unref(packet_.get());
    return result == 0;
  }

  // Takes every frame the decoder has ready, in the order the tiles were sent; false on
  // damage or when the decoder fails.
  bool takeReady() {
    for (;;) {
      FrameRef frame(av_frame_alloc());
      if (!frame) return false;
      int got = avcodec_receive_frame(codec_.get(), frame.get());
      if (got == AVERROR(EAGAIN)) return true;
      if (got == AVERROR_EOF) {
        ended_ = true;
        return true;
      }
      bool whole = got == 0 && frame->width == grid_.tileWidth &&
                   frame->height == grid_.tileHeight &&
                   (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) &&
                   !(frame->flags & AV_FRAME_FLAG_CORRUPT) && frame->decode_error_flags == 0;
      // A tile that gave no picture would put the ones after it in its place.
      std::size_t tile = received_ + ready_.size();
      if (!whole || tile >= sent_ || frame->pts != static_cast<std::int64_t>(tile)) return false;
      ready_.push_back(std::move(frame));
    }
  }

  // Starts the stream of tiles again at `tile`, dropping whatever the decoder holds.
  void restartAt(std::size_t tile) {
    avcodec_flush_buffers(codec_.get());
    av_packet_unref(packet_.get());
    ready_.clear();
    sent_ = received_ = tile;
    draining_ = ended_ = false;
  }

  // A failure stays: what the decoder and the packet hold after it is not to be reused.
  bool decodeTileRow(int index, TileRow& out) {
    if (!failed_ && !fillTileRow(index, out)) failed_ = true;
    return !failed_;
  }

  // The tiles go to the decoder as one stream of pictures that each stand alone, so its
  // threads decode several at once, and those of the next row go on decoding while this
  // row is converted. A row asked for out of turn starts the stream again there.
  bool fillTileRow(int index, TileRow& out) {
    std::size_t columns = static_cast<std::size_t>(grid_.columns);
    std::size_t first = static_cast<std::size_t>(index) * columns, end = first + columns;
    if (first != received_) restartAt(first);
    out.frame.reset();
    if (columns > 1) {
      std::size_t full = columns * grid_.tileWidth;
      std::size_t rows = static_cast<std::size_t>(grid_.tileHeight);
      out.y.resize(full * rows);
      out.cb.resize(full / 2 * ((rows + 1) / 2));
      out.cr.resize(out.cb.size());
      out.planes = {out.y.data(), out.cb.data(), out.cr.data()};
      out.strides = {full, full / 2, full / 2};
    }
    while (received_ < end) {
      if (!ready_.empty()) {
        if (columns == 1 && !holdFrame(std::move(ready_.front()), out)) return false;
        if (columns > 1) place(*ready_.front(), out, static_cast<int>(received_ - first));
        ready_.pop_front();
        ++received_;
        continue;
      }
      std::size_t before = sent_ + ready_.size();
      bool drained = draining_;
      if (ended_ || !sendNext() || !takeReady()) return false;
      // A decoder that neither takes a tile nor gives a frame would hold the decode forever.
      if (sent_ + ready_.size() == before && draining_ == drained && !ended_) return false;
    }
    return true;
  }

  // A single column's tile is used where the decoder made it, without a copy.
  bool holdFrame(FrameRef frame, TileRow& out) {
    for (int plane = 0; plane < 3; ++plane)
      if (frame->linesize[plane] <= 0) return false;
    colourFromStream(*frame);
    out.planes = {frame->data[0], frame->data[1], frame->data[2]};
    out.strides = {static_cast<std::size_t>(frame->linesize[0]),
                   static_cast<std::size_t>(frame->linesize[1]),
                   static_cast<std::size_t>(frame->linesize[2])};
    out.frame = std::move(frame);
    return true;
  }

  void place(const AVFrame& frame, TileRow& out, int column) {
    colourFromStream(frame);
    std::size_t full = static_cast<std::size_t>(grid_.columns) * grid_.tileWidth;
    copyPlane(frame.data[0], frame.linesize[0], out.y.data(), full, column * grid_.tileWidth,
              grid_.tileWidth, grid_.tileHeight);
    int chromaWidth = grid_.tileWidth / 2, chromaHeight = (grid_.tileHeight + 1) / 2;
    copyPlane(frame.data[1], frame.linesize[1], out.cb.data(), full / 2, column * chromaWidth,
              chromaWidth, chromaHeight);
    copyPlane(frame.data[2], frame.linesize[2], out.cr.data(), full / 2, column * chromaWidth,
              chromaWidth, chromaHeight);
  }

  static void copyPlane(const std::uint8_t* from, int fromStride, std::uint8_t* to,
                        std::size_t toStride, int left, int width, int height) {
    for (int line = 0; line < height; ++line)
      std::memcpy(to + toStride * static_cast<std::size_t>(line) + left,
                  from + static_cast<std::ptrdiff_t>(fromStride) * line,
                  static_cast<std::size_t>(width));
  }

  // The file's colour box names the matrix; without one, the stream may.
  void colourFromStream(const AVFrame& frame) {
    if (conversion_) return;
    int matrix = grid_.matrixCoefficients.value_or(
        frame.colorspace != AVCOL_SPC_UNSPECIFIED ? static_cast<int>(frame.colorspace) : kBt601);
    bool full = grid_.fullRange.value_or(frame.color_range != AVCOL_RANGE_MPEG);
    conversion_ = std::make_unique<YcbcrToRgb>(matrix, full);
  }

  const YcbcrToRgb* conversion() const { return conversion_.get(); }

  int fd_;
  HeifGrid grid_;
  std::string icc_;
  int shrink_;
  int threads_;
  std::vector<std::uint8_t> rgba_, shrunkY_, shrunkCb_, shrunkCr_, opaque_;
  support::CodecRef codec_;
  support::PacketRef packet_;
  TileRow held_[kHeldTileRows];
  int next_ = 0;
  // The stream of tiles: how many were sent, and how many came out and were placed.
  std::size_t sent_ = 0, received_ = 0;
  std::deque<FrameRef> ready_;  // out of the decoder, not yet placed
  bool draining_ = false, ended_ = false, failed_ = false;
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
  if (singlePicture(grid)) return kSinglePictureFrames * tile + codedBytes(grid.tiles.front());
  std::size_t rows = std::min<std::size_t>(kHeldTileRows, static_cast<std::size_t>(grid.rows));
  return rows * planesBytes(full, static_cast<std::size_t>(grid.tileHeight)) +
         (kFramesPerDecoderThread * static_cast<std::size_t>(decoderThreads()) + 1) * tile + tile;
}

ImageHandle gridImage(int fd, const HeifGrid& grid, const std::string& icc, int shrink,
                      int threads) {
  bool even = shrink == 1 || (shrink >= 2 && shrink <= kMostShrink && (shrink & (shrink - 1)) == 0);
  if (!even || grid.tileWidth % shrink != 0 || grid.tileHeight % shrink != 0) return nullptr;
  auto rows = std::make_unique<GridRows>(fd, grid, icc, shrink, threads);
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
