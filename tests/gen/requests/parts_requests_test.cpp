/*
 * Table-driven tests for the parts, packages, manufacturers and customers request classes, run
 * against the sandbox peer. partsContext builds the shared RequestData. Each PartsCase row changes
 * that data through setup and builds its request through make. The row also names the method,
 * path, query, headers and body the peer must record, and the reply it returns. The parameterized
 * suite runs every row twice: once with the scripted reply, to compare the exchange and the parsed
 * result, and once with an empty 200, to compare execute's status with emptyStatus. Edge tests
 * cover encoding of outside values, long strings, refused temporary parts, optional headers, flag
 * parsing and error pass-through.
 */
#include "log_capture.h"
#include "named_rows.h"
#include "parts_requests.h"
#include "request_data.h"
#include "request_table.h"
#include "sandbox_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Starts from tokenContext and fixes the tenant, host, version and format that every row's
// expectations are written against. The owner tenant appears in each path as tenants/tenant-0001,
// the host as the hostid header, and the version as the Version header. validateManufacturers
// starts true, and the BOM rows show that true is left out of the query; only rows that set it
// false see validateManufacturers=false.
RequestData partsContext()
{
    RequestData d = tokenContext();
    d.ownerTenantId = QStringLiteral("tenant-0001");
    d.hostId = QStringLiteral("host-42");
    d.version = QStringLiteral("9.1");
    d.format = QStringLiteral("xml");
    d.validateManufacturers = true;
    return d;
}

// Category, predicate and value are fixed, so filters differ only in name, prefix and the two
// between bounds. The expected JSON in the rows shows each empty one is left out on its own. For
// example, filter("Pins", "", "", "2") serializes with betweenMinValue and no prefix or
// betweenMaxValue.
GenSearchFilter filter(const char *name, const char *prefix, const char *max, const char *min)
{
    GenSearchFilter f;
    f.name = QString::fromUtf8(name);
    f.category = QStringLiteral("cat");
    f.prefix = QString::fromUtf8(prefix);
    f.predicate = QStringLiteral("eq");
    f.value = QStringLiteral("10");
    f.betweenMaxValue = QString::fromUtf8(max);
    f.betweenMinValue = QString::fromUtf8(min);
    return f;
}

// Every field is set. reserved and description hold text that kBomPartJson does not contain, so
// the body comparison shows they are not sent. leadCount is negative to show the count goes out
// signed.
GenBomPart bomPart()
{
    GenBomPart p;
    p.reserved = QStringLiteral("never sent");
    p.cpn = QStringLiteral("C-1");
    p.mpn = QStringLiteral("M-1");
    p.manufacturer = QStringLiteral("Acme");
    p.mcode = QStringLiteral("AC");
    p.description = QStringLiteral("not sent either");
    p.cadPackage = QStringLiteral("SOT23");
    p.bodyX = 1;
    p.bodyXUppertol = 2;
    p.bodyXLowerTol = 3;
    p.bodyY = 4;
    p.bodyYUppertol = 5;
    p.bodyYLowerTol = 6;
    p.pitch = 7;
    p.pitchTol = 8;
    p.leadCount = -9;
    return p;
}

// Exact serialization of bomPart(): fixed member order, bare numbers, and neither reserved nor
// description. The BOM rows join two copies with a comma inside brackets.
const char *const kBomPartJson = R"({"cpn":"C-1","mpn":"M-1","manufacturer":"Acme","mcode":"AC","cadPackage":"SOT23",)"
                                 R"("bodyX":1,"bodyXUppertol":2,"bodyXLowerTol":3,"bodyY":4,"bodyYUppertol":5,)"
                                 R"("bodyYLowerTol":6,"pitch":7,"pitchTol":8,"leadCount":-9})";

// The name carries a double quote, so the bodies show JSON escaping. The expected bodies send type
// 2 as the string "2". The customer object depends on the two customer values: both empty leaves
// it out, and an empty id leaves only name inside it.
GenAliasDescr alias(const char *customerId, const char *customerName)
{
    GenAliasDescr a;
    a.guid = QStringLiteral("G-1");
    a.name = QStringLiteral("Acme \"EU\"");
    a.manufacturerId = QStringLiteral("M-7");
    a.customerId = QString::fromUtf8(customerId);
    a.customerName = QString::fromUtf8(customerName);
    a.type = 2;
    return a;
}

