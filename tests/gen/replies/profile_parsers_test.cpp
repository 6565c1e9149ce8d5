/*
 * Tests the reply parsers, which turn a JSON reply body into a result record, and the `ws` date
 * helpers that compare reply dates. Each parser is driven through `parseReply(body, result)`: it
 * returns a status, 0 on success, and fills `result`. Most tests are tables of named rows run
 * under `SCOPED_TRACE`, so a failure names its row. The rules pinned down recur across parsers: a
 * key counts only at its own depth; a flag is set only by the exact text "true"; null is read as
 * the text "null"; and results are appended to or overwritten, never cleared.
 */
#include "profile_dates.h"
#include "profile_parsers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses `body` into a fresh default record and expects status 0. A non-zero status is recorded as
// a test failure, but the partly filled record is still returned, so the caller's field checks
// also run.
ManufacturerInfo parsed(const std::string &body)
{
    ManufacturerInfo info;
    GetCompanyInfoRespParcer parser;
    EXPECT_EQ(parser.parseReply(QByteArray::fromStdString(body), info), 0);
    return info;
}

// The seven capability flags as a string of 0/1, in record order.
std::string capabilities(const ManufacturerInfo &m)
{
    std::string s;
    // The braced list fixes the character order. In `FullReplyFillsEveryField`, Prototype true,
    // LowMed false, MassProduction true, HDI true, Multilayer false, ICSubstrate true and the flex
    // key true give "1011011".
    for (bool b : {m.prototype, m.lowMed, m.massProduction, m.hdi, m.multilayer, m.icSubstrate, m.flexRigidFlex})
        s += b ? '1' : '0';
    return s;
}

TEST(CompanyInfoParserTest, FullReplyFillsEveryField)
{
    // The body holds decoys: a `ContactPerson` inside a profile, and a `CSFile` whose `Name` and
    // `DFMProfileId` must fill neither the company name nor a profile. The company name comes only
    // from the root `Name`, and the country comes from `Country.Name`.
    const ManufacturerInfo m = parsed(R"({
        "CompanyType":"Manufacturer","Name":"Acme Boards","TenantID":"T-7","WebsiteURL":"https://acme.test",
        "AboutUs":"since 1990","Base64Logo":"iVBORw0KGgo=","LogoUpdateDate":"2024-01-02",
        "ContactPerson":{"PersonName":"Ada","Email":"ada@acme.test","PhoneNumber":"+1 555"},
        "DFMProfiles":[
            {"DFMProfileId":"p1","DFMProfileName":"Std","AditionalInformation":"one d","ProfileStatus":"_Public",
             "CSFileName":"std.cs","IsFileUploaded":true,"IsNew":false,"UpdateFileDate":"d1","UpdateDate":"d2",
             "UpdateBy":"bob","ConstraintSetExpose":true,"ContactPerson":{"PersonName":"not here"}},
            {"DFMProfileId":"p2","DFMProfileName":"HDI","AdditionalInformation":"double d","IsNew":true}],
        "Country":{"Name":"Iceland","Code":"IS"},
        "PCBFabrication":{"Prototype":true,"LowMed":false,"MassProduction":true,"HDI":true,"Multilayer":false,
                          "ICSubstrate":true,"FlexRigidFlexRigidF":true},
        "OEM":{"???":"oem text"},"PCBAssembly":{"???":"assembly text"},"PCBDesignHouse":{"???":"design text"},
        "CSFile":{"Name":"not the company","DFMProfileId":"nor a profile"},
        "IsOEM":true,"IsPCBAssembly":false,"IsPCBDesignHouse":true,"IsPCBFabrication":true})");

    EXPECT_EQ(m.companyType, QStringLiteral("Manufacturer"));
    EXPECT_EQ(m.name, QStringLiteral("Acme Boards"));
    EXPECT_EQ(m.tenantId, QStringLiteral("T-7"));
    EXPECT_EQ(m.websiteUrl, QStringLiteral("https://acme.test"));
    EXPECT_EQ(m.aboutUs, QStringLiteral("since 1990"));
    EXPECT_EQ(m.base64Logo, QStringLiteral("iVBORw0KGgo="));
    EXPECT_EQ(m.logoUpdateDate, QStringLiteral("2024-01-02"));
    EXPECT_EQ(m.contactPerson.personName, QStringLiteral("Ada"));
    EXPECT_EQ(m.contactPerson.email, QStringLiteral("ada@acme.test"));
    EXPECT_EQ(m.contactPerson.phoneNumber, QStringLiteral("+1 555"));
    // "Iceland" is read from the nested `Country` object, not from the root `Name` key.
    EXPECT_EQ(m.country, QStringLiteral("Iceland"));
    EXPECT_EQ(capabilities(m), "1011011");
    EXPECT_EQ(m.oemInfo, QStringLiteral("oem text"));
    EXPECT_EQ(m.pcbAssemblyInfo, QStringLiteral("assembly text"));
    EXPECT_EQ(m.pcbDesignHouseInfo, QStringLiteral("design text"));
    EXPECT_TRUE(m.isOem);
    EXPECT_FALSE(m.isPcbAssembly);
    EXPECT_TRUE(m.isPcbDesignHouse);
    EXPECT_TRUE(m.isPcbFabrication);

    ASSERT_EQ(m.dfmProfiles.size(), 2);
    const DfmProfileInfo &p1 = m.dfmProfiles[0];
    EXPECT_EQ(p1.dfmProfileId, QStringLiteral("p1"));
    EXPECT_EQ(p1.dfmProfileName, QStringLiteral("Std"));
    // The single-d key "AditionalInformation" is the one that fills `additionalInformation`.
    EXPECT_EQ(p1.additionalInformation, QStringLiteral("one d"));
    EXPECT_EQ(p1.profileStatus, QStringLiteral("_Public"));
    EXPECT_EQ(p1.csFileName, QStringLiteral("std.cs"));
    EXPECT_TRUE(p1.isFileUploaded);
    EXPECT_FALSE(p1.isNew);
    EXPECT_EQ(p1.updateFileDate, QStringLiteral("d1"));
    EXPECT_EQ(p1.updateDate, QStringLiteral("d2"));
    EXPECT_EQ(p1.updateBy, QStringLiteral("bob"));
    EXPECT_TRUE(p1.constraintSetExpose);
    EXPECT_TRUE(p1.contact.personName.isEmpty()); // no reply fills a profile's contact

    const DfmProfileInfo &p2 = m.dfmProfiles[1];
    EXPECT_EQ(p2.dfmProfileId, QStringLiteral("p2"));
    EXPECT_EQ(p2.dfmProfileName, QStringLiteral("HDI"));
    EXPECT_TRUE(p2.additionalInformation.isEmpty()); // the double-d spelling is not the service's key
    EXPECT_TRUE(p2.isNew);
    EXPECT_FALSE(p2.constraintSetExpose);
}

