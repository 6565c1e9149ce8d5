#include "signin_fixture.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>

#include <regex>

void SignInTest::SetUp()
{
    SandboxTest::SetUp();
    ASSERT_TRUE(ownDir.isValid());
    // The service reads the wait limit once, when it is created; the numbered
    // folder of its stored tenant id too (the test main gives each process
    // its own).
    env.set("TND_SERVICE_TIMEOUT", waitSeconds());
    env.set("GEN_SHARE_DIR", ownDir.filePath(QStringLiteral("share")).toStdString());
    env.unset("BROWSER");

    svc = AdmWebService::GetInstance();
    ASSERT_NE(svc, nullptr);
    forgetStoredTenantId();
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
    if (!svc) {
        SandboxTest::TearDown();
        return;
    }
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
    forgetStoredTenantId();
    SandboxTest::TearDown();
}

// The stored tenant id lives as long as the process: no test may find the one
// an earlier test left.
void SignInTest::forgetStoredTenantId()
{
    if (!svc->tenantIdFile().isEmpty())
        QFile::remove(svc->tenantIdFile());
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

long long SignInTest::msSinceLastAnswer()
{
    long long last = 0;
    for (const sandbox::JournalEntry &e : peer().journal())
        last = std::max(last, e.answeredAtMs);
    return last > 0 ? QDateTime::currentMSecsSinceEpoch() - last : -1;
}

long long SignInTest::longestQuietAfterAnswers()
{
    const long long now = QDateTime::currentMSecsSinceEpoch();
    const std::vector<sandbox::JournalEntry> journal = peer().journal();
    long long longest = 0;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].answeredAtMs == 0)
            continue;
        const long long next = i + 1 < journal.size() ? journal[i + 1].receivedAtMs : now;
        longest = std::max(longest, next - journal[i].answeredAtMs);
    }
    return longest;
}
