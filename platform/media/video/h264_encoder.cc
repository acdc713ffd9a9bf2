#include "platform/media/video/h264_encoder.h"

#include <cstdarg>

extern "C" {
#include <x264.h>
}

namespace media {
namespace {

void ignoreX264Log(void*, int, const char*, va_list) {}

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kBt709 = 1;
constexpr int kThreads = 8;
constexpr int kLookaheadFrames = 3;
// A one-picture encoder's slices: as many as the continuous encoder's sliced threads write,
// fixed whatever the cores, so that a decoder can still decode a picture's slices side by
// side and the movie's bytes do not depend on the machine.
constexpr int kOnePictureSlices = kThreads;
// Only the first frame of each picture reaches x264 and the rest are copies, so
// encoding is a small part of a movie's cost at any preset; quality per bit comes from
// the constant quality below, which leaves a still picture near-lossless.
constexpr const char* kPreset = "veryfast";
constexpr float kQuality = 20;  // CRF
// x264 codes the first frame of an encoder at a fixed quantizer, the rate factor less
// 6 x log2(ip_factor 1.4), and applies the constant quality only from the second frame
// on; a one-picture encoder has nothing but a first frame. This rate factor gives photos
// the size and quality that the continuous encoder gave them at kQuality when each was
// shown a second or longer (measured on the benchmark's photos: bytes within 0.2%, PSNR
// no lower).
constexpr float kOnePictureRateFactor = 14.8F;
// The bit budget bounds the constant quality: no frame may take more than this many
// seconds of the average rate, and every picture is shown for at least two seconds.
constexpr int kBufferSeconds = 2;

bool deliver(x264_nal_t* nals, int count, int size, const x264_picture_t& out,
             const H264Encoder::Sink& sink) {
  if (size < 0) return false;
  if (size == 0 || count <= 0) return true;
  // x264 lays the NAL units of one frame out back to back.
  EncodedFrame frame{nals[0].p_payload, static_cast<std::size_t>(size), out.i_pts, out.i_dts,
                     out.b_keyframe != 0};
  return sink(frame);
}

}  // namespace

H264Encoder::~H264Encoder() {
  if (encoder_ != nullptr) x264_encoder_close(encoder_);
}

bool H264Encoder::open(int width, int height, int bitRate, int framesPerSecond,
                       EncoderShape shape) {
  x264_param_t param;
  if (x264_param_default_preset(&param, kPreset, nullptr) != 0) return false;
  param.i_log_level = X264_LOG_NONE;
  param.pf_log = ignoreX264Log;
  param.i_width = width;
  param.i_height = height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = static_cast<std::uint32_t>(framesPerSecond);
  param.i_fps_den = 1;
  param.i_timebase_num = 1;
  param.i_timebase_den = static_cast<std::uint32_t>(framesPerSecond);
  // Frames may stand for several frame times (a picture shown for seconds whose repeats
  // the writer codes itself): x264 then fills its buffer by their real durations.
  param.b_vfr_input = 1;
  param.rc.i_rc_method = X264_RC_CRF;
  param.rc.f_rf_constant = shape == EncoderShape::continuous ? kQuality : kOnePictureRateFactor;
  param.rc.i_vbv_max_bitrate = bitRate / 1000;
  param.rc.i_vbv_buffer_size = kBufferSeconds * bitRate / 1000;
  if (shape == EncoderShape::continuous) {
    // Each frame x264 holds costs about 10 MB at 1080p; these two bound how many it holds.
    param.i_threads = kThreads;
    param.b_sliced_threads = 1;
    param.rc.i_lookahead = kLookaheadFrames;
  } else {
    // Nothing may carry over from another picture or depend on the cores: one thread
    // (sliced threads would set the slice count to their number), and the buffer starts
    // full, as the continuous encoder's is again at each new picture of a slideshow once
    // copies have filled it. One picture needs no lookahead, which saves its frames.
    param.i_threads = 1;
    param.b_sliced_threads = 0;
    param.i_slice_count = kOnePictureSlices;
    param.rc.i_lookahead = 0;
    param.i_sync_lookahead = 0;
    param.rc.f_vbv_buffer_init = 1.0F;
  }
  // A stream simple enough for the writer to insert copies into: one reference frame, no
  // B-frames (decode order is display order), CAVLC, no weighted prediction; the
  // invariants in repeated_frames.h. MB-tree is off because x264 never sees how long its
  // frames are repeated.
  param.i_bframe = 0;
  param.i_frame_reference = 1;
  param.b_cabac = 0;
  param.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
  param.rc.b_mb_tree = 0;
  param.b_annexb = 1;
  param.b_repeat_headers = 0;
  param.vui.i_colorprim = kBt709;
  param.vui.i_transfer = kBt709;
  param.vui.i_colmatrix = kBt709;
  param.vui.b_fullrange = 0;
  encoder_ = x264_encoder_open(&param);
  if (encoder_ == nullptr) return false;
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder_, &nals, &count) < 0) return false;
  for (int i = 0; i < count; ++i) {
    if (nals[i].i_type == kNalSps || nals[i].i_type == kNalPps) {
      parameterSets_.insert(parameterSets_.end(), nals[i].p_payload,
                            nals[i].p_payload + nals[i].i_payload);
    }
  }
  return !parameterSets_.empty();
}

bool H264Encoder::encode(const YuvPlanes& picture, std::int64_t pts, const Sink& sink) {
  x264_picture_t in, out;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  for (int i = 0; i < 3; ++i) {
    in.img.plane[i] = picture.plane[i];
    in.img.i_stride[i] = picture.stride[i];
  }
  in.i_pts = pts;
  // Each frame given to x264 is a new picture: predicting it from the last one gains
  // nothing, and an IDR lets a player seek to every picture (repeated_frames.h, 4).
  in.i_type = X264_TYPE_IDR;
  x264_nal_t* nals = nullptr;
  int count = 0;
  int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
  return deliver(nals, count, size, out, sink);
}

bool H264Encoder::flush(const Sink& sink) {
  while (x264_encoder_delayed_frames(encoder_) > 0) {
    x264_picture_t out;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(encoder_, &nals, &count, nullptr, &out);
    if (!deliver(nals, count, size, out, sink)) return false;
  }
  return true;
}

}  // namespace media
