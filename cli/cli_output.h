// What a command hands back, independent of how it is shown: a small tree of values that renders as
// readable text for people or as one line of JSON for scripts.
#ifndef CLI_OUTPUT_H
#define CLI_OUTPUT_H

#include <string>
#include <utility>
#include <vector>

class Value
{
public:
    enum class Kind { Null, Bool, Number, Text, Json, List, Record };

    Value() = default;
    static Value text(std::string s);
    static Value number(double n);
    static Value integer(long long n);
    static Value boolean(bool b);
    // JSON text the service produced; embedded as is in JSON output, printed as is in text output.
    static Value json(std::string s);
    static Value list();
    static Value record();

    // Record members keep the order they were added in; that order is the order people read them in.
    Value &add(std::string key, Value v);
    Value &add(std::string key, const char *s) { return add(std::move(key), text(s ? s : "")); }
    Value &add(std::string key, const std::string &s) { return add(std::move(key), text(s)); }
    Value &push(Value v);

    Kind kind() const { return mKind; }
    const std::string &scalar() const { return mScalar; }
    const std::vector<std::pair<std::string, Value>> &members() const { return mMembers; }
    const std::vector<Value> &items() const { return mItems; }
    bool empty() const { return mKind == Kind::List ? mItems.empty() : mKind == Kind::Record ? mMembers.empty() : false; }

private:
    Kind mKind = Kind::Null;
    std::string mScalar;
    std::vector<std::pair<std::string, Value>> mMembers;
    std::vector<Value> mItems;
};

std::string jsonQuoted(const std::string &s);
std::string toJson(const Value &v);   // one line, no trailing newline
std::string toText(const Value &v);   // ends in a newline unless empty

#endif // CLI_OUTPUT_H
