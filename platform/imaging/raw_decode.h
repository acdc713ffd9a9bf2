// Camera raw files (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2, PEF, ...) through LibRaw. A raw
// is recognised by its content, never by its name, and never read as a plain TIFF: a DNG
// whose first image is a small RGB thumbnail is still its full raw picture. The picture is
// the camera's embedded JPEG preview where that is at least the size to be drawn, otherwise
// LibRaw's demosaic with the camera's white balance into sRGB; either way upright by the
// raw's own orientation and bounded by the size its header declares.
#pragma once

#include <optional>
#include <string>

#include "platform/imaging/decode.h"

namespace imaging {

// Whether LibRaw reads the regular file open as fd as a camera raw.
bool isCameraRaw(int fd);

struct RawHeader {
  PictureSize upright;      // the developed picture's size, turned upright
  std::string captureDate;  // "YYYY:MM:DD HH:MM:SS" as the camera's clock read, or empty
};
// nullopt when fd is not a camera raw LibRaw reads.
std::optional<RawHeader> readRawHeader(int fd);

// nullopt when fd is not a camera raw LibRaw reads and the request is not cancelled, so a
// decode opens the raw once.
std::optional<DecodeResult> decodeRaw(const DecodeRequest& request);
// Whether fd is a camera raw LibRaw reads (as isCameraRaw says), opened once; if it is,
// `estimate` is what decoding it would hold, or nothing when the request is cancelled.
bool estimateRawDecode(const DecodeRequest& request, std::optional<DecodeEstimate>& estimate);

}  // namespace imaging
