// A picture appended again unchanged is not given to x264: the writer codes it itself as
// a P frame of skipped macroblocks, an exact copy of the frame before it. x264's frames
// come out later than they go in, so the copies wait behind the frame they copy, and
// every slice's frame_num is renumbered to count the copies.
//
// Invariants the copies rely on. The encoder settings (h264_encoder.cc) keep them, and
// shapeForRepeats turns copies off when the parameter sets break one:
//  1. No B-frames: x264 hands frames out in the order they went in, so decode order is
//     display order and a copy can follow the frame it copies.
//  2. One reference frame, no weighted prediction: a P slice of skipped macroblocks is
//     exactly the frame before it.
//  3. CAVLC, progressive frames, one slice group, picture order from frame_num (POC
//     type 2): skippedFrame writes only that syntax.
//  4. Every picture given to x264 is an IDR, and only new pictures are given to it; so
//     frame_num restarts at each picture and counts its copies, and a picture's first
//     frame is always a key frame.
//  5. Whether a frame shows a new picture is decided once, when it is appended
//     (samePicture in frame_buffer.h); the copies follow that decision alone.
//  6. Two IDR pictures in a row differ in idr_pic_id, or a decoder takes them for one
//     picture: every picture encoded on its own writes 0, so the second of two pictures
//     without copies between them is given 1.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/media/video/h264_encoder.h"
#include "platform/media/video/h264_syntax.h"

namespace media {

class RepeatCoder {
 public:
  using Sink = H264Encoder::Sink;

  // Copies are used only when the stream's parameter sets allow them.
  explicit RepeatCoder(const std::vector<std::uint8_t>& parameterSets);

  bool enabled() const { return shape_.has_value(); }
  // A frame was handed to x264 with this time.
  void expectEncoded(std::int64_t pts);
  // The previous picture again at `pts`.
  bool repeat(std::int64_t pts, const Sink& sink);
  // A frame from x264, followed by the copies that wait for it.
  bool deliverEncoded(const EncodedFrame& frame, const Sink& sink);
  std::uint64_t copies() const { return copies_; }

 private:
  bool writeCopy(std::int64_t pts, const Sink& sink);
  bool numberEncoded();
  int nextFrameNum();

  struct Pending {
    std::int64_t pts;
    std::vector<std::int64_t> copies;
  };

  std::optional<StreamShape> shape_;
  std::deque<Pending> pending_;
  int frameNum_ = 0;
  int lastIdrPicId_ = -1;  // of the last frame written, when it was an IDR picture
  std::vector<std::uint8_t> scratch_;
  std::uint64_t copies_ = 0;
};

}  // namespace media
