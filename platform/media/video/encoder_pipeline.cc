/*
 * Takes frames in order and writes coded frames to the movie file along one of two paths, chosen
 * once in open. With a picture pool, new pictures are submitted to it and delivered oldest first,
 * while repeats go to the repeat coder. Without one, a single encoder receives the converted
 * planes. Both paths send their output through the repeat coder into the same file, and a failure
 * comes back as a Status. open must succeed before encode, and finish comes last.
 */
#include "platform/media/video/encoder_pipeline.h"

namespace media {
namespace {

constexpr const char* kNotStarted = "The video encoder could not be started.";
constexpr const char* kFailed = "The video encoder failed.";

// A step that failed without a sentence of its own (x264, the repeat coder) failed in the
// encoder; one whose sink failed reports what the sink met.
Status stepFailure(const Status& written) {
  return written.ok() ? Status(Error{kFailed}) : written;
}

Status failedUnless(bool ok, const Status& written) { return ok ? Status() : stepFailure(written); }

}  // namespace

EncoderPipeline::EncoderPipeline(const EncoderSettings& settings) : settings_(settings) {}

Status EncoderPipeline::open() {
  PictureFormat format{settings_.width, settings_.height, settings_.bitRate,
                       settings_.framesPerSecond};
  std::vector<std::uint8_t> parameterSets = pictureParameterSets(format);
  if (parameterSets.empty()) return Error{kNotStarted};
  repeats_ = std::make_unique<RepeatCoder>(parameterSets);
  // From here on pictures_ tells the paths apart: encode, conversions and finish use the pool when
  // it is set and the continuous encoder when it is null.
  if (!repeats_->enabled()) return openContinuous();
  pictures_ = std::make_unique<PicturePool>(format, parameterSets, settings_.pictureThreads);
  if (!pictures_->start()) {
    pictures_.reset();
    return Error{kNotStarted};
  }
  return output_.open(settings_.fd, settings_.width, settings_.height, settings_.bitRate,
                      settings_.framesPerSecond, parameterSets);
}

Status EncoderPipeline::openContinuous() {
  if (!encoder_.open(settings_.width, settings_.height, settings_.bitRate,
                     settings_.framesPerSecond, EncoderShape::continuous) ||
      !converter_.open(settings_.width, settings_.height)) {
    return Error{kNotStarted};
  }
  // Replaces the coder built from the picture parameter sets: frames now come from this encoder,
  // so its own sets decide the numbering and whether repeats can be copied. The file is opened
  // with the same sets.
  repeats_ = std::make_unique<RepeatCoder>(encoder_.parameterSets());
  return output_.open(settings_.fd, settings_.width, settings_.height, settings_.bitRate,
                      settings_.framesPerSecond, encoder_.parameterSets());
}

std::uint64_t EncoderPipeline::conversions() {
  return pictures_ ? pictures_->conversions() : converter_.conversions();
}

// The returned sink holds a reference to `written`, which must outlive it. A false return stops
// the coder at the first failed write, so that failure is not overwritten by a later success.
H264Encoder::Sink EncoderPipeline::writer(Status& written) {
  return [this, &written](const EncodedFrame& encoded) {
    written = output_.write(encoded);
    return written.ok();
  };
}

Status EncoderPipeline::encode(const VideoFrame& frame) {
  return pictures_ ? encodeInPool(frame) : encodeContinuous(frame);
}

Status EncoderPipeline::encodeInPool(const VideoFrame& frame) {
  if (frame.newPicture || !havePicture_) {
    // Delivering the oldest picture waits for it if need be and makes room, so submit finds the
    // pool not full.
    while (pictures_->full()) {
      if (Status delivered = deliverOldest(); !delivered.ok()) return delivered;
    }
    pictures_->submit(PictureJob{frame.buffer, frame.picture, frame.ticks});
    // Announced in the order of submission, which is also the order of delivery. For a picture at
    // tick 0 with repeats at 1 and 2, the repeats wait behind it if it is still encoding, and the
    // file receives 0, 1, 2.
    repeats_->expectEncoded(frame.ticks);
    havePicture_ = true;
  } else {
    Status written;
    if (!repeats_->repeat(frame.ticks, writer(written))) return stepFailure(written);
  }
  // Whatever is done is written now, so that the file grows as the pictures come.
  while (pictures_->oldestDone()) {
    if (Status delivered = deliverOldest(); !delivered.ok()) return delivered;
  }
  return {};
}

// The oldest picture of the pool, waiting for it, and the copies that wait behind it.
Status EncoderPipeline::deliverOldest() {
  EncodedPicture picture = pictures_->takeOldest();
  if (!picture.status.ok()) return picture.status;
  EncodedFrame frame{picture.accessUnit.data(), picture.accessUnit.size(), picture.pts, picture.pts,
                     picture.keyframe};
  Status written;
  return failedUnless(repeats_->deliverEncoded(frame, writer(written)), written);
}

Status EncoderPipeline::encodeContinuous(const VideoFrame& frame) {
  Status written;
  H264Encoder::Sink sink = writer(written);
  // last_ points to the planes of the latest conversion. When copies are not enabled, a repeat
  // skips the conversion and those planes are encoded again at the new tick.
  if (frame.newPicture || last_ == nullptr) {
    last_ = converter_.convert(*frame.buffer, frame.picture);
    if (last_ == nullptr) return Error{"A video frame could not be converted for the encoder."};
  } else if (repeats_->enabled()) {
    return failedUnless(repeats_->repeat(frame.ticks, sink), written);
  }
  // Must come before encode, which may hand this very frame to deliver during the call.
  repeats_->expectEncoded(frame.ticks);
  auto deliver = [&](const EncodedFrame& encoded) {
    return repeats_->deliverEncoded(encoded, sink);
  };
  return failedUnless(encoder_.encode(*last_, frame.ticks, deliver), written);
}

Status EncoderPipeline::finish(std::int64_t endTicks) {
  if (pictures_) {
    // Pictures still in the pool, and the repeats behind them, have to be written before the file
    // is closed.
    while (!pictures_->empty()) {
      if (Status delivered = deliverOldest(); !delivered.ok()) return delivered;
    }
  } else {
    Status written;
    H264Encoder::Sink sink = writer(written);
    bool drained = encoder_.flush(
        [&](const EncodedFrame& encoded) { return repeats_->deliverEncoded(encoded, sink); });
    if (!drained) return stepFailure(written);
  }
  return output_.finish(endTicks);
}

}  // namespace media
