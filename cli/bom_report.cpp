/*
 * Turns the merged results of a BOM validation into two outputs, an HTML page and a CSV sheet, and
 * writes either one to disk by creating a temporary file beside the target and renaming it over
 * the target. summarise counts lines per category, and the page and the sheet both use
 * bestCandidate to pick the single candidate a line names. Every text goes through htmlEscaped or
 * csvField on its way out. The page carries its style and a filter script inline, under a
 * Content-Security-Policy that lets only the script holding this page's nonce run. checkOutputPath
 * can reject a path before any work starts, and writeFileAtomically checks it again.
 */
#include "bom_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// Unknown breaks out to the shared return, so any value that is not one of the first three
// enumerators also reads "unknown".
const char *categoryName(BomCategory c)
{
    switch (c) {
    case BomCategory::Matched: return "matched";
    case BomCategory::Alias: return "alias";
    case BomCategory::Ambiguous: return "ambiguous";
    case BomCategory::Unknown: break;
    }
    return "unknown";
}

// Three passes in order of preference. For example, with candidates [reason only, part A, part B
// recommended] the result is B; with [reason only] it is that entry; with no candidates it is
// null.
const BomCandidateRow *bestCandidate(const BomResultRow &row)
{
    for (const BomCandidateRow &c : row.candidates)
        if (c.recommended && !c.id.empty())
            return &c;
    for (const BomCandidateRow &c : row.candidates)
        if (!c.id.empty())
            return &c;
    return row.candidates.empty() ? nullptr : &row.candidates.front();
}

// lines is always rows.size(). Each row whose category is one of the four enumerators adds one to
// that category's counter, so for such rows the four counts sum to lines.
BomSummary summarise(const std::vector<BomResultRow> &rows)
{
    BomSummary s;
    s.lines = rows.size();
    for (const BomResultRow &r : rows) {
        switch (r.category) {
        case BomCategory::Matched: ++s.matched; break;
        case BomCategory::Alias: ++s.alias; break;
        case BomCategory::Ambiguous: ++s.ambiguous; break;
        case BomCategory::Unknown: ++s.unknown; break;
        }
    }
    return s;
}

