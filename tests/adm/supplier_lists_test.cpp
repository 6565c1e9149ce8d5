/*
 * Tests how the supplier list download turns each profile's sharing text and exposure flag into
 * permission numbers per manufacturer, against a scripted peer from the ProfileSessionTest
 * fixture. The supplier view reads the tenant's own profiles from kOwnList and files them under
 * the company's own name. The customer view reads permitted companies, with their profiles, from
 * kPermitted. permissionsOf flattens a result into a name-to-number map so that expectations can
 * be compared whole. Other tests cover 404 replies that succeed with empty sets, refused replies
 * that leave the sets untouched, and the overload that returns names only.
 */
#include "classification_sets.h"
#include "log_capture.h"
#include "profile_session_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Permissions = std::map<QString, int>;

// Returns an empty map when the manufacturer has no entry, so a missing company matches only an
// empty expectation; keying by name makes the comparison ignore list order.
Permissions permissionsOf(const AllClassificationSets &sets, const QString &manufacturer)
{
    Permissions out;
    const ManufacturerClassificationSets *entry = sets.manufacturerClassificationSets(manufacturer);
    if (!entry)
        return out;
    for (const QString &name : entry->classificationSetList())
        out[name] = entry->classificationSetPermissions(name);
    return out;
}

// Each view sends a single request: the supplier view to kOwnList, the customer view to
// kPermitted.
const char *const kOwnList = "/vez/api/v1/dfmprofile/tenant-0001";
const char *const kPermitted = "/vez/api/v1/company/tenant-0001/permittedCompanies";

using SupplierListTest = ProfileSessionTest;

TEST_F(SupplierListTest, SupplierViewListsEveryOwnProfileUnderTheCompanyName)
{
    AllClassificationSets sets;
    QString message;
    // A nonzero status fails the test at once, with the service's message printed.
    ASSERT_EQ(svc->downloadableSupplierList(sets, SupplierRole, message), 0) << message.toStdString();
    EXPECT_EQ(sets.manufacturersList(), QStringList{QString::fromLatin1(kOwnName)});
    // Peer-to-peer is private to its owner; 8 marks an exposed constraint set.
    const Permissions expected = {{QStringLiteral("Standard 4L"), 4 + 8},
                                  {QStringLiteral("HDI 8L"), 2},
                                  {QStringLiteral("Flex 2L"), 1 + 8},
                                  {QStringLiteral("Internal Prototype"), 1},
                                  {QStringLiteral("Draft 6L"), 1}};
    // Worked example: "Standard 4L" is public (4) with its constraint set exposed (8), giving 12.
    EXPECT_EQ(permissionsOf(sets, QString::fromLatin1(kOwnName)), expected);
    EXPECT_EQ(requestsTo(kOwnList), 1);
}

TEST_F(SupplierListTest, CustomerViewListsPermittedSuppliersProfiles)
{
    AllClassificationSets sets;
    QString message;
    ASSERT_EQ(svc->downloadableSupplierList(sets, CustomerRole, message), 0) << message.toStdString();
    EXPECT_EQ(sets.count(), 3);
    EXPECT_EQ(permissionsOf(sets, QStringLiteral("Brindle Board Works")),
              (Permissions{{QStringLiteral("Brindle Standard"), 2 + 8}}));
    // Peer-to-peer is limited for the customer it is shared with.
    EXPECT_EQ(permissionsOf(sets, QStringLiteral("Quillfeather Circuits")),
              (Permissions{{QStringLiteral("Quillfeather Mutual HDI"), 2}, {QStringLiteral("Quillfeather Basic"), 4}}));
    EXPECT_EQ(permissionsOf(sets, QStringLiteral("Tamsin Foundry")),
              (Permissions{{QStringLiteral("Tamsin Open 2L"), 4 + 8}}));
    const std::vector<sandbox::JournalEntry> journal = peer().journal();
    // Exactly one journal entry shows that the customer view never fetches the own list; the query
    // names the three sharing levels it asks for.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].path, kPermitted);
    EXPECT_EQ(journal[0].query, "permittedProfiles=publiclimitedpeertopeer");
}

// Every sharing text the service may send, in both views; the rows run in
// one list, so an unknown text after a known one shows it is not inherited.
TEST_F(SupplierListTest, EverySharingTextMapsPerView)
{
    struct Row
    {
        const char *status;
        bool exposed;
        int supplier;
        int customer;
    };
    // Columns are the sharing text, the exposure flag, and the expected supplier and customer
    // numbers. Peer-to-peer exposed gives 1+8=9 as supplier and 2+8=10 as customer. Texts the
    // mapping does not know give 0, or 8 when exposed; "_public" shows the match is
    // case-sensitive.
    const Row rows[] = {
        {"_Private", false, 1, 1},     {"_Private", true, 9, 9},      {"_PeerToPeer", false, 1, 2},
        {"_PeerToPeer", true, 9, 10},  {"_Limited", false, 2, 2},     {"_Limited", true, 10, 10},
        {"_Public", false, 4, 4},      {"_Public", true, 12, 12},     {"_Shared", false, 0, 0},
        {"_Shared", true, 8, 8},       {"_public", false, 0, 0},      {"", true, 8, 8},
    };
    // Profile names are "row i", so each row can be found again by index; the same array serves as
    // the own list and as the profiles of the single company "Scripted Fab".
    std::string profiles = "[";
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        profiles += std::string(i ? "," : "") + "{\"DFMProfileId\":\"id-" + std::to_string(i)
            + "\",\"DFMProfileName\":\"row " + std::to_string(i) + "\",\"ProfileStatus\":\"" + rows[i].status
            + "\",\"ConstraintSetExpose\":" + (rows[i].exposed ? "true" : "false") + "}";
    }
    profiles += "]";
    peer().script("GET", kOwnList, replyWith(200, profiles));
    peer().script("GET", kPermitted,
                  replyWith(200, "[{\"Name\":\"Scripted Fab\",\"TenantID\":\"tenant-9\",\"DFMProfiles\":" + profiles
                                     + "}]"));

    AllClassificationSets supplier, customer;
    QString message;
    ASSERT_EQ(svc->downloadableSupplierList(supplier, SupplierRole, message), 0);
    ASSERT_EQ(svc->downloadableSupplierList(customer, CustomerRole, message), 0);
    const Permissions own = permissionsOf(supplier, QString::fromLatin1(kOwnName));
    const Permissions shared = permissionsOf(customer, QStringLiteral("Scripted Fab"));
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const QString name = QStringLiteral("row ") + QString::number(i);
        SCOPED_TRACE(std::string(rows[i].status) + (rows[i].exposed ? " exposed" : ""));
        // at() throws when a row is absent from the map, and gtest reports that as a test failure.
        EXPECT_EQ(own.at(name), rows[i].supplier);
        EXPECT_EQ(shared.at(name), rows[i].customer);
    }
}

