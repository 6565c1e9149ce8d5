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
    return data == "true";
}

int integer(const std::string &data)
{
    return text(data).toInt(nullptr, 10);
}

double real(const std::string &data)
{
    return text(data).toDouble();
}

void assignNullAware(QString &field, const std::string &data)
{
    if (data != "null")
        field = text(data);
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

namespace {

namespace detail = boost::property_tree::json_parser::detail;

// read_json's tree builder, refusing to nest deeper than the limit (the
// parser recurses once per level) and building at most maxElements children
// of the root: past them it only follows the text until the root closes.
class LimitedTreeBuilder : public detail::standard_callbacks<Node>
{
    using Base = detail::standard_callbacks<Node>;

public:
    explicit LimitedTreeBuilder(int maxElements) : mMaxElements(maxElements) {}

    int ignored() const { return mMaxElements >= 0 && mChildren > mMaxElements ? mChildren - mMaxElements : 0; }

    void on_null()
    {
        if (scalar())
            Base::on_null();
    }
    void on_boolean(bool b)
    {
        if (scalar())
            Base::on_boolean(b);
    }
    template <typename Range>
    void on_number(Range units)
    {
        if (scalar())
            Base::on_number(units);
    }
    void on_begin_number()
    {
        if (begin(false))
            Base::on_begin_number();
    }
    void on_digit(char c)
    {
        if (!mSkipping)
            Base::on_digit(c);
    }
    void on_end_number()
    {
        const bool built = !mSkipping;
        ended();
        if (built)
            Base::on_end_number();
    }
    void on_begin_string()
    {
        if (begin(true))
            Base::on_begin_string();
    }
    template <typename Range>
    void on_code_units(Range units)
    {
        if (!mSkipping)
            Base::on_code_units(units);
    }
    void on_code_unit(char c)
    {
        if (!mSkipping)
            Base::on_code_unit(c);
    }
    void on_end_string()
    {
        const bool built = !mSkipping;
        if (mInName)
            mInName = false;
        else
            ended();
        if (built)
            Base::on_end_string();
    }
    void on_begin_array()
    {
        if (enter(false))
            Base::on_begin_array();
    }
    void on_begin_object()
    {
        if (enter(true))
            Base::on_begin_object();
    }
    void on_end_array()
    {
        if (leave())
            Base::on_end_array();
    }
    void on_end_object()
    {
        if (leave())
            Base::on_end_object();
    }

private:
    // A value (or member name) begins; false when it is not built. A child
    // of the root begins with a value of a root array or with the name of
    // a member of a root object.
    bool begin(bool isString)
    {
        if (mDepth == 1) {
            if (!mRootIsObject) {
                countChild();
            } else if (isString && mExpectName) {
                mExpectName = false;
                mInName = true;
                countChild();
            }
        }
        return !mSkipping;
    }
    // A value has ended: in a root object a member name comes next.
    void ended()
    {
        if (mDepth == 1)
            mExpectName = true;
    }
    bool scalar()
    {
        const bool built = begin(false);
        ended();
        return built;
    }
    void countChild()
    {
        if (++mChildren > mMaxElements && mMaxElements >= 0)
            mSkipping = true;
    }
    bool enter(bool object)
    {
        if (mDepth >= kMaxNesting)
            throw NestingTooDeep();
        if (mDepth == 0) {
            mRootIsObject = object;
            mExpectName = object;
        }
        const bool built = begin(false);
        ++mDepth;
        return built;
    }
    // The root's own end is always built: it closes what was kept.
    bool leave()
    {
        --mDepth;
        ended();
        return !mSkipping || mDepth == 0;
    }

    const int mMaxElements;
    int mDepth = 0;
    int mChildren = 0;
    bool mRootIsObject = false;
    bool mExpectName = false;  // root object: the next string at depth 1 is a member name
    bool mInName = false;      // reading that name
    bool mSkipping = false;    // past the last child kept
};

} // namespace

bool readTree(const char *text, Node &root, int maxElements, int *ignored)
{
    // read_json's own parser and tree builder, fed from the bytes in place
    // instead of through a stream holding a copy of them.
    try {
        LimitedTreeBuilder callbacks(maxElements);
        detail::encoding<char> encoding;
        detail::read_json_internal(text, text + std::strlen(text), encoding, callbacks, std::string());
        root.swap(callbacks.output());
        if (ignored)
            *ignored = callbacks.ignored();
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

void reportIgnoredElements(int ignored, int kept)
{
    gen__log_write("WARNING",
                   GEN_MSG(4030, "Service reply holds %d elements more than the %d the request sent; they are ignored\n"),
                   ignored, kept);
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
