// wsctl run as a user runs it, against its own embedded sandbox: each test starts one wsctl process,
// which signs in once, and reads what it prints. The seeded catalogue (the same seed the sandbox uses)
// tells the tests which parts, customers and aliases exist.
#include "file_io.h"
#include "named_rows.h"
#include "wsctl_run.h"

#include <parts_catalogue.h>

#include <gtest/gtest.h>

#include <ostream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <regex>
#include <string>

namespace {

// Fixture shared by every test here and by CliExit. The catalogue values are static, filled once
// per suite. The temporary folder is per test and holds the files written for wsctl and its log.
class CliQuery : public testing::Test
{
protected:
    // Builds its own PartsCatalogue, the seed the sandbox also uses, so the expected names match
    // what wsctl finds. The strings stay set for all later tests of the suite.
    static void SetUpTestSuite()
    {
        const sandbox::PartsCatalogue c;
        // The first seeded part is the reference part for every query test; the catalogue must
        // hold at least one part, since parts()[0] is not checked.
        const sandbox::Part &p = c.parts()[0];
        mpn = p.mpn;
        // p.manufacturer and p.package are indexes into the catalogue's lists, cast to size_t for
        // the subscript. mcode is the manufacturer's id, as wsctl prints it; maker is its display
        // name, as a BOM would carry it.
        mcode = c.manufacturers()[static_cast<size_t>(p.manufacturer)].id;
        maker = c.manufacturers()[static_cast<size_t>(p.manufacturer)].name;
        package = c.packages()[static_cast<size_t>(p.package)].name;
        partGuid = p.guid;
        // Takes the first alias belonging to CUST-1001; the empty() test stops later aliases from
        // overwriting it. If CUST-1001 had none, all three strings would stay empty.
        for (const sandbox::ManufacturerAlias &a : c.aliases())
            if (a.customerId == "CUST-1001" && customerAlias.empty()) {
                customerAlias = a.name;
                customerAliasMaker = a.manufacturerId;
                customerAliasGuid = a.guid;
            }
        // Only a part number linked to a part (non-empty partGuid) will do, so a lookup of cpn has
        // an MPN to print.
        for (const sandbox::CustomerPartNumber &e : c.customerPartNumbers())
            if (e.customerId == "CUST-1001" && !e.partGuid.empty() && cpn.empty()) {
                cpn = e.cpn;
                cpnMpn = e.mpn;
            }
    }

    // Every test writes into mDir, so a folder that could not be made fails the test before wsctl
    // runs.
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }

    // Writes content to a file named name inside mDir and returns its full path, ready to pass as
    // a wsctl argument.
    std::string file(const std::string &name, const std::string &content)
    {
        const std::string path = mDir.filePath(QString::fromStdString(name)).toStdString();
        ws_test::writeFile(path, content);
        return path;
    }

    // Each call starts a fresh wsctl process. input goes to its standard input, which is how shell
    // scripts reach it, and its log lands in mDir.
    Ran wsctl(const QStringList &args, const std::string &input = std::string())
    {
        return runWsctl(mDir.filePath(QStringLiteral("wsctl.log")), args, input);
    }

    static std::string mpn, mcode, maker, package, partGuid, customerAlias, customerAliasMaker, customerAliasGuid,
        cpn, cpnMpn;
    QTemporaryDir mDir;
};

std::string CliQuery::mpn, CliQuery::mcode, CliQuery::maker, CliQuery::package, CliQuery::partGuid,
    CliQuery::customerAlias, CliQuery::customerAliasMaker, CliQuery::customerAliasGuid, CliQuery::cpn,
    CliQuery::cpnMpn;

