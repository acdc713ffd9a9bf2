#include "galleryscout/service.h"

#include <cmath>

#include "galleryscout/authorization.h"
#include "galleryscout/pages.h"
#include "galleryscout/preview.h"
#include "galleryscout/request_parser.h"
#include "galleryscout/search.h"
#include "galleryscout/unicode_text.h"
#include "galleryscout/uuid_text.h"
#include "galleryscout/verified_album.h"
#include "galleryscout/verified_match.h"

namespace galleryscout {

namespace {

const char* const invalidRequest = "Invalid Apple Photos request.";

// Replies that the writer would have to invent a value for (NaN, infinity) are not written.
bool serialisable(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const Json& element : value) {
      if (!serialisable(element)) return false;
    }
  }
  return true;
}

// Strips the line feed or carriage return and line feed that ended the line.
bool readLine(std::istream& input, std::string& line) {
  if (!std::getline(input, line)) return false;
  if (!input.eof() && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// The request object of a line, or a discarded value when the line is not JSON. The line's
// memory is released before the request is served.
Json requestOfLine(std::string line) {
  if (!isValidUtf8(line)) line = repairUtf8(line);
  // The parser would take a NUL byte for the end of its input and ignore what follows; JSON
  // allows none outside escapes, so such a line is not JSON.
  if (line.find('\0') != std::string::npos) return Json(Json::value_t::discarded);
  Json request = parseRequest(line);
  std::string().swap(line);
  return request;
}

}  // namespace

Service::Service(photos::PhotoLibrary& library, TimeLimits limits)
    : library_(library), limits_(limits), state_{{}, newUuidText(), DateFormatter()} {}

std::string Service::handleLine(std::string line) {
  Json reply;
  try {
    const Json request = requestOfLine(std::move(line));
    reply = request.is_object() ? execute(request) : failureReply(invalidRequest);
  } catch (...) {
    // Nothing a request holds may end the service.
    reply = failureReply(invalidRequest);
  }
  if (!serialisable(reply)) return {};
  try {
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  } catch (...) {
    return {};
  }
}

Json Service::execute(const Json& request) {
  const std::string command = stringField(request, "command").value_or("status");
  if (command == "authorize") requestAccess(library_);
  const std::string authorization = statusName(library_.authorizationStatus());
  if (command == "status" || command == "authorize") {
    return Json{{"success", true}, {"authorization", authorization}};
  }
  if (!permitted(library_)) {
    state_.currentAssets.clear();
    return Json{
        {"success", false},
        {"authorization", authorization},
        {"error", "Allow Photos access in macOS Privacy & Security \u2192 Photos, then retry."}};
  }
  return executeGranted(command, request, authorization);
}

Json Service::executeGranted(const std::string& command, const Json& request,
                             const std::string& authorization) {
  if (command == "match-verified-album" || command == "create-verified-album") {
    if (authorization != "authorized") {
      return failureReply("Full Photos access is required to check for ambiguous matches.");
    }
    return command == "match-verified-album"
               ? matchVerifiedAlbum(library_, request, limits_.resourceRead)
               : createVerifiedAlbum(library_, request);
  }
  if (command == "thumbnail") return thumbnail(library_, state_, request, limits_.preview);
  if (command == "search") return search(library_, state_, request, authorization);
  if (command == "page") return page(state_, request, authorization);
  return failureReply("Unknown Apple Photos command.");
}

void Service::run(std::istream& input, std::ostream& output) {
  std::string line;
  while (readLine(input, line)) {
    const std::string reply = handleLine(std::move(line));
    line = std::string();  // a long line's memory goes with its request
    if (reply.empty()) continue;
    output.write(reply.data(), static_cast<std::streamsize>(reply.size()));
    output.flush();
  }
}

}  // namespace galleryscout
