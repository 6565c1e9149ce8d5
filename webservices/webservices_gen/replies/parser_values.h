#ifndef PARSER_VALUES_H
#define PARSER_VALUES_H

#include "webservices_global.h"
#include "ws_debug.h"

#include <boost/property_tree/ptree.hpp>

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace ws {

namespace parser {

using Node = boost::property_tree::ptree;

// Conversion rules from a value text (a node's data: the JSON reader keeps
// numbers as written, literals as "true", "false", "null", containers as "").
WEBSERVICES_EXPORT QString text(const std::string &data);   // up to a NUL, as UTF-8
WEBSERVICES_EXPORT bool flag(const std::string &data);      // exactly "true"
WEBSERVICES_EXPORT int integer(const std::string &data);    // base 10, else 0
WEBSERVICES_EXPORT double real(const std::string &data);    // else 0
// Null-aware text: a JSON null (stored as "null") leaves the field as it is.
WEBSERVICES_EXPORT void assignNullAware(QString &field, const std::string &data);

inline const std::string &dataOf(const Node &node) { return node.data(); }
inline const std::string &dataOf(const std::string &data) { return data; }
inline QString text(const Node &node) { return text(node.data()); }
inline bool flag(const Node &node) { return flag(node.data()); }
inline int integer(const Node &node) { return integer(node.data()); }
inline double real(const Node &node) { return real(node.data()); }
inline void assignNullAware(QString &field, const Node &node) { assignNullAware(field, node.data()); }

// A JSON array element has an empty key.
inline bool isElement(const std::string &key) { return key.empty(); }

// The list element at index, or null when the reply put a key where no
// element has been appended: such keys are skipped.
template <class L>
auto at(L &list, int index) -> decltype(&list[0])
{
    return (index >= 0 && index < list.size()) ? &list[index] : nullptr;
}

// Reply bodies nested deeper than this are refused: the JSON reader and the
// walk recurse once per level.
constexpr int kMaxNesting = 256;
WEBSERVICES_EXPORT bool nestingWithinLimit(const char *text);
// Thrown by the readers below at the first container past the limit.
struct NestingTooDeep : std::exception
{
    const char *what() const noexcept override { return "JSON nested too deeply"; }
};

// No bound on the children of a reply's root.
constexpr int kAllElements = -1;

// Reads text (up to its NUL) into root exactly as Boost's read_json does,
// straight from the bytes: no copy of the body on the way. False when the
// text is not one JSON document or nests deeper than kMaxNesting.
// With maxElements set, the root keeps only its first maxElements children
// (array elements or object members): the rest is still parsed, so the text
// is accepted or refused as without the bound, but nothing of it is built;
// ignored receives how many children were left out.
WEBSERVICES_EXPORT bool readTree(const char *text, Node &root, int maxElements = kAllElements,
                                 int *ignored = nullptr);

// The one warning of a reply that held more elements than its request sent.
WEBSERVICES_EXPORT void reportIgnoredElements(int ignored, int kept);

WEBSERVICES_EXPORT void reportNotJson(const char *body);
WEBSERVICES_EXPORT void reportStatus();

// Debug trace of one scalar (secrets redacted); prints only with the switch on.
WEBSERVICES_EXPORT void trace(int level, const std::string &key, const std::string &value);
WEBSERVICES_EXPORT void traceHeader(int level, const char *word, int oneBased);
// Trace of an address: scheme, host and path only, since a presigned query
// carries its signature.
WEBSERVICES_EXPORT void traceUrl(int level, const std::string &key, const std::string &url);

// A key -> field table entry of a record R.
template <class R>
struct Field
{
    enum Rule { Text, NullAwareText, Bool, Int, Double };
    const char *key;
    Rule rule;
    QString R::*textField = nullptr;
    bool R::*boolField = nullptr;
    int R::*intField = nullptr;
    double R::*doubleField = nullptr;
    size_t keyLength = std::char_traits<char>::length(key);

    bool named(const std::string &name) const
    {
        return name.size() == keyLength && std::char_traits<char>::compare(name.data(), key, keyLength) == 0;
    }
};

template <class R> Field<R> textField(const char *key, QString R::*f) { return {key, Field<R>::Text, f}; }
template <class R> Field<R> nullAwareField(const char *key, QString R::*f) { return {key, Field<R>::NullAwareText, f}; }
template <class R> Field<R> boolField(const char *key, bool R::*f) { return {key, Field<R>::Bool, nullptr, f}; }
template <class R> Field<R> intField(const char *key, int R::*f) { return {key, Field<R>::Int, nullptr, nullptr, f}; }
template <class R> Field<R> doubleField(const char *key, double R::*f) { return {key, Field<R>::Double, nullptr, nullptr, nullptr, f}; }

// Assigns the value of key (a node or its data) to the matching field of
// record; false when the table does not know the key.
template <class R, class Table, class Value>
bool assignField(const Table &table, R &record, const std::string &key, const Value &value)
{
    const std::string &node = dataOf(value);
    for (const Field<R> &f : table) {
        if (!f.named(key))
            continue;
        switch (f.rule) {
        case Field<R>::Text: record.*(f.textField) = text(node); break;
        case Field<R>::NullAwareText: assignNullAware(record.*(f.textField), node); break;
        case Field<R>::Bool: record.*(f.boolField) = flag(node); break;
        case Field<R>::Int: record.*(f.intField) = integer(node); break;
        case Field<R>::Double: record.*(f.doubleField) = real(node); break;
        }
        return true;
    }
    return false;
}

// Assigns through the table and traces what it assigned.
template <class R, class Table>
void assignTraced(const Table &table, R &record, const std::string &key, const Node &node, int level)
{
    if (assignField(table, record, key, node))
        trace(level, key, node.data());
}

// Appends a default record to list and gives its position: an element is
// filled at the place it was appended, never at one that belongs to another.
template <class L>
int appendDefault(L &list)
{
    list.append(typename L::value_type());
    return int(list.size()) - 1;
}

// Position given to a nested node that is not an array element: one past the
// end, so keys of an object sent where an array belongs address nothing.
template <class L>
int pastEnd(const L &list)
{
    return int(list.size());
}

// Appends the value text of every element of an array node.
WEBSERVICES_EXPORT void appendTexts(QStringList &list, const Node &array, int level, const char *word);

} // namespace parser
} // namespace ws

#endif // PARSER_VALUES_H
