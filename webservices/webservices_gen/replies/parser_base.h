#ifndef PARSER_BASE_H
#define PARSER_BASE_H

#include "parser_values.h"
#include "ws_status.h"

#include <boost/property_tree/ptree.hpp>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdio>
#include <utility>

// Reads a JSON reply body into a tree and walks it into a typed result.
// Concrete parsers implement parse(); a parser object lives on the stack of
// one call and holds no state beyond the node being walked.
template <class T>
class ParserBase
{
public:
    using Result = T;

    virtual int parseReply(const QByteArray &body, T &result);
    virtual int parse(T &result, int index, int subIndex, int subSubIndex, int level, int context) = 0;

    // Reads at most max elements of the reply's root: a reply answering a
    // list the request sent makes no more records than it sent. Elements
    // past them are never built; one warning says how many were ignored.
    void limitElements(int max) { mMaxElements = max; }

protected:
    ParserBase() = default;
    ~ParserBase() = default;

    // Walks the children of node with parse(), restoring tree afterwards.
    int descend(const boost::property_tree::ptree &node, T &result, int index, int subIndex, int subSubIndex,
                int level, int context)
    {
        const boost::property_tree::ptree *saved = tree;
        tree = &node;
        const int status = parse(result, index, subIndex, subSubIndex, level, context);
        tree = saved;
        return status;
    }

    // After a read: the warning for what the bound left out, if anything.
    void reportIgnored(int ignored) const
    {
        if (ignored > 0)
            ws::parser::reportIgnoredElements(ignored, mMaxElements);
    }

    const boost::property_tree::ptree *tree = nullptr;
    int mMaxElements = ws::parser::kAllElements;
};

template <class T>
int ParserBase<T>::parseReply(const QByteArray &body, T &result)
{
    // The body is read as a C string: up to its first NUL byte.
    const char *text = body.constData();
    boost::property_tree::ptree root;
    int ignored = 0;
    if (!ws::parser::readTree(text, root, mMaxElements, &ignored)) {
        ws::parser::reportNotJson(text);
        return ws::ErrNotJson;
    }
    reportIgnored(ignored);

    if (ws::kDebugTrace)
        std::printf("PARSING REQUEST REPLY START >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n");
    tree = &root;
    const int status = parse(result, 0, 0, 0, 0, 0);
    tree = nullptr;
    if (status != 0) {
        ws::parser::reportStatus();
        return status;
    }
    if (ws::kDebugTrace)
        std::printf("PARSING REQUEST REPLY END <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
    return 0;
}

// Declares the parser Name##T<T = result type> with its parse(), defined
// beside it, and Name, the parser of that result type. The result type may
// hold commas (QPair<QString, QString>).
#define WS_DECLARE_PARSER(Name, ...)                                                                       \
    template <class T = __VA_ARGS__>                                                                     \
    class Name##T : public ParserBase<T>                                                                 \
    {                                                                                                    \
    public:                                                                                              \
        int parse(T &result, int index, int subIndex, int subSubIndex, int level, int context) override; \
    };                                                                                                   \
    using Name = Name##T<>

// Every member of the root, in document order, as (key, value text); no recursion.
template <class T = QList<QPair<QString, QString>>>
class StrPairsListRespParcerT : public ParserBase<T>
{
public:
    int parse(T &result, int, int, int, int level, int) override
    {
        for (const auto &child : *this->tree) {
            ws::parser::trace(level, child.first, child.second.data());
            result.append(qMakePair(QString::fromStdString(child.first), ws::parser::text(child.second)));
        }
        return 0;
    }
};
using StrPairsListRespParcer = StrPairsListRespParcerT<>;

#endif // PARSER_BASE_H
