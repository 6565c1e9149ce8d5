// Manufacturer-name and BOM validation.
#include "commands.h"

#include "bom_csv.h"
#include "cli_hostmem.h"
#include "cli_session.h"

#include <webservices_proxy.h>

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
    webservices__manuf_validation_resp r{};
    const int status = webservices__proxy_manuf_validation(session.customerName().c_str(), vendors.data(),
                                                           static_cast<int>(vendors.size()), &r);
    HostArray<webservices__vendor_validation> checked(r.manuf_validations);
    if (status != 0)
        return queryFailed("manufacturer validation", status);
    Value out = Value::list();
    for (int i = 0; i < r.num && checked.get(); ++i)
        out.push(vendorValue(checked[i], false));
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

// The service validates at most this many lines in one request.
constexpr std::size_t kBomLinesPerRequest = 1000;

struct BomInput
{
    BomCsv bom;
    int shown = 5;  // candidates per line
};

std::optional<Outcome> bomPrepare(const Session &session, Invocation &in)
{
    BomInput input;
    std::string error;
    if (!parseNumber(in.value("candidates", "5"), "--candidates", 0, WEBSERVICES__MAX_PART_CANDIDATES, input.shown,
                     error))
        return usageError(error);
    BomCsv &bom = input.bom;
    if (!readBomCsvFile(in.args[0], bom, error, session.options().maxInputBytes))
        return inputError(in.args[0] + ": " + error);
    if (bom.size() > kBomLinesPerRequest)
        return inputError(in.args[0] + ": the BOM has " + std::to_string(bom.size()) + " lines; the service validates at most "
                          + std::to_string(kBomLinesPerRequest) + " in one request: split the file");
    in.input = std::move(input);
    return std::nullopt;
}

Outcome bomValidate(Session &session, const Invocation &in)
{
    const BomInput &input = *std::any_cast<BomInput>(&in.input);
    const BomCsv &bom = input.bom;
    const int shown = input.shown;
    if (auto failed = chooseCustomer(session, in))
        return *failed;
    const std::vector<webservices__part_data> lines = bom.parts(0, kBomLinesPerRequest);

    webservices__bom_parts parts{lines.data(), 0, static_cast<int>(lines.size())};
    webservices__bom_validation_resp r{};
    const int status = webservices__proxy_bom_validation(&parts, &session.connectData(), &r);
    HostArray<webservices__validated_part> validated(r.parts);
    if (status != 0)
        return queryFailed("BOM validation", status);

    // The service answers line for line, in the order the BOM gave them.
    Value out = Value::list();
    for (int i = 0; i < r.num && validated.get(); ++i) {
        const webservices__validated_part &v = validated[i];
        Value candidates = Value::list();
        for (int k = 0; k < v.num_candidates && k < shown && k < WEBSERVICES__MAX_PART_CANDIDATES; ++k)
            candidates.push(candidateValue(v.candidates[k]));
        Value line = Value::record();
        if (static_cast<std::size_t>(i) < bom.size())
            line.add("line", Value::integer(bom.lineNumber(static_cast<std::size_t>(i))));
        line.add("cpn", v.partData.cpn)
            .add("mpn", v.partData.mpn)
            .add("manufacturer", v.partData.manufacturer)
            .add("mcode", v.partData.mcode)
            .add("description", v.partData.description)
            .add("match", coded(kMatchTypes, v.typeCode))
            .add("manufacturerCheck", vendorValue(v.vendorValidation, true))
            .add("candidateCount", Value::integer(v.num_candidates))
            .add("candidates", std::move(candidates));
        out.push(std::move(line));
    }
    return succeeded(std::move(out));
}

} // namespace

const std::vector<Command> &validationCommands()
{
    static const std::vector<Command> kCommands = {
        {"manufacturers", "validate", "NAME... [--customer ID|NAME]",
         "checks manufacturer names against the library and its aliases", {{"customer", "ID|NAME"}}, 1, 1000, true,
         manufacturersValidate},
        {"bom", "validate", "FILE.csv [--customer ID|NAME] [--candidates N]",
         "validates the lines of a CSV BOM; shows N best candidates per line (default 5)",
         {{"customer", "ID|NAME"}, {"candidates", "N"}}, 1, 1, true, bomValidate, bomPrepare},
    };
    return kCommands;
}
