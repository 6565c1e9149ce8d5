/*
 * Tests the proxy's manufacturer validation and BOM validation calls against a scripted peer. The
 * tests cover the shape of each request on the wire, the codes returned for service errors, the
 * checks on argument pointers, and how reply JSON fills the fixed-size host records. Wire, status
 * and pointer cases are tables handed to the shared WireTest, StatusTest and PointerTest suites.
 * ValidationResultTest scripts a reply with peer().script, calls the proxy and compares the
 * returned records. ReplyBoundTest sends replies with more elements than the request carried and
 * checks that records, warnings and peak resident memory stay bounded by what was sent.
 */
#include "memory_probe.h"
#include "named_rows.h"
#include "proxy_query_fixture.h"

#include <memory>

using namespace proxytest;

namespace {

// Request paths that the peer is scripted on and that the tables name as the expected target.
const std::string kValidate = kManufacturers + "/validate";
const std::string kMatches = kParts + "matches";

// The second vendor name holds a quote, so the wire cases can check that the request body escapes
// it as \"B\".
const char *const kVendors[] = {"Acme", "Beta \"B\""};

// Runs one manufacturer validation of both kVendors for the given customer and keeps only the
// status. The record array is freed at once, so a table case needs nothing but the return value.
int manufValidation(const char *customer)
{
    auto r = zeroed<webservices__manuf_validation_resp>();
    const int status = webservices__proxy_manuf_validation(customer, kVendors, 2, &r);
    gen__mem_free(r.manuf_validations, 1, __FILE__, __LINE__);
    return status;
}

// Builds one BOM line with the given cpn and manufacturer and fixed other fields. The nine ints
// from bodyX on are written through one pointer, so this relies on them lying next to each other
// in the struct. bomLineJson expects the first eight to be 1 to 8 and leadCount to be the -9 set
// afterwards.
webservices__part_data bomLine(const char *cpn, const char *manufacturer)
{
    auto line = zeroed<webservices__part_data>();
    setText(line.cpn, cpn);
    setText(line.mpn, "M-1");
    setText(line.manufacturer, manufacturer);
    setText(line.mcode, "AC");
    // bomLineJson has no description member, so the wire case shows that this text is never sent.
    setText(line.description, "not sent");
    setText(line.cadPackage, "SOT23");
    int *measures = &line.bodyX;
    for (int i = 0; i < 9; ++i)
        measures[i] = i + 1;
    line.leadCount = -9;
    return line;
}

// Shared by the wire, pointer and result tests; bomValidation(n) and the bom_parts initializers
// below send the first n of these.
const webservices__part_data kLines[] = {bomLine("C-1", "Acme"), bomLine("C-2", "Beta")};

// The JSON the request must hold for one bomLine. It keeps the same members in sending order,
// leaves the description out, and carries the measures 1 to 8 with leadCount -9.
std::string bomLineJson(const char *cpn, const char *manufacturer)
{
    return std::string(R"({"cpn":")") + cpn + R"(","mpn":"M-1","manufacturer":")" + manufacturer +
           R"(","mcode":"AC","cadPackage":"SOT23","bodyX":1,"bodyXUppertol":2,"bodyXLowerTol":3,"bodyY":4,)"
           R"("bodyYUppertol":5,"bodyYLowerTol":6,"pitch":7,"pitchTol":8,"leadCount":-9})";
}

// Sends the first lines entries of kLines, so lines must be 0 to 2, and returns only the status
// after freeing the records.
int bomValidation(int lines)
{
    const webservices__bom_parts parts = {kLines, 0, lines};
    auto r = zeroed<webservices__bom_validation_resp>();
    const int status = webservices__proxy_bom_validation(&parts, &kConnect, &r);
    gen__mem_free(r.parts, 1, __FILE__, __LINE__);
    return status;
}

// Minimal one-element replies, scripted for cases that look at the request rather than at the
// records.
const std::string kOneManufacturer = R"([{"name":"Acme","matchType":"exact","valid":true}])";
const std::string kOneLine = R"([{"id":1,"cpn":"C-1"}])";

