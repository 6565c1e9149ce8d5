/*
 * Tests the manufacturer, alias, customer and temporary-part entry points. Small helpers build
 * inputs from zeroed structs and release what each call hands over. Three case tables feed the
 * shared WireTest, StatusTest and PointerTest suites: what each call sends, which status and log
 * line each HTTP reply maps to, and which checked condition each missing pointer reports.
 * ManufacturersResultTest then checks the records and string lists built from scripted replies,
 * and what the host's pointers and counts hold after empty replies.
 */
#include "proxy_query_fixture.h"

using namespace proxytest;

namespace {

const std::string kAliases = kManufacturers + "/aliases";
const std::string kCustomers = kManufacturers + "/customers";
const std::string kTemporary = kParts + "temporary/";

// Returns only the status and releases the manufacturer array. The tables use it with empty or
// failing replies, so no attribute lists are made.
int allManufacturers()
{
    auto r = zeroed<webservices__manufacturers_resp>();
    const int status = webservices__proxy_get_all_manufacturers(&r);
    gen__mem_free(r.manufacturers, 1, __FILE__, __LINE__);
    return status;
}

// Either customer argument may be null. Given an id such as "C-9", the request path gains "/C-9",
// as the wire and status cases show.
int allAliases(const char *customerName, const char *customerId)
{
    char **list = nullptr;
    int count = 0;
    const int status = webservices__proxy_get_all_aliases(customerName, customerId, &list, &count);
    takenList(list, count);
    return status;
}

// The alias fields are fixed and only the customer id varies. An empty id drops "id" from the
// customer object in the sent body, while type 2 is sent as the string "2".
webservices__alias_descr aliasInput(const char *customerId)
{
    auto a = zeroed<webservices__alias_descr>();
    setText(a.guid, "G-1");
    setText(a.name, "Acme EU");
    setText(a.manufacturerId, "M-7");
    setText(a.customerName, "Cust");
    setText(a.customerId, customerId);
    a.type = 2;
    return a;
}

int addAlias()
{
    const auto a = aliasInput("I-1");
    return webservices__proxy_add_manufacturer_alias(&a);
}

int updateAlias()
{
    const auto a = aliasInput("");
    return webservices__proxy_update_manufacturer_alias(&a);
}

int allCustomers()
{
    char **names = nullptr;
    char **ids = nullptr;
    int count = 0;
    // Names and ids come back as two lists that share one count, so both are released with it.
    const int status = webservices__proxy_get_all_customers(&names, &ids, &count);
    takenList(names, count);
    takenList(ids, count);
    return status;
}

webservices__temporary_part temporaryPart()
{
    auto p = zeroed<webservices__temporary_part>();
    setText(p.mpn, "MPN-1");
    setText(p.manufacturerId, "ACME");
    setText(p.otherMpn, "MPN-0");
    setText(p.otherManufacturerId, "BETA");
    return p;
}

webservices__temporary_package temporaryPackage()
{
    auto p = zeroed<webservices__temporary_package>();
    setText(p.mpn, "MPN-1");
    setText(p.manufacturerId, "ACME");
    setText(p.packageId, "SOT23");
    return p;
}

int temporaryByPart()
{
    const auto p = temporaryPart();
    // The flag starts at 7, so the write of 0 or 1 by the call is visible; TemporaryPartFlag
    // checks those values.
    unsigned char made = 7;
    return webservices__proxy_add_temporary_by_part(&p, &made);
}

int temporaryByPackage()
{
    const auto p = temporaryPackage();
    unsigned char made = 7;
    return webservices__proxy_add_temporary_by_package(&p, &made);
}

const std::vector<std::string> kTemporaryHeaders = {"mpn", "manufacturerId", "otherMpn", "otherManufacturerId",
                                                    "packageId", "creator"};

std::vector<WireCase> manufacturerWireCases()
{
    const std::string aliasBody =
        R"({"guid":"G-1","manufacturerId":"M-7","type":"2","customer":{"id":"I-1","name":"Cust"},"name":"Acme EU"})";
    // The RemoveAlias rows show that a null customer drops the customer parameter from the query.
    // AllCustomers sends resultsLimit=1000 together with a "[]" body.
    return {
        {"AllManufacturers", "GET", kManufacturers, "[]", allManufacturers, "", kQueryIdentity, "", {}, {}},
        {"AllAliases", "GET", kAliases, "[]", [] { return allAliases(nullptr, nullptr); }, "", kQueryIdentity, "",
         {}, {}},
        {"AliasesOfCustomer", "GET", kAliases + "/C-9", "[]", [] { return allAliases("Cust", "C-9"); }, "",
         kQueryIdentity, "", {}, {}},
        {"AddAlias", "POST", kAliases, "", addAlias, "", kQueryIdentity, aliasBody, {}, {}},
        {"UpdateAliasWithoutCustomerId", "PUT", kAliases, "", updateAlias, "", kQueryIdentity,
         R"({"guid":"G-1","manufacturerId":"M-7","type":"2","customer":{"name":"Cust"},"name":"Acme EU"})", {}, {}},
        {"RemoveAlias", "DELETE", kAliases, "",
         [] { return webservices__proxy_remove_manufacturer_alias("Cust", "Acme", "name"); },
         "alias=Acme&customer=Cust&idType=name", kQueryIdentity, "", {}, {}},
        {"RemoveAliasWithoutCustomer", "DELETE", kAliases, "",
         [] { return webservices__proxy_remove_manufacturer_alias(nullptr, "Acme", "name"); },
         "alias=Acme&idType=name", kQueryIdentity, "", {}, {}},
        {"AllCustomers", "POST", kCustomers + "/extendedMatches", "[]", allCustomers, "resultsLimit=1000",
         kQueryIdentity, "[]", {}, {}},
        {"AddCustomer", "POST", kCustomers, "", [] { return webservices__proxy_add_customer("Cust", "C-1"); }, "",
         kQueryIdentity, R"({"id":"C-1","name":"Cust"})", {}, {}},
        {"TemporaryByPart", "POST", kTemporary, "", temporaryByPart, "", kQueryIdentity, "",
         {{"mpn", "MPN-1"}, {"manufacturerId", "ACME"}, {"otherMpn", "MPN-0"}, {"otherManufacturerId", "BETA"}},
         kTemporaryHeaders},
        {"TemporaryByPackage", "POST", kTemporary, "", temporaryByPackage, "", kQueryIdentity, "",
         {{"mpn", "MPN-1"}, {"manufacturerId", "ACME"}, {"packageId", "SOT23"}}, kTemporaryHeaders},
    };
}

INSTANTIATE_TEST_SUITE_P(Manufacturers, WireTest, ::testing::ValuesIn(manufacturerWireCases()), caseName<WireCase>);

std::vector<StatusCase> manufacturerStatusCases()
{
    // A non-capturing lambda, like every call in these tables, so it can be stored in a case row.
    const auto remove = [] { return webservices__proxy_remove_manufacturer_alias("Cust", "Acme", "name"); };
    // A nullptr line means the status comes back without a logged line. The customer name appears
    // in the line only when the host gave one, and a 409 on AddCustomer is still a success (0) but
    // logs that the customer exists.
    return {
        {"AllManufacturersNotFound", "GET", kManufacturers, 404, allManufacturers, 293107,
         "Get all manufacturers: reading manufacturers from repository ....... FAILED."},
        {"AllManufacturersServerError", "GET", kManufacturers, 500, allManufacturers, 293113, nullptr},
        {"AliasesOfCustomerUnreadable", "GET", kAliases + "/C-9", 500, [] { return allAliases("X", "C-9"); },
         293146, "Customer (DC) = \"X\". Get all aliases: reading aliases from repository ....... FAILED."},
        {"AliasesUnreadableWithoutCustomerName", "GET", kAliases + "/C-9", 500,
         [] { return allAliases(nullptr, "C-9"); }, 293146,
         "Get all aliases: reading aliases from repository ....... FAILED."},
        {"AliasesNotFound", "GET", kAliases, 404, [] { return allAliases("X", nullptr); }, 293107, nullptr},
        {"AddAliasReferenceNotFound", "POST", kAliases, 404, addAlias, 293147,
         "Customer (DC) = \"Cust\". Add alias: referenced manufacturer or alias ....... NOT FOUND."},
        {"AddAliasExists", "POST", kAliases, 409, addAlias, 293142,
         "Customer (DC) = \"Cust\". Add alias: manufacturer alias ....... ALREADY EXISTS."},
        {"UpdateAliasReferenceNotFound", "PUT", kAliases, 404, updateAlias, 293147,
         "Customer (DC) = \"Cust\". Update alias: referenced manufacturer or alias ....... NOT FOUND."},
        {"UpdateAliasExists", "PUT", kAliases, 409, updateAlias, 293142,
         "Customer (DC) = \"Cust\". Update alias: manufacturer alias ....... ALREADY EXISTS."},
        {"RemoveAliasInvalid", "DELETE", kAliases, 400, remove, 293145,
         "Remove alias: supplied alias name ....... INVALID."},
        {"RemoveAliasNotFound", "DELETE", kAliases, 404, remove, 293147,
         "Remove alias: supplied alias name ....... NOT FOUND."},
        {"AllCustomersLimit", "POST", kCustomers + "/extendedMatches", 409, allCustomers, 293136,
         "Get all customers: required limit of results number ....... EXCEEDED."},
        {"AddExistingCustomer", "POST", kCustomers, 409, [] { return webservices__proxy_add_customer("Cust", "C-1"); },
         0, "Add new customer: customer already ....... EXISTS."},
        {"AddCustomerBadRequest", "POST", kCustomers, 400,
         [] { return webservices__proxy_add_customer("Cust", "C-1"); }, 293110, nullptr},
        {"TemporaryByPartManufacturerNotFound", "POST", kTemporary, 404, temporaryByPart, 293138,
         "Add temporary by part: manufacturer ....... NOT FOUND."},
        {"TemporaryByPartExists", "POST", kTemporary, 409, temporaryByPart, 293139,
         "Add temporary by part: part ....... ALREADY EXISTS."},
        {"TemporaryByPackageNotFound", "POST", kTemporary, 404, temporaryByPackage, 293140,
         "Add temporary by package: package ....... NOT FOUND."},
        {"TemporaryByPackageExists", "POST", kTemporary, 409, temporaryByPackage, 293139,
         "Add temporary by package: part ....... ALREADY EXISTS."},
    };
}

INSTANTIATE_TEST_SUITE_P(Manufacturers, StatusTest, ::testing::ValuesIn(manufacturerStatusCases()), caseName<StatusCase>);

std::vector<PointerCase> manufacturerPointerCases()
{
    // The case lambdas capture nothing, so the arguments they point at must be statics that
    // outlive this function.
    static char **list = nullptr;
    static int count = 0;
    static unsigned char made = 0;
    static const auto part = temporaryPart();
    static const auto package = temporaryPackage();
    return {
        {"AllManufacturersWithoutResult", [] { return webservices__proxy_get_all_manufacturers(nullptr); },
         "((ullong)(resp) > 1000)"},
        {"AllAliasesWithoutResult", [] { return webservices__proxy_get_all_aliases("X", "C", nullptr, &count); },
         "((ullong)(resp) > 1000) && ((ullong)(resp_len) > 1000)"},
        {"AllAliasesWithoutCount", [] { return webservices__proxy_get_all_aliases("X", "C", &list, nullptr); },
         "((ullong)(resp) > 1000) && ((ullong)(resp_len) > 1000)"},
        {"AddAliasWithoutAlias", [] { return webservices__proxy_add_manufacturer_alias(nullptr); },
         "((ullong)(alias_descr) > 1000)"},
        {"UpdateAliasWithoutAlias",
         [] {
             // 1000 counts as missing, just like null.
             return webservices__proxy_update_manufacturer_alias(
                 reinterpret_cast<const webservices__alias_descr *>(1000));
         },
         "((ullong)(alias_descr) > 1000)"},
        {"AllCustomersWithoutIds", [] { return webservices__proxy_get_all_customers(&list, nullptr, &count); },
         "((ullong)(customerNames_p) > 1000) && ((ullong)(customerIDs_p) > 1000) && ((ullong)(resp_len) > 1000)"},
        {"AddCustomerWithoutId", [] { return webservices__proxy_add_customer("Cust", nullptr); },
         "((ullong)(customerName) > 1000) && ((ullong)(customerID) > 1000)"},
        {"TemporaryByPartWithoutResult", [] { return webservices__proxy_add_temporary_by_part(&part, nullptr); },
         "((ullong)(resp) > 1000)"},
        {"TemporaryByPartWithoutPart", [] { return webservices__proxy_add_temporary_by_part(nullptr, &made); },
         "((ullong)(input) > 1000)"},
        {"TemporaryByPackageWithoutResult",
         [] { return webservices__proxy_add_temporary_by_package(&package, nullptr); }, "((ullong)(resp) > 1000)"},
        {"TemporaryByPackageWithoutPackage",
         [] { return webservices__proxy_add_temporary_by_package(nullptr, &made); }, "((ullong)(input) > 1000)"},
    };
}

INSTANTIATE_TEST_SUITE_P(Manufacturers, PointerTest, ::testing::ValuesIn(manufacturerPointerCases()), caseName<PointerCase>);

class ManufacturersResultTest : public ProxyQueryTest
{
};

// One attribute filled with every definition field. readOnly true must become 1 and system false
// must stay 0.
const char *const kAttributeJson =
    R"({"guid":"a1","owner":"sys","key":"Country","value":"DE","attributeDefinition":{"readOnly":true,)"
    R"("system":false,"guid":"d1","category":"general","name":"Country","systemName":"country",)"
    R"("description":"where","legalValues":"any","defaultValues":"DE","attributeType":"text"}})";

webservices__attribute attribute(const char *guid, const char *key)
{
    auto a = zeroed<webservices__attribute>();
    setText(a.guid, guid);
    setText(a.key, key);
    return a;
}

// Every text, both dates and the attributes with their definitions; a
// manufacturer without attributes has null lists with counts 0.
TEST_F(ManufacturersResultTest, ManufacturerRecords)
{
    // creationDate arrives as a string and lastChangedDate as a number, and both become doubles.
    // BETA's null email becomes the text "null".
    peer().script("GET", kManufacturers,
                  replyWith(200, std::string(R"([{"creationDate":"1700000000000","lastChangedDate":2.5,"guid":"g1",)"
                                             R"("id":"ACME","description":"Acme Corp","owner":"o","changeOwner":"c",)"
                                             R"("url":"https://acme.example","email":"a@acme.example","parent":"p",)"
                                             R"("type":"OEM","systemAttributes":[)") +
                                     kAttributeJson + R"(,{"guid":"a2","key":"Size"}],"userAttributes":[)"
                                     R"({"guid":"u1","key":"Note"}]},{"id":"BETA","email":null}])"));
    auto r = zeroed<webservices__manufacturers_resp>();
    ASSERT_EQ(webservices__proxy_get_all_manufacturers(&r), 0);
    ASSERT_EQ(r.num, 2);
    // The capacity matches the count, with no spare slots.
    EXPECT_EQ(r.capacity, 2);

    auto acme = zeroed<webservices__manufacturer>();
    acme.creationDate = 1700000000000.0;
    acme.lastChangedDate = 2.5;
    setText(acme.guid, "g1");
    setText(acme.id, "ACME");
    setText(acme.description, "Acme Corp");
    setText(acme.owner, "o");
    setText(acme.changeOwner, "c");
    setText(acme.url, "https://acme.example");
    setText(acme.email, "a@acme.example");
    setText(acme.parent, "p");
    setText(acme.type, "OEM");
    // The result's own attribute pointers are copied in, so the byte comparison checks counts and
    // capacities rather than where the arrays live.
    acme.systemAttributes = {r.manufacturers[0].systemAttributes.attributes, 2, 2};
    acme.userAttributes = {r.manufacturers[0].userAttributes.attributes, 1, 1};
    expectSameBytes(acme, r.manufacturers[0]);

    auto country = attribute("a1", "Country");
    setText(country.owner, "sys");
    setText(country.value, "DE");
    webservices__attribute_definition &def = country.attributeDefinition;
    def.readOnly = 1;
    setText(def.guid, "d1");
    setText(def.category, "general");
    setText(def.name, "Country");
    setText(def.systemName, "country");
    setText(def.description, "where");
    setText(def.legalValues, "any");
    setText(def.defaultValues, "DE");
    setText(def.attributeType, "text");
    ASSERT_NE(acme.systemAttributes.attributes, nullptr);
    expectSameBytes(country, acme.systemAttributes.attributes[0]);
    expectSameBytes(attribute("a2", "Size"), acme.systemAttributes.attributes[1]);
    ASSERT_NE(acme.userAttributes.attributes, nullptr);
    expectSameBytes(attribute("u1", "Note"), acme.userAttributes.attributes[0]);

    auto beta = zeroed<webservices__manufacturer>();
    setText(beta.id, "BETA");
    setText(beta.email, "null");
    expectSameBytes(beta, r.manufacturers[1]);

    // Each manufacturer's two attribute arrays are released before the outer array that holds
    // their pointers.
    for (int i = 0; i < r.num; ++i) {
        gen__mem_free(r.manufacturers[i].systemAttributes.attributes, 1, __FILE__, __LINE__);
        gen__mem_free(r.manufacturers[i].userAttributes.attributes, 1, __FILE__, __LINE__);
    }
    gen__mem_free(r.manufacturers, 1, __FILE__, __LINE__);
}

TEST_F(ManufacturersResultTest, NoManufacturersLeavesTheHostArrayAlone)
{
    // An empty reply body sets num to 0, while the host's array pointer stays as it was.
    peer().script("GET", kManufacturers, replyWith(200, ""));
    webservices__manufacturer hostArray[1];
    auto r = zeroed<webservices__manufacturers_resp>();
    r.manufacturers = hostArray;
    r.num = 3;
    EXPECT_EQ(webservices__proxy_get_all_manufacturers(&r), 0);
    EXPECT_EQ(r.num, 0);
    EXPECT_EQ(r.manufacturers, hostArray);
}

// guid|customer id|manufacturer id|name, an empty text where the reply has no value.
TEST_F(ManufacturersResultTest, AliasStrings)
{
    // The 1401-character guid makes the joined text longer than 1400. It is cut to 1400 'g' with
    // one INTERNAL line, so the bars and the name never appear. Missing fields leave empty slots,
    // as in "g2|||Beta".
    const std::string longGuid(1401, 'g');
    peer().script("GET", kAliases,
                  replyWith(200, R"([{"guid":"g1","manufacturerId":"m1","type":"x","customer":{"id":"c1","name":"n1"},)"
                                 R"("name":"Acme EU"},{"name":"Beta","guid":"g2"},{"guid":")" +
                                     longGuid + R"(","name":"cut"}])"));
    char **list = nullptr;
    int count = -1;
    LogCapture log;
    ASSERT_EQ(webservices__proxy_get_all_aliases(nullptr, nullptr, &list, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(takenList(list, count),
              (std::vector<std::string>{"g1|c1|m1|Acme EU", "g2|||Beta", std::string(1400, 'g')}));
    EXPECT_EQ(linesWith(log, "INTERNAL", ":0) <= (1400)) at "), 1u) << log.all();
}

// No aliases is a success with nothing handed over, reported as a warning
// that names the customer when the host gave one.
TEST_F(ManufacturersResultTest, NoAliases)
{
    const struct
    {
        const char *customerName;
        const char *line;
    } rows[] = {
        {"X", "Customer (DC) = \"X\". Get all aliases: reading aliases from repository ....... NOT FOUND."},
        {nullptr, "Get all aliases: reading aliases from repository ....... NOT FOUND."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        peer().scriptOnce("GET", kAliases, replyWith(200, "[]"));
        // The list starts pointing at host memory and the count at 5, so the reset to null and 0
        // is visible.
        char *hostList[1] = {nullptr};
        char **list = hostList;
        int count = 5;
        LogCapture log;
        EXPECT_EQ(webservices__proxy_get_all_aliases(row.customerName, nullptr, &list, &count), 0);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(linesEqual(log, "WARNING", row.line), 1u) << log.all();
    }
}

// The customer id that the alias list was read for is what later
// customer-part-number queries send.
TEST_F(ManufacturersResultTest, AliasCustomerStaysForLaterQueries)
{
    // The id "C 9" is sent percent-encoded. The later cpns query carries it as customerId even
    // though that call takes no customer argument.
    peer().script("GET", kAliases + "/C%209", replyWith(200, "[]"));
    peer().script("GET", kParts + "cpns/usage", replyWith(200, "true"));
    EXPECT_EQ(allAliases("X", "C 9"), 0);
    int inUse = 0;
    EXPECT_EQ(webservices__proxy_get_parts_by_cpn_inuse(&inUse), 0);
    const auto journal = peer().journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].path, kAliases + "/C%209");
    EXPECT_EQ(journal[1].query, "customerId=C%209");
}

