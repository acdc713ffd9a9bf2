// The last steps of a decode for the module's decoders that hold the whole picture in
// memory (FFmpeg's, LibRaw's): fitted into the request's box, in its layout.
#pragma once

#include "platform/imaging/decode.h"
#include "platform/imaging/ffmpeg_still.h"

namespace imaging {

// The upright size `image` fitted (or filled) into the request's box, never enlarged.
PictureSize fitted(PictureSize image, const DecodeRequest& request);

// `held` is upright and in sRGB; it is only read.
DecodeResult decodeHeldPicture(const DecodeRequest& request, const StillPixels& held);

}  // namespace imaging
