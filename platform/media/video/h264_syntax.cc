/*
 * Reads and rewrites just enough H.264 bits for copies of a picture to be inserted into a stream.
 * nalUnits splits the bytes at start codes; the payload behind a unit's one header byte is
 * unescaped, parsed or patched bit by bit, and escaped again when written back. shapeForRepeats
 * has to run first, because slice headers can only be read or written with the frame_num width it
 * finds. The rewriting functions build their result aside and swap it in at the end, so a failure
 * leaves the caller's access unit untouched.
 */
#include "platform/media/video/h264_syntax.h"

#include <cstddef>

namespace media {
namespace {

constexpr int kNalSlice = 1, kNalIdr = 5, kNalSps = 7, kNalPps = 8;
constexpr int kSliceTypeP = 5;                  // P, and every slice of the picture is P
constexpr std::uint8_t kRefSliceHeader = 0x41;  // nal_ref_idc 2, non-IDR slice

// Reading past the end yields zeros and clears ok() for good, so callers can read a run of fields
// and check once. The bytes are held by reference and must outlive the reader.
class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t position() const { return bit_; }
  std::uint32_t bits(int n) {
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 1 | bit();
    return value;
  }
  // Exp-Golomb: n zeros, a one, then n more bits, giving 2^n - 1 plus those bits. 00101 has n = 2
  // and the bits 01, so 3 + 1 = 4.
  std::uint32_t ue() {
    int zeros = 0;
    while (ok_ && bit() == 0 && zeros < 32) ++zeros;
    // A 32-bit one cannot be shifted by 32, so such a long prefix counts as a read failure.
    if (zeros >= 32) ok_ = false;
    return ok_ ? ((1u << zeros) - 1 + bits(zeros)) : 0;
  }
  // Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 become 1, -1, 2, -2.
  std::int32_t se() {
    std::uint32_t k = ue();
    return k & 1 ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
  }

 private:
  std::uint32_t bit() {
    if (bit_ >= bytes_.size() * 8) {
      ok_ = false;
      return 0;
    }
    constexpr int kHighBit = 7;  // bits are read most significant first
    std::uint32_t b = bytes_[bit_ / 8] >> (kHighBit - bit_ % 8) & 1;
    ++bit_;
    return b;
  }
  const std::vector<std::uint8_t>& bytes_;
  std::size_t bit_ = 0;
  bool ok_ = true;
};

class BitWriter {
 public:
  void bits(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bit(value >> i & 1);
  }
  // The inverse of the reader's ue(): 4 becomes code 5, binary 101, so length is 2 and 00 goes out
  // before 101.
  void ue(std::uint32_t value) {
    std::uint64_t code = static_cast<std::uint64_t>(value) + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    bits(0, length);
    bits(static_cast<std::uint32_t>(code), length + 1);
  }
  void se(std::int32_t value) {
    ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1)
                 : static_cast<std::uint32_t>(-2 * value));
  }
  // The reader's next `count` bits, unchanged.
  void copy(BitReader& reader, std::size_t count) {
    constexpr int kChunk = 24;
    // Whole chunks first, each fitting the 32-bit value that bits() returns; 50 bits go as 24, 24
    // and 2.
    for (; count >= kChunk; count -= kChunk) bits(reader.bits(kChunk), kChunk);
    bits(reader.bits(static_cast<int>(count)), static_cast<int>(count));
  }
  // On a byte boundary the stop bit opens a new byte, 0x80; the result therefore always ends with
  // a set bit in its last byte.
  void trailingBits() {
    bit(1);
    while (used_ != 0) bit(0);
  }
  std::vector<std::uint8_t> bytes() const { return bytes_; }

 private:
  void bit(std::uint32_t b) {
    // used_ is 0 both at the start and when the last byte is full. New bytes start as zero, so
    // OR-ing the bits in is enough.
    if (used_ == 0) bytes_.push_back(0);
    constexpr int kHighBit = 7;  // bits are written most significant first
    bytes_.back() |= static_cast<std::uint8_t>(b << (kHighBit - used_));
    used_ = (used_ + 1) % 8;
  }
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

// Emulation prevention: the raw bytes of a NAL unit's payload and back.
std::vector<std::uint8_t> unescape(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // 00 00 03 01 becomes 00 00 01. The run restarts after a dropped 3, so 00 00 03 00 00 03 loses
    // both of them.
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] == 0 ? zeros + 1 : 0;
    out.push_back(data[i]);
  }
  return out;
}

