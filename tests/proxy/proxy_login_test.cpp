#include "account_requests.h"
#include "connect_data.h"
#include "eventually.h"
#include "parts_requests.h"
#include "proxy_common_p.h"
#include "signin_fixture.h"
#include "webservices_proxy.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

const char *const kTenantM2M = "/tndservices/rest/users/token/users";
const char *const kUsersPath = "/vez/api/v1/users-manager/users/tenant-0001/user-0001";
const char *const kCpnUsagePath = "/tnd/api/v1/parts/tenants/tenant-0001/cpns/usage";

class ProxyLoginTest : public SignInTest
{
protected:
    void loginThroughTheFlatApi(unsigned char mode, const webservices__connect_data &data)
    {
        ASSERT_EQ(webservices__proxy_login(mode, &data), 0);
        ASSERT_TRUE(browser->waitIdle(5000));
    }

    // A query through the flat frame that writes its own inputs, as every
    // parts-library query does.
    int queryUserData(QList<GenUserDescr> &users)
    {
        return ws::proxy::runQuery<GetUserDataRqst>(users, [](RequestData &d) {
            d.hostId = AdmWebService::mAccessData.tenantQueryHostId;
            d.version = QStringLiteral("REQ-3");
            d.userId = QStringLiteral("user-0001");
        });
    }

    void expectQueryInputsKept()
    {
        const RequestData &d = svc->rqstData();
        EXPECT_EQ(d.hostId, QStringLiteral("QUERY-1"));
        EXPECT_EQ(d.version, QStringLiteral("REQ-3"));
    }
};

TEST_F(ProxyLoginTest, ConnectDataFieldsGoWhereTheyBelong)
{
    loginThroughTheFlatApi(1, kConnect);
    EXPECT_EQ(svc->hostId(), QStringLiteral("HOST-0"));
    EXPECT_EQ(svc->version(), QStringLiteral("VER-2"));
    EXPECT_EQ(svc->transportVersion(), QStringLiteral("TV-4"));
    EXPECT_EQ(svc->timeStamp(), QStringLiteral("TS-5"));
    EXPECT_EQ(AdmWebService::mAccessData.tenantHostId, QStringLiteral("HOST-0"));
    EXPECT_EQ(AdmWebService::mAccessData.tenantQueryHostId, QStringLiteral("QUERY-1"));

    // And on the wire: the machine token is asked for with fields 0, 2, 4, 5.
    ASSERT_EQ(requestsTo(kTenantM2M), 1);
    for (const sandbox::JournalEntry &e : peer().journal()) {
        if (e.path != kTenantM2M)
            continue;
        EXPECT_EQ(e.body, "HOST-0");
        EXPECT_EQ(e.header("Version"), "VER-2");
        EXPECT_EQ(e.header("transportVersion"), "TV-4");
        EXPECT_EQ(e.header("Build"), "TS-5");
    }

    // A Fabnet sign-in keeps the saved tenant strings as they were.
    const webservices__connect_data fabnet = {"F-0", "F-1", "F-2", "F-3", "F-4", "F-5", "F-6"};
    loginThroughTheFlatApi(0, fabnet);
    EXPECT_EQ(svc->connectionType(), FabnetConnection);
    EXPECT_EQ(AdmWebService::mAccessData.tenantHostId, QStringLiteral("HOST-0"));
    EXPECT_EQ(AdmWebService::mAccessData.tenantQueryHostId, QStringLiteral("QUERY-1"));
}

// A machine token renewed inside the send loop is fetched with the sign-in's
// identification, and the query still goes out with its own inputs.
TEST_F(ProxyLoginTest, QueryInputsSurviveARenewalInTheSendLoop)
{
    loginThroughTheFlatApi(1, kConnect);
    peer().clearJournal();
    svc->askPermission();
    AdmWebService::mAccessData.tenantM2MExpiry = QString::number(QDateTime::currentSecsSinceEpoch() + 60);
    svc->releasePermission();

    QList<GenUserDescr> users;
    ASSERT_EQ(queryUserData(users), 0);
    EXPECT_EQ(users.size(), 1);
    ASSERT_EQ(requestsTo(kTenantM2M), 1);
    EXPECT_EQ(peer().journal().front().body, "HOST-0");
    expectQueryInputsKept();
}

