#include "galleryscout/service.h"
#include "galleryscout/request_keys.h"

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

namespace {

// What a command needs before it runs.
enum class Access {
  none,     // "status" and "authorize": answered whatever the status
  granted,  // authorized or limited
  full,     // authorized only
};

struct CommandContext {
  photos::PhotoLibrary& library;
  ServiceState& state;
  const TimeLimits& limits;
};

struct Command {
  const char* name;
  Access access;
  bool asksForAccess;  // asks the user before the status is read
  Json (*run)(CommandContext& context, const Json& request, const std::string& authorization);
};

Json statusReply(CommandContext&, const Json&, const std::string& authorization) {
  return Json{{"success", true}, {"authorization", authorization}};
}

Json runSearch(CommandContext& c, const Json& request, const std::string& authorization) {
  return search(c.library, c.state, request, authorization);
}

Json runPage(CommandContext& c, const Json& request, const std::string& authorization) {
  return page(c.library, c.state, request, authorization);
}

Json runThumbnail(CommandContext& c, const Json& request, const std::string&) {
  return thumbnail(c.library, c.state, request, c.limits.preview);
}

Json runMatch(CommandContext& c, const Json& request, const std::string&) {
  return matchVerifiedAlbum(c.library, request, c.limits.resourceRead);
}

Json runCreate(CommandContext& c, const Json& request, const std::string&) {
  return createVerifiedAlbum(c.library, request);
}

constexpr Command commands[] = {
    {"status", Access::none, false, statusReply},
    {"authorize", Access::none, true, statusReply},
    {"search", Access::granted, false, runSearch},
    {"page", Access::granted, false, runPage},
    {"thumbnail", Access::granted, false, runThumbnail},
    {"match-verified-album", Access::full, false, runMatch},
    {"create-verified-album", Access::full, false, runCreate},
};

// Exact comparison; null for a command that is not in the table.
const Command* findCommand(const std::string& name) {
  for (const Command& command : commands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

// The order is the one the host relies on: an unknown command is recognised only after the
// access gate, which empties the results whatever the command.
Json Service::execute(const Json& request) {
  const Command* command =
      findCommand(stringField(request, requestKey::command).value_or("status"));
  if (command && command->asksForAccess) requestAccess(library_);
  const std::string authorization = statusName(library_.authorizationStatus());
  CommandContext context{library_, state_, limits_};
  if (command && command->access == Access::none)
    return command->run(context, request, authorization);
  if (!permitted(library_)) {
    state_.currentAssets.clear();
    return Json{
        {"success", false},
        {"authorization", authorization},
        {"error", "Allow Photos access in macOS Privacy & Security \u2192 Photos, then retry."}};
  }
  if (!command) return failureReply("Unknown Apple Photos command.");
  if (command->access == Access::full && authorization != "authorized")
    return failureReply("Full Photos access is required to check for ambiguous matches.");
  return command->run(context, request, authorization);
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
