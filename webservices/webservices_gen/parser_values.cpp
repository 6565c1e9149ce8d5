/*
 * Converts a JSON node's value text into Qt values, parses reply text into a property tree, and
 * writes debug traces of parsed values. Deep nesting is refused twice. nestingWithinLimit is a
 * cheap scan made before parsing, and readTree's tree builder counts depth again while read_json's
 * parser recurses. The trace functions print only when kDebugTrace is on, indent one tab per
 * level, and hide values of secret-named keys and the query part of addresses.
 */
#include "parser_values.h"

#include "ws_log_p.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/json_parser/detail/read.hpp>

#include <cstdio>
#include <cstring>
#include <exception>

namespace ws {
namespace parser {

QString text(const std::string &data)
{
    return QString::fromUtf8(data.c_str());
}

bool flag(const std::string &data)
{
    // Only the exact text "true" counts as true: "True" or "1" gives false.
    return data == "true";
}

int integer(const std::string &data)
{
    // QString::toInt gives 0 when the whole text is not a base-10 number, so "12a" gives 0.
    return text(data).toInt(nullptr, 10);
}

double real(const std::string &data)
{
    return text(data).toDouble();
}

void assignNullAware(QString &field, const std::string &data)
{
    // A JSON null and a string holding "null" both arrive as this text, and both leave the field
    // as it was.
    if (data != "null")
        field = text(data);
}

bool nestingWithinLimit(const char *text)
{
    int depth = 0;
    bool inString = false;
    // Counts brackets outside string literals only, so "[" inside a value never adds depth.
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        if (inString) {
            // A backslash skips the character after it, so \" does not end the string; the p[1]
            // check stops it from stepping past the terminating NUL.
            if (c == '\\' && p[1])
                ++p;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxNesting)
                return false;
        } else if (c == '}' || c == ']') {
            // Stray closers only lower the count; this scan does not judge whether the text is
            // well formed.
            --depth;
        }
    }
    return true;
}

namespace {

namespace detail = boost::property_tree::json_parser::detail;

// read_json's tree builder, refusing to nest deeper than the limit (the
// parser recurses once per level).
class LimitedTreeBuilder : public detail::standard_callbacks<Node>
{
public:
    void on_begin_array()
    {
        enter();
        standard_callbacks::on_begin_array();
    }
    void on_begin_object()
    {
        enter();
        standard_callbacks::on_begin_object();
    }
    void on_end_array()
    {
        --mDepth;
        standard_callbacks::on_end_array();
    }
    void on_end_object()
    {
        --mDepth;
        standard_callbacks::on_end_object();
    }

private:
    void enter()
    {
        // The 257th nested opener throws and ends the parse before it recurses any deeper.
        if (++mDepth > kMaxNesting)
            throw NestingTooDeep();
    }
    int mDepth = 0;
};

} // namespace

bool readTree(const char *text, Node &root)
{
    // read_json's own parser and tree builder, fed from the bytes in place
    // instead of through a stream holding a copy of them.
    try {
        LimitedTreeBuilder callbacks;
        detail::encoding<char> encoding;
        // The end pointer comes from strlen, so text must be NUL-terminated and nothing after the
        // first NUL is read.
        detail::read_json_internal(text, text + std::strlen(text), encoding, callbacks, std::string());
        // Swapping hands over the built tree without copying it, and root changes only on success.
        root.swap(callbacks.output());
    } catch (const std::exception &) {
        // Any parse error or nesting refusal leaves root untouched.
        return false;
    }
    return true;
}

void reportNotJson(const char *body)
{
    // A reply that is not JSON may still hold an address with its signature.
    gen__log_write("ERROR", GEN_MSG(4018, "Error: service reply \"%s\" has not json format!\n"),
                   withoutUrlSecrets(QString::fromUtf8(body)).constData());
}

void reportStatus()
{
    WS_STATUS_CHECK();
}

void trace(int level, const std::string &key, const std::string &value)
{
    if (!kDebugTrace)
        return;
    const QByteArray shown = isSecretName(QByteArray::fromStdString(key))
        ? redacted(QByteArray::fromStdString(value)) : QByteArray::fromStdString(value);
    // A negative level is treated as 0 tabs.
    std::printf("%s%s: %s\n", std::string(size_t(level > 0 ? level : 0), '\t').c_str(), key.c_str(),
                shown.constData());
}

void traceHeader(int level, const char *word, int oneBased)
{
    if (!kDebugTrace)
        return;
    std::printf("%s%s%d:\n", std::string(size_t(level > 0 ? level : 0), '\t').c_str(), word, oneBased);
}

void traceUrl(int level, const std::string &key, const std::string &url)
{
    if (!kDebugTrace)
        return;
    std::printf("%s%s: %s\n", std::string(size_t(level > 0 ? level : 0), '\t').c_str(), key.c_str(),
                withoutUrlSecrets(QString::fromStdString(url)).constData());
}

void appendTexts(QStringList &list, const Node &array, int level, const char *word)
{
    // n is one-based, so the first element is traced as "<word>1".
    int n = 0;
    for (const auto &element : array) {
        ++n;
        if (kDebugTrace)
            std::printf("%s%s%d: %s\n", std::string(size_t(level > 0 ? level : 0), '\t').c_str(), word, n,
                        element.second.data().c_str());
        list.append(text(element.second));
    }
}

} // namespace parser
} // namespace ws
