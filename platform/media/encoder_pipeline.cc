/*
 * Takes frames one at a time through conversion, x264 or a coded repeat, and the MP4 output, all
 * on the caller's thread. open() must succeed first, since it creates repeats_ from the encoder's
 * parameter sets; then come encode() for each frame and finish() at the end. Frames that x264
 * returns pass through repeats_ on their way to output_.
 */
#include "platform/media/encoder_pipeline.h"

namespace media {

EncoderPipeline::EncoderPipeline(const EncoderSettings& settings) : settings_(settings) {}

bool EncoderPipeline::open(std::string* problem) {
  if (!encoder_.open(settings_.width, settings_.height, settings_.bitRate,
                     settings_.framesPerSecond) ||
      !converter_.open(settings_.width, settings_.height)) {
    *problem = "The video encoder could not be started.";
    return false;
  }
  repeats_ = std::make_unique<RepeatCoder>(encoder_.parameterSets());
  return output_.open(settings_.fd, settings_.width, settings_.height, settings_.bitRate,
                      settings_.framesPerSecond, encoder_.parameterSets(), problem);
}

bool EncoderPipeline::encode(const VideoFrame& frame, std::string* problem) {
  auto write = [&](const EncodedFrame& encoded) { return output_.write(encoded, problem); };
  auto deliver = [&](const EncodedFrame& encoded) {
    return repeats_->deliverEncoded(encoded, write);
  };
  bool written;
  if (frame.newPicture || last_ == nullptr) {
    written = encodeNew(frame, problem);
  } else if (repeats_->enabled()) {
    written = repeats_->repeat(frame.ticks, write);
  } else {
    // With repeats disabled an unchanged picture goes to x264 again from the planes in last_,
    // which spares the conversion.
    repeats_->expectEncoded(frame.ticks);
    written = encoder_.encode(*last_, frame.ticks, deliver);
  }
  // A sentence already set by the output is kept, so `problem` should come in empty.
  if (!written && problem->empty()) *problem = "The video encoder failed.";
  return written;
}

bool EncoderPipeline::encodeNew(const VideoFrame& frame, std::string* problem) {
  // A failed conversion leaves last_ null, so the next frame is converted even if it repeats this
  // one.
  last_ = converter_.convert(*frame.buffer, frame.picture);
  if (last_ == nullptr) {
    *problem = "A video frame could not be converted for the encoder.";
    return false;
  }
  auto write = [&](const EncodedFrame& encoded) { return output_.write(encoded, problem); };
  repeats_->expectEncoded(frame.ticks);
  return encoder_.encode(*last_, frame.ticks, [&](const EncodedFrame& encoded) {
    return repeats_->deliverEncoded(encoded, write);
  });
}

bool EncoderPipeline::finish(std::int64_t endTicks, std::string* problem) {
  auto write = [&](const EncodedFrame& encoded) { return output_.write(encoded, problem); };
  // Frames x264 still holds must be written before the file is finished.
  if (!encoder_.flush(
          [&](const EncodedFrame& encoded) { return repeats_->deliverEncoded(encoded, write); })) {
    if (problem->empty()) *problem = "The video encoder failed.";
    return false;
  }
  return output_.finish(endTicks, problem);
}

}  // namespace media