// Only the five characters that could close an element or a quoted attribute are replaced. Every
// other byte, including those of UTF-8 sequences, is copied as it is, so the reserve is a lower
// bound.
std::string htmlEscaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string csvField(const std::string &text)
{
    // Spreadsheets run a cell that starts like a formula (=HYPERLINK(...), +cmd|...); the apostrophe
    // makes it text there and is the form they themselves write for such text.
    std::string cell = text;
    // A leading '-' also gets the apostrophe, so a negative number such as "-5" is written as
    // "'-5".
    if (!cell.empty() && std::strchr("=+-@\t\r", cell[0]))
        cell.insert(cell.begin(), '\'');
    // The field is quoted only when it holds a comma, a quote or a line break, and inner quotes
    // are doubled: say "hi" becomes "say ""hi""".
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string out = "\"";
    for (const char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// The order and look of the categories. The count table, the chart and the filter options all
// iterate kShown, so they list the categories in the same order.
struct Shown
{
    BomCategory category;
    const char *label;
    const char *colour;
};

const Shown kShown[] = {{BomCategory::Matched, "Matched", "#2e7d32"},
                        {BomCategory::Alias, "Matched through an alias", "#1565c0"},
                        {BomCategory::Ambiguous, "Ambiguous", "#ef6c00"},
                        {BomCategory::Unknown, "Unknown", "#c62828"}};

// Like categoryName, it sends Unknown and any value outside the enum to the same return.
std::size_t countOf(const BomSummary &s, BomCategory c)
{
    switch (c) {
    case BomCategory::Matched: return s.matched;
    case BomCategory::Alias: return s.alias;
    case BomCategory::Ambiguous: return s.ambiguous;
    case BomCategory::Unknown: break;
    }
    return s.unknown;
}

// A script runs only with this page's nonce: should anything slip past the escaping, an injected
// <script> would still not run.
std::string nonce()
{
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // 32 hex digits, each taken from the low four bits of one random_device draw, give 128 bits
    // per page.
    for (int i = 0; i < 32; ++i)
        out += kHex[random() & 15];
    return out;
}

const char kStyle[] = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}
h1{font-size:1.4em;margin:0 0 .2em}
.source{color:#555;margin:0 0 1em}
#summary{display:flex;gap:2em;align-items:center;flex-wrap:wrap;margin-bottom:1em}
.counts th{text-align:left;font-weight:normal;padding:.1em 1em .1em 0}
.counts td{text-align:right;font-weight:bold}
.swatch{display:inline-block;width:.8em;height:.8em;margin-right:.4em;border-radius:2px}
#lines{border-collapse:collapse;width:100%}
#lines th,#lines td{border-bottom:1px solid #ddd;padding:.25em .5em;text-align:left;vertical-align:top}
#lines thead th{position:sticky;top:0;background:#f4f4f4}
td.num{text-align:right;font-variant-numeric:tabular-nums}
.status{font-weight:bold;border-radius:3px;padding:0 .35em;color:#fff}
.status.matched{background:#2e7d32}.status.alias{background:#1565c0}
.status.ambiguous{background:#ef6c00}.status.unknown{background:#c62828}
.match{color:#555}
details summary{cursor:pointer;color:#1565c0}
.candidates{border-collapse:collapse;margin:.3em 0}
.candidates th,.candidates td{border:1px solid #e4e4e4;padding:.1em .4em;font-size:.92em}
tr.hidden{display:none}
)";

// Filtering by status; it reads only the page's own attributes.
const char kScript[] = R"(
document.getElementById('filter').addEventListener('change', function (e) {
  var wanted = e.target.value, shown = 0;
  document.querySelectorAll('#lines tbody tr.line').forEach(function (row) {
    var hide = wanted !== '' && row.getAttribute('data-category') !== wanted;
    row.classList.toggle('hidden', hide);
    if (!hide) shown++;
  });
  document.getElementById('shown').textContent = String(shown);
});
)";

// cls is inserted without escaping and only text is escaped, so cls must be a literal class name.
void cell(std::string &out, const std::string &text, const char *cls = nullptr)
{
    out += cls ? std::string("<td class=\"") + cls + "\">" : std::string("<td>");
    out += htmlEscaped(text);
    out += "</td>";
}

// An entry without an id yields its reason. A part yields its MPN, followed by " @ " and the maker
// code when that code is known.
std::string partRef(const BomCandidateRow &c)
{
    if (c.id.empty())  // no part, only the reason why
        return c.reason;
    return c.mcode.empty() ? c.mpn : c.mpn + " @ " + c.mcode;
}

void chart(std::string &out, const BomSummary &s)
{
    // Fixed layout: the width is 190 + 320 + 60 = 570 px and the height is 4 rows × 26 + 4 = 108
    // px.
    const int barWidth = 320, rowHeight = 26, labelWidth = 190;
    const int height = rowHeight * static_cast<int>(sizeof kShown / sizeof kShown[0]) + 4;
    out += "<svg id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(labelWidth + barWidth + 60)
           + "\" height=\"" + std::to_string(height) + "\" role=\"img\" aria-label=\"Lines by status\">";
    int y = 2;
    for (const Shown &k : kShown) {
        const std::size_t n = countOf(s, k.category);
        // Each bar is n × 320 / lines, truncated toward zero. For example, 3 of 7 lines gives 137
        // px. With no lines, w is 0 and no division happens.
        const int w = s.lines ? static_cast<int>(static_cast<double>(n) * barWidth / static_cast<double>(s.lines)) : 0;
        out += "<text x=\"0\" y=\"" + std::to_string(y + 17) + "\" font-size=\"13\">" + k.label + "</text>";
        // A non-zero count too small to reach one pixel is still drawn 1 px wide, so it stays
        // visible; a zero count draws no bar.
        out += "<rect x=\"" + std::to_string(labelWidth) + "\" y=\"" + std::to_string(y + 3) + "\" width=\""
               + std::to_string(n ? std::max(w, 1) : 0) + "\" height=\"18\" fill=\"" + k.colour + "\"/>";
        out += "<text x=\"" + std::to_string(labelWidth + std::max(w, 1) + 6) + "\" y=\"" + std::to_string(y + 17)
               + "\" font-size=\"13\">" + std::to_string(n) + "</text>";
        y += rowHeight;
    }
    out += "</svg>";
}

} // namespace

// The nonce is generated once and written both into the policy meta tag and into the script tag.
// If the two differ, the browser blocks the filter script.
std::string bomReportHtml(const std::vector<BomResultRow> &rows, const std::string &source)
{
    const BomSummary s = summarise(rows);
    const std::string scriptNonce = nonce();
    std::string out;
    out.reserve(2048 + rows.size() * 900);
    // default-src 'none' forbids every load, 'unsafe-inline' admits only the inline style, and
    // scripts need the nonce. source is escaped both in the title and in the heading.
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
           "script-src 'nonce-" + scriptNonce + "'\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>BOM validation: " + htmlEscaped(source) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n"
           "<h1>BOM validation</h1>\n<p class=\"source\">" + htmlEscaped(source) + "</p>\n";

    out += "<section id=\"summary\">\n<table class=\"counts\">\n<tr><th>Lines</th><td id=\"count-lines\">"
           + std::to_string(s.lines) + "</td></tr>\n";
    for (const Shown &k : kShown)
        out += std::string("<tr><th><span class=\"swatch\" style=\"background:") + k.colour + "\"></span>" + k.label
               + "</th><td id=\"count-" + categoryName(k.category) + "\">" + std::to_string(countOf(s, k.category))
               + "</td></tr>\n";
    out += "</table>\n";
    chart(out, s);
    out += "\n</section>\n";

    // Option values are categoryName strings, the same text each row carries in data-category,
    // which is what the script compares. The empty option shows every row.
    out += "<p><label>Show <select id=\"filter\"><option value=\"\">all lines</option>";
    for (const Shown &k : kShown)
        out += std::string("<option value=\"") + categoryName(k.category) + "\">" + k.label + "</option>";
    // The shown count starts at every line and is rewritten by the script on each filter change.
    out += "</select></label> <span id=\"shown\">" + std::to_string(s.lines) + "</span> shown</p>\n";

    out += "<table id=\"lines\">\n<thead><tr><th>Line</th><th>CPN</th><th>MPN</th><th>Manufacturer</th>"
           "<th>Description</th><th>Package</th><th>Status</th><th>Best candidate</th><th>Candidates</th></tr></thead>\n"
           "<tbody>\n";
    for (const BomResultRow &r : rows) {
        const char *category = categoryName(r.category);
        out += std::string("<tr class=\"line\" data-category=\"") + category + "\">";
        cell(out, std::to_string(r.line), "num");
        cell(out, r.cpn);
        cell(out, r.mpn);
        // The Manufacturer column falls back to the maker code when the BOM gives no manufacturer
        // name.
        cell(out, r.manufacturer.empty() ? r.mcode : r.manufacturer);
        cell(out, r.description);
        cell(out, r.package);
        out += std::string("<td><span class=\"status ") + category + "\">" + category + "</span> <span class=\"match\">"
               + htmlEscaped(r.match) + "</span>";
        // duplicateOf is 0 for a line that repeats nothing, so only real repeats get the note.
        if (r.duplicateOf)
            out += " <span class=\"match\">(as line " + std::to_string(r.duplicateOf) + ")</span>";
        out += "</td>";
        const BomCandidateRow *best = bestCandidate(r);
        cell(out, best ? partRef(*best) : std::string());
        out += "<td>";
        if (!r.candidates.empty()) {
            // The summary reads "3 of 12" when the service counted more candidates than were kept,
            // and "3" otherwise.
            out += "<details><summary>" + std::to_string(r.candidates.size())
                   + (r.candidateCount > static_cast<int>(r.candidates.size())
                          ? " of " + std::to_string(r.candidateCount) : std::string())
                   + "</summary><table class=\"candidates\"><tr><th>MPN</th><th>Maker</th><th>Package</th>"
                     "<th>Status</th><th>Reason</th><th>Recommended</th></tr>";
            for (const BomCandidateRow &c : r.candidates) {
                out += "<tr>";
                cell(out, c.mpn);
                cell(out, c.mcode);
                cell(out, c.package);
                cell(out, c.status);
                cell(out, c.reason);
                cell(out, c.recommended ? "yes" : "");
                out += "</tr>";
            }
            out += "</table></details>";
        }
        out += "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n<script nonce=\"" + scriptNonce + "\">" + kScript + "</script>\n</body>\n</html>\n";
    return out;
}

std::string bomResultCsv(const std::vector<BomResultRow> &rows)
{
    // With the byte order mark a spreadsheet opened by double click reads the file as UTF-8 rather than
    // the desktop's legacy code page (which would garble "Müller"); wsctl's own reader skips it.
    std::string out = "\xEF\xBB\xBF";
    out += "line,category,match,cpn,mpn,manufacturer,mcode,description,package,candidates,best_mpn,best_mcode,"
           "best_id,best_package,best_status,best_reason,best_recommended,duplicate_of\r\n";
    for (const BomResultRow &r : rows) {
        // A default entry stands in when there is no candidate, so b is always a valid reference
        // and its fields are empty.
        const BomCandidateRow none;
        const BomCandidateRow *best = bestCandidate(r);
        const BomCandidateRow &b = best ? *best : none;
        // An entry without a part only says why: its number is the line's own, not a candidate's.
        const bool part = !b.id.empty();
        // The 18 fields must stay in the header's order. best_recommended is empty when there is
        // no candidate at all, otherwise "yes" or "no".
        const std::string fields[] = {std::to_string(r.line), categoryName(r.category), r.match, r.cpn, r.mpn,
                                      r.manufacturer, r.mcode, r.description, r.package,
                                      std::to_string(r.candidateCount), part ? b.mpn : std::string(),
                                      part ? b.mcode : std::string(), b.id, part ? b.package : std::string(), b.status,
                                      b.reason, best ? (b.recommended ? "yes" : "no") : "",
                                      r.duplicateOf ? std::to_string(r.duplicateOf) : std::string()};
        // A comma goes before every field except the first.
        bool first = true;
        for (const std::string &f : fields) {
            if (!first)
                out += ',';
            first = false;
            out += csvField(f);
        }
        out += "\r\n";
    }
    return out;
}

namespace {

// Examples: "out/r.html" gives "out", "/r.html" gives "/", and "r.html" gives ".".
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// A path that does not exist yet passes the first stat; only its folder must exist. stat follows
// symbolic links, so a link to a regular file is accepted.
bool checkOutputPath(const std::string &path, std::string &error)
{
    // A trailing '/' is rejected before any stat, since it can only name a folder.
    if (path.empty() || path.back() == '/') {
        error = "is a folder: name a file to write";
        return false;
    }
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a folder: name a file to write";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "is not a regular file: name a file to write";
            return false;
        }
    }
    const std::string folder = folderOf(path);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "the folder " + folder + " does not exist";
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string &path, const std::string &content, std::string &error)
{
    if (!checkOutputPath(path, error))
        return false;
    const std::string folder = folderOf(path);
    // base is the name after the last '/', or the whole path when there is none.
    const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // A new name beside the target (so the rename stays on one file system), created with O_EXCL and
    // the user's umask: no other file is ever opened or replaced by accident.
    std::random_device random;
    std::string temp;
    int fd = -1;
    // At most 100 names are tried. Only EEXIST, meaning the name is taken, leads to another try;
    // any other open error stops at once and is reported.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[16];
        // Eight hex digits from one 32-bit draw. For example, target out/r.html becomes
        // out/.r.html.1a2b3c4d.tmp.
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        temp = folder + "/." + base + "." + suffix + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop continues from done. EINTR is retried,
    // and a zero return is reported as EIO so the loop cannot spin.
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::string("cannot write: ") + std::strerror(n < 0 ? errno : EIO);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = fsync(fd) == 0;
    // errno is saved right after fsync because close may overwrite it. If fsync failed, its error
    // is reported; otherwise close's error is.
    const int syncError = errno;
    if (close(fd) != 0 || !synced) {
        error = std::string("cannot write: ") + std::strerror(synced ? errno : syncError);
        unlink(temp.c_str());
        return false;
    }
    // The temporary file sits in the same folder, so rename replaces the target in one step. On
    // failure the temporary file is removed and the target is left as it was.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        error = std::string("cannot replace: ") + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}
