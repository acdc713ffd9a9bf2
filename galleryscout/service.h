// The service: one JSON request per line in, one compact JSON reply per line out.
#pragma once

#include <chrono>
#include <istream>
#include <ostream>
#include <string>

#include "galleryscout/json_fields.h"
#include "galleryscout/photo_library.h"
#include "galleryscout/preview.h"
#include "galleryscout/resource_digest.h"
#include "galleryscout/service_state.h"

namespace galleryscout {

// Tests shorten them; the program uses the defaults.
struct TimeLimits {
  std::chrono::steady_clock::duration preview = previewTimeout;
  std::chrono::steady_clock::duration resourceRead = resourceReadTimeout;
};

class Service {
 public:
  explicit Service(photos::PhotoLibrary& library, TimeLimits limits = {});

  // The reply line for one request line (terminator removed), with its line feed; empty
  // when the reply cannot be written. The line is taken by value so that its memory can go
  // before the request is served.
  std::string handleLine(std::string line);
  // The complete reply to a request object.
  Json execute(const Json& request);
  // Serves lines until the input ends.
  void run(std::istream& input, std::ostream& output);

  const ServiceState& state() const { return state_; }

 private:
  photos::PhotoLibrary& library_;
  TimeLimits limits_;
  ServiceState state_;
};

}  // namespace galleryscout
