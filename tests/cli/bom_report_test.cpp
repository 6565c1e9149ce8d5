// The report writers alone: CSV fields a spreadsheet must neither split wrongly nor run, HTML text that
// stays text, and the atomic write of the files on a real folder.
#include "file_io.h"

#include <bom_report.h>

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An input field and the exact text csvField must give for it.
struct FieldCase
{
    const char *in, *out;
};

// Fields holding a comma, quote or line break are quoted, with inner quotes doubled. Fields
// starting with =, +, -, @, tab or CR get a leading apostrophe, even a part number such as
// -12V-REF. The apostrophe goes in before quoting, so "\rCR" gets both. Only the first character
// counts, and a field already starting with an apostrophe is left unchanged.
TEST(BomReport, CsvFieldsAreQuotedAndFormulasNeutralised)
{
    const FieldCase cases[] = {
        {"QUR06-1K", "QUR06-1K"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-12V-REF", "'-12V-REF"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTAB", "'\tTAB"},
        {"\rCR", "\"'\rCR\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"A=B", "A=B"},  // only the first character makes a formula
        {"'quoted", "'quoted"},
    };
    for (const FieldCase &c : cases)
        EXPECT_EQ(csvField(c.in), c.out) << c.in;
}

// Five characters are escaped, the single quote as &#39;; multibyte UTF-8 passes through
// unchanged.
TEST(BomReport, HtmlTextStaysText)
{
    EXPECT_EQ(htmlEscaped("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
    EXPECT_EQ(htmlEscaped("a&b \"c\" 'd'"), "a&amp;b &quot;c&quot; &#39;d&#39;");
    EXPECT_EQ(htmlEscaped("M\xC3\xBCller"), "M\xC3\xBCller");
}

// Builds a row with only line, category and MPN set; every other field keeps its default.
BomResultRow row(int line, BomCategory category, std::string mpn)
{
    BomResultRow r;
    r.line = line;
    r.category = category;
    r.mpn = std::move(mpn);
    return r;
}

// The CSV opens with a byte order mark, and each line ends in CRLF. The split keeps only
// CRLF-terminated text, so the count of 3 also shows the last row is terminated. The matched row's
// "=X" gains its apostrophe, and its candidate count is 0.
TEST(BomReport, CsvHasAByteOrderMarkAHeaderAndOneRowPerLine)
{
    BomResultRow withCandidates = row(7, BomCategory::Ambiguous, "A1");
    withCandidates.candidateCount = 2;
    withCandidates.candidates = {{"A1", "M1", "", "", "unfound part", "unknown", "", false},
                                 {"A1", "M2", "guid-2", "SOT-23", "", "approved", "library", false},
                                 {"A1", "M3", "guid-3", "SOT-23", "", "approved", "library", true}};
    const std::string csv = bomResultCsv({row(4, BomCategory::Matched, "=X"), withCandidates});
    ASSERT_EQ(csv.compare(0, 3, "\xEF\xBB\xBF"), 0);
    const std::string body = csv.substr(3);
    std::vector<std::string> lines;
    for (std::size_t at = 0, crlf; (crlf = body.find("\r\n", at)) != std::string::npos; at = crlf + 2)
        lines.push_back(body.substr(at, crlf - at));
    ASSERT_EQ(lines.size(), 3u) << body;
    EXPECT_EQ(lines[0].substr(0, 20), "line,category,match,");
    EXPECT_EQ(lines[1].substr(0, 22), "4,matched,,,'=X,,,,,0,");
    // The recommended part is the best candidate, before the earlier ones.
    EXPECT_NE(lines[2].find(",A1,M3,guid-3,SOT-23,approved,,yes,"), std::string::npos) << lines[2];
}

// Counts per category appear in elements with fixed ids. The MPN, description and title try to
// open tags; all of them must come out escaped. The loop removes each 26-character SVG namespace
// so that any other URL, src or href still shows.
TEST(BomReport, PageCountsTheCategoriesAndCarriesNoOutsideAddress)
{
    BomResultRow hostile = row(9, BomCategory::Unknown, "<img src=x onerror=alert(2)>");
    hostile.description = "<script>alert(1)</script>";
    const std::string html = bomReportHtml({row(2, BomCategory::Matched, "A"), row(3, BomCategory::Alias, "B"),
                                            row(5, BomCategory::Matched, "C"), hostile},
                                           "</title><script>alert(3)</script>");
    EXPECT_NE(html.find("id=\"count-lines\">4<"), std::string::npos);
    EXPECT_NE(html.find("id=\"count-matched\">2<"), std::string::npos);
    EXPECT_NE(html.find("id=\"count-alias\">1<"), std::string::npos);
    EXPECT_NE(html.find("id=\"count-ambiguous\">0<"), std::string::npos);
    EXPECT_NE(html.find("id=\"count-unknown\">1<"), std::string::npos);
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // Only the SVG namespace names an address, and it is never fetched.
    std::string rest = html;
    for (std::size_t at; (at = rest.find("http://www.w3.org/2000/svg")) != std::string::npos;)
        rest.erase(at, 26);
    EXPECT_EQ(rest.find("http:"), std::string::npos);
    EXPECT_EQ(rest.find("https:"), std::string::npos);
    EXPECT_EQ(rest.find(" src=\""), std::string::npos);
    EXPECT_EQ(rest.find(" href=\""), std::string::npos);
}

// entries lists the scratch folder without "." and "..". mDir is declared after mScratch, so it
// reads an already-built path.
class OutputFolder : public testing::Test
{
protected:
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(mDir.c_str())) {
            while (const dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

    const ScratchDir mScratch{"wsctl-report"};
    const std::string mDir = mScratch.path();
};

// Two entries, report.html and other.txt, show that replacing a file leaves no temporary beside it
// and does not touch other files. With umask 027, a created mode of 0666 becomes 0666 & ~027 =
// 0640. The old mask is restored right away.
TEST_F(OutputFolder, WritesANewFileAndReplacesAnOldOneWithNothingLeftBeside)
{
    const std::string path = mDir + "/report.html";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, "first", error)) << error;
    EXPECT_EQ(ws_test::readFile(path), "first");
    ws_test::writeFile(mDir + "/other.txt", "kept");
    ASSERT_TRUE(writeFileAtomically(path, "second", error)) << error;
    EXPECT_EQ(ws_test::readFile(path), "second");
    EXPECT_EQ(ws_test::readFile(mDir + "/other.txt"), "kept");
    EXPECT_EQ(entries().size(), 2u);

    // The user's umask decides the mode, as for any file a program creates.
    const mode_t old = umask(027);
    ASSERT_TRUE(writeFileAtomically(mDir + "/masked.csv", "x", error)) << error;
    umask(old);
    struct stat st{};
    ASSERT_EQ(stat((mDir + "/masked.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// checkOutputPath and writeFileAtomically must give the same reason for each path. A trailing
// slash still names a folder, and a missing parent is reported by the parent's path. The empty
// listing shows no attempt created anything.
TEST_F(OutputFolder, RefusesFoldersAndMissingFoldersWithTheReason)
{
    const struct
    {
        std::string path, message;
    } cases[] = {
        {mDir, "is a folder"},
        {mDir + "/", "is a folder"},
        {mDir + "/missing/report.html", "the folder " + mDir + "/missing does not exist"},
        {"/dev/null", "is not a regular file"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(checkOutputPath(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
        error.clear();
        EXPECT_FALSE(writeFileAtomically(c.path, "x", error)) << c.path;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(OutputFolder, AFolderThatCannotBeWrittenFailsCleanly)
{
    // Permission bits do not stop root, so the refusal could not occur.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes in every folder";
    ASSERT_EQ(chmod(mDir.c_str(), 0555), 0);
    std::string error;
    EXPECT_FALSE(writeFileAtomically(mDir + "/report.html", "x", error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    // Write permission is given back; the empty listing then shows the failed write left no
    // temporary file.
    chmod(mDir.c_str(), 0755);
    EXPECT_TRUE(entries().empty());
}

} // namespace