void appendEscaped(const std::vector<std::uint8_t>& raw, std::vector<std::uint8_t>& out) {
  int zeros = 0;
  for (std::uint8_t b : raw) {
    // Keeps a start code from appearing inside a payload: four zero bytes go out as 00 00 03 00
    // 00. Counting from zero is right because the callers' output ends with a non-zero NAL header
    // byte.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
}

struct NalSpan {
  std::size_t start;  // first byte after the start code
  std::size_t end;
};

// Bytes before the first start code belong to no span. In 00 00 00 01 41 9A 00 00 00 01 65 the
// codes are found at 1 and 7, and the spans are 4 to 6 and 10 to 11.
std::vector<NalSpan> nalUnits(const std::vector<std::uint8_t>& stream) {
  std::vector<NalSpan> spans;
  std::size_t i = 0, n = stream.size();
  auto startCodeAt = [&](std::size_t at) {
    return at + 2 < n && stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1;
  };
  while (i < n && !startCodeAt(i)) ++i;
  while (i < n) {
    std::size_t start = i + 3, j = start;
    while (j < n && !startCodeAt(j)) ++j;
    std::size_t end = j;
    // A four-byte start code's leading zero belongs to the next unit.
    while (end > start && j < n && stream[end - 1] == 0) --end;
    spans.push_back({start, end});
    i = j;
  }
  return spans;
}

int nalType(const std::vector<std::uint8_t>& stream, const NalSpan& span) {
  constexpr unsigned kNalTypeMask = 0x1f;  // the low five bits of the NAL header
  return span.end > span.start ? static_cast<int>(stream[span.start] & kNalTypeMask) : -1;
}

struct SpsFields {
  int widthMbs = 0, heightMbs = 0, log2MaxFrameNum = 0, pocType = -1, maxRefFrames = 0;
  bool frameMbsOnly = false;
};

// The High profiles whose sequence parameter set carries chroma format and bit depths.
bool hasChromaFields(int profile) {
  // NOLINTNEXTLINE(readability-magic-numbers): profile_idc values of the standard's table
  for (int high : {100, 110, 122, 244, 44, 83, 86, 118, 128}) {
    if (profile == high) return true;
  }
  return false;
}

// Fields have no fixed positions, so even the unused ones must be read in order. On false, sps may
// be partly filled.
bool readSps(const std::vector<std::uint8_t>& rbsp, SpsFields* sps) {
  BitReader r(rbsp);
  int profile = static_cast<int>(r.bits(8));
  r.bits(16);  // constraint flags, level
  r.ue();      // seq_parameter_set_id
  if (hasChromaFields(profile)) {
    // Only 4:4:4 (value 3) has an extra flag here; two bit depths and a bypass flag follow for all
    // these profiles.
    if (r.ue() == 3) r.bits(1);
    r.ue();
    r.ue();
    r.bits(1);
    if (r.bits(1) != 0) return false;  // scaling matrices: not worth reading here
  }
  sps->log2MaxFrameNum = static_cast<int>(r.ue()) + 4;
  sps->pocType = static_cast<int>(r.ue());
  // The other types put more fields here, which are not parsed. Type 2 also leaves the slice
  // header without order count fields, and skippedFrame writes none.
  if (sps->pocType != 2) return false;
  sps->maxRefFrames = static_cast<int>(r.ue());
  r.bits(1);  // gaps_in_frame_num_value_allowed_flag
  sps->widthMbs = static_cast<int>(r.ue()) + 1;
  // Counts macroblock rows only when frameMbsOnly is set, which shapeForRepeats requires.
  sps->heightMbs = static_cast<int>(r.ue()) + 1;
  sps->frameMbsOnly = r.bits(1) == 1;
  return r.ok();
}

bool readPps(const std::vector<std::uint8_t>& rbsp, StreamShape* shape) {
  BitReader r(rbsp);
  shape->ppsId = static_cast<int>(r.ue());
  r.ue();  // seq_parameter_set_id
  bool cabac = r.bits(1) == 1;
  r.bits(1);  // bottom_field_pic_order_in_frame_present_flag
  // More slice groups would put a group map next and misalign the reads below, but then the result
  // is refused anyway.
  bool oneSliceGroup = r.ue() == 0;
  r.ue();  // num_ref_idx_l0_default_active_minus1: overridden in our slices
  r.ue();
  bool weighted = r.bits(1) == 1;
  r.bits(2);
  r.se();
  r.se();
  r.se();
  shape->deblockingControl = r.bits(1) == 1;
  r.bits(1);  // constrained_intra_pred_flag
  bool redundant = r.bits(1) == 1;
  // Each refused feature would change the slice syntax that skippedFrame writes: CABAC has no
  // mb_skip_run, and weighted prediction and redundant pictures add header fields.
  return r.ok() && !cabac && oneSliceGroup && !weighted && !redundant;
}

// Where idr_pic_id starts in an IDR slice's payload: after first_mb_in_slice, slice_type,
// pic_parameter_set_id and frame_num (no colour planes, frames only).
bool skipToIdrPicId(const StreamShape& shape, BitReader& r) {
  r.ue();
  r.ue();
  r.ue();
  r.bits(shape.log2MaxFrameNum);
  return r.ok();
}

// The position of the rbsp_stop_one_bit: the last bit set.
bool stopBit(const std::vector<std::uint8_t>& rbsp, std::size_t* position) {
  std::size_t byte = rbsp.size();
  while (byte > 0 && rbsp[byte - 1] == 0) --byte;
  if (byte == 0) return false;
  // The byte is non-zero, so this ends. For a third byte of 0xA8, low is 3 and the position 2 * 8
  // + 4 = 20.
  int low = 0;
  while ((rbsp[byte - 1] >> low & 1) == 0) ++low;
  constexpr int kHighBit = 7;
  *position = (byte - 1) * 8 + (kHighBit - low);
  return true;
}

// The payload with idr_pic_id set to `id`, the rest of the slice moved behind it.
bool withIdrPicId(const StreamShape& shape, const std::vector<std::uint8_t>& rbsp, int id,
                  std::vector<std::uint8_t>* out) {
  std::size_t end = 0;
  if (!stopBit(rbsp, &end)) return false;
  BitReader r(rbsp);
  if (!skipToIdrPicId(shape, r)) return false;
  std::size_t start = r.position();
  r.ue();
  // A field reaching beyond the stop bit is a broken slice, and end - r.position() would wrap
  // below.
  if (!r.ok() || r.position() > end) return false;
  BitReader copier(rbsp);
  BitWriter w;
  w.copy(copier, start);
  w.ue(static_cast<std::uint32_t>(id));
  // Skips the old field in the copying reader. The value is dropped, so it does not matter if the
  // field is longer than 32 bits.
  copier.bits(static_cast<int>(r.position() - start));
  w.copy(copier, end - r.position());
  // Going from id 0 (1) to id 1 (010) shifts the rest by two bits, so the old stop bit and padding
  // are left out and made anew. CAVLC slice data needs no byte alignment, which is what allows the
  // shift.
  w.trailingBits();
  *out = w.bytes();
  return copier.ok();
}

}  // namespace