// One row of the parameterized suite: what to build, how to change the context first, and
// everything the peer must record and the request must report.
struct PartsCase
{
    const char *name;
    // Each row uses make<Class>() for its request class; it receives the context after setup has
    // run.
    std::function<std::unique_ptr<GenRestRequest>(const RequestData &)> make;
    // Mutates the fresh partsContext copy before make; partsNoSetup leaves it unchanged.
    std::function<void(RequestData &)> setup;
    // The value request->type() must return. Rows of one class share it.
    int type;
    const char *method;
    const char *path;
    // Query text as recorded, with no leading ?. The expected strings show both the order of the
    // fields and the fact that unset ones are absent.
    const char *query;
    Headers headers;  // the class's own headers; the tenant headers follow them
    // Exact bytes of the request body. It is empty for GETs and for requests that carry their
    // values only in headers or the query.
    std::string body;
    // Body of the 200 reply the peer returns in the first test.
    std::string replyBody;
    // Reads the parsed result after a successful exchange. A row may leave it null, and then only
    // the wire is compared.
    std::function<void(GenRestRequest &)> checkResult;
    // Compared with execute()'s return when the peer replies 200 with no body. A value of 0 marks
    // classes that accept that reply.
    int emptyStatus;  // of a 200 reply without a body
};

using named_rows::operator<<;

// Names of the headers the comparisons pick out of the recorded request. hostid and
// X-Correlation-Id are included, so headers the context does not ask for would show up in the
// comparison.
const std::vector<std::string> kHeaderNames = {
    "customerId", "customerName", "format", "Name", "Version", "mpn", "manufacturerId", "otherMpn",
    "otherManufacturerId", "packageId", "creator", "Content-Type", "Authorization", "hostid", "X-Correlation-Id"};

// Sent after each class's own headers. The bearer token comes from tokenContext and hostid from
// partsContext.
const Headers kTenantHeaders = {
    {"Content-Type", "application/json"}, {"Authorization", "Bearer user-token-1"}, {"hostid", "host-42"}};

const std::string kTenantPath = "/tnd/api/v1/";

// Check for classes that keep the reply text unparsed: the kept text must equal the given reply
// exactly.
std::function<void(GenRestRequest &)> rawReply(const char *expected)
{
    return [expected](GenRestRequest &r) {
        EXPECT_EQ(as<PartsRawReplyRqst>(r).replyBody().toStdString(), expected);
    };
}

// Check for classes that report their outcome through resultFlag instead of a parsed result.
std::function<void(GenRestRequest &)> flagIs(bool expected)
{
    return [expected](GenRestRequest &r) { EXPECT_EQ(as<PartsFlagRqst>(r).resultFlag(), expected); };
}

// Setup for rows that need partsContext as it is.
void partsNoSetup(RequestData &) {}

