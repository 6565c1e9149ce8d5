/*
 * Checks the parts-service reply parsers, each of which fills a QList result from a raw JSON body.
 * AnyParser hides the eight parser types behind two std::function callbacks, so the shape tests
 * can loop over allParsers() or look one up by name. The record overloads turn each result type
 * into a compact "a/b/..." string for those rows. Anything that is not JSON is expected to give
 * 293130, one ERROR line and an unchanged list, while well-formed replies of odd shapes give
 * status 0 and only default records. The named tests pin each parser's fields, null handling,
 * key-order independence and list caps.
 */
#include "log_capture.h"
#include "parts_parsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

template <class Parser>
typename Parser::Result parsed(const std::string &body)
{
    // Value-initialised so that every parser starts from an empty list. The status is checked with
    // EXPECT, so a failing parse still returns whatever was filled.
    typename Parser::Result result{};
    Parser parser;
    EXPECT_EQ(parser.parseReply(QByteArray::fromStdString(body), result), 0);
    return result;
}

// Runs one parser on a body, into a result that holds `records` default
// records beforehand; gives its status and the size of the result list.
// `describe` parses a body into an empty result and writes each record's
// key fields as "[a/b/...]", so a row pins both the count and the contents.
struct AnyParser
{
    // Must match the parser strings in the rows of UnexpectedShapesAreHarmless exactly, or the
    // lookup there fails.
    const char *name;
    // Takes the body and the number of records to seed, writes the final list size into the out
    // parameter and returns the parse status.
    std::function<int(const QByteArray &, int records, int &size)> run;
    // Returns "status N:" followed by one bracketed record string per result entry.
    std::function<std::string(const QByteArray &)> describe;
};

// Converts QString to std::string so that record strings can be built with +.
std::string s(const QString &text)
{
    return text.toStdString();
}

// Writes a list size as decimal text for the record strings.
std::string n(qsizetype count)
{
    return std::to_string(count);
}

// Empty fields give empty segments, so a default customer prints "/" and shows up as "[/]" in the
// rows.
std::string record(const GenCustomer &c) { return s(c.id) + "/" + s(c.name); }
std::string record(const QPair<QString, QString> &p) { return s(p.first) + "/" + s(p.second); }
std::string record(const GenFindPartsResp &p)
{
    // Each key/value pair is wrapped as "(k=v)", so id p1 with Pins=8 prints "p1/(Pins=8)".
    std::string kv;
    for (const auto &pair : p.keyValues)
        kv += "(" + s(pair.first) + "=" + s(pair.second) + ")";
    return s(p.id) + "/" + kv;
}
std::string record(const GenPartData &p) { return s(p.guid) + "/" + s(p.mpn) + "/" + s(p.cpn); }
std::string record(const GenManufacturerAliases &a)
{
    // Only the customer's first member is shown, so a default alias prints "//".
    return s(a.guid) + "/" + s(a.name) + "/" + s(a.customer.first);
}
std::string record(const GenManufacturerData &m)
{
    // Attribute lists appear only by size, so a default manufacturer prints "//0/0".
    return s(m.id) + "/" + s(m.guid) + "/" + n(m.systemAttributes.size()) + "/" + n(m.userAttributes.size());
}
std::string record(const ManufacturerValidation &v)
{
    // "valid" appears only when the flag is set, and match ids are joined with commas.
    return s(v.name) + "/" + (v.valid ? "valid" : "") + "/" + s(v.matches.ids.join(QLatin1Char(',')));
}
std::string record(const GenPartValidation &l)
{
    std::string possible;
    for (const GenPossiblePart &p : l.possibleParts)
        possible += "(" + s(p.mpn) + ")";
    // A default line prints "0///0/": id 0, empty mpn, not valid, zero match ids and no possible
    // parts.
    return std::to_string(l.id) + "/" + s(l.mpn) + "/" + (l.manufValidation.valid ? "valid" : "") + "/"
        + n(l.manufValidation.matches.ids.size()) + "/" + possible;
}

