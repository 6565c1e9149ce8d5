/*
 * Tests the search and lookup queries of the proxy against a scripted peer after the fixture's
 * sign-in. Host records are built zeroed and filled with setText, handed to a webservices__proxy_*
 * call, and the peer's journal then shows what went out while its scripted reply drives what the
 * call hands back. The search family fills the three shared tables (wire, status, pointer), and
 * the tests below check how replies are decoded: part keys, package lists, customer-number
 * records, the in-use flag, the carried "hostid", metadata text and gzip inflation under a size
 * setting.
 */
#include "gzip_text.h"
#include "parts_catalogue.h"
#include "proxy_query_fixture.h"

#include <algorithm>

using namespace proxytest;

namespace {

// Zeroing first leaves every byte past each text's NUL at zero; setText cuts any text to its array
// size less one, so each field stays terminated.
webservices__search_filter makeFilter(const char *name, const char *category, const char *prefix,
                                      const char *predicate, const char *value, const char *max, const char *min)
{
    auto f = zeroed<webservices__search_filter>();
    setText(f.name, name);
    setText(f.category, category);
    setText(f.prefix, prefix);
    setText(f.predicate, predicate);
    setText(f.value, value);
    setText(f.betweenMaxValue, max);
    setText(f.betweenMinValue, min);
    return f;
}

// Bounds go out only with the exact predicate "between".
const webservices__search_filter kFilters[] = {
    makeFilter("Height", "dim", "", "between", "5", "9", "1"),
    makeFilter("Pins", "count", "p", "Between", "4", "8", "2"),
};
// The JSON expected for kFilters, without the enclosing brackets each case adds: the exact
// "between" keeps both bounds and drops the empty prefix, while "Between" loses both bounds but
// keeps its prefix "p".
const std::string kFiltersJson =
    R"({"name":"Height","category":"dim","predicate":"between","value":"5","betweenMaxValue":"9",)"
    R"("betweenMinValue":"1"},{"name":"Pins","category":"count","prefix":"p","predicate":"Between","value":"4"})";

// Shared input of every search case; "reserved" appears in no expected body, and the two field
// names go out as "fields" only from find_part, not from the extended search. filters points at
// the static kFilters, so the returned copy stays valid.
webservices__part_pkg_search searchInput()
{
    auto s = zeroed<webservices__part_pkg_search>();
    s.resultsLimit = 25;
    setText(s.manufacturerId, "M-1");
    setText(s.mpn, "X-1");
    setText(s.reserved, "never read");
    setText(s.firstField, "mpn");
    setText(s.secondField, "mcode");
    s.filters = kFilters;
    s.num_filters = 2;
    return s;
}

// The response is dropped; the table replies are "[]" or a failure status, and the empty case is
// shown below to leave part_keys as it was.
int findPart()
{
    const auto s = searchInput();
    auto r = zeroed<webservices__part_pkg_resp>();
    return webservices__proxy_find_part(&s, &r);
}

int findPackage()
{
    const auto s = searchInput();
    auto r = zeroed<webservices__part_pkg_resp>();
    return webservices__proxy_find_package(&s, &r);
}

// The text handed over is released here; only the status matters to the tables.
int withText(int status, char *&text)
{
    // The library may leave text null; only a handed-over text is released, and its contents are
    // discarded.
    if (text)
        taken(text);
    return status;
}

int findPartExtended()
{
    const auto s = searchInput();
    char *text = nullptr;
    return withText(webservices__proxy_find_part_with_constraints_extended(&s, &text), text);
}

int partMetadata()
{
    char *text = nullptr;
    return withText(webservices__proxy_get_part_metadata(&text), text);
}

int packageMetadata()
{
    char *text = nullptr;
    return withText(webservices__proxy_get_package_metadata(&text), text);
}

webservices__part_ref partRef(const char *mcode, const char *mpn, const char *guid)
{
    auto r = zeroed<webservices__part_ref>();
    setText(r.mcode, mcode);
    setText(r.mpn, mpn);
    setText(r.guid, guid);
    return r;
}

const webservices__part_ref kRefs[] = {partRef("C1", "M1", "g1"), partRef("C2", "M2", "g2")};

// refType 1 sends the guids of kRefs and 0 sends mcode/mpn pairs, as the two geometry wire cases
// show; the length is not checked here.
int geometry(unsigned char refType)
{
    const webservices__part_refs parts = {kRefs, refType, 2};
    char *text = nullptr;
    int length = 0;
    return withText(webservices__proxy_get_parts_geometry(&parts, &text, &length), text);
}

// The separator splits names and keeps empty ones: "SOT23;;QFN;" with ";" gives four names, two of
// them empty; a null or empty separator sends the whole text as one name.
int packageByName(const char *names, const char *separator)
{
    char *text = nullptr;
    return withText(webservices__proxy_get_package_by_name(names, separator, &text), text);
}

const char *const kCpns[] = {"C1", "C2"};

// part_keys is released by the test, since the call leaves the records to the caller.
int partsByCpn()
{
    auto r = zeroed<webservices__cpn_parts_resp>();
    const int status = webservices__proxy_get_parts_by_cpn(kCpns, 2, &r);
    gen__mem_free(r.part_keys, 1, __FILE__, __LINE__);
    return status;
}

int partsByCpnInUse()
{
    // Starts at -1 so a value the call never wrote could be told apart; the tables only check the
    // status.
    int inUse = -1;
    return webservices__proxy_get_parts_by_cpn_inuse(&inUse);
}

// Small reply that the inflating queries receive gzipped.
const std::string kXml = "<parts><part id=\"1\"/></parts>";

// Only geometry presents the installation as "hostid"; every other query presents the query
// identity. FindPackage puts resultsLimit in the query string and sends the bare filter array,
// whereas FindPart sends it in the body. Only the headers named in the last field are compared.
std::vector<WireCase> searchWireCases()
{
    return {
        {"FindPart", "POST", kParts + "fields/extendedMatches", "[]", findPart, "", kQueryIdentity,
         R"({"resultsLimit":25,"manufacturerId":"M-1","mpn":"X-1","fields":["mpn","mcode"],"filters":[)" +
             kFiltersJson + "]}",
         {}, {}},
        {"FindPackage", "POST", kPackages + "extendedMatches", "[]", findPackage, "resultsLimit=25", kQueryIdentity,
         "[" + kFiltersJson + "]", {}, {}},
        {"FindPartExtended", "POST", kParts + "extendedMatches", ws_test::gzip(kXml), findPartExtended, "format=xml",
         kQueryIdentity,
         R"({"resultsLimit":25,"manufacturerId":"M-1","mpn":"X-1","filters":[)" + kFiltersJson + "]}", {}, {}},
        {"PackageMetadata", "GET", kPackages + "definitions/metadata", "{}", packageMetadata, "", kQueryIdentity, "",
         {}, {}},
        {"GeometryByGuid", "POST", kParts + "exactMatches", ws_test::gzip(kXml), [] { return geometry(1); }, "",
         kInstallation, R"({"guids":["g1","g2"]})", {{"format", "xml"}}, {"format"}},
        {"GeometryByMpnAndMcode", "POST", kParts + "exactMatches", ws_test::gzip(kXml), [] { return geometry(0); }, "",
         kInstallation, R"({"mpnMcodes":[{"mcode":"C1","mpn":"M1"},{"mcode":"C2","mpn":"M2"}]})",
         {{"format", "xml"}}, {"format"}},
        {"PackageByNameKeepsEmptyNames", "POST", kPackages + "matches", ws_test::gzip(kXml),
         [] { return packageByName("SOT23;;QFN;", ";"); }, "format=xml", kQueryIdentity,
         R"({"names":["SOT23","","QFN",""]})", {{"Name", "kTRX"}}, {"Name"}},
        {"PackageByNameWithoutSeparator", "POST", kPackages + "matches", ws_test::gzip(kXml),
         [] { return packageByName("SOT23;QFN", nullptr); }, "format=xml", kQueryIdentity,
         R"({"names":["SOT23;QFN"]})", {{"Name", "kTRX"}}, {"Name"}},
        {"PackageByNameWithEmptySeparator", "POST", kPackages + "matches", ws_test::gzip(kXml),
         [] { return packageByName("SOT23;QFN", ""); }, "format=xml", kQueryIdentity,
         R"({"names":["SOT23;QFN"]})", {{"Name", "kTRX"}}, {"Name"}},
        {"PartsByCpn", "POST", kParts + "cpns/matches", "[]", partsByCpn, "", kQueryIdentity, R"(["C1","C2"])", {},
         {}},
        {"PartsByCpnInUse", "GET", kParts + "cpns/usage", "true", partsByCpnInUse, "", kQueryIdentity, "", {}, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Search, WireTest, ::testing::ValuesIn(searchWireCases()), caseName<WireCase>);

// 409 becomes 293136 and 400 a format or identifier code, each with its own message; 404 becomes
// 293140 only for package by name and 293107 elsewhere without a query message, and 500 gives
// 293113 silently. Metadata maps 400 to 293110.
std::vector<StatusCase> searchStatusCases()
{
    const std::string find = kParts + "fields/extendedMatches";
    const std::string extended = kParts + "extendedMatches";
    const std::string byName = kPackages + "matches";
    return {
        {"FindPartLimit", "POST", find, 409, findPart, 293136,
         "Find part: required limit of results number ....... EXCEEDED."},
        {"FindPartServerError", "POST", find, 500, findPart, 293113, nullptr},
        {"FindPackageLimit", "POST", kPackages + "extendedMatches", 409, findPackage, 293136,
         "Find package: required limit of results number ....... EXCEEDED."},
        {"FindPartExtendedFormat", "POST", extended, 400, findPartExtended, 293141,
         "Find part with extended constraints: part format ....... INVALID."},
        {"FindPartExtendedLimit", "POST", extended, 409, findPartExtended, 293136,
         "Find part with extended constraints: required limit of results number ....... EXCEEDED."},
        {"GeometryFormat", "POST", kParts + "exactMatches", 400, [] { return geometry(1); }, 293141,
         "Get parts geometry: part format ....... INVALID."},
        {"GeometryNotFound", "POST", kParts + "exactMatches", 404, [] { return geometry(1); }, 293107, nullptr},
        {"PackageByNameInvalid", "POST", byName, 400, [] { return packageByName("A", ","); }, 293137,
         "Get package by name: supplied package identifier ....... INVALID."},
        {"PackageByNameNotFound", "POST", byName, 404, [] { return packageByName("A", ","); }, 293140,
         "Get package by name: package ....... NOT FOUND."},
        {"PartMetadataFailed", "GET", kParts + "definitions/filters", 400, partMetadata, 293110,
         "Get part metadata: reading attribute definitions from repository ....... FAILED."},
        {"PackageMetadataFailed", "GET", kPackages + "definitions/metadata", 400, packageMetadata, 293110,
         "Get package metadata: reading attribute definitions from repository ....... FAILED."},
        {"PartsByCpnNotFound", "POST", kParts + "cpns/matches", 404, partsByCpn, 293107, nullptr},
        {"PartsByCpnInUseServerError", "GET", kParts + "cpns/usage", 500, partsByCpnInUse, 293113, nullptr},
    };
}

INSTANTIATE_TEST_SUITE_P(Search, StatusTest, ::testing::ValuesIn(searchStatusCases()), caseName<StatusCase>);

// Static, because the capture-free lambdas use these after the function returns; every call here
// is refused before it writes through them. Each condition is the check's text as logged; the
// pointer 1000 itself fails the "> 1000" test, as FindPartResultAt1000 shows.
std::vector<PointerCase> searchPointerCases()
{
    static const auto s = searchInput();
    static auto r = zeroed<webservices__part_pkg_resp>();
    static char *text = nullptr;
    static int length = 0;
    return {
        {"FindPartWithoutSearch", [] { return webservices__proxy_find_part(nullptr, &r); },
         "((ullong)(partPkgSearch) > 1000) && ((ullong)(resp) > 1000)"},
        {"FindPartResultAt1000",
         [] { return webservices__proxy_find_part(&s, reinterpret_cast<webservices__part_pkg_resp *>(1000)); },
         "((ullong)(partPkgSearch) > 1000) && ((ullong)(resp) > 1000)"},
        {"FindPartFiltersMissing",
         [] {
             // A copy valid in every other way, so only the inner check on filters fails.
             auto broken = searchInput();
             broken.filters = nullptr;
             return webservices__proxy_find_part(&broken, &r);
         },
         "((ullong)(search->filters) > 1000)"},
        {"FindPackageWithoutResult", [] { return webservices__proxy_find_package(&s, nullptr); },
         "((ullong)(partPkgSearch) > 1000) && ((ullong)(resp) > 1000)"},
        {"FindPartExtendedWithoutResult",
         [] { return webservices__proxy_find_part_with_constraints_extended(&s, nullptr); },
         "((ullong)(partPkgSearch) > 1000) && ((ullong)(resp) > 1000)"},
        {"PartMetadataWithoutResult", [] { return webservices__proxy_get_part_metadata(nullptr); },
         "((ullong)(resp) > 1000)"},
        {"PackageMetadataWithoutResult", [] { return webservices__proxy_get_package_metadata(nullptr); },
         "((ullong)(resp) > 1000)"},
        {"GeometryWithoutParts", [] { return webservices__proxy_get_parts_geometry(nullptr, &text, &length); },
         "((ullong)(parts) > 1000)"},
        {"GeometryReferencesMissing",
         [] {
             // A count of 2 with no array behind it reaches the inner check on refs.
             const webservices__part_refs parts = {nullptr, 1, 2};
             return webservices__proxy_get_parts_geometry(&parts, &text, &length);
         },
         "((ullong)(parts->refs) > 1000)"},
        {"PackageByNameWithoutNames", [] { return webservices__proxy_get_package_by_name(nullptr, ",", &text); },
         "((ullong)(pkgNames) > 1000) && ((ullong)(resp) > 1000)"},
        {"PartsByCpnWithoutList", [] { return webservices__proxy_get_parts_by_cpn(nullptr, 2, nullptr); },
         "((ullong)(names_list) > 1000) && ((ullong)(resp) > 1000)"},
        {"PartsByCpnInUseWithoutResult", [] { return webservices__proxy_get_parts_by_cpn_inuse(nullptr); },
         "((ullong)(resp) > 1000)"},
    };
}

INSTANTIATE_TEST_SUITE_P(Search, PointerTest, ::testing::ValuesIn(searchPointerCases()), caseName<PointerCase>);

// Plain fixture for the tests that are not table-driven.
class SearchResultTest : public ProxyQueryTest
{
};

// Zeroed, so a byte comparison with a library record also covers the tail bytes after each text.
webservices__part_key partKey(const std::string &mpn, const std::string &mcode)
{
    auto k = zeroed<webservices__part_key>();
    setText(k.mpn, mpn);
    setText(k.mcode, mcode);
    return k;
}

// mpn and mcode are the first two entries by position; a part with fewer
// entries leaves the rest empty; a 65-character value is cut to 64 and
// reported, a 64-character one is not.
TEST_F(SearchResultTest, FoundPartsTakeTheirFirstTwoEntries)
{
    // 64 characters fill mpn exactly; the 65 'L's are cut to 64 and reported once.
    const std::string exact(64, 'e');
    const std::string tooLong(65, 'L');
    // Entry keys are ignored: p1 lists "mcode" first, yet its value A lands in mpn. p2 has one
    // entry and p4 none, and p3's third entry is dropped.
    peer().script("POST", kParts + "fields/extendedMatches",
                  replyWith(200, R"([{"id":"p1","keyValues":[{"key":"mcode","value":"A"},{"key":"mpn","value":"B"}]},)"
                                 R"({"id":"p2","keyValues":[{"key":"x","value":"only"}]},)"
                                 R"({"id":"p3","keyValues":[{"key":"a","value":")" + exact +
                                     R"("},{"key":"b","value":")" + tooLong + R"("},{"key":"c","value":"z"}]},)"
                                 R"({"id":"p4"}])"));
    const auto s = searchInput();
    auto r = zeroed<webservices__part_pkg_resp>();
    LogCapture log;
    ASSERT_EQ(webservices__proxy_find_part(&s, &r), 0);
    ASSERT_EQ(r.num, 4);
    expectSameBytes(partKey("A", "B"), r.part_keys[0]);
    expectSameBytes(partKey("only", ""), r.part_keys[1]);
    expectSameBytes(partKey(exact, std::string(64, 'L')), r.part_keys[2]);
    expectSameBytes(partKey("", ""), r.part_keys[3]);
    // One truncation line for the 65-character value, and the next check shows it is the only
    // internal line, so the 64-character value raised none.
    EXPECT_EQ(linesWith(log, "INTERNAL", "<= (sizeof(resp->part_keys[i].mcode)-1)"), 1u) << log.all();
    EXPECT_EQ(log.ofKind("INTERNAL").size(), 1u) << log.all();
    // A part search fills part_keys and leaves the package lists null.
    EXPECT_EQ(r.pkg_names, nullptr);
    // The records belong to the caller once handed over.
    gen__mem_free(r.part_keys, 1, __FILE__, __LINE__);
}

