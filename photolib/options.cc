/*
 * Sorts the words after a command name into options, operands and a help flag, in one pass from
 * left to right. Each option is checked against the command's specs and stored under the spec's
 * main name, so has() and values() find it by that name even when the short form was typed. An
 * unknown option, a missing value or an unwanted one ends the pass with a UsageError.
 */
#include "photolib/options.h"

#include "photolib/commands.h"

namespace photos {

bool CommandWords::has(const std::string& name) const {
  for (const auto& option : options)
    if (option.first == name) return true;
  return false;
}

std::vector<std::string> CommandWords::values(const std::string& name) const {
  std::vector<std::string> found;
  for (const auto& option : options)
    if (option.first == name) found.push_back(option.second);
  return found;
}

CommandWords readCommandWords(const std::string& command, const std::vector<std::string>& words,
                              const std::vector<OptionSpec>& specs) {
  CommandWords read;
  bool options = true;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" is shorter than two characters and so counts as an operand, as does every word
    // after "--".
    if (!options || word.size() < 2 || word[0] != '-') {
      read.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      options = false;
      continue;
    }
    if (word == "--help" || word == "-h") {
      read.help = true;
      continue;
    }
    std::size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs)
      if (name == s.name || (s.shortName && name == s.shortName)) spec = &s;
    if (!spec) {
      std::string message = "The " + command;
      message += " command has no option " + name + ".";
      throw UsageError(message);
    }
    if (!spec->takesValue) {
      if (equals != std::string::npos) throw UsageError("The option " + name + " takes no value.");
      read.options.emplace_back(spec->name, "");
    } else if (equals != std::string::npos) {
      read.options.emplace_back(spec->name, word.substr(equals + 1));
    } else {
      if (i + 1 >= words.size()) throw UsageError("The option " + name + " needs a value.");
      // Moving i past the value keeps a word such as "-5" or "--" from being read as an option in
      // the next round.
      read.options.emplace_back(spec->name, words[++i]);
    }
  }
  return read;
}

}  // namespace photos