template <class Parser>
AnyParser anyParser(const char *name)
{
    return {name,
            [](const QByteArray &body, int records, int &size) {
                // run seeds `records` default values before parsing. That is how the rejection
                // test shows an existing record survives: size stays 1.
                typename Parser::Result result{};
                for (int i = 0; i < records; ++i)
                    result.append(typename Parser::Result::value_type());
                Parser parser;
                const int status = parser.parseReply(body, result);
                size = int(result.size());
                return status;
            },
            [](const QByteArray &body) {
                // describe always starts empty, so each bracket in its output comes from the body
                // alone.
                typename Parser::Result result{};
                Parser parser;
                std::string text = "status " + std::to_string(parser.parseReply(body, result)) + ":";
                for (const auto &r : result)
                    text += "[" + record(r) + "]";
                return text;
            }};
}

const std::vector<AnyParser> &allParsers()
{
    // This function-local static is built once, so repeated allParsers() calls return the same
    // vector. The begin() and end() iterators taken from separate calls in find_if can therefore
    // be compared.
    static const std::vector<AnyParser> parsers = {
        anyParser<FindAllCustomersRespParcer>("customers"),
        anyParser<FindPackageRespParcer>("packages"),
        anyParser<FindPartRespParcer>("found parts"),
        anyParser<GetPartsByCpnRespParcer>("parts by cpn"),
        anyParser<GetAllManufacturersAliasesRespParcer>("aliases"),
        anyParser<GetAllManufacturersRespParcer>("manufacturers"),
        anyParser<ManufValidationRespParcer>("manufacturer validation"),
        anyParser<PartsValidationRespParcer>("bom validation"),
    };
    return parsers;
}

// What is not one JSON document: 293130, one ERROR line, the result as it was.
TEST(PartsParsersTest, RejectWhatIsNotJson)
{
    // None of these is one JSON document: markup, text after a valid array, a body cut off
    // mid-object, and single-quoted keys.
    const struct { const char *name; std::string body; } rows[] = {
        {"xml", "<parts><part id=\"1\"/></parts>"},
        {"trailing text", "[{\"id\":\"1\"}] tail"},
        {"cut off", "[{\"id\":\"1\",\"keyValues\":[{\"key\":"},
        {"single quotes", "[{'id':'1'}]"},
    };
    for (const AnyParser &p : allParsers()) {
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(p.name) + " / " + row.name);
            LogCapture log;
            // Starts at -1, so a run that never wrote the size would fail the check.
            int size = -1;
            // One default record is seeded, and it must still be the only one after the rejection.
            EXPECT_EQ(p.run(QByteArray::fromStdString(row.body), 1, size), 293130);
            EXPECT_EQ(size, 1);
            EXPECT_EQ(log.ofKind("ERROR").size(), 1u) << log.all();
        }
    }
}