// Both manufacturer cases must send the vendor names as a JSON array with the quote escaped, and
// only the case with a customer carries a customerName pair. The BOM case sends both lines as JSON
// objects with the customer in the query. It carries kQueryIdentity where the manufacturer cases
// carry kInstallation; that is the value its hostid header gets in
// BomValidationOfNoLinesKeepsNoReplyLine.
std::vector<WireCase> validationWireCases()
{
    return {
        {"ManufacturerValidation", "POST", kValidate, kOneManufacturer, [] { return manufValidation("Cust"); }, "",
         kInstallation, R"(["Acme","Beta \"B\""])", {{"customerName", "Cust"}}, {"customerId", "customerName"}},
        {"ManufacturerValidationWithoutCustomer", "POST", kValidate, kOneManufacturer,
         [] { return manufValidation(nullptr); }, "", kInstallation, R"(["Acme","Beta \"B\""])", {},
         {"customerId", "customerName"}},
        {"BomValidation", "POST", kMatches, kOneLine, [] { return bomValidation(2); }, "customerName=CUST-6",
         kQueryIdentity, "[" + bomLineJson("C-1", "Acme") + "," + bomLineJson("C-2", "Beta") + "]",
         {{"Name", "kTRX"}, {"Version", "REQ-3"}}, {"Name", "Version"}},
    };
}

// Registers these cases with the shared WireTest suite under the prefix Validation.
INSTANTIATE_TEST_SUITE_P(Validation, WireTest, ::testing::ValuesIn(validationWireCases()), caseName<WireCase>);

// Neither validation gives a service condition a meaning of its own.
std::vector<StatusCase> validationStatusCases()
{
    // Each case pairs a scripted HTTP status on one endpoint with the exact number the proxy call
    // must return for it.
    return {
        {"ManufacturerValidationNotFound", "POST", kValidate, 404, [] { return manufValidation("Cust"); }, 293107,
         nullptr},
        {"ManufacturerValidationConflict", "POST", kValidate, 409, [] { return manufValidation("Cust"); }, 293135,
         nullptr},
        {"BomValidationBadRequest", "POST", kMatches, 400, [] { return bomValidation(1); }, 293110, nullptr},
        {"BomValidationServerError", "POST", kMatches, 500, [] { return bomValidation(1); }, 293113, nullptr},
    };
}

INSTANTIATE_TEST_SUITE_P(Validation, StatusTest, ::testing::ValuesIn(validationStatusCases()), caseName<StatusCase>);

std::vector<PointerCase> validationPointerCases()
{
    // The responses and the parts are static because the lambdas capture nothing and run after
    // this function has returned. Each case passes one bad pointer and names the precondition text
    // that must reject it.
    static auto manufResp = zeroed<webservices__manuf_validation_resp>();
    static auto bomResp = zeroed<webservices__bom_validation_resp>();
    static const webservices__bom_parts parts = {kLines, 0, 2};
    return {
        {"ManufacturerValidationWithoutVendors",
         [] { return webservices__proxy_manuf_validation("Cust", nullptr, 2, &manufResp); },
         "((ullong)(vendors) > 1000) && ((ullong)(resp) > 1000)"},
        {"ManufacturerValidationWithoutResult",
         [] { return webservices__proxy_manuf_validation("Cust", kVendors, 2, nullptr); },
         "((ullong)(vendors) > 1000) && ((ullong)(resp) > 1000)"},
        {"BomValidationWithoutParts", [] { return webservices__proxy_bom_validation(nullptr, &kConnect, &bomResp); },
         "((ullong)(parts) > 1000) && ((ullong)(connect_data) > 1000)"},
        {"BomValidationWithoutConnectData",
         [] {
             // Address 8 is not null but is at most 1000, so it fails the same > 1000 check a null
             // would; small non-null values are rejected too.
             return webservices__proxy_bom_validation(&parts, reinterpret_cast<const webservices__connect_data *>(8),
                                                      &bomResp);
         },
         "((ullong)(parts) > 1000) && ((ullong)(connect_data) > 1000)"},
        {"BomValidationLinesMissing",
         [] {
             // A count of 3 with no line array: the check on parts->parts fires rather than the
             // count being trusted.
             const webservices__bom_parts noLines = {nullptr, 0, 3};
             return webservices__proxy_bom_validation(&noLines, &kConnect, &bomResp);
         },
         "((ullong)(parts->parts) > 1000)"},
    };
}

INSTANTIATE_TEST_SUITE_P(Validation, PointerTest, ::testing::ValuesIn(validationPointerCases()), caseName<PointerCase>);

