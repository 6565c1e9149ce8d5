// What a BOM validation leaves for people besides the command's own output: an HTML page to read in a
// browser (--report) and a CSV sheet with one row per line (--csv). Both are built from the merged
// result of every request, written atomically (a temporary file beside the target, then renamed), and
// treat every text from the BOM or the service as hostile. Plain C++; no Qt, no library.
#ifndef CLI_BOM_REPORT_H
#define CLI_BOM_REPORT_H

#include <cstddef>
#include <string>
#include <vector>

// How a line ended up, for a summary; commands_validation.cpp derives it from the service's codes.
enum class BomCategory { Matched, Alias, Ambiguous, Unknown };
const char *categoryName(BomCategory c);  // "matched", "alias", "ambiguous", "unknown"

struct BomCandidateRow
{
    std::string mpn, mcode, id, package, reason, status, location;
    bool recommended = false;
};

struct BomResultRow
{
    int line = 0;  // in the BOM file
    // The line as the file gave it.
    std::string cpn, mpn, manufacturer, mcode, description, package;
    std::string match;          // the service's word for the outcome ("exact", "cad", ...)
    BomCategory category = BomCategory::Unknown;
    int duplicateOf = 0;        // file line of the earlier line this one repeats; 0 for none
    int candidateCount = 0;     // as the service counted them
    std::vector<BomCandidateRow> candidates;  // the ones shown (--candidates)
};

// The candidate a spreadsheet row names: the first recommended one, else the first real part, else
// the first entry (which may only carry a reason); null when there is none.
const BomCandidateRow *bestCandidate(const BomResultRow &row);

struct BomSummary
{
    std::size_t lines = 0, matched = 0, alias = 0, ambiguous = 0, unknown = 0;
};
BomSummary summarise(const std::vector<BomResultRow> &rows);

// & < > " ' as character references: safe in element content and in quoted attributes.
std::string htmlEscaped(const std::string &text);
// One CSV field as RFC 4180 quotes it, with a leading apostrophe where a spreadsheet would otherwise
// read a formula (a field starting with = + - @, a tab or a carriage return).
std::string csvField(const std::string &text);

// The self-contained page: inline style and script, no address outside it. `source` names the BOM.
std::string bomReportHtml(const std::vector<BomResultRow> &rows, const std::string &source);
// UTF-8 with a byte order mark, CRLF line ends, a header row then one row per line.
std::string bomResultCsv(const std::vector<BomResultRow> &rows);

// Whether `path` may be written before any work is done: not a folder or other non-file, in a folder
// that exists. False with a message that does not repeat the path.
bool checkOutputPath(const std::string &path, std::string &error);
// Writes `content` to a new file beside `path` and renames it over `path`, so a reader sees the old
// file or the whole new one; nothing is left behind on failure. False with a message that does not
// repeat the path.
bool writeFileAtomically(const std::string &path, const std::string &content, std::string &error);

#endif // CLI_BOM_REPORT_H
