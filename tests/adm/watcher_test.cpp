#include "account_requests.h"
#include "eventually.h"
#include "log_capture.h"
#include "signin_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

const char *const kRefreshPath = "/vez/api/v1/users-manager/users/tenant-0001/user-0001/refreshToken";
const char *const kUserReadPath = "/vez/api/v1/users-manager/users/tenant-0001/user-0001";

// The watcher on a short cycle, so that a test sees it work instead of
// waiting out the production interval.
class WatcherTest : public SignInTest
{
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        env.set("TND_WATCHER_INTERVAL_MS", "50");
    }

    // The watcher of the open session renews a user token that is close to
    // expiry: proof that it runs, not merely that a thread exists.
    void expectWatcherRenews()
    {
        ASSERT_TRUE(svc->isThreadRunning());
        const int before = requestsTo(kRefreshPath);
        svc->askPermission();
        AdmWebService::mAccessData.tenantTokenExpiry =
            QString::number(QDateTime::currentSecsSinceEpoch() + 60);
        svc->releasePermission();
        EXPECT_TRUE(eventually([&] { return requestsTo(kRefreshPath) > before; }, 5000))
            << "the watcher of the new session never renewed";
        EXPECT_TRUE(svc->getLoginStatus());
        EXPECT_TRUE(svc->isThreadRunning());
    }

    void logout()
    {
        bool loggedOut = false;
        QString message;
        ASSERT_EQ(svc->doLogout(loggedOut, message), 0) << message.toStdString();
        ASSERT_TRUE(browser->waitIdle(5000));
    }
};

TEST_F(WatcherTest, RunsAfterASignInThatFollowsALogoutWithNoSession)
{
    bool loggedOut = false;
    QString message;
    ASSERT_EQ(svc->doLogout(loggedOut, message), 0); // nothing open: only wakes the watcher
    signIn(TenantConnection);
    expectWatcherRenews();
}

TEST_F(WatcherTest, RunsAfterASignInThatFollowsALogoutDuringACheck)
{
    signIn(TenantConnection);
    ASSERT_TRUE(svc->isThreadRunning());

    // Holding the session lock keeps the watcher in its check while the
    // logout arrives.
    std::atomic<bool> held{false};
    std::thread holder([&] {
        svc->askPermission();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        svc->releasePermission();
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    logout();
    holder.join();

    signIn(TenantConnection);
    expectWatcherRenews();
}

TEST_F(WatcherTest, RunsAfterASignInThatFollowsAFailedRenewal)
{
    signIn(TenantConnection);
    LogCapture log;
    peer().scriptOnce("POST", kRefreshPath, replyWith(400, "{}"));
    svc->askPermission();
    AdmWebService::mAccessData.tenantTokenExpiry = QString::number(QDateTime::currentSecsSinceEpoch() + 60);
    svc->releasePermission();

    // The renewal fails, the watcher logs the session out and ends.
    ASSERT_TRUE(eventually([&] { return !svc->isThreadRunning(); }, 5000));
    EXPECT_FALSE(svc->getLoginStatus());
    EXPECT_TRUE(log.contains("Tenant TND: supplied user id ....... INVALID.")) << log.all();
    EXPECT_TRUE(log.contains("Expiration Check thread ....... FORCIBLY COMPLETED.")) << log.all();
    ASSERT_TRUE(browser->waitIdle(5000));

    signIn(TenantConnection);
    expectWatcherRenews();
}

TEST_F(WatcherTest, SignInRightAfterLogoutKeepsOneWatcher)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        signIn(TenantConnection);
        logout();
    }
    signIn(TenantConnection);
    expectWatcherRenews();
}

// Host calls beside a watcher that renews both tokens on every cycle: run
// under the race checker, this shows the session data shared correctly.
TEST_F(WatcherTest, HostCallsBesideAWatcherThatRenewsEveryCycle)
{
    peer().backend().setTokenLifetime(300); // always within the renewal margin
    signIn(TenantConnection);
    const int renewalsBefore = requestsTo(kRefreshPath);
    for (int i = 0; i < 40; ++i) {
        QList<GenUserDescr> users;
        svc->rqstData().userId = QStringLiteral("user-0001");
        ASSERT_EQ(svc->callService<GetUserDataRqst>(users), 0) << "call " << i;
        ASSERT_EQ(users.size(), 1);
        if (i % 10 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // A renewal the watcher has begun may still be on its way to the peer.
    EXPECT_TRUE(eventually([&] { return requestsTo(kRefreshPath) > renewalsBefore; }, 5000));
    EXPECT_EQ(requestsTo(kUserReadPath), 40);
    EXPECT_TRUE(svc->isThreadRunning());
    logout();
    EXPECT_TRUE(eventually([&] { return !svc->isThreadRunning(); }, 3000));
}

} // namespace