TEST_F(ManufacturersResultTest, CustomerLists)
{
    peer().script("POST", kCustomers + "/extendedMatches",
                  replyWith(200, R"([{"id":"C-1","name":"Acme"},{"name":"Beta","id":"C-2"},{"id":"C-3"}])"));
    char **names = nullptr;
    char **ids = nullptr;
    int count = 0;
    ASSERT_EQ(webservices__proxy_get_all_customers(&names, &ids, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(takenList(ids, count), (std::vector<std::string>{"C-1", "C-2", "C-3"}));
    EXPECT_EQ(takenList(names, count), (std::vector<std::string>{"Acme", "Beta", ""}));
}

TEST_F(ManufacturersResultTest, NoCustomersResetsTheHostLists)
{
    peer().script("POST", kCustomers + "/extendedMatches", replyWith(200, "[]"));
    char *hostNames[1] = {nullptr};
    // Both lists start at the same host array and are both reset to null.
    char **names = hostNames;
    char **ids = hostNames;
    int count = 4;
    EXPECT_EQ(webservices__proxy_get_all_customers(&names, &ids, &count), 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0);
}

// The flag says whether the temporary part was made.
TEST_F(ManufacturersResultTest, TemporaryPartFlag)
{
    const auto part = temporaryPart();
    const auto package = temporaryPackage();
    const struct
    {
        const char *name;
        int httpStatus;
        int status;
        unsigned char made;
    } rows[] = {{"Made", 200, 0, 1}, {"Exists", 409, 293139, 0}, {"ServerError", 500, 293113, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Two one-shot replies, one for each call of the row. The flag becomes 1 only on 200,
        // while 409 and 500 give their statuses with the flag 0.
        peer().scriptOnce("POST", kTemporary, replyWith(row.httpStatus, ""));
        peer().scriptOnce("POST", kTemporary, replyWith(row.httpStatus, ""));
        unsigned char byPart = 7;
        unsigned char byPackage = 7;
        EXPECT_EQ(webservices__proxy_add_temporary_by_part(&part, &byPart), row.status);
        EXPECT_EQ(webservices__proxy_add_temporary_by_package(&package, &byPackage), row.status);
        EXPECT_EQ(byPart, row.made);
        EXPECT_EQ(byPackage, row.made);
    }
}

} // namespace
