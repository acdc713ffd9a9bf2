// Opening a movie or audio file with libavformat, with clear sentences for what fails.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/media/status.h"
#include "platform/support/ffmpeg_handles.h"

namespace media {

// The opened file with its streams probed, or an error naming the file.
Expected<support::FormatRef> openMediaFile(const std::string& path);

std::string fileNameOf(const std::string& path);
// The file name in quotation marks, as messages name a file: “IMG_0042.jpg”.
std::string quotedName(const std::string& path);

}  // namespace media
