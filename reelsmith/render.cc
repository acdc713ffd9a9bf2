#include "reelsmith/render.h"

#include "reelsmith/file_path.h"
#include "reelsmith/photo_track.h"
#include "reelsmith/soundtrack.h"

namespace reelsmith {
namespace {

Status renderWithSoundtrack(const MovieRequest& request, const std::string& output) {
  std::string silentMovie = pathInFolder(containingFolder(output), silentMovieName());
  SilentMovieRemoval removal(silentMovie);
  if (Status status = renderPhotos(request, silentMovie); !status.ok()) return status;
  if (Status status = requireFreeSpace(output, request.reserveBytes, finalMovieEstimate(request));
      !status.ok())
    return status;
  return addSoundtrack(*request.soundtrack, static_cast<float>(request.volume), silentMovie,
                       output);
}

}  // namespace

std::uint64_t finalMovieEstimate(const MovieRequest& request) {
  return static_cast<std::uint64_t>(request.secondsPerPhoto) * request.paths.size() * 2000000 +
         20777216;
}

Status render(const MovieRequest& request) {
  if (Status status = validateMovieRequest(request); !status.ok()) return status;
  const std::string& output = request.output;
  if (!request.soundtrack) return renderPhotos(request, output);
  return renderWithSoundtrack(request, output);
}

}  // namespace reelsmith
