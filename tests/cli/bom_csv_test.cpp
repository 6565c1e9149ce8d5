// The BOM CSV reader on real files: how it finds columns, reads quoted fields, decodes the encodings
// spreadsheets save in and reports bad values and wrong files.

#include "named_rows.h"

#include <bom_csv.h>

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Holds one BOM text as a real file in its own scratch folder, so the reader is tested on the file
// path as callers use it.
class BomFile
{
public:
    explicit BomFile(const std::string &content) : mPath(mDir.write("bom.csv", content)) {}
    const std::string &path() const { return mPath; }

private:
    // Declared before mPath so it is built first; mPath's initializer writes through it.
    const ScratchDir mDir{"wsctl-bom"};
    const std::string mPath;
};

// Writes content to a scratch file and reads it with readBomCsvFile's default size limit, the
// three-argument form.
bool read(const std::string &content, BomCsv &bom, std::string &error)
{
    BomFile file(content);
    return readBomCsvFile(file.path(), bom, error);
}

// A BOM line as the validation request receives it.
struct BomLine
{
    int lineNumber;
    webservices__part_data part;
};

// Pairs every record with its source line; parts(0, size()) asks for all records at once, and
// index i in both calls names the same record.
std::vector<BomLine> linesOf(const BomCsv &bom)
{
    std::vector<BomLine> out;
    const std::vector<webservices__part_data> parts = bom.parts(0, bom.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        out.push_back({bom.lineNumber(i), parts[i]});
    return out;
}

// One header layout; an expected field of "" means the layout has no column for it.
struct HeaderCase
{
    const char *name;
    const char *csv;
    const char *mpn, *manufacturer, *cpn, *package, *description, *mcode;
};

// A row prints as its name, which keeps test names readable.
using named_rows::operator<<;

class HeaderSynonyms : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(HeaderSynonyms, FindTheColumnsWhateverTheToolCallsThem)
{
    const HeaderCase &c = GetParam();
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read(c.csv, bom, error)) << error;
    const std::vector<BomLine> lines = linesOf(bom);
    ASSERT_EQ(lines.size(), 1u);
    const BomLine &l = lines[0];
    EXPECT_STREQ(l.part.mpn, c.mpn);
    EXPECT_STREQ(l.part.manufacturer, c.manufacturer);
    EXPECT_STREQ(l.part.cpn, c.cpn);
    EXPECT_STREQ(l.part.cadPackage, c.package);
    EXPECT_STREQ(l.part.description, c.description);
    EXPECT_STREQ(l.part.mcode, c.mcode);
    EXPECT_EQ(l.lineNumber, 2);
}

// Names match in any case and with punctuation, spaces or underscores; comma, semicolon and tab
// are found as separators. In the semicolon file "Diode, small" stays one field because the comma
// is not the separator. When two columns map to the same field, the leftmost wins, giving "First".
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
    caseName<HeaderCase>);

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
    const std::vector<BomLine> lines = linesOf(bom);
    // Doubled quotes inside a quoted field become one quote, and an empty quoted field reads as
    // "".
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_STREQ(lines[0].part.mpn, "A,1");
    EXPECT_STREQ(lines[0].part.description, "Res 10k \"thick\", 1%");
    EXPECT_STREQ(lines[1].part.description, "two\nlines");
    EXPECT_STREQ(lines[1].part.manufacturer, "");
    // The quoted line break moves the next record one line further down the file.
    EXPECT_EQ(lines[1].lineNumber, 3);
    EXPECT_EQ(lines[2].lineNumber, 5);
}

// Quoted ignored fields, such as "R1,R2", must not shift the columns after them. A bare Pitch
// header reads as millimetres: 0.5 becomes 500. columnsUsed and columnsIgnored keep the header
// order.
TEST(BomCsv, UnknownColumnsAreIgnoredWithWhateverTheyHold)
{
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read("Qty,Designator,MPN,Notes,Pitch\nmany,\"R1,R2\",A1,\"see \"\"x\"\"\",0.5\n", bom, error)) << error;
    const std::vector<BomLine> lines = linesOf(bom);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_STREQ(lines[0].part.mpn, "A1");
    EXPECT_EQ(lines[0].part.pitch, 500);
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
    const std::vector<BomLine> lines = linesOf(bom);
    ASSERT_EQ(lines.size(), 2u);
    const BomLine &l = lines[0];
    EXPECT_EQ(l.part.bodyX, 1600);
    EXPECT_EQ(l.part.bodyY, 800);
    EXPECT_EQ(l.part.bodyXUppertol, 100);
    EXPECT_EQ(l.part.bodyXLowerTol, 50);
    EXPECT_EQ(l.part.pitch, 1270);
    EXPECT_EQ(l.part.pitchTol, 25);
    EXPECT_EQ(l.part.leadCount, 8);
    // Empty cells say nothing: zero, as the service reads "not given".
    EXPECT_EQ(lines[1].part.bodyX, 0);
    EXPECT_EQ(lines[1].part.leadCount, 0);
}

