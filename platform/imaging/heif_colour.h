// The colour information of a HEIF or AVIF photo without an ICC profile: its "nclx" box names
// the primaries, which libvips 8.14 does not apply. Phones write Display P3 this way.
#pragma once

#include <libheif/heif.h>

#include <optional>
#include <string>

#include "platform/imaging/hdr_tone_map.h"

namespace imaging {

// An ICC profile (bytes) for the primaries the HEIF or AVIF file open as fd declares, with
// sRGB's tone curve; empty when they are sRGB's (BT.709), unspecified, or not displayable
// without tone mapping (PQ and HLG), or when the file cannot be read.
std::string heifColourProfile(int fd);

// The PQ or HLG signal the file's "nclx" box declares; nullopt for any other transfer.
std::optional<HdrSignal> heifHdrSignal(int fd);

// As above, for a picture of a file libheif has open already.
std::string heifColourProfile(const heif_image_handle* picture);
std::optional<HdrSignal> heifHdrSignal(const heif_image_handle* picture);

}  // namespace imaging
