// photolib's commands. Each reads the words after the command name, changes or reads the
// library through the editor and writes its output; a mistake or failure throws
// CommandError with the sentence photolib prints.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "photolib/library.h"

namespace photos {

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line photolib cannot run as written: an unknown command or option, a missing
// or wrong value, a missing argument. It is found before the library is touched, and exits
// with its own status.
class UsageError : public CommandError {
 public:
  using CommandError::CommandError;
};

constexpr int usageErrorStatus = 2;

struct CommandStreams {
  std::ostream& out;
  std::ostream& err;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
};

bool isCommand(const std::string& command);

// Runs a known command; returns the exit status. "--help" among the words prints the
// command's usage instead. The library is opened (or created, for the commands that may)
// only once the words are checked, so a usage error leaves everything as it was.
int runCommand(const std::string& command, const std::vector<std::string>& args,
               LibraryEditor& editor, CommandStreams& streams);

// The usage of every command, or of one.
std::string commandUsage();
std::string commandUsage(const std::string& command);

}  // namespace photos
