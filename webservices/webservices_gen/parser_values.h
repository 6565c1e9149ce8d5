#ifndef PARSER_VALUES_H
#define PARSER_VALUES_H

#include "webservices_global.h"
#include "ws_debug.h"

#include <boost/property_tree/ptree.hpp>

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

namespace ws {

namespace parser {

using Node = boost::property_tree::ptree;

// Conversion rules from a node's value text.
WEBSERVICES_EXPORT QString text(const Node &node);
WEBSERVICES_EXPORT bool flag(const Node &node);          // exactly "true"
WEBSERVICES_EXPORT int integer(const Node &node);        // base 10, else 0
WEBSERVICES_EXPORT double real(const Node &node);        // else 0
// Null-aware text: a JSON null (stored as "null") leaves the field as it is.
WEBSERVICES_EXPORT void assignNullAware(QString &field, const Node &node);

// A JSON array element has an empty key.
inline bool isElement(const std::string &key) { return key.empty(); }

// The list element at index, or null when the reply put a key where no
// element has been appended: such keys are skipped.
template <class L>
auto at(L &list, int index) -> decltype(&list[0])
{
    return (index >= 0 && index < list.size()) ? &list[index] : nullptr;
}

// Reply bodies nested deeper than this are refused before parsing: the
// JSON reader and the walk recurse once per level.
constexpr int kMaxNesting = 256;
WEBSERVICES_EXPORT bool nestingWithinLimit(const char *text);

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
};

template <class R> Field<R> textField(const char *key, QString R::*f) { return {key, Field<R>::Text, f}; }
template <class R> Field<R> nullAwareField(const char *key, QString R::*f) { return {key, Field<R>::NullAwareText, f}; }
template <class R> Field<R> boolField(const char *key, bool R::*f) { return {key, Field<R>::Bool, nullptr, f}; }
template <class R> Field<R> intField(const char *key, int R::*f) { return {key, Field<R>::Int, nullptr, nullptr, f}; }
template <class R> Field<R> doubleField(const char *key, double R::*f) { return {key, Field<R>::Double, nullptr, nullptr, nullptr, f}; }

// Assigns the value of key to the matching field of record; false when the
// table does not know the key.
template <class R, class Table>
bool assignField(const Table &table, R &record, const std::string &key, const Node &node)
{
    for (const Field<R> &f : table) {
        if (key != f.key)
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
