/*
 * Scans a constant table from top to bottom; the word counts include five leading words, so mkdir
 * with one name needs 6 and remove with six needs 11.
 */
#include "drivewarden/dispatch.h"

#include <string.h>

#include "drivewarden/commands.h"

namespace drivewarden {
namespace {

// Tried in this order.
constexpr Command kCommands[] = {
    {"mkdir", 6, run_mkdir},       {"atomic", 7, run_atomic},  {"append", 6, run_append},
    {"truncate", 9, run_truncate}, {"stage", 6, run_stage},    {"private", 6, run_private},
    {"publish", 9, run_publish},   {"remove", 11, run_remove}, {"removeclaim", 11, run_removeclaim},
};

}  // namespace

const Command* find_command(const char* word, int words) {
  for (const Command& command : kCommands) {
    // Static storage, valid for the whole run.
    if (command.words == words && strcmp(command.word, word) == 0) return &command;
  }
  return nullptr;
}

}  // namespace drivewarden
