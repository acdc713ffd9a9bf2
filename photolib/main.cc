// photolib: builds and changes the photo library that galleryscout serves.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "photolib/commands.h"
#include "photolib/library.h"

namespace {

// Flushes standard output first, so that text already printed comes before the error when both go
// to one place.
int fail(const std::string& sentence, int status = 1) {
  std::cout.flush();
  std::cerr << "photolib: " << sentence << "\n";
  return status;
}

int usageFail(const std::string& sentence) { return fail(sentence, photos::usageErrorStatus); }

struct CommandLine {
  std::string library;
  std::vector<std::string> words;  // the command and its arguments
};

// Takes --library DIR (or --library=DIR) wherever it stands before a "--".
CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine line;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (options && word == "--library") {
      if (i + 1 >= argc) throw photos::UsageError("The option --library needs a folder.");
      // Takes the next word whatever it is, so "--library --help" names a folder "--help". When
      // the option is repeated, the last one counts.
      line.library = argv[++i];
      if (line.library.empty()) throw photos::UsageError("The option --library needs a folder.");
    } else if (options && word.starts_with("--library=")) {
      // 10 is the length of "--library=".
      line.library = word.substr(10);
      if (line.library.empty()) throw photos::UsageError("The option --library needs a folder.");
    } else {
      // The "--" itself stays among the words, because asksForHelp must see where options end.
      if (word == "--") options = false;
      line.words.push_back(word);
    }
  }
  if (line.library.empty()) line.library = photos::userLibraryFolder();
  return line;
}

bool asksForHelp(const std::vector<std::string>& args) {
  for (const std::string& word : args) {
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

int unknownCommand(const std::string& command) {
  return usageFail("There is no command \"" + command + "\".\n" + photos::commandUsage());
}

// Answers version and help requests first and makes the editor only for a known command that is
// really to run. The result is the exit status.
int run(const CommandLine& line) {
  if (line.words.empty()) return usageFail("Name a command.\n" + photos::commandUsage());
  const std::string& command = line.words.front();
  std::vector<std::string> args(line.words.begin() + 1, line.words.end());
  if (command == "--version" || command == "-V") {
    std::cout << "photolib " << PHOTOLIB_VERSION << "\n";
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    // "help list" prints the usage of list, and words after it are ignored; "help" alone prints
    // the general usage.
    if (args.empty() || args.front() == "--") {
      std::cout << photos::commandUsage();
      return 0;
    }
    if (!photos::isCommand(args.front())) return unknownCommand(args.front());
    std::cout << photos::commandUsage(args.front());
    return 0;
  }
  if (!photos::isCommand(command)) return unknownCommand(command);
  if (asksForHelp(args)) {
    std::cout << photos::commandUsage(command);
    return 0;
  }
  photos::LibraryEditor editor(line.library);
  photos::CommandStreams streams{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1,
                                 isatty(STDERR_FILENO) == 1};
  int status = photos::runCommand(command, args, editor, streams);
  // Flushing before the test brings out write errors still hidden in the buffer, such as a full
  // disk; the command's own status then gives way to 1.
  std::cout.flush();
  return std::cout ? status : fail("Cannot write the output.");
}

}  // namespace

// Turns exceptions into an exit status. Handlers are tried in order, so the one for UsageError
// stands first to give its own status; others derived from std::exception end with 1. Logging is
// silenced before anything can call a decoder.
int main(int argc, char** argv) {
  photos::silenceLibraryLogging();
  try {
    return run(parseCommandLine(argc, argv));
  } catch (const photos::UsageError& e) {
    return usageFail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
