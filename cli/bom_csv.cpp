/*
 * Reads a bill of materials from CSV text into webservices__part_data records. readBomCsvText
 * picks the delimiter from the first non-blank line and maps header names through kColumns, each
 * with an optional length unit. It then reads each record, keeps only the mapped cells, trimmed
 * and null-terminated, in one shared string, and checks the row by building it. BomCsv::record and
 * parts rebuild records from those cells on demand, turning measures into integers scaled by their
 * column's unit. The first bad header, quote, number or over-long text stops the read with a
 * message naming the line.
 */
#include "bom_csv.h"

#include "cli_fields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// kColumns must list its entries in this order: seen[] is indexed by kColumns position, yet it is
// tested with int(Field::Mpn) and int(Field::Cpn).
enum class Field {
    Cpn, Mpn, Manufacturer, Mcode, Description, Package,
    BodyX, BodyXUpperTol, BodyXLowerTol, BodyY, BodyYUpperTol, BodyYLowerTol, Pitch, PitchTol, LeadCount
};

// Header names as EDA tools and spreadsheets spell them, compared lower case without spaces or
// punctuation, so "Mfr. Part #", "MFR_PART_NUMBER" and "mfr part number" all meet.
const struct {
    Field field;
    const char *label;    // how messages name the column
    bool text;            // else a measure or a count
    // Unused slots stay null, which is why every lookup tests known before comparing.
    const char *names[10];
} kColumns[] = {
    {Field::Cpn, "CPN", true, {"cpn", "partnumber", "internalpn", "internalpartnumber", "customerpartnumber",
                             "companypartnumber", "partno"}},
    {Field::Mpn, "MPN", true, {"mpn", "manufacturerpartnumber", "manufacturerpn", "mfrpartnumber", "mfrpn",
                             "mfrpartno", "mfgpartnumber", "mfgpn", "mfrpart"}},
    {Field::Manufacturer, "Manufacturer", true, {"manufacturer", "manufacturername", "mfr", "mfrname", "mfg",
                                                "maker", "vendor"}},
    {Field::Mcode, "Manufacturer code", true, {"mcode", "manufacturercode", "manufacturerid", "mfrcode", "mfrid"}},
    {Field::Description, "Description", true, {"description", "desc", "partdescription"}},
    {Field::Package, "Package", true, {"package", "footprint", "cadpackage", "packagename", "case", "pattern"}},
    {Field::BodyX, "Body X", false, {"bodyx", "bodylength", "length"}},
    {Field::BodyXUpperTol, "Body X upper tolerance", false, {"bodyxuppertol", "bodyxuppertolerance", "bodyxtolplus"}},
    {Field::BodyXLowerTol, "Body X lower tolerance", false, {"bodyxlowertol", "bodyxlowertolerance", "bodyxtolminus"}},
    {Field::BodyY, "Body Y", false, {"bodyy", "bodywidth", "width"}},
    {Field::BodyYUpperTol, "Body Y upper tolerance", false, {"bodyyuppertol", "bodyyuppertolerance", "bodyytolplus"}},
    {Field::BodyYLowerTol, "Body Y lower tolerance", false, {"bodyylowertol", "bodyylowertolerance", "bodyytolminus"}},
    {Field::Pitch, "Pitch", false, {"pitch", "leadpitch", "pinpitch"}},
    {Field::PitchTol, "Pitch tolerance", false, {"pitchtol", "pitchtolerance"}},
    {Field::LeadCount, "Lead count", false, {"leadcount", "leads", "pincount", "pins", "numberofpins", "numberofleads"}},
};

// Keeps only letters and digits, lower-cased: "Mfr. Part #" becomes "mfrpart".
std::string squeezed(const std::string &s)
{
    std::string out;
    for (unsigned char c : s)
        if (std::isalnum(c))
            out += static_cast<char>(std::tolower(c));
    return out;
}

// "Pitch (mm)", "Body X [um]": the name, and the unit the numbers below it are in.
void splitUnit(const std::string &header, std::string &name, std::string &unit)
{
    // Everything from the first bracket on is the unit: "Pitch (mm)" gives the name "pitch" and
    // the unit "mm", and "Body X [um]" gives "bodyx" and "um".
    const std::size_t open = header.find_first_of("([");
    name = squeezed(header.substr(0, open));
    unit = open == std::string::npos ? std::string() : squeezed(header.substr(open));
    // A trailing unit is split off only when what is left is a known column name. "pitchmm"
    // becomes pitch in mm, while a name whose stem is unknown stays whole.
    if (unit.empty() && name.size() > 2) {
        // "pitch_mm", "Body X um"
        for (const char *suffix : {"mm", "um", "mil"}) {
            const std::size_t n = std::strlen(suffix);
            if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
                const std::string stem = name.substr(0, name.size() - n);
                for (const auto &c : kColumns)
                    for (const char *known : c.names)
                        if (known && stem == known) {
                            name = stem;
                            unit = suffix;
                            return;
                        }
            }
        }
    }
}