// Only the exact text "true" is true, whether sent as a literal or a string.
TEST(CompanyInfoParserTest, FlagsAreTrueOnlyForTheTextTrue)
{
    // The rows cover a JSON literal, the quoted string, two other casings, a number, null and an
    // empty object. Only the first two may set a flag.
    const struct { const char *value; bool expected; } rows[] = {
        {"true", true}, {"\"true\"", true}, {"\"TRUE\"", false}, {"\"True\"", false},
        {"false", false}, {"1", false}, {"null", false}, {"{}", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        const std::string v = row.value;
        // The same value is placed at three depths: a root flag, a capability inside
        // `PCBFabrication`, and a field of the one profile element. This checks that every level
        // applies the same rule.
        const ManufacturerInfo m = parsed("{\"IsOEM\":" + v + ",\"PCBFabrication\":{\"HDI\":" + v
                                          + "},\"DFMProfiles\":[{\"IsNew\":" + v + "}]}");
        EXPECT_EQ(m.isOem, row.expected);
        EXPECT_EQ(m.hdi, row.expected);
        ASSERT_EQ(m.dfmProfiles.size(), 1);
        EXPECT_EQ(m.dfmProfiles[0].isNew, row.expected);
    }
}

// Each capability key sets its own flag, and only inside "PCBFabrication".
TEST(CompanyInfoParserTest, CapabilityFlags)
{
    // The expected flag string uses the order of `capabilities()`. The flex flag is set only by
    // the 19-character key "FlexRigidFlexRigidF": one shorter and one longer variant both leave it
    // at 0.
    const struct { const char *name; std::string body; std::string flags; } rows[] = {
        {"no PCBFabrication", R"({"Name":"x","IsPCBFabrication":true})", "0000000"},
        {"empty PCBFabrication", R"({"PCBFabrication":{}})", "0000000"},
        {"Prototype", R"({"PCBFabrication":{"Prototype":true}})", "1000000"},
        {"LowMed", R"({"PCBFabrication":{"LowMed":true}})", "0100000"},
        {"MassProduction", R"({"PCBFabrication":{"MassProduction":true}})", "0010000"},
        {"HDI", R"({"PCBFabrication":{"HDI":true}})", "0001000"},
        {"Multilayer", R"({"PCBFabrication":{"Multilayer":true}})", "0000100"},
        {"ICSubstrate", R"({"PCBFabrication":{"ICSubstrate":true}})", "0000010"},
        {"19-character key", R"({"PCBFabrication":{"FlexRigidFlexRigidF":true}})", "0000001"},
        {"shorter key", R"({"PCBFabrication":{"FlexRigidFlex":true}})", "0000000"},
        {"longer key", R"({"PCBFabrication":{"FlexRigidFlexRigidFlex":true}})", "0000000"},
        {"other case", R"({"PCBFabrication":{"hdi":true,"PROTOTYPE":true}})", "0000000"},
        {"keys at the root", R"({"Prototype":true,"HDI":true,"FlexRigidFlexRigidF":true})", "0000000"},
        {"keys in another object", R"({"OEM":{"HDI":true},"Country":{"Prototype":true}})", "0000000"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(capabilities(parsed(row.body)), row.flags);
    }
}

// A key counts only in the object it belongs to.
TEST(CompanyInfoParserTest, KeysCountOnlyInTheirOwnObject)
{
    // Every nested object here carries keys that belong to some other object, plus keys at the
    // root that belong only inside nested objects.
    const ManufacturerInfo m = parsed(R"({
        "PersonName":"root person","???":"root q","DFMProfileId":"root profile",
        "Country":{"PersonName":"p","???":"q","IsOEM":true},
        "ContactPerson":{"Name":"contact name","Email":"c@x"},
        "OEM":{"Name":"oem name","other":"o"},
        "PCBAssembly":{"???":"a"},
        "CSFile":{"Name":"cs","???":"cs q","Email":"cs@x","IsOEM":true}})");
    // `Name` appears only inside `ContactPerson`, `OEM` and `CSFile`, so the root name stays
    // empty. `Country` has no `Name`, so the country stays empty as well.
    EXPECT_TRUE(m.name.isEmpty());
    EXPECT_TRUE(m.country.isEmpty());
    EXPECT_EQ(m.contactPerson.email, QStringLiteral("c@x"));
    // `ContactPerson.Email` is read, but the contact's name comes only from `PersonName`, not from
    // `Name`.
    EXPECT_TRUE(m.contactPerson.personName.isEmpty());
    EXPECT_TRUE(m.oemInfo.isEmpty());
    EXPECT_EQ(m.pcbAssemblyInfo, QStringLiteral("a"));
    EXPECT_TRUE(m.pcbDesignHouseInfo.isEmpty());
    // `IsOEM` inside `Country` and inside `CSFile` does not set the root flag, and a root
    // `DFMProfileId` creates no profile record.
    EXPECT_FALSE(m.isOem);
    EXPECT_TRUE(m.dfmProfiles.isEmpty());
}

// "DFMProfiles" of an unexpected shape never indexes a record that is not
// there, and an element never fills another element's record.
TEST(CompanyInfoParserTest, DfmProfilesOfUnexpectedShape)
{
    // Each row lists the expected profile ids in record order. A string element still yields an
    // empty record. The nested-array row yields three records: an empty one, "b" from inside the
    // inner array, and "c". A repeated "DFMProfiles" key appends both lists. A root array is read
    // as the profile list.
    const struct { const char *name; std::string body; QStringList ids; } rows[] = {
        {"object", R"({"DFMProfiles":{"DFMProfileId":"x","DFMProfileName":"n"},"Name":"still read"})", {}},
        {"text", R"({"DFMProfiles":"none"})", {}},
        {"empty array", R"({"DFMProfiles":[]})", {}},
        {"empty elements", R"({"DFMProfiles":[{},"text",{}]})", {"", "", ""}},
        {"object holding a list", R"({"DFMProfiles":{"DFMProfileId":"x","list":[{"DFMProfileId":"y"}]}})", {}},
        {"element holding an array", R"({"DFMProfiles":[[{"DFMProfileId":"b"}],{"DFMProfileId":"c"}]})",
         {"", "b", "c"}},
        {"two arrays", R"({"DFMProfiles":[{"DFMProfileId":"a"}],"X":1,"DFMProfiles":[{"DFMProfileId":"b"}]})",
         {"a", "b"}},
        {"root array", R"([{"DFMProfileId":"r"}])", {"r"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const ManufacturerInfo m = parsed(row.body);
        QStringList ids;
        for (const DfmProfileInfo &p : m.dfmProfiles)
            ids << p.dfmProfileId;
        EXPECT_EQ(ids, row.ids);
    }
}

// The parser appends and overwrites, it never clears: keys of a "DFMProfiles"
// object do not land on a record that was already in the result.
TEST(CompanyInfoParserTest, ExistingRecordsAreKept)
{
    // The record is pre-filled before parsing, to show what the parser leaves alone.
    ManufacturerInfo m;
    m.name = QStringLiteral("kept");
    m.dfmProfiles.append(DfmProfileInfo());
    m.dfmProfiles[0].dfmProfileId = QStringLiteral("old");
    GetCompanyInfoRespParcer parser;
    // A "DFMProfiles" object must not write its `DFMProfileId` into the existing record at index
    // 0. `TenantID`, which comes after it, must still be read.
    ASSERT_EQ(parser.parseReply(R"({"DFMProfiles":{"DFMProfileId":"x"},"TenantID":"T"})", m), 0);
    // The second reply appends "new" after "old", giving 2 records, and the name set before
    // parsing survives both calls.
    ASSERT_EQ(parser.parseReply(R"({"DFMProfiles":[{"DFMProfileId":"new"}]})", m), 0);
    EXPECT_EQ(m.name, QStringLiteral("kept"));
    EXPECT_EQ(m.tenantId, QStringLiteral("T"));
    ASSERT_EQ(m.dfmProfiles.size(), 2);
    EXPECT_EQ(m.dfmProfiles[0].dfmProfileId, QStringLiteral("old"));
    EXPECT_EQ(m.dfmProfiles[1].dfmProfileId, QStringLiteral("new"));
}

TEST(CompanyInfoParserTest, NullIsPlainText)
{
    // A null value becomes the four-letter text "null", both at the root and inside `Country`. It
    // does not become an empty string.
    const ManufacturerInfo m = parsed(R"({"Name":null,"Country":{"Name":null}})");
    EXPECT_EQ(m.name, QStringLiteral("null"));
    EXPECT_EQ(m.country, QStringLiteral("null"));
}

} // namespace

namespace {

// A generic driver for any parser that exposes a `Result` type. It value-initialises the result,
// checks the returned status against `expectedStatus`, and adds the body to the failure message.
template <class Parser>
typename Parser::Result parseWith(const std::string &body, int expectedStatus = 0)
{
    typename Parser::Result result{};
    Parser parser;
    EXPECT_EQ(parser.parseReply(QByteArray::fromStdString(body), result), expectedStatus) << body;
    return result;
}

using Pairs = QList<QPair<QString, QString>>;

// The id of a new profile is the value of the last root member; a reply that
// names no id is a failure, so no later request puts an empty id in a path.
TEST(CreateNewProfileParserTest, IdIsTheLastRootMember)
{
    // Status 293111 is the failure these rows use when no usable id is present: an empty object or
    // array, an empty id, or an object as the last member. Status 293130 is used for a body that
    // is not JSON. A number is accepted and kept as its text, e.g. 42 becomes "42".
    const struct { const char *name; std::string body; int status; const char *id; } rows[] = {
        {"one member", R"({"id":"P-1"})", 0, "P-1"},
        {"last member wins", R"({"tenant":"T","id":"P-2"})", 0, "P-2"},
        {"bare string array", R"(["a","P-3"])", 0, "P-3"},
        {"number", R"({"id":42})", 0, "42"},
        {"empty object", R"({})", 293111, ""},
        {"empty array", R"([])", 293111, ""},
        {"empty id", R"({"id":""})", 293111, ""},
        {"last member an object", R"({"id":"P-4","meta":{"a":"b"}})", 293111, ""},
        {"not json", "created", 293130, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The id starts as "kept" so that the failing rows can prove the parser leaves the output
        // untouched on error.
        QString id = QStringLiteral("kept");
        CreateNewProfileRespParcer parser;
        EXPECT_EQ(parser.parseReply(QByteArray::fromStdString(row.body), id), row.status);
        EXPECT_EQ(id, row.status == 0 ? QString::fromUtf8(row.id) : QStringLiteral("kept"));
    }
}

// Each element is read whole: the order of its keys does not change its pair.
TEST(DfmProfilesListParserTest, PairsPerElement)
{
    // Pairs are (id, name). An element that has a name but no id still adds a pair with an empty
    // id. An element with an id but no name adds nothing. A single root object counts as one
    // element.
    const struct { const char *name; std::string body; Pairs pairs; } rows[] = {
        {"documented order", R"([{"dfmProfileId":"A","dfmProfileName":"B"},{"dfmProfileId":"C","dfmProfileName":"D"}])",
         {{"A", "B"}, {"C", "D"}}},
        {"name before id", R"([{"dfmProfileName":"B","dfmProfileId":"A"}])", {{"A", "B"}}},
        {"id of one element never pairs with the next",
         R"([{"dfmProfileId":"A"},{"dfmProfileName":"B"}])", {{"", "B"}}},
        {"element without name adds nothing", R"([{"dfmProfileId":"A","other":"x"}])", {}},
        {"single object at the root", R"({"dfmProfileId":"A","dfmProfileName":"B"})", {{"A", "B"}}},
        {"nested object not descended", R"([{"x":{"dfmProfileId":"A","dfmProfileName":"B"}}])", {}},
        {"other case", R"([{"DFMProfileId":"A","DFMProfileName":"B"}])", {}},
        {"empty array", "[]", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseWith<DfmProfilesListParcer>(row.body), row.pairs);
    }
}

TEST(ProfileStatusParserTest, StatusAndMessage)
{
    // A status/message pair is read from the root object or from array elements, but not from
    // inside a nested object. A missing message stays empty, and null is kept as the text "null".
    const struct { const char *name; std::string body; QPair<QString, QString> pair; } rows[] = {
        {"both", R"({"dfmProfileStatus":"COMPLETE","errorMessage":"none"})", {"COMPLETE", "none"}},
        {"status only", R"({"dfmProfileStatus":"IN_PROGRESS"})", {"IN_PROGRESS", ""}},
        {"in an array", R"([{"dfmProfileStatus":"FAILED","errorMessage":"bad archive"}])", {"FAILED", "bad archive"}},
        {"inside another object", R"({"result":{"dfmProfileStatus":"COMPLETE"}})", {"", ""}},
        {"null", R"({"dfmProfileStatus":null})", {"null", ""}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseWith<ProfileStatusRespParcer>(row.body), row.pair);
    }
}

// A complete metadata object shared by two tests. The "Extra" key must be ignored. Its
// "ConstraintSetExpose" is the literal true.
const char *const kMetaJson = R"({"DFMProfileId":"p1","DFMProfileName":"Std","ProfileStatus":"_Limited",
    "ConstraintSetExpose":true,"CSFileName":"std.zip","UpdateFileDate":"2024-05-01T10:00:00Z",
    "UpdateDate":"2024-05-02T11:00:00Z","UpdateBy":"bob","Extra":"ignored"})";

void expectFullMeta(const DfmProfileMetaData &m)
{
    EXPECT_EQ(m.dfmProfileId, QStringLiteral("p1"));
    EXPECT_EQ(m.dfmProfileName, QStringLiteral("Std"));
    EXPECT_EQ(m.profileStatus, QStringLiteral("_Limited"));
    EXPECT_TRUE(m.constraintSetExpose);
    EXPECT_EQ(m.csFileName, QStringLiteral("std.zip"));
    EXPECT_EQ(m.updateFileDate, QStringLiteral("2024-05-01T10:00:00Z"));
    EXPECT_EQ(m.updateDate, QStringLiteral("2024-05-02T11:00:00Z"));
    EXPECT_EQ(m.updateBy, QStringLiteral("bob"));
}

TEST(ProfileMetadataParserTest, RootKeysFillTheRecord)
{
    expectFullMeta(parseWith<GetProfileMetadataRespParcer>(kMetaJson));
    // Nothing is descended: keys of nested objects do not count.
    const DfmProfileMetaData nested = parseWith<GetProfileMetadataRespParcer>(R"({"Profile":{"DFMProfileId":"x"}})");
    EXPECT_TRUE(nested.dfmProfileId.isEmpty());
}

TEST(ManufDfmProfilesListParserTest, OneRecordPerElement)
{
    // The second element sends `ConstraintSetExpose` as the string "TRUE". Per the flag rule above
    // it reads as false, and its missing name stays empty.
    const QList<DfmProfileMetaData> list = parseWith<ManufDfmProfilesListParcer>(
        std::string("[") + kMetaJson + R"(,{"DFMProfileId":"p2","ConstraintSetExpose":"TRUE"}])");
    ASSERT_EQ(list.size(), 2);
    expectFullMeta(list[0]);
    EXPECT_EQ(list[1].dfmProfileId, QStringLiteral("p2"));
    EXPECT_FALSE(list[1].constraintSetExpose);
    EXPECT_TRUE(list[1].dfmProfileName.isEmpty());

    // Keys of a single object address no element and are skipped.
    EXPECT_TRUE(parseWith<ManufDfmProfilesListParcer>(R"({"DFMProfileId":"p1"})").isEmpty());
}

TEST(UploadProfileParserTest, TicketAndHeaders)
{
    const struct { const char *name; std::string body; const char *url; Pairs headers; const char *owner; const char *id; } rows[] = {
        {"documented form",
         R"({"presignedUrlForDfmProfileUpload":{"presignedUrl":"https://store.test/b/o?X-Sig=ab%2Bc",
             "urlHeaders":[{"headerName":"Content-Type","headerValue":"application/zip"},
                           {"headerName":"x-meta-a","headerValue":"1"},{"headerName":"x-meta-b","headerValue":"2"}]},
             "manufacturerTenantId":"T-1","dfmProfileId":"P-1"})",
         "https://store.test/b/o?X-Sig=ab%2Bc", {{"Content-Type", "application/zip"}, {"x-meta-a", "1"}, {"x-meta-b", "2"}},
         "T-1", "P-1"},
        {"value before name", R"({"presignedUrlForDfmProfileUpload":{"urlHeaders":[{"headerValue":"v","headerName":"n"}]}})",
         "", {{"n", "v"}}, "", ""},
        {"element without value adds no header",
         R"({"presignedUrlForDfmProfileUpload":{"urlHeaders":[{"headerName":"n"},{"headerName":"m","headerValue":"w"}]}})",
         "", {{"m", "w"}}, "", ""},
        {"name of one element never pairs with the next",
         R"({"presignedUrlForDfmProfileUpload":{"urlHeaders":[{"headerName":"n"},{"headerValue":"w"}]}})",
         "", {{"", "w"}}, "", ""},
        {"ticket keys at the root do not count", R"({"presignedUrl":"https://x","dfmProfileId":"P"})", "", {}, "", "P"},
        {"escapes decoded", R"({"presignedUrlForDfmProfileUpload":{"presignedUrl":"https:\/\/s.test\/o?a=1\u0026b=2"}})",
         "https://s.test/o?a=1&b=2", {}, "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const UploadProfileResp r = parseWith<UploadProfileRespParcer>(row.body);
        EXPECT_EQ(r.presignedUrl, QString::fromUtf8(row.url));
        EXPECT_EQ(r.urlHeaders, row.headers);
        EXPECT_EQ(r.manufacturerTenantId, QString::fromUtf8(row.owner));
        EXPECT_EQ(r.dfmProfileId, QString::fromUtf8(row.id));
    }
}

// Company and profile names of the permitted-companies reply, flattened as
// "company(tenant):profile,profile;..." for comparison.
std::string permittedShape(const QList<PermittedCompanyInfo> &companies)
{
    // For example, two companies A/TA with profile a1 and B/TB with b1, b2 and b3 give
    // "A(TA):a1;B(TB):b1,b2,b3;". The comma is left out after the last profile by comparing
    // element addresses, and a company without profiles gives "A():;".
    std::string s;
    for (const PermittedCompanyInfo &c : companies) {
        s += c.name.toStdString() + "(" + c.tenantId.toStdString() + "):";
        for (const DfmProfileInfo &p : c.dfmProfiles)
            s += p.dfmProfileId.toStdString() + (&p == &c.dfmProfiles.last() ? "" : ",");
        s += ";";
    }
    return s;
}

TEST(PermittedCompaniesParserTest, ProfilesStayWithTheirCompany)
{
    // Profiles are kept with the company element they came from, even when `DFMProfiles` comes
    // before `Name`. A `DFMProfiles` object yields no profiles. A root object or an empty array
    // yields no companies at all.
    const struct { const char *name; std::string body; std::string shape; } rows[] = {
        {"one and three profiles",
         R"([{"Name":"A","TenantID":"TA","DFMProfiles":[{"DFMProfileId":"a1"}]},
             {"Name":"B","TenantID":"TB","DFMProfiles":[{"DFMProfileId":"b1"},{"DFMProfileId":"b2"},{"DFMProfileId":"b3"}]}])",
         "A(TA):a1;B(TB):b1,b2,b3;"},
        {"profiles before the name", R"([{"DFMProfiles":[{"DFMProfileId":"a1"}],"Name":"A"}])", "A():a1;"},
        {"no profiles", R"([{"Name":"A"},{"Name":"B","DFMProfiles":[]}])", "A():;B():;"},
        {"profiles sent as an object", R"([{"Name":"A","DFMProfiles":{"Name":"X","DFMProfileId":"x"}}])", "A():;"},
        {"root object", R"({"Name":"A","DFMProfiles":[{"DFMProfileId":"a1"}]})", ""},
        {"empty array", "[]", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(permittedShape(parseWith<GetPermittedCompaniesRespParcer>(row.body)), row.shape);
    }
}