// ProxyQueryTest as it stands, named apart for the result tests that script their own replies.
class ValidationResultTest : public ProxyQueryTest
{
};

// Builds a JSON array of n matches with ids idK and descriptions dK, plus the type tK when
// withTypes is set. For example, n=2 without types gives
// [{"id":"id0","description":"d0"},{"id":"id1","description":"d1"}].
std::string matchesJson(int n, bool withTypes)
{
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        out += (i ? "," : "") + std::string(R"({"id":"id)") + k + R"(","description":"d)" + k + "\"" +
               (withTypes ? R"(,"type":"t)" + k + "\"" : std::string()) + "}";
    }
    return out + "]";
}

// The match type goes over as received; only as many matches as the record
// holds are stored, and the count says so; valid and the match types are
// not part of this result.
TEST_F(ValidationResultTest, ManufacturerRecords)
{
    // 513 characters, one more than the 512 the expected record keeps, so the name is cut and the
    // INTERNAL size line is logged once.
    const std::string longName(513, 'N');
    peer().script("POST", kValidate,
                  replyWith(200, R"([{"name":"Acme","matchType":"exact","valid":true,"matches":)" +
                                     matchesJson(12, true) + R"(},{"name":")" + longName +
                                     R"(","matchType":"Exact","valid":false,"matches":[]}])"));
    auto r = zeroed<webservices__manuf_validation_resp>();
    LogCapture log;
    ASSERT_EQ(webservices__proxy_manuf_validation("Cust", kVendors, 2, &r), 0);
    ASSERT_EQ(r.num, 2);
    // Two reply elements give two records and a capacity of exactly two.
    EXPECT_EQ(r.capacity, 2);

    auto first = zeroed<webservices__vendor_validation>();
    setText(first.manufacturer, "Acme");
    setText(first.type, "exact");
    // Of the twelve matches in the reply only the first ten are expected, id0 to id9 with d0 to
    // d9, and num_matches says 10.
    for (int j = 0; j < 10; ++j) {
        setText(first.matches[j].key, "id" + std::to_string(j));
        setText(first.matches[j].value, "d" + std::to_string(j));
    }
    first.num_matches = 10;
    expectSameBytes(first, r.manuf_validations[0]);

    auto second = zeroed<webservices__vendor_validation>();
    // 512 of the 513 characters survive the cut.
    setText(second.manufacturer, std::string(512, 'N'));
    setText(second.type, "Exact");
    expectSameBytes(second, r.manuf_validations[1]);
    EXPECT_EQ(linesWith(log, "INTERNAL", "<= (sizeof(resp->manuf_validations[i].manufacturer)-1)"), 1u) << log.all();
    gen__mem_free(r.manuf_validations, 1, __FILE__, __LINE__);
}

// Each validation sends its own names only, whatever an earlier one sent.
TEST_F(ValidationResultTest, ConsecutiveValidationsSendTheirOwnNames)
{
    // One scripted reply answers both calls, so the journal holds two requests.
    peer().script("POST", kValidate, replyWith(200, kOneManufacturer));
    // &name is a one-element vendor array. The journal then shows that the second body carries
    // only Beta and none of the first call's names.
    for (const char *name : {"Acme", "Beta"}) {
        auto r = zeroed<webservices__manuf_validation_resp>();
        ASSERT_EQ(webservices__proxy_manuf_validation("Cust", &name, 1, &r), 0);
        gen__mem_free(r.manuf_validations, 1, __FILE__, __LINE__);
    }
    const auto journal = peer().journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].body, R"(["Acme"])");
    EXPECT_EQ(journal[1].body, R"(["Beta"])");
}

