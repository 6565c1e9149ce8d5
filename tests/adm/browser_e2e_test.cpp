#include "fresh_process.h"
#include "signin_fixture.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

class RealBrowserTest : public SignInTest
{
protected:
    // A real browser may take seconds to start on a busy machine.
    const char *waitSeconds() const override { return "30"; }

    void SetUp() override
    {
        SignInTest::SetUp();
        browser.reset(); // no handler: pages go to BROWSER
        if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
            GTEST_SKIP() << "chromium is not installed";
        env.set("BROWSER", HEADLESS_BROWSER_PATH);
        env.set("TND_SERVICE_TIMEOUT", "30");
    }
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
