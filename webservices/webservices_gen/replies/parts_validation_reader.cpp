#include "parts_validation_reader.h"

#include "parts_parsers.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/json_parser/detail/read.hpp>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace ws {
namespace parser {

namespace {

using namespace ws::parts_fields;

// What the walk does with the children of one container of the reply.
enum class Handler { Walk, Match, Skip };

// How the children of one node are handled: the walk's position as parse()
// receives it.
struct Plan
{
    Handler handler = Handler::Skip;
    int context = 0;
    int index = 0;
    int subIndex = 0;
    int subSubIndex = 0;
};

struct Frame
{
    Plan plan;
    int level = 0;            // depth below the root, for the debug trace
    int elements = 0;         // elements that made a record, for the trace's headers
    bool object = false;
    bool expectKey = false;   // object: the next string is a member name
    std::string key;          // name of the member being read ("" in arrays)
    MatchEntry entry;         // Match: the match element being read
};

// Event handler for read_json's parser: applies, child by child in document
// order, the reading of a validation reply as a walk of its tree would (the
// reply's content at the place the walk meets it). A container's value text
// in a tree is "": scalar fields given a container get that, and its content
// is skipped. With the debug trace on, prints what the other parsers print
// for their trees: a header per element, each field set, by depth.
class Reader
{
public:
    using char_type = char;

    Reader(QList<GenPartValidation> &lines, int maxLines) : mLines(lines), mMaxLines(maxLines)
    {
        mStack.reserve(16);
    }

    int ignored() const { return mIgnored; }

    void on_null() { scalar(kNull); }
    void on_boolean(bool b) { scalar(b ? kTrue : kFalse); }
    template <typename Range>
    void on_number(Range units)
    {
        mValue.assign(units.begin(), units.end());
        scalar(mValue);
    }
    void on_begin_number() { mValue.clear(); }
    void on_digit(char c) { mValue += c; }
    void on_end_number() { scalar(mValue); }

    void on_begin_string()
    {
        mInKey = !mStack.empty() && mStack.back().object && mStack.back().expectKey;
        target().clear();
    }
    template <typename Range>
    void on_code_units(Range units)
    {
        target().append(units.begin(), units.end());
    }
    void on_code_unit(char c) { target() += c; }
    void on_end_string()
    {
        if (mInKey) {
            mInKey = false;
            mStack.back().expectKey = false;
            return;
        }
        scalar(mValue);
    }

    void on_begin_array() { open(false); }
    void on_begin_object() { open(true); }
    void on_end_array() { close(); }
    void on_end_object() { close(); }

private:
    static const std::string kNull, kTrue, kFalse, kEmpty;

    std::string &target() { return mInKey ? mStack.back().key : mValue; }

    const std::string &childKey() const { return mStack.back().object ? mStack.back().key : kEmpty; }

    void valueDone()
    {
        if (!mStack.empty() && mStack.back().object)
            mStack.back().expectKey = true;
    }

    void scalar(const std::string &data)
    {
        if (!mStack.empty())
            child(data, true);
        valueDone();
    }

    void open(bool object)
    {
        // The parser recurses once per level.
        if (int(mStack.size()) >= kMaxNesting)
            throw NestingTooDeep();
        Plan plan;
        if (mStack.empty())
            plan.handler = Handler::Walk; // the root, context 0
        else
            plan = child(kEmpty, false);
        const int level = mStack.empty() ? 0 : mStack.back().level + 1;
        mStack.emplace_back();
        Frame &frame = mStack.back();
        frame.plan = plan;
        frame.level = level;
        frame.object = object;
        frame.expectKey = object;
    }

    void close()
    {
        Frame &frame = mStack.back();
        if (frame.plan.handler == Handler::Match) {
            if (GenPartValidation *line = at(mLines, frame.plan.index))
                appendEntry(line->manufValidation.matches, frame.entry);
        }
        mStack.pop_back();
        valueDone();
    }

    static void appendEntry(ManufacturerMatches &matches, const MatchEntry &entry)
    {
        matches.ids.append(entry.id);
        matches.descriptions.append(entry.description);
        matches.types.append(entry.type);
    }

