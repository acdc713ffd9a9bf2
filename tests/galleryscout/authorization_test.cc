/*
 * Sends JSON commands to one service through ask and compares the replies, while an in-memory
 * library scripts the photo access status. A test sets that status, or queues values that are used
 * up one per read, and then checks replies and read counters. Search results stay in the service
 * between requests, and a refused request clears them, so the order of commands within a test
 * matters.
 */
#include <gtest/gtest.h>

#include "ask.h"
#include "fake_library.h"
#include "galleryscout/authorization.h"

namespace {

using fake::ask;
using fake::Json;
using photos::AuthorizationStatus;

// The arrow is one character but three bytes in UTF-8, so these 69 characters take the 71 bytes
// checked below.
const char* const accessMessage =
    "Allow Photos access in macOS Privacy & Security \u2192 Photos, then retry.";
const char* const fullAccessMessage =
    "Full Photos access is required to check for ambiguous matches.";

Json accessFailure(const std::string& name) {
  return Json{{"success", false}, {"authorization", name}, {"error", accessMessage}};
}

TEST(GalleryscoutAuthorization, StatusNamesCoverEveryValue) {
  // Values outside the five named ones, here 5, -1 and 1 << 30, must read as notDetermined, which
  // grants nothing.
  const std::pair<int, const char*> cases[] = {{0, "notDetermined"},  {1, "restricted"},
                                               {2, "denied"},         {3, "authorized"},
                                               {4, "limited"},        {5, "notDetermined"},
                                               {-1, "notDetermined"}, {1 << 30, "notDetermined"}};
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(galleryscout::statusName(static_cast<AuthorizationStatus>(value)), name) << value;
  }
  EXPECT_EQ(std::string(accessMessage).size(), 71u);
}

