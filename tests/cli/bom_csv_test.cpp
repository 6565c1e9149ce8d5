// The BOM CSV reader on real files: how it finds columns, reads quoted fields and reports bad values.
#include <bom_csv.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class BomFile
{
public:
    explicit BomFile(const std::string &content)
    {
        char name[] = "/tmp/wsctl-bom-XXXXXX";
        const int fd = mkstemp(name);
        mPath = name;
        if (fd >= 0)
            close(fd);
        std::ofstream(mPath, std::ios::binary) << content;
    }
    ~BomFile() { std::remove(mPath.c_str()); }
    const std::string &path() const { return mPath; }

private:
    std::string mPath;
};

bool read(const std::string &content, BomCsv &bom, std::string &error)
{
    BomFile file(content);
    return readBomCsvFile(file.path(), bom, error);
}

struct HeaderCase
{
    const char *name;
    const char *csv;
    const char *mpn, *manufacturer, *cpn, *package, *description, *mcode;
};

// A row prints as its name, which keeps test names readable.
void PrintTo(const HeaderCase &row, std::ostream *os)
{
    *os << row.name;
}

class HeaderSynonyms : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(HeaderSynonyms, FindTheColumnsWhateverTheToolCallsThem)
{
    const HeaderCase &c = GetParam();
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read(c.csv, bom, error)) << error;
    ASSERT_EQ(bom.lines.size(), 1u);
    const BomLine &l = bom.lines[0];
    EXPECT_STREQ(l.part.mpn, c.mpn);
    EXPECT_STREQ(l.part.manufacturer, c.manufacturer);
    EXPECT_STREQ(l.part.cpn, c.cpn);
    EXPECT_STREQ(l.part.cadPackage, c.package);
    EXPECT_STREQ(l.part.description, c.description);
    EXPECT_STREQ(l.part.mcode, c.mcode);
    EXPECT_EQ(l.lineNumber, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Bom, HeaderSynonyms,
    testing::Values(
        HeaderCase{"ShortNames", "MPN,Manufacturer,CPN,Package,Description,Mcode\nA1,Acme,C1,SOT-23,Diode,ACM\n", "A1",
                   "Acme", "C1", "SOT-23", "Diode", "ACM"},
        HeaderCase{"LongNamesAnyCase",
                   "manufacturer part number,MFR,Internal PN,FOOTPRINT,description,Manufacturer Code\n"
                   "A1,Acme,C1,SOT-23,Diode,ACM\n",
                   "A1", "Acme", "C1", "SOT-23", "Diode", "ACM"},
        HeaderCase{"PunctuationAndUnderscores", "Mfr. Part #,MFG,Part_Number,Case\r\nA1,Acme,C1,SOT-23\r\n", "A1",
                   "Acme", "C1", "SOT-23", "", ""},
        HeaderCase{"SemicolonsFromSpreadsheets", "Manufacturer PN;Vendor;Description\nA1;Acme;Diode, small\n", "A1",
                   "Acme", "", "", "Diode, small", ""},
        HeaderCase{"Tabs", "MPN\tMfr\tFootprint\nA1\tAcme\tSOT-23\n", "A1", "Acme", "", "SOT-23", "", ""},
        HeaderCase{"ByteOrderMarkAndBlanks", "\xEF\xBB\xBF MPN , Manufacturer \n  A1 , Acme \n", "A1", "Acme", "", "",
                   "", ""},
        HeaderCase{"FirstOfTwoSynonymsWins", "Manufacturer,Mfr,MPN\nFirst,Second,A1\n", "A1", "First", "", "", "", ""}),
    [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

TEST(BomCsv, QuotedFieldsKeepCommasQuotesAndLineBreaks)
{
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read("MPN,Description,Manufacturer\n"
                     "\"A,1\",\"Res 10k \"\"thick\"\", 1%\",Acme\n"
                     "B2,\"two\nlines\",\"\"\n"
                     "C3,plain,Acme\n",
                     bom, error))
        << error;
    ASSERT_EQ(bom.lines.size(), 3u);
    EXPECT_STREQ(bom.lines[0].part.mpn, "A,1");
    EXPECT_STREQ(bom.lines[0].part.description, "Res 10k \"thick\", 1%");
    EXPECT_STREQ(bom.lines[1].part.description, "two\nlines");
    EXPECT_STREQ(bom.lines[1].part.manufacturer, "");
    // The quoted line break moves the next record one line further down the file.
    EXPECT_EQ(bom.lines[1].lineNumber, 3);
    EXPECT_EQ(bom.lines[2].lineNumber, 5);
}

TEST(BomCsv, UnknownColumnsAreIgnoredWithWhateverTheyHold)
{
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read("Qty,Designator,MPN,Notes,Pitch\nmany,\"R1,R2\",A1,\"see \"\"x\"\"\",0.5\n", bom, error)) << error;
    ASSERT_EQ(bom.lines.size(), 1u);
    EXPECT_STREQ(bom.lines[0].part.mpn, "A1");
    EXPECT_EQ(bom.lines[0].part.pitch, 500);
    EXPECT_EQ(bom.columnsUsed, (std::vector<std::string>{"MPN", "Pitch"}));
    EXPECT_EQ(bom.columnsIgnored, (std::vector<std::string>{"Qty", "Designator", "Notes"}));
}

