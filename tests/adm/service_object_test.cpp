/*
 * Tests of the service object: concurrent first calls to GetInstance give one shared instance
 * whose wait limit comes from TND_SERVICE_TIMEOUT in seconds, and an oversized setting clamps to
 * INT_MAX. freeAccessData empties the access fields but keeps the machine-token expiries, and
 * getRqstData hands out a copy detached from rqstData.
 */
#include "adm_web_service.h"
#include "env_guard.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

namespace {

// The service reads the wait limit when it is created: each of these runs
// as the first user of the service in a fresh process.
TEST(ServiceObjectTest, CreatedOnceFromAnyThreadWithItsWaitLimit)
{
    if (!inFreshProcess())
        return;
    EnvGuard env("TND_SERVICE_TIMEOUT", "30");
    std::vector<AdmWebService *> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Eight threads race to be the first caller; each recorded pointer, and a later call from this
    // thread, must be the same instance.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[size_t(i)] = AdmWebService::GetInstance(); });
    for (std::thread &t : threads)
        t.join();
    for (AdmWebService *p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(AdmWebService::GetInstance(), seen[0]);
    // The setting of 30 seconds is held as 30000 milliseconds.
    EXPECT_EQ(seen[0]->waitTimeout(), 30000);
}

// A setting beyond an int of milliseconds is clamped rather than overflowed.
TEST(ServiceObjectTest, HugeWaitLimitIsClamped)
{
    if (!inFreshProcess())
        return;
    EnvGuard env("TND_SERVICE_TIMEOUT", "99999999");
    AdmWebService *svc = AdmWebService::GetInstance();
    // 99999999 seconds times 1000 exceeds INT_MAX (2147483647), so the limit stops at INT_MAX.
    EXPECT_EQ(svc->waitTimeout(), INT_MAX);
}

TEST(ServiceObjectTest, FreeAccessDataKeepsOnlyTheMachineExpiries)
{
    GenAccessData &a = AdmWebService::mAccessData;
    QString *fields[] = {&a.tenantId, &a.ownerTenantId, &a.tenantAccessToken, &a.fabnetAccessToken, &a.tenantHostId,
                         &a.tenantQueryHostId, &a.tenantM2MToken, &a.fabnetM2MToken, &a.userId,
                         &a.tenantTokenExpiry, &a.fabnetTokenExpiry, &a.tenantM2MExpiry, &a.fabnetM2MExpiry,
                         &a.idToken, &a.manufacturerName};
    for (QString *f : fields)
        *f = QStringLiteral("set");
    AdmWebService::freeAccessData();
    for (QString *f : fields) {
        // Of the fifteen fields, only these two keep "set"; the other thirteen must end empty.
        const bool kept = f == &a.tenantM2MExpiry || f == &a.fabnetM2MExpiry;
        EXPECT_EQ(f->isEmpty(), !kept);
    }
}

TEST(ServiceObjectTest, RequestContextCopyIsIndependent)
{
    AdmWebService *svc = AdmWebService::GetInstance();
    svc->rqstData().hostId = QStringLiteral("original");
    // Edits to the copy, including a new names entry, must leave the service's own request data
    // unchanged.
    RequestData copy = svc->getRqstData();
    copy.hostId = QStringLiteral("changed");
    copy.names << QStringLiteral("x");
    EXPECT_EQ(svc->rqstData().hostId, QStringLiteral("original"));
    EXPECT_TRUE(svc->rqstData().names.isEmpty());
}

} // namespace
