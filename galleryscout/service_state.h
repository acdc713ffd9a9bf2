// The process-wide state: the assets of the last search, their token and the date formatter.
// Only the thread that serves requests touches it.
#pragma once

#include <string>
#include <vector>

#include "galleryscout/date_text.h"
#include "galleryscout/photo_library.h"
#include "galleryscout/result_list.h"

namespace galleryscout {

struct ServiceState {
  ResultList currentAssets;
  std::string generation;
  const DateFormatter formatter;
};

}  // namespace galleryscout
