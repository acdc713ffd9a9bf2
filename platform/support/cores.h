// The cores this process may run on.
#pragma once

#include <cstddef>

namespace support {

// The cores this process may run on (its affinity), at least one.
std::size_t availableCores();

}  // namespace support
