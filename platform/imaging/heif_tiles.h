// A HEIF grid's picture as an image for libvips whose rows are made when asked for: the
// tiles go to FFmpeg's HEVC decoder (about twice as fast as libheif's libde265 on the same
// tile data) as one stream of pictures, which its frame threads decode several at a time
// where the process has the cores, and are converted to RGB row by row, so a decode holds
// two rows of tiles instead of the whole picture. Rows are meant to be asked for from the
// top down; an earlier row of tiles, or one further on, starts the stream again there,
// with the same pixels.
#pragma once

#include <cstddef>
#include <string>

#include "platform/imaging/heif_grid.h"
#include "platform/imaging/image_handle.h"

namespace imaging {

// What the image holds while it is evaluated: two rows of tiles, the coded tile and the
// decoder's own frames; for a single picture, its frame and the decoder's state.
std::size_t gridHeldBytes(const HeifGrid& grid);

// RGB rows of the grid in its stored orientation, matched from the colours of `icc` to sRGB
// row by row when it is given, so that no resampling comes between decoding and matching.
// With `shrink` 2, 4 or 8, which must divide the tile's sides, the picture is shrunk so on
// the way, as libjpeg shrinks on load: the luma averaged over shrink x shrink pixels, the
// chroma over half as many each way (at 2, taken at the size 4:2:0 stores it).
// Null when FFmpeg has no HEVC decoder, refuses the tiles' configuration or the shrink does
// not divide them; a tile that fails to decode fails the evaluation. fd must stay open while the
// image lives.
// `threads` is how many the decoder may use; 0: as many as the process's cores allow.
ImageHandle gridImage(int fd, const HeifGrid& grid, const std::string& icc, int shrink = 1,
                      int threads = 0);

}  // namespace imaging