// Well-formed replies of a shape no parser expects: status 0, nothing
// indexed past a list end, and no record made up from keys outside an array.
TEST(PartsParsersTest, UnexpectedShapesAreHarmless)
{
    // Records come only from elements of a root array. A root object, even one carrying every
    // record key or list keys given as objects, and an empty array all give nothing.
    const char *objects[] = {
        "{}",
        "[]",
        R"({"id":"1","name":"n","valid":true,"cpn":"c","guid":"g"})",
        R"({"customer":{"id":"1"},"keyValues":{"key":"k"},"matches":{"id":"1"},"possibleParts":{"mpn":"m"}})",
    };
    for (const AnyParser &p : allParsers()) {
        for (const char *body : objects) {
            SCOPED_TRACE(std::string(p.name) + " / " + body);
            int size = -1;
            // Nothing is seeded, so size 0 means the parser appended nothing.
            EXPECT_EQ(p.run(QByteArray(body), 0, size), 0);
            EXPECT_EQ(size, 0);
        }
    }
    // Arrays of unexpected elements: one record per root element (packages and
    // parts by cpn take every nested element as one of their own), and no field
    // filled from an object where a list belongs or from a nested element.
    const char *const scalars = R"(["text",1,null])";
    // Two root elements. Packages and parts by cpn also count nested elements, giving four
    // records: the outer list, the {"id":"1"} object, the [[]] element and its inner empty list.
    const char *const nested = R"([[{"id":"1"}],[[]]])";
    // List-typed fields arrive as objects or scalars, and a single-object field arrives as text or
    // a list. Only one default record is expected, with nothing filled.
    const char *const objectsForLists =
        R"([{"keyValues":{"key":"k","value":"v"},"matches":{"id":"1"},"possibleParts":{"mpn":"m"},
            "systemAttributes":{"guid":"g"},"customer":"text","manufacturerValidation":[{"valid":true}]}])";
    // Lists whose elements are themselves lists, at two nesting levels.
    const char *const listsOfLists =
        R"([{"manufacturerValidation":{"matches":[[{"id":"1"}]]},"possibleParts":[[{"mpn":"m"}]]}])";
    // Each row pins the exact describe() string, so both the record count and every key field are
    // checked.
    const struct { const char *parser; const char *body; const char *records; } rows[] = {
        {"customers", scalars, "status 0:[/][/][/]"},
        {"customers", nested, "status 0:[/][/]"},
        {"customers", objectsForLists, "status 0:[/]"},
        {"customers", listsOfLists, "status 0:[/]"},
        {"packages", scalars, "status 0:[/][/][/]"},
        {"packages", nested, "status 0:[/][1/][/][/]"},
        {"packages", objectsForLists, "status 0:[/]"},
        {"packages", listsOfLists, "status 0:[/]"},
        {"found parts", scalars, "status 0:[/][/][/]"},
        {"found parts", nested, "status 0:[/][/]"},
        {"found parts", objectsForLists, "status 0:[/]"},
        {"found parts", listsOfLists, "status 0:[/]"},
        {"parts by cpn", scalars, "status 0:[//][//][//]"},
        {"parts by cpn", nested, "status 0:[//][//][//][//]"},
        {"parts by cpn", objectsForLists, "status 0:[//]"},
        {"parts by cpn", listsOfLists, "status 0:[//]"},
        {"aliases", scalars, "status 0:[//][//][//]"},
        {"aliases", nested, "status 0:[//][//]"},
        {"aliases", objectsForLists, "status 0:[//]"},
        {"aliases", listsOfLists, "status 0:[//]"},
        {"manufacturers", scalars, "status 0:[//0/0][//0/0][//0/0]"},
        {"manufacturers", nested, "status 0:[//0/0][//0/0]"},
        {"manufacturers", objectsForLists, "status 0:[//0/0]"},
        {"manufacturers", listsOfLists, "status 0:[//0/0]"},
        // Only an element that carries "valid" is a manufacturer here.
        {"manufacturer validation", scalars, "status 0:"},
        {"manufacturer validation", nested, "status 0:"},
        {"manufacturer validation", objectsForLists, "status 0:"},
        {"manufacturer validation", listsOfLists, "status 0:"},
        {"bom validation", scalars, "status 0:[0///0/][0///0/][0///0/]"},
        {"bom validation", nested, "status 0:[0///0/][0///0/]"},
        {"bom validation", objectsForLists, "status 0:[0///0/]"},
        // A match that is a list is one (empty) match; a possible part that is
        // a list is one empty part, and its element one more.
        {"bom validation", listsOfLists, "status 0:[0///1/()(m)]"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.parser) + " / " + row.body);
        const auto p = std::find_if(allParsers().begin(), allParsers().end(),
                                    [&](const AnyParser &a) { return std::string(a.name) == row.parser; });
        // ASSERT stops the row if its parser name has no match, before p is dereferenced.
        ASSERT_NE(p, allParsers().end());
        EXPECT_EQ(p->describe(QByteArray(row.body)), row.records);
    }
}

// Records already in the result stay as they were: keys of a new reply land
// only on the records that reply appended.
TEST(PartsParsersTest, ExistingRecordsAreKept)
{
    // Seeded with one customer, initialised by field order as id then name, to show appended
    // records go after it.
    QList<GenCustomer> customers{{QStringLiteral("old"), QStringLiteral("Old")}};
    FindAllCustomersRespParcer parser;
    ASSERT_EQ(parser.parseReply(R"([{"id":"new","name":"New"}])", customers), 0);
    ASSERT_EQ(customers.size(), 2);
    EXPECT_EQ(customers[0].id, QStringLiteral("old"));
    EXPECT_EQ(customers[1].id, QStringLiteral("new"));

    // The old part holds one key/value pair. After the parse it still holds one, so the new
    // reply's keyValues landed only on the new part.
    QList<GenFindPartsResp> parts{{QStringLiteral("old"), {{QStringLiteral("k"), QStringLiteral("v")}}}};
    FindPartRespParcer partParser;
    ASSERT_EQ(partParser.parseReply(R"([{"id":"new","keyValues":[{"key":"a","value":"b"}]}])", parts), 0);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].keyValues.size(), 1);
    EXPECT_EQ(parts[1].id, QStringLiteral("new"));
    EXPECT_EQ(parts[1].keyValues.size(), 1);
}