// With nothing found, num is reset from 7 to 0 and part_keys still points at the host's stack
// array, which is neither replaced nor released.
TEST_F(SearchResultTest, NothingFoundLeavesTheHostArrayAlone)
{
    peer().script("POST", kParts + "fields/extendedMatches", replyWith(200, "[]"));
    webservices__part_key hostKeys[1];
    const auto s = searchInput();
    auto r = zeroed<webservices__part_pkg_resp>();
    r.part_keys = hostKeys;
    r.num = 7;
    ASSERT_EQ(webservices__proxy_find_part(&s, &r), 0);
    EXPECT_EQ(r.num, 0);
    EXPECT_EQ(r.part_keys, hostKeys);
}

// The second object lists "name" before "id", showing order inside an object does not matter; both
// lists are released by takenList.
TEST_F(SearchResultTest, PackagesComeAsTwoStringLists)
{
    peer().script("POST", kPackages + "extendedMatches",
                  replyWith(200, R"([{"id":"k1","name":"SOT23"},{"name":"QFN","id":"k2"}])"));
    const auto s = searchInput();
    auto r = zeroed<webservices__part_pkg_resp>();
    ASSERT_EQ(webservices__proxy_find_package(&s, &r), 0);
    ASSERT_EQ(r.num, 2);
    EXPECT_EQ(r.part_keys, nullptr);
    EXPECT_EQ(takenList(r.pkg_guids, 2), (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(takenList(r.pkg_names, 2), (std::vector<std::string>{"SOT23", "QFN"}));
}

// Expected record, zeroed so it can be compared byte for byte.
webservices__cpn_part cpnPart(int requests, double lastAccess, unsigned char exists, const char *cpn)
{
    auto p = zeroed<webservices__cpn_part>();
    p.requests = requests;
    p.lastAccess = lastAccess;
    p.partExist = exists;
    setText(p.guid, std::string("G-") + cpn);
    setText(p.cpn, cpn);
    setText(p.mpn, "MPN");
    setText(p.manufacturer, "Acme");
    setText(p.manufacturerId, "ACME");
    setText(p.description, "resistor");
    return p;
}

// C1 sends partExist as the text "true" and is read as 1; C3 and C4 lack requests and lastAccess,
// which become 0, and C4 also lacks partExist, read as 0. Four records come back for two requested
// numbers, and capacity equals num.
TEST_F(SearchResultTest, PartsByCustomerNumberRecords)
{
    const std::string common = R"("mpn":"MPN","manufacturer":"Acme","manufacturerId":"ACME","description":"resistor")";
    peer().script("POST", kParts + "cpns/matches",
                  replyWith(200, R"([{"requests":3,"lastAccess":1.5,"partExist":"true","guid":"G-C1","cpn":"C1",)" +
                                     common + R"(},{"requests":0,"lastAccess":0,"partExist":false,"guid":"G-C2",)"
                                              R"("cpn":"C2",)" +
                                     common + R"(},{"partExist":true,"guid":"G-C3","cpn":"C3",)" + common +
                                     R"(},{"guid":"G-C4","cpn":"C4",)" + common + "}]"));
    auto r = zeroed<webservices__cpn_parts_resp>();
    ASSERT_EQ(webservices__proxy_get_parts_by_cpn(kCpns, 2, &r), 0);
    ASSERT_EQ(r.num, 4);
    EXPECT_EQ(r.capacity, 4);
    expectSameBytes(cpnPart(3, 1.5, 1, "C1"), r.part_keys[0]);
    expectSameBytes(cpnPart(0, 0, 0, "C2"), r.part_keys[1]);
    expectSameBytes(cpnPart(0, 0, 1, "C3"), r.part_keys[2]);
    expectSameBytes(cpnPart(0, 0, 0, "C4"), r.part_keys[3]);
    gen__mem_free(r.part_keys, 1, __FILE__, __LINE__);
}

// A count of zero succeeds without a request and without allocating.
TEST_F(SearchResultTest, NoCustomerNumbersSendsNothing)
{
    auto r = zeroed<webservices__cpn_parts_resp>();
    EXPECT_EQ(webservices__proxy_get_parts_by_cpn(kCpns, 0, &r), 0);
    EXPECT_EQ(r.part_keys, nullptr);
    EXPECT_TRUE(peer().journal().empty());
}

// Only the exact text "true" gives 1; "True" and "true " give 0, and the status is 0 in every row.
// scriptOnce gives each row its own reply.
TEST_F(SearchResultTest, InUseOnlyForTheExactText)
{
    const struct
    {
        const char *body;
        int expected;
    } rows[] = {{"true", 1}, {"false", 0}, {"True", 0}, {"true ", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body);
        peer().scriptOnce("GET", kParts + "cpns/usage", replyWith(200, row.body));
        int inUse = -1;
        EXPECT_EQ(webservices__proxy_get_parts_by_cpn_inuse(&inUse), 0);
        EXPECT_EQ(inUse, row.expected);
    }
}

// Zero references send nothing and leave both the host's text pointer and length as they were.
TEST_F(SearchResultTest, GeometryOfNoPartsSendsNothing)
{
    const webservices__part_refs parts = {kRefs, 1, 0};
    char hostText[] = "kept";
    char *text = hostText;
    int length = 4;
    EXPECT_EQ(webservices__proxy_get_parts_geometry(&parts, &text, &length), 0);
    EXPECT_EQ(text, hostText);
    EXPECT_EQ(length, 4);
    EXPECT_TRUE(peer().journal().empty());
}

// The result pointers are the inflation's to check: the request goes out first.
TEST_F(SearchResultTest, GeometryWithoutResultPointerFailsAfterSending)
{
    // Scripted so the request can succeed; the refusal comes from the inflation's own check, after
    // sending.
    peer().script("POST", kParts + "exactMatches", replyWith(200, ws_test::gzip(kXml)));
    const webservices__part_refs parts = {kRefs, 1, 2};
    LogCapture log;
    int length = 0;
    EXPECT_EQ(webservices__proxy_get_parts_geometry(&parts, nullptr, &length), 293101);
    EXPECT_EQ(peer().journal().size(), 1u);
    EXPECT_EQ(linesWith(log, "INTERNAL", "((ullong)(ubuf) > 1000) && ((ullong)(ulen) > 1000)"), 1u) << log.all();
}

// A search narrows by the conditions its own call passes: after a search
// with constraints, find_part sends the host's (empty or not) part number
// and maker and no package, and the seeded library answers accordingly.
TEST_F(SearchResultTest, FindPartSendsOnlyItsOwnConditions)
{
    // The sample part fixes an mpn and maker for the constrained search; the other maker is index
    // 1 when the sample's is 0, else 0, and must own at least one part for the second row to mean
    // anything.
    const sandbox::PartsCatalogue seeded = peer().backend().parts().catalogue();
    const sandbox::Part &sample = seeded.parts().front();
    const std::string sampleMaker = seeded.manufacturers()[size_t(sample.manufacturer)].id;
    const int otherIndex = sample.manufacturer == 0 ? 1 : 0;
    const std::string otherMaker = seeded.manufacturers()[size_t(otherIndex)].id;
    const auto ofOtherMaker = std::count_if(seeded.parts().begin(), seeded.parts().end(),
                                            [&](const sandbox::Part &p) { return p.manufacturer == otherIndex; });
    ASSERT_GT(ofOtherMaker, 0);

    // A constrained extended search runs first, so the rows show find_part does not reuse its mpn
    // or maker.
    auto constrained = zeroed<webservices__part_pkg_search>();
    constrained.resultsLimit = 100000;
    setText(constrained.mpn, sample.mpn);
    setText(constrained.manufacturerId, sampleMaker);
    char *text = nullptr;
    ASSERT_EQ(webservices__proxy_find_part_with_constraints_extended(&constrained, &text), 0);
    taken(text);

    struct Row
    {
        const char *name;
        std::string manufacturerId;
        std::string body;
        int found;
    };
    // Empty mpn and maker are left out of the body while the two empty field names still go in
    // "fields"; with no conditions every seeded part is found, with another maker only that
    // maker's parts.
    const Row rows[] = {
        {"NoConditions", "", R"({"resultsLimit":100000,"fields":["",""],"filters":[]})", int(seeded.parts().size())},
        {"AnotherMaker", otherMaker,
         R"({"resultsLimit":100000,"manufacturerId":")" + otherMaker + R"(","fields":["",""],"filters":[]})",
         int(ofOtherMaker)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared per row so onlyRequest sees this row's single request.
        peer().clearJournal();
        auto search = zeroed<webservices__part_pkg_search>();
        search.resultsLimit = 100000;
        setText(search.manufacturerId, row.manufacturerId);
        auto found = zeroed<webservices__part_pkg_resp>();
        ASSERT_EQ(webservices__proxy_find_part(&search, &found), 0);
        EXPECT_EQ(found.num, row.found);
        gen__mem_free(found.part_keys, 1, __FILE__, __LINE__);
        const sandbox::JournalEntry sent = onlyRequest();
        EXPECT_EQ(sent.path, kParts + "fields/extendedMatches");
        EXPECT_EQ(sent.body, row.body);
    }
}

// The part metadata presents the "hostid" the context holds, whichever
// query wrote it last: the installation after a geometry query, the query
// identity after any other; its own request is otherwise like every GET.
TEST_F(SearchResultTest, PartMetadataPresentsTheHostIdOfTheQueryBefore)
{
    // script, not scriptOnce, so each reply serves every row.
    peer().script("POST", kParts + "exactMatches", replyWith(200, ws_test::gzip(kXml)));
    peer().script("GET", kParts + "cpns/usage", replyWith(200, "true"));
    peer().script("GET", kParts + "definitions/filters", replyWith(200, "{}"));
    const struct
    {
        const char *before;
        std::function<int()> query;
        std::string hostId;
    } rows[] = {
        {"Geometry", [] { return geometry(1); }, kInstallation},
        {"PartsByCpnInUse", partsByCpnInUse, kQueryIdentity},
        {"GeometryAgain", [] { return geometry(0); }, kInstallation},
    };
    // Each row runs a query, clears the journal, then checks which "hostid" the metadata request
    // carried; GeometryAgain shows the installation returns after the query identity was written.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.before);
        ASSERT_EQ(row.query(), 0);
        peer().clearJournal();
        ASSERT_EQ(partMetadata(), 0);
        const sandbox::JournalEntry sent = onlyRequest();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.path, kParts + "definitions/filters");
        EXPECT_EQ(sent.query, "");
        EXPECT_EQ(sent.body, "");
        EXPECT_EQ(sent.header("hostid"), row.hostId);
    }
}

// The host's previous text reads as empty even when the request then fails;
// on success the host gets a new buffer with the reply text.
TEST_F(SearchResultTest, MetadataEmptiesThePreviousText)
{
    // A failing request still writes a NUL into the first byte of the host's buffer, keeps the
    // pointer, and leaves the rest untouched.
    char previous[] = "old definitions";
    char *text = previous;
    peer().scriptOnce("GET", kParts + "definitions/filters", replyWith(500, "{}"));
    EXPECT_EQ(webservices__proxy_get_part_metadata(&text), 293113);
    EXPECT_EQ(text, previous);
    EXPECT_EQ(previous[0], '\0');
    EXPECT_STREQ(previous + 1, "ld definitions");

    const std::string json = R"([{"name":"Height","type":"number"}])";
    peer().scriptOnce("GET", kParts + "definitions/filters", replyWith(200, json));
    // On success the pointer is replaced by a new buffer; the host's old array is not released by
    // the call.
    ASSERT_EQ(webservices__proxy_get_part_metadata(&text), 0);
    ASSERT_NE(text, previous);
    EXPECT_EQ(taken(text), json);
}

// Overwrites the last four bytes, the gzip trailer's size of the uncompressed data, least
// significant byte first: a size of 10 becomes 0x0a, 0, 0, 0.
std::string withTrailerSize(std::string gz, uint32_t size)
{
    for (int i = 0; i < 4; ++i)
        gz[gz.size() - 4 + i] = char((size >> (8 * i)) & 0xff);
    return gz;
}

// Flips every third byte from offset 12 up to the 8-byte trailer, so the damage falls inside the
// compressed data while the first twelve bytes and the trailer stay intact.
std::string corrupted(std::string gz)
{
    for (size_t i = 12; i < gz.size() - 8; i += 3)
        gz[i] = char(gz[i] ^ 0x5a);
    return gz;
}

// One reply for the geometry query, the size setting in force and what the host then sees.
struct InflateCase
{
    const char *name;
    std::string reply;
    const char *limit;  // TND_SERVICE_MAX_INFLATED_BYTES; null: unset
    int status;
    std::string text;   // handed over on success
    int hostStatus;     // the host library's failure, named in the log; 0: none
};

// The log line of an inflation the host library refused.
std::string inflateFailure(int hostStatus)
{
    // Must match the logged line exactly, since linesEqual compares whole lines.
    return "Compressed service reply cannot be inflated (host library status " + std::to_string(hostStatus) + ")";
}

// A compressed reply is inflated within what the setting allows and never
// past the buffer, whatever its trailer claims: concatenated members inflate
// whole although the last trailer names only the last one. A reply that is
// not gzip or is damaged hands nothing over, and the host sees 293123 (the
// host library's own status only in the log); past the setting, 293102.
TEST_F(SearchResultTest, CompressedReplies)
{
    // big is 1048576 bytes, exactly the limit used below; adding one byte, alone or as a second
    // member, gives 1048577 and 293102. MultiMemberAtTheLimit is 1048575 plus 1, so it is allowed.
    // In members, the last trailer names only kXml's size, yet all four members inflate.
    const std::string big(1 << 20, 'a');
    const std::string members = ws_test::gzip(big) + ws_test::gzip("<tail/>") + ws_test::gzip("") + ws_test::gzip(kXml);
    const InflateCase rows[] = {
        {"Compressed", ws_test::gzip(kXml), nullptr, 0, kXml, 0},
        {"CompressedEmpty", ws_test::gzip(""), nullptr, 0, "", 0},
        {"AtTheLimit", ws_test::gzip(big), "1048576", 0, big, 0},
        {"OverTheLimit", ws_test::gzip(big + "b"), "1048576", 293102, "", 0},
        {"MultiMember", members, nullptr, 0, big + "<tail/>" + kXml, 0},
        {"MultiMemberAtTheLimit", ws_test::gzip(big.substr(1)) + ws_test::gzip("b"), "1048576", 0, big.substr(1) + "b", 0},
        {"MultiMemberOverTheLimit", ws_test::gzip(big) + ws_test::gzip("b"), "1048576", 293102, "", 0},
        {"TrailerClaimsTooLittle", withTrailerSize(ws_test::gzip(big), 10), nullptr, 293123, "", GEN_COMPRESS_ERR_DATA},
        {"TrailerClaimsFourGigabytes", withTrailerSize(ws_test::gzip(kXml), 0xffffffffu), nullptr, 293123, "",
         GEN_COMPRESS_ERR_DATA},
        {"NotCompressed", kXml, nullptr, 293123, "", GEN_COMPRESS_ERR_DATA},
        {"Corrupt", corrupted(ws_test::gzip(big)), nullptr, 293123, "", GEN_COMPRESS_ERR_DATA},
        {"Truncated", withTrailerSize(ws_test::gzip(big).substr(0, 200), 1 << 20), nullptr, 293123, "",
         GEN_COMPRESS_ERR_DATA},
        {"SecondMemberTruncated", ws_test::gzip(kXml) + ws_test::gzip(big).substr(0, 200), nullptr, 293123, "",
         GEN_COMPRESS_ERR_DATA},
    };
    // Two references by guid; only the reply changes between rows.
    const webservices__part_refs parts = {kRefs, 1, 2};
    for (const InflateCase &row : rows) {
        SCOPED_TRACE(row.name);
        // Set or unset in every row, so no row inherits the previous row's limit.
        if (row.limit)
            env.set("TND_SERVICE_MAX_INFLATED_BYTES", row.limit);
        else
            env.unset("TND_SERVICE_MAX_INFLATED_BYTES");
        peer().scriptOnce("POST", kParts + "exactMatches", replyWith(200, row.reply));
        LogCapture log;
        char *text = nullptr;
        // Starts at -1 so a failure is seen to reset it to 0.
        int length = -1;
        EXPECT_EQ(webservices__proxy_get_parts_geometry(&parts, &text, &length), row.status);
        if (row.status == 0) {
            EXPECT_EQ(length, int(row.text.size()));
            EXPECT_EQ(taken(text), row.text);
        } else {
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(length, 0);
        }
        // Only the damaged-data rows log the host library's status; limit failures and successes
        // log no inflation line.
        if (row.hostStatus != 0)
            EXPECT_EQ(linesEqual(log, "ERROR", inflateFailure(row.hostStatus)), 1u) << log.all();
        else
            EXPECT_EQ(linesWith(log, "ERROR", "cannot be inflated"), 0u) << log.all();
    }
}

// The other two queries that hand over a compressed reply give the same
// status for a damaged one.
TEST_F(SearchResultTest, DamagedCompressedRepliesOfEveryQuery)
{
    // The extended search gets damaged gzip and package by name plain uncompressed XML; both give
    // 293123, leave text null and log one inflation line each.
    peer().script("POST", kParts + "extendedMatches", replyWith(200, corrupted(ws_test::gzip(kXml + kXml))));
    peer().script("POST", kPackages + "matches", replyWith(200, kXml));
    LogCapture log;
    const auto s = searchInput();
    char *text = nullptr;
    EXPECT_EQ(webservices__proxy_find_part_with_constraints_extended(&s, &text), 293123);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(webservices__proxy_get_package_by_name("SOT23", ",", &text), 293123);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(linesEqual(log, "ERROR", inflateFailure(GEN_COMPRESS_ERR_DATA)), 2u) << log.all();
}

} // namespace