TEST_F(SupplierListTest, NotFoundListsAreEmptySuccesses)
{
    peer().script("GET", kOwnList, replyWith(404, "{\"message\":\"no DFM profiles\"}"));
    peer().script("GET", kPermitted, replyWith(404, "{\"message\":\"no permitted companies\"}"));
    LogCapture log;
    AllClassificationSets sets;
    // The stale entry checks that a 404 empties the sets rather than leaving them as they were
    // before the call.
    sets.addClassificationSet(QStringLiteral("stale"), QStringLiteral("old"), 1);
    QString message;
    EXPECT_EQ(svc->downloadableSupplierList(sets, SupplierRole, message), 0);
    EXPECT_EQ(sets.count(), 0);
    EXPECT_TRUE(log.contains("DFM profiles ....... NOT AVAILABLE"));

    // The stale entry is added again so the customer view's clearing is checked separately from
    // the supplier view's.
    sets.addClassificationSet(QStringLiteral("stale"), QStringLiteral("old"), 1);
    EXPECT_EQ(svc->downloadableSupplierList(sets, CustomerRole, message), 0);
    EXPECT_EQ(sets.count(), 0);
    EXPECT_TRUE(log.contains("List of permitted companies ....... EMPTY"));
}

TEST_F(SupplierListTest, RefusedCustomerListFailsAndLeavesTheSetsAlone)
{
    struct Row
    {
        int http;
        int status;
        const char *line;
    };
    // Each refusal maps to its own status code and log line; the 500 row checks only the status
    // and message.
    for (const Row &row : {Row{403, 293118, "Access for a given resource ....... FORBIDDEN"},
                           Row{400, 293110, "Request header ....... INVALID"}, Row{500, 293113, nullptr}}) {
        SCOPED_TRACE(row.http);
        peer().script("GET", kPermitted, replyWith(row.http, "{}"));
        LogCapture log;
        AllClassificationSets sets;
        sets.addClassificationSet(QStringLiteral("kept"), QStringLiteral("set"), 4);
        QString message;
        EXPECT_EQ(svc->downloadableSupplierList(sets, CustomerRole, message), row.status);
        EXPECT_EQ(message, AdmWebService::errorStr(row.status));
        // After a refusal the earlier entry is still there, so a failed call leaves the caller's
        // sets unchanged.
        EXPECT_EQ(sets.manufCSsList(QStringLiteral("kept")), QStringList{QStringLiteral("set")});
        if (row.line) {
            EXPECT_TRUE(log.contains(row.line)) << log.all();
        }
    }
}

TEST_F(SupplierListTest, OwnProfileNamesInReplyOrder)
{
    QStringList names;
    names << QStringLiteral("stale");
    QString message;
    // The name-only overload replaces the list's contents, so "stale" is gone, and keeps the
    // reply's order.
    ASSERT_EQ(svc->downloadableSupplierList(names, message), 0);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Standard 4L"), QStringLiteral("HDI 8L"), QStringLiteral("Flex 2L"),
                                  QStringLiteral("Internal Prototype"), QStringLiteral("Draft 6L")}));
    EXPECT_EQ(message, AdmWebService::errorStr(0));
}

// A customer company signed in sees the manufacturer's peer-to-peer profile
// as limited, since both companies permit each other.
TEST_F(SupplierListTest, CustomerCompanySeesTheManufacturersSharedProfiles)
{
    signInAs("tenant-0101");
    ASSERT_EQ(AdmWebService::mAccessData.manufacturerName, QStringLiteral("Larkmoor Instruments"));
    AllClassificationSets sets;
    QString message;
    ASSERT_EQ(svc->downloadableSupplierList(sets, CustomerRole, message), 0) << message.toStdString();
    const Permissions own = permissionsOf(sets, QString::fromLatin1(kOwnName));
    // 12 is public plus exposed; "HDI 8L" (2 in the supplier view, so peer-to-peer) appears as
    // limited here; "Flex 2L" is 2+8=10, against 1+8=9 in its supplier view. The other two own
    // profiles are not in this reply.
    EXPECT_EQ(own, (Permissions{{QStringLiteral("Standard 4L"), 12},
                                {QStringLiteral("HDI 8L"), 2},
                                {QStringLiteral("Flex 2L"), 10}}));
}

} // namespace
