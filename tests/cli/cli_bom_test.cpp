// A BOM longer than one request takes, as an engineer's tool meets it: 2,500 lines made of seeded parts
// (matched, matched through an alias, ambiguous, unknown, a repeat, hostile texts), with blank rows and
// a line break inside a quoted field so that file lines and BOM lines differ. wsctl validates it in
// requests of at most 1,000 lines against the test's own sandbox (whose journal shows the requests),
// numbers every result by its file line, and writes the HTML report and the CSV sheet; the report is
// read back by headless Chromium.
#include "file_io.h"
#include "named_rows.h"
#include "wsctl_run.h"

#include <bom_report.h>
#include <parts_catalogue.h>
#include <sandbox.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

const char kHostile[] = "<script>alert(1)</script>";
const char kFormula[] = "=HYPERLINK(\"http://x\",\"y\")";

struct Planned
{
    int fileLine = 0;
    std::string category;
    std::string mpn, maker;
    int duplicateOf = 0;
};

struct GeneratedBom
{
    std::string text;
    std::vector<Planned> lines;
    std::map<std::string, int> counts;
};

std::string csvQuoted(const std::string &s)
{
    std::string out = "\"";
    for (const char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string key(const std::string &mpn)
{
    std::string out;
    for (const unsigned char c : mpn)
        if (std::isalnum(c))
            out += static_cast<char>(std::toupper(c));
    return out;
}

bool plain(const std::string &mpn)
{
    for (const unsigned char c : mpn)
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '/')
            return false;
    return !mpn.empty() && std::isalnum(static_cast<unsigned char>(mpn[0]));
}

// Line i is matched, alias, ambiguous or unknown by i % 4, from distinct seeded parts, with a few
// planned exceptions. `badBodyAt`: that line's body length is one the service refuses (over 1e9 um)
// though wsctl reads it.
GeneratedBom generateBom(int count, int badBodyAt = -1)
{
    const sandbox::PartsCatalogue c;
    // A shared alias per manufacturer, where the name means that manufacturer and nothing else.
    std::map<int, std::string> aliasOf;
    std::set<std::string> aliasNames;
    for (const sandbox::ManufacturerAlias &a : c.aliases()) {
        const std::string upper = sandbox::PartsCatalogue::upper(a.name);
        const bool first = aliasNames.insert(upper).second;
        const int m = c.manufacturerById(a.manufacturerId);
        if (first && a.customerId.empty() && m >= 0 && c.manufacturerByName(a.name) < 0
            && c.manufacturerById(a.name) < 0 && !aliasOf.count(m))
            aliasOf[m] = a.name;
    }
    std::set<std::string> used;
    std::size_t cursor = 0;
    auto nextPart = [&](bool needsAlias) -> const sandbox::Part & {
        for (;; ++cursor) {
            const sandbox::Part &p = c.parts().at(cursor);
            if (!plain(p.mpn) || used.count(key(p.mpn)) || (needsAlias && !aliasOf.count(p.manufacturer)))
                continue;
            used.insert(key(p.mpn));
            ++cursor;
            return p;
        }
    };

    GeneratedBom bom;
    bom.text = "\n\nItem,CPN,MPN,Manufacturer,Description,Body X (um)\n";
    int fileLine = 4;
    for (int i = 0; i < count; ++i) {
        std::string cpn = "CPN-" + std::to_string(i), mpn, maker, description = "line " + std::to_string(i);
        Planned planned;
        switch (i % 4) {
        case 0: {
            const sandbox::Part &p = nextPart(false);
            mpn = p.mpn;
            maker = c.manufacturers()[static_cast<std::size_t>(p.manufacturer)].name;
            planned.category = "matched";
            break;
        }
        case 1: {
            const sandbox::Part &p = nextPart(true);
            mpn = p.mpn;
            maker = aliasOf.at(p.manufacturer);
            planned.category = "alias";
            break;
        }
        case 2:
            mpn = nextPart(false).mpn;  // no maker: the number alone names candidates
            planned.category = "ambiguous";
            break;
        default:
            mpn = i == 7 ? "SCREW-M3X7" : "NOSUCH" + std::to_string(i) + "QX";
            maker = "Nobody Makes This";
            planned.category = "unknown";
        }
        if (i == 10 || i == 1010) {
            // A repeat of a matched line: flagged by the service within one request (line 10 repeats
            // line 8), validated afresh in a later request (1010 repeats 12).
            const Planned &earlier = bom.lines[i == 10 ? 8 : 12];
            mpn = earlier.mpn;
            maker = earlier.maker;
            planned.category = "matched";
            planned.duplicateOf = i == 10 ? earlier.fileLine : 0;
        }
        if (i == 3) {
            cpn = kFormula;
            mpn = "-12V-REF-3";
            maker = "@SUM(1+1)";
        }
        if (i == 2)
            description = "Res, \"thick\" film";
        if (i == 4)
            description = kHostile;
        int extraLines = 0;
        if (i == 1500) {
            description = "two\nlines";
            extraLines = 1;
        }
        planned.fileLine = fileLine;
        planned.mpn = mpn;
        planned.maker = maker;
        bom.text += std::to_string(i + 1) + "," + csvQuoted(cpn) + "," + csvQuoted(mpn) + "," + csvQuoted(maker) + ","
                    + csvQuoted(description) + "," + (i == badBodyAt ? "1500000000" : "") + "\n";
        fileLine += 1 + extraLines;
        // Rows a spreadsheet leaves: blank ones and ones of bare delimiters.
        if (i % 97 == 96) {
            bom.text += "\n";
            ++fileLine;
        }
        if (i % 211 == 210) {
            bom.text += ",,,,,\n";
            ++fileLine;
        }
        ++bom.counts[planned.category];
        bom.lines.push_back(planned);
    }
    return bom;
}

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// RFC 4180 records: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> csvRecords(const std::string &text)
{
    std::vector<std::vector<std::string>> out(1, std::vector<std::string>(1));
    bool quotedField = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quotedField) {
            if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                out.back().back() += '"';
                ++i;
            } else if (ch == '"') {
                quotedField = false;
            } else {
                out.back().back() += ch;
            }
        } else if (ch == '"') {
            quotedField = true;
        } else if (ch == ',') {
            out.back().emplace_back();
        } else if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            out.emplace_back(1);
        } else {
            out.back().back() += ch;
        }
    }
    if (out.back().size() == 1 && out.back()[0].empty())
        out.pop_back();
    return out;
}