// Every row with a body names it byte for byte, so member order, escaping and the dropping of
// empty members are all fixed by these strings. Rows with emptyStatus 0 are classes that accept an
// empty 200; all the others expect 293111. PackageByNameWithoutFormat shows that a cleared format
// still leaves format= in the query, while the FindPartsExtConstraints rows drop the key entirely.
std::vector<PartsCase> partsCases()
{
    return {
        {"ManufacturerValidation", make<ManufacturerValidationRqst>(),
         [](RequestData &d) {
             // The names become the JSON array body. The customer id and name go out as the
             // class's own headers, ahead of the tenant headers; the next row shows that without
             // them no extra header is sent.
             d.names = QStringList{"A", "B"};
             d.customerId = QStringLiteral("C1");
             d.customerName = QStringLiteral("Cust");
         },
         9, "POST", "/tnd/api/v1/manufacturers/tenants/tenant-0001/validate", "",
         {{"customerId", "C1"}, {"customerName", "Cust"}}, R"(["A","B"])",
         R"([{"name":"A","matchType":"exact","valid":true,"matches":[{"id":"1","description":"d","type":"t"}]}])",
         [](GenRestRequest &r) {
             // The reply holds one entry with one match, so the id of that match is gathered into
             // matches.ids.
             const auto list = as<ManufacturerValidationRqst>(r).result();
             ASSERT_EQ(list.size(), 1);
             EXPECT_EQ(list[0].matches.ids, QStringList{"1"});
         },
         293111},
        {"ManufacturerValidationWithoutCustomer", make<ManufacturerValidationRqst>(),
         [](RequestData &d) { d.names = QStringList{"A"}; }, 9, "POST",
         "/tnd/api/v1/manufacturers/tenants/tenant-0001/validate", "", {}, R"(["A"])", "[]",
         [](GenRestRequest &r) { EXPECT_TRUE(as<ManufacturerValidationRqst>(r).result().isEmpty()); }, 293111},
        {"GeometryByGuid", make<GetPartsGeometryRqst>(),
         [](RequestData &d) {
             // With names present the body holds only the guids. urlHeaders are set too, to show
             // they are ignored whenever names exist.
             d.names = QStringList{"g1", "g2"};
             // The next row sends only pairs, each key as mpn and each value as mcode. A row with
             // neither names nor pairs sends an empty JSON object.
             d.urlHeaders = {{"M", "C"}};
         },
         10, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/exactMatches", "", {{"format", "xml"}},
         R"({"guids":["g1","g2"]})", "<geometry/>", rawReply("<geometry/>"), 293111},
        {"GeometryByMpnAndMcode", make<GetPartsGeometryRqst>(),
         [](RequestData &d) { d.urlHeaders = {{"M1", "C1"}, {"M2", "C2"}}; }, 10, "POST",
         "/tnd/api/v1/parts/tenants/tenant-0001/exactMatches", "", {{"format", "xml"}},
         R"({"mpnMcodes":[{"mcode":"C1","mpn":"M1"},{"mcode":"C2","mpn":"M2"}]})", "<g/>", rawReply("<g/>"), 293111},
        {"GeometryOfNothing", make<GetPartsGeometryRqst>(), partsNoSetup, 10, "POST",
         "/tnd/api/v1/parts/tenants/tenant-0001/exactMatches", "", {{"format", "xml"}}, "{}", "<g/>",
         rawReply("<g/>"), 293111},
        {"BomValidationCustomerNameOnly", make<BomValidationRqst>(),
         [](RequestData &d) {
             // Only the customer name is set, so the query holds customerName alone: accurate is
             // unset, and validateManufacturers, being true, is left out. The Name header kTRX
             // comes from the class and the Version header from the context.
             d.customerName = QStringLiteral("Cust");
             // Two identical parts give a two-element array of kBomPartJson.
             d.bomParts = {bomPart(), bomPart()};
         },
         11, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/matches", "customerName=Cust",
         {{"Name", "kTRX"}, {"Version", "9.1"}}, std::string("[") + kBomPartJson + "," + kBomPartJson + "]",
         R"([{"id":1,"cpn":"C-1","manufacturerValidation":{"valid":true}}])",
         [](GenRestRequest &r) {
             // The reply's manufacturerValidation object is read into manufValidation, and the
             // line's cpn is kept as sent.
             const auto lines = as<BomValidationRqst>(r).result();
             ASSERT_EQ(lines.size(), 1);
             EXPECT_EQ(lines[0].cpn, QStringLiteral("C-1"));
             EXPECT_TRUE(lines[0].manufValidation.valid);
         },
         293111},
        {"BomValidationAccurateWithoutManufacturers", make<BomValidationRqst>(),
         [](RequestData &d) {
             // With accurate set and validation turned off, both flags appear, in that order,
             // before the customer value.
             d.accurate = true;
             d.validateManufacturers = false;
             d.customerName = QStringLiteral("N");
         },
         11, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/matches",
         "accurate=true&validateManufacturers=false&customerName=N", {{"Name", "kTRX"}, {"Version", "9.1"}}, "[]",
         "[]", [](GenRestRequest &r) { EXPECT_TRUE(as<BomValidationRqst>(r).result().isEmpty()); }, 293111},
        {"BomValidationEveryParameter", make<BomValidationRqst>(),
         [](RequestData &d) {
             // With every optional value set, the query order is accurate, validateManufacturers,
             // customerId, customerName.
             d.accurate = true;
             d.validateManufacturers = false;
             d.customerId = QStringLiteral("I");
             d.customerName = QStringLiteral("N");
         },
         11, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/matches",
         "accurate=true&validateManufacturers=false&customerId=I&customerName=N",
         {{"Name", "kTRX"}, {"Version", "9.1"}}, "[]", "[]", nullptr, 293111},
        {"PartMetadata", make<PartMetadataRqst>(), partsNoSetup, 12, "GET",
         "/tnd/api/v1/parts/tenants/tenant-0001/definitions/filters", "", {}, "", "<filters/>",
         rawReply("<filters/>"), 293111},
        {"PackageMetadata", make<PackageMetadataRqst>(), partsNoSetup, 13, "GET",
         "/tnd/api/v1/packages/tenants/tenant-0001/definitions/metadata", "", {}, "", "<metadata/>",
         rawReply("<metadata/>"), 293111},
        {"FindParts", make<FindPartsRqst>(),
         [](RequestData &d) {
             // Every search member is set. The body lists resultsLimit, manufacturerId, packageId,
             // fields and filters in that order; the first filter drops its empty prefix and
             // bounds, and the second carries all three.
             d.partSearch.resultsLimit = 50;
             d.partSearch.manufacturerId = QStringLiteral("M");
             d.partSearch.packageId = QStringLiteral("P");
             d.partSearch.fields = QStringList{"f1", "f2"};
             d.partSearch.filters = {filter("Pins", "", "", ""), filter("Height", "k", "9", "1")};
         },
         14, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/fields/extendedMatches", "", {},
         R"({"resultsLimit":50,"manufacturerId":"M","packageId":"P","fields":["f1","f2"],"filters":[)"
         R"({"name":"Pins","category":"cat","predicate":"eq","value":"10"},)"
         R"({"name":"Height","category":"cat","prefix":"k","predicate":"eq","value":"10","betweenMaxValue":"9",)"
         R"("betweenMinValue":"1"}]})",
         R"([{"id":"p1","keyValues":[{"key":"k","value":"v"}]}])",
         [](GenRestRequest &r) {
             // Each entry's keyValues are read as key and value pairs.
             const auto parts = as<FindPartsRqst>(r).result();
             ASSERT_EQ(parts.size(), 1);
             EXPECT_EQ(parts[0].keyValues.value(0), qMakePair(QStringLiteral("k"), QStringLiteral("v")));
         },
         293111},
        {"FindPartsByMpnOnly", make<FindPartsRqst>(),
         [](RequestData &d) { d.partSearch.mpn = QStringLiteral("X"); }, 14, "POST",
         "/tnd/api/v1/parts/tenants/tenant-0001/fields/extendedMatches", "", {},
         R"({"resultsLimit":0,"mpn":"X","fields":[],"filters":[]})", "[]", nullptr, 293111},
        {"FindPackages", make<FindPackagesRqst>(),
         [](RequestData &d) {
             // resultsLimit goes in the query and the body is the bare filter array, so mpn,
             // though set here, is not sent.
             d.partSearch.resultsLimit = 7;
             d.partSearch.mpn = QStringLiteral("not sent");
             // One filter has only a min bound and the other only a max bound, showing each bound
             // is dropped independently.
             d.partSearch.filters = {filter("Pins", "", "", "2"), filter("Pitch", "", "3", "")};
         },
         15, "POST", "/tnd/api/v1/packages/tenants/tenant-0001/extendedMatches", "resultsLimit=7", {},
         R"([{"name":"Pins","category":"cat","predicate":"eq","value":"10","betweenMinValue":"2"},)"
         R"({"name":"Pitch","category":"cat","predicate":"eq","value":"10","betweenMaxValue":"3"}])",
         R"([{"id":"k1","name":"SOT23"}])",
         [](GenRestRequest &r) {
             // The result pairs are built from each entry's id and name.
             const QList<QPair<QString, QString>> expected = {{"k1", "SOT23"}};
             EXPECT_EQ(as<FindPackagesRqst>(r).result(), expected);
         },
         293111},
        {"PackageByName", make<GetPackageByNameRqst>(), [](RequestData &d) { d.names = QStringList{"SOT23"}; },
         16, "POST", "/tnd/api/v1/packages/tenants/tenant-0001/matches", "format=xml", {{"Name", "kTRX"}},
         R"({"names":["SOT23"]})", "<package/>", rawReply("<package/>"), 293111},
        {"PackageByNameWithoutFormat", make<GetPackageByNameRqst>(), [](RequestData &d) { d.format.clear(); }, 16,
         "POST", "/tnd/api/v1/packages/tenants/tenant-0001/matches", "format=", {{"Name", "kTRX"}},
         R"({"names":[]})", "{}", rawReply("{}"), 293111},
        {"PartsByCpnCustomerNameOnly", make<GetPartsByCpnRqst>(),
         [](RequestData &d) {
             // The names form the bare JSON array body. The customer values go in the query,
             // unlike ManufacturerValidation, which sends them as headers.
             d.names = QStringList{"C1", "C2"};
             d.customerName = QStringLiteral("N");
         },
         17, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/cpns/matches", "customerName=N", {},
         R"(["C1","C2"])", R"([{"cpn":"C1","partExist":true}])",
         [](GenRestRequest &r) {
             // partExist is read from each entry of the reply.
             const auto parts = as<GetPartsByCpnRqst>(r).result();
             ASSERT_EQ(parts.size(), 1);
             EXPECT_TRUE(parts[0].partExist);
         },
         293111},
        {"PartsByCpnBothCustomerValues", make<GetPartsByCpnRqst>(),
         [](RequestData &d) {
             // With both customer values set, customerId comes before customerName in the query;
             // with no names the body is an empty array.
             d.customerId = QStringLiteral("I");
             d.customerName = QStringLiteral("N");
         },
         17, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/cpns/matches", "customerId=I&customerName=N", {}, "[]",
         "[]", nullptr, 293111},
        {"PartsByCpnInUse", make<GetPartsByCpnInUseRqst>(), [](RequestData &d) { d.customerId = QStringLiteral("I"); },
         18, "GET", "/tnd/api/v1/parts/tenants/tenant-0001/cpns/usage", "customerId=I", {}, "", "true", flagIs(true),
         293111},
        {"TemporaryByPart", make<AddTemporaryByPartRqst>(),
         [](RequestData &d) {
             // The two urlHeaders pairs become the mpn/manufacturerId and
             // otherMpn/otherManufacturerId headers, followed by creator, and nothing is sent in
             // the body. TemporaryByPackage takes mpn, manufacturerId and packageId from three
             // names instead and ignores its reply body. Both have an emptyStatus of 0 and expect
             // resultFlag true, so the flag follows from the exchange succeeding.
             d.urlHeaders = {{"M1", "A1"}, {"M2", "A2"}};
             d.creator = QStringLiteral("ada");
         },
         19, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/temporary/", "",
         {{"mpn", "M1"}, {"manufacturerId", "A1"}, {"otherMpn", "M2"}, {"otherManufacturerId", "A2"},
          {"creator", "ada"}},
         "", "", flagIs(true), 0},
        {"TemporaryByPackage", make<AddTemporaryByPackageRqst>(),
         [](RequestData &d) { d.names = QStringList{"M1", "A1", "K1"}; }, 20, "POST",
         "/tnd/api/v1/parts/tenants/tenant-0001/temporary/", "",
         {{"mpn", "M1"}, {"manufacturerId", "A1"}, {"packageId", "K1"}}, "", "{\"ignored\":1}", flagIs(true), 0},
        {"AllManufacturers", make<GetAllManufacturersRqst>(), partsNoSetup, 21, "GET",
         "/tnd/api/v1/manufacturers/tenants/tenant-0001", "", {}, "",
         R"([{"id":"ACME","userAttributes":[{"key":"k"}]}])",
         [](GenRestRequest &r) {
             // userAttributes entries are kept per manufacturer. An empty 200 gives status 0 and
             // an empty list, which the empty-body test checks for this class.
             const auto list = as<GetAllManufacturersRqst>(r).result();
             ASSERT_EQ(list.size(), 1);
             EXPECT_EQ(list[0].userAttributes.size(), 1);
         },
         0},
        {"AllAliases", make<GetAllManufacturersAliasesRqst>(), partsNoSetup, 22, "GET",
         "/tnd/api/v1/manufacturers/tenants/tenant-0001/aliases", "", {}, "",
         R"([{"name":"A","customer":{"id":"C"}}])",
         [](GenRestRequest &r) {
             // The id of the customer object lands in customer.first. Setting customerId instead
             // adds it as a last path segment, as the next row shows.
             const auto list = as<GetAllManufacturersAliasesRqst>(r).result();
             ASSERT_EQ(list.size(), 1);
             EXPECT_EQ(list[0].customer.first, QStringLiteral("C"));
         },
         0},
        {"CustomerAliases", make<GetAllManufacturersAliasesRqst>(),
         [](RequestData &d) { d.customerId = QStringLiteral("C-9"); }, 22, "GET",
         "/tnd/api/v1/manufacturers/tenants/tenant-0001/aliases/C-9", "", {}, "", "[]", nullptr, 0},
        {"FindAllCustomers", make<FindAllCustomersRqst>(), [](RequestData &d) { d.customersResultsLimit = 20; }, 34,
         "POST", "/tnd/api/v1/manufacturers/tenants/tenant-0001/customers/extendedMatches", "resultsLimit=20", {},
         "[]", R"([{"id":"C1","name":"Acme"}])",
         [](GenRestRequest &r) {
             // customersResultsLimit goes in the query, and with no filters the body is an empty
             // array. The next row shows the limit still appears, as resultsLimit=0, when it is
             // unset.
             const auto list = as<FindAllCustomersRqst>(r).result();
             ASSERT_EQ(list.size(), 1);
             EXPECT_EQ(list[0].name, QStringLiteral("Acme"));
         },
         0},
        {"FindCustomersFiltered", make<FindAllCustomersRqst>(),
         [](RequestData &d) { d.customerFilters = {filter("name", "", "", "")}; }, 34, "POST",
         "/tnd/api/v1/manufacturers/tenants/tenant-0001/customers/extendedMatches", "resultsLimit=0", {},
         R"([{"name":"name","category":"cat","predicate":"eq","value":"10"}])", "[]", nullptr, 0},
        {"AddNewCustomer", make<AddNewCustomerRqst>(),
         [](RequestData &d) {
             // The customer id and name become the JSON body, id first. emptyStatus is 0, so an
             // empty reply counts as success.
             d.customerId = QStringLiteral("C1");
             d.customerName = QStringLiteral("Cust");
         },
         35, "POST", "/tnd/api/v1/manufacturers/tenants/tenant-0001/customers", "", {},
         R"({"id":"C1","name":"Cust"})", "{\"id\":\"C1\"}", nullptr, 0},
        {"FindPartsExtConstraints", make<FindPartsExtConstraintsRqst>(),
         [](RequestData &d) {
             // This class sends only resultsLimit, mpn and filters: packageId and fields are set
             // but absent from the body, and format goes in the query. With format cleared, the
             // next row expects an empty query and resultsLimit 0 with an empty filter array.
             d.partSearch.resultsLimit = 5;
             d.partSearch.mpn = QStringLiteral("X");
             d.partSearch.packageId = QStringLiteral("not sent");
             d.partSearch.fields = QStringList{"not sent"};
             d.partSearch.filters = {filter("Pins", "", "", "")};
         },
         23, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/extendedMatches", "format=xml", {},
         R"({"resultsLimit":5,"mpn":"X","filters":[{"name":"Pins","category":"cat","predicate":"eq","value":"10"}]})",
         "<parts/>", rawReply("<parts/>"), 293111},
        {"FindPartsExtConstraintsWithoutFormat", make<FindPartsExtConstraintsRqst>(),
         [](RequestData &d) { d.format.clear(); }, 23, "POST", "/tnd/api/v1/parts/tenants/tenant-0001/extendedMatches",
         "", {}, R"({"resultsLimit":0,"filters":[]})", "[]", rawReply("[]"), 293111},
        {"AddAliasForCustomerName", make<AddManufacturerAliasRqst>(),
         [](RequestData &d) { d.aliasData = alias("", "Cust"); }, 24, "POST",
         "/tnd/api/v1/manufacturers/tenants/tenant-0001/aliases", "", {},
         R"({"guid":"G-1","manufacturerId":"M-7","type":"2","customer":{"name":"Cust"},"name":"Acme \"EU\""})", "",
         flagIs(true), 0},
        {"UpdateAliasForCustomer", make<UpdateManufacturerAliasRqst>(),
         [](RequestData &d) { d.aliasData = alias("I", "N"); }, 25, "PUT",
         "/tnd/api/v1/manufacturers/tenants/tenant-0001/aliases", "", {},
         R"({"guid":"G-1","manufacturerId":"M-7","type":"2","customer":{"id":"I","name":"N"},"name":"Acme \"EU\""})",
         "", flagIs(true), 0},
        {"UpdateAliasWithoutCustomer", make<UpdateManufacturerAliasRqst>(),
         [](RequestData &d) { d.aliasData = alias("", ""); }, 25, "PUT",
         "/tnd/api/v1/manufacturers/tenants/tenant-0001/aliases", "", {},
         R"({"guid":"G-1","manufacturerId":"M-7","type":"2","name":"Acme \"EU\""})", "", flagIs(true), 0},
        {"RemoveAliasOfCustomer", make<RemoveManufacturerAliasRqst>(),
         [](RequestData &d) {
             // Sent as a DELETE with no body. The alias name, customer name and guid become the
             // alias, customer and idType query values, in that order.
             d.aliasData.name = QStringLiteral("Acme");
             d.aliasData.customerName = QStringLiteral("Cust");
             d.aliasData.guid = QStringLiteral("name");
         },
         27, "DELETE", "/tnd/api/v1/manufacturers/tenants/tenant-0001/aliases", "alias=Acme&customer=Cust&idType=name",
         {}, "", "", flagIs(true), 0},
        {"RemoveAliasWithoutCustomer", make<RemoveManufacturerAliasRqst>(),
         [](RequestData &d) {
             // Without a customer name the customer key is left out of the query.
             d.aliasData.name = QStringLiteral("Acme");
             d.aliasData.guid = QStringLiteral("guid");
         },
         27, "DELETE", "/tnd/api/v1/manufacturers/tenants/tenant-0001/aliases", "alias=Acme&idType=guid", {}, "",
         "", flagIs(true), 0},
    };
}

