/*
 * Reduces the library's access status to a name or a yes-or-no answer, and turns its
 * callback-based request into a blocking call.
 */
#include "galleryscout/authorization.h"

#include <memory>

#include "galleryscout/semaphore.h"

namespace galleryscout {

std::string statusName(photos::AuthorizationStatus status) {
  switch (static_cast<int>(status)) {
    case 1:
      return "restricted";
    case 2:
      return "denied";
    case 3:
      return "authorized";
    case 4:
      return "limited";
    default:
      return "notDetermined";
  }
}

bool permitted(photos::PhotoLibrary& library) {
  const int status = static_cast<int>(library.authorizationStatus());
  return status == 3 || status == 4;
}

void requestAccess(photos::PhotoLibrary& library) {
  // The callback holds its own reference, so the semaphore lives until both signal and wait are
  // done with it.
  auto answered = std::make_shared<Semaphore>();
  library.requestAuthorization([answered](photos::AuthorizationStatus) { answered->signal(); });
  answered->wait();
}

}  // namespace galleryscout
