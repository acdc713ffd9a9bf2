/*
 * Builds the failure text for the user: Status::description passes on a RenderError's fixed
 * message or the platform error's own description, and gives an empty string on success.
 */
#include "reelsmith/render_error.h"

#include <utility>

namespace reelsmith {

RenderError RenderError::unreadablePhoto(std::string fileName) {
  // The one case that carries a file name; the other factories leave fileName_ empty.
  RenderError error(Case::unreadablePhoto);
  error.fileName_ = std::move(fileName);
  return error;
}

std::string RenderError::errorDescription() const {
  switch (case_) {
    case Case::unreadablePhoto:
      return "Could not read the photo \u201C" + fileName_ + "\u201D.";
    case Case::invalidRequest:
      return "The movie settings are invalid.";
    case Case::encoding:
      return "Could not encode the movie on this Mac.";
    case Case::soundtrack:
      return "Could not add the soundtrack.";
    case Case::freeSpace:
      return "The destination is low on free space. Choose another drive or free up space "
             "and try again.";
    case Case::destination:
      return "Could not safely save the movie in this folder. Choose another folder and try "
             "again.";
  }
  // Each Case returns above, so this is reached only by a value outside the enumerators.
  return {};
}

std::string Status::description() const {
  if (const RenderError* error = renderError()) return error->errorDescription();
  if (const PlatformError* error = platformError()) return error->description;
  return {};
}

}  // namespace reelsmith