class CliLongBom : public testing::Test
{
protected:
    static constexpr int kLines = 2500;

    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        service = std::make_unique<sandbox::Server>();
        ASSERT_TRUE(dir->isValid());
        ASSERT_TRUE(service->start());
    }

    // The two runs on the generated BOM, once for the tests that read them: one with --json, one as
    // text writing the report and the sheet.
    static void validateOnce()
    {
        if (validated)
            return;
        validated = true;
        bom = generateBom(kLines);
        ws_test::writeFile(path("bom.csv").toStdString(), bom.text);
        service->clearJournal();
        json = runWsctl(path("json.log"), {"--json", "bom", "validate", path("bom.csv")}, std::string(), QString(),
                        serviceEnvironment());
        journal = service->journal();
        text = runWsctl(path("text.log"),
                        {"bom", "validate", path("bom.csv"), "--report", path("report.html"), "--csv",
                         path("result.csv")},
                        std::string(), QString(), serviceEnvironment());
    }

    static void TearDownTestSuite()
    {
        service.reset();
        dir.reset();
    }

    static QString path(const QString &name) { return dir->filePath(name); }

    // wsctl talks to the test's sandbox as to a real service; the sandbox's browser signs it in.
    static QStringList serviceEnvironment()
    {
        const QString host = QString::fromStdString(service->hostPort());
        return {"USER_MANAGEMENT_SERVICE=" + host,
                "TND_SERVICE_HOST=" + host,
                "FABNET_M2M_HOST=" + host,
                "PCB_QUARIX_SERVICE_HOST=" + host,
                "TND_SERVICE_CA_FILE=" + QString::fromStdString(service->caFile()),
                QStringLiteral("BROWSER=" VIREO_SANDBOX_EXE " --browse")};
    }

    // Runs headless Chromium on the report with `args`; false (and a skip) when it is not installed.
    static bool chromium(const QStringList &args, std::string &out)
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (exe.isEmpty())
            return false;
        QTemporaryDir profile;
        QProcess p;
        p.start(exe, QStringList{"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--disable-background-networking", "--disable-component-update",
                                 "--user-data-dir=" + profile.path()}
                         + args + QStringList{"file://" + path("report.html")});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
        }
        out = p.readAllStandardOutput().toStdString();
        return true;
    }

    static std::unique_ptr<QTemporaryDir> dir;
    static std::unique_ptr<sandbox::Server> service;
    static bool validated;
    static GeneratedBom bom;
    static Ran json, text;
    static std::vector<sandbox::JournalEntry> journal;
};