TEST(PermittedCompaniesParserTest, OnlyTheListedProfileMembersAreRead)
{
    // The profile carries eight members, but only name, status, file update date and the expose
    // flag are expected to be copied.
    const QList<PermittedCompanyInfo> list = parseWith<GetPermittedCompaniesRespParcer>(
        R"([{"Name":"A","TenantID":"TA","DFMProfiles":[{"DFMProfileId":"a1","DFMProfileName":"Std",
            "ProfileStatus":"_Public","UpdateFileDate":"d1","ConstraintSetExpose":true,
            "UpdateDate":"d2","CSFileName":"cs","IsNew":true}]}])");
    ASSERT_EQ(list.size(), 1);
    ASSERT_EQ(list[0].dfmProfiles.size(), 1);
    const DfmProfileInfo &p = list[0].dfmProfiles[0];
    EXPECT_EQ(p.dfmProfileName, QStringLiteral("Std"));
    EXPECT_EQ(p.profileStatus, QStringLiteral("_Public"));
    EXPECT_EQ(p.updateFileDate, QStringLiteral("d1"));
    EXPECT_TRUE(p.constraintSetExpose);
    // `UpdateDate`, `CSFileName` and `IsNew` are present in the reply but stay at their defaults.
    EXPECT_TRUE(p.updateDate.isEmpty());
    EXPECT_TRUE(p.csFileName.isEmpty());
    EXPECT_FALSE(p.isNew);
}

