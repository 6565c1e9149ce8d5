/*
 * Reads command lines. splitWords splits one text line into words with shell-like quoting, and
 * parseInvocation sorts tokens into positional arguments and options checked against OptionSpec
 * entries. Invocation::value and Invocation::values read the options back, and parseNumber checks
 * a whole number against a range. Each reports failure by returning false with a message in error.
 */
#include "cli_args.h"

#include <cerrno>
#include <cstdlib>

std::string Invocation::value(const std::string &name, const std::string &fallback) const
{
    const auto it = options.find(name);
    // The last value given wins: --x a --x b gives "b". A flag stores one empty string per use, so
    // value returns "" for a flag that was given.
    return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

const std::vector<std::string> &Invocation::values(const std::string &name) const
{
    // An empty static vector lets a reference be returned for an option that was never given.
    static const std::vector<std::string> kNone;
    const auto it = options.find(name);
    return it == options.end() ? kNone : it->second;
}

// Single quotes keep everything literally. Inside double quotes a backslash escapes only '"' and
// '\\'; outside quotes it takes the next character as it is. For example, a "b c" 'd\e' # x gives
// [a, b c, d\e].
bool splitWords(const std::string &line, std::vector<std::string> &words, std::string &error)
{
    words.clear();
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                word += line[++i];
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            // Setting inWord here makes '' or "" produce an empty word instead of nothing.
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '#' && !inWord) {
            break;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote) {
        error = std::string("unterminated ") + quote + " quote";
        return false;
    }
    if (inWord)
        words.push_back(word);
    return true;
}

namespace {

// A value named "a|b|c" in lower case lists the words it may be; "ID|NAME" names a placeholder.
bool isChoice(const std::string &spec)
{
    // "text|json" is a choice list; "ID|NAME" is not, because of its capitals.
    return spec.find('|') != std::string::npos && spec.find_first_not_of("abcdefghijklmnopqrstuvwxyz|") == std::string::npos;
}

bool oneOf(const std::string &spec, const std::string &value)
{
    // Specs that are not choice lists accept any value. Padding with '|' stops "js" from matching
    // inside "json".
    return !isChoice(spec) || ("|" + spec + "|").find("|" + value + "|") != std::string::npos;
}

// "a, b or c"
std::string choices(const std::string &spec)
{
    // Called only for choice specs, so at least one '|' exists. The last one becomes " or " and
    // the rest become ", ": "a|b|c" gives "a, b or c".
    std::string out = spec;
    const std::size_t last = out.rfind('|');
    out.replace(last, 1, " or ");
    for (std::size_t at = out.find('|'); at != std::string::npos; at = out.find('|'))
        out.replace(at, 1, ", ");
    return out;
}

} // namespace

bool parseInvocation(const std::vector<std::string> &tokens, const std::vector<OptionSpec> &specs,
                     Invocation &out, std::string &error)
{
    out = Invocation();
    bool optionsEnded = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string &t = tokens[i];
        // Tokens such as "-" or "x" are positional. "--" ends the options and is dropped, and
        // every token after it is positional even if it starts with "--".
        if (optionsEnded || t.size() < 3 || t.compare(0, 2, "--") != 0) {
            if (t == "--")
                optionsEnded = true;
            else
                out.args.push_back(t);
            continue;
        }
        const std::size_t eq = t.find('=');
        const std::string name = t.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        // --json is accepted by every command without a spec. "--json=..." falls through to the
        // spec lookup.
        if (name == "json" && eq == std::string::npos) {
            out.json = true;
            continue;
        }
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &s : specs)
            if (name == s.name)
                spec = &s;
        if (!spec) {
            error = "unknown option --" + name;
            return false;
        }
        // For a flag, each use adds one empty string, so repeats are allowed and
        // values(name).size() counts the uses.
        std::vector<std::string> &slot = out.options[name];
        if (!spec->value) {
            if (eq != std::string::npos) {
                error = "--" + name + " takes no value";
                return false;
            }
            slot.emplace_back();
            continue;
        }
        // A value option without repeatable fails on its second use.
        if (!slot.empty() && !spec->repeatable) {
            error = "--" + name + " is given twice";
            return false;
        }
        // "--name=value" takes the text after '='; "--name=" gives an empty value. Otherwise the
        // next token is taken as the value, even if it starts with "--".
        if (eq != std::string::npos) {
            slot.push_back(t.substr(eq + 1));
        } else if (i + 1 < tokens.size()) {
            slot.push_back(tokens[++i]);
        } else {
            error = "--" + name + " needs a value (" + spec->value + ")";
            return false;
        }
        // For example, with spec "text|json" and value "xml": --format is text or json, not "xml".
        if (!oneOf(spec->value, slot.back())) {
            error = "--" + name + " is " + choices(spec->value) + ", not \"" + slot.back() + "\"";
            return false;
        }
    }
    return true;
}

bool parseNumber(const std::string &text, const char *what, long low, long high, int &out, std::string &error)
{
    // errno is cleared first so that an ERANGE left by earlier code is not read as this call's.
    errno = 0;
    char *end = nullptr;
    // Empty text skips strtol, since end would stay null. The range is inclusive, and strtol
    // accepts leading spaces and a '+'; "12abc" fails because end does not reach the terminator.
    const long v = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || v < low || v > high) {
        error = std::string(what) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high)
                + ", not \"" + text + "\"";
        return false;
    }
    out = static_cast<int>(v);
    return true;
}
