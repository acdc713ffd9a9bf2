// The movie maker's failures. A run ends with one of them: a RenderError with its fixed
// message, or an error passed through from the platform with the platform's description.
#pragma once

#include <string>
#include <variant>

#include "reelsmith/media.h"

namespace reelsmith {

class RenderError {
 public:
  enum class Case { unreadablePhoto, invalidRequest, encoding, soundtrack, freeSpace, destination };

  static RenderError unreadablePhoto(std::string fileName);
  static RenderError invalidRequest() { return RenderError(Case::invalidRequest); }
  static RenderError encoding() { return RenderError(Case::encoding); }
  static RenderError soundtrack() { return RenderError(Case::soundtrack); }
  static RenderError freeSpace() { return RenderError(Case::freeSpace); }
  static RenderError destination() { return RenderError(Case::destination); }

  Case errorCase() const { return case_; }
  const std::string& fileName() const { return fileName_; }  // unreadablePhoto only
  std::string errorDescription() const;

 private:
  explicit RenderError(Case c) : case_(c) {}
  Case case_;
  std::string fileName_;
};

// Platform errors (reading the request, decoding it, media operations) travel as
// media::Error: only their description reaches the user.
using PlatformError = media::Error;

// The outcome of a step: success, or the first failure.
class Status {
 public:
  Status() = default;
  Status(RenderError error) : failure_(std::move(error)) {}
  Status(PlatformError error) : failure_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<std::monostate>(failure_); }
  // Null on success and for platform errors.
  const RenderError* renderError() const { return std::get_if<RenderError>(&failure_); }
  const PlatformError* platformError() const { return std::get_if<PlatformError>(&failure_); }
  // The message for the user; empty on success.
  std::string description() const;

 private:
  std::variant<std::monostate, RenderError, PlatformError> failure_;
};

}  // namespace reelsmith
