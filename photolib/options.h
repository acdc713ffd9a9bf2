// The words after a command name: options given as "--name value" or "--name=value",
// flags, "--help", and operands ("--" ends the options). Mistakes throw CommandError.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace photos {

struct OptionSpec {
  const char* name;  // with its dashes: "--created"
  bool takesValue;
  const char* shortName = nullptr;  // "-n", read as the long name
};

struct CommandWords {
  std::vector<std::pair<std::string, std::string>> options;  // in the order given
  std::vector<std::string> operands;
  bool help = false;

  bool has(const std::string& name) const;
  // Every value given for the option, in order.
  std::vector<std::string> values(const std::string& name) const;
};

CommandWords readCommandWords(const std::string& command, const std::vector<std::string>& words,
                              const std::vector<OptionSpec>& specs);

}  // namespace photos
