#include "profile_session_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using SupplierPermissionTest = ProfileSessionTest;

// One case: the permission passed to setSupplierPermission and the catalogue values the test
// expects after it.
struct ShareRow
{
    int permission;
    sandbox::Sharing sharing;  // what the service then holds
    // Expected expose flag; the rows show it does not follow sharing, since permission 9 gives
    // Private yet exposed.
    bool exposed;
};

// gtest finds this by argument lookup to print a row in failure output; the permission number
// alone tells the rows apart.
void PrintTo(const ShareRow &row, std::ostream *os)
{
    *os << "permission " << row.permission;
}

class ShareExisting : public SupplierPermissionTest, public ::testing::WithParamInterface<ShareRow>
{
};

// A folder upload creates the profile private; the permission is set on it
// afterwards, and the next update keeps it.
TEST_P(ShareExisting, FolderUploadThenPermission)
{
    profiles().setProcessingPolls(0);
    const QString folder = makeProfileFolder(QStringLiteral("Shared Fab"));
    QString message;
    ASSERT_EQ(svc->uploadSupplier(QStringLiteral("Shared Fab"), folder, false, message), 0) << message.toStdString();
    // Before any permission is set, the uploaded profile is private.
    EXPECT_EQ(profiles().catalogue().profileNamed("tenant-0001", "Shared Fab")->sharing, sandbox::Sharing::Private);

    // Clearing here makes the count below include only requests sent by setSupplierPermission, not
    // those of the upload.
    peer().clearJournal();
    ASSERT_EQ(svc->setSupplierPermission(QStringLiteral("Shared Fab"), GetParam().permission, message), 0)
        << message.toStdString();
    EXPECT_EQ(requestsTo(".*/Info"), 1);
    sandbox::ProfileCatalogue catalogue = profiles().catalogue();
    EXPECT_EQ(catalogue.profileNamed("tenant-0001", "Shared Fab")->sharing, GetParam().sharing);
    EXPECT_EQ(catalogue.profileNamed("tenant-0001", "Shared Fab")->expose, GetParam().exposed);

    // Same folder again: the update must not reset the sharing and expose values set above.
    ASSERT_EQ(svc->uploadSupplier(QStringLiteral("Shared Fab"), folder, false, message), 0) << message.toStdString();
    catalogue = profiles().catalogue();
    EXPECT_EQ(catalogue.profileNamed("tenant-0001", "Shared Fab")->sharing, GetParam().sharing);
    EXPECT_EQ(catalogue.profileNamed("tenant-0001", "Shared Fab")->expose, GetParam().exposed);
}

// Three permission numbers, each mapping to a different sharing value.
INSTANTIATE_TEST_SUITE_P(Permissions, ShareExisting,
                         ::testing::Values(ShareRow{2, sandbox::Sharing::Limited, false},
                                           ShareRow{12, sandbox::Sharing::Public, true},
                                           ShareRow{9, sandbox::Sharing::Private, true}));

TEST_F(SupplierPermissionTest, UnknownProfileIsNotCreated)
{
    QString message;
    // A name the catalogue lacks returns a nonzero code instead of 0, with no request to the peer.
    EXPECT_EQ(svc->setSupplierPermission(QStringLiteral("No Such Profile"), 2, message), 293103);
    EXPECT_EQ(requestsTo(".*/Info"), 0);
    EXPECT_EQ(profiles().catalogue().profileNamed("tenant-0001", "No Such Profile"), nullptr);
}

} // namespace
