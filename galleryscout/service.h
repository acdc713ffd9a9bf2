// The service: one JSON request per line in, one compact JSON reply per line out.
#pragma once

#include <chrono>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "galleryscout/date_text.h"
#include "galleryscout/json_fields.h"
#include "galleryscout/photo_library.h"
#include "galleryscout/result_list.h"

namespace galleryscout {

struct TimeLimits {
  std::chrono::steady_clock::duration preview = std::chrono::seconds(15);
  std::chrono::steady_clock::duration resourceRead = std::chrono::seconds(60);
};

class Service {
 public:
  explicit Service(photos::PhotoLibrary& library, TimeLimits limits = {});

  // The reply line for one request line (terminator removed), with its line feed; empty
  // when the reply cannot be written.
  std::string handleLine(std::string_view line);
  // The complete reply to a request object.
  Json execute(const Json& request);
  // Serves lines until the input ends.
  void run(std::istream& input, std::ostream& output);

  const ResultList& results() const { return results_; }

 private:
  Json executeGranted(const std::string& command, const Json& request, const std::string& authorization);

  photos::PhotoLibrary& library_;
  TimeLimits limits_;
  ResultList results_;
  DateFormatter formatter_;
};

}  // namespace galleryscout