// The address is the value of the named key wherever it stands; a reply
// without one is an empty reply.
TEST(DownloadUrlParserTest, AddressByKey)
{
    // The profile parser reads only the exact key "presignedUrlForDfmProfileDownload". The CS-file
    // parser takes the first key ending in upper-case "URL", at any depth. A profile key does not
    // end in "URL", so in the second row each parser finds its own address. An empty value, a null
    // value, an object value or a wrong casing gives status 293111.
    const struct { const char *name; std::string body; int profileStatus; const char *profileUrl; int csStatus; const char *csUrl; } rows[] = {
        {"profile key", R"({"presignedUrlForDfmProfileDownload":"https://s.test/p?sig=1"})",
         0, "https://s.test/p?sig=1", 293111, ""},
        {"later keys do not change it", R"({"presignedUrlForDfmProfileDownload":"https://a","otherURL":"https://b"})",
         0, "https://a", 0, "https://b"},
        {"any key ending in URL", R"({"csFileURL":"https://s.test/cs.zip?sig=2"})", 293111, "", 0, "https://s.test/cs.zip?sig=2"},
        {"first of two URL keys", R"({"aURL":"https://a","bURL":"https://b"})", 293111, "", 0, "https://a"},
        {"nested", R"({"data":{"presignedURL":"https://n"}})", 293111, "", 0, "https://n"},
        {"escaped quote and slash kept whole", R"({"URL":"https:\/\/s.test\/a\"b?x=1\u0026y=2"})",
         293111, "", 0, "https://s.test/a\"b?x=1&y=2"},
        {"empty value", R"({"presignedUrlForDfmProfileDownload":"","URL":""})", 293111, "", 293111, ""},
        {"null value", R"({"presignedUrlForDfmProfileDownload":null,"URL":null})", 293111, "", 293111, ""},
        {"other case", R"({"PresignedUrlForDfmProfileDownload":"x","fileUrl":"y"})", 293111, "", 293111, ""},
        {"object under the key", R"({"URL":{"href":"x"}})", 293111, "", 293111, ""},
        {"not json", "https://s.test/p?sig=1", 293130, "", 293130, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Both parsers run on the same body, and each is checked against its own expected status
        // and address.
        EXPECT_EQ(parseWith<ProfileDownloadUrlParcer>(row.body, row.profileStatus), QString::fromUtf8(row.profileUrl));
        EXPECT_EQ(parseWith<CsFileDownloadUrlParcer>(row.body, row.csStatus), QString::fromUtf8(row.csUrl));
    }
}

} // namespace

namespace {

TEST(ReplyDatesTest, DatesAreComparedAsInstants)
{
    // Each row gives the service date text, the local date text and whether the service date is
    // newer. Offsets are applied first: 13:00+02:00 equals 11:00Z, and 09:00-05:00 is 14:00Z,
    // which is later than 13:00Z even though its text sorts earlier. A service date that cannot be
    // read is never newer, and an empty local date always loses.
    const struct { const char *name; const char *service; const char *local; bool newer; } rows[] = {
        {"later instant", "2024-05-02T11:00:00Z", "2024-05-02T10:59:59Z", true},
        {"same instant", "2024-05-02T11:00:00Z", "2024-05-02T11:00:00Z", false},
        {"same instant, other zone", "2024-05-02T13:00:00+02:00", "2024-05-02T11:00:00Z", false},
        {"text order differs from time order", "2024-05-02T09:00:00-05:00", "2024-05-02T13:00:00Z", true},
        {"no zone is UTC", "2024-05-02T11:00:01", "2024-05-02T11:00:00Z", true},
        {"space separator", "2024-05-02 11:00:01", "2024-05-02T11:00:00Z", true},
        {"long fraction", "2024-05-02T11:00:00.1234567Z", "2024-05-02T11:00:00Z", true},
        {"date alone", "2024-05-03", "2024-05-02T23:59:59Z", true},
        {"service null", "null", "2024-05-02T11:00:00Z", false},
        {"service empty", "", "", false},
        {"service unparsable", "yesterday", "2024-05-02T11:00:00Z", false},
        {"local unknown", "2024-05-02T11:00:00Z", "", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // `replyInstant` parses the service text once, and `isNewerThan` compares that instant
        // with the local text.
        EXPECT_EQ(ws::isNewerThan(ws::replyInstant(QString::fromUtf8(row.service)), QString::fromUtf8(row.local)),
                  row.newer);
    }
}

TEST(ReplyDatesTest, LaterOfTwoDates)
{
    // A side that cannot be read is ignored, and the other side is returned. With both unreadable,
    // the result must equal what `replyInstant` gives for the row's unreadable expected value.
    const struct { const char *name; const char *a; const char *b; const char *later; } rows[] = {
        {"first later", "2024-05-03T00:00:00Z", "2024-05-02T00:00:00Z", "2024-05-03T00:00:00Z"},
        {"second later across zones", "2024-05-02T10:00:00+02:00", "2024-05-02T09:00:00Z", "2024-05-02T09:00:00Z"},
        {"first unknown", "null", "2024-05-02T00:00:00Z", "2024-05-02T00:00:00Z"},
        {"second unknown", "2024-05-02T00:00:00Z", "", "2024-05-02T00:00:00Z"},
        {"both unknown", "null", "x", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The expected value is passed through `replyInstant` too, so the comparison is between
        // instants rather than texts.
        EXPECT_EQ(ws::laterInstant(QString::fromUtf8(row.a), QString::fromUtf8(row.b)),
                  ws::replyInstant(QString::fromUtf8(row.later)));
    }
}

} // namespace
