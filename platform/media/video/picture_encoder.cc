#include "platform/media/video/picture_encoder.h"

#include <utility>

namespace media {
namespace {

bool openEncoder(const PictureFormat& format, H264Encoder* encoder) {
  return encoder->open(format.width, format.height, format.bitRate, format.framesPerSecond,
                       EncoderShape::onePicture);
}

}  // namespace

std::vector<std::uint8_t> pictureParameterSets(const PictureFormat& format) {
  H264Encoder encoder;
  if (!openEncoder(format, &encoder)) return {};
  return encoder.parameterSets();
}

PictureEncoder::PictureEncoder(const PictureFormat& format, std::vector<std::uint8_t> parameterSets)
    : format_(format), parameterSets_(std::move(parameterSets)) {}

bool PictureEncoder::open() { return converter_.open(format_.width, format_.height); }

EncodedPicture PictureEncoder::encode(PictureJob job) {
  EncodedPicture picture;
  picture.pts = job.pts;
  const YuvPlanes* planes = converter_.convert(*job.buffer, job.picture);
  job.buffer.reset();  // back to the writer's pool while x264 works
  if (planes == nullptr) {
    picture.status = Error{"A video frame could not be converted for the encoder."};
  } else if (!encodeConverted(*planes, &picture)) {
    picture.accessUnit.clear();
    picture.status = Error{"The video encoder failed."};
  }
  return picture;
}

bool PictureEncoder::encodeConverted(const YuvPlanes& planes, EncodedPicture* picture) {
  H264Encoder encoder;
  // The movie has one sample description: a picture written with other parameter sets
  // would be decoded wrongly.
  if (!openEncoder(format_, &encoder) || encoder.parameterSets() != parameterSets_) return false;
  int frames = 0;
  auto keep = [&](const EncodedFrame& frame) {
    picture->accessUnit.assign(frame.data, frame.data + frame.size);
    picture->keyframe = frame.keyframe;
    ++frames;
    return true;
  };
  // Always at time 0: nothing of the picture's place in the movie reaches x264.
  if (!encoder.encode(planes, 0, keep) || !encoder.flush(keep)) return false;
  return frames == 1 && picture->keyframe;
}

}  // namespace media
