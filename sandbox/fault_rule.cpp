/*
 * Reads fault rules from flag text and from JSON, sending every field through setField so both
 * forms apply the same per-field checks. check() then tests the whole rule: the path compiles as a
 * regex, the fields fit the mode, and something changes. Each parser fills a local rule and moves
 * it into out only on success, so out keeps its old value on any refusal. reply() turns a rule
 * into the scripted Reply, flag() and json() render it back for the parsers to read, and
 * faultModeName maps modes to the switch names in kModes.
 */
#include "fault_rule.h"

#include <regex>
#include <utility>
#include <vector>

#include "json.h"

namespace sandbox {
namespace {

struct ModeName {
  Reply::Mode mode;
  const char* name;
};

// The modes a switch offers; the others (drip, huge) are for the suite's own scripted tests.
const ModeName kModes[] = {
    {Reply::Mode::Normal, "normal"},       {Reply::Mode::CloseMidBody, "cut"},  {Reply::Mode::Reset, "reset"},
    {Reply::Mode::StallMidBody, "stall"},  {Reply::Mode::NoAnswer, "no-answer"},
    {Reply::Mode::CloseMidHead, "cut-head"}, {Reply::Mode::ShortBody, "short"},
};

// Joins the switch names with ", " for error messages, giving "normal, cut, reset, stall,
// no-answer, cut-head, short".
std::string modeList() {
  std::string out;
  for (const ModeName& m : kModes) out += std::string(out.empty() ? "" : ", ") + m.name;
  return out;
}

// How a value was written: JSON tells strings from numbers, the flag form does not.
enum class Given { Text, Number, Any };

// Only digits pass, so a sign or a decimal point is refused: "-1" and "503.0" both fail here. The
// 12-digit cap keeps std::stoll within range, so it cannot throw. Short-circuiting means out is
// assigned only after the character checks pass, and the range test then reads that value: status
// "600" fails against max 599.
bool wholeNumber(const std::string& name, const std::string& value, long long min, long long max, long long& out,
                 std::string& error) {
  if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos ||
      (out = std::stoll(value)) < min || out > max) {
    error = name + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
            value + "'";
    return false;
  }
  return true;
}

// This split between text and number fields lets JSON refuse {"status": "503"} or {"method": 1}.
bool textField(const std::string& name) { return name == "method" || name == "path" || name == "mode"; }

bool numberField(const std::string& name) {
  return name == "status" || name == "delayMs" || name == "at" || name == "times" || name == "retryAfter";
}

// The one place a field is read, whatever form the rule came in.
bool setField(FaultRule& rule, const std::string& name, const std::string& value, Given given, std::string& error) {
  if (!textField(name) && !numberField(name)) {
    error = "unknown field '" + name + "' (known: method, path, status, delayMs, mode, at, times, retryAfter)";
    return false;
  }
  // The flag form passes Given::Any, which clears both tests. Only JSON, whose strings and numbers
  // are told apart, can fail here.
  if ((textField(name) && given == Given::Number) || (numberField(name) && given == Given::Text)) {
    error = name + (textField(name) ? " must be a string" : " must be a number");
    return false;
  }
  if (name == "method") {
    if (value == "*") {
      rule.method = value;
      return true;
    }
    // Up to 20 ASCII letters. They are upper-cased below, so "get" is stored as "GET".
    if (value.empty() || value.size() > 20 || value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      error = "method must be letters (GET, POST, ...) or *, not '" + value + "'";
      return false;
    }
    rule.method.clear();
    for (char c : value) rule.method += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return true;
  }
  if (name == "path") {
    rule.path = value;
    return true;  // checked with the whole rule
  }
  if (name == "mode") {
    for (const ModeName& m : kModes)
      if (value == m.name) {
        rule.mode = m.mode;
        return true;
      }
    error = "unknown mode '" + value + "' (known: " + modeList() + ")";
    return false;
  }
  // Unknown names were refused above and the text fields have returned, so the final else can only
  // be retryAfter.
  long long n = 0;
  if (name == "status") {
    if (!wholeNumber(name, value, 100, 599, n, error)) return false;
    rule.status = static_cast<int>(n);
  } else if (name == "delayMs") {
    if (!wholeNumber(name, value, 0, kMaxFaultDelayMs, n, error)) return false;
    rule.delayMs = static_cast<int>(n);
  } else if (name == "at") {
    if (!wholeNumber(name, value, 0, 1000000000, n, error)) return false;
    rule.at = static_cast<size_t>(n);
  } else if (name == "times") {
    if (!wholeNumber(name, value, 0, 1000000, n, error)) return false;
    rule.times = static_cast<int>(n);
  } else {
    if (!wholeNumber(name, value, 0, 86400, n, error)) return false;
    rule.retryAfter = static_cast<int>(n);
  }
  return true;
}

// What holds for a whole rule, once every field is read.
bool check(const FaultRule& rule, std::string& error) {
  if (rule.path.empty()) {
    error = "path is missing (a regex over the request path, e.g. /vez/api/v1/.*)";
    return false;
  }
  if (rule.path.size() > kMaxFaultPattern) {
    error = "path is longer than " + std::to_string(kMaxFaultPattern) + " characters";
    return false;
  }
  // Reading as unsigned char makes every byte at or below space, and DEL, fail. Bytes from 0x80 up
  // pass.
  for (unsigned char c : rule.path)
    if (c <= ' ' || c == 0x7f) {
      error = "path must hold no spaces or control characters (a request path has none; use \\s or %20)";
      return false;
    }
  // The compiled regex is only a test that the pattern is valid and is discarded. Both catches
  // turn a throw into an error, keeping the parser free of exceptions.
  try {
    std::regex compiled(rule.path, std::regex::ECMAScript);
    (void)compiled;
  } catch (const std::regex_error& e) {
    error = "path is no valid regex: " + std::string(e.what());
    return false;
  } catch (const std::exception&) {
    error = "path is no valid regex";
    return false;
  }
  // Reset and CloseMidHead send no full reply. A status, a delay or a Retry-After value (any value
  // from 0 up, since -1 means none) is therefore refused for them.
  const bool front = rule.mode == Reply::Mode::Reset || rule.mode == Reply::Mode::CloseMidHead;
  if (front && (rule.status != 0 || rule.delayMs != 0 || rule.retryAfter >= 0)) {
    error = std::string("mode ") + faultModeName(rule.mode) + " sends no reply: status, delayMs and retryAfter do not apply";
    return false;
  }
  // at counts body bytes for stall and short and head bytes for cut-head, so it has no meaning for
  // the other modes.
  if (rule.at != 0 && rule.mode != Reply::Mode::StallMidBody && rule.mode != Reply::Mode::CloseMidHead &&
      rule.mode != Reply::Mode::ShortBody) {
    error = "at applies to the modes stall, cut-head and short only";
    return false;
  }
  if (rule.status == 0 && rule.delayMs == 0 && rule.mode == Reply::Mode::Normal && rule.retryAfter < 0) {
    error = "the rule changes nothing: give a status, delayMs, mode or retryAfter";
    return false;
  }
  return true;
}

}  // namespace

