/*
 * Runs the photolib and galleryscout programs against one temporary library and hands their output
 * to the tests. Commands go through photolib(), with photolibOk() adding the demand for success
 * and the JSON helpers parsing its lines. galleryscout() feeds a whole input at once, while
 * LiveService keeps a process open over two pipes so that requests can follow replies. Both
 * programs meet in the same folder, one told by --library and the other by XDG_DATA_HOME.
 */
#include "library_session.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

// The library option goes in front of the command, and the fixed time zone keeps results
// independent of the machine.
harness::RunResult LibrarySession::photolib(std::vector<std::string> args) const {
  args.insert(args.begin(), {"--library", folder()});
  harness::RunOptions options;
  options.args = args;
  options.env["TZ"] = "UTC";
  return harness::run(harness::program_path("photolib"), options);
}

// Output on standard error fails the test even with status 0. EXPECT is used because fatal
// assertions need a void function, so the output is returned after a failure too.
std::string LibrarySession::photolibOk(std::vector<std::string> args) const {
  harness::RunResult r = photolib(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::string LibrarySession::import(std::vector<std::string> args) const {
  args.insert(args.begin(), "import");
  std::string out = photolibOk(args);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A blank or malformed line makes json::parse throw. Empty text gives an empty list.
static std::vector<json> jsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

std::vector<json> LibrarySession::list() const { return jsonLines(photolibOk({"list"})); }

std::vector<json> LibrarySession::albums() const { return jsonLines(photolibOk({"albums"})); }

json LibrarySession::listed(const std::string& identifier) const {
  for (const json& asset : list())
    if (asset["id"] == identifier) return asset;
  // Becomes a JSON null when no asset has the identifier.
  return nullptr;
}

harness::RunResult LibrarySession::galleryscout(const std::string& input, std::string tz) const {
  harness::RunOptions options;
  options.input = input;
  options.env["XDG_DATA_HOME"] = dataHome();
  options.env["TZ"] = tz;
  return harness::run(harness::program_path("galleryscout"), options);
}

// All requests are written before any reply is read, so none can depend on an earlier answer.
// dump() escapes newlines inside strings, which keeps each request on one line.
std::vector<json> LibrarySession::serve(const std::vector<json>& requests, std::string tz) const {
  std::string input;
  for (const json& r : requests) input += r.dump() + "\n";
  harness::RunResult r = galleryscout(input, tz);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return jsonLines(r.out);
}

json LibrarySession::serveOne(const json& request, std::string tz) const {
  auto replies = serve({request}, tz);
  // No reply, or more than one, gives a JSON null.
  return replies.size() == 1 ? replies[0] : json(nullptr);
}

bool galleryscoutBuilt() { return harness::exists(harness::program_path("galleryscout")); }

LiveService::LiveService(const LibrarySession& library, const std::string& tz) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::string program = harness::program_path("galleryscout");
  std::string dataHome = library.dataHome();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    // If the child kept this write end, it would never see the end of its own input.
    close(in[1]);
    close(out[0]);
    close(out[1]);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    setenv("TZ", tz.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // Without this, a child that died would not show as end of file in ask().
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

LiveService::~LiveService() {
  // Closing the input is what asks the service to end.
  if (toChild_ >= 0) close(toChild_);
  int status = 0;
  // Waits up to 100 times 50 ms, about 5 seconds.
  for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
  // If the loop has already reaped the child, this call returns -1, not 0, and the else branch
  // judges the status the loop collected.
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    ADD_FAILURE() << "galleryscout did not end at the end of its input";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  if (fromChild_ >= 0) close(fromChild_);
}

json LiveService::ask(const json& request) {
  std::string line = request.dump() + "\n";
  if (write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("galleryscout does not take input");
  for (;;) {
    // A read may bring part of a line or more than one. With "A\nB" pending, A is returned and B
    // stays for the next call.
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return json::parse(reply);
    }
    pollfd p{fromChild_, POLLIN, 0};
    // The 30 seconds apply to each wait for more bytes and start again after every read.
    if (poll(&p, 1, 30000) <= 0) throw std::runtime_error("galleryscout did not reply");
    char buffer[65536];
    ssize_t n = read(fromChild_, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("galleryscout ended early");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// A folder that cannot be opened gives an empty set, just like an empty one. Hidden names are
// included.
std::set<std::string> folderEntries(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(dir);
  }
  return names;
}