TEST_F(ValidationResultTest, EmptyReplyListIsAFailure)
{
    // Both endpoints answer with an empty array. Each call returns 293102 and leaves its record
    // pointer null.
    peer().script("POST", kValidate, replyWith(200, "[]"));
    peer().script("POST", kMatches, replyWith(200, "[]"));
    LogCapture log;
    auto manufResp = zeroed<webservices__manuf_validation_resp>();
    EXPECT_EQ(webservices__proxy_manuf_validation("Cust", kVendors, 2, &manufResp), 293102);
    EXPECT_EQ(manufResp.manuf_validations, nullptr);
    EXPECT_EQ(linesWith(log, "INTERNAL", "(resp->num > 0) at "), 1u) << log.all();

    auto bomResp = zeroed<webservices__bom_validation_resp>();
    // A non-null line array with a count of 0 reaches the BOM check on num.
    const webservices__bom_parts noLines = {kLines, 0, 0};
    EXPECT_EQ(webservices__proxy_bom_validation(&noLines, &kConnect, &bomResp), 293102);
    // The text "(num > 0) at " is not a substring of the manufacturer's "(resp->num > 0) at ", so
    // this count of one covers only the BOM line although the log holds both.
    EXPECT_EQ(linesWith(log, "INTERNAL", "(num > 0) at "), 1u) << log.all();
    EXPECT_EQ(bomResp.parts, nullptr);
}

// A BOM of no lines goes out as an empty list; a line in the reply answers
// nothing that was sent, so the host gets what an empty reply gives.
TEST_F(ValidationResultTest, BomValidationOfNoLinesKeepsNoReplyLine)
{
    // A reply of one line while zero lines are sent.
    peer().script("POST", kMatches, replyWith(200, kOneLine));
    LogCapture log;
    EXPECT_EQ(bomValidation(0), 293102);
    const sandbox::JournalEntry sent = onlyRequest();
    EXPECT_EQ(sent.body, "[]");
    // The query and the hostid header are the same as when lines are sent.
    EXPECT_EQ(sent.query, "customerName=CUST-6");
    EXPECT_EQ(sent.header("hostid"), kQueryIdentity);
    EXPECT_EQ(linesEqual(log, "WARNING", "Service reply holds 1 elements more than the 0 the request sent; they are ignored"),
              1u)
        << log.all();
    EXPECT_EQ(linesWith(log, "INTERNAL", "(num > 0) at "), 1u) << log.all();
}

// The result pointer is checked by the conversion, after the request.
TEST_F(ValidationResultTest, BomValidationWithoutResultFailsAfterSending)
{
    peer().script("POST", kMatches, replyWith(200, kOneLine));
    const webservices__bom_parts parts = {kLines, 0, 1};
    LogCapture log;
    // The call returns 293101, apart from the 293102 of an empty reply, and the journal shows the
    // request already went out.
    EXPECT_EQ(webservices__proxy_bom_validation(&parts, &kConnect, nullptr), 293101);
    EXPECT_EQ(peer().journal().size(), 1u);
    EXPECT_EQ(linesWith(log, "INTERNAL", "(((ullong)(resp) > 1000)) at "), 1u) << log.all();
}

// The record is zeroed with memset, so its padding bytes are zero as well and a byte comparison
// with the proxy's record can match.
std::unique_ptr<webservices__validated_part> zeroedLine()
{
    auto line = std::make_unique<webservices__validated_part>();
    std::memset(line.get(), 0, sizeof(*line));
    return line;
}

