// The layout of a HEIF file whose primary picture is a grid of HEVC tiles (what phones
// write), or a single HEVC picture taken as a grid of one tile, read from its boxes with
// every length and index checked against what was read: where each tile's coded data lies,
// the tiles' decoder configuration, the grid's size, rotation and colour description.
// Files laid out otherwise (a crop or a mirror among them) are left to libheif.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imaging {

struct FileExtent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct HeifGrid {
  int rows = 0, columns = 0;
  int width = 0, height = 0;  // the grid's picture, before the rotation
  int tileWidth = 0, tileHeight = 0;
  std::string decoderConfiguration;            // the tiles' hvcC box body, one for all tiles
  int nalLengthSize = 4;                       // bytes before each NAL unit, as it says
  std::vector<std::vector<FileExtent>> tiles;  // row by row
  int quarterTurns = 0;                        // anticlockwise
  // From a colour box of type "nclx", when the grid has one.
  std::optional<int> matrixCoefficients;
  std::optional<bool> fullRange;
};

// Nothing when the file is not laid out so, its pictures are not 4:2:0 of 8 bits, or it is
// damaged.
std::optional<HeifGrid> readHeifGrid(int fd);

}  // namespace imaging