TEST(CustomersParserTest, OneCustomerPerElement)
{
    const auto customers = parsed<FindAllCustomersRespParcer>(
        R"([{"id":"C1","name":"Acme","other":"x"},{"name":"No Id"},{"id":"C3","nested":{"id":"no","name":"no"}}])");
    ASSERT_EQ(customers.size(), 3);
    EXPECT_EQ(customers[0].id, QStringLiteral("C1"));
    EXPECT_EQ(customers[0].name, QStringLiteral("Acme"));
    EXPECT_TRUE(customers[1].id.isEmpty());
    EXPECT_EQ(customers[1].name, QStringLiteral("No Id"));
    EXPECT_EQ(customers[2].id, QStringLiteral("C3"));
    EXPECT_TRUE(customers[2].name.isEmpty());
}

TEST(PackagesParserTest, PairsOfIdAndName)
{
    // Pairs are (id, name) whatever the key order. A null name gives "null", and "pins" is
    // dropped.
    const auto packages = parsed<FindPackageRespParcer>(
        R"([{"name":"SOT23","id":"p1","pins":3},{"id":"p2"},{"name":null}])");
    const QList<QPair<QString, QString>> expected = {{"p1", "SOT23"}, {"p2", ""}, {"", "null"}};
    EXPECT_EQ(packages, expected);
}

// Every array element is a package, wherever it stands, and fills only its own pair.
TEST(PackagesParserTest, NestedElementsAreTheirOwnPackages)
{
    // The outer list element becomes an empty pair of its own before its inner object adds
    // ("a","A"); "b" then follows.
    const auto packages = parsed<FindPackageRespParcer>(R"([[{"id":"a","name":"A"}],{"id":"b"}])");
    const QList<QPair<QString, QString>> expected = {{"", ""}, {"a", "A"}, {"b", ""}};
    EXPECT_EQ(packages, expected);
}

TEST(FoundPartsParserTest, KeyValuesStayWithTheirPart)
{
    // Each pair is (key, value) in either key order. A missing value is empty, and "extra" is
    // ignored.
    const auto parts = parsed<FindPartRespParcer>(R"([
        {"id":"p1","keyValues":[{"key":"Pins","value":"8"}]},
        {"keyValues":[{"value":"v1","key":"k1"},{"key":"k2"},{"value":"v3","key":"k3","extra":"x"}],"id":"p2"},
        {"id":"p3"}])");
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].id, QStringLiteral("p1"));
    const QList<QPair<QString, QString>> first = {{"Pins", "8"}};
    EXPECT_EQ(parts[0].keyValues, first);
    EXPECT_EQ(parts[1].id, QStringLiteral("p2"));
    const QList<QPair<QString, QString>> second = {{"k1", "v1"}, {"k2", ""}, {"k3", "v3"}};
    EXPECT_EQ(parts[1].keyValues, second);
    EXPECT_TRUE(parts[2].keyValues.isEmpty());
}

TEST(FoundPartsParserTest, KeyValuesOfUnexpectedShape)
{
    // A keyValues object gives no pairs, and root-level key/value are not taken as a pair. When
    // keyValues appears twice, the array's pair is kept and the later object neither replaces it
    // nor adds to it.
    const auto parts = parsed<FindPartRespParcer>(R"([
        {"id":"p1","keyValues":{"key":"k","value":"v"}},
        {"id":"p2","key":"k","value":"v"},
        {"id":"p3","keyValues":[{"key":"a"}],"keyValues":{"key":"over"}}])");
    ASSERT_EQ(parts.size(), 3);
    EXPECT_TRUE(parts[0].keyValues.isEmpty());
    EXPECT_TRUE(parts[1].keyValues.isEmpty());
    const QList<QPair<QString, QString>> third = {{"a", ""}};
    EXPECT_EQ(parts[2].keyValues, third);
}