// One BOM line whole: the five texts, the line's match type as a number, the
// manufacturer's match type in the hosts' words, matches with their types,
// candidates with their keywords as numbers.
TEST_F(ValidationResultTest, BomLineRecord)
{
    // One reply line describes everything. The second candidate has a null mcode and no id or
    // package members, so those texts must stay zeroed.
    peer().script(
        "POST", kMatches,
        replyWith(200, R"([{"id":7,"mpn":"M-1","cpn":"C-1","manufacturer":"Acme","mcode":"AC","description":"R 10k",)"
                       R"("type":"none","manufacturerValidation":{"name":"ACME","matchType":"extended","valid":true,)"
                       R"("matches":)" + matchesJson(2, true) +
                           R"(},"possibleParts":[{"mpn":"P1","mcode":"PC","id":"i1","pkgName":"SOT23","pkgId":"k1",)"
                           R"("reason":"screw","location":"site","status":"approved","recommended":true},)"
                           R"({"mpn":"P2","mcode":null,"reason":"unfound_part","location":"vireo","status":"unknown"}]}])"));
    const webservices__bom_parts parts = {kLines, 0, 1};
    auto r = zeroed<webservices__bom_validation_resp>();
    ASSERT_EQ(webservices__proxy_bom_validation(&parts, &kConnect, &r), 0);
    ASSERT_EQ(r.num, 1);
    EXPECT_EQ(r.capacity, 1);

    auto expected = zeroedLine();
    setText(expected->partData.mpn, "M-1");
    setText(expected->partData.cpn, "C-1");
    setText(expected->partData.manufacturer, "Acme");
    setText(expected->partData.mcode, "AC");
    setText(expected->partData.description, "R 10k");
    // The reply's line type "none" becomes 100, the same as the first row of LineMatchTypes. The
    // manufacturer's "extended" becomes the text EXTENDED_MATCH.
    expected->typeCode = 100;
    webservices__vendor_validation &vendor = expected->vendorValidation;
    setText(vendor.manufacturer, "ACME");
    setText(vendor.type, "EXTENDED_MATCH");
    vendor.valid = 1;
    for (int j = 0; j < 2; ++j) {
        setText(vendor.matches[j].key, "id" + std::to_string(j));
        setText(vendor.matches[j].value, "d" + std::to_string(j));
        setText(vendor.matches[j].type, "t" + std::to_string(j));
    }
    vendor.num_matches = 2;
    expected->num_candidates = 2;
    webservices__part_candidate &c0 = expected->candidates[0];
    setText(c0.mpn, "P1");
    setText(c0.mcode, "PC");
    setText(c0.id, "i1");
    setText(c0.pkgName, "SOT23");
    setText(c0.pkgId, "k1");
    // screw, site, approved and recommended true convert to 1000, 1, 1 and 1.
    c0.reason = 1000;
    c0.location = 1;
    c0.status = 1;
    c0.recommended = 1;
    webservices__part_candidate &c1 = expected->candidates[1];
    setText(c1.mpn, "P2");
    // unfound_part, vireo and unknown convert to 1, 3 and 8, and recommended is absent, so it
    // stays 0.
    c1.reason = 1;
    c1.location = 3;
    c1.status = 8;
    expectSameBytes(*expected, r.parts[0]);
    gen__mem_free(r.parts, 1, __FILE__, __LINE__);
}

// One possible part, given as raw JSON members, together with the three numbers it must convert
// to.
struct KeywordCase
{
    const char *name;
    std::string candidate;  // JSON members of one possible part
    int reason;
    int location;
    int status;
};

TEST_F(ValidationResultTest, CandidateKeywords)
{
    // A member left out gives reason 0, location 0 and status 8. Keywords match only in their
    // exact case, so Screw and Site give 0. An unknown status gives 0, while a null status gives
    // the same 8 as an absent one.
    const KeywordCase rows[] = {
        {"HardwareKind", R"("reason":"screw")", 1000, 0, 8},
        {"OwnReason", R"("reason":"not_part_number")", 37, 0, 8},
        {"UnknownReason", R"("reason":"loose_change")", 0, 0, 8},
        {"ReasonInOtherCase", R"("reason":"Screw")", 0, 0, 8},
        {"EmptyReason", R"("reason":"")", 0, 0, 8},
        {"StatusApproved", R"("status":"approved")", 0, 0, 1},
        {"StatusTemporary", R"("status":"temporary")", 0, 0, 2},
        {"UnknownStatus", R"("status":"lost")", 0, 0, 0},
        {"NullStatus", R"("status":null)", 0, 0, 8},
        {"LocationSite", R"("location":"site")", 0, 1, 8},
        {"LocationVireo", R"("location":"vireo")", 0, 3, 8},
        {"LocationInOtherCase", R"("location":"Site")", 0, 0, 8},
    };
    // Every row becomes a candidate of one reply line, in row order, so candidates[k] is checked
    // against rows[k].
    std::string candidates;
    for (const KeywordCase &row : rows)
        candidates += (candidates.empty() ? "{" : ",{") + row.candidate + "}";
    peer().script("POST", kMatches, replyWith(200, R"([{"possibleParts":[)" + candidates + "]}]"));
    const webservices__bom_parts parts = {kLines, 0, 1};
    auto r = zeroed<webservices__bom_validation_resp>();
    ASSERT_EQ(webservices__proxy_bom_validation(&parts, &kConnect, &r), 0);
    ASSERT_EQ(r.num, 1);
    ASSERT_EQ(r.parts[0].num_candidates, int(std::size(rows)));
    for (size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(rows[k].name);
        const webservices__part_candidate &c = r.parts[0].candidates[k];
        EXPECT_EQ(c.reason, rows[k].reason);
        EXPECT_EQ(c.location, rows[k].location);
        EXPECT_EQ(c.status, rows[k].status);
    }
    gen__mem_free(r.parts, 1, __FILE__, __LINE__);
}