TEST(BomCsv, BlankRowsAndRowsOfBareDelimitersAreSkipped)
{
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read("\n\nMPN,Manufacturer\nA1,Acme\n\n,,\n ,\nA2,Acme\n", bom, error)) << error;
    const std::vector<BomLine> lines = linesOf(bom);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].lineNumber, 4);
    EXPECT_EQ(lines[1].lineNumber, 8);
}

// One file the reader must refuse, with part of the expected message.
struct BadCase
{
    const char *name;
    const char *csv;
    const char *error;  // the message must hold this
};

// A row prints as its name, which keeps test names readable.
class BadBoms : public testing::TestWithParam<BadCase>
{
};

// A refused file makes read return false; the message must contain the case's fragment, which
// names the line where that applies.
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
    caseName<BadCase>);

// Text as a spreadsheet saves "Unicode text": UTF-16 in either byte order, with or without its mark.
std::string utf16(const std::u16string &text, bool littleEndian, bool withMark)
{
    // Splits each UTF-16 code unit into a high and a low byte and writes them in the chosen order.
    // The mark, when asked for, is the first unit. A character beyond the basic plane is already
    // two units in the u16string, so it becomes four bytes.
    std::string out;
    for (char16_t c : (withMark ? u"\uFEFF" : u"") + text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

// The \U escape reaches beyond the basic plane, so the UTF-16 forms carry a surrogate pair; the
// test at 512 checks it.
const std::u16string kUnicodeBom = u"MPN,Manufacturer,Description\nA1,M\u00fcller,\u03a9 \U0001F50C\n";

// A workbook's first bytes as the spreadsheet programs write them: a zip holding "xl/...", an OLE
// compound file whose directory names the "Workbook" stream in UTF-16.
std::string zipWith(const std::string &entry)
{
    // The reader tells .xlsx, .ods and other zip archives apart by the entry name placed after
    // these leading bytes, as the Xlsx, Ods and OtherZip cases show; the filler bytes give it more
    // than a bare header to read.
    return std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + std::string(16, '\0') + entry + std::string(64, 'x');
}

// The signature and 504 zero bytes fill the first 512 bytes; the stream name follows in UTF-16
// little-endian without a mark, so "Workbook" and "WordDocument" give different refusals.
std::string oleWith(const std::u16string &stream)
{
    return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') + utf16(stream, true, false)
           + std::string(64, '\0');
}

struct EncodingCase
{
    const char *name;
    std::string bytes;
    const char *manufacturer;  // read from line 2; null when the file is refused
    const char *error;         // the message must hold this
};

class Encodings : public testing::TestWithParam<EncodingCase>
{
};

TEST_P(Encodings, AreReadAsUtf8OrRefusedWithTheReason)
{
    const EncodingCase &c = GetParam();
    BomCsv bom;
    std::string error;
    const bool ok = read(c.bytes, bom, error);
    if (!c.manufacturer) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    const std::vector<BomLine> lines = linesOf(bom);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].lineNumber, 2);
    EXPECT_STREQ(lines[0].part.mpn, "A1");
    EXPECT_STREQ(lines[0].part.manufacturer, c.manufacturer);
}

