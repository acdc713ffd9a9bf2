// HEIC, HEIF and AVIF pictures of 8 bits, cheaper than a loader that hands on a full-size
// RGB copy: a phone's grid is decoded a row of tiles at a time, and a single HEVC picture
// as a grid of one tile, by FFmpeg (heif_tiles.h); any other picture through libheif,
// whose YCbCr planes are kept and converted to RGB a few rows at a time, as the resampling
// to the box pulls them. Where the file carries a thumbnail item of the same picture
// (aspect, orientation, colours, alpha) at least the size of the box, that is decoded
// instead of the photo.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/imaging/heif_file.h"
#include "platform/imaging/heif_grid.h"
#include "platform/imaging/image_handle.h"

namespace imaging {

struct HeifPlan {
  std::unique_ptr<HeifFile> file;
  HeifHandle picture;  // the primary picture, or its thumbnail when that serves
  bool thumbnail = false;
  // A grid of HEVC tiles decoded row by row with FFmpeg (heif_tiles.h), when the primary
  // picture is one or a single HEVC picture; otherwise libheif decodes the picture whole.
  std::optional<HeifGrid> grid;
  int width = 0, height = 0;  // of that picture, turned as the file says
  std::size_t heldBytes = 0;  // what its decoding holds beside the pixels handed on
  // The grid's ICC colours are matched to sRGB as its rows are made: the picture handed on
  // carries no profile, and may be resampled on the way.
  bool srgbAsDecoded = false;
  // Set by a decode that hands on a grid shrunk on load for its caller to resample: its ICC
  // colours, to be matched to sRGB on the resampled pixels, a fraction as many.
  std::string matchAfterResampling;
};

// The picture to decode for a box of boxWidth x boxHeight; nothing when libheif cannot
// read the file or the picture has more than 8 bits (another loader takes those).
std::optional<HeifPlan> planHeifDecode(int fd, int boxWidth, int boxHeight);

// The plan's picture decoded and shrunk to fit the box (exactly the box for a thumbnail),
// as 8-bit RGB or RGBA with its ICC profile attached (a grid's colours are sRGB already);
// the rows are made when the image is evaluated. A grid comes as stored, before the
// rotation its file names (HeifGrid::quarterTurns), for the box in that orientation; any
// other picture turned as its file says. With `loaderShrinkOnly` a grid that is shrunk on
// load comes at that size (gridLoadShrink), as libjpeg's shrink on load does, for a caller
// that resamples it once more anyway, and in its own colours, which the caller matches
// after resampling (HeifPlan::matchAfterResampling). Null when the decoder fails or reports damage.
ImageHandle decodeHeifToBox(HeifPlan& plan, int boxWidth, int boxHeight, bool loaderShrinkOnly,
                            const std::atomic<bool>* cancelled);

// How far a grid is shrunk as its rows are made for a box: by the largest of 8, 4 and 2
// that leaves the box covered and divides the tiles' sides; else 1.
int gridLoadShrink(const HeifGrid& grid, int boxWidth, int boxHeight);

}  // namespace imaging
