/*
 * Sends raw request lines to a Service over an in-memory library, either singly through askLine
 * and handleLine or as a stream through run. The tests settle which lines count as requests, which
 * command is assumed when none is given, and how replies are laid out as lines. Others give the
 * loop input or library failures that could stop it, and check that the next request is still
 * answered. The last test covers integerField, which reads whole numbers from a parsed request.
 */
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ask.h"
#include "fake_library.h"
#include "galleryscout/json_fields.h"

namespace {

using fake::ask;
using fake::askLine;
using fake::Json;

const Json invalidRequest = fake::failure("Invalid Apple Photos request.");
const Json statusReply = {{"success", true}, {"authorization", "authorized"}};

TEST(GalleryscoutRequestLoop, LinesThatAreNotObjectsAreInvalidRequests) {
  fake::FakeLibrary library;
  galleryscout::Service service(library);
  // A line must hold exactly one JSON object. Other JSON values, cut-off or loosely written
  // objects, and an object with more text after it, as in {} {}, all get the same failure.
  for (const char* line : {"", " ", "[]", "[{\"command\":\"status\"}]", "42", "\"status\"", "null",
                           "true", "{\"command\":", "{} {}", "{\"a\":1,}", "\x80\xff"}) {
    EXPECT_EQ(askLine(service, line), invalidRequest) << "line: " << line;
  }
}

TEST(GalleryscoutRequestLoop, ANulByteAnywhereMakesTheLineInvalid) {
  fake::FakeLibrary library;
  library.addImage("a", 1.0e9, "a.jpg");
  galleryscout::Service service(library);
  using namespace std::string_literals;
  // The s suffix keeps the text after the NUL. As a plain C string the first case would shrink to
  // {}, which is a valid status request.
  for (const std::string& line :
       {"{}\0"s, "\0{}"s, "{\"command\":\"search\"}\0garbage"s, "{\"command\":\"se\0arch\"}"s}) {
    EXPECT_EQ(askLine(service, line), invalidRequest) << testing::PrintToString(line);
  }
  // The third line starts with a complete search, and the library has a photo to find, so an empty
  // result list shows that the part before the NUL was not run.
  EXPECT_TRUE(service.state().currentAssets.empty());
  // An escaped NUL is an ordinary character of a string.
  EXPECT_EQ(askLine(service, "{\"command\":\"st\\u0000atus\"}"),
            fake::failure("Unknown Apple Photos command."));
}

TEST(GalleryscoutRequestLoop, CommandAbsentOrNotAStringIsStatus) {
  fake::FakeLibrary library;
  galleryscout::Service service(library);
  // A command of the wrong type is treated like a missing one instead of being refused, and a
  // command name under some other key is not looked at.
  for (const char* line :
       {"{}", "{\"command\":7}", "{\"command\":null}", "{\"command\":[\"search\"]}",
        "{\"other\":\"search\"}", "  {\"command\" : \"status\"}  "}) {
    EXPECT_EQ(askLine(service, line), statusReply) << "line: " << line;
  }
}

TEST(GalleryscoutRequestLoop, UnknownCommandIsRecognisedOnlyAfterTheGate) {
  fake::FakeLibrary library;
  galleryscout::Service service(library);
  // Names are compared with their case, so Status is not status. An empty string is still a
  // string, so it does not fall back to status as a missing command does.
  EXPECT_EQ(ask(service, {{"command", "Status"}}), fake::failure("Unknown Apple Photos command."));
  EXPECT_EQ(ask(service, {{"command", ""}}), fake::failure("Unknown Apple Photos command."));
  // With access denied the same request gets the authorization reply, which shows that access is
  // checked before the command name.
  library.status = photos::AuthorizationStatus::denied;
  const Json reply = ask(service, {{"command", "Status"}});
  EXPECT_EQ(reply["authorization"], "denied");
  EXPECT_EQ(reply["success"], false);
}

TEST(GalleryscoutRequestLoop, InvalidUtf8IsReplacedBeforeParsing) {
  fake::FakeLibrary library;
  library.addImage("a", 1.0e9, "caf\xc3\xa9.jpg");
  galleryscout::Service service(library);
  // The stray byte inside the query string becomes U+FFFD, which matches nothing.
  const Json reply = askLine(service, "{\"command\":\"search\",\"query\":\"caf\xe9\"}");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["total"], 0);
  // Correctly encoded text passes through unchanged, and the upper-case query finds the lower-case
  // name.
  const Json named = askLine(service, "{\"command\":\"search\",\"query\":\"CAF\xc3\x89\"}");
  EXPECT_EQ(named["total"], 1);
}

TEST(GalleryscoutRequestLoop, RunServesEveryLineInOrderUntilEndOfInput) {
  fake::FakeLibrary library;
  galleryscout::Service service(library);
  // 1 << 20 is 1,048,576 characters, so the loop has to read a line of over a megabyte in one
  // piece.
  const std::string longQuery(1 << 20, 'x');
  // Five lines in all, the second empty and the fifth without a line end. Each must give one
  // reply, or later replies would no longer line up with their requests.
  std::istringstream input("{\"command\":\"status\"}\r\n\n{\"command\":\"search\",\"query\":\"" +
                           longQuery + "\"}\n[1]\n{\"command\":\"nope\"}");
  std::ostringstream output;
  service.run(input, output);

  std::istringstream lines(output.str());
  std::vector<Json> replies;
  for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line));
  ASSERT_EQ(replies.size(), 5u);
  // The reply to the unterminated last line still ends with a newline.
  EXPECT_EQ(output.str().back(), '\n');
  EXPECT_EQ(replies[0], statusReply);
  EXPECT_EQ(replies[1], invalidRequest);
  EXPECT_EQ(replies[2]["total"], 0);
  EXPECT_EQ(replies[3], invalidRequest);
  EXPECT_EQ(replies[4], fake::failure("Unknown Apple Photos command."));
}