std::optional<StreamShape> shapeForRepeats(const std::vector<std::uint8_t>& parameterSets) {
  StreamShape shape;
  SpsFields sps;
  bool haveSps = false, havePps = false;
  for (const NalSpan& span : nalUnits(parameterSets)) {
    std::vector<std::uint8_t> rbsp =
        unescape(parameterSets.data() + span.start + 1, span.end - span.start - 1);
    int type = nalType(parameterSets, span);
    if (type == kNalSps) {
      // A second SPS or PPS is refused too, so the shape describes the only ones in the stream.
      if (haveSps || !readSps(rbsp, &sps)) return std::nullopt;
      haveSps = true;
    } else if (type == kNalPps) {
      if (havePps || !readPps(rbsp, &shape)) return std::nullopt;
      havePps = true;
    }
  }
  if (!haveSps || !havePps || sps.maxRefFrames != 1 || !sps.frameMbsOnly) return std::nullopt;
  // 1920x1080 gives 120 * 68 = 8160.
  shape.macroblocks = sps.widthMbs * sps.heightMbs;
  shape.log2MaxFrameNum = sps.log2MaxFrameNum;
  return shape;
}

// With no motion coded anywhere, each skipped macroblock predicts a zero vector and repeats the
// same place in the reference. Only the low log2MaxFrameNum bits of frameNum are written: with 4
// bits, 17 goes out as 1.
std::vector<std::uint8_t> skippedFrame(const StreamShape& shape, int frameNum) {
  BitWriter w;
  w.ue(0);  // first_mb_in_slice
  w.ue(kSliceTypeP);
  w.ue(static_cast<std::uint32_t>(shape.ppsId));
  w.bits(static_cast<std::uint32_t>(frameNum), shape.log2MaxFrameNum);
  w.bits(1, 1);  // num_ref_idx_active_override_flag: one reference, whatever the default
  w.ue(0);
  w.bits(0, 1);                          // ref_pic_list_modification_flag_l0
  w.bits(0, 1);                          // adaptive_ref_pic_marking_mode_flag: sliding window
  w.se(0);                               // slice_qp_delta
  if (shape.deblockingControl) w.ue(1);  // nothing to filter in a copy
  // One run covers the picture, so the size hardly grows with it: 8160 takes 25 bits.
  w.ue(static_cast<std::uint32_t>(shape.macroblocks));  // mb_skip_run: all of them
  w.trailingBits();
  // The non-zero nal_ref_idc makes the copy a reference itself, so that the next frame can predict
  // from it.
  std::vector<std::uint8_t> unit = {0, 0, 0, 1, kRefSliceHeader};
  appendEscaped(w.bytes(), unit);
  return unit;
}