TEST(PartsByCpnParserTest, EveryFieldAndItsRule)
{
    // Text that is not a number reads as 0 for requests and 0.0 for lastAccess. The string "true"
    // counts as true, capitalised "True" as false, and a null cpn as "null".
    const auto parts = parsed<GetPartsByCpnRespParcer>(R"([
        {"requests":12,"lastAccess":1700000000.5,"partExist":true,"guid":"g1","cpn":"C-1","mpn":"M-1",
         "manufacturer":"Acme","manufacturerId":"A1","description":"resistor"},
        {"requests":"many","lastAccess":"never","partExist":"true","cpn":null},
        {"partExist":"True"}])");
    ASSERT_EQ(parts.size(), 3);
    const GenPartData &p = parts[0];
    EXPECT_EQ(p.requests, 12);
    EXPECT_DOUBLE_EQ(p.lastAccess, 1700000000.5);
    EXPECT_TRUE(p.partExist);
    EXPECT_EQ(p.guid, QStringLiteral("g1"));
    EXPECT_EQ(p.cpn, QStringLiteral("C-1"));
    EXPECT_EQ(p.mpn, QStringLiteral("M-1"));
    EXPECT_EQ(p.manufacturer, QStringLiteral("Acme"));
    EXPECT_EQ(p.manufacturerId, QStringLiteral("A1"));
    EXPECT_EQ(p.description, QStringLiteral("resistor"));
    EXPECT_EQ(parts[1].requests, 0);
    EXPECT_DOUBLE_EQ(parts[1].lastAccess, 0.0);
    EXPECT_TRUE(parts[1].partExist);  // the string true counts like the literal
    EXPECT_EQ(parts[1].cpn, QStringLiteral("null"));
    EXPECT_FALSE(parts[2].partExist);
}

TEST(AliasesParserTest, AliasWithAndWithoutCustomer)
{
    // The customer pair is (id, name) even though name comes first. In the third alias, the guid
    // inside "customer" must not become the alias guid.
    const auto aliases = parsed<GetAllManufacturersAliasesRespParcer>(R"([
        {"guid":"a1","manufacturerId":"M1","type":"2","customer":{"name":"Cust","id":"C1"},"name":"ACME Corp"},
        {"name":"Plain","guid":"a2"},
        {"customer":{"guid":"not the alias"},"name":"N"}])");
    ASSERT_EQ(aliases.size(), 3);
    EXPECT_EQ(aliases[0].guid, QStringLiteral("a1"));
    EXPECT_EQ(aliases[0].manufacturerId, QStringLiteral("M1"));
    EXPECT_EQ(aliases[0].type, QStringLiteral("2"));
    EXPECT_EQ(aliases[0].customer, qMakePair(QStringLiteral("C1"), QStringLiteral("Cust")));
    EXPECT_EQ(aliases[0].name, QStringLiteral("ACME Corp"));
    EXPECT_EQ(aliases[1].customer, qMakePair(QString(), QString()));
    EXPECT_EQ(aliases[1].name, QStringLiteral("Plain"));
    EXPECT_TRUE(aliases[2].guid.isEmpty());
    EXPECT_EQ(aliases[2].name, QStringLiteral("N"));
}

