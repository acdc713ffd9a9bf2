#include "platform/media/video/encoder_pipeline.h"

namespace media {
namespace {

constexpr const char* kNotStarted = "The video encoder could not be started.";

}  // namespace

EncoderPipeline::EncoderPipeline(const EncoderSettings& settings) : settings_(settings) {}

bool EncoderPipeline::open(std::string* problem) {
  PictureFormat format{settings_.width, settings_.height, settings_.bitRate,
                       settings_.framesPerSecond};
  std::vector<std::uint8_t> parameterSets = pictureParameterSets(format);
  if (parameterSets.empty()) {
    *problem = kNotStarted;
    return false;
  }
  repeats_ = std::make_unique<RepeatCoder>(parameterSets);
  if (!repeats_->enabled()) return openContinuous(problem);
  pictures_ = std::make_unique<PicturePool>(format, parameterSets, settings_.pictureThreads);
  if (!pictures_->start()) {
    pictures_.reset();
    *problem = kNotStarted;
    return false;
  }
  return output_.open(settings_.fd, settings_.width, settings_.height, settings_.bitRate,
                      settings_.framesPerSecond, parameterSets, problem);
}

bool EncoderPipeline::openContinuous(std::string* problem) {
  if (!encoder_.open(settings_.width, settings_.height, settings_.bitRate,
                     settings_.framesPerSecond, EncoderShape::continuous) ||
      !converter_.open(settings_.width, settings_.height)) {
    *problem = kNotStarted;
    return false;
  }
  repeats_ = std::make_unique<RepeatCoder>(encoder_.parameterSets());
  return output_.open(settings_.fd, settings_.width, settings_.height, settings_.bitRate,
                      settings_.framesPerSecond, encoder_.parameterSets(), problem);
}

std::uint64_t EncoderPipeline::conversions() {
  return pictures_ ? pictures_->conversions() : converter_.conversions();
}

bool EncoderPipeline::write(const EncodedFrame& encoded, std::string* problem) {
  return output_.write(encoded, problem);
}

bool EncoderPipeline::encode(const VideoFrame& frame, std::string* problem) {
  bool written = pictures_ ? encodeInPool(frame, problem) : encodeContinuous(frame, problem);
  if (!written && problem->empty()) *problem = "The video encoder failed.";
  return written;
}

bool EncoderPipeline::encodeInPool(const VideoFrame& frame, std::string* problem) {
  auto sink = [&](const EncodedFrame& encoded) { return write(encoded, problem); };
  if (frame.newPicture || !havePicture_) {
    while (pictures_->full()) {
      if (!deliverOldest(problem)) return false;
    }
    pictures_->submit(PictureJob{frame.buffer, frame.picture, frame.ticks});
    repeats_->expectEncoded(frame.ticks);
    havePicture_ = true;
  } else if (!repeats_->repeat(frame.ticks, sink)) {
    return false;
  }
  // Whatever is done is written now, so that the file grows as the pictures come.
  while (pictures_->oldestDone()) {
    if (!deliverOldest(problem)) return false;
  }
  return true;
}

// The oldest picture of the pool, waiting for it, and the copies that wait behind it.
bool EncoderPipeline::deliverOldest(std::string* problem) {
  EncodedPicture picture = pictures_->takeOldest();
  if (!picture.problem.empty()) {
    *problem = picture.problem;
    return false;
  }
  EncodedFrame frame{picture.accessUnit.data(), picture.accessUnit.size(), picture.pts, picture.pts,
                     picture.keyframe};
  return repeats_->deliverEncoded(
      frame, [&](const EncodedFrame& encoded) { return write(encoded, problem); });
}

bool EncoderPipeline::encodeContinuous(const VideoFrame& frame, std::string* problem) {
  auto sink = [&](const EncodedFrame& encoded) { return write(encoded, problem); };
  auto deliver = [&](const EncodedFrame& encoded) {
    return repeats_->deliverEncoded(encoded, sink);
  };
  if (frame.newPicture || last_ == nullptr) {
    last_ = converter_.convert(*frame.buffer, frame.picture);
    if (last_ == nullptr) {
      *problem = "A video frame could not be converted for the encoder.";
      return false;
    }
  } else if (repeats_->enabled()) {
    return repeats_->repeat(frame.ticks, sink);
  }
  repeats_->expectEncoded(frame.ticks);
  return encoder_.encode(*last_, frame.ticks, deliver);
}

bool EncoderPipeline::finish(std::int64_t endTicks, std::string* problem) {
  bool drained = true;
  if (pictures_) {
    while (drained && !pictures_->empty()) drained = deliverOldest(problem);
  } else {
    drained = encoder_.flush([&](const EncodedFrame& encoded) {
      return repeats_->deliverEncoded(
          encoded, [&](const EncodedFrame& written) { return write(written, problem); });
    });
  }
  if (!drained) {
    if (problem->empty()) *problem = "The video encoder failed.";
    return false;
  }
  return output_.finish(endTicks, problem);
}

}  // namespace media