bool unitScale(const std::string &unit, double &scale)
{
    if (unit.empty() || unit == "mm")
        scale = 1000;
    else if (unit == "um" || unit == "m" /* "µm" loses its mu to squeezing */ || unit == "micron" || unit == "microns")
        scale = 1;
    else if (unit == "mil" || unit == "mils")
        scale = 25.4;
    else
        return false;
    return true;
}

// Trims spaces and tabs only. A carriage return stays, and readRecord drops it instead.
std::string trimmed(const std::string &s)
{
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The text's lines one by one, as std::getline gives them from a stream.
class Lines
{
public:
    explicit Lines(const std::string &text) : mText(text) {}
    bool next(std::string &line)
    {
        if (mAt >= mText.size())
            return false;
        // A final line without a newline is still returned. A trailing newline adds no empty line,
        // because mAt then equals the size: "a\nb\n" gives "a" and "b".
        const std::size_t nl = std::min(mText.find('\n', mAt), mText.size());
        line.assign(mText, mAt, nl - mAt);
        mAt = nl + 1;
        return true;
    }

private:
    // Only a reference is held, so the text must outlive this object.
    const std::string &mText;
    std::size_t mAt = 0;
};

// One record in RFC 4180 style: quoted fields may hold the delimiter, doubled quotes and line breaks.
// `line` counts the physical lines consumed. False at the end of input or on an unterminated quote.
bool readRecord(Lines &in, char delimiter, std::vector<std::string> &fields, int &line, bool &unterminated)
{
    // Starts with one empty field, so an empty line reads as one blank field.
    fields.assign(1, std::string());
    unterminated = false;
    std::string text;
    if (!in.next(text))
        return false;
    ++line;
    bool quoted = false;
    for (std::size_t i = 0;; ++i) {
        // The physical line ended inside quotes. The next line is joined with '\n', dropping a CR
        // before the break, so "a\r" followed by "b" reads as "a\nb".
        if (i == text.size()) {
            if (!quoted)
                break;
            std::string more;
            if (!in.next(more)) {
                unterminated = true;
                return true;
            }
            ++line;
            if (!fields.back().empty() && fields.back().back() == '\r')
                fields.back().pop_back();
            fields.back() += '\n';
            text = more;
            // The loop's ++i wraps this to 0, the start of the joined line.
            i = std::size_t(-1);
            continue;
        }
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote. A lone quote ends quoting, and
            // the characters after it stay in the same field: "ab"c reads as abc.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && trimmed(fields.back()).empty()) {
            fields.back().clear();
            quoted = true;
        } else if (c == delimiter) {
            fields.emplace_back();
        } else if (!(c == '\r' && i + 1 == text.size())) {
            fields.back() += c;
        }
    }
    return true;
}

// The first of ',', ';' and tab found in the header wins. A header holding both commas and
// semicolons is therefore read as comma-separated, and a header with none of them too.
char guessDelimiter(const std::string &headerLine)
{
    for (char d : {',', ';', '\t'})
        if (headerLine.find(d) != std::string::npos)
            return d;
    return ',';
}

// A number read the same whatever the process's locale. Spreadsheets in locales with a decimal
// comma export CSV separated by ";" (or tabs) and write "0,5"; in a file separated by "," the comma
// would be ambiguous (thousands in some locales), so it is refused there.
bool parseMeasure(std::string s, const BomColumn &column, bool decimalComma, int &out, std::string &why)
{
    // An empty cell reads as 0.
    if (s.empty()) {
        out = 0;
        return true;
    }
    const std::string shown = "\"" + s + "\"";
    const std::size_t comma = s.find(',');
    if (comma != std::string::npos) {
        if (!decimalComma) {
            why = shown + " is not a number (a decimal comma is read only in files separated by \";\" or tabs)";
            return false;
        }
        // A single comma is accepted only when no dot or second comma appears: "0,5" reads as 0.5,
        // while "1.000,5" and "1,2,3" are refused.
        if (s.find_first_of(",.", comma + 1) != std::string::npos || s.find('.') != std::string::npos) {
            why = shown + " is not a number";
            return false;
        }
        s[comma] = '.';
    }
    const bool count = kColumns[column.kind].field == Field::LeadCount;
    // std::from_chars does not accept a leading '+', so one is skipped first.
    const char *begin = s.data() + (s[0] == '+' ? 1 : 0), *end = s.data() + s.size();
    double v = 0;
    const auto parsed = std::from_chars(begin, end, v);
    // The whole text must be consumed, so "5mm" fails at the 'm'. Infinite and NaN values are
    // refused as well.
    if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(v)) {
        why = shown + " is not a number";
        return false;
    }
    if (v < 0) {
        why = shown + " is negative";
        return false;
    }
    // Lead counts are taken as they are. Measures are multiplied by their column's scale.
    const double scaled = count ? v : v * column.scale;
    if (count && v != std::floor(v)) {
        why = shown + " is not a whole number";
        return false;
    }
    // The bound keeps the rounded value within int: 2000001 mm would be 2.000001e9 micrometres and
    // is refused.
    if (scaled > 2e9) {
        why = shown + " is too large";
        return false;
    }
    // lround rounds halves away from zero, so 50.5 becomes 51.
    out = static_cast<int>(std::lround(scaled));
    return true;
}