TEST(GalleryscoutAuthorization, EveryStateAgainstEveryKindOfCommand) {
  struct Case {
    int status;
    const char* name;
    bool granted;
    bool full;
  };
  // Limited is granted but not full, the one row that tells the two gates apart. The 9 is outside
  // the named values and must be refused like notDetermined.
  const Case cases[] = {{0, "notDetermined", false, false}, {1, "restricted", false, false},
                        {2, "denied", false, false},        {3, "authorized", true, true},
                        {4, "limited", true, false},        {9, "notDetermined", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeLibrary library;
    library.status = static_cast<AuthorizationStatus>(c.status);
    galleryscout::Service service(library);
    EXPECT_EQ(ask(service, {{"command", "status"}}),
              (Json{{"success", true}, {"authorization", c.name}}));

    const Json search = ask(service, {{"command", "search"}});
    const Json unknown = ask(service, {{"command", "flip"}});
    const Json match =
        ask(service, {{"command", "match-verified-album"}, {"items", Json::array()}});
    const Json create = ask(service, {{"command", "create-verified-album"}});
    // Without access even flip gets the access failure, so the gate comes before the command name
    // is judged.
    if (!c.granted) {
      for (const Json& reply : {search, unknown, match, create})
        EXPECT_EQ(reply, accessFailure(c.name));
      continue;
    }
    EXPECT_EQ(search["success"], true);
    EXPECT_EQ(search["authorization"], c.name);
    EXPECT_EQ(unknown, fake::failure("Unknown Apple Photos command."));
    if (c.full) {
      EXPECT_EQ(match, (Json{{"success", true}, {"matches", Json::array()}}));
      // The match above had no items and left nothing verified, so create passes both gates and
      // fails for lack of matches.
      EXPECT_EQ(create, fake::failure("No verified Photos matches are available."));
    } else {
      EXPECT_EQ(match, fake::failure(fullAccessMessage));
      EXPECT_EQ(create, fake::failure(fullAccessMessage));
    }
  }
}

TEST(GalleryscoutAuthorization, ReplyShowsTheFirstReadAndTheGateFollowsTheSecond) {
  fake::FakeLibrary library;
  library.addImage("a", 1.0e9, "a.jpg");
  galleryscout::Service service(library);

  // A search reads the status twice: the reply names the first value, denied, while the second,
  // authorized, lets it through.
  library.queuedStatuses = {AuthorizationStatus::denied, AuthorizationStatus::authorized};
  const Json served = ask(service, {{"command", "search"}});
  EXPECT_EQ(served["success"], true);
  EXPECT_EQ(served["authorization"], "denied");
  EXPECT_EQ(served["total"], 1);

  // Swapped, the second read refuses the search, yet the failure still names the first.
  library.queuedStatuses = {AuthorizationStatus::authorized, AuthorizationStatus::denied};
  EXPECT_EQ(ask(service, {{"command", "search"}}), accessFailure("authorized"));

  // The full-access gate uses the first read.
  library.queuedStatuses = {AuthorizationStatus::limited, AuthorizationStatus::authorized};
  EXPECT_EQ(ask(service, {{"command", "create-verified-album"}}), fake::failure(fullAccessMessage));
  // Limited is enough for the general gate on the second read, and the first read already met the
  // full one, so only the missing matches stop it.
  library.queuedStatuses = {AuthorizationStatus::authorized, AuthorizationStatus::limited};
  EXPECT_EQ(ask(service, {{"command", "create-verified-album"}}),
            fake::failure("No verified Photos matches are available."));
}

TEST(GalleryscoutAuthorization, StatusReadsPerRequest) {
  fake::FakeLibrary library;
  galleryscout::Service service(library);
  ask(service, {{"command", "status"}});
  EXPECT_EQ(library.statusReads, 1);
  // The counter runs on: one read for status, then two for page, makes three.
  ask(service, {{"command", "page"}});
  EXPECT_EQ(library.statusReads, 3);
  EXPECT_EQ(library.authorizationRequests, 0);
}

TEST(GalleryscoutAuthorization, AuthorizeWaitsForTheAnswerThenReadsTheStatus) {
  fake::FakeLibrary library;
  library.status = AuthorizationStatus::notDetermined;
  library.promptAnswer = AuthorizationStatus::limited;
  galleryscout::Service service(library);
  EXPECT_EQ(ask(service, {{"command", "authorize"}}),
            (Json{{"success", true}, {"authorization", "limited"}}));
  EXPECT_EQ(library.authorizationRequests, 1);
  // Already decided: answered at once with the current name.
  EXPECT_EQ(ask(service, {{"command", "authorize"}, {"extra", 1}}),
            (Json{{"success", true}, {"authorization", "limited"}}));
  // A decided status still leads to a request; the fake then leaves the status unchanged.
  EXPECT_EQ(library.authorizationRequests, 2);
}

TEST(GalleryscoutAuthorization, StatusAndAuthorizeLeaveTheResultsAlone) {
  fake::FakeLibrary library;
  library.addImage("a", 1.0e9, "a.jpg");
  galleryscout::Service service(library);
  const Json searched = ask(service, {{"command", "search"}});
  library.status = AuthorizationStatus::denied;
  ask(service, {{"command", "status"}});
  ask(service, {{"command", "authorize"}});
  // Access must be back before page is sent, or the gate would refuse it and empty the results
  // under test.
  library.status = AuthorizationStatus::authorized;
  const Json paged = ask(service, {{"command", "page"}, {"generation", searched["generation"]}});
  EXPECT_EQ(paged["total"], 1);
}

TEST(GalleryscoutAuthorization, FailedGateEmptiesResultsButKeepsGeneration) {
  fake::FakeLibrary library;
  library.addImage("a", 1.0e9, "a.jpg");
  galleryscout::Service service(library);
  const Json searched = ask(service, {{"command", "search"}});
  ASSERT_EQ(searched["total"], 1);

  library.status = AuthorizationStatus::restricted;
  EXPECT_EQ(ask(service, {{"command", "bogus"}}), accessFailure("restricted"));
  library.status = AuthorizationStatus::authorized;

  // The old generation is still accepted, so page returns an empty list instead of a failure.
  const Json paged = ask(service, {{"command", "page"}, {"generation", searched["generation"]}});
  EXPECT_EQ(paged, (Json{{"success", true},
                         {"authorization", "authorized"},
                         {"items", Json::array()},
                         {"total", 0},
                         {"offset", 0},
                         {"generation", searched["generation"]}}));
  // The library still holds the photo, but previews are looked up in the service's results, now
  // empty.
  EXPECT_EQ(ask(service, {{"command", "thumbnail"}, {"id", "a"}}),
            fake::failure("Refresh Apple Photos before requesting this preview."));
}

}  // namespace