std::unique_ptr<QTemporaryDir> CliLongBom::dir;
std::unique_ptr<sandbox::Server> CliLongBom::service;
bool CliLongBom::validated = false;
GeneratedBom CliLongBom::bom;
Ran CliLongBom::json, CliLongBom::text;
std::vector<sandbox::JournalEntry> CliLongBom::journal;

TEST_F(CliLongBom, EveryResultNamesItsFileLineAcrossRequests)
{
    validateOnce();
    ASSERT_EQ(json.exit, 0) << json.err;
    const std::vector<std::string> out = outputLines(json.out);
    ASSERT_EQ(out.size(), 1u) << json.err;
    const QJsonArray result = parsedLine(out[0]).array();
    ASSERT_EQ(result.size(), kLines);

    // The generator's own numbering, spot-checked by hand: the header is line 3 after two blank lines;
    // a blank row follows every 97th line and a row of bare delimiters every 211th; line 1500's
    // description spans two file lines.
    const struct
    {
        int index, fileLine;
    } spots[] = {{0, 4}, {96, 100}, {97, 102}, {999, 1017}, {1000, 1018}, {1500, 1526}, {1501, 1528},
                 {1999, 2033}, {2000, 2034}, {2499, 2540}};
    for (const auto &s : spots) {
        EXPECT_EQ(bom.lines[static_cast<std::size_t>(s.index)].fileLine, s.fileLine) << "BOM line " << s.index + 1;
        EXPECT_EQ(result[s.index].toObject()["line"].toInt(), s.fileLine) << "BOM line " << s.index + 1;
    }
    for (int i = 0; i < kLines; ++i) {
        const QJsonObject line = result[i].toObject();
        const Planned &planned = bom.lines[static_cast<std::size_t>(i)];
        ASSERT_EQ(line["line"].toInt(), planned.fileLine) << "BOM line " << i + 1;
        EXPECT_EQ(line["mpn"].toString().toStdString(), planned.mpn) << "BOM line " << i + 1;
        EXPECT_EQ(line["category"].toString().toStdString(), planned.category)
            << "BOM line " << i + 1 << ": " << line["match"].toString().toStdString();
        EXPECT_EQ(line["duplicateOf"].toInt(), planned.duplicateOf) << "BOM line " << i + 1;
    }
    // The repeat in the first request is the service's "duplicate"; the one in the second is not.
    EXPECT_EQ(result[10].toObject()["match"].toString(), QStringLiteral("duplicate"));
    EXPECT_EQ(result[1010].toObject()["match"].toString(), QStringLiteral("exact"));
}

TEST_F(CliLongBom, OneSignInAndThreeRequestsOfAtMostAThousandLines)
{
    validateOnce();
    ASSERT_EQ(json.exit, 0) << json.err;
    EXPECT_EQ(count(json.err, "signing in"), 1u) << json.err;
    std::vector<int> sizes;
    const std::regex matches("/parts/tenants/[^/]+/matches$");
    for (const sandbox::JournalEntry &e : journal)
        if (e.method == "POST" && std::regex_search(e.path, matches))
            sizes.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(e.body)).array().size());
    EXPECT_EQ(sizes, (std::vector<int>{1000, 1000, 500}));
    // Progress for each request on standard error, with the file lines it covers.
    EXPECT_NE(json.err.find("validating BOM lines 1-1000 (file lines 4-1017): request 1 of 3"), std::string::npos)
        << json.err;
    EXPECT_NE(json.err.find("validating BOM lines 1001-2000 (file lines 1018-2033): request 2 of 3"),
              std::string::npos)
        << json.err;
    EXPECT_NE(json.err.find("validating BOM lines 2001-2500 (file lines 2034-2540): request 3 of 3"),
              std::string::npos)
        << json.err;
}