TEST(ManufacturersParserTest, ManufacturerWithAttributes)
{
    // lastChangedDate arrives as text and still reads as 1600000100.25, and a null email becomes
    // "null". The second manufacturer's root "guid" fills its own guid, while its root "key" must
    // not make an attribute.
    const auto list = parsed<GetAllManufacturersRespParcer>(R"([
        {"creationDate":1600000000,"lastChangedDate":"1600000100.25","guid":"g","id":"ACME","description":"d",
         "owner":"o","changeOwner":"co","url":"https://acme.test","email":null,"parent":"p","type":"t",
         "systemAttributes":[{"guid":"s1","owner":"o1","key":"k1","value":"v1"},{"key":"k2"}],
         "userAttributes":[{"guid":"u1","key":"uk","value":"uv",
             "attributeDefinition":{"readOnly":true,"system":false,"guid":"d1","category":"c","name":"n",
                 "systemName":"sn","description":"dd","legalValues":"a|b","defaultValues":"a",
                 "attributeType":"enum"}}]},
        {"id":"SECOND","guid":"k1","key":"not an attribute"}])");
    ASSERT_EQ(list.size(), 2);
    const GenManufacturerData &m = list[0];
    EXPECT_DOUBLE_EQ(m.creationDate, 1600000000.0);
    EXPECT_DOUBLE_EQ(m.lastChangedDate, 1600000100.25);
    EXPECT_EQ(m.guid, QStringLiteral("g"));
    EXPECT_EQ(m.id, QStringLiteral("ACME"));
    EXPECT_EQ(m.description, QStringLiteral("d"));
    EXPECT_EQ(m.owner, QStringLiteral("o"));
    EXPECT_EQ(m.changeOwner, QStringLiteral("co"));
    EXPECT_EQ(m.url, QStringLiteral("https://acme.test"));
    EXPECT_EQ(m.email, QStringLiteral("null"));
    EXPECT_EQ(m.parent, QStringLiteral("p"));
    EXPECT_EQ(m.type, QStringLiteral("t"));
    ASSERT_EQ(m.systemAttributes.size(), 2);
    EXPECT_EQ(m.systemAttributes[0].guid, QStringLiteral("s1"));
    EXPECT_EQ(m.systemAttributes[0].owner, QStringLiteral("o1"));
    EXPECT_EQ(m.systemAttributes[0].key, QStringLiteral("k1"));
    EXPECT_EQ(m.systemAttributes[0].value, QStringLiteral("v1"));
    EXPECT_EQ(m.systemAttributes[1].key, QStringLiteral("k2"));
    EXPECT_TRUE(m.systemAttributes[1].value.isEmpty());
    EXPECT_TRUE(m.systemAttributes[0].attributeDefinition.guid.isEmpty());
    ASSERT_EQ(m.userAttributes.size(), 1);
    const GenManufacturerAttribute &u = m.userAttributes[0];
    EXPECT_EQ(u.guid, QStringLiteral("u1"));
    EXPECT_EQ(u.value, QStringLiteral("uv"));
    const GenManufacturerAttributeDef &def = u.attributeDefinition;
    EXPECT_TRUE(def.readOnly);
    EXPECT_FALSE(def.system);
    EXPECT_EQ(def.guid, QStringLiteral("d1"));
    EXPECT_EQ(def.category, QStringLiteral("c"));
    EXPECT_EQ(def.name, QStringLiteral("n"));
    EXPECT_EQ(def.systemName, QStringLiteral("sn"));
    EXPECT_EQ(def.description, QStringLiteral("dd"));
    EXPECT_EQ(def.legalValues, QStringLiteral("a|b"));
    EXPECT_EQ(def.defaultValues, QStringLiteral("a"));
    EXPECT_EQ(def.attributeType, QStringLiteral("enum"));
    EXPECT_EQ(u.key, QStringLiteral("uk"));  // definition keys do not touch the attribute

    EXPECT_EQ(list[1].id, QStringLiteral("SECOND"));
    EXPECT_EQ(list[1].guid, QStringLiteral("k1"));
    EXPECT_TRUE(list[1].systemAttributes.isEmpty());
    EXPECT_TRUE(list[1].userAttributes.isEmpty());
}

// Lists of one manufacturer's matches as "id|description|type" per match.
QStringList matchRows(const ManufacturerMatches &m)
{
    QStringList rows;
    // The three lists must stay the same length so that index i describes one match. The loop
    // bound also stops at the shortest list, so a mismatch is reported without reading past an
    // end.
    EXPECT_EQ(m.ids.size(), m.descriptions.size());
    EXPECT_EQ(m.ids.size(), m.types.size());
    for (int i = 0; i < m.ids.size() && i < m.descriptions.size() && i < m.types.size(); ++i)
        rows << m.ids[i] + QLatin1Char('|') + m.descriptions[i] + QLatin1Char('|') + m.types[i];
    return rows;
}

