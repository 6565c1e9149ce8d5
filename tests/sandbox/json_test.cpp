#include <gtest/gtest.h>

#include <string>

#include "json.h"

namespace json = sandbox::json;

namespace {

TEST(Json, QuoteEscapesPerRfc8259) {
  struct {
    std::string in, out;
  } rows[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},          // valid UTF-8 kept
      {"a\xFF" "b\xC3", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},                        // invalid bytes replaced
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // encoded surrogate
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(json::quote(r.in), r.out);
  }
}

TEST(Json, ObjectKeepsMemberOrder) {
  EXPECT_EQ(json::Object().add("z", "1").add("a", std::vector<std::string>{"x", "y"}).addRaw("m", "[]").str(),
            "{\"z\":\"1\",\"a\":[\"x\",\"y\"],\"m\":[]}");
  EXPECT_EQ(json::Object().str(), "{}");
}

TEST(Json, StringMemberFromUntrustedDocuments) {
  using M = json::Member;
  struct {
    std::string doc;
    M result;
    std::string value;
  } rows[] = {
      {R"({"accessToken":"t1"})", M::Found, "t1"},
      {R"( { "x" : [1, {"y": null}], "accessToken" : "a\"\u00e9\ud83d\ude00" , "z": -1.5e3 } )", M::Found,
       "a\"\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"accessToken":"first","accessToken":"second"})", M::Found, "first"},
      {R"({"other":"t1"})", M::Missing, ""},
      {R"({})", M::Missing, ""},
      {R"({"accessToken":5})", M::NotString, ""},
      {R"({"accessToken":null})", M::NotString, ""},
      {R"(["accessToken","t1"])", M::BadDocument, ""},
      {R"("accessToken")", M::BadDocument, ""},
      {R"({"accessToken":"t1"} trailing)", M::BadDocument, ""},
      {R"({"accessToken":"t1",})", M::BadDocument, ""},
      {R"({"accessToken":"t1")", M::BadDocument, ""},
      {R"({"accessToken":"\ud800"})", M::BadDocument, ""},
      {R"({"accessToken":"\x"})", M::BadDocument, ""},
      {"{\"accessToken\":\"a\nb\"}", M::BadDocument, ""},
      {"{\"accessToken\":\"\xFF\"}", M::BadDocument, ""},
      {R"({"n":01})", M::BadDocument, ""},
      {R"({"n":tru})", M::BadDocument, ""},
      {"", M::BadDocument, ""},
      {"{\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + "}", M::BadDocument, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.doc.substr(0, 80));
    std::string value = "untouched";
    EXPECT_EQ(json::stringMember(r.doc, "accessToken", value), r.result);
    EXPECT_EQ(value, r.result == M::Found ? r.value : "untouched");
  }
}

}  // namespace