// frame_num has a fixed width, so it is overwritten in place and nothing behind it moves. The
// payload is still escaped anew, since the changed bits can create or remove a run of zeros.
bool renumberSlices(const StreamShape& shape, std::vector<std::uint8_t>& accessUnit, int frameNum) {
  std::vector<std::uint8_t> out;
  out.reserve(accessUnit.size() + 16);
  std::size_t copied = 0;
  for (const NalSpan& span : nalUnits(accessUnit)) {
    int type = nalType(accessUnit, span);
    // Other units are not copied here; they go along with the next slice's leading bytes or with
    // the tail.
    if (type != kNalSlice && type != kNalIdr) continue;
    std::vector<std::uint8_t> rbsp =
        unescape(accessUnit.data() + span.start + 1, span.end - span.start - 1);
    BitReader r(rbsp);
    r.ue();  // first_mb_in_slice
    r.ue();  // slice_type
    r.ue();  // pic_parameter_set_id
    std::size_t at = r.position();
    if (!r.ok() || at + shape.log2MaxFrameNum > rbsp.size() * 8) return false;
    for (int i = 0; i < shape.log2MaxFrameNum; ++i) {
      std::size_t bit = at + i;
      std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
      // Most significant bit first: 5 in a 4-bit field is set as 0, 1, 0, 1.
      if (frameNum >> (shape.log2MaxFrameNum - 1 - i) & 1) {
        rbsp[bit / 8] |= mask;
      } else {
        rbsp[bit / 8] &= static_cast<std::uint8_t>(~mask);
      }
    }
    // Everything since the previous slice, up to and including this one's start code and header
    // byte.
    out.insert(out.end(), accessUnit.begin() + copied, accessUnit.begin() + span.start + 1);
    appendEscaped(rbsp, out);
    copied = span.end;
  }
  out.insert(out.end(), accessUnit.begin() + copied, accessUnit.end());
  accessUnit = std::move(out);
  return true;
}

bool isIdrAccessUnit(const std::vector<std::uint8_t>& accessUnit) {
  for (const NalSpan& span : nalUnits(accessUnit)) {
    if (nalType(accessUnit, span) == kNalIdr) return true;
  }
  return false;
}

// The first IDR slice is enough, as all slices of one picture share the id. -1 also means that
// there is no IDR slice.
int idrPicId(const StreamShape& shape, const std::vector<std::uint8_t>& accessUnit) {
  for (const NalSpan& span : nalUnits(accessUnit)) {
    if (nalType(accessUnit, span) != kNalIdr) continue;
    std::vector<std::uint8_t> rbsp =
        unescape(accessUnit.data() + span.start + 1, span.end - span.start - 1);
    BitReader r(rbsp);
    if (!skipToIdrPicId(shape, r)) return -1;
    std::uint32_t id = r.ue();
    return r.ok() ? static_cast<int>(id) : -1;
  }
  return -1;
}

// `id` must not be negative, so a -1 from idrPicId may not be passed on. All slices get the same
// id, or a decoder would take them for different pictures.
bool setIdrPicId(const StreamShape& shape, std::vector<std::uint8_t>& accessUnit, int id) {
  std::vector<std::uint8_t> out;
  out.reserve(accessUnit.size() + 16);
  std::size_t copied = 0;
  for (const NalSpan& span : nalUnits(accessUnit)) {
    if (nalType(accessUnit, span) != kNalIdr) continue;
    std::vector<std::uint8_t> rbsp =
        unescape(accessUnit.data() + span.start + 1, span.end - span.start - 1);
    std::vector<std::uint8_t> changed;
    if (!withIdrPicId(shape, rbsp, id, &changed)) return false;
    out.insert(out.end(), accessUnit.begin() + copied, accessUnit.begin() + span.start + 1);
    appendEscaped(changed, out);
    copied = span.end;
  }
  out.insert(out.end(), accessUnit.begin() + copied, accessUnit.end());
  accessUnit = std::move(out);
  return true;
}

}  // namespace media