TEST(ManufValidationParserTest, DocumentedOrder)
{
    // Keys follow the order name, matchType, valid, matches.
    const auto list = parsed<ManufValidationRespParcer>(R"([
        {"name":"ACME","matchType":"exact","valid":true,"matches":[{"id":"1","description":"Acme Inc","type":"m"}]},
        {"name":"Acm","matchType":"fuzzy","valid":false,
         "matches":[{"id":"1","description":"Acme Inc","type":"m"},{"id":"2","description":"Acma","type":"a"}]}])");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, QStringLiteral("ACME"));
    EXPECT_EQ(list[0].matchType, QStringLiteral("exact"));
    EXPECT_TRUE(list[0].valid);
    EXPECT_EQ(list[0].matches.ids, QStringList{"1"});
    EXPECT_EQ(matchRows(list[0].matches), QStringList{"1|Acme Inc|m"});
    EXPECT_FALSE(list[1].valid);
    EXPECT_EQ(matchRows(list[1].matches), (QStringList{"1|Acme Inc|m", "2|Acma|a"}));
}

// The reply's key order does not change what is read: each manufacturer is
// read whole, and its matches always belong to its own record.
TEST(ManufValidationParserTest, KeyOrderDoesNotMatter)
{
    // An element without "valid" is dropped together with its matches. A match missing keys still
    // adds an empty entry to each list, which keeps index i aligned. Matches sent as an object
    // give none.
    const struct { const char *name; std::string body; QStringList names; QList<QStringList> matches; } rows[] = {
        {"matches before valid",
         R"([{"matches":[{"type":"m","id":"1","description":"d"}],"valid":true,"matchType":"exact","name":"A"}])",
         {"A"}, {{"1|d|m"}}},
        {"element without valid adds no record and lends it no matches",
         R"([{"name":"Skip","matchType":"none","matches":[{"id":"x","description":"x","type":"x"}]},
             {"name":"B","matchType":"exact","valid":true,"matches":[{"id":"2","description":"b","type":"t"}]}])",
         {"B"}, {{"2|b|t"}}},
        {"record without valid between two",
         R"([{"name":"A","valid":true},{"name":"Skip"},{"name":"C","valid":false,"matches":[{"id":"3"}]}])",
         {"A", "C"}, {{}, {"3||"}}},
        {"match lacking keys keeps the lists aligned",
         R"([{"name":"A","valid":true,"matches":[{"id":"1"},{"description":"d2","type":"t2"},{"type":"t3","id":"3"}]}])",
         {"A"}, {{"1||", "|d2|t2", "3||t3"}}},
        {"matches sent as an object",
         R"([{"name":"A","valid":true,"matches":{"id":"1","description":"d","type":"t"}}])", {"A"}, {{}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto list = parsed<ManufValidationRespParcer>(row.body);
        QStringList names;
        QList<QStringList> matches;
        for (const ManufacturerValidation &v : list) {
            names << v.name;
            matches << matchRows(v.matches);
        }
        EXPECT_EQ(names, row.names);
        EXPECT_EQ(matches, row.matches);
    }
}

TEST(ManufValidationParserTest, NullIsPlainTextHere)
{
    // Here null stays the text "null" both for the name and inside a match, and the string "true"
    // sets valid.
    const auto list = parsed<ManufValidationRespParcer>(
        R"([{"name":null,"matchType":"none","valid":"true","matches":[{"id":null,"description":"d","type":"t"}]}])");
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].name, QStringLiteral("null"));
    EXPECT_TRUE(list[0].valid);
    EXPECT_EQ(matchRows(list[0].matches), QStringList{"null|d|t"});
}