TEST_F(CliLongBom, TextOutputIsMergedToo)
{
    validateOnce();
    ASSERT_EQ(text.exit, 0) << text.err;
    EXPECT_EQ(count(text.out, "- line: "), static_cast<std::size_t>(kLines)) << text.out.substr(0, 400);
    EXPECT_TRUE(std::regex_search(text.out, std::regex("(^|\n)- line: +2540\n")));
    EXPECT_TRUE(std::regex_search(text.out, std::regex("(^|\n)- line: +1526\n")));
}

TEST_F(CliLongBom, CsvHasOneRowPerLineQuotedAndNeutralised)
{
    validateOnce();
    ASSERT_EQ(text.exit, 0) << text.err;
    const std::string csv = ws_test::readFile(path("result.csv")).toStdString();
    ASSERT_EQ(csv.compare(0, 3, "\xEF\xBB\xBF"), 0) << "a UTF-8 byte order mark for spreadsheets";
    const std::vector<std::vector<std::string>> records = csvRecords(csv.substr(3));
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kLines + 1));
    const std::vector<std::string> &header = records[0];
    ASSERT_EQ(header.size(), 18u);
    EXPECT_EQ(header[0], "line");
    EXPECT_EQ(header[1], "category");
    std::map<std::string, int> counts;
    for (int i = 0; i < kLines; ++i) {
        const std::vector<std::string> &r = records[static_cast<std::size_t>(i + 1)];
        ASSERT_EQ(r.size(), header.size()) << "row " << i + 1;
        EXPECT_EQ(r[0], std::to_string(bom.lines[static_cast<std::size_t>(i)].fileLine));
        ++counts[r[1]];
    }
    EXPECT_EQ(counts, bom.counts);
    // Line 4 of the BOM: formula-like cells start with an apostrophe, and the quotes and comma of the
    // formula survive quoting.
    const std::vector<std::string> &formula = records[4];
    EXPECT_EQ(formula[3], std::string("'") + kFormula);
    EXPECT_EQ(formula[4], "'-12V-REF-3");
    EXPECT_EQ(formula[5], "'@SUM(1+1)");
    EXPECT_NE(csv.find("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""), std::string::npos);
    EXPECT_EQ(records[3][7], "Res, \"thick\" film");
    EXPECT_EQ(records[1501][7], "two\nlines");
    // A matched line names its part as the best candidate; the repeat names the line it repeats.
    EXPECT_EQ(records[1][10], bom.lines[0].mpn);
    EXPECT_EQ(records[1][16], "yes");
    EXPECT_EQ(records[11][17], std::to_string(bom.lines[8].fileLine));
}

TEST_F(CliLongBom, ReportInABrowserShowsTheCountsEveryLineAndHostileTextAsText)
{
    validateOnce();
    ASSERT_EQ(text.exit, 0) << text.err;
    std::string dom;
    if (!chromium({"--dump-dom"}, dom))
        GTEST_SKIP() << "chromium is not installed";
    ASSERT_FALSE(dom.empty());
    EXPECT_NE(dom.find("id=\"count-lines\">2500<"), std::string::npos);
    for (const auto &[category, n] : bom.counts)
        EXPECT_NE(dom.find("id=\"count-" + category + "\">" + std::to_string(n) + "<"), std::string::npos)
            << category;
    EXPECT_EQ(count(dom, "<tr class=\"line\""), static_cast<std::size_t>(kLines));
    // Every line has a candidate or a reason, but for the repeat the service only flags.
    EXPECT_EQ(count(dom, "<details>"), static_cast<std::size_t>(kLines - 1));
    // The hostile description is a text node; the page's only script element is its own.
    EXPECT_NE(dom.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
    EXPECT_EQ(count(dom, "<script"), 1u);
    EXPECT_EQ(dom.find("<script>alert"), std::string::npos);
    EXPECT_NE(dom.find("<svg id=\"chart\""), std::string::npos);
}

TEST_F(CliLongBom, ReportRendersToAScreenshot)
{
    validateOnce();
    ASSERT_EQ(text.exit, 0) << text.err;
    const QString png = path("report.png");
    std::string out;
    if (!chromium({"--screenshot=" + png, "--window-size=1200,900", "--hide-scrollbars"}, out))
        GTEST_SKIP() << "chromium is not installed";
    const std::string image = ws_test::readFile(png).toStdString();
    ASSERT_GT(image.size(), 1000u);
    EXPECT_EQ(image.compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
}

TEST_F(CliLongBom, ARefusedRequestFailsTheRunAndNamesItsLines)
{
    // The second request's line 1501 carries a body length the service refuses (400).
    const GeneratedBom bad = generateBom(kLines, 1500);
    ws_test::writeFile(path("bad.csv").toStdString(), bad.text);
    service->clearJournal();
    const Ran r = runWsctl(path("bad.log"),
                           {"bom", "validate", path("bad.csv"), "--csv", path("bad-result.csv")}, std::string(),
                           QString(), serviceEnvironment());
    EXPECT_EQ(r.exit, 4) << r.err;
    EXPECT_NE(r.err.find("BOM validation of request 2 of 3, BOM lines 1001-2000 (file lines 1018-2033) failed: "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("request 3 of 3"), std::string::npos) << "no request after the failed one: " << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 400);
    EXPECT_FALSE(QFile::exists(path("bad-result.csv")));
}

TEST_F(CliLongBom, ManufacturerNamesGoInRequestsOfAThousand)
{
    const sandbox::PartsCatalogue c;
    QStringList args = {"--json", "manufacturers", "validate"};
    for (int i = 0; i < 1500; ++i)
        args << (i % 3 == 0 ? QString::fromStdString(c.manufacturers()[static_cast<std::size_t>(i) % c.manufacturers().size()].name)
                            : QStringLiteral("Nobody %1").arg(i));
    service->clearJournal();
    const Ran r = runWsctl(path("names.log"), args, std::string(), QString(), serviceEnvironment());
    ASSERT_EQ(r.exit, 0) << r.err;
    const QJsonArray result = parsedLine(outputLines(r.out).at(0)).array();
    ASSERT_EQ(result.size(), 1500);
    for (const int i : {0, 999, 1000, 1001, 1499}) {
        EXPECT_EQ(result[i].toObject()["name"].toString(), args[3 + i]) << i;
        EXPECT_EQ(result[i].toObject()["matchType"].toString().compare(QStringLiteral("exact"), Qt::CaseInsensitive) == 0,
                  i % 3 == 0) << i;
    }
    std::size_t requests = 0;
    for (const sandbox::JournalEntry &e : service->journal())
        requests += e.method == "POST" && std::regex_search(e.path, std::regex("/manufacturers/tenants/[^/]+/validate$"));
    EXPECT_EQ(requests, 2u);
    EXPECT_NE(r.err.find("validating manufacturer names 1001-1500: request 2 of 2"), std::string::npos) << r.err;
}

struct OutputCase
{
    const char *name;
    QStringList args;  // after "bom validate {bom}"; "{dir}" is the test's folder
    int exit;
    const char *message;
};

using named_rows::operator<<;

class CliBomOutput : public testing::TestWithParam<OutputCase>
{
};

// Wrong output files fail before anything signs in (a sign-in would end in exit 1 with a browser that
// fails), and no file is written.
TEST_P(CliBomOutput, IsRefusedBeforeSigningIn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bomPath = dir.filePath(QStringLiteral("bom.csv"));
    ws_test::writeFile(bomPath.toStdString(), "MPN\nA1\n");
    QStringList args = QStringList{"--browser", "bom", "validate", bomPath} + GetParam().args;
    args.replaceInStrings(QStringLiteral("{dir}"), dir.path());
    const Ran r = runWsctl(dir.filePath(QStringLiteral("wsctl.log")), args, std::string(), QString(),
                           {"BROWSER=false"});
    EXPECT_EQ(r.exit, GetParam().exit) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("signing in"), std::string::npos) << r.err;
    EXPECT_EQ(ws_test::readFile(bomPath), "MPN\nA1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliBomOutput,
    testing::Values(
        OutputCase{"ReportIsAFolder", {"--report", "{dir}"}, 5, " (--report): is a folder: name a file to write"},
        OutputCase{"CsvInAMissingFolder", {"--csv", "{dir}/none/out.csv"}, 5,
                   "out.csv (--csv): the folder "},
        OutputCase{"CsvIsTheBom", {"--csv", "{dir}/bom.csv"}, 5,
                   "bom.csv (--csv): is the BOM being validated: name another file"},
        OutputCase{"ReportIsADevice", {"--report", "/dev/null"}, 5, "/dev/null (--report): is not a regular file"},
        OutputCase{"BothTheSameFile", {"--report", "{dir}/x", "--csv", "{dir}/x"}, 2,
                   "--report and --csv name the same file"}),
    caseName<OutputCase>);

} // namespace
