// BOM and manufacturer validation, with the tables that turn the service's
// keywords into the numbers of the host records.
#include "webservices_proxy.h"

#include "parts_requests.h"
#include "proxy_query_p.h"

#include <QHash>

#include <algorithm>
#include <cstddef>

// These asserts pin the C structs to fixed offsets and sizes so hosts and this library share one
// layout. Char arrays have alignment 1, so fields follow each other directly: key[65] puts value
// at 65 and type at 130, giving 195 bytes with no padding.
static_assert(sizeof(webservices__vendor_match) == 195, "vendor match layout");
static_assert(offsetof(webservices__vendor_match, value) == 65, "vendor match layout");
static_assert(offsetof(webservices__vendor_match, type) == 130, "vendor match layout");

// manufacturer[513] puts type at 513 and valid at 578 (513+65). The one-byte valid puts matches at
// 579. Ten 195-byte matches end at 2529, so num_matches aligns to 2532 and the struct is 2536
// bytes.
static_assert(sizeof(webservices__vendor_validation) == 2536, "vendor validation layout");
static_assert(offsetof(webservices__vendor_validation, type) == 513, "vendor validation layout");
static_assert(offsetof(webservices__vendor_validation, valid) == 578, "vendor validation layout");
static_assert(offsetof(webservices__vendor_validation, matches) == 579, "vendor validation layout");
static_assert(offsetof(webservices__vendor_validation, num_matches) == 2532, "vendor validation layout");

// The pointer occupies 8 bytes, so these offsets hold only where pointers are 64-bit.
static_assert(offsetof(webservices__manuf_validation_resp, manuf_validations) == 0, "validation result layout");
static_assert(offsetof(webservices__manuf_validation_resp, num) == 8, "validation result layout");
static_assert(offsetof(webservices__manuf_validation_resp, capacity) == 12, "validation result layout");

// Six text fields end at 838 (65+65+513+65+65+65), so bodyX aligns to 840. The nine ints then end
// at 876.
static_assert(sizeof(webservices__part_data) == 876, "BOM line layout");
static_assert(offsetof(webservices__part_data, mpn) == 65, "BOM line layout");
static_assert(offsetof(webservices__part_data, manufacturer) == 130, "BOM line layout");
static_assert(offsetof(webservices__part_data, mcode) == 643, "BOM line layout");
static_assert(offsetof(webservices__part_data, description) == 708, "BOM line layout");
static_assert(offsetof(webservices__part_data, cadPackage) == 773, "BOM line layout");
static_assert(offsetof(webservices__part_data, bodyX) == 840, "BOM line layout");
static_assert(offsetof(webservices__part_data, bodyXUppertol) == 844, "BOM line layout");
static_assert(offsetof(webservices__part_data, bodyXLowerTol) == 848, "BOM line layout");
static_assert(offsetof(webservices__part_data, bodyY) == 852, "BOM line layout");
static_assert(offsetof(webservices__part_data, bodyYUppertol) == 856, "BOM line layout");
static_assert(offsetof(webservices__part_data, bodyYLowerTol) == 860, "BOM line layout");
static_assert(offsetof(webservices__part_data, pitch) == 864, "BOM line layout");
static_assert(offsetof(webservices__part_data, pitchTol) == 868, "BOM line layout");
static_assert(offsetof(webservices__part_data, leadCount) == 872, "BOM line layout");

// reserved is a long long and takes offset 8, after the 8-byte pointer, so num lands at 16.
static_assert(offsetof(webservices__bom_parts, parts) == 0, "BOM layout");
static_assert(offsetof(webservices__bom_parts, reserved) == 8, "BOM layout");
static_assert(offsetof(webservices__bom_parts, num) == 16, "BOM layout");

