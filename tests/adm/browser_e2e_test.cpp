#include "eventually.h"
#include "fresh_process.h"
#include "signin_fixture.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

class RealBrowserTest : public SignInTest
{
protected:
    // A real browser may take seconds to start on a busy machine. Only the
    // fresh process of the test creates its service with that wait: the
    // service of the process that starts it serves the other tests too.
    const char *waitSeconds() const override { return isFreshProcess() ? "30" : SignInTest::waitSeconds(); }

    void SetUp() override
    {
        SignInTest::SetUp();
        browser.reset(); // no handler: pages go to BROWSER
        if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
            GTEST_SKIP() << "chromium is not installed";
        env.set("BROWSER", HEADLESS_BROWSER_PATH);
        env.set("TND_SERVICE_TIMEOUT", "30");
        ASSERT_TRUE(QDir().mkpath(browserRuns()));
        env.set("HEADLESS_BROWSER_RUNS", browserRuns().toStdString());
    }

    // The browser outlives the sign-out by a moment (it renders the last
    // page): its throw-away profile must be gone before the test ends.
    void TearDown() override
    {
        EXPECT_TRUE(eventually([this] { return QDir(browserRuns()).isEmpty(); }, 30000))
            << "the browser is still running";
        SignInTest::TearDown();
    }

    QString browserRuns() const { return ownDir.filePath(QStringLiteral("browser-runs")); }
};

// Chromium opens extra connections of its own (pre-connects, favicon); the
// round trip must still complete both ways.
TEST_F(RealBrowserTest, TenantSignInAndOutThroughChromium)
{
    // The service takes its 30 s wait when it is created: first in a process of its own.
    if (!inFreshProcess(100000))
        return;
    bool done = false;
    QString key, message;
    svc->connectionType() = TenantConnection;
    ASSERT_EQ(svc->doLogin(done, key, message), 0) << message.toStdString();
    EXPECT_TRUE(done);
    EXPECT_TRUE(svc->getLoginStatus());
    ASSERT_EQ(svc->doLogout(done, message), 0) << message.toStdString();
    EXPECT_TRUE(done);
    EXPECT_FALSE(svc->getLoginStatus());
}

} // namespace
