/*
 * Sets the shared colour space, then hands the words to publishing or to reading, decoding and
 * rendering a request file, each step starting only when the one before succeeded.
 */
#include "reelsmith/entry.h"

#include "reelsmith/movie.h"
#include "reelsmith/publish.h"
#include "reelsmith/render.h"
#include "reelsmith/request.h"

namespace reelsmith {
namespace {

Status renderRequestFile(const std::string& path) {
  std::string contents;
  if (Status status = readRequestFile(path, contents); !status.ok()) return status;
  MovieRequest request;
  if (Status status = decodeMovieRequest(contents, request); !status.ok()) return status;
  return render(request);
}

Status runMode(const std::vector<std::string>& args, Streams& streams) {
  // Eight words are the flag and its seven operands, passed on without the flag; a lone word is a
  // request path, even "--publish".
  if (args.size() == 8 && args[0] == "--publish")
    return publishMovie(std::vector<std::string>(args.begin() + 1, args.end()), streams);
  if (args.size() != 1) return RenderError::invalidRequest();
  return renderRequestFile(args[0]);
}

}  // namespace

int runReelsmith(const std::vector<std::string>& args, Streams& streams) {
  setColorSpace(media::createSRGBColorSpace());
  // Without a colour space neither mode starts, publishing included.
  Status status = colorSpace() ? runMode(args, streams) : Status(RenderError::encoding());
  if (status.ok()) return 0;
  streams.writeError(status.description());
  return 1;
}

}  // namespace reelsmith