TEST_F(ProxyLoginTest, QueryInputsSurviveAReloginInTheSendLoop)
{
    loginThroughTheFlatApi(1, kConnect);
    peer().clearJournal();
    peer().scriptOnce("GET", kUsersPath, replyWith(401, "{}"));

    QList<GenUserDescr> users;
    ASSERT_EQ(queryUserData(users), 0);
    EXPECT_EQ(users.size(), 1);
    EXPECT_EQ(requestsTo(kTenantM2M), 1); // the re-login
    EXPECT_EQ(requestsTo(kUsersPath), 2);
    expectQueryInputsKept();
}

// On the wire: both attempts of a tenant query, around a renewal and a
// re-login, carry the "hostid" the query wrote (connect-data field 1).
TEST_F(ProxyLoginTest, EveryAttemptCarriesTheQuerysHostId)
{
    loginThroughTheFlatApi(1, kConnect);
    peer().clearJournal();
    const char *const manufacturers = "/tnd/api/v1/manufacturers/tenants/tenant-0001";
    peer().scriptOnce("GET", manufacturers, replyWith(401, "{}"));
    peer().scriptOnce("GET", manufacturers, replyWith(200, R"([{"id":"ACME"}])"));
    svc->askPermission();
    AdmWebService::mAccessData.tenantM2MExpiry = QString::number(QDateTime::currentSecsSinceEpoch() + 60);
    svc->releasePermission();

    QList<GenManufacturerData> list;
    ASSERT_EQ(ws::proxy::runQuery<GetAllManufacturersRqst>(list, [](RequestData &d) {
                  d.hostId = AdmWebService::mAccessData.tenantQueryHostId;
              }),
              0);
    ASSERT_TRUE(browser->waitIdle(5000));
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(requestsTo(kTenantM2M), 2); // the renewal, then the re-login
    int attempts = 0;
    for (const sandbox::JournalEntry &e : peer().journal()) {
        if (e.path == kTenantM2M) {
            EXPECT_EQ(e.body, "HOST-0");
        }
        if (e.path != manufacturers)
            continue;
        ++attempts;
        EXPECT_EQ(e.header("hostid"), "QUERY-1") << "attempt " << attempts;
    }
    EXPECT_EQ(attempts, 2);
}

// Parts-library queries on the host's thread while the host logs the
// session out on another: each query copies the saved tenant strings under
// the session lock, so the logout's clearing never meets a copy in progress
// (the race checker reported the unlocked copy here). A query presents the
// saved query identity, or nothing once a logout has cleared it; after a
// logout the queries fail (no tenant) until the host signs in again.
TEST_F(ProxyLoginTest, QueriesBesideLogouts)
{
    loginThroughTheFlatApi(1, kConnect);
    peer().script("GET", kCpnUsagePath, replyWith(200, "true"));
    peer().clearJournal();

    // The host's thread queries without pause; it is held at the gate only
    // while the test signs in again, which is not what is under test.
    std::mutex gate;
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    std::vector<int> statuses;
    std::thread host([&] {
        while (!stop) {
            std::lock_guard<std::mutex> held(gate);
            int inUse = -1;
            statuses.push_back(webservices__proxy_get_parts_by_cpn_inuse(&inUse));
            ++queries;
        }
    });
    struct Joiner
    {
        std::atomic<bool> &stop;
        std::thread &thread;
        ~Joiner()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } joiner{stop, host};
    const auto moreQueries = [&](int n) {
        const int before = queries;
        return eventually([&] { return queries >= before + n; }, 10000);
    };

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(moreQueries(3));
        ASSERT_EQ(webservices__proxy_logout(), 0);
        ASSERT_TRUE(browser->waitIdle(5000));
        ASSERT_TRUE(moreQueries(3));
        std::lock_guard<std::mutex> held(gate);
        loginThroughTheFlatApi(1, kConnect);
    }
    ASSERT_TRUE(moreQueries(3));
    stop = true;
    host.join();

    EXPECT_EQ(std::set<int>(statuses.begin(), statuses.end()), (std::set<int>{0, 293107}));
    std::set<std::string> presented;
    for (const sandbox::JournalEntry &e : peer().journal()) {
        if (e.path == kCpnUsagePath || e.path == "/tnd/api/v1/parts/tenants//cpns/usage")
            presented.insert(e.header("hostid"));
    }
    EXPECT_EQ(presented, (std::set<std::string>{"", "QUERY-1"}));
}

} // namespace