// Modes missing from kModes, such as those used only by scripted tests, come back as "other". The
// parsers do not accept that name.
const char* faultModeName(Reply::Mode mode) {
  for (const ModeName& m : kModes)
    if (m.mode == mode) return m.name;
  return "other";
}

// With status 0, backendAnswer lets the services answer while the delay and mode still apply.
// Status 503 instead gives the body {"error":"fault switched on in the sandbox","status":503}.
Reply FaultRule::reply() const {
  Reply r;
  r.delayMs = delayMs;
  r.mode = mode;
  r.faultAt = at;
  if (status == 0) {
    r.backendAnswer = true;
  } else {
    r.status = status;
    r.body = json::Object().add("error", "fault switched on in the sandbox").add("status", status).str();
  }
  if (retryAfter >= 0) r.headers.push_back(Header{"Retry-After", std::to_string(retryAfter)});
  return r;
}

// Fields at their defaults are left out, so a rule renders as, e.g., "GET /x status=503 times=2".
// This round-trips because the path cannot hold spaces.
std::string FaultRule::flag() const {
  std::string out = method + " " + path;
  if (status != 0) out += " status=" + std::to_string(status);
  if (delayMs != 0) out += " delayMs=" + std::to_string(delayMs);
  if (mode != Reply::Mode::Normal) out += std::string(" mode=") + faultModeName(mode);
  if (at != 0) out += " at=" + std::to_string(at);
  if (times != 0) out += " times=" + std::to_string(times);
  if (retryAfter >= 0) out += " retryAfter=" + std::to_string(retryAfter);
  return out;
}