// False when a text does not fit its field (the library would cut it short).
bool store(webservices__part_data &p, Field field, const char *label, const std::string &text, int number,
           std::string &why)
{
    // Numbers are assigned directly. Only the text cases go through Fields, and its ok() and
    // error() become the result.
    Fields f;
    switch (field) {
    case Field::Cpn: f.set(p.cpn, text, label); break;
    case Field::Mpn: f.set(p.mpn, text, label); break;
    case Field::Manufacturer: f.set(p.manufacturer, text, label); break;
    case Field::Mcode: f.set(p.mcode, text, label); break;
    case Field::Description: f.set(p.description, text, label); break;
    case Field::Package: f.set(p.cadPackage, text, label); break;
    case Field::BodyX: p.bodyX = number; break;
    case Field::BodyXUpperTol: p.bodyXUppertol = number; break;
    case Field::BodyXLowerTol: p.bodyXLowerTol = number; break;
    case Field::BodyY: p.bodyY = number; break;
    case Field::BodyYUpperTol: p.bodyYUppertol = number; break;
    case Field::BodyYLowerTol: p.bodyYLowerTol = number; break;
    case Field::Pitch: p.pitch = number; break;
    case Field::PitchTol: p.pitchTol = number; break;
    case Field::LeadCount: p.leadCount = number; break;
    }
    why = f.error();
    return f.ok();
}

std::string at(int line)
{
    return "line " + std::to_string(line) + ": ";
}

} // namespace

// Rebuilds row i from its stored cells. They follow mRows[i].cells in mColumns order, each ending
// in '\0', so the walk advances by the length plus one. The record starts zeroed, so columns the
// file lacks stay empty or zero. A bad measure is reported with the label and the header first,
// for example: Pitch (column "Pitch (mm)") "0,5" is not a number.
bool BomCsv::record(std::size_t i, webservices__part_data &part, std::string &why) const
{
    part = webservices__part_data{};
    std::size_t at = mRows[i].cells;
    for (const BomColumn &column : mColumns) {
        const std::string text(mCells.c_str() + at);
        at += text.size() + 1;
        const auto &spec = kColumns[column.kind];
        int number = 0;
        if (!spec.text && !parseMeasure(text, column, mDecimalComma, number, why)) {
            why = std::string(spec.label) + " (column \"" + column.header + "\") " + why;
            return false;
        }
        if (!store(part, spec.field, spec.label, text, number, why))
            return false;
    }
    // Checked on the stored values after every column, so a line whose part number cells are
    // present but blank still fails.
    if (!part.mpn[0] && !part.cpn[0]) {
        why = "the line has neither a manufacturer part number nor a customer part number";
        return false;
    }
    return true;
}

std::vector<webservices__part_data> BomCsv::parts(std::size_t first, std::size_t count) const
{
    std::vector<webservices__part_data> out;
    // A first index past the end gives an empty vector. The count is cut to what remains: with
    // size 10, first 8 and count 5, two records are returned.
    if (first >= size())
        return out;
    out.resize(std::min(count, size() - first));
    std::string why;
    for (std::size_t i = 0; i < out.size(); ++i)
        record(first + i, out[i], why);  // every line was checked when it was read
    return out;
}