// Counts matches that may overlap, because the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// pattern is an ECMAScript regex. With multiline, ^ and $ match at each line break, so one output
// line can be checked inside the whole stdout.
bool hasLine(const std::string &text, const std::string &pattern)
{
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

QJsonDocument parsed(const std::string &line)
{
    return parsedLine(line);
}

std::vector<std::string> lines(const std::string &text)
{
    return outputLines(text);
}

// One shell process reads the whole script from stdin, so all of its commands share one sign-in
// and one sandbox session.
TEST_F(CliQuery, ShellRunsSeveralQueriesInOneSignIn)
{
    const std::string bom = file("bom.csv", "Ref,Part Number,MPN,Manufacturer\nR1,HGA-1," + mpn + ",\"" + maker + "\"\n");
    // The comment line and the empty line must be skipped without output or error. The customer is
    // named with a quoted phrase, which the shell keeps as one word.
    const std::string script = "customers list\n"
                               "parts search --mpn " + mpn + " --mfr " + mcode + "\n"
                               "# a comment, then a blank line\n\n"
                               "cpn lookup " + cpn + " --customer 'Harrowgate Avionics'\n"
                               "manufacturers validate " + customerAlias + "\n"
                               "aliases add 'Wsctl Probe' --mfr " + mcode + "\n"
                               "aliases list\n"
                               "aliases remove 'Wsctl Probe'\n"
                               "packages get " + package + "\n"
                               "bom validate " + bom + "\n";
    const Ran r = wsctl({"shell"}, script);
    ASSERT_EQ(r.exit, 0) << r.err;
    // Exactly one "signing in" on stderr for nine commands shows that the session is reused.
    EXPECT_EQ(count(r.err, "signing in"), 1u) << r.err;
    EXPECT_NE(r.out.find("CUST-1001  Harrowgate Avionics"), std::string::npos) << r.out;
    // The search prints a table, and the row must be the MPN, padding spaces and the manufacturer
    // code, with nothing after.
    EXPECT_TRUE(hasLine(r.out, "^" + mpn + " +" + mcode + "$")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "^" + cpn + " +" + cpnMpn + " ")) << r.out;
    // The customer chosen for the lookup stays chosen: its own alias names a known maker.
    EXPECT_TRUE(hasLine(r.out, "^ +" + customerAliasMaker + " ")) << r.out;
    // The alias added without --customer is listed under CUST-1001, the customer chosen by the
    // earlier cpn lookup. The first column is a hex id.
    EXPECT_TRUE(hasLine(r.out, "^[0-9a-f]+ +CUST-1001 +" + mcode + " +Wsctl Probe$")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "^removed: +Wsctl Probe$")) << r.out;
    // The package XML may start at column 0 or be indented by two spaces, so either form of the
    // line is accepted.
    EXPECT_TRUE(hasLine(r.out, "^<package id=\"[0-9a-f]+\" name=\"" + package + "\"|^  <package id=\"[0-9a-f]+\" name=\"" + package + "\"")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "^- line: +2$")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "^  match: +exact$")) << r.out;
}

TEST_F(CliQuery, JsonLinesAreWellFormedAndCarryTheResults)
{
    // This holds a double quote, a backslash and a tab. Inside the single quotes below the shell
    // keeps all of them, so the JSON must escape each one and decode back to the same bytes.
    const std::string awkward = "He said \"hi\"\\\ttab";
    // The queries come from a file named on the command line, not from stdin.
    const std::string script = file("queries.txt",
                                    "parts search --mpn " + mpn + " --mfr " + mcode + "\n"
                                    "manufacturers validate '" + awkward + "'\n"
                                    "packages get NO-SUCH-PACKAGE\n"
                                    "cpn inuse --customer CUST-1006\n"
                                    "parts metadata\n");
    const Ran r = wsctl({"--json", "shell", QString::fromStdString(script)});
    EXPECT_EQ(r.exit, 4) << r.err;  // the last failure: the unknown package
    const std::vector<std::string> out = lines(r.out);
    // Five commands give five lines: with --json each result, and each error, is one JSON document
    // on its own line.
    ASSERT_EQ(out.size(), 5u) << r.out;

    const QJsonArray parts = parsed(out[0]).array();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].toObject()["mpn"].toString().toStdString(), mpn);
    EXPECT_EQ(parts[0].toObject()["mcode"].toString().toStdString(), mcode);

    const QJsonArray checked = parsed(out[1]).array();
    ASSERT_EQ(checked.size(), 1);
    EXPECT_EQ(checked[0].toObject()["name"].toString().toStdString(), awkward);

    // The failure is reported on stdout as an object under "error". It carries the exit code, the
    // service status and a message that repeats the status.
    const QJsonObject error = parsed(out[2]).object()["error"].toObject();
    EXPECT_EQ(error["exit"].toInt(), 4);
    EXPECT_EQ(error["status"].toInt(), 293140);
    EXPECT_NE(error["message"].toString().indexOf("293140 No such package"), -1);

    const QJsonObject inUse = parsed(out[3]).object();
    EXPECT_EQ(inUse["customer"].toString(), QStringLiteral("CUST-1006"));
    EXPECT_EQ(inUse["inUse"], QJsonValue(false));  // the one seeded customer without part numbers

    // parts metadata returns a list of attributes; the test needs "resistance" with the type
    // "number" somewhere in it.
    bool resistance = false;
    for (const QJsonValue &a : parsed(out[4]).array())
        resistance = resistance || (a.toObject()["name"] == QJsonValue("resistance")
                                    && a.toObject()["attributeType"] == QJsonValue("number"));
    EXPECT_TRUE(resistance) << out[4];
}