// Refusals of non-UTF-8 text name the line and the first bad byte in hex. Overlong forms and
// encoded surrogates count as invalid. The NUL case passes an explicit length, because the
// char-pointer constructor would stop at the embedded NUL. Utf16CutShort adds one byte to make the
// length odd. The UTF-32 mark is refused, not read as UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Bom, Encodings,
    testing::Values(
        EncodingCase{"Utf8", "MPN,Manufacturer\nA1,M\xC3\xBCller\n", "M\xC3\xBCller", nullptr},
        EncodingCase{"Utf8WithMark", "\xEF\xBB\xBFMPN,Manufacturer\nA1,M\xC3\xBCller\n", "M\xC3\xBCller", nullptr},
        EncodingCase{"Utf16LeWithMark", utf16(kUnicodeBom, true, true), "M\xC3\xBCller", nullptr},
        EncodingCase{"Utf16BeWithMark", utf16(kUnicodeBom, false, true), "M\xC3\xBCller", nullptr},
        EncodingCase{"Utf16LeWithoutMark", utf16(kUnicodeBom, true, false), "M\xC3\xBCller", nullptr},
        EncodingCase{"Utf16BeWithoutMark", utf16(kUnicodeBom, false, false), "M\xC3\xBCller", nullptr},
        EncodingCase{"Latin1", "MPN,Manufacturer\nA1,Acme\nA2,M\xFCller\n", nullptr,
                     "line 3: the file is not UTF-8 text (byte 0xFC"},
        EncodingCase{"Windows1252Quotes", "MPN,Description\nA1,\x93quoted\x94\n", nullptr,
                     "line 2: the file is not UTF-8 text (byte 0x93"},
        EncodingCase{"OverlongUtf8", "MPN\nA\xC0\xAF\n", nullptr, "line 2: the file is not UTF-8 text (byte 0xC0"},
        EncodingCase{"EncodedSurrogate", "MPN\nA\xED\xA0\x80\n", nullptr, "line 2: the file is not UTF-8 text"},
        EncodingCase{"NulByte", std::string("MPN,Manufacturer\nA1,Acme\nA\0B,Acme\n", 33), nullptr,
                     "line 3: holds a NUL byte"},
        EncodingCase{"Utf16LoneSurrogate", utf16(u"MPN\nA1\n\xD800\n", true, true), nullptr,
                     "line 3: not valid UTF-16"},
        EncodingCase{"Utf16CutShort", utf16(u"MPN\nA1\n", true, true) + "A", nullptr, "odd number of bytes"},
        EncodingCase{"Utf32", std::string("\xFF\xFE\0\0M\0\0\0", 8), nullptr, "is UTF-32 text: save it as UTF-8"},
        EncodingCase{"Xlsx", zipWith("xl/workbook.xml"), nullptr,
                     "is a spreadsheet workbook (.xlsx), not text: export it from the spreadsheet program as CSV"},
        EncodingCase{"Ods", zipWith("mimetypeapplication/vnd.oasis.opendocument.spreadsheet"), nullptr,
                     "is a spreadsheet workbook (.ods)"},
        EncodingCase{"OtherZip", zipWith("readme.txt"), nullptr, "is a zip archive, not text"},
        EncodingCase{"Xls", oleWith(u"Workbook"), nullptr,
                     "is a spreadsheet workbook (.xls), not text: export it from the spreadsheet program as CSV"},
        EncodingCase{"OtherOleDocument", oleWith(u"WordDocument"), nullptr,
                     "is an office document in a binary format"}),
    caseName<EncodingCase>);

// The expected description is the UTF-8 form of the same text, so the surrogate pair must be
// joined into one four-byte sequence, not encoded unit by unit.
TEST(BomCsv, UnicodeBeyondTheBasicPlaneSurvivesUtf16)
{
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read(utf16(kUnicodeBom, true, true), bom, error)) << error;
    EXPECT_STREQ(linesOf(bom)[0].part.description, "\xCE\xA9 \xF0\x9F\x94\x8C");
}

struct DecimalCase
{
    const char *name;
    const char *csv;
    // pitch -1 marks a case to refuse; the other values are then unused.
    int pitch, bodyX, leads;  // as read; pitch -1 when the file is refused
    const char *error;
};

class DecimalCommas : public testing::TestWithParam<DecimalCase>
{
};

TEST_P(DecimalCommas, AreReadWhereTheCommaIsNotTheSeparator)
{
    const DecimalCase &c = GetParam();
    BomCsv bom;
    std::string error;
    const bool ok = read(c.csv, bom, error);
    if (c.pitch < 0) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    const webservices__part_data part = linesOf(bom).at(0).part;
    EXPECT_EQ(part.pitch, c.pitch);
    EXPECT_EQ(part.bodyX, c.bodyX);
    EXPECT_EQ(part.leadCount, c.leads);
}

// A decimal comma is read in semicolon- and tab-separated files: 0,5 gives 500, "2,25" gives 2250,
// 50,0 mil gives 1270. Points still work there, as 0.65 gives 650. 8,0 is accepted as a whole lead
// count. A comma file refuses "0,5" even when quoted. Thousands separators and a second comma are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Bom, DecimalCommas,
    testing::Values(
        DecimalCase{"Semicolons", "MPN;Pitch;Body X;Pins\nA1;0,5;1,6;8\n", 500, 1600, 8, nullptr},
        DecimalCase{"Tabs", "MPN\tPitch (mil)\tBody X\nA1\t50,0\t\"2,25\"\n", 1270, 2250, 0, nullptr},
        DecimalCase{"PointsStillReadInSemicolonFiles", "MPN;Pitch\nA1;0.65\n", 650, 0, 0, nullptr},
        DecimalCase{"LeadCountWithDecimalComma", "MPN;Pins\nA1;8,0\n", 0, 0, 8, nullptr},
        DecimalCase{"QuotedInCommaFile", "MPN,Pitch\nA1,\"0,5\"\n", -1, 0, 0,
                    "line 2: Pitch (column \"Pitch\") \"0,5\" is not a number (a decimal comma is read only in files "
                    "separated by \";\" or tabs)"},
        DecimalCase{"ThousandsAndDecimals", "MPN;Body X (um)\nA1;1.234,5\n", -1, 0, 0, "\"1.234,5\" is not a number"},
        DecimalCase{"TwoCommas", "MPN;Pitch\nA1;0,5,1\n", -1, 0, 0, "\"0,5,1\" is not a number"}),
    caseName<DecimalCase>);