    // One child of the innermost container (data: its value text): its side
    // effects at the place the walk meets it, and how a container child's own
    // children are handled.
    Plan child(const std::string &data, bool isScalar)
    {
        Frame &parentFrame = mStack.back();
        const Plan &parent = parentFrame.plan;
        const std::string &key = childKey();
        Plan next;
        const int level = parentFrame.level;
        const auto assign = [&](const auto &table, auto &record) {
            if (assignField(table, record, key, data) && kDebugTrace)
                trace(level, key, data);
        };
        const auto header = [&](const char *word) {
            ++parentFrame.elements;
            if (kDebugTrace)
                traceHeader(level, word, parentFrame.elements);
        };
        if (parent.handler == Handler::Match) {
            assign(kLineMatchFields, parentFrame.entry);
            return next;
        }
        if (parent.handler != Handler::Walk)
            return next;

        const auto walk = [&](int context, int index, int subSubIndex) {
            next.handler = Handler::Walk;
            next.context = context;
            next.index = index;
            next.subIndex = parent.subIndex;
            next.subSubIndex = subSubIndex;
        };
        GenPartValidation *line = at(mLines, parent.index);
        switch (parent.context) {
        case CtxPartsRoot:
            // Past the bound an element is skipped whole: no line, and its
            // content only read through.
            if (!isElement(key))
                break;
            if (mMaxLines >= 0 && mLines.size() >= mMaxLines) {
                ++mIgnored;
            } else {
                header("part ");
                walk(CtxBomLine, appendDefault(mLines), parent.subSubIndex);
            }
            break;
        case CtxBomLine:
            if (!line)
                break;
            if (key == "manufacturerValidation")
                walk(CtxManufValidation, parent.index, parent.subSubIndex);
            else if (key == "possibleParts")
                walk(CtxPossibleParts, parent.index, pastEnd(line->possibleParts));
            else
                assign(kBomLineFields, *line);
            break;
        case CtxManufValidation:
            if (!line)
                break;
            if (key == "matches")
                walk(CtxManufMatches, parent.index, parent.subSubIndex);
            else
                assign(kLineManufValidationFields, line->manufValidation);
            break;
        case CtxManufMatches:
            // The hosts keep a fixed number of matches per line; later ones are dropped whole.
            if (line && isElement(key) && line->manufValidation.matches.ids.size() < kMaxManufacturerMatches) {
                header("manufacturer match ");
                if (isScalar) {
                    // A scalar element is a match without keys: an empty entry in each list.
                    appendEntry(line->manufValidation.matches, MatchEntry());
                } else {
                    next.handler = Handler::Match;
                    next.index = parent.index;
                }
            }
            break;
        case CtxPossibleParts:
            if (!line)
                break;
            if (isElement(key)) {
                if (line->possibleParts.size() < kMaxPossibleParts) {
                    header("possible Part ");
                    walk(CtxPossibleParts, parent.index, appendDefault(line->possibleParts));
                }
            } else if (GenPossiblePart *part = at(line->possibleParts, parent.subSubIndex)) {
                assign(kPossiblePartFields, *part);
            }
            break;
        default:
            break;
        }
        return next;
    }

    QList<GenPartValidation> &mLines;
    const int mMaxLines;
    int mIgnored = 0;
    std::vector<Frame> mStack;
    std::string mValue;
    bool mInKey = false;
};

const std::string Reader::kNull = "null";
const std::string Reader::kTrue = "true";
const std::string Reader::kFalse = "false";
const std::string Reader::kEmpty;

} // namespace

bool readBomValidation(const char *text, QList<GenPartValidation> &lines, int maxLines, int *ignored)
{
    namespace detail = boost::property_tree::json_parser::detail;
    QList<GenPartValidation> read;
    try {
        Reader reader(read, maxLines);
        detail::encoding<char> encoding;
        detail::read_json_internal(text, text + std::strlen(text), encoding, reader, std::string());
        if (ignored)
            *ignored = reader.ignored();
    } catch (const std::exception &) {
        return false;
    }
    if (lines.isEmpty())
        lines.swap(read);
    else
        lines.append(read);
    return true;
}

} // namespace parser
} // namespace ws