TEST_F(ValidationResultTest, LineMatchTypes)
{
    // Each row pairs the line's type with the manufacturer's matchType and gives the number and
    // text expected. Words in another case or unknown words give 0 or NONE: Invalid gives 0, while
    // Exact, partial and the empty text all show NONE.
    const struct
    {
        const char *type;
        const char *matchType;
        int typeCode;
        const char *shown;
    } rows[] = {
        {"none", "none", 100, "NONE"},      {"no_cpn", "exact", 0, "EXACT"},
        {"duplicate", "extended", 1000, "EXTENDED_MATCH"}, {"exact", "Exact", 1, "NONE"},
        {"mpn", "partial", 4, "NONE"},      {"Invalid", "", 0, "NONE"},
    };
    std::string lines;
    for (const auto &row : rows)
        lines += std::string(lines.empty() ? "" : ",") + R"({"type":")" + row.type +
                 R"(","manufacturerValidation":{"matchType":")" + row.matchType + R"("}})";
    peer().script("POST", kMatches, replyWith(200, "[" + lines + "]"));
    // Six copies of the first line, so the six reply lines answer six sent ones and none is
    // dropped as extra.
    const std::vector<webservices__part_data> sent(std::size(rows), kLines[0]);
    const webservices__bom_parts parts = {sent.data(), 0, int(sent.size())};
    auto r = zeroed<webservices__bom_validation_resp>();
    ASSERT_EQ(webservices__proxy_bom_validation(&parts, &kConnect, &r), 0);
    ASSERT_EQ(r.num, int(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].type);
        EXPECT_EQ(r.parts[i].typeCode, rows[i].typeCode);
        EXPECT_STREQ(r.parts[i].vendorValidation.type, rows[i].shown);
    }
    gen__mem_free(r.parts, 1, __FILE__, __LINE__);
}

// More than the record holds: the first ones are kept and counted.
TEST_F(ValidationResultTest, BomLineKeepsWhatItsRecordHolds)
{
    // 150 candidates and 12 matches: only the first 100 and the first 10 are kept, so P99 and id9
    // are the last ones stored.
    std::string candidates;
    for (int k = 0; k < 150; ++k)
        candidates += std::string(k ? "," : "") + R"({"mpn":"P)" + std::to_string(k) + R"("})";
    peer().script("POST", kMatches,
                  replyWith(200, R"([{"manufacturerValidation":{"matches":)" + matchesJson(12, true) +
                                     R"(},"possibleParts":[)" + candidates + "]}]"));
    const webservices__bom_parts parts = {kLines, 0, 1};
    auto r = zeroed<webservices__bom_validation_resp>();
    ASSERT_EQ(webservices__proxy_bom_validation(&parts, &kConnect, &r), 0);
    ASSERT_EQ(r.num, 1);
    EXPECT_EQ(r.parts[0].num_candidates, 100);
    EXPECT_STREQ(r.parts[0].candidates[99].mpn, "P99");
    EXPECT_EQ(r.parts[0].vendorValidation.num_matches, 10);
    EXPECT_STREQ(r.parts[0].vendorValidation.matches[9].key, "id9");
    gen__mem_free(r.parts, 1, __FILE__, __LINE__);
}

// A validation reply with more elements than the request sent names or
// lines, and what the host gets of it.
struct BoundCase
{
    const char *name;
    bool bom;            // BOM lines, else manufacturer names
    int sent;
    std::string reply;
    int elements;        // in the reply
    bool big;            // megabytes of elements: memory must not follow them
};

using named_rows::operator<<;

// The records of a manufacturer validation of sent names.
int manufRecords(int sent, int &records)
{
    // sent copies of "Acme". records takes r.num before the array is freed, so the caller sees the
    // count without owning memory.
    const std::vector<const char *> names(size_t(sent), "Acme");
    auto r = zeroed<webservices__manuf_validation_resp>();
    const int status = webservices__proxy_manuf_validation("Cust", names.data(), sent, &r);
    records = r.num;
    gen__mem_free(r.manuf_validations, 1, __FILE__, __LINE__);
    return status;
}