bool readBomCsvText(const std::string &text, BomCsv &out, std::string &error)
{
    // Starts from an empty BomCsv, so rows and columns from an earlier read do not carry over.
    out = BomCsv();
    Lines in(text);
    // The header decides the delimiter: some spreadsheets export with ';' or tabs.
    std::string first;
    int line = 0;
    // Leading lines of spaces, tabs or CRs are skipped but still counted, so messages give the
    // file's own line numbers.
    while (first.find_first_not_of(" \t\r") == std::string::npos) {
        if (!in.next(first)) {
            error = "the file is empty: a header row naming the columns is needed";
            return false;
        }
        ++line;
    }
    const char delimiter = guessDelimiter(first);
    // A decimal comma is accepted only when commas do not separate the fields.
    out.mDecimalComma = delimiter != ',';
    Lines headerLine(first);
    std::vector<std::string> header;
    // readRecord adds 1 for the line it reads, so starting from line - 1 lands on the header's
    // line. Because the header is read from its own line alone, a quoted header name that spans
    // lines is reported as unterminated.
    int headerLines = line - 1;
    bool unterminated = false;
    readRecord(headerLine, delimiter, header, headerLines, unterminated);
    if (unterminated) {
        error = at(line) + "the header has an unterminated quote";
        return false;
    }

    bool seen[sizeof kColumns / sizeof kColumns[0]] = {};
    for (std::size_t h = 0; h < header.size(); ++h) {
        std::string name, unit;
        splitUnit(header[h], name, unit);
        int found = -1;
        // The loop stops at the first kColumns entry whose names hold the squeezed name.
        for (int c = 0; c < int(sizeof kColumns / sizeof kColumns[0]) && found < 0; ++c)
            for (const char *known : kColumns[c].names)
                if (known && name == known)
                    found = c;
        // A second column for the same thing is ignored: the first one is what the tool exported.
        if (found < 0 || seen[found]) {
            // Blank header cells are not listed among the ignored columns.
            if (!trimmed(header[h]).empty())
                out.columnsIgnored.push_back(trimmed(header[h]));
            continue;
        }
        BomColumn column{found, h, trimmed(header[h])};
        // Text columns and the lead count take no unit, and any unit given on them is ignored. An
        // unknown unit on a measure stops the read: "Pitch (in)" is refused.
        if (!kColumns[found].text && kColumns[found].field != Field::LeadCount
            && !unitScale(unit, column.scale)) {
            error = at(line) + "column \"" + trimmed(header[h]) + "\" has a unit this reader does not know (mm, um, mil)";
            return false;
        }
        seen[found] = true;
        out.columnsUsed.push_back(column.header);
        out.mColumns.push_back(std::move(column));
    }
    // The header is refused before any row is read when it maps neither part number column.
    if (!seen[int(Field::Mpn)] && !seen[int(Field::Cpn)]) {
        error = at(line) + "no part number column: the header needs an MPN (\"MPN\", \"Manufacturer Part Number\", ...) "
                           "or a CPN (\"CPN\", \"Part Number\", \"Internal PN\", ...) column";
        return false;
    }

    // At most one line per line break; the kept cells are shorter than the text in all but odd files.
    out.mRows.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    out.mCells.reserve(text.size());
    std::vector<std::string> fields;
    webservices__part_data scratch;
    for (;;) {
        // The record's first physical line, used in messages even when a quoted field carries the
        // record over several lines.
        const int start = line + 1;
        if (!readRecord(in, delimiter, fields, line, unterminated))
            break;
        if (unterminated) {
            error = at(start) + "a quoted field is not closed before the end of the file";
            return false;
        }
        bool blank = true;
        for (const std::string &f : fields)
            blank = blank && trimmed(f).empty();
        if (blank)  // spreadsheets pad the end with rows of bare delimiters
            continue;
        // Cell offsets are kept as uint32_t, so the stored cell text may not pass UINT32_MAX
        // bytes.
        if (out.mCells.size() > UINT32_MAX) {
            error = at(start) + "the BOM is too large";
            return false;
        }
        out.mRows.push_back({static_cast<std::uint32_t>(out.mCells.size()), start});
        // Only mapped columns are stored, in mColumns order. A row shorter than the header gets
        // empty cells for the fields it lacks.
        for (const BomColumn &column : out.mColumns) {
            if (column.at < fields.size())
                out.mCells += trimmed(fields[column.at]);
            out.mCells += '\0';
        }
        std::string why;
        // The row is checked now by building it into scratch. The first bad row ends the read, and
        // the rows before it stay in out.
        if (!out.record(out.size() - 1, scratch, why)) {
            error = at(start) + why;
            return false;
        }
    }
    // A header followed only by blank rows is also reported here.
    if (out.mRows.empty()) {
        error = "the BOM has a header but no lines";
        return false;
    }
    // Releases the capacity reserved from the text size beyond what the kept cells use.
    out.mCells.shrink_to_fit();
    return true;
}

bool readBomCsvFile(const std::string &path, BomCsv &out, std::string &error, std::uint64_t maxBytes)
{
    std::string text;
    // Parses only when the whole file has been read within maxBytes. Either step leaves its
    // message in error.
    return readTextFile(path, maxBytes, text, error) && readBomCsvText(text, out, error);
}
