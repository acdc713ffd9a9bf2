/*
 * Merges encoded frames and skipped copies into one stream, rewriting slice headers in scratch_.
 * Each picture is announced through expectEncoded before its frame reaches deliverEncoded; a
 * repeat in between waits with the newest announced picture, and with none pending it is written
 * at once. repeat needs enabled() to be true, since writeCopy reads shape_.
 */
#include "platform/media/video/repeated_frames.h"

namespace media {

RepeatCoder::RepeatCoder(const std::vector<std::uint8_t>& parameterSets)
    : shape_(shapeForRepeats(parameterSets)) {}

int RepeatCoder::nextFrameNum() {
  // frame_num wraps at its field's size: with 4 bits, 15 is followed by 0.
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
  // A copy separates two IDR pictures, so the next one may keep its idr_pic_id even if it equals
  // the last.
  lastIdrPicId_ = -1;
  return sink(EncodedFrame{unit.data(), unit.size(), pts, pts, false});
}

// frame_num and idr_pic_id of the frame in scratch_.
bool RepeatCoder::numberEncoded() {
  if (!isIdrAccessUnit(scratch_)) {
    lastIdrPicId_ = -1;
    return renumberSlices(*shape_, scratch_, nextFrameNum());
  }
  frameNum_ = 0;
  int id = idrPicId(*shape_, scratch_);
  if (id < 0) return false;
  if (id == lastIdrPicId_) {
    // Two neighbours that both carry 0 become 0 and 1; a third 0 then differs from 1 and stays.
    id = id == 0 ? 1 : 0;
    if (!setIdrPicId(*shape_, scratch_, id)) return false;
  }
  lastIdrPicId_ = id;
  return true;
}

bool RepeatCoder::deliverEncoded(const EncodedFrame& frame, const Sink& sink) {
  if (!enabled()) return sink(frame);
  scratch_.assign(frame.data, frame.data + frame.size);
  if (!numberEncoded()) return false;
  // Without B-frames x264 keeps input order, so this is the oldest frame waiting.
  std::vector<std::int64_t> copies;
  if (!pending_.empty() && pending_.front().pts == frame.pts) {
    copies = std::move(pending_.front().copies);
    pending_.pop_front();
  }
  EncodedFrame renumbered{scratch_.data(), scratch_.size(), frame.pts, frame.pts, frame.keyframe};
  if (!sink(renumbered)) return false;
  for (std::int64_t pts : copies) {
    if (!writeCopy(pts, sink)) return false;
  }
  return true;
}

}  // namespace media