TEST(GalleryscoutRequestLoop, CarriageReturnWithoutLineFeedStaysInTheLine) {
  fake::FakeLibrary library;
  galleryscout::Service service(library);
  std::istringstream input("{\"command\":\"status\"}\r");
  std::ostringstream output;
  service.run(input, output);
  EXPECT_EQ(Json::parse(output.str()), statusReply);  // JSON allows the trailing white space
}

TEST(GalleryscoutRequestLoop, RepliesAreCompactSingleLines) {
  fake::FakeLibrary library;
  // The file name carries a real newline, which has to be escaped in the reply: a client reading
  // line by line would otherwise see two broken replies.
  library.addImage("a", 1.0e9, "line\nbreak\u2028.jpg");
  galleryscout::Service service(library);
  const std::string reply = service.handleLine("{\"command\":\"search\"}");
  // The first newline found is also the last character, so there is exactly one. The two checks
  // after it can look for spaced separators because the file name contains neither pair.
  EXPECT_EQ(reply.find('\n'), reply.size() - 1);
  EXPECT_EQ(reply.find(": "), std::string::npos);
  EXPECT_EQ(reply.find(", "), std::string::npos);
  EXPECT_EQ(Json::parse(reply)["items"][0]["name"], "line\nbreak\u2028.jpg");
}

TEST(GalleryscoutRequestLoop, AReplyHoldingANonFiniteNumberIsNotWritten) {
  fake::FakeLibrary library;
  auto asset = library.addImage("a", 1.0e9, "a.jpg");
  photos::AssetProperties properties = asset->properties();
  // JSON has no way to write infinity, and a match reply carries the modification time of the
  // photo it found.
  properties.modificationDate = std::numeric_limits<double>::infinity();
  asset->setProperties(properties);
  galleryscout::Service service(library);
  // Name and digest both fit the photo, so the request does reach the point of reporting a match
  // with the infinite time.
  const Json request = {
      {"command", "match-verified-album"},
      {"items",
       {{{"id", 1},
         {"files", {{{"name", "a.jpg"}, {"sha256", fake::sha256Hex("bytes of a.jpg")}}}}}}}};
  EXPECT_EQ(service.handleLine(request.dump()), "");
  // The service goes on with the next line.
  EXPECT_EQ(askLine(service, "{}"), statusReply);
}

TEST(GalleryscoutRequestLoop, DeeplyNestedInputDoesNotEndTheService) {
  fake::FakeLibrary library;
  galleryscout::Service service(library);
  // A parser that called itself once per bracket could run out of stack at this depth. The
  // brackets balance, so this line is refused for being an array and not for its syntax.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(askLine(service, deep), invalidRequest);
  const std::string deepInObject =
      "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // Under a key that no command reads the same nesting is passed over, and the object counts as a
  // request without a command, which means status.
  EXPECT_EQ(askLine(service, deepInObject), statusReply);
}

// Fails only in the fetch that a search makes. The rest behaves as in FakeLibrary, so a status
// request can still succeed afterwards.
struct ThrowingLibrary : fake::FakeLibrary {
  std::vector<photos::AssetRef> fetchImages(const photos::FetchOptions&) override {
    throw std::runtime_error("catalog is corrupt");
  }
};

TEST(GalleryscoutRequestLoop, ALibraryThatThrowsDoesNotEndTheService) {
  ThrowingLibrary library;
  galleryscout::Service service(library);
  std::istringstream input("{\"command\":\"search\"}\n{}\n");
  std::ostringstream output;
  // The exception must stay within the one request: the search still gets a failure line, and the
  // loop goes on to {}.
  service.run(input, output);
  std::istringstream lines(output.str());
  std::string first, second;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  EXPECT_EQ(Json::parse(first)["success"], false);
  EXPECT_EQ(Json::parse(second), statusReply);
}

TEST(GalleryscoutJsonFields, IntegersAreIntegralNumbersThatFitSigned64Bits) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;
  };
  // Whole numbers written as floats count, so 2.023e3 is 2023. The limits are tight: -2^63 fits,
  // while 2^63 is one too many in either spelling. 18446744073709551615 is 2^64 - 1, which a plain
  // cast to a signed value would turn into -1.
  const Case cases[] = {
      {"2023", 2023},
      {"2023.0", 2023},
      {"2.023e3", 2023},
      {"-0.0", 0},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775808.0", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"9223372036854775808.0", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1e300", std::nullopt},
      {"2023.5", std::nullopt},
      {"true", std::nullopt},
      {"\"2023\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json object = Json::parse(std::string("{\"n\":") + c.json + "}");
    EXPECT_EQ(galleryscout::integerField(object, "n"), c.expected) << c.json;
  }
  // A missing key gives the same result as a value of the wrong type, so callers cannot tell the
  // two apart.
  EXPECT_EQ(galleryscout::integerField(Json::parse("{}"), "n"), std::nullopt);
}

}  // namespace
