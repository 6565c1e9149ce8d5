/*
 * Writes and reads JSON. Object and Array build output by appending already-encoded text to a
 * comma-joined string, with quote doing all string escaping and str() adding the brackets. Reader
 * is a recursive-descent parser with one cursor over a borrowed string. parse builds a Value tree
 * through document and value. stringMember walks one object through objectMember and passes every
 * other member to skipValue, which checks the syntax without storing anything. Both readers refuse
 * trailing bytes and nesting deeper than kMaxDepth.
 */
#include "json.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace sandbox {
namespace json {
namespace {

// Length of the valid UTF-8 sequence at s[i], 0 if invalid.
size_t utf8Length(const std::string& s, size_t i) {
  // The lead byte's payload bits start the code point, and each continuation byte adds six more.
  // Example: C3 A9 gives n = 2 and cp = (0x03 << 6) | 0x29 = 0xE9. Lead bytes C0, C1 and F5 to FF
  // are refused outright, which excludes two-byte overlong forms.
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // E0 80 80 decodes to 0 with n = 3, below 0x800 and so refused; F4 90 80 80 gives 0x110000,
  // above the Unicode range.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;  // overlong
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;                                           // surrogate
  return n;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Recursive-descent reader over untrusted text; depth-bounded so deep nesting cannot exhaust the stack.
class Reader {
 public:
  // The reader keeps a reference to the text, so it must not outlive it; parse and stringMember
  // use it only as a temporary inside one call.
  explicit Reader(const std::string& s) : s_(s) {}

  // Only the top-level object is inspected and every member is consumed. A found string still
  // becomes BadDocument if a later byte breaks the syntax or anything but whitespace follows the
  // closing brace.
  Member objectMember(const std::string& name, std::string& value) {
    ws();
    if (!eat('{')) return Member::BadDocument;
    Member result = Member::Missing;
    ws();
    if (!eat('}')) {
      for (;;) {
        std::string key;
        ws();
        if (!string(&key)) return Member::BadDocument;
        ws();
        if (!eat(':')) return Member::BadDocument;
        ws();
        // The Missing check keeps the first occurrence: for {"a":"x","a":"y"} the value is "x" and
        // the second is only skipped.
        if (key == name && result == Member::Missing) {
          if (peek() == '"') {
            if (!string(&value)) return Member::BadDocument;
            result = Member::Found;
          } else {
            if (!skipValue(1)) return Member::BadDocument;
            result = Member::NotString;
          }
        } else if (!skipValue(1)) {
          return Member::BadDocument;
        }
        ws();
        if (eat('}')) break;
        if (!eat(',')) return Member::BadDocument;
      }
    }
    ws();
    return pos_ == s_.size() ? result : Member::BadDocument;
  }

  bool document(Value& out) {
    if (!value(out, 1)) return false;
    ws();
    return pos_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 64;

  // Depth is 1 at the top and grows by one per nesting level, so 64 nested arrays or objects are
  // accepted and a 65th fails before any recursion deeper.
  bool value(Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    ws();
    switch (peek()) {
      case '"':
        out.kind = Value::Kind::String;
        return string(&out.text);
      case 't':
        out.kind = Value::Kind::Bool;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = Value::Kind::Bool;
        // boolean stays false from the Value default; every Value reaching here is freshly made.
        return literal("false");
      case 'n':
        out.kind = Value::Kind::Null;
        return literal("null");
      case '{': {
        ++pos_;
        out.kind = Value::Kind::Object;
        ws();
        if (eat('}')) return true;
        for (;;) {
          std::pair<std::string, Value> member;
          ws();
          if (!string(&member.first)) return false;
          ws();
          if (!eat(':') || !value(member.second, depth + 1)) return false;
          out.members.push_back(std::move(member));
          ws();
          if (eat('}')) return true;
          if (!eat(',')) return false;
        }
      }
      case '[': {
        ++pos_;
        out.kind = Value::Kind::Array;
        ws();
        if (eat(']')) return true;
        for (;;) {
          out.items.emplace_back();
          if (!value(out.items.back(), depth + 1)) return false;
          ws();
          if (eat(']')) return true;
          if (!eat(',')) return false;
        }
      }
      // Anything else must be a number. The literal is kept as text and also converted with
      // strtod, so "10" and "1e1" give the same number but different text.
      default: {
        size_t start = pos_;
        if (!number()) return false;
        out.kind = Value::Kind::Number;
        out.text = s_.substr(start, pos_ - start);
        out.number = std::strtod(out.text.c_str(), nullptr);
        return true;
      }
    }
  }

  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool eat(char c) {
    // peek returns '\0' at the end of the text, so the size test keeps eat('\0') from succeeding
    // there.
    if (peek() != c || pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  void ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool literal(const char* word) {
    for (const char* p = word; *p; ++p)
      if (!eat(*p)) return false;
    return true;
  }
  bool hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = peek();
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
      ++pos_;
      out = out * 16 + d;
    }
    return true;
  }
  // With out null the string is only checked, as skipValue needs. Raw bytes must be valid UTF-8,
  // bytes below 0x20 must be escaped, and text that ends before the closing quote fails.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        size_t n = utf8Length(s_, pos_);
        if (n == 0) return false;
        if (out) out->append(s_, pos_, n);
        pos_ += n;
        continue;
      }
      // A backslash as the last byte leaves e as '\0', which falls to the default and fails.
      ++pos_;
      char e = peek();
      ++pos_;
      switch (e) {
        case '"': case '\\': case '/':
          if (out) *out += e;
          break;
        case 'b': if (out) *out += '\b'; break;
        case 'f': if (out) *out += '\f'; break;
        case 'n': if (out) *out += '\n'; break;
        case 'r': if (out) *out += '\r'; break;
        case 't': if (out) *out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t lo;
            if (!eat('\\') || !eat('u') || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          if (out) appendUtf8(*out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // An optional minus comes first, then 0 or a digit run. A fraction or exponent needs at least
  // one digit. For "01" this stops after the 0, and the stray 1 then fails at the caller's
  // separator or end check.
  bool number() {
    eat('-');
    if (eat('0')) {
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return false;
    }
    if (eat('.')) {
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    return true;
  }
  bool skipValue(int depth) {
    if (depth > kMaxDepth) return false;
    ws();
    switch (peek()) {
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '{': {
        ++pos_;
        ws();
        if (eat('}')) return true;
        for (;;) {
          ws();
          if (!string(nullptr)) return false;
          ws();
          if (!eat(':') || !skipValue(depth + 1)) return false;
          ws();
          if (eat('}')) return true;
          if (!eat(',')) return false;
        }
      }
      case '[': {
        ++pos_;
        ws();
        if (eat(']')) return true;
        for (;;) {
          if (!skipValue(depth + 1)) return false;
          ws();
          if (eat(']')) return true;
          if (!eat(',')) return false;
        }
      }
      default:
        return number();
    }
  }

  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace

std::string quote(const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8Length(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text, i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// Linear search in document order, so duplicate names resolve to the first; a value that is not an
// object has no members and always gives nullptr.
const Value* Value::find(const std::string& name) const {
  for (const auto& m : members)
    if (m.first == name) return &m.second;
  return nullptr;
}

// The tree is built apart and moved into out only on success, so a failed parse leaves out as it
// was.
bool parse(const std::string& document, Value& out) {
  Value parsed;
  if (!Reader(document).document(parsed)) return false;
  out = std::move(parsed);
  return true;
}

Array& Array::addRaw(const std::string& encoded) {
  // The encoded text is taken as given; commas go only between items.
  if (!items_.empty()) items_ += ',';
  items_ += encoded;
  return *this;
}

Object& Object::addNumber(const std::string& name, double value) {
  // NaN and infinities have no JSON form and go out as null. Whole values below 1e15 in magnitude
  // print with %.0f, so 1700000000000.0 gives "1700000000000". Other values keep ten significant
  // digits, so 0.1 gives "0.1" and 1e20 gives "1e+20".
  if (!std::isfinite(value)) return addRaw(name, "null");
  char text[40];
  // Whole numbers (dates in milliseconds, counts) print without a fraction or exponent.
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(text, sizeof text, "%.0f", value);
  else
    std::snprintf(text, sizeof text, "%.10g", value);
  return addRaw(name, text);
}

Object& Object::addNullable(const std::string& name, const std::string& value) {
  // An empty string and a missing value are not told apart: both give null.
  return value.empty() ? addRaw(name, "null") : add(name, value);
}

Object& Object::addRaw(const std::string& name, const std::string& encoded) {
  if (!members_.empty()) members_ += ',';
  members_ += quote(name);
  members_ += ':';
  members_ += encoded;
  return *this;
}

Object& Object::add(const std::string& name, const std::string& value) { return addRaw(name, quote(value)); }

Object& Object::add(const std::string& name, const std::vector<std::string>& values) {
  std::string array = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) array += ',';
    array += quote(values[i]);
  }
  array += ']';
  return addRaw(name, array);
}

// value is written only on Found; on Missing, NotString or BadDocument the caller's string is left
// untouched.
Member stringMember(const std::string& document, const std::string& name, std::string& value) {
  std::string found;
  Member m = Reader(document).objectMember(name, found);
  if (m == Member::Found) value = std::move(found);
  return m;
}

}  // namespace json
}  // namespace sandbox