// Status 0 and retryAfter -1 are written as null, which parseFaultJson reads as "not given", so
// reading the output back restores the same defaults.
std::string FaultRule::json() const {
  json::Object o;
  o.add("method", method).add("path", path);
  if (status != 0)
    o.add("status", status);
  else
    o.addRaw("status", "null");  // the services' own
  o.add("delayMs", delayMs);
  o.add("mode", faultModeName(mode)).add("at", static_cast<long long>(at)).add("times", times);
  if (retryAfter >= 0)
    o.add("retryAfter", retryAfter);
  else
    o.addRaw("retryAfter", "null");
  return o.str();
}

bool FaultRule::operator==(const FaultRule& o) const {
  return method == o.method && path == o.path && status == o.status && delayMs == o.delayMs && mode == o.mode &&
         at == o.at && times == o.times && retryAfter == o.retryAfter;
}

// Words are split on spaces and tabs. The first word is the method, the second the path, and each
// later word must be NAME=VALUE.
bool parseFaultFlag(const std::string& text, FaultRule& out, std::string& error) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  if (words.size() < 2) {
    error = "expected METHOD PATH-REGEX [NAME=VALUE]..., e.g. \"GET /vez/api/v1/.* status=503\"";
    return false;
  }
  FaultRule rule;
  if (!setField(rule, "method", words[0], Given::Any, error) || !setField(rule, "path", words[1], Given::Any, error))
    return false;
  for (size_t w = 2; w < words.size(); ++w) {
    // The split is at the first '='. "at=1=2" gives the value "1=2", which the digit check
    // refuses, and "=5" has no name.
    const size_t eq = words[w].find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "expected NAME=VALUE, not '" + words[w] + "'";
      return false;
    }
    if (!setField(rule, words[w].substr(0, eq), words[w].substr(eq + 1), Given::Any, error)) return false;
  }
  if (!check(rule, error)) return false;
  out = std::move(rule);
  return true;
}

bool parseFaultJson(const std::string& document, FaultRule& out, std::string& error) {
  json::Value v;
  if (!json::parse(document, v) || !v.isObject()) {
    error = "the body must be one JSON object";
    return false;
  }
  FaultRule rule;
  for (const auto& member : v.members) {
    const json::Value& value = member.second;
    // A null on a known field resets it to the FaultRule default. This is the only way to express
    // retryAfter -1, since wholeNumber refuses a minus sign.
    if (value.isNull() && (textField(member.first) || numberField(member.first))) {  // as if not given
      const FaultRule unset;
      if (member.first == "method") rule.method = unset.method;
      if (member.first == "path") rule.path = unset.path;
      if (member.first == "mode") rule.mode = unset.mode;
      if (member.first == "status") rule.status = unset.status;
      if (member.first == "delayMs") rule.delayMs = unset.delayMs;
      if (member.first == "at") rule.at = unset.at;
      if (member.first == "times") rule.times = unset.times;
      if (member.first == "retryAfter") rule.retryAfter = unset.retryAfter;
      continue;
    }
    // A boolean, array or object on a known field is refused here. An unknown name of any type
    // falls through to setField, which reports it as unknown.
    if (!value.isString() && value.kind != json::Value::Kind::Number && (textField(member.first) || numberField(member.first))) {
      error = member.first + (textField(member.first) ? " must be a string" : " must be a number");
      return false;
    }
    // The JSON type sets Given, and the member's text is handed to the same setField the flag form
    // uses.
    const Given given = value.isString() ? Given::Text : Given::Number;
    if (!setField(rule, member.first, value.text, given, error)) return false;
  }
  if (!check(rule, error)) return false;
  out = std::move(rule);
  return true;
}

}  // namespace sandbox