// maxBytes is passed to readBomCsvFile as the size limit for that file.
struct FileCase
{
    const char *name;
    std::string path;
    std::uint64_t maxBytes;
    const char *error;
};

class InputFiles : public testing::TestWithParam<FileCase>
{
};

// The file itself, before its content: each refused with its reason; the caller names the path.
TEST_P(InputFiles, AreRefusedBeforeTheirContentIsRead)
{
    // Each file fails on what it is, and the message gives only the reason, with no path.
    BomCsv bom;
    std::string error;
    EXPECT_FALSE(readBomCsvFile(GetParam().path, bom, error, GetParam().maxBytes));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Bom, InputFiles,
    testing::Values(FileCase{"Missing", "/nonexistent/bom.csv", kDefaultInputLimit,
                             "cannot open: No such file or directory"},
                    FileCase{"Folder", "/tmp", kDefaultInputLimit, "is a folder, not a file"},
                    // A device without end: the bound holds while reading, not only by the size stat gives.
                    FileCase{"EndlessDevice", "/dev/zero", 1024, "is over the 1 KiB limit for input files"}),
    caseName<FileCase>);

// The file is 10 + 3 + 2035 + 1 = 2049 bytes, one byte over 2048, and is refused with its size. A
// limit of 2049 accepts it, so a file exactly at the limit passes.
TEST(BomCsv, AFileOverTheBoundIsRefusedWithItsSize)
{
    BomFile file("MPN,Notes\nA1," + std::string(2035, 'x') + "\n");
    BomCsv bom;
    std::string error;
    EXPECT_FALSE(readBomCsvFile(file.path(), bom, error, 2048));
    EXPECT_EQ(error, "is 2.0 KiB (2049 bytes), over the 2 KiB limit for input files (--max-input-size or "
                     "WSCTL_MAX_INPUT_SIZE raise it)");
    EXPECT_TRUE(readBomCsvFile(file.path(), bom, error, 2049)) << error;
}

TEST(BomCsv, RecordsAreMadeForTheLinesAskedFor)
{
    std::string csv = "MPN,Pitch\n";
    for (int i = 0; i < 2500; ++i)
        csv += "P" + std::to_string(i) + "," + (i % 2 ? "0.5" : "") + "\n";
    BomCsv bom;
    std::string error;
    ASSERT_TRUE(read(csv, bom, error)) << error;
    ASSERT_EQ(bom.size(), 2500u);
    const std::vector<webservices__part_data> middle = bom.parts(1000, 1000);
    ASSERT_EQ(middle.size(), 1000u);
    EXPECT_STREQ(middle[0].mpn, "P1000");
    EXPECT_EQ(middle[0].pitch, 0);
    EXPECT_STREQ(middle[999].mpn, "P1999");
    EXPECT_EQ(middle[999].pitch, 500);
    EXPECT_EQ(bom.lineNumber(1000), 1002);
    const std::vector<webservices__part_data> last = bom.parts(2000, 1000);
    ASSERT_EQ(last.size(), 500u);
    EXPECT_STREQ(last[499].mpn, "P2499");
    EXPECT_TRUE(bom.parts(2500, 1000).empty());
}

// A bare number counts bytes; k, M and G multiply by 2^10, 2^20 and 2^30, so 512k is 524288. Zero,
// a bare or spaced suffix, a sign, a fraction, a two-letter suffix and a value past 64 bits are
// refused.
TEST(InputSize, SettingsReadAsBytesOrPowersOf1024)
{
    std::uint64_t bytes = 0;
    EXPECT_TRUE(parseSize("1000", bytes));
    EXPECT_EQ(bytes, 1000u);
    EXPECT_TRUE(parseSize("512k", bytes));
    EXPECT_EQ(bytes, 512u << 10);
    EXPECT_TRUE(parseSize("32M", bytes));
    EXPECT_EQ(bytes, 32u << 20);
    EXPECT_TRUE(parseSize("2G", bytes));
    EXPECT_EQ(bytes, 2ull << 30);
    for (const char *bad : {"", "0", "M", "12 M", "-1", "1.5M", "12MB", "99999999999999999999"})
        EXPECT_FALSE(parseSize(bad, bytes)) << bad;
}

} // namespace