// Edits last as long as the session's sandbox: each is seen by the next command of the same shell.
TEST_F(CliQuery, EditsOfReferenceDataShowInTheSameSession)
{
    // Twelve commands, twelve output lines, out[0] to out[11], in script order. The second
    // "temporary package TMP-CLI-2" repeats the first.
    const std::string script = "customers add CUST-9001 'Test Bench Ltd'\n"
                               "customers list\n"
                               "aliases update " + customerAliasGuid + " --name 'Renamed By Wsctl' --customer CUST-1001\n"
                               "aliases list\n"
                               "aliases remove " + customerAliasGuid + " --by guid\n"
                               "aliases list\n"
                               "temporary part TMP-CLI-1 --mfr " + mcode + " --like " + mpn + "@" + mcode + "\n"
                               "temporary package TMP-CLI-2 --mfr " + mcode + " --package " + package + "\n"
                               "temporary package TMP-CLI-2 --mfr " + mcode + " --package " + package + "\n"
                               "parts search --mpn TMP-CLI --limit 10\n"
                               "parts geometry --guid " + partGuid + "\n"
                               "parts search --full --mpn " + mpn + " --mfr " + mcode + "\n";
    const Ran r = wsctl({"--json", "shell"}, script);
    EXPECT_EQ(r.exit, 4) << r.err;  // the second TMP-CLI-2
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 12u) << r.out;

    // Gives the name of the alias with the given guid, or "(absent)" when the list has none, so a
    // removed alias shows as a distinct value.
    auto aliasNamed = [](const QJsonArray &aliases, const std::string &guid) {
        for (const QJsonValue &a : aliases)
            if (a.toObject()["guid"].toString().toStdString() == guid)
                return a.toObject()["name"].toString().toStdString();
        return std::string("(absent)");
    };
    bool added = false;
    for (const QJsonValue &c : parsed(out[1]).array())
        added = added || c.toObject()["id"] == QJsonValue("CUST-9001");
    EXPECT_TRUE(added) << out[1];
    // out[3] is the list after the update, and out[5] the list after the removal by guid.
    EXPECT_EQ(aliasNamed(parsed(out[3]).array(), customerAliasGuid), "Renamed By Wsctl");
    EXPECT_EQ(aliasNamed(parsed(out[5]).array(), customerAliasGuid), "(absent)");

    EXPECT_EQ(parsed(out[6]).object()["created"], QJsonValue(true)) << out[6];
    EXPECT_EQ(parsed(out[7]).object()["created"], QJsonValue(true)) << out[7];
    // Creating the same temporary package again fails with status 293139 on its own line, and the
    // shell goes on with the next command.
    EXPECT_EQ(parsed(out[8]).object()["error"].toObject()["status"].toInt(), 293139) << out[8];
    // Both temporaries match the prefix search. The names are sorted, so the check does not depend
    // on the order the service returns them in.
    QStringList temporary;
    for (const QJsonValue &p : parsed(out[9]).array())
        temporary << p.toObject()["mpn"].toString();
    temporary.sort();
    EXPECT_EQ(temporary, (QStringList{"TMP-CLI-1", "TMP-CLI-2"})) << out[9];

    // Both commands answer with an object whose "xml" field holds a document about the reference
    // part.
    const std::string geometry = parsed(out[10]).object()["xml"].toString().toStdString();
    EXPECT_NE(geometry.find("id=\"" + partGuid + "\""), std::string::npos) << out[10];
    const std::string full = parsed(out[11]).object()["xml"].toString().toStdString();
    EXPECT_NE(full.find("mpn=\"" + mpn + "\""), std::string::npos) << out[11];
}

