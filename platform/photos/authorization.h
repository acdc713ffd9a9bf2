// The library's read-write authorization: the status itself, and the answer that an
// authorization request records while the status is undecided (by default "authorized").
#pragma once

#include <optional>
#include <string>

#include "galleryscout/photo_library.h"
#include "platform/photos/catalog.h"

namespace photos {

// notDetermined for a library that does not exist yet.
AuthorizationStatus readAuthorizationStatus(Catalog& catalog);
AuthorizationStatus readPromptAnswer(Catalog& catalog);

void writeAuthorizationStatus(Catalog& catalog, AuthorizationStatus status);
void writePromptAnswer(Catalog& catalog, AuthorizationStatus answer);

// What a request for access leaves behind: while undecided, the prompt answer becomes the
// status. Returns the status after the request.
AuthorizationStatus answerAuthorizationRequest(Catalog& catalog);

}  // namespace photos
