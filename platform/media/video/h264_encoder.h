// libx264 through its own API: constant quality capped by a buffer at the requested bit
// rate on variable-rate input, every frame an IDR, a fast preset made simple enough for
// inserted copies (no B-frames, one reference frame, CAVLC), bounded threads and
// lookahead, Annex B output, BT.709 colour tags, and no logging.
//
// Two shapes of encoder write the same parameter sets' kind of stream: a continuous one
// that sees every frame x264 codes, and a one-picture one that is opened for a single
// picture and closed after it, so that its bytes depend on that picture alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct x264_t;

namespace media {

struct EncodedFrame {
  const std::uint8_t* data;
  std::size_t size;
  std::int64_t pts;  // in frame ticks (1 / frames per second)
  std::int64_t dts;
  bool keyframe;
};

struct YuvPlanes {
  std::uint8_t* plane[3];
  int stride[3];
};

enum class EncoderShape {
  continuous,  // frame threads of sliced x264, rate control running across frames
  onePicture,  // one thread, fixed slices, the buffer full at the start, no lookahead
};

class H264Encoder {
 public:
  H264Encoder() = default;
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  bool open(int width, int height, int bitRate, int framesPerSecond, EncoderShape shape);
  // SPS and PPS in Annex B form, for the MP4 sample description.
  const std::vector<std::uint8_t>& parameterSets() const { return parameterSets_; }

  using Sink = std::function<bool(const EncodedFrame&)>;
  // False when the encoder or the sink fails.
  bool encode(const YuvPlanes& picture, std::int64_t pts, const Sink& sink);
  bool flush(const Sink& sink);

 private:
  x264_t* encoder_ = nullptr;
  std::vector<std::uint8_t> parameterSets_;
};

}  // namespace media
