// Manufacturer-name and BOM validation.
#include "commands.h"

#include "bom_csv.h"
#include "bom_report.h"
#include "cli_hostmem.h"
#include "cli_session.h"

#include <webservices_proxy.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sys/stat.h>

namespace {

struct Code
{
    int code;
    const char *text;
};

// The library turns the service's keywords into these numbers; people read the words again.
const Code kMatchTypes[] = {{0, "no cpn"}, {1, "exact"},   {2, "extended"}, {3, "cad"},
                            {4, "mpn"},    {5, "invalid"}, {100, "none"},   {1000, "duplicate"}};
const Code kReasons[] = {{1, "unfound part"},
                         {2, "invalid part number"},
                         {3, "missing dimensions"},
                         {4, "not directly attached to the board"},
                         {5, "custom part without part numbers"},
                         {6, "discontinued part"},
                         {7, "no drawing"},
                         {8, "damaged drawing"},
                         {10, "package does not match"},
                         {21, "site not reachable"},
                         {25, "distributor"},
                         {26, "hardware"},
                         {27, "PCB"},
                         {28, "marking"},
                         {30, "irrelevant manufacturer"},
                         {31, "CPN equals MPN"},
                         {32, "handling material"},
                         {33, "label"},
                         {34, "system, not a component"},
                         {35, "wire and cable"},
                         {36, "invalid manufacturer"},
                         {37, "no part number"},
                         {39, "missing manufacturer"},
                         {50, "duplicate"},
                         {72, "custom part with part numbers"},
                         {1000, "not an electronic component"}};
const Code kStatuses[] = {{1, "approved"},          {2, "temporary"}, {3, "used locally"}, {4, "waiting for approval"},
                          {5, "rejected, exists"}, {7, "modified"},  {8, "unknown"}};
const Code kLocations[] = {{1, "site"}, {3, "library"}};

Value coded(const Code *table, std::size_t n, int code)
{
    for (std::size_t i = 0; i < n; ++i)
        if (table[i].code == code)
            return Value::text(table[i].text);
    return code ? Value::text(std::to_string(code)) : Value::text("");
}

template <std::size_t N>
Value coded(const Code (&table)[N], int code)
{
    return coded(table, N, code);
}

// The service validates at most this many lines (or manufacturer names) in one request; longer lists
// go in several requests of one session, and their answers are put together again in order.
constexpr std::size_t kBomLinesPerRequest = 1000;
constexpr std::size_t kManufacturerNamesPerRequest = 1000;

Value vendorValue(const webservices__vendor_validation &v, bool withVerdict)
{
    Value matches = Value::list();
    for (int j = 0; j < v.num_matches && j < WEBSERVICES__MAX_VENDOR_MATCHES; ++j) {
        Value m = Value::record().add("id", v.matches[j].key).add("description", v.matches[j].value);
        if (v.matches[j].type[0])
            m.add("type", v.matches[j].type);
        matches.push(std::move(m));
    }
    Value out = Value::record().add("name", v.manufacturer).add("matchType", v.type);
    if (withVerdict)
        out.add("valid", Value::boolean(v.valid == 1));
    return out.add("matches", std::move(matches));
}

Outcome manufacturersValidate(Session &session, const Invocation &in)
{
    if (auto failed = chooseCustomer(session, in))
        return *failed;
    const std::vector<const char *> vendors = cStrings(in.args);
    const std::size_t batches = (vendors.size() + kManufacturerNamesPerRequest - 1) / kManufacturerNamesPerRequest;
    Value out = Value::list();
    for (std::size_t batch = 0; batch < batches; ++batch) {
        const std::size_t first = batch * kManufacturerNamesPerRequest;
        const std::size_t count = std::min(kManufacturerNamesPerRequest, vendors.size() - first);
        const std::string which = "names " + std::to_string(first + 1) + "-" + std::to_string(first + count);
        if (batches > 1) {
            std::fprintf(stderr, "validating manufacturer %s: request %zu of %zu\n", which.c_str(), batch + 1, batches);
            std::fflush(stderr);
        }
        webservices__manuf_validation_resp r{};
        const int status = webservices__proxy_manuf_validation(session.customerName().c_str(), vendors.data() + first,
                                                               static_cast<int>(count), &r);
        HostArray<webservices__vendor_validation> checked(r.manuf_validations);
        if (status != 0)
            return queryFailed("manufacturer validation" + (batches > 1 ? " of " + which : std::string()), status);
        // Answers pair with the names by position: a short answer would shift every later one.
        if (batches > 1 && (!checked.get() || r.num != static_cast<int>(count)))
            return queryRefused("manufacturer validation of " + which + ": the service answered "
                                + std::to_string(r.num) + " names for " + std::to_string(count));
        for (int i = 0; i < r.num && checked.get(); ++i)
            out.push(vendorValue(checked[i], false));
    }
    return succeeded(std::move(out));
}

Value candidateValue(const webservices__part_candidate &c)
{
    return Value::record()
        .add("mpn", c.mpn)
        .add("mcode", c.mcode)
        .add("id", c.id)
        .add("package", c.pkgName)
        .add("packageId", c.pkgId)
        .add("recommended", Value::boolean(c.recommended == 1))
        .add("reason", coded(kReasons, c.reason))
        .add("status", coded(kStatuses, c.status))
        .add("location", coded(kLocations, c.location));
}

// The summary's categories, from the service's match type (kMatchTypes) and its manufacturer check:
//   exact, extended (the number written another way), no cpn (found, but the line has no customer part
//     number to file it under)                                  -> matched, or "alias" when the
//     manufacturer was recognised through one of its aliases (a match of type "alias");
//   cad (parts on a package that fits), mpn (the number is known, but not from the named maker, or
//     no maker was named)                                       -> ambiguous: candidates, none confirmed;
//   none (nothing found; at most numbers that start alike), invalid (not a part the library can
//     match: a screw, a label, no part number) and anything else -> unknown;
//   duplicate (the service validates only the first of repeated lines in a request) -> the category of
//     the earlier line it repeats, unknown if that line cannot be found.
BomCategory categoryOf(int typeCode, const webservices__vendor_validation &maker)
{
    switch (typeCode) {
    case 0:
    case 1:
    case 2: {
        const bool alias = maker.valid == 1 && maker.num_matches > 0
                           && std::strcmp(maker.matches[0].type, "alias") == 0;
        return alias ? BomCategory::Alias : BomCategory::Matched;
    }
    case 3:
    case 4: return BomCategory::Ambiguous;
    default: return BomCategory::Unknown;
    }
}

constexpr int kDuplicateCode = 1000;

// How the service tells repeated lines apart: the part number without punctuation or case, and the
// maker it recognised (else the name as written).
std::string repeatKey(const webservices__part_data &answered)
{
    std::string key;
    for (const char *c = answered.mpn; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    key += '|';
    for (const char *c = answered.mcode[0] ? answered.mcode : answered.manufacturer; *c; ++c)
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    return key;
}

struct BomInput
{
    BomCsv bom;
    int shown = 5;  // candidates per line
    std::string report, csv;  // files to write; "" for none
};

// An output file must not be a folder, sit in a missing folder or be the BOM being read.
std::optional<Outcome> checkOutput(const Invocation &in, const char *option, const std::string &path)
{
    std::string error;
    if (!checkOutputPath(path, error))
        return inputError(path + " (" + option + "): " + error);
    struct stat target{}, bom{};
    if (stat(path.c_str(), &target) == 0 && stat(in.args[0].c_str(), &bom) == 0 && target.st_dev == bom.st_dev
        && target.st_ino == bom.st_ino)
        return inputError(path + " (" + option + "): is the BOM being validated: name another file");
    return std::nullopt;
}

std::optional<Outcome> bomPrepare(const Session &session, Invocation &in)
{
    BomInput input;
    std::string error;
    if (!parseNumber(in.value("candidates", "5"), "--candidates", 0, WEBSERVICES__MAX_PART_CANDIDATES, input.shown,
                     error))
        return usageError(error);
    input.report = in.value("report");
    input.csv = in.value("csv");
    if (in.has("report") && in.has("csv") && input.report == input.csv)
        return usageError("--report and --csv name the same file");
    for (const auto &[option, path] : {std::make_pair("--report", input.report), std::make_pair("--csv", input.csv)})
        if (in.has(option + 2))
            if (auto failed = checkOutput(in, option, path))
                return failed;
    BomCsv &bom = input.bom;
    if (!readBomCsvFile(in.args[0], bom, error, session.options().maxInputBytes))
        return inputError(in.args[0] + ": " + error);
    in.input = std::move(input);
    return std::nullopt;
}

BomCandidateRow candidateRow(const webservices__part_candidate &c)
{
    BomCandidateRow row;
    row.mpn = c.mpn;
    row.mcode = c.mcode;
    row.id = c.id;
    row.package = c.pkgName;
    row.reason = coded(kReasons, c.reason).scalar();
    row.status = coded(kStatuses, c.status).scalar();
    row.location = coded(kLocations, c.location).scalar();
    row.recommended = c.recommended == 1;
    return row;
}

// "lines 1001-2000 (file lines 1003-2004)"
std::string batchLines(const BomCsv &bom, std::size_t first, std::size_t count)
{
    return "lines " + std::to_string(first + 1) + "-" + std::to_string(first + count) + " (file lines "
           + std::to_string(bom.lineNumber(first)) + "-" + std::to_string(bom.lineNumber(first + count - 1)) + ")";
}

Outcome bomValidate(Session &session, const Invocation &in)
{
    const BomInput &input = *std::any_cast<BomInput>(&in.input);
    const BomCsv &bom = input.bom;
    const int shown = input.shown;
    if (auto failed = chooseCustomer(session, in))
        return *failed;

    const std::size_t batches = (bom.size() + kBomLinesPerRequest - 1) / kBomLinesPerRequest;
    Value out = Value::list();
    std::vector<BomResultRow> rows;
    rows.reserve(bom.size());
    std::map<std::string, std::size_t> firstOf;  // repeatKey -> index in rows
    for (std::size_t batch = 0; batch < batches; ++batch) {
        const std::size_t first = batch * kBomLinesPerRequest;
        const std::vector<webservices__part_data> lines = bom.parts(first, kBomLinesPerRequest);
        const std::string which = batches > 1 ? " of request " + std::to_string(batch + 1) + " of "
                                                    + std::to_string(batches) + ", BOM "
                                                    + batchLines(bom, first, lines.size())
                                              : std::string();
        if (batches > 1) {
            std::fprintf(stderr, "validating BOM %s: request %zu of %zu\n", batchLines(bom, first, lines.size()).c_str(),
                         batch + 1, batches);
            std::fflush(stderr);
        }

        webservices__bom_parts parts{lines.data(), 0, static_cast<int>(lines.size())};
        webservices__bom_validation_resp r{};
        const int status = webservices__proxy_bom_validation(&parts, &session.connectData(), &r);
        HostArray<webservices__validated_part> validated(r.parts);
        if (status != 0)
            return queryFailed("BOM validation" + which, status);
        // The service answers line for line, in the order the request gave them; its line index counts
        // from the start of the request, so line i of this batch is line first + i of the file's BOM.
        if (!validated.get() || r.num != static_cast<int>(lines.size()))
            return queryRefused("BOM validation" + which + ": the service answered " + std::to_string(r.num)
                                + " lines for " + std::to_string(lines.size()));

        for (std::size_t i = 0; i < lines.size(); ++i) {
            const webservices__validated_part &v = validated[i];
            const webservices__part_data &asked = lines[i];
            BomResultRow row;
            row.line = bom.lineNumber(first + i);
            row.cpn = asked.cpn;
            row.mpn = asked.mpn;
            row.manufacturer = asked.manufacturer;
            row.mcode = asked.mcode;
            row.description = asked.description;
            row.package = asked.cadPackage;
            row.match = coded(kMatchTypes, v.typeCode).scalar();
            row.category = categoryOf(v.typeCode, v.vendorValidation);
            row.candidateCount = v.num_candidates;
            const std::string key = repeatKey(v.partData);
            if (v.typeCode == kDuplicateCode) {
                const auto earlier = firstOf.find(key);
                if (earlier != firstOf.end()) {
                    row.category = rows[earlier->second].category;
                    row.duplicateOf = rows[earlier->second].line;
                } else {
                    row.category = BomCategory::Unknown;
                }
            } else {
                firstOf.emplace(key, rows.size());
            }

            Value candidates = Value::list();
            for (int k = 0; k < v.num_candidates && k < shown && k < WEBSERVICES__MAX_PART_CANDIDATES; ++k) {
                candidates.push(candidateValue(v.candidates[k]));
                row.candidates.push_back(candidateRow(v.candidates[k]));
            }
            Value line = Value::record();
            line.add("line", Value::integer(row.line))
                .add("cpn", v.partData.cpn)
                .add("mpn", v.partData.mpn)
                .add("manufacturer", v.partData.manufacturer)
                .add("mcode", v.partData.mcode)
                .add("description", v.partData.description)
                .add("match", row.match)
                .add("category", categoryName(row.category));
            if (row.duplicateOf)
                line.add("duplicateOf", Value::integer(row.duplicateOf));
            line.add("manufacturerCheck", vendorValue(v.vendorValidation, true))
                .add("candidateCount", Value::integer(v.num_candidates))
                .add("candidates", std::move(candidates));
            out.push(std::move(line));
            rows.push_back(std::move(row));
        }
    }

    std::string error;
    if (!input.csv.empty() && !writeFileAtomically(input.csv, bomResultCsv(rows), error))
        return inputError(input.csv + " (--csv): " + error);
    if (!input.report.empty() && !writeFileAtomically(input.report, bomReportHtml(rows, in.args[0]), error))
        return inputError(input.report + " (--report): " + error);
    return succeeded(std::move(out));
}

} // namespace

const std::vector<Command> &validationCommands()
{
    static const std::vector<Command> kCommands = {
        {"manufacturers", "validate", "NAME... [--customer ID|NAME]",
         "checks manufacturer names against the library and its aliases (1000 names a request)",
         {{"customer", "ID|NAME"}}, 1, 1000000, true, manufacturersValidate},
        {"bom", "validate", "FILE.csv [--customer ID|NAME] [--candidates N] [--report FILE.html] [--csv FILE.csv]",
         "validates the lines of a CSV BOM of any length (1000 lines a request, one sign-in); shows N best\n"
         "      candidates per line (default 5) and each line's category: matched, alias (the maker through an\n"
         "      alias), ambiguous (candidates, none confirmed), unknown. --report writes one self-contained\n"
         "      HTML page (summary, chart, the lines with their candidates); --csv one row per line with its best\n"
         "      candidate (UTF-8 with a byte order mark; a cell starting with = + - @, a tab or CR gets a\n"
         "      leading ' so that spreadsheets show it as text). Both are written whole or not at all",
         {{"customer", "ID|NAME"}, {"candidates", "N"}, {"report", "FILE.html"}, {"csv", "FILE.csv"}}, 1, 1, true,
         bomValidate, bomPrepare},
    };
    return kCommands;
}