// Pairs the sandbox peer with one PartsCase row per instantiation.
class PartsRequestTest : public SandboxTest, public ::testing::WithParamInterface<PartsCase>
{
protected:
    // Builds each request from a new partsContext copy, so setup changes made by one test or row
    // never carry over into another.
    std::unique_ptr<GenRestRequest> build()
    {
        const PartsCase &c = GetParam();
        RequestData d = partsContext();
        c.setup(d);
        return c.make(d);
    }
};

// What the peer received: method, path, query, the class's headers before
// the tenant headers, body bytes; and the reply as the class takes it.
TEST_P(PartsRequestTest, PeerReceivesExactRequestAndReplyIsTaken)
{
    const PartsCase &c = GetParam();
    peer().script(c.method, c.path, replyWith(200, c.replyBody));

    auto request = build();
    EXPECT_EQ(request->type(), c.type);
    ASSERT_EQ(request->execute(), 0);
    const sandbox::JournalEntry entry = onlyRequest();
    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.path, c.path);
    EXPECT_EQ(entry.query, c.query);
    // The expected list is the row's own headers followed by kTenantHeaders, so the order between
    // the two groups is checked as well.
    Headers expected = c.headers;
    expected.insert(expected.end(), kTenantHeaders.begin(), kTenantHeaders.end());
    EXPECT_EQ(headersNamed(entry, kHeaderNames), expected);
    EXPECT_EQ(entry.body, c.body);
    // Rows whose checkResult is null only have their wire form checked.
    if (c.checkResult)
        c.checkResult(*request);
}

