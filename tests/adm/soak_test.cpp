// A long stretch of ordinary use: host threads taking turns with queries,
// the watcher renewing on a short cycle, one expired token in the middle.
// Nothing may fail, the session may sign in again only once, and memory must
// stay flat.
#include "memory_probe.h"
#include "sanitizers.h"
#include "signin_fixture.h"
#include "webservices_proxy.h"

#include <gen_host.h>

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char *const kTokenPath = "/vez/api/v1/users-manager/token";
const char *const kRefreshPath = "/vez/api/v1/users-manager/users/tenant-0001/user-0001/refreshToken";
const char *const kQueryPath = "/tnd/api/v1/manufacturers/tenants/tenant-0001";

// SOAK_QUERIES overrides; the sanitizer build runs fewer to stay within two
// minutes on a shared machine.
int queryCount()
{
    const QByteArray setting = qgetenv("SOAK_QUERIES");
    bool ok = false;
    const int n = setting.toInt(&ok);
    if (ok && n >= 200)
        return n;
    return kSanitized ? 400 : 1000;
}

class SoakTest : public SignInTest
{
protected:
    const char *waitSeconds() const override { return "10"; }
    void SetUp() override
    {
        SignInTest::SetUp();
        env.set("TND_WATCHER_INTERVAL_MS", qEnvironmentVariable("SOAK_WATCHER_MS", "100").toStdString());
    }
};

// The host frees the records and each one's attribute lists.
int allManufacturers()
{
    webservices__manufacturers_resp r;
    std::memset(&r, 0, sizeof r);
    const int status = webservices__proxy_get_all_manufacturers(&r);
    for (int i = 0; i < r.num; ++i) {
        gen__mem_free(r.manufacturers[i].systemAttributes.attributes, 1, __FILE__, __LINE__);
        gen__mem_free(r.manufacturers[i].userAttributes.attributes, 1, __FILE__, __LINE__);
    }
    gen__mem_free(r.manufacturers, 1, __FILE__, __LINE__);
    return status;
}

TEST_F(SoakTest, QueriesFromTakingTurnsHostsBesideTheWatcher)
{
    const int total = queryCount();
    const int expireAt = total / 2;
    const int hosts = qEnvironmentVariableIntValue("SOAK_HOSTS") > 0 ? qEnvironmentVariableIntValue("SOAK_HOSTS") : 4;
    // Due for renewal two seconds after each renewal (the margin is 600 s):
    // the watcher and the queries' own checks renew it all along the run.
    peer().backend().setTokenLifetime(602);
    signIn(TenantConnection);
    if (HasFatalFailure())
        return;

    // The peer's journal would grow with every request: count and clear it
    // every hundred queries, under the session lock so that no renewal is
    // journaled between the count and the clearing.
    int queries = 0, signIns = 0, renewals = 0;
    auto tally = [&] {
        svc->askPermission();
        queries += requestsTo(kQueryPath);
        signIns += requestsTo(kTokenPath);
        renewals += requestsTo(kRefreshPath);
        peer().clearJournal();
        svc->releasePermission();
    };

    std::mutex turn; // hosts call the session one at a time
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    long residentAt100 = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 msAt100 = 0;

    auto host = [&] {
        for (;;) {
            std::lock_guard<std::mutex> lock(turn);
            const int i = next++;
            if (i >= total)
                return;
            if (i == expireAt) {
                // The service stops honouring the user token; the watcher is
                // told it is far from expiry, so only the query can notice.
                svc->askPermission();
                peer().backend().expireToken(AdmWebService::mAccessData.tenantAccessToken.toStdString());
                AdmWebService::mAccessData.tenantTokenExpiry =
                    QString::number(QDateTime::currentSecsSinceEpoch() + 86400);
                svc->releasePermission();
            }
            const int status = allManufacturers();
            if (status != 0 && failures++ < 5)
                ADD_FAILURE() << "query " << i << ": status " << status;
            if (i % 100 == 0) {
                tally();
                if (qEnvironmentVariableIsSet("SOAK_TRACE"))
                    std::printf("soak: query %d, resident %ld KiB\n", i, ws_test::residentKb());
            }
            if (i == 100) {
                residentAt100 = ws_test::residentKb();
                msAt100 = clock.elapsed();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int h = 0; h < hosts; ++h)
        threads.emplace_back(host);
    for (std::thread &t : threads)
        t.join();
    const qint64 ms = clock.elapsed();
    const long residentAtEnd = ws_test::residentKb();
    ASSERT_TRUE(browser->waitIdle(5000));
    tally();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(queries, total + 1); // the one 401 is sent again
    EXPECT_EQ(signIns, 2);         // the sign-in and one re-login
    EXPECT_GT(renewals, 0);
    EXPECT_TRUE(svc->isThreadRunning());

    const double growth = residentAt100 > 0 ? 100.0 * double(residentAtEnd - residentAt100) / residentAt100 : 0;
    std::printf("soak: %d queries, %d hosts, %lld ms (%.2f ms/query after query 100), %d renewals\n", total, hosts,
                static_cast<long long>(ms), double(ms - msAt100) / (total - 101), renewals);
    std::printf("soak: resident at query 100 = %ld KiB, at the end = %ld KiB, growth %.2f %% (%s)\n",
                residentAt100, residentAtEnd, growth, "goal 5 %");
    // The allocator settles for a while after query 100 (a few per cent,
    // tapering off), and the sanitizer keeps freed memory in quarantine: the
    // bounds catch a leak of some kilobytes per query, bench/p4_soak.sh
    // reports the figure against its 5 % goal.
    if (kSanitized)
        EXPECT_LT(residentAtEnd - residentAt100, 256L * 1024);
    else
        EXPECT_LE(growth, 20.0);
}

} // namespace
