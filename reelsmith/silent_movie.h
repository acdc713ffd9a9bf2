// The temporary silent movie of the soundtrack road: a fresh name next to the output, and
// the clean-up of silent movies that runs killed outright left behind.
#pragma once

#include <string>

#include "reelsmith/render_error.h"

namespace reelsmith {

// "silent-" + a fresh upper-case UUID + ".mp4": a name no other run uses.
std::string silentMovieName();

// Removes from `folder` every silent movie that no live run holds locked (see
// CreatedMovie): what a run ended by kill -9 left. A live run's movie is never touched.
// Fails only when another file stood under such a name and had to be left under another.
Status removeStaleSilentMovies(const std::string& folder);

}  // namespace reelsmith