// A 200 reply without a body: an error where a result is expected, success
// with an empty result where an empty list is a valid answer.
TEST_P(PartsRequestTest, EmptyBodyFollowsTheClassRule)
{
    const PartsCase &c = GetParam();
    peer().script(c.method, c.path, replyWith(200, ""));
    // The log is captured before the request is built, so an ERROR from construction or from
    // execution fails the test whichever status the row expects.
    LogCapture log;
    auto request = build();
    EXPECT_EQ(request->execute(), c.emptyStatus);
    EXPECT_TRUE(log.ofKind("ERROR").empty()) << log.all();
    // Classes that keep the raw reply must keep empty text, and the manufacturers list must stay
    // empty, even though execute returns 0 for them.
    if (auto *raw = dynamic_cast<PartsRawReplyRqst *>(request.get())) {
        EXPECT_TRUE(raw->replyBody().isEmpty());
    }
    if (auto *manufacturers = dynamic_cast<GetAllManufacturersRqst *>(request.get())) {
        EXPECT_TRUE(manufacturers->result().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(All, PartsRequestTest, ::testing::ValuesIn(partsCases()),
                         caseName<PartsCase>);

class PartsRequestEdgeTest : public SandboxTest
{
};

// Tenant id, customer values and names from outside stay values: they are
// percent-encoded in the URL and escaped in JSON bodies.
RequestData partsOutsideValues()
{
    RequestData d = partsContext();
    // Slash, dot-dot, ? and = in the tenant id. The rows below expect them percent-encoded inside
    // one path segment, for example / as %2F and ? as %3F.
    d.ownerTenantId = QStringLiteral("t/../admin?x=1");
    // & and = would split the query if sent raw; a%26b%3Dc is expected.
    d.customerId = QStringLiteral("a&b=c");
    // Expected as %23, %2B and %20, so a space becomes %20 and a literal + stays distinct from it.
    d.customerName = QStringLiteral("n#1 +");
    // Quote, backslash and newline must come out escaped in the JSON body of GetPartsByCpn.
    d.names = QStringList{"q\"uote", "back\\slash", "line\nbreak"};
    // If sent raw this would add a second customer key to the removal query; %26 and %3D are
    // expected.
    d.aliasData.name = QStringLiteral("A&customer=other");
    d.aliasData.customerName = QStringLiteral("C?");
    d.aliasData.guid = QStringLiteral("name#");
    return d;
}

// GetAllManufacturersAliases puts the customer id in the path, where it is encoded as a segment
// like the tenant id. The alias removal row names only query text, because its outside values all
// go there.
INSTANTIATE_TEST_SUITE_P(
    Parts, ReshapeTest,
    ::testing::Values(
        ReshapeRow{"GetPartsByCpn", "POST", "[]", [] { return std::make_unique<GetPartsByCpnRqst>(partsOutsideValues()); },
                   "/tnd/api/v1/parts/tenants/t%2F..%2Fadmin%3Fx%3D1/cpns/matches"
                   "?customerId=a%26b%3Dc&customerName=n%231%20%2B",
                   nullptr, R"(["q\"uote","back\\slash","line\nbreak"])"},
        ReshapeRow{"GetAllManufacturersAliases", "GET", "[]",
                   [] { return std::make_unique<GetAllManufacturersAliasesRqst>(partsOutsideValues()); },
                   "/tnd/api/v1/manufacturers/tenants/t%2F..%2Fadmin%3Fx%3D1/aliases/a%26b%3Dc", nullptr, nullptr},
        ReshapeRow{"RemoveManufacturerAlias", "DELETE", "",
                   [] { return std::make_unique<RemoveManufacturerAliasRqst>(partsOutsideValues()); }, nullptr,
                   "alias=A%26customer%3Dother&customer=C%3F&idType=name%23", nullptr}),
    caseName<ReshapeRow>);

// String members go through the C-text operation and its 512-byte limit;
// the BOM manufacturer goes through the text operation and is sent whole.
TEST_F(PartsRequestEdgeTest, LongValuesInBodies)
{
    RequestData d = partsContext();
    GenBomPart part = bomPart();
    // 600 characters, past the 512-byte limit that applies to the mpn.
    part.mpn = QString(600, QLatin1Char('m'));
    part.manufacturer = QString(600, QLatin1Char('a'));
    d.bomParts = {part};
    peer().script("POST", ".*", replyWith(200, "[]"));
    LogCapture log;
    BomValidationRqst request(d);
    ASSERT_EQ(request.execute(), 0);
    const std::string body = onlyRequest().body;
    // The mpn appears cut to exactly 512 characters: 512 m's followed by the closing quote are
    // found, and no run of 513 is.
    EXPECT_NE(body.find("\"mpn\":\"" + std::string(512, 'm') + "\","), std::string::npos);
    EXPECT_EQ(body.find(std::string(513, 'm')), std::string::npos);
    // The manufacturer keeps all 600 characters.
    EXPECT_NE(body.find("\"manufacturer\":\"" + std::string(600, 'a') + "\","), std::string::npos);
    // Exactly one INTERNAL entry is expected for this request.
    EXPECT_EQ(log.ofKind("INTERNAL").size(), 1u) << log.all();
}

// Without both parts, or all three package values, there is nothing to name
// in the headers: the request fails before anything is sent.
TEST_F(PartsRequestEdgeTest, TemporaryPartWithMissingValuesIsRefusedBeforeSending)
{
    RequestData d = partsContext();
    // One pair, where the by-part request needs two.
    d.urlHeaders = {{"M1", "A1"}};
    // Two names, where the by-package request needs three.
    d.names = QStringList{"M1", "A1"};
    LogCapture log;
    AddTemporaryByPartRqst byPart(d);
    // Both requests return 293101, leave resultFlag false and log one INTERNAL entry each, and the
    // journal stays empty.
    EXPECT_EQ(byPart.execute(), 293101);
    EXPECT_FALSE(byPart.resultFlag());
    AddTemporaryByPackageRqst byPackage(d);
    EXPECT_EQ(byPackage.execute(), 293101);
    EXPECT_FALSE(byPackage.resultFlag());
    EXPECT_TRUE(peer().journal().empty());
    EXPECT_EQ(log.ofKind("INTERNAL").size(), 2u) << log.all();
}

// This class sends customerName as a header, as the ManufacturerValidation row shows, which is why
// the CR LF is placed there.
INSTANTIATE_TEST_SUITE_P(Parts, LineBreakTest,
                         ::testing::Values(LineBreakRow{"ManufacturerValidation",
                                                        [] {
                                                            RequestData d = partsContext();
                                                            d.names = QStringList{"A"};
                                                            d.customerName = QStringLiteral("Cust\r\nX-Injected: 1");
                                                            return std::make_unique<ManufacturerValidationRqst>(d);
                                                        }}),
                         caseName<LineBreakRow>);

// Correlation id and creator go out only when set, the correlation id last.
TEST_F(PartsRequestEdgeTest, OptionalTenantHeaders)
{
    RequestData d = partsContext();
    d.correlationId = QStringLiteral("corr-1");
    d.creator = QStringLiteral("bob");
    // Three names give the mpn, manufacturerId and packageId headers.
    d.names = QStringList{"M", "A", "K"};
    peer().script("POST", ".*", replyWith(200, ""));
    AddTemporaryByPackageRqst request(d);
    ASSERT_EQ(request.execute(), 0);
    // Order: the class headers, then creator, then the tenant headers, with X-Correlation-Id after
    // hostid.
    EXPECT_EQ(headersNamed(onlyRequest(), kHeaderNames),
              (Headers{{"mpn", "M"}, {"manufacturerId", "A"}, {"packageId", "K"}, {"creator", "bob"},
                       {"Content-Type", "application/json"}, {"Authorization", "Bearer user-token-1"},
                       {"hostid", "host-42"}, {"X-Correlation-Id", "corr-1"}}));
}

// The usage flag is true only for the exact body true.
TEST_F(PartsRequestEdgeTest, InUseIsTrueOnlyForTheExactText)
{
    // Only the exact four letters count. Another case, a trailing space, quotes, false and 1 all
    // give false, and execute still returns 0 for each.
    const struct { const char *body; bool flag; } rows[] = {
        {"true", true}, {"True", false}, {"true ", false}, {"\"true\"", false}, {"false", false}, {"1", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body);
        peer().script("GET", ".*", replyWith(200, row.body));
        GetPartsByCpnInUseRqst request(partsContext());
        ASSERT_EQ(request.execute(), 0);
        EXPECT_EQ(request.resultFlag(), row.flag);
    }
}

// Service errors reach the caller unchanged and leave no result behind.
TEST_F(PartsRequestEdgeTest, ServiceErrorsPassThrough)
{
    // Each row pairs an HTTP status with the status execute must return. The mapping is the same
    // across classes: 409 gives 293135 for both customer and alias creation.
    const struct { const char *name; int http; int status; std::function<std::unique_ptr<GenRestRequest>(const RequestData &)> make; } rows[] = {
        {"duplicate customer", 409, 293135, make<AddNewCustomerRqst>()},
        {"duplicate alias", 409, 293135, make<AddManufacturerAliasRqst>()},
        {"unknown part", 404, 293107, make<AddTemporaryByPackageRqst>()},
        {"bad search", 400, 293110, make<FindPartsRqst>()},
        {"expired token", 401, 293108, make<GetAllManufacturersRqst>()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        peer().script("", ".*", replyWith(row.http, "{\"error\":\"x\"}"));
        RequestData d = partsContext();
        // Three names let AddTemporaryByPackage pass its own check and reach the network, instead
        // of failing with 293101 before sending.
        d.names = QStringList{"M", "A", "K"};
        auto request = row.make(d);
        EXPECT_EQ(request->execute(), row.status);
        // Classes that report a flag must leave it false after an error.
        if (auto *flagged = dynamic_cast<PartsFlagRqst *>(request.get())) {
            EXPECT_FALSE(flagged->resultFlag());
        }
    }
}

// A FindParts reply that is not JSON must leave the parts list empty.
INSTANTIATE_TEST_SUITE_P(
    Parts, NotJsonTest,
    ::testing::Values(NotJsonRow{"FindParts", "POST", ".*", [] { return std::make_unique<FindPartsRqst>(partsContext()); },
                                 [](GenRestRequest &r) { return as<FindPartsRqst>(r).result().isEmpty(); }}),
    caseName<NotJsonRow>);

} // namespace
