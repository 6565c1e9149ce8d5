// Minimal JSON for the built-in backend: an ordered object writer and a reader that pulls one string
// member out of an untrusted object.
#ifndef SANDBOX_JSON_H
#define SANDBOX_JSON_H

#include <string>
#include <vector>

namespace sandbox {
namespace json {

// RFC 8259 string literal, quotes included. Invalid UTF-8 becomes U+FFFD so the output stays valid.
std::string quote(const std::string& text);

class Object {
 public:
  Object& add(const std::string& name, const std::string& value);
  Object& add(const std::string& name, const char* value) { return add(name, std::string(value)); }
  Object& add(const std::string& name, const std::vector<std::string>& values);
  Object& addRaw(const std::string& name, const std::string& encoded);  // value already JSON
  std::string str() const { return "{" + members_ + "}"; }

 private:
  std::string members_;
};

enum class Member { Found, Missing, NotString, BadDocument };

// Parses `document` (must be one JSON object, anything inside) and reads the string member `name`.
Member stringMember(const std::string& document, const std::string& name, std::string& value);

}  // namespace json
}  // namespace sandbox

#endif
