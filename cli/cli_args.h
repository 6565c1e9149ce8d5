// Command lines: splitting a shell line into words and reading a command's options and arguments.
#ifndef CLI_ARGS_H
#define CLI_ARGS_H

#include <any>
#include <map>
#include <string>
#include <vector>

struct OptionSpec
{
    const char *name;     // without the leading "--"
    const char *value;    // how help names its value; null for a flag
    bool repeatable = false;
    bool required = false;
};

struct Invocation
{
    std::vector<std::string> args;
    std::map<std::string, std::vector<std::string>> options;
    bool json = false;
    // What the command's prepare step read (a BOM, say) before anything signed in, for its run.
    std::any input;

    bool has(const std::string &name) const { return options.count(name) != 0; }
    std::string value(const std::string &name, const std::string &fallback = std::string()) const;
    const std::vector<std::string> &values(const std::string &name) const;
};

// Words of one shell line: blanks separate, single and double quotes group, a backslash escapes the
// next character; "#" at the start of a word begins a comment. False on an unterminated quote.
bool splitWords(const std::string &line, std::vector<std::string> &words, std::string &error);

// "--name value", "--name=value" and flags, in any order among the arguments; "--" ends the options.
// "--json" is accepted by every command.
bool parseInvocation(const std::vector<std::string> &tokens, const std::vector<OptionSpec> &specs,
                     Invocation &out, std::string &error);

// A whole decimal number in [low, high]; the error names the option or argument.
bool parseNumber(const std::string &text, const char *what, long low, long high, int &out, std::string &error);

#endif // CLI_ARGS_H
