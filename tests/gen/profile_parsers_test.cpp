/*
 * Pins how GetCompanyInfoRespParcer::parseReply fills a ManufacturerInfo from a company reply.
 * parsed() runs a fresh parser on one body and expects status 0. capabilities() renders the seven
 * fabrication flags so a whole set can be compared at once. The cases fix which keys are read and
 * in which object, that only "true" counts as true, how odd "DFMProfiles" shapes become records,
 * that results accumulate across calls, and that null reads as text.
 */
#include "profile_parsers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every body in this file is expected to parse with status 0, including odd shapes and a root
// array. EXPECT lets the caller still inspect whatever was filled.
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
    // Order follows the record. For example, Prototype and HDI alone give "1001000".
    for (bool b : {m.prototype, m.lowMed, m.massProduction, m.hdi, m.multilayer, m.icSubstrate, m.flexRigidFlex})
        s += b ? '1' : '0';
    return s;
}

TEST(CompanyInfoParserTest, FullReplyFillsEveryField)
{
    // The reply carries decoys that must not be read: a profile's own ContactPerson, and a CSFile
    // with a Name and a DFMProfileId. The first profile uses the single-d key
    // "AditionalInformation", and the flex flag's key is the 19-character "FlexRigidFlexRigidF".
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
    // The country is Country.Name; Code is not stored.
    EXPECT_EQ(m.country, QStringLiteral("Iceland"));
    // Prototype 1, LowMed 0, MassProduction 1, HDI 1, Multilayer 0, ICSubstrate 1,
    // FlexRigidFlexRigidF 1 give "1011011".
    EXPECT_EQ(capabilities(m), "1011011");
    EXPECT_EQ(m.oemInfo, QStringLiteral("oem text"));
    EXPECT_EQ(m.pcbAssemblyInfo, QStringLiteral("assembly text"));
    EXPECT_EQ(m.pcbDesignHouseInfo, QStringLiteral("design text"));
    EXPECT_TRUE(m.isOem);
    EXPECT_FALSE(m.isPcbAssembly);
    EXPECT_TRUE(m.isPcbDesignHouse);
    EXPECT_TRUE(m.isPcbFabrication);

    // ASSERT stops the test before the profiles are indexed, so a short list never reads past its
    // end.
    ASSERT_EQ(m.dfmProfiles.size(), 2);
    const DfmProfileInfo &p1 = m.dfmProfiles[0];
    EXPECT_EQ(p1.dfmProfileId, QStringLiteral("p1"));
    EXPECT_EQ(p1.dfmProfileName, QStringLiteral("Std"));
    EXPECT_EQ(p1.additionalInformation, QStringLiteral("one d"));
    // The status text is kept verbatim, underscore included.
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
    // A key the reply omits leaves the default false.
    EXPECT_FALSE(p2.constraintSetExpose);
}

// Only the exact text "true" is true, whether sent as a literal or a string.
TEST(CompanyInfoParserTest, FlagsAreTrueOnlyForTheTextTrue)
{
    // The literal true and the string "true" both count. Other cases, 1, null and an object are
    // false.
    const struct { const char *value; bool expected; } rows[] = {
        {"true", true}, {"\"true\"", true}, {"\"TRUE\"", false}, {"\"True\"", false},
        {"false", false}, {"1", false}, {"null", false}, {"{}", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        const std::string v = row.value;
        // The same value goes into a root flag, a capability flag and a profile flag, so all three
        // readers are checked against one rule.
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
    // Capability keys match exactly and case-sensitively. One letter more or less, or the same key
    // at the root or in another object, sets nothing.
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
    const ManufacturerInfo m = parsed(R"({
        "PersonName":"root person","???":"root q","DFMProfileId":"root profile",
        "Country":{"PersonName":"p","???":"q","IsOEM":true},
        "ContactPerson":{"Name":"contact name","Email":"c@x"},
        "OEM":{"Name":"oem name","other":"o"},
        "PCBAssembly":{"???":"a"},
        "CSFile":{"Name":"cs","???":"cs q","Email":"cs@x","IsOEM":true}})");
    EXPECT_TRUE(m.name.isEmpty());
    EXPECT_TRUE(m.country.isEmpty());
    EXPECT_EQ(m.contactPerson.email, QStringLiteral("c@x"));
    EXPECT_TRUE(m.contactPerson.personName.isEmpty());
    EXPECT_TRUE(m.oemInfo.isEmpty());
    EXPECT_EQ(m.pcbAssemblyInfo, QStringLiteral("a"));
    EXPECT_TRUE(m.pcbDesignHouseInfo.isEmpty());
    EXPECT_FALSE(m.isOem);
    EXPECT_TRUE(m.dfmProfiles.isEmpty());
}

// "DFMProfiles" of an unexpected shape never indexes a record that is not
// there, and an element never fills another element's record.
TEST(CompanyInfoParserTest, DfmProfilesOfUnexpectedShape)
{
    // An object, text or empty array under "DFMProfiles" adds no record. Each array element, even
    // text, adds one record. An element that is itself an array adds an empty record, then the
    // objects inside it add their own. A repeated "DFMProfiles" key appends twice, and a root
    // array is read as the profile list.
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
    // The record starts with a name and one profile, so the test can show that nothing already
    // present is cleared.
    ManufacturerInfo m;
    m.name = QStringLiteral("kept");
    m.dfmProfiles.append(DfmProfileInfo());
    m.dfmProfiles[0].dfmProfileId = QStringLiteral("old");
    GetCompanyInfoRespParcer parser;
    // The object form adds no profile and must not overwrite "old", while TenantID is still read.
    ASSERT_EQ(parser.parseReply(R"({"DFMProfiles":{"DFMProfileId":"x"},"TenantID":"T"})", m), 0);
    ASSERT_EQ(parser.parseReply(R"({"DFMProfiles":[{"DFMProfileId":"new"}]})", m), 0);
    EXPECT_EQ(m.name, QStringLiteral("kept"));
    EXPECT_EQ(m.tenantId, QStringLiteral("T"));
    ASSERT_EQ(m.dfmProfiles.size(), 2);
    EXPECT_EQ(m.dfmProfiles[0].dfmProfileId, QStringLiteral("old"));
    EXPECT_EQ(m.dfmProfiles[1].dfmProfileId, QStringLiteral("new"));
}

TEST(CompanyInfoParserTest, NullIsPlainText)
{
    // JSON null is stored as the four-letter text "null", both at the root and inside Country.
    const ManufacturerInfo m = parsed(R"({"Name":null,"Country":{"Name":null}})");
    EXPECT_EQ(m.name, QStringLiteral("null"));
    EXPECT_EQ(m.country, QStringLiteral("null"));
}

} // namespace
