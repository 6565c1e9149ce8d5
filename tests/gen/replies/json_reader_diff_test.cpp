// The reply reader that works on the body in place, and the validation reader
// that skips the tree, against what they stand in for: Boost's read_json on a
// stream, and a walk of the reply's tree as every other parser reads its
// reply. Inputs are every raw-string fixture of the tests plus generated and
// mutated bodies.
#include "log_capture.h"
#include "parts_parsers.h"
#include "sanitizers.h"

#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Generated bodies per test. The sanitizer builds read a quarter: the same
// shapes and verdicts, at a fraction of a cost that grows twentyfold there;
// the fuzz targets go on where these stop.
constexpr int kRounds = kSanitized ? 375 : 1500;

// What read_json on a stream makes of a body read as a C string; false when it refuses it.
bool streamTree(const std::string &body, boost::property_tree::ptree &tree)
{
    const std::string text(body.c_str());
    if (!ws::parser::nestingWithinLimit(text.c_str()))
        return false;
    try {
        std::istringstream stream(text);
        boost::property_tree::read_json(stream, tree);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

QString dump(const QList<GenPartValidation> &lines)
{
    QString out;
    QTextStream s(&out);
    for (const GenPartValidation &l : lines) {
        s << "line " << l.id << '|' << l.parentId << '|' << l.mpn << '|' << l.cpn << '|' << l.manufacturer << '|'
          << l.mcode << '|' << l.description << '|' << l.type << '\n';
        const ManufacturerValidation &v = l.manufValidation;
        s << "  manuf " << v.name << '|' << v.matchType << '|' << v.valid << '|' << v.matches.ids.join(',') << '|'
          << v.matches.descriptions.join(',') << '|' << v.matches.types.join(',') << '\n';
        for (const GenPossiblePart &p : l.possibleParts)
            s << "  part " << p.mpn << '|' << p.mcode << '|' << p.id << '|' << p.pkgName << '|' << p.pkgId << '|'
              << p.reason << '|' << p.location << '|' << p.status << '|' << p.recommended << '\n';
    }
    return out;
}

// The reference reading of a validation reply: a walk of its tree, context by
// context, as the other parsers walk theirs (and as the library read these
// replies before it streamed them).
using Ptree = boost::property_tree::ptree;
using namespace ws::parts_fields;

// Fields go to the part at position part when there is one by then: the
// list's own keys (part = its size when the walk entered it) land on a part
// one of its elements appended before them, as in every walk of this shape.
void walkPossibleParts(GenPartValidation &line, const Ptree &node, int part)
{
    for (const auto &child : node) {
        if (ws::parser::isElement(child.first)) {
            if (line.possibleParts.size() < ws::kMaxPossibleParts)
                walkPossibleParts(line, child.second, appendDefault(line.possibleParts));
        } else if (GenPossiblePart *current = ws::parser::at(line.possibleParts, part)) {
            assignField(kPossiblePartFields, *current, child.first, child.second);
        }
    }
}

void walkManufacturer(ManufacturerValidation &validation, const Ptree &node)
{
    for (const auto &child : node) {
        if (child.first != "matches") {
            assignField(kLineManufValidationFields, validation, child.first, child.second);
            continue;
        }
        for (const auto &match : child.second) {
            if (ws::parser::isElement(match.first) && validation.matches.ids.size() < ws::kMaxManufacturerMatches)
                appendMatch(validation.matches, kLineMatchFields, match.second, 0);
        }
    }
}

void walkValidation(const Ptree &root, QList<GenPartValidation> &lines)
{
    for (const auto &element : root) {
        if (!ws::parser::isElement(element.first))
            continue;
        GenPartValidation &line = lines[appendDefault(lines)];
        for (const auto &child : element.second) {
            if (child.first == "manufacturerValidation")
                walkManufacturer(line.manufValidation, child.second);
            else if (child.first == "possibleParts")
                walkPossibleParts(line, child.second, pastEnd(line.possibleParts));
            else
                assignField(kBomLineFields, line, child.first, child.second);
        }
    }
}

// The reference reading of a whole body, with the parser's bound on the root's elements.
int walkedReply(const QByteArray &body, QList<GenPartValidation> &lines, int max = ws::parser::kAllElements)
{
    Ptree root;
    if (!ws::parser::readTree(body.constData(), root, max))
        return ws::ErrNotJson;
    walkValidation(root, lines);
    return 0;
}

// Both readers on one body: the same verdict, the same tree, the same records.
// Gives the verdict.
bool expectSameReading(const std::string &body, const std::string &name)
{
    SCOPED_TRACE(name);
    boost::property_tree::ptree expected, actual;
    const bool expectedOk = streamTree(body, expected);
    const bool actualOk = ws::parser::readTree(body.c_str(), actual);
    EXPECT_EQ(actualOk, expectedOk) << body.substr(0, 300);
    if (expectedOk) {
        EXPECT_TRUE(actual == expected) << body.substr(0, 300);
    }

    PartsValidationRespParcer parser;
    QList<GenPartValidation> walked, streamed;
    walked.append(GenPartValidation()); // a result that already holds a record keeps it
    streamed.append(GenPartValidation());
    const QByteArray bytes(body.data(), int(body.size()));
    const int walkStatus = walkedReply(bytes, walked);
    const int streamStatus = parser.parseReply(bytes, streamed);
    EXPECT_EQ(streamStatus, walkStatus) << body.substr(0, 300);
    EXPECT_EQ(dump(streamed).toStdString(), dump(walked).toStdString()) << body.substr(0, 300);
    return expectedOk;
}

// The tree of body with the root's children after the first max left out.
boost::property_tree::ptree firstChildren(const boost::property_tree::ptree &tree, int max)
{
    boost::property_tree::ptree out;
    out.data() = tree.data();
    int n = 0;
    for (const auto &child : tree) {
        if (n++ >= max)
            break;
        out.push_back(child);
    }
    return out;
}

// Both readers with a bound of max root elements: the verdict of the
// unbounded reading, the tree cut after max children with the rest counted,
// and the same records from the walk of the cut tree and from the streaming
// reader.
void expectSameBoundedReading(const std::string &body, int max, const std::string &name)
{
    SCOPED_TRACE(name + ", at most " + std::to_string(max));
    boost::property_tree::ptree full, bounded;
    const bool fullOk = streamTree(body, full);
    int ignored = -1;
    ASSERT_EQ(ws::parser::readTree(body.c_str(), bounded, max, &ignored), fullOk) << body.substr(0, 300);
    if (fullOk) {
        EXPECT_TRUE(bounded == firstChildren(full, max)) << body.substr(0, 300);
        EXPECT_EQ(ignored, std::max(0, int(full.size()) - max)) << body.substr(0, 300);
    }

    PartsValidationRespParcer parser;
    parser.limitElements(max);
    QList<GenPartValidation> walked, streamed;
    const QByteArray bytes(body.data(), int(body.size()));
    const int walkStatus = walkedReply(bytes, walked, max);
    const int streamStatus = parser.parseReply(bytes, streamed);
    EXPECT_EQ(streamStatus, walkStatus) << body.substr(0, 300);
    EXPECT_LE(walked.size(), max);
    EXPECT_EQ(dump(streamed).toStdString(), dump(walked).toStdString()) << body.substr(0, 300);
}

// Every raw-string literal of the tests' sources: the JSON fixtures among them.
std::vector<std::string> testFixtures()
{
    std::vector<std::string> out;
    const QRegularExpression raw(QStringLiteral("R\"([^(\\s]*)\\((.*?)\\)\\1\""),
                                 QRegularExpression::DotMatchesEverythingOption);
    QDirIterator it(QStringLiteral(TESTS_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(file.readAll());
        for (auto m = raw.globalMatch(source); m.hasNext();)
            out.push_back(m.next().captured(2).toStdString());
    }
    return out;
}

// Random bodies shaped like validation replies, with the shapes a service
// should not send mixed in: containers where scalars belong and the reverse,
// empty and repeated member names, escapes, NULs, odd numbers.
class BodyGenerator
{
public:
    explicit BodyGenerator(unsigned seed) : mRandom(seed) {}

    std::string body()
    {
        std::string out;
        if (pick(10) == 0)
            value(out, 0);
        else
            lines(out);
        return out;
    }

    // A copy of body with one random fault: cut, byte replaced, byte inserted or removed.
    std::string mutated(std::string body)
    {
        static const std::string bytes = "{}[],:\"\\ 0-1eE.tfn\x01\xff";
        if (body.empty())
            return body;
        const size_t at = size_t(pick(int(body.size())));
        switch (pick(4)) {
        case 0: body.resize(at); break;
        case 1: body[at] = bytes[size_t(pick(int(bytes.size())))]; break;
        case 2: body.insert(at, 1, bytes[size_t(pick(int(bytes.size())))]); break;
        default: body.erase(at, 1); break;
        }
        return body;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(mRandom); }

    void lines(std::string &out)
    {
        out += '[';
        for (int i = 0, n = pick(5); i < n; ++i) {
            if (i)
                out += ',';
            object(out, 1, {"id", "parentId", "mpn", "cpn", "manufacturer", "mcode", "description", "type",
                            "manufacturerValidation", "possibleParts", "matches", ""});
        }
        out += ']';
    }

    void object(std::string &out, int depth, const std::vector<const char *> &keys)
    {
        out += '{';
        for (int i = 0, n = pick(8); i < n; ++i) {
            if (i)
                out += ',';
            const std::string key = pick(12) == 0 ? "other" : keys[size_t(pick(int(keys.size())))];
            out += '"' + key + "\":";
            member(out, key, depth + 1);
        }
        out += '}';
    }

    void member(std::string &out, const std::string &key, int depth)
    {
        const bool odd = pick(8) == 0;
        if (key == "manufacturerValidation" && !odd)
            return object(out, depth, {"name", "matchType", "valid", "matches", "id", ""});
        if ((key == "matches" || key == "possibleParts") && !odd) {
            out += '[';
            for (int i = 0, n = pick(key == "matches" ? 14 : 6); i < n; ++i) {
                if (i)
                    out += ',';
                if (key == "matches")
                    object(out, depth + 1, {"id", "description", "type", ""});
                else
                    object(out, depth + 1, {"mpn", "mcode", "id", "pkgName", "pkgId", "reason", "location", "status",
                                            "recommended", ""});
            }
            out += ']';
            return;
        }
        value(out, depth);
    }

    void value(std::string &out, int depth)
    {
        static const char *const scalars[] = {
            "\"x\"", "\"null\"", "null", "true", "false", "\"true\"", "\"True\"", "0", "-12", "3.5e2", "1E-3",
            "\"42\"", "\"abc\"", "\"\"", "\"a\\\"b\\\\c\"", "\"\\u00e9\\u20ac\"", "\"nul\\u0000after\"",
            "\"\\ud83d\\ude00\"", "\"tab\\tnew\\nline\"", "12345678901234567890", "\"\xc3\xa9t\xc3\xa9\""};
        const int kind = depth > 6 ? 0 : pick(10);
        if (kind < 7) {
            out += scalars[pick(int(sizeof scalars / sizeof *scalars))];
        } else if (kind < 9) {
            object(out, depth, {"id", "mpn", "name", "valid", "matches", "possibleParts", ""});
        } else {
            out += '[';
            for (int i = 0, n = pick(4); i < n; ++i) {
                if (i)
                    out += ',';
                value(out, depth + 1);
            }
            out += ']';
        }
    }

    std::mt19937 mRandom;
};

TEST(JsonReaderDiffTest, EveryTestFixtureReadsTheSame)
{
    const std::vector<std::string> fixtures = testFixtures();
    ASSERT_GT(fixtures.size(), 100u); // the sources were found
    LogCapture log;
    for (size_t i = 0; i < fixtures.size(); ++i)
        expectSameReading(fixtures[i], "fixture " + std::to_string(i));
}

TEST(JsonReaderDiffTest, GeneratedAndMutatedBodiesReadTheSame)
{
    BodyGenerator generate(20261213);
    LogCapture log;
    int accepted = 0, rejected = 0;
    for (int i = 0; i < kRounds; ++i) {
        const std::string body = generate.body();
        for (const std::string &b : {body, generate.mutated(body)}) {
            (expectSameReading(b, "case " + std::to_string(i)) ? accepted : rejected) += 1;
            if (HasFailure())
                return;
        }
    }
    // Both verdicts were exercised, not only one.
    EXPECT_GT(accepted, kRounds * 2 / 3);
    EXPECT_GT(rejected, kRounds / 3);
}

TEST(JsonReaderDiffTest, EdgeBodiesReadTheSame)
{
    const std::vector<std::string> bodies = {
        "", " ", "[]", "{}", "null", "\"text\"", "12", "[1,2", "[] []", "[],", "{\"a\":1,}", "[1,]", "[01]",
        "[1.]", "[-]", "[\"\\x\"]", "[\"\\ud800\"]", "[\"a\nb\"]", "\xef\xbb\xbf[]", "[\"\xff\"]",
        std::string("[{\"mpn\":\"a\"}]\0garbage", 22), "[{\"\":{\"mpn\":\"m\"},\"possibleParts\":{\"\":{},\"mpn\":\"p\"}}]",
        "[{\"possibleParts\":[[{\"mpn\":\"deep\"}],{\"\":{\"mpn\":\"x\"}}]}]",
        "[{\"manufacturerValidation\":[{\"matches\":1}],\"matches\":[{\"id\":\"1\"}]}]",
        "[{\"manufacturerValidation\":{\"matches\":[1,{\"id\":{\"x\":1}},[\"a\"]],\"valid\":{}}}]",
        std::string(256, '[') + std::string(256, ']'), std::string(257, '[') + std::string(257, ']'),
    };
    LogCapture log;
    for (size_t i = 0; i < bodies.size(); ++i)
        expectSameReading(bodies[i], "edge " + std::to_string(i));
}

} // namespace

namespace {

// A bound on the root's elements changes nothing but what is built: the
// same verdicts, the first elements whole, the rest counted and not read
// into records, whatever the root holds (arrays, objects, scalars, nesting).
TEST(JsonReaderDiffTest, BoundedReadingsKeepTheFirstElements)
{
    std::vector<std::string> bodies = testFixtures();
    BodyGenerator generate(20260315);
    for (int i = 0; i < kRounds / 5; ++i) {
        const std::string body = generate.body();
        bodies.push_back(body);
        bodies.push_back(generate.mutated(body));
    }
    for (const char *edge : {"[]", "{}", "7", "\"t\"", "[1,\"a\",null,true,[2],{\"b\":3}]",
                             "{\"a\":1,\"a\":{\"x\":[1]},\"b\":\"s\",\"c\":[],\"d\":null}", "[{},{},{}",
                             "[{\"cpn\":\"1\"},{\"cpn\":\"2\"},{\"cpn\":\"3\"}] x"})
        bodies.push_back(edge);
    LogCapture log;
    for (size_t i = 0; i < bodies.size(); ++i) {
        for (int max : {0, 1, 2}) {
            expectSameBoundedReading(bodies[i], max, "body " + std::to_string(i));
            if (HasFailure())
                return;
        }
    }
}

} // namespace
