/*
 * Checks parseRequest, which turns a line into a JSON object cut down to the keys declared in
 * requestShape, each kept only at its own level. One test compares hand-written lines with their
 * reduced form, one builds a request from the declared shape itself, and one lists lines that must
 * be discarded. The last test goes through a whole Service to show that large unread values do not
 * alter a reply.
 */
#include <gtest/gtest.h>

#include "ask.h"
#include "fake_library.h"
#include "galleryscout/request_keys.h"
#include "galleryscout/request_parser.h"

namespace {

using fake::Json;

// nested(3) gives [[[]]], which is valid JSON of the given depth.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(GalleryscoutRequestParser, KeepsWhatCommandsReadAndNullsContainersNoneAccepts) {
  // Scalars are kept whatever their type, so type checks are left to the commands. In the third
  // case size and extra vanish, the 7 stays, and the empty arrays become null, so list elements
  // keep their positions. For a repeated key the last value wins, even when it is a container that
  // turns into null.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"command":"search","query":"a","favorite":true,"year":2023.0,"offset":-1,"note":"x"})",
       R"({"command":"search","query":"a","favorite":true,"year":2023.0,"offset":-1})"},
      {R"({"command":["search"],"query":{"a":1},"id":[],"title":{}})",
       R"({"command":null,"query":null,"id":null,"title":null})"},
      {R"({"items":[{"id":1,"extra":[1],"files":[{"name":"a","sha256":"b","size":3},7,[]]},"x",[],{}]})",
       R"({"items":[{"id":1,"files":[{"name":"a","sha256":"b"},7,null]},"x",null,{}]})"},
      {R"({"items":{"id":1},"matches":"m"})", R"({"items":null,"matches":"m"})"},
      {R"({"matches":[{"item":1,"asset":"A","modification":1.5,"more":{}},{"asset":["A"]}]})",
       R"({"matches":[{"asset":"A","modification":1.5},{"asset":null}]})"},
      {R"({"files":[{"name":"a"}],"name":"n","asset":"A"})", R"({})"},  // only inside their lists
      {R"({"command":"search","command":"status"})", R"({"command":"status"})"},
      {R"({"command":"search","command":[1]})", R"({"command":null})"},
      {R"({"items":[{"id":1}],"items":2})", R"({"items":2})"},
      {"{\"pad\":" + nested(1000000) + ",\"command\":\"page\"}", R"({"command":"page"})"},
  };
  for (const auto& [line, expected] : cases) {
    // The message is cut to 200 characters because one line holds two million brackets.
    EXPECT_EQ(galleryscout::parseRequest(line), Json::parse(expected)) << line.substr(0, 200);
  }
}

// A request holding every declared key, each scalar a string and each list one element.
Json everyDeclaredKey(const galleryscout::ObjectShape& shape) {
  // Calls itself for the element shape of each list and ends at shapes that have no lists. Each
  // scalar names its own key, so values that changed places would be noticed.
  Json object = Json::object();
  for (const char* key : shape.scalars) object[key] = std::string("value of ") + key;
  for (const galleryscout::ListKey& list : shape.lists)
    object[list.key] = Json::array({everyDeclaredKey(*list.element)});
  return object;
}

// The commands read their keys through the declared names, so a key a command reads is one
// the parser keeps.
TEST(GalleryscoutRequestParser, KeepsEveryDeclaredKeyAtEveryLevel) {
  const Json request = everyDeclaredKey(galleryscout::requestShape);
  // Nothing in this request is undeclared or of a wrong kind, so parsing must give it back
  // unchanged.
  EXPECT_EQ(galleryscout::parseRequest(request.dump()), request);
  // Guards the test itself: with an empty shape the comparison above would hold without proving
  // anything.
  EXPECT_TRUE(request["items"][0]["files"][0].contains(galleryscout::fileKey::sha256));
  EXPECT_TRUE(request["matches"][0].contains(galleryscout::matchKey::modification));
}

TEST(GalleryscoutRequestParser, OnlyAnObjectIsARequest) {
  // Skipping a value does not excuse errors around it. The object with the deep value lacks its
  // closing brace, and 1e400 is too large for a double; either one discards the whole line.
  for (const std::string& line :
       {std::string(""), std::string("[]"), std::string("3"), std::string("\"x\""),
        std::string("null"), nested(1000000), std::string("{\"a\":") + nested(1000000),
        std::string("{} []"), std::string("{\"a\":1e400}")}) {
    EXPECT_TRUE(galleryscout::parseRequest(line).is_discarded()) << line.substr(0, 80);
  }
}

// Keys no command reads, however large or deep, change no reply.
TEST(GalleryscoutRequestParser, PaddingChangesNoReply) {
  fake::FakeLibrary library;
  library.addImage("A/L0/001", 1.0e9, "a.jpg");
  galleryscout::Service service(library);
  const std::string digest = fake::sha256Hex("bytes of a.jpg");
  const std::string pad = nested(100000);
  const Json plain = fake::askLine(
      service,
      R"({"command":"match-verified-album","items":[{"id":7,"files":[{"name":"a.jpg","sha256":")" +
          digest + R"("}]}]})");
  // The padding sits at three levels: beside the command, inside an item and inside a file entry.
  const Json padded = fake::askLine(
      service, R"({"pad":)" + pad + R"(,"command":"match-verified-album","items":[{"note":)" + pad +
                   R"(,"id":7,"files":[{"size":{"bytes":)" + pad +
                   R"(},"name":"a.jpg","sha256":")" + digest + R"("}]}]})");
  // Makes sure that the two equal replies hold a real match and are not the same failure twice.
  EXPECT_EQ(plain["matches"].size(), 1u);
  EXPECT_EQ(padded, plain);
  // The only element of items is a deep array, which the parser turns into null, so the command
  // finds no usable item.
  const Json listed =
      fake::askLine(service, R"({"command":"match-verified-album","items":[)" + pad + "]}");
  EXPECT_EQ(listed, fake::failure("Missing verified import items."));
}

}  // namespace
