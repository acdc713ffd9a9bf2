// Sends one request line to an in-process service and reads its one reply line.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "galleryscout/service.h"

namespace fake {

using Json = nlohmann::json;

inline Json askLine(galleryscout::Service& service, const std::string& line) {
  const std::string reply = service.handleLine(line);
  EXPECT_FALSE(reply.empty());
  EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "one line per reply";
  return Json::parse(reply);
}

inline Json ask(galleryscout::Service& service, const Json& request) {
  return askLine(service, request.dump());
}

inline Json failure(const std::string& message) {
  return Json{{"success", false}, {"error", message}};
}

}  // namespace fake
