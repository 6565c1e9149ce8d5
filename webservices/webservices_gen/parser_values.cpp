#include "parser_values.h"

#include "ws_log_p.h"

#include <cstdio>

namespace ws {
namespace parser {

QString text(const Node &node)
{
    return QString::fromUtf8(node.data().c_str());
}

bool flag(const Node &node)
{
    return node.data() == "true";
}

int integer(const Node &node)
{
    return text(node).toInt(nullptr, 10);
}

double real(const Node &node)
{
    return text(node).toDouble();
}

void assignNullAware(QString &field, const Node &node)
{
    if (node.data() != "null")
        field = text(node);
}

bool nestingWithinLimit(const char *text)
{
    int depth = 0;
    bool inString = false;
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        if (inString) {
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
            --depth;
        }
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
