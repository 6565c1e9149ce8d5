// Calls refused on their arguments before anything goes out: the status and
// the message the host gets, the line the log shows, and no request at the
// peer.
#include "classification_sets.h"
#include "log_capture.h"
#include "named_rows.h"
#include "profile_session_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// What a row's call works on: the session, a profile folder "cs" below
// folder, and an empty folder.
struct CallContext
{
    AdmWebService &svc;
    QString folder;
    QString empty;
};

struct RefusalRow
{
    const char *name;
    std::function<int(const CallContext &, QString &message)> call;
    int status;
    const char *message; // null: the status table's text for status
    const char *logLine; // null: none looked for
};

using named_rows::operator<<;

class SendsNothing : public ProfileSessionTest, public ::testing::WithParamInterface<RefusalRow>
{
};

TEST_P(SendsNothing, RefusedBeforeSending)
{
    const RefusalRow &row = GetParam();
    const CallContext context{*svc, makeProfileFolder(QStringLiteral("cs")), tmp.filePath(QStringLiteral("empty"))};
    ASSERT_TRUE(QDir().mkpath(context.empty));
    LogCapture log;
    QString message;
    EXPECT_EQ(row.call(context, message), row.status);
    EXPECT_EQ(message, row.message ? QString::fromUtf8(row.message) : AdmWebService::errorStr(row.status));
    if (row.logLine) {
        EXPECT_TRUE(log.contains(row.logLine)) << log.all();
    }
    EXPECT_TRUE(peer().journal().empty());
}

// A constraint-set upload with a permission outside 1, 2, 4 and their sums.
RefusalRow invalidUploadPermission(const char *name, int permission)
{
    return {name,
            [permission](const CallContext &c, QString &m) {
                return c.svc.uploadSupplier(QStringLiteral("cs"), c.folder, QStringLiteral("Never"), permission, m);
            },
            293101, nullptr, "Supplied permission ....... INVALID"};
}

// The message of a call given a role that is neither customer nor supplier.
const char kNoRole[] = "No role indicated!";

INSTANTIATE_TEST_SUITE_P(
    Rows, SendsNothing,
    ::testing::Values(
        invalidUploadPermission("UploadWithPermission8", 8), invalidUploadPermission("UploadWithPermission0", 0),
        invalidUploadPermission("UploadWithPermission16", 16),
        RefusalRow{"UploadOfAMissingConstraintSetFolder",
                   [](const CallContext &c, QString &m) {
                       return c.svc.uploadSupplier(QStringLiteral("absent"), c.empty, QStringLiteral("X"), 4, m);
                   },
                   293125, nullptr, "\" ....... DOES NOT EXIST"},
        RefusalRow{"FolderUploadOfAMissingFolder",
                   [](const CallContext &c, QString &m) {
                       return c.svc.uploadSupplier(QStringLiteral("absent"), c.empty, false, m);
                   },
                   293125, nullptr, "does not exist!"},
        RefusalRow{"PermissionOutsideTheTable",
                   [](const CallContext &c, QString &m) {
                       return c.svc.setSupplierPermission(QStringLiteral("Standard 4L"), 8, m);
                   },
                   293101, nullptr, nullptr},
        RefusalRow{"SupplierListForAnUnknownRole",
                   [](const CallContext &c, QString &m) {
                       AllClassificationSets sets;
                       return c.svc.downloadableSupplierList(sets, FabnetRole(2), m);
                   },
                   0, kNoRole, nullptr},
        RefusalRow{"BinaryDownloadForAnUnknownRole",
                   [](const CallContext &c, QString &m) {
                       QString updateDate, tenantId;
                       QByteArray data;
                       int permission = -1;
                       const int status = c.svc.downloadSupplierBinaryBuffer(
                           QString(), QStringLiteral("Flex 2L"), FabnetRole(7), updateDate, data, tenantId,
                           permission, m);
                       EXPECT_EQ(permission, 0);
                       EXPECT_TRUE(data.isEmpty());
                       return status;
                   },
                   293101, kNoRole, nullptr},
        RefusalRow{"DownloadForANegativeRole",
                   [](const CallContext &c, QString &m) {
                       QString updateDate, text;
                       return c.svc.downloadSupplier(QString(), QStringLiteral("Flex 2L"), FabnetRole(-1), updateDate,
                                                     text, m);
                   },
                   293101, kNoRole, nullptr},
        // Whether a profile is newer needs its data too: the same failure, not "not updated".
        RefusalRow{"IsUpdatedForAnUnknownRole",
                   [](const CallContext &c, QString &m) {
                       bool updated = true;
                       const int status = c.svc.isSupplierUpdated(QString(), QStringLiteral("Flex 2L"), FabnetRole(5),
                                                                  QStringLiteral("2020-01-01T00:00:00Z"), updated, m);
                       EXPECT_FALSE(updated);
                       return status;
                   },
                   293101, kNoRole, nullptr}),
    caseName<RefusalRow>);

} // namespace
