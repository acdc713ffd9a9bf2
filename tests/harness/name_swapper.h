// A racer process that exchanges two names back and forth until it is stopped. Each swap
// is one atomic exchange, so both objects always have a name.
#pragma once

#include <sys/types.h>

#include <string>

namespace harness {

class NameSwapper {
 public:
  NameSwapper(const std::string& a, const std::string& b);
  ~NameSwapper();  // kills the racer and reaps it
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

 private:
  pid_t pid_;
};

}  // namespace harness
