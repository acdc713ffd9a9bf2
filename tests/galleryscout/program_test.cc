/*
 * Runs the built galleryscout program as a child process and checks its standard output, standard
 * error and exit status. Most tests hand their whole input to runService, which points the program
 * at a temporary home; one test drives the program over raw pipes, to see when replies leave it.
 * The last test has the separate photolib tool build a library in that home, then matches a photo
 * in one run of the program and makes an album in another, so that state passes between runs only
 * through the library on disk and the echoed reply.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness/run_program.h"
#include "harness/temp_dir.h"

namespace {

// Replies are compared as raw text here, so the order of the keys and the closing newline count
// too.
const std::string undecided = "{\"authorization\":\"notDetermined\",\"success\":true}\n";
const std::string invalid = "{\"error\":\"Invalid Apple Photos request.\",\"success\":false}\n";

harness::RunResult runService(const harness::TempDir& home, const std::string& input,
                              bool noInput = false) {
  harness::RunOptions options;
  options.input = input;
  options.close_input_at_start = noInput;
  // Both variables lead into the temporary directory, so a run works on the test's own data. The
  // photolib test depends on this: the service has to find the library that photolib wrote under
  // the same path.
  options.env = {{"XDG_DATA_HOME", home.path()}, {"HOME", home.path()}};
  options.timeout = std::chrono::seconds(30);
  return harness::run(harness::program_path("galleryscout"), options);
}

TEST(GalleryscoutProgram, ServesLinesUntilEndOfInputWithNothingOnStandardError) {
  harness::TempDir home;
  // The input holds five lines: a status ended by CR LF, an empty line, a search, a lone 0xff
  // byte, and {} with no line end. Each gets one reply in the same order, and the last is served
  // although the input stops without a newline.
  const harness::RunResult result =
      runService(home, "{\"command\":\"status\"}\r\n\n{\"command\":\"search\"}\n\xff\n{}");
  EXPECT_EQ(
      result.out,
      undecided + invalid +
          "{\"authorization\":\"notDetermined\",\"error\":\"Allow Photos access in macOS Privacy & "
          "Security \xe2\x86\x92 Photos, then retry.\",\"success\":false}\n" +
          invalid + undecided);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(GalleryscoutProgram, EmptyInputEndsAtOnce) {
  harness::TempDir home;
  // An empty input and one closed from the start must both count as plain end of input: no reply,
  // no complaint and status 0.
  for (bool noInput : {false, true}) {
    const harness::RunResult result = runService(home, "", noInput);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timed_out);
  }
}

// Reads one line from the descriptor, waiting at most a few seconds for it.
std::string readReplyLine(int fd) {
  std::string line;
  char byte = 0;
  while (line.empty() || line.back() != '\n') {
    pollfd ready{fd, POLLIN, 0};
    // One byte is read at a time, so nothing after the newline is taken from the next reply. The
    // limit applies to each byte; on a timeout, an error or end of file the partial line is
    // returned, which then fails the caller's comparison instead of hanging the test.
    if (poll(&ready, 1, 10000) != 1 || read(fd, &byte, 1) != 1) break;
    line.push_back(byte);
  }
  return line;
}

TEST(GalleryscoutProgram, EachReplyIsFlushedBeforeTheNextRequest) {
  harness::TempDir home;
  int toService[2];
  int fromService[2];
  ASSERT_EQ(pipe(toService), 0);
  ASSERT_EQ(pipe(fromService), 0);
  // These strings are built before the fork, so that the child only has to call dup2, close,
  // execve and _exit.
  const std::string program = harness::program_path("galleryscout");
  const std::string dataHome = "XDG_DATA_HOME=" + home.path();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(toService[0], 0);
    dup2(fromService[1], 1);
    // If the child kept this write end, the program would hold its own input open and would not
    // see end of input when the parent closes its side.
    close(toService[1]);
    close(fromService[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(dataHome.c_str()), nullptr};
    execve(program.c_str(), argv, envp);
    // Reached only if execve fails. _exit leaves without running the rest of the test or the
    // parent's exit handlers in the child.
    _exit(127);
  }
  close(toService[0]);
  // With the parent's copy closed, the child's are the last write ends, so a child that dies shows
  // up as end of file on the read side.
  close(fromService[1]);

  // The input pipe stays open between requests, so a reply that sat in a buffer until exit would
  // not arrive in time.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(write(toService[1], "{}\n", 3), 3);
    EXPECT_EQ(readReplyLine(fromService[0]), undecided) << "reply " << i;
  }
  // Must come before waitpid: the program leaves its loop at end of input, and otherwise each
  // process would wait for the other.
  close(toService[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fromService[0]);
}

// A library made by photolib, with one photo whose bytes are those of a 1 x 1 PNG.
struct PhotoLibrary {
  PhotoLibrary() {
    const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0xda, 0x63, 0x64, 0x60, 0xf8, 0x5f, 0x0f, 0x00, 0x02, 0x87, 0x01, 0x80, 0xeb, 0x47,
        0xba, 0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    photo = home.path() + "/one.png";
    // The length is passed explicitly because the image contains zero bytes, at which a plain C
    // string would end.
    harness::write_file(photo, std::string(reinterpret_cast<const char*>(png), sizeof png));
    id = photolib({"import", "--created", "2023-05-01T10:00:00Z", photo});
    // Drops the line end that follows the printed id. An empty output, as after a failed import,
    // stays empty for the test to catch.
    if (!id.empty()) id.pop_back();
    photolib({"access", "authorized"});
  }
  std::string photolib(std::vector<std::string> args) {
    args.insert(args.begin(), {"--library", home.path() + "/photo-library"});
    const harness::RunResult result = harness::run_program("photolib", args);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }
  std::string sha256() {
    harness::RunOptions options;
    options.args = {photo};
    // sha256sum prints 64 hex digits before the file name, which gives a digest that does not come
    // from the program under test.
    return harness::run("/usr/bin/sha256sum", options).out.substr(0, 64);
  }

  harness::TempDir home;
  std::string photo;
  std::string id;
};

// What photolib stores comes back through the service: the echoed modification time of a
// match must still be exact when it returns in another run.
TEST(GalleryscoutProgram, MatchThenCreateAgainstALibraryMadeByPhotolib) {
  PhotoLibrary library;
  ASSERT_FALSE(library.id.empty());
  const std::string match =
      R"({"command":"match-verified-album","items":[{"id":9,"files":[{"name":"one.png","sha256":")" +
      library.sha256() + "\"}]}]}\n";
  const harness::RunResult matched = runService(library.home, "{\"command\":\"search\"}\n" + match);
  ASSERT_EQ(matched.status, 0);
  // Two requests give two reply lines; the first newline parts the search reply from the match
  // reply.
  const std::string matchLine = matched.out.substr(matched.out.find('\n') + 1);
  const nlohmann::json search =
      nlohmann::json::parse(matched.out.substr(0, matched.out.find('\n')));
  EXPECT_EQ(search["items"][0]["id"], library.id);
  EXPECT_EQ(search["items"][0]["createdAt"], "2023-05-01T10:00:00Z");
  const nlohmann::json reply = nlohmann::json::parse(matchLine);
  ASSERT_EQ(reply["matches"].size(), 1u) << matchLine;
  EXPECT_EQ(reply["matches"][0]["item"], 9);
  EXPECT_EQ(reply["matches"][0]["asset"], library.id);

  // The match object goes back as the reply's text carried it.
  const std::string matches =
      matchLine.substr(matchLine.find('['), matchLine.rfind(']') - matchLine.find('[') + 1);
  const std::string create =
      R"({"command":"create-verified-album","title":"Trip","matches":)" + matches + "}\n";
  EXPECT_EQ(runService(library.home, create).out, "{\"album\":\"Trip\",\"success\":true}\n");
  EXPECT_NE(library.photolib({"albums"}).find(library.id), std::string::npos);

  // The request that has just succeeded is refused once the photo has been touched, so a create
  // checks the echoed match against the library as it is now.
  library.photolib({"touch", library.id});
  EXPECT_EQ(
      runService(library.home, create).out,
      "{\"error\":\"Apple Photos changed during verification. Check the import and try again.\","
      "\"success\":false}\n");
}

}  // namespace
