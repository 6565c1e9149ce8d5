// Minimal JSON for the built-in backend: an ordered object writer, a reader that pulls one string
// member out of an untrusted object, and a small document reader for request bodies.
#ifndef SANDBOX_JSON_H
#define SANDBOX_JSON_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {
namespace json {

// RFC 8259 string literal, quotes included. Invalid UTF-8 becomes U+FFFD so the output stays valid.
std::string quote(const std::string& text);

class Array {
 public:
  Array& addRaw(const std::string& encoded);
  Array& add(const std::string& value) { return addRaw(quote(value)); }
  std::string str() const { return "[" + items_ + "]"; }
  bool empty() const { return items_.empty(); }

 private:
  std::string items_;
};

class Object {
 public:
  Object& add(const std::string& name, const std::string& value);
  Object& add(const std::string& name, const char* value) { return add(name, std::string(value)); }
  Object& add(const std::string& name, const std::vector<std::string>& values);
  Object& addRaw(const std::string& name, const std::string& encoded);  // value already JSON
  Object& add(const std::string& name, bool value) { return addRaw(name, value ? "true" : "false"); }
  Object& add(const std::string& name, long long value) { return addRaw(name, std::to_string(value)); }
  Object& add(const std::string& name, int value) { return addRaw(name, std::to_string(value)); }
  Object& addNumber(const std::string& name, double value);
  Object& addNullable(const std::string& name, const std::string& value);  // "" goes out as null
  std::string str() const { return "{" + members_ + "}"; }

 private:
  std::string members_;
};

enum class Member { Found, Missing, NotString, BadDocument };

// A parsed document. Numbers keep their literal text as well, so that what a client sent can be checked
// as written (a limit must be a whole number) and large integers are not rounded through double.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // String: the decoded text; Number: the literal as sent
  std::vector<Value> items;                              // Array
  std::vector<std::pair<std::string, Value>> members;    // Object, document order

  bool isNull() const { return kind == Kind::Null; }
  bool isString() const { return kind == Kind::String; }
  bool isArray() const { return kind == Kind::Array; }
  bool isObject() const { return kind == Kind::Object; }
  // First member of that name, nullptr when absent or when this is no object.
  const Value* find(const std::string& name) const;
};

// Parses one complete document (any value at the top). Depth and size are bounded by the caller's body
// limit and an internal nesting limit; false on any syntax error.
bool parse(const std::string& document, Value& out);

// Parses `document` (must be one JSON object, anything inside) and reads the string member `name`.
Member stringMember(const std::string& document, const std::string& name, std::string& value);

}  // namespace json
}  // namespace sandbox

#endif