// Five 65-byte texts end at 325, so reason aligns to 328. The one-byte recommended at 340 is
// padded out to 344.
static_assert(sizeof(webservices__part_candidate) == 344, "candidate layout");
static_assert(offsetof(webservices__part_candidate, mcode) == 65, "candidate layout");
static_assert(offsetof(webservices__part_candidate, id) == 130, "candidate layout");
static_assert(offsetof(webservices__part_candidate, pkgName) == 195, "candidate layout");
static_assert(offsetof(webservices__part_candidate, pkgId) == 260, "candidate layout");
static_assert(offsetof(webservices__part_candidate, reason) == 328, "candidate layout");
static_assert(offsetof(webservices__part_candidate, location) == 332, "candidate layout");
static_assert(offsetof(webservices__part_candidate, status) == 336, "candidate layout");
static_assert(offsetof(webservices__part_candidate, recommended) == 340, "candidate layout");

// vendorValidation at 888 plus 2536 puts candidates at 3424. Adding 100 × 344 gives the total of
// 37824.
static_assert(sizeof(webservices__validated_part) == 37824, "validated line layout");
static_assert(offsetof(webservices__validated_part, num_candidates) == 876, "validated line layout");
static_assert(offsetof(webservices__validated_part, typeCode) == 880, "validated line layout");
static_assert(offsetof(webservices__validated_part, reserved) == 884, "validated line layout");
static_assert(offsetof(webservices__validated_part, vendorValidation) == 888, "validated line layout");
static_assert(offsetof(webservices__validated_part, candidates) == 3424, "validated line layout");

// Same shape as the manufacturer result: the array pointer, then count and capacity.
static_assert(offsetof(webservices__bom_validation_resp, parts) == 0, "BOM result layout");
static_assert(offsetof(webservices__bom_validation_resp, num) == 8, "BOM result layout");
static_assert(offsetof(webservices__bom_validation_resp, capacity) == 12, "BOM result layout");

// Ties the header's array lengths to the library's per-line caps, so a change on one side that is
// not matched on the other fails to compile.
static_assert(WEBSERVICES__MAX_VENDOR_MATCHES == ws::kMaxManufacturerMatches, "matches kept per line");
static_assert(WEBSERVICES__MAX_PART_CANDIDATES == ws::kMaxPossibleParts, "candidates kept per line");

using namespace ws::proxy;

