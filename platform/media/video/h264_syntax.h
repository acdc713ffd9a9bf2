// The little of H.264 syntax the writer speaks itself: reading the stream's parameter
// sets, writing a P slice in which every macroblock is skipped (an exact copy of the
// reference picture), renumbering x264's slices so that frame_num stays consecutive
// around the inserted copies, and telling apart two IDR pictures in a row.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace media {

// What a skipped frame must agree on with the stream.
struct StreamShape {
  int macroblocks = 0;  // per frame
  int log2MaxFrameNum = 4;
  int ppsId = 0;
  bool deblockingControl = false;
};

// The shape when the parameter sets (Annex B) allow inserted copies: CAVLC, frame_num
// order (POC type 2), one reference frame, progressive, one slice group, no weighted
// prediction. Nothing otherwise.
std::optional<StreamShape> shapeForRepeats(const std::vector<std::uint8_t>& parameterSets);

// One Annex B access unit: a reference P slice of skipped macroblocks.
std::vector<std::uint8_t> skippedFrame(const StreamShape& shape, int frameNum);

// Sets frame_num in every slice of an Annex B access unit; false if a slice cannot be read.
bool renumberSlices(const StreamShape& shape, std::vector<std::uint8_t>& accessUnit, int frameNum);

// True when the access unit holds an IDR slice.
bool isIdrAccessUnit(const std::vector<std::uint8_t>& accessUnit);

// The idr_pic_id of an IDR access unit's first slice; -1 if it cannot be read.
int idrPicId(const StreamShape& shape, const std::vector<std::uint8_t>& accessUnit);
// Sets idr_pic_id in every IDR slice; false if a slice cannot be read. The field's length
// may change, so the rest of each slice moves.
bool setIdrPicId(const StreamShape& shape, std::vector<std::uint8_t>& accessUnit, int id);

}  // namespace media