int bomRecords(int sent, int &records)
{
    // sent copies of the first BOM line, handled the same way as manufRecords.
    const std::vector<webservices__part_data> lines(size_t(sent), kLines[0]);
    const webservices__bom_parts parts = {lines.data(), 0, sent};
    auto r = zeroed<webservices__bom_validation_resp>();
    const int status = webservices__proxy_bom_validation(&parts, &kConnect, &r);
    records = r.num;
    gen__mem_free(r.parts, 1, __FILE__, __LINE__);
    return status;
}

// count copies of element as a JSON array.
std::string arrayOf(const std::string &element, int count)
{
    std::string out;
    // Reserves room for count elements, count commas and the brackets, so the million-element
    // reply is built without repeated reallocation.
    out.reserve(size_t(count) * (element.size() + 1) + 2);
    out += '[';
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += element;
    }
    return out + ']';
}

// Runs RecordsStopAtWhatWasSent once for each BoundCase.
class ReplyBoundTest : public ProxyQueryTest, public ::testing::WithParamInterface<BoundCase>
{
};

// As many records as were sent, one warning for the rest, and for a reply
// of megabytes no memory that follows its element count (the lines read
// from a million elements held well over 100 MB, and the conversion would
// have asked for a million host records of 37,824 bytes).
TEST_P(ReplyBoundTest, RecordsStopAtWhatWasSent)
{
    const BoundCase &c = GetParam();
    peer().script("POST", c.bom ? kMatches : kValidate, replyWith(200, c.reply));
    LogCapture log;
    // The peak is reset before the call where the platform allows it. peakGrowthKb is the peak
    // after the call minus the resident size before it, so it spans the whole handling of the
    // reply.
    const bool peakReset = ws_test::resetPeakResident();
    const long before = ws_test::residentKb();
    int records = -1;
    EXPECT_EQ(c.bom ? bomRecords(c.sent, records) : manufRecords(c.sent, records), 0);
    const long peakGrowthKb = ws_test::peakResidentKb() - before;
    EXPECT_EQ(records, c.sent);
    // For example, BomValidationOneMore has 3 elements and 2 sent lines, so it expects "holds 1
    // elements more than the 2 the request sent".
    EXPECT_EQ(linesEqual(log, "WARNING",
                         "Service reply holds " + std::to_string(c.elements - c.sent) + " elements more than the " +
                             std::to_string(c.sent) + " the request sent; they are ignored"),
              1u)
        << log.all();
    // The overflow warning is the only warning logged; trimming the reply must raise nothing else.
    EXPECT_EQ(log.ofKind("WARNING").size(), 1u) << log.all();
    if (c.big) {
        // The reset matters only where the bound is checked; a failed reset would leave an older,
        // higher peak in the measure.
        ASSERT_TRUE(peakReset);
        // The reply's own bytes travel through the peer, the transport and
        // the reader a few times over; records of its elements would not fit.
        EXPECT_LT(peakGrowthKb, 48L * 1024) << "peak grew by " << peakGrowthKb << " KiB";
    }
}

std::vector<BoundCase> boundCases()
{
    // The megabyte cases use minimal elements: 220000 copies of a 14-character object plus commas
    // give 3,300,000 bytes, and a million "{}" plus commas give 3,000,000.
    const std::string manufacturer = R"({"name":"Acme","matchType":"exact","valid":true})";
    return {
        {"ManufacturerValidationOneMore", false, 2, arrayOf(manufacturer, 3), 3, false},
        {"ManufacturerValidationOfOneName", false, 1, arrayOf(manufacturer, 40), 40, false},
        {"ManufacturerValidationMegabytes", false, 2, arrayOf(R"({"valid":true})", 220000), 220000, true},
        {"BomValidationOneMore", true, 2, arrayOf(R"({"cpn":"C-1"})", 3), 3, false},
        {"BomValidationOfOneLine", true, 1, arrayOf("{}", 40), 40, false},
        {"BomValidationMegabytes", true, 2, arrayOf("{}", 1000000), 1000000, true},
    };
}

// Registers the bound cases under the prefix Validation, next to the shared suites.
INSTANTIATE_TEST_SUITE_P(Validation, ReplyBoundTest, ::testing::ValuesIn(boundCases()), caseName<BoundCase>);

} // namespace