namespace {

// One service keyword and the number the host records store for it.
struct Keyword
{
    // Compared as UTF-8 text; the match is exact and case-sensitive.
    const char *text;
    int value;
};

// Process-wide and read-only once built; a keyword the service adds later
// reads as 0.
class KeywordTable
{
public:
    // Each keyword maps to its own value, and each text in others maps to the shared othersValue.
    // QHash::insert replaces an existing key, so on a duplicate the later entry wins, and others
    // are inserted after keywords.
    KeywordTable(std::initializer_list<Keyword> keywords, std::initializer_list<const char *> others = {},
                 int othersValue = 0)
    {
        for (const Keyword &k : keywords)
            mValues.insert(QString::fromUtf8(k.text), k.value);
        for (const char *text : others)
            mValues.insert(QString::fromUtf8(text), othersValue);
    }
    // A keyword absent from the table gives 0. In the status table "approved" gives 1 and "" gives
    // 8, but "xyz" gives 0.
    int operator[](const QString &keyword) const { return mValues.value(keyword, 0); }

private:
    QHash<QString, int> mValues;
};

// Function-local statics: built once, on first use, safely across threads.
const KeywordTable &partMatchTypeTable()
{
    // Example: "exact" gives 1 and "duplicate" gives 1000. The "" entry gives 0, the same as an
    // unknown keyword.
    static const KeywordTable table({{"no_cpn", 0}, {"duplicate", 1000}, {"invalid", 5}, {"mpn", 4}, {"cad", 3},
                                     {"extended", 2}, {"exact", 1}, {"none", 100}, {"", 0}});
    return table;
}

const KeywordTable &candidateStatusTable()
{
    // "" maps to 8 like "unknown", so an empty status and an explicit "unknown" read the same; any
    // other unlisted text still reads 0.
    static const KeywordTable table({{"unknown", 8}, {"approved", 1}, {"modified", 7}, {"reject_exist", 5},
                                     {"wait_for_approval", 4}, {"used_locally", 3}, {"temporary", 2}, {"", 8}});
    return table;
}

// Reasons the service gives for rejecting a candidate; the material and
// hardware kinds all count as one reason for the hosts.
const KeywordTable &candidateReasonTable()
{
    // "no_part_number" and "not_part_number" both give 37. Every text in the second list gives
    // 1000, so "screw" and "fan" both read 1000.
    static const KeywordTable table(
        {{"site_not_reachable", 21}, {"custom_part_with_pns", 72}, {"custom_part_without_pns", 5},
         {"damaged_pdf", 8}, {"no_drawing", 7}, {"wire_and_cable", 35}, {"system_not_component", 34},
         {"handling_material", 32}, {"label", 33}, {"marking", 28}, {"pcb", 27}, {"hardware", 26},
         {"distributor", 25}, {"irrelevant_manufacturer", 30}, {"duplicate", 50}, {"missing_manufacturer", 39},
         {"invalid_manufacturer", 36}, {"no_part_number", 37}, {"not_part_number", 37}, {"cpn_equals_mpn", 31},
         {"discontinued_part", 6}, {"cant_match_package", 10}, {"invalid_part_number", 2},
         {"not_directly_attached_to_the_board", 4}, {"missing_dimensions", 3}, {"unfound_part", 1}, {"", 0}},
        {"clamshell", "harness", "extrusion", "cover", "dust_cover", "supplies", "accessory", "rail_kit",
         "documents", "do_not_use", "tool", "wrist_strap", "face_plate", "enclosure", "rivet", "artwork", "bezel",
         "baffle", "envelope", "firmware", "sheet", "stiffener", "field_replaceable_unit", "instructions",
         "product_card", "bracket", "shipping", "strapping", "washer", "locknut", "assembly", "plunger", "bearing",
         "knob", "dowel", "spacer", "clamp", "fan", "terminal", "spring", "clip", "nut", "screw", "cable",
         "materials", "box", "panel", "strip"},
        1000);
    // Returned by reference; the table lives until the process ends.
    return table;
}

// This table has no "" entry, but an empty location still reads 0 through operator[]. "site" gives
// 1 and "vireo" gives 3.
const KeywordTable &candidateLocationTable()
{
    // Built on first call and never changed afterwards.
    static const KeywordTable table({{"site", 1}, {"vireo", 3}});
    return table;
}

// The match type of a BOM line's manufacturer in the words the hosts show.
QString convertManufMatchType(const QString &matchType)
{
    // Maps received keywords to the words the hosts show, by exact match.
    static const struct
    {
        const char *received;
        const char *shown;
    } kTypes[] = {{"none", "NONE"}, {"exact", "EXACT"}, {"extended", "EXTENDED_MATCH"}};
    for (const auto &type : kTypes) {
        if (matchType == QLatin1String(type.received))
            return QString::fromLatin1(type.shown);
    }
    // Any other text, including an empty one or "Exact", falls back to "NONE".
    return QStringLiteral("NONE");
}

// Matches of one manufacturer name, as many as the record holds; types only
// where the hosts read them.
void copyMatches(webservices__vendor_validation &validation, const ManufacturerMatches &matches, bool withTypes)
{
    // The count is capped at the record's ten slots: twelve ids store ten and set num_matches to
    // 10. The loop runs over ids, so ids decides how many matches are stored.
    const int n = std::min(int(matches.ids.size()), int(WEBSERVICES__MAX_VENDOR_MATCHES));
    for (int j = 0; j < n; ++j) {
        // Slot j takes id j, description j and type j, so the three lists are read in step.
        WS_PROXY_COPY_TEXT(validation.matches[j].key, matches.ids.at(j));
        WS_PROXY_COPY_TEXT(validation.matches[j].value, matches.descriptions.value(j));
        if (withTypes)
            WS_PROXY_COPY_TEXT(validation.matches[j].type, matches.types.value(j));
    }
    // Hosts read only num_matches entries; slots past it are not written.
    validation.num_matches = n;
}

// Turns one C BOM line into a request line. manufacturer is read in the local 8-bit encoding, as
// the header declares, and the other texts as UTF-8.
GenBomPart bomLine(const webservices__part_data &in)
{
    GenBomPart line;
    line.cpn = utf8Field(in.cpn);
    line.mpn = utf8Field(in.mpn);
    line.manufacturer = localField(in.manufacturer);
    line.mcode = utf8Field(in.mcode);
    line.description = utf8Field(in.description);
    line.cadPackage = utf8Field(in.cadPackage);
    // Dimensions and tolerances pass through as given, with no unit conversion or range check.
    line.bodyX = in.bodyX;
    line.bodyXUppertol = in.bodyXUppertol;
    line.bodyXLowerTol = in.bodyXLowerTol;
    line.bodyY = in.bodyY;
    line.bodyYUppertol = in.bodyYUppertol;
    line.bodyYLowerTol = in.bodyYLowerTol;
    line.pitch = in.pitch;
    line.pitchTol = in.pitchTol;
    line.leadCount = in.leadCount;
    return line;
}

// The reason, location and status keywords become host numbers through the tables; an unlisted
// keyword becomes 0.
void copyCandidate(webservices__part_candidate *partCandidate, const GenPossiblePart &possiblePart)
{
    WS_PROXY_COPY_TEXT(partCandidate->mpn, possiblePart.mpn);
    WS_PROXY_COPY_TEXT(partCandidate->mcode, possiblePart.mcode);
    WS_PROXY_COPY_TEXT(partCandidate->id, possiblePart.id);
    WS_PROXY_COPY_TEXT(partCandidate->pkgName, possiblePart.pkgName);
    WS_PROXY_COPY_TEXT(partCandidate->pkgId, possiblePart.pkgId);
    partCandidate->reason = candidateReasonTable()[possiblePart.reason];
    partCandidate->location = candidateLocationTable()[possiblePart.location];
    partCandidate->status = candidateStatusTable()[possiblePart.status];
    // Stored as 1 or 0, as the header promises.
    partCandidate->recommended = possiblePart.recommended ? 1 : 0;
}

// Of partData, only the five text fields below are written; cadPackage and the dimension ints are
// left as the allocation made them.
void copyValidatedPart(webservices__validated_part &record, const GenPartValidation &validatedPart)
{
    WS_PROXY_COPY_TEXT(record.partData.mpn, validatedPart.mpn);
    WS_PROXY_COPY_TEXT(record.partData.cpn, validatedPart.cpn);
    WS_PROXY_COPY_TEXT(record.partData.manufacturer, validatedPart.manufacturer);
    WS_PROXY_COPY_TEXT(record.partData.mcode, validatedPart.mcode);
    WS_PROXY_COPY_TEXT(record.partData.description, validatedPart.description);
    // Example: a line of type "mpn" gets typeCode 4.
    record.typeCode = partMatchTypeTable()[validatedPart.type];

    const ManufacturerValidation &manufacturer = validatedPart.manufValidation;
    WS_PROXY_COPY_TEXT(record.vendorValidation.manufacturer, manufacturer.name);
    // Here the match type is converted to host words, so "extended" is stored as "EXTENDED_MATCH";
    // the manufacturer query instead stores the text as received.
    WS_PROXY_COPY_TEXT(record.vendorValidation.type, convertManufMatchType(manufacturer.matchType));
    record.vendorValidation.valid = manufacturer.valid ? 1 : 0;
    // withTypes is true so each match's type is filled for BOM lines.
    copyMatches(record.vendorValidation, manufacturer.matches, true);

    // Capped at 100 slots: 130 possible parts store the first 100 and set num_candidates to 100.
    const int n = std::min(int(validatedPart.possibleParts.size()), int(WEBSERVICES__MAX_PART_CANDIDATES));
    for (int k = 0; k < n; ++k)
        copyCandidate(&record.candidates[k], validatedPart.possibleParts.at(k));
    record.num_candidates = n;
}

// Allocates one record per validated line and fills each one. WS_ARG_CHECK is given ErrMemory as
// the status for an empty reply.
int convertBomValidation(const QList<GenPartValidation> &lines, webservices__bom_validation_resp *resp)
{
    WS_PROXY_CHECK_PTR(resp);
    const int num = lines.size();
    WS_ARG_CHECK(num > 0, ws::ErrMemory);
    // Any allocation failure returns ErrMemory.
    if (!WS_PROXY_ALLOC(resp->parts, num))
        return ws::ErrMemory;
    // Count and capacity are both the line count, since the array is sized exactly.
    resp->num = resp->capacity = num;
    for (int i = 0; i < num; ++i)
        copyValidatedPart(resp->parts[i], lines.at(i));
    return 0;
}

} // namespace

