/*
 * Builds the JSON text of a bill-of-materials validation reply, one object per requested line. A
 * generator with a fixed starting state drives every choice, so equal line counts always give
 * identical text. Each object holds part numbers, a manufacturerValidation with 1 to 4 matches (10
 * more about once in 50 lines) and a possibleParts array of 8 to 24 candidates (100 more about
 * once in 100 lines). The helpers append straight to one growing string and escape nothing, so
 * every value passed to them must already be valid JSON text.
 */
#include "p2_body.h"

#include <cstdint>
#include <cstdio>

namespace {

// Linear congruential generator: next() advances the 64-bit state and returns its top 31 bits.
// below(n) reduces that with a remainder into [0, n), so n must be positive.
struct Random
{
    // Every Random starts from the same state, and that is what makes each body repeat.
    uint64_t state = 0x2545F4914F6CDD1DULL;
    uint32_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(state >> 33);
    }
    int below(int n) { return int(next() % uint32_t(n)); }
};

const char *const kReasons[] = {"unfound_part", "cant_match_package", "missing_dimensions", "screw", "",
                                "discontinued_part", "label", "not_a_known_reason"};
const char *const kStatuses[] = {"approved", "unknown", "temporary", "wait_for_approval", "used_locally", "modified"};
const char *const kLocations[] = {"site", "vireo", "elsewhere"};
const char *const kTypes[] = {"exact", "extended", "mpn", "cad", "none", "invalid", "duplicate", "no_cpn"};
const char *const kMatchTypes[] = {"exact", "extended", "none"};

// Builds groups of 8, 4, 4, 4 and 8+4 hex digits. Masking with 0xffff keeps each short group to
// four digits.
std::string guid(Random &r)
{
    char b[40];
    std::snprintf(b, sizeof b, "%08x-%04x-%04x-%04x-%08x%04x", r.next(), r.next() & 0xffff, r.next() & 0xffff,
                  r.next() & 0xffff, r.next(), r.next() & 0xffff);
    return b;
}

// Appends "key":"value", with a leading comma unless first is set.
void field(std::string &out, const char *key, const std::string &value, bool first = false)
{
    if (!first)
        out += ',';
    out += '"';
    out += key;
    out += "\":\"";
    out += value;
    out += '"';
}

// Appends ,"key":value, where value is a JSON literal such as null, true, false or a number. It
// always writes the comma, so it can never open an object.
void raw(std::string &out, const char *key, const std::string &value)
{
    out += ",\"";
    out += key;
    out += "\":";
    out += value;
}

} // namespace

std::string validationReplyBody(int lines)
{
    Random r;
    std::string out;
    out.reserve(size_t(lines) * 4800 + 16);
    out += '[';
    char buf[128];
    for (int i = 0; i < lines; ++i) {
        if (i)
            out += ',';
        const int maker = r.below(400);
        // The backslashes reach the output, so the manufacturer name carries JSON-escaped quotes.
        std::snprintf(buf, sizeof buf, "Maker %d Electronics \\\"Group\\\"", maker);
        const std::string makerName = buf;
        out += "{\"id\":" + std::to_string(i + 1);
        raw(out, "parentId", "0");
        std::snprintf(buf, sizeof buf, "MPN-%06d-%c%c", r.below(1000000), 'A' + r.below(26), 'A' + r.below(26));
        field(out, "mpn", buf);
        // About one line in ten gets a null cpn instead of a string.
        if (r.below(10) == 0)
            raw(out, "cpn", "null");
        else {
            // Unlike most values, the CPN comes from the index: i = 2 gives CPN-0000017.
            std::snprintf(buf, sizeof buf, "CPN-%07d", i * 7 + 3);
            field(out, "cpn", buf);
        }
        field(out, "manufacturer", makerName);
        std::snprintf(buf, sizeof buf, "M%04d", maker);
        field(out, "mcode", buf);
        std::snprintf(buf, sizeof buf, "Resistor %dk 0402 1%% thick film, 0.063 W, \\u00b5-size", r.below(100));
        field(out, "description", buf);
        out += ",\"manufacturerValidation\":{";
        field(out, "name", makerName, true);
        field(out, "matchType", kMatchTypes[r.below(3)]);
        raw(out, "valid", r.below(3) ? "true" : "false");
        out += ",\"matches\":[";
        // 1 to 4 matches, plus 10 when below(50) returns 0.
        const int matches = 1 + r.below(4) + (r.below(50) == 0 ? 10 : 0);
        for (int m = 0; m < matches; ++m) {
            out += m ? ",{" : "{";
            field(out, "id", guid(r), true);
            std::snprintf(buf, sizeof buf, "Maker %d Electronics", r.below(400));
            field(out, "description", buf);
            // The first match is "exact" and the others are "similar".
            field(out, "type", m ? "similar" : "exact");
            out += '}';
        }
        out += "]}";
        field(out, "type", kTypes[r.below(8)]);
        out += ",\"possibleParts\":[";
        // 8 to 24 candidates, plus 100 when below(100) returns 0.
        const int candidates = 8 + r.below(17) + (r.below(100) == 0 ? 100 : 0);
        for (int c = 0; c < candidates; ++c) {
            out += c ? ",{" : "{";
            std::snprintf(buf, sizeof buf, "MPN-%06d-%c", r.below(1000000), 'A' + r.below(26));
            field(out, "mpn", buf, true);
            std::snprintf(buf, sizeof buf, "M%04d", r.below(400));
            field(out, "mcode", buf);
            field(out, "id", guid(r));
            std::snprintf(buf, sizeof buf, "QFN-%d_%dx%d_P0.5", 8 * (1 + r.below(8)), 2 + r.below(8), 2 + r.below(8));
            field(out, "pkgName", buf);
            field(out, "pkgId", guid(r));
            if (r.below(4) == 0)
                raw(out, "reason", "null");
            else
                field(out, "reason", kReasons[r.below(8)]);
            field(out, "location", kLocations[r.below(3)]);
            field(out, "status", kStatuses[r.below(6)]);
            raw(out, "recommended", r.below(5) == 0 ? "true" : "false");
            out += '}';
        }
        out += "]}";
    }
    out += ']';
    return out;
}
