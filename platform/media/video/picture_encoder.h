// One new picture, converted and encoded as one IDR by an x264 encoder opened for it alone
// and closed after it. Its bytes depend on the picture only, not on the pictures before it
// nor on the thread or the number of cores that encode it, so that pictures can be encoded
// side by side and stitched in order into one stream (picture_pool.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/frames/frame_buffer.h"
#include "platform/media/frames/frame_converter.h"
#include "platform/media/status.h"
#include "platform/media/video/h264_encoder.h"
#include "reelsmith/media.h"

namespace media {

struct PictureFormat {
  int width = 1920, height = 1080;
  int bitRate = defaultAverageBitRate;
  int framesPerSecond = 30;
};

// The parameter sets (Annex B) that every picture's encoder writes; empty when x264
// cannot be opened for the format.
std::vector<std::uint8_t> pictureParameterSets(const PictureFormat& format);

struct PictureJob {
  std::shared_ptr<PixelBuffer> buffer;
  PictureId picture;  // what the buffer held when it was appended
  std::int64_t pts = 0;
};

struct EncodedPicture {
  std::vector<std::uint8_t> accessUnit;  // Annex B: the picture's slices
  std::int64_t pts = 0;
  bool keyframe = false;
  Status status;  // the failure when it was not encoded
};

class PictureEncoder {
 public:
  // `parameterSets`: the movie's, which every picture's encoder must write too.
  PictureEncoder(const PictureFormat& format, std::vector<std::uint8_t> parameterSets);
  PictureEncoder(const PictureEncoder&) = delete;
  PictureEncoder& operator=(const PictureEncoder&) = delete;

  bool open();  // the converter; false when it cannot be made
  // Lets go of the job's buffer as soon as it is converted.
  EncodedPicture encode(PictureJob job);
  std::uint64_t conversions() const { return converter_.conversions(); }

 private:
  bool encodeConverted(const YuvPlanes& planes, EncodedPicture* picture);

  const PictureFormat format_;
  const std::vector<std::uint8_t> parameterSets_;
  FrameConverter converter_;
};

}  // namespace media
