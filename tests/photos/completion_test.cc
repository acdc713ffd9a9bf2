// photolib's bash completion, run in a real bash with the built photolib on its PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "library_session.h"
#include "photo_fixtures.h"

namespace {

// The replies of the completion for the words typed so far; the last word is the one under
// the cursor.
std::vector<std::string> complete(const std::vector<std::string>& words) {
  // The words are put between single quotes, so blanks and dollar signs reach bash unchanged, but
  // a word must not contain a single quote itself.
  std::string script = "source '" PHOTOLIB_COMPLETION "'\nCOMP_WORDS=(photolib";
  for (const std::string& word : words) script += " '" + word + "'";
  // Word 0 is the program, so the index of the last word equals the number of words: for "help"
  // and "p" it is 2. With no replies printf still prints one empty line, which the loop below
  // drops.
  script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
            "\n_photolib 2>/dev/null\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  harness::RunOptions bash;
  bash.args = {"-c", script};
  // The completion script can call photolib itself, for example to list identifiers, and must find
  // the built one before an installed one.
  bash.env["PATH"] = std::string(PHOTOTOOLS_BIN_DIR) + ":/usr/bin:/bin";
  std::vector<std::string> replies;
  std::istringstream lines(harness::run("/bin/bash", bash).out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) replies.push_back(line);
  // Replies are compared without regard to the order bash gives them in, so the expected lists
  // must be sorted too.
  std::sort(replies.begin(), replies.end());
  return replies;
}

TEST(PhotolibCompletion, HelpOffersTheCommands) {
  std::vector<std::string> all = {"access",   "albums",        "delete", "export",
                                  "favorite", "import",        "list",   "offload",
                                  "pick",     "prompt-answer", "touch"};
  EXPECT_EQ(complete({"help", ""}), all);
  EXPECT_EQ(complete({"help", "p"}), (std::vector<std::string>{"pick", "prompt-answer"}));
  EXPECT_EQ(complete({"he"}), std::vector<std::string>{"help"});
  EXPECT_TRUE(complete({"help", "list", ""}).empty());
}

TEST(PhotolibCompletion, ExportOffersWholeIdentifiersThenFolders) {
  LibrarySession lib;
  std::vector<std::string> ids;
  for (int seed = 0; seed < 2; ++seed) {
    fixtures::PhotoSpec spec;
    spec.seed = seed;
    fixtures::writePhoto(lib.file("p" + std::to_string(seed) + ".jpg"), spec);
    ids.push_back(lib.import({lib.file("p" + std::to_string(seed) + ".jpg")}));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(complete({"--library", lib.folder(), "export", ""}), ids);
  // An identifier already typed is offered again, since export's next word may be another asset or
  // the folder.
  EXPECT_EQ(complete({"--library", lib.folder(), "export", ids[0], ""}), ids);
  EXPECT_EQ(complete({"--library", lib.folder(), "delete", ids[0], ids[1].substr(0, 4)}),
            std::vector<std::string>{ids[1]});
  std::string folder = lib.file("exports");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // A word that starts like a path is completed to the folder, not to an identifier.
  EXPECT_EQ(complete({"--library", lib.folder(), "export", ids[0], lib.file("exp")}),
            std::vector<std::string>{folder});
}

}  // namespace
