/*
 * Codes repeats of a picture as skipped frames and renumbers encoded frames so that both share one
 * running count. A picture must be announced with expectEncoded before its repeats are asked for:
 * they queue behind the newest announced picture, and deliverEncoded writes them right after it.
 * With nothing announced and waiting, a repeat goes to the sink at once.
 */
#include "platform/media/repeated_frames.h"

namespace media {

RepeatCoder::RepeatCoder(const std::vector<std::uint8_t>& parameterSets)
    : shape_(shapeForRepeats(parameterSets)) {}

// Wraps at the stream's modulus: when log2MaxFrameNum is 4, 15 is followed by 0.
int RepeatCoder::nextFrameNum() {
  frameNum_ = (frameNum_ + 1) % (1 << shape_->log2MaxFrameNum);
  return frameNum_;
}

void RepeatCoder::expectEncoded(std::int64_t pts) {
  if (enabled()) pending_.push_back({pts, {}});
}

bool RepeatCoder::repeat(std::int64_t pts, const Sink& sink) {
  if (!pending_.empty()) {
    pending_.back().copies.push_back(pts);
    return true;
  }
  return writeCopy(pts, sink);
}

bool RepeatCoder::writeCopy(std::int64_t pts, const Sink& sink) {
  std::vector<std::uint8_t> unit = skippedFrame(*shape_, nextFrameNum());
  ++copies_;
  return sink(EncodedFrame{unit.data(), unit.size(), pts, pts, false});
}

bool RepeatCoder::deliverEncoded(const EncodedFrame& frame, const Sink& sink) {
  if (!enabled()) return sink(frame);
  scratch_.assign(frame.data, frame.data + frame.size);
  if (isIdrAccessUnit(scratch_)) {
    frameNum_ = 0;
  } else if (!renumberSlices(*shape_, scratch_, nextFrameNum())) {
    return false;
  }
  // Without B-frames x264 keeps input order, so this is the oldest frame waiting.
  std::vector<std::int64_t> copies;
  if (!pending_.empty() && pending_.front().pts == frame.pts) {
    copies = std::move(pending_.front().copies);
    pending_.pop_front();
  }
  // Points into scratch_, so the sink can use the bytes only during the call.
  EncodedFrame renumbered{scratch_.data(), scratch_.size(), frame.pts, frame.pts, frame.keyframe};
  if (!sink(renumbered)) return false;
  for (std::int64_t pts : copies) {
    if (!writeCopy(pts, sink)) return false;
  }
  return true;
}

}  // namespace media
