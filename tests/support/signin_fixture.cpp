#include "signin_fixture.h"

#include <regex>

QTemporaryDir *SignInTest::suiteDir = nullptr;

void SignInTest::SetUp()
{
    SandboxTest::SetUp();
    // The service reads these once, when it is created.
    if (!suiteDir)
        suiteDir = new QTemporaryDir;
    env.set("TND_SERVICE_TIMEOUT", waitSeconds());
    setenv("GEN_DIR_2", (suiteDir->path() + "/dir2").toStdString().c_str(), 1);
    env.set("GEN_SHARE_DIR", (suiteDir->path() + "/share").toStdString());
    env.unset("BROWSER");

    svc = AdmWebService::GetInstance();
    ASSERT_NE(svc, nullptr);
    // A watcher left by an earlier test may be checking: the session state
    // is written under the session lock, as the watcher reads it.
    svc->askPermission();
    for (ConnectionType mode : {FabnetConnection, TenantConnection}) {
        svc->connectionType() = mode;
        svc->clearConnectStatus();
    }
    AdmWebService::mAccessData = GenAccessData();
    svc->rqstData() = RequestData();
    svc->connectionType() = TenantConnection;
    svc->hostId() = QStringLiteral("host-42");
    svc->version() = QStringLiteral("9.1");
    svc->transportVersion() = QStringLiteral("3");
    svc->timeStamp() = QStringLiteral("2024/03/05 14:07:09");
    svc->releasePermission();
    browser = std::make_unique<TestBrowser>(peer().caFile());
}

void SignInTest::TearDown()
{
    if (browser)
        browser->waitIdle(5000);
    browser.reset();
    // Stops the watcher thread; no session is open any more, so nothing is sent.
    svc->askPermission();
    for (ConnectionType mode : {FabnetConnection, TenantConnection}) {
        svc->connectionType() = mode;
        svc->clearConnectStatus();
    }
    svc->releasePermission();
    bool loggedOut = false;
    QString message;
    svc->doLogout(loggedOut, message);
    SandboxTest::TearDown();
}

void SignInTest::signIn(ConnectionType mode)
{
    svc->connectionType() = mode;
    bool loggedIn = false;
    QString key, message;
    ASSERT_EQ(svc->doLogin(loggedIn, key, message), 0) << message.toStdString();
    ASSERT_TRUE(loggedIn);
    ASSERT_TRUE(browser->waitIdle(5000));
}

int SignInTest::requestsTo(const std::string &pathPattern) const
{
    const std::regex re(pathPattern);
    int n = 0;
    for (const sandbox::JournalEntry &e : const_cast<SignInTest *>(this)->peer().journal())
        n += std::regex_match(e.path, re) ? 1 : 0;
    return n;
}