TEST(BomCsv, MeasuresBecomeMicrometresInTheHeadersUnit)
{
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read("MPN,Body X (mm),Body Y [um],Body X Upper Tol,Body X Lower Tol,Pitch (mil),Pitch Tol,Lead Count\n"
                     "A1,1.6,800,0.1,0.05,50,0.025,8\n"
                     "A2,,,,,,,\n",
                     bom, error))
        << error;
    ASSERT_EQ(bom.lines.size(), 2u);
    const BomLine &l = bom.lines[0];
    EXPECT_EQ(l.part.bodyX, 1600);
    EXPECT_EQ(l.part.bodyY, 800);
    EXPECT_EQ(l.part.bodyXUppertol, 100);
    EXPECT_EQ(l.part.bodyXLowerTol, 50);
    EXPECT_EQ(l.part.pitch, 1270);
    EXPECT_EQ(l.part.pitchTol, 25);
    EXPECT_EQ(l.part.leadCount, 8);
    // Empty cells say nothing: zero, as the service reads "not given".
    EXPECT_EQ(bom.lines[1].part.bodyX, 0);
    EXPECT_EQ(bom.lines[1].part.leadCount, 0);
}

TEST(BomCsv, BlankRowsAndRowsOfBareDelimitersAreSkipped)
{
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read("\n\nMPN,Manufacturer\nA1,Acme\n\n,,\n ,\nA2,Acme\n", bom, error)) << error;
    ASSERT_EQ(bom.lines.size(), 2u);
    EXPECT_EQ(bom.lines[0].lineNumber, 4);
    EXPECT_EQ(bom.lines[1].lineNumber, 8);
}

struct BadCase
{
    const char *name;
    const char *csv;
    const char *error;  // the message must hold this
};

// A row prints as its name, which keeps test names readable.
void PrintTo(const BadCase &row, std::ostream *os)
{
    *os << row.name;
}

class BadBoms : public testing::TestWithParam<BadCase>
{
};

TEST_P(BadBoms, AreRefusedNamingTheLine)
{
    BomCsv bom;
    std::string error;
    EXPECT_FALSE(read(GetParam().csv, bom, error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Bom, BadBoms,
    testing::Values(
        BadCase{"NonNumericPitch", "MPN,Pitch\nA1,0.5\nA2,abc\n", "line 3: Pitch (column \"Pitch\") \"abc\" is not a number"},
        BadCase{"NumberWithTrailingText", "MPN,Body X\nA1,1.6mm\n", "line 2: Body X"},
        BadCase{"NegativeLength", "MPN,Body Y\nA1,-1\n", "line 2: Body Y (column \"Body Y\") \"-1\" is negative"},
        BadCase{"FractionalLeadCount", "MPN,Pins\nA1,7.5\n", "line 2: Lead count"},
        BadCase{"LineAfterQuotedBreak", "MPN,Description,Pitch\nA1,\"x\ny\",0.5\nA2,z,?\n", "line 4: Pitch"},
        BadCase{"UnterminatedQuote", "MPN,Description\nA1,ok\nA2,\"never closed\nA3,x\n", "line 3: a quoted field"},
        BadCase{"UnknownUnit", "MPN,Pitch (furlong)\nA1,1\n", "line 1: column \"Pitch (furlong)\" has a unit"},
        BadCase{"NoPartNumberColumn", "Qty,Manufacturer\n1,Acme\n", "line 1: no part number column"},
        BadCase{"LineWithoutPartNumbers", "MPN,CPN,Manufacturer\nA1,,Acme\n,,Acme\n", "line 3: the line has neither"},
        BadCase{"MpnTooLong", "MPN\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
                "line 2: MPN is longer than 64 bytes"},
        BadCase{"EmptyFile", "", "the file is empty"},
        BadCase{"HeaderOnly", "MPN,Manufacturer\n", "no lines"}),
    [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

TEST(BomCsv, AMissingFileIsNamed)
{
    BomCsv bom;
    std::string error;
    EXPECT_FALSE(readBomCsvFile("/nonexistent/bom.csv", bom, error));
    EXPECT_NE(error.find("/nonexistent/bom.csv"), std::string::npos) << error;
}

} // namespace