extern "C" int webservices__proxy_manuf_validation(const char *customerName, const char *const *vendors,
                                                   int numVendors, webservices__manuf_validation_resp *resp)
{
    // The body runs inside guarded. A non-zero status from sendQuery is returned unchanged before
    // resp is touched.
    return guarded([&]() -> int {
        WS_PROXY_CHECK_PTR2(vendors, resp);
        QList<ManufacturerValidation> validations;
        const int status = sendQuery<ManufacturerValidationRqst>(
            validations, HostIdFrom::Installation, {}, [&](RequestData &data) {
                data.customerName = utf8Text(customerName);
                // names is cleared before filling, so the request holds exactly the vendors
                // passed. A numVendors of zero or less sends no names.
                data.names.clear();
                for (int i = 0; i < numVendors; ++i)
                    data.names.append(utf8Text(vendors[i]));
            });
        if (status != 0)
            return status;
        // num and capacity are set before the check, so an empty reply leaves both at 0 in resp.
        resp->num = resp->capacity = validations.size();
        WS_ARG_CHECK(resp->num > 0, ws::ErrMemory);
        if (!WS_PROXY_ALLOC(resp->manuf_validations, resp->num))
            return ws::ErrMemory;
        for (int i = 0; i < validations.size(); ++i) {
            const ManufacturerValidation &vendorData = validations.at(i);
            // The match type goes to the host as the service wrote it.
            WS_PROXY_COPY_TEXT(resp->manuf_validations[i].manufacturer, vendorData.name);
            // Stored without convertManufMatchType, unlike the BOM path.
            WS_PROXY_COPY_TEXT(resp->manuf_validations[i].type, vendorData.matchType);
            // withTypes is false, so the per-match type fields stay unwritten for this query.
            copyMatches(resp->manuf_validations[i], vendorData.matches, false);
        }
        return 0;
    });
}

