// photolib's commands. Each takes the words after the command name, changes or reads the
// library through the editor and writes its output to out; a failure throws CommandError
// with the sentence photolib prints.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/photos/library_editor.h"

namespace photos {

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool isCommand(const std::string& command);

// Returns false when there is no such command.
bool runCommand(const std::string& command, const std::vector<std::string>& args,
                LibraryEditor& editor, std::ostream& out);

extern const char* const commandUsage;

}  // namespace photos