TEST_F(CliQuery, BomValidateAnswersEveryCsvLine)
{
    const std::string bom = file("export.csv",
                                 "Item,Qty,Internal PN,Manufacturer Part Number,Mfr,Description,Footprint,Pitch (mm)\n"
                                 "1,2,HGA-1," + mpn + ",\"" + maker + "\",\"Res, \"\"thick\"\"\nfilm\",,\n"
                                 "2,1,HGA-2," + mpn + "," + customerAlias + ",,,\n"
                                 "3,1,HGA-3,NO-SUCH-MPN-42,Nobody Makes This,Mystery,SOT-23,0.95\n");
    // Naming CUST-1001 lets its own alias count as a maker. --candidates 3 caps the suggestions
    // given for a line without an exact match.
    const Ran r = wsctl({"--json", "bom", "validate", QString::fromStdString(bom), "--customer", "CUST-1001",
                         "--candidates", "3"});
    // An unmatched line is part of the answer, not a failure, so the run still exits with 0.
    ASSERT_EQ(r.exit, 0) << r.err;
    // Here the whole stdout is one JSON array with one record per CSV row.
    const QJsonArray result = parsed(r.out).array();
    ASSERT_EQ(result.size(), 3) << r.out;

    const QJsonObject exact = result[0].toObject();
    EXPECT_EQ(exact["line"].toInt(), 2);
    EXPECT_EQ(exact["match"].toString(), QStringLiteral("exact"));
    EXPECT_EQ(exact["mcode"].toString().toStdString(), mcode);
    const QJsonObject makerCheck = exact["manufacturerCheck"].toObject();
    EXPECT_EQ(makerCheck["matchType"].toString(), QStringLiteral("EXACT"));
    EXPECT_EQ(makerCheck["valid"], QJsonValue(true));

    // The customer's own alias counts because the customer was named.
    const QJsonObject aliased = result[1].toObject();
    EXPECT_EQ(aliased["line"].toInt(), 4);
    EXPECT_EQ(aliased["manufacturerCheck"].toObject()["valid"], QJsonValue(true)) << r.out;

    const QJsonObject unknown = result[2].toObject();
    EXPECT_EQ(unknown["line"].toInt(), 5);
    EXPECT_NE(unknown["match"].toString(), QStringLiteral("exact"));
    EXPECT_EQ(unknown["manufacturerCheck"].toObject()["valid"], QJsonValue(false));
    // Every candidate must say why it was offered. An empty list passes, as long as it is within
    // the cap.
    const QJsonArray candidates = unknown["candidates"].toArray();
    EXPECT_LE(candidates.size(), 3);
    for (const QJsonValue &c : candidates)
        EXPECT_FALSE(c.toObject()["reason"].toString().isEmpty()) << r.out;
}