extern "C" int webservices__proxy_bom_validation(const webservices__bom_parts *parts,
                                                 const webservices__connect_data *connect_data,
                                                 webservices__bom_validation_resp *resp)
{
    return guarded([&]() -> int {
        // connect_data is required although only requestVersion and customerName are read.
        WS_PROXY_CHECK_PTR2(parts, connect_data);
        // parts->parts is checked only when there are lines; a num of 0 or less builds an empty
        // request.
        if (parts->num > 0)
            WS_PROXY_CHECK_PTR(parts->parts);
        QList<GenBomPart> lines;
        for (int i = 0; i < parts->num; ++i)
            lines.append(bomLine(parts->parts[i]));
        QList<GenPartValidation> validated;
        // The lines are converted first, so the request closure only copies the prepared list.
        int status = sendQuery<BomValidationRqst>(validated, HostIdFrom::QueryIdentity, {}, [&](RequestData &data) {
            // Both flags are fixed for every host call: not accurate, and manufacturers always
            // validated.
            data.accurate = false;
            data.validateManufacturers = true;
            data.version = utf8Text(connect_data->requestVersion);
            data.customerName = utf8Text(connect_data->customerName);
            data.bomParts = lines;
        });
        if (status != 0)
            return status;
        // The service reply is converted only after a zero query status. A failed conversion runs
        // WS_STATUS_CHECK before its status is returned.
        status = convertBomValidation(validated, resp);
        if (status != 0)
            WS_STATUS_CHECK();
        return status;
    });
}
