// photolib: builds and changes the photo library that galleryscout serves.
#include <iostream>
#include <string>
#include <vector>

#include "platform/imaging/runtime.h"
#include "platform/photos/catalog.h"
#include "platform/photos/library_folder.h"
#include "platform/photos/photolib/commands.h"

namespace {

int fail(const std::string& sentence) {
  // Flushes normal output first, so that it comes before the error when both streams go to the
  // same place.
  std::cout.flush();
  std::cerr << "photolib: " << sentence << "\n";
  return 1;
}

// The split arguments: words keeps their order with the library option taken out, so its first
// entry is the command.
struct CommandLine {
  std::string library;
  std::vector<std::string> words;  // the command and its arguments
};

// Takes --library DIR (or --library=DIR) wherever it stands before a "--".
CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine line;
  // Cleared by the first "--"; from then on even "--library" is an ordinary word.
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (options && word == "--library") {
      if (i + 1 >= argc) throw photos::CommandError("--library needs a folder.");
      // Takes the next argument whatever it looks like, and the increment keeps it out of words.
      // When the option is repeated, the last folder wins.
      line.library = argv[++i];
      if (line.library.empty()) throw photos::CommandError("--library needs a folder.");
    } else if (options && word.starts_with("--library=")) {
      // The prefix "--library=" is 10 characters long, so "--library=/a" gives "/a".
      line.library = word.substr(10);
      if (line.library.empty()) throw photos::CommandError("--library needs a folder.");
    } else {
      // The "--" itself stays in words, so the command also sees where options end.
      if (word == "--") options = false;
      line.words.push_back(word);
    }
  }
  // An empty library can only mean that the option was absent, since both forms reject an empty
  // folder.
  if (line.library.empty()) line.library = photos::userLibraryFolder();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  imaging::silenceLibraryLogging();
  try {
    CommandLine line = parseCommandLine(argc, argv);
    if (line.words.empty()) return fail(std::string("Name a command.\n") + photos::commandUsage);
    const std::string& command = line.words.front();
    // Version and help return before the editor is constructed, so they never reach create().
    if (command == "--version") {
      std::cout << "photolib " << PHOTOLIB_VERSION << "\n";
      return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << photos::commandUsage;
      return 0;
    }
    photos::LibraryEditor editor(line.library);
    // Checked before create(), so a mistyped command does not leave a new library behind.
    if (!photos::isCommand(command))
      return fail("\"" + command + "\" is not a command.\n" + photos::commandUsage);
    // Every command works on a library, so the first one creates it.
    editor.create();
    std::vector<std::string> args(line.words.begin() + 1, line.words.end());
    photos::runCommand(command, args, editor, std::cout);
    std::cout.flush();
    // A failed write, such as on a full disk, shows only in the stream's state after the flush;
    // testing it keeps lost output from ending in exit status 0.
    return std::cout ? 0 : fail("Cannot write the output.");
  } catch (const photos::CommandError& e) {
    return fail(e.what());
  } catch (const photos::CatalogError& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