// Qt takes on the user's locale; a locale with a decimal comma must not change how wsctl reads the
// numbers of a filter or writes the numbers of its JSON.
TEST_F(CliQuery, NumbersReadAndWrittenAlikeInALocaleWithDecimalCommas)
{
    // The German locale is built into a private folder and handed over with LOCPATH, so no locale
    // needs to be installed on the machine. If localedef is missing or fails within 60 s, the test
    // is skipped.
    const QString locales = mDir.filePath(QStringLiteral("locales"));
    ASSERT_TRUE(QDir().mkpath(locales));
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                     locales + QStringLiteral("/de_DE.UTF-8")});
    if (!localedef.waitForFinished(60000) || !QFileInfo(locales + QStringLiteral("/de_DE.UTF-8/LC_NUMERIC")).exists())
        GTEST_SKIP() << "localedef cannot make a German locale here";
    // The range uses the k prefix and --fields keeps two columns, so the output holds numbers read
    // from and written by wsctl.
    const QStringList args = {"--json", "parts", "search", "--filter", "resistance=4.7k..12.5k", "--limit", "1000",
                              "--fields", "mpn,resistance"};
    const Ran plain = wsctl(args);
    ASSERT_EQ(plain.exit, 0) << plain.err;
    // Same arguments, with empty stdin and the default working folder, but with LOCPATH and LC_ALL
    // set for this run only.
    const Ran german = runWsctl(mDir.filePath(QStringLiteral("wsctl.log")), args, std::string(), QString(),
                                {"LOCPATH=" + locales, "LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(german.exit, 0) << german.err;
    // Byte-for-byte equal output means that neither reading 4.7k nor writing numbers followed the
    // decimal comma.
    EXPECT_EQ(german.out, plain.out);
    // In the plain run, 4.7k comes back as the string "4700".
    EXPECT_NE(plain.out.find("\"resistance\":\"4700\""), std::string::npos) << plain.out;
    for (const std::string &line : lines(german.out))
        parsed(line);
}

// One failing wsctl call: its arguments, an optional BOM, the exit code expected and a piece of
// the stderr text.
struct ExitCase
{
    const char *name;
    QStringList args;
    const char *bom;      // written to a file whose path replaces "{bom}" in args
    // The rows below use 2 for usage errors, 4 for failures reported by the service and 5 for
    // unreadable or invalid input files.
    int exit;
    const char *stderrHas;
};

// A row prints as its name, which keeps test names readable.
using named_rows::operator<<;

// Reuses CliQuery's temporary folder, helpers and seeded values for the parameterised rows.
class CliExit : public CliQuery, public testing::WithParamInterface<ExitCase>
{
};

TEST_P(CliExit, SaysWhatWentWrongWithItsOwnCode)
{
    QStringList args = GetParam().args;
    // Only rows with BOM text get a file; its path replaces each "{bom}" in the arguments.
    if (GetParam().bom)
        args.replaceInStrings(QStringLiteral("{bom}"), QString::fromStdString(file("bad.csv", GetParam().bom)));
    const Ran r = wsctl(args);
    EXPECT_EQ(r.exit, GetParam().exit) << r.err;
    EXPECT_NE(r.err.find(GetParam().stderrHas), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliExit,
    testing::Values(
        ExitCase{"UnknownOption", {"parts", "search", "--colour", "red"}, nullptr, 2, "unknown option --colour"},
        ExitCase{"LimitOutOfRange", {"parts", "search", "--limit", "0"}, nullptr, 2, "--limit must be"},
        ExitCase{"FilterWithoutOperator", {"packages", "search", "--filter", "pitch"}, nullptr, 2, "expected NAME<op>VALUE"},
        ExitCase{"UnknownCommand", {"frobnicate"}, nullptr, 2, "unknown command"},
        ExitCase{"MissingArgument", {"cpn", "lookup"}, nullptr, 2, "usage: cpn lookup"},
        ExitCase{"PartsInFabnetMode", {"--mode", "fabnet", "customers", "list"}, nullptr, 2, "tenant mode only"},
        ExitCase{"MissingBomFile", {"bom", "validate", "/nonexistent/bom.csv"}, nullptr, 5, "cannot open"},
        ExitCase{"NonNumericPitch", {"bom", "validate", "{bom}"}, "MPN,Pitch\nA1,0.5\nA2,wide\n", 5,
                 "line 3: Pitch (column \"Pitch\") \"wide\" is not a number"},
        // The status in words, then the service's own reason from its reply.
        ExitCase{"UnknownPackage", {"packages", "get", "NO-SUCH-PACKAGE"}, nullptr, 4,
                 "293140 No such package (service: unknown package 'NO-SUCH-PACKAGE')"},
        ExitCase{"UnknownCustomer", {"cpn", "inuse", "--customer", "Nobody Ltd"}, nullptr, 4, "no customer"},
        ExitCase{"MoreResultsThanTheLimit", {"parts", "search", "--limit", "1"}, nullptr, 4,
                 "293136 More results than the request's limit allows: raise the limit or narrow the search "
                 "(service: required limit of results exceeded)"}),
    caseName<ExitCase>);

} // namespace
