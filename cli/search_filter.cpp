/*
 * Splits a --filter expression at its operator into a name, a predicate and a value. An equals
 * whose value holds ".." becomes a between range, and a trailing unit prefix is split off numbers.
 * The results are stored through Fields, whose error and verdict become the caller's.
 */
#include "search_filter.h"

#include "cli_fields.h"

#include <cstdlib>
#include <cstring>

bool parseFilter(const std::string &expr, webservices__search_filter &f, std::string &error)
{
    static const struct {
        const char *op, *predicate;
    } kOps[] = {{"!=", "notequals"}, {"<=", "lessorequal"}, {">=", "greaterorequal"}, {"^=", "startswith"},
                {"$=", "endswith"},  {"~", "contains"},     {"=", "equals"},         {"<", "lessthan"},
                {">", "greaterthan"}};
    std::size_t at = std::string::npos, len = 0;
    const char *predicate = nullptr;
    // The earliest operator wins, and at one position the longer one: in "r<=5" both "<=" and "<"
    // start at 1 and "<=" is taken; in "a=b!=c" the "=" at 1 beats "!=" at 3, so the value is
    // "b!=c".
    for (const auto &o : kOps) {
        const std::size_t p = expr.find(o.op);
        if (p != std::string::npos && (p < at || (p == at && std::strlen(o.op) > len))) {
            at = p;
            len = std::strlen(o.op);
            predicate = o.predicate;
        }
    }
    // at == 0 means an empty name, as in "=5".
    if (!predicate || at == 0) {
        error = "--filter \"" + expr + "\": expected NAME<op>VALUE with op = != < <= > >= ~ ^= $=";
        return false;
    }
    std::string name = expr.substr(0, at), value = expr.substr(at + len), low, high, prefix;
    const std::size_t range = value.find("..");
    if (std::string(predicate) == "equals" && range != std::string::npos) {
        predicate = "between";
        low = value.substr(0, range);
        high = value.substr(range + 2);
        value.clear();
    }
    // "4.7k" -> "4.7" and the prefix "k"; anything else stays as it is, without a prefix.
    auto split = [](std::string &number) {
        // A lone "k" keeps its letter, and so does "abck", because strtod stops at the start of
        // "abc".
        if (number.size() < 2 || !std::strchr("pnumkKMG", number.back()))
            return std::string();
        char *end = nullptr;
        const std::string digits = number.substr(0, number.size() - 1);
        std::strtod(digits.c_str(), &end);
        if (!end || *end != '\0')
            return std::string();
        const std::string prefix = number.substr(number.size() - 1);
        number = digits;
        return prefix;
    };
    if (std::string(predicate) == "between") {
        // The service scales both bounds by the one prefix of the filter.
        prefix = split(high);
        // "1k..4.7k" gives low 1 and high 4.7 with the prefix k; "1..4.7k" fails because the low
        // bound has no prefix.
        if (split(low) != prefix) {
            error = "--filter \"" + expr + "\": both bounds of a range take the same unit prefix";
            return false;
        }
    } else {
        prefix = split(value);
    }
    Fields fields;
    fields.set(f.name, name, "filter name").set(f.predicate, predicate, "predicate").set(f.value, value, "filter value")
        .set(f.prefix, prefix, "prefix").set(f.betweenMinValue, low, "range").set(f.betweenMaxValue, high, "range");
    error = fields.error();
    return fields.ok();
}

