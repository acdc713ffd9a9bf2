// Read-write access to the library: the names replies carry and the access rule.
#pragma once

#include <string>

#include "galleryscout/photo_library.h"

namespace galleryscout {

// Total over all values; undefined ones are "notDetermined".
std::string statusName(photos::AuthorizationStatus status);
// Reads the status afresh: access is granted when authorized or limited.
bool permitted(photos::PhotoLibrary& library);
// Asks for access and waits, without a time limit, for the platform's single answer.
void requestAccess(photos::PhotoLibrary& library);

}  // namespace galleryscout