TEST(BomValidationParserTest, FullLine)
{
    // Unlike the validation parser above, null here gives empty text for cpn, description, reason
    // and the nested name and match description. parentId "1" reads as 1, id "abc" as 0, and
    // recommended "false" as false.
    const auto lines = parsed<PartsValidationRespParcer>(R"([
        {"id":3,"parentId":"1","mpn":"M-1","cpn":null,"manufacturer":"Acme","mcode":"AC","description":null,
         "type":"exact",
         "manufacturerValidation":{"name":null,"matchType":"alias","valid":true,
             "matches":[{"id":"1","description":null,"type":"m"}]},
         "possibleParts":[{"mpn":"M-1","mcode":"AC","id":"p1","pkgName":"SOT23","pkgId":"k1","reason":null,
                           "location":"lib","status":"ok","recommended":true},{"recommended":"false"}]},
        {"id":"abc","type":null}])");
    ASSERT_EQ(lines.size(), 2);
    const GenPartValidation &l = lines[0];
    EXPECT_EQ(l.id, 3);
    EXPECT_EQ(l.parentId, 1);
    EXPECT_EQ(l.mpn, QStringLiteral("M-1"));
    EXPECT_TRUE(l.cpn.isEmpty());
    EXPECT_EQ(l.manufacturer, QStringLiteral("Acme"));
    EXPECT_EQ(l.mcode, QStringLiteral("AC"));
    EXPECT_TRUE(l.description.isEmpty());
    EXPECT_EQ(l.type, QStringLiteral("exact"));
    EXPECT_TRUE(l.manufValidation.name.isEmpty());
    EXPECT_EQ(l.manufValidation.matchType, QStringLiteral("alias"));
    EXPECT_TRUE(l.manufValidation.valid);
    EXPECT_EQ(matchRows(l.manufValidation.matches), QStringList{"1||m"});
    ASSERT_EQ(l.possibleParts.size(), 2);
    const GenPossiblePart &p = l.possibleParts[0];
    EXPECT_EQ(p.mpn, QStringLiteral("M-1"));
    EXPECT_EQ(p.mcode, QStringLiteral("AC"));
    EXPECT_EQ(p.id, QStringLiteral("p1"));
    EXPECT_EQ(p.pkgName, QStringLiteral("SOT23"));
    EXPECT_EQ(p.pkgId, QStringLiteral("k1"));
    EXPECT_TRUE(p.reason.isEmpty());
    EXPECT_EQ(p.location, QStringLiteral("lib"));
    EXPECT_EQ(p.status, QStringLiteral("ok"));
    EXPECT_TRUE(p.recommended);
    EXPECT_FALSE(l.possibleParts[1].recommended);
    EXPECT_EQ(lines[1].id, 0);
    EXPECT_TRUE(lines[1].type.isEmpty());
}

// Joins `count` copies with commas; elements(3, "{}") gives "{},{},{}".
std::string elements(int count, const std::string &object)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + object;
    return out;
}

// The hosts keep at most 10 matches and 100 possible parts per line.
TEST(BomValidationParserTest, ListsAreCappedPerLine)
{
    // The first line sends 12 matches and 150 possible parts, the second only 3 parts. The three
    // match lists are cut to 10 together, the parts list to 100 with the last still "m", and the
    // cap applies per line, so the second keeps all 3.
    const std::string body = "[{\"id\":1,\"manufacturerValidation\":{\"valid\":true,\"matches\":["
        + elements(12, R"({"id":"i","description":"d","type":"t"})") + "]},\"possibleParts\":["
        + elements(150, R"({"mpn":"m"})") + "]},{\"id\":2,\"possibleParts\":[" + elements(3, "{}") + "]}]";
    const auto lines = parsed<PartsValidationRespParcer>(body);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].manufValidation.matches.ids.size(), 10);
    EXPECT_EQ(lines[0].manufValidation.matches.descriptions.size(), 10);
    EXPECT_EQ(lines[0].manufValidation.matches.types.size(), 10);
    EXPECT_EQ(lines[0].possibleParts.size(), 100);
    EXPECT_EQ(lines[0].possibleParts[99].mpn, QStringLiteral("m"));
    EXPECT_EQ(lines[1].possibleParts.size(), 3);
}

TEST(BomValidationParserTest, KeyOrderDoesNotMatter)
{
    // Keys are reversed at the line, validation and part levels, yet each value must still reach
    // its own field.
    const auto lines = parsed<PartsValidationRespParcer>(R"([
        {"possibleParts":[{"recommended":true,"mpn":"P"}],
         "manufacturerValidation":{"matches":[{"type":"t","description":"d","id":"1"}],"valid":true,"name":"N"},
         "cpn":"C","id":7}])");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].id, 7);
    EXPECT_EQ(lines[0].cpn, QStringLiteral("C"));
    EXPECT_EQ(lines[0].manufValidation.name, QStringLiteral("N"));
    EXPECT_TRUE(lines[0].manufValidation.valid);
    EXPECT_EQ(matchRows(lines[0].manufValidation.matches), QStringList{"1|d|t"});
    ASSERT_EQ(lines[0].possibleParts.size(), 1);
    EXPECT_EQ(lines[0].possibleParts[0].mpn, QStringLiteral("P"));
    EXPECT_TRUE(lines[0].possibleParts[0].recommended);
}

} // namespace
