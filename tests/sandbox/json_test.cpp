/*
 * Checks the sandbox JSON helpers from both sides: quote and the Object and Array writers that
 * build replies, and the two readers, stringMember, which pulls one string member out of an
 * untrusted document, and parse, which builds a whole Value tree. Every table-driven test runs its
 * rows under SCOPED_TRACE so a failing row names its input. Both reader tests first put their
 * output in a sentinel state, which shows that a refused document leaves the caller's target as it
 * was.
 */
#include <gtest/gtest.h>

#include <cmath>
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

// Members come out in the order they were added, not sorted; a vector value becomes an array of
// strings, and addRaw inserts its text unquoted.
TEST(Json, ObjectKeepsMemberOrder) {
  EXPECT_EQ(json::Object().add("z", "1").add("a", std::vector<std::string>{"x", "y"}).addRaw("m", "[]").str(),
            "{\"z\":\"1\",\"a\":[\"x\",\"y\"],\"m\":[]}");
  EXPECT_EQ(json::Object().str(), "{}");
}

// The target string is written only when the result is Found, and every other result leaves it
// untouched.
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
    // Only the first 80 characters are traced, so the deep row does not flood the output.
    SCOPED_TRACE(r.doc.substr(0, 80));
    std::string value = "untouched";
    EXPECT_EQ(json::stringMember(r.doc, "accessToken", value), r.result);
    EXPECT_EQ(value, r.result == M::Found ? r.value : "untouched");
  }
}

// Unlike stringMember, parse accepts any JSON value at the top level and reports its Kind.
TEST(Json, ParseReadsWholeDocumentsAndRefusesBrokenOnes) {
  using K = json::Value::Kind;
  struct {
    const char* name;
    std::string doc;
    bool ok;
    K kind;
  } rows[] = {
      {"object", R"( {"a":[1,"x",null,true,{"b":-2.5e3}],"c":{}} )", true, K::Object},
      {"array at the top", "[]", true, K::Array},
      {"string at the top", R"("\u00e9")", true, K::String},
      {"number at the top", "-0.5", true, K::Number},
      {"literal at the top", "false", true, K::Bool},
      {"empty", "", false, K::Null},
      {"trailing comma", "[1,]", false, K::Null},
      {"unterminated", R"({"a":1)", false, K::Null},
      {"trailing text", "{} {}", false, K::Null},
      {"leading zero", "[01]", false, K::Null},
      {"raw control character", "[\"a\tb\"]", false, K::Null},
      {"lone surrogate", R"(["\udc00"])", false, K::Null},
      {"invalid UTF-8", "[\"\xC3\"]", false, K::Null},
      {"too deep", std::string(100, '[') + std::string(100, ']'), false, K::Null},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    json::Value v;
    v.text = "untouched";
    EXPECT_EQ(json::parse(r.doc, v), r.ok);
    if (r.ok) {
      EXPECT_EQ(v.kind, r.kind);
    } else {
      EXPECT_EQ(v.text, "untouched") << "a failed parse leaves the target alone";
    }
  }

  json::Value v;
  // The member "a" appears twice, and both copies are kept: three members in all, and find returns
  // the first.
  ASSERT_TRUE(json::parse(R"({"a":[1,"x",null,true,{"b":-2.5e3}],"a":2,"c":"\u00e9"})", v));
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[0].first, "a");
  const json::Value* a = v.find("a");
  ASSERT_TRUE(a && a->isArray());
  ASSERT_EQ(a->items.size(), 5u);
  // Numbers keep their source text next to their value, so -2.5e3 is held both as -2500 and as
  // "-2.5e3".
  EXPECT_EQ(a->items[0].text, "1");
  EXPECT_EQ(a->items[1].text, "x");
  EXPECT_TRUE(a->items[2].isNull());
  EXPECT_TRUE(a->items[3].boolean);
  EXPECT_EQ(a->items[4].find("b")->number, -2500.0);
  EXPECT_EQ(a->items[4].find("b")->text, "-2.5e3");
  EXPECT_EQ(v.find("c")->text, "\xC3\xA9");
  EXPECT_EQ(v.find("missing"), nullptr);
}

// addNumber prints an integral double with no fraction or exponent and NaN as null, and
// addNullable writes null for an empty string.
TEST(Json, WriterNumbersAndNulls) {
  EXPECT_EQ(json::Object()
                .addNumber("ms", 1767225600000.0)
                .addNumber("half", 0.5)
                .addNumber("nan", std::nan(""))
                .add("flag", true)
                .add("n", 7)
                .addNullable("none", "")
                .addNullable("some", "x")
                .str(),
            R"({"ms":1767225600000,"half":0.5,"nan":null,"flag":true,"n":7,"none":null,"some":"x"})");
  // Array mirrors Object, with add quoting its value and addRaw inserting it as it is.
  EXPECT_EQ(json::Array().add("a").addRaw("1").str(), R"(["a",1])");
  EXPECT_EQ(json::Array().str(), "[]");
}

}  // namespace
