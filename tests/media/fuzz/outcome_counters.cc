#include "outcome_counters.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// libFuzzer treats every byte of this section as coverage counters of its own.
__attribute__((section("__libfuzzer_extra_counters"))) static std::uint8_t counters[512];

namespace mediafuzz {

void noteOutcome(std::string_view format, Outcome outcome) {
  constexpr std::size_t kOutcomes = 4;
  std::size_t formats = sizeof counters / kOutcomes;
  std::size_t slot = std::hash<std::string_view>{}(format) % formats;
  std::uint8_t& counter = counters[slot * kOutcomes + static_cast<std::size_t>(outcome)];
  if (counter < 255) ++counter;
}

}  // namespace mediafuzz
