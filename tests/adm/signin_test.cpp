#include "account_requests.h"
#include "encrypted_storage.h"
#include "eventually.h"
#include "log_capture.h"
#include "named_rows.h"
#include "signin_fixture.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

const char *const kTenantM2M = "/tndservices/rest/users/token/users";
const char *const kFabnetM2M = "/tndservices/rest/users/M2M2";
const char *const kTokenPath = "/vez/api/v1/users-manager/token";
const char *const kUsersPath = "/vez/api/v1/users-manager/users/tenant-0001/user-0001";
const char *const kLogoutPath = "/vez/api/v1/users-manager/logout/.*";

QString nowPlus(qint64 seconds)
{
    return QString::number(QDateTime::currentSecsSinceEpoch() + seconds);
}

bool containsText(const std::vector<std::string> &pages, const std::string &text)
{
    for (const std::string &p : pages)
        if (p.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(SignInTest, TenantSignInAndOut)
{
    signIn(TenantConnection);
    const GenAccessData &a = AdmWebService::mAccessData;
    EXPECT_TRUE(svc->getLoginStatus());
    EXPECT_EQ(a.tenantId, QStringLiteral("tenant-0001"));
    EXPECT_EQ(a.ownerTenantId, a.tenantId);
    EXPECT_EQ(a.userId, QStringLiteral("user-0001"));
    EXPECT_FALSE(a.tenantAccessToken.isEmpty());
    EXPECT_FALSE(a.tenantM2MToken.isEmpty());
    EXPECT_GT(a.tenantTokenExpiry.toLongLong(), QDateTime::currentSecsSinceEpoch());
    EXPECT_TRUE(a.fabnetAccessToken.isEmpty());
    EXPECT_TRUE(containsText(browser->pages(), "You have successfully connected to TND Content Services."));
    EXPECT_EQ(requestsTo(kTenantM2M), 1);
    EXPECT_EQ(requestsTo(kFabnetM2M), 0);

    bool loggedOut = false;
    QString message;
    ASSERT_EQ(svc->doLogout(loggedOut, message), 0) << message.toStdString();
    ASSERT_TRUE(browser->waitIdle(5000));
    EXPECT_TRUE(loggedOut);
    EXPECT_FALSE(svc->getLoginStatus());
    EXPECT_TRUE(a.tenantAccessToken.isEmpty());
    EXPECT_TRUE(a.tenantId.isEmpty());
    EXPECT_FALSE(a.tenantM2MExpiry.isEmpty()); // the two machine-token expiries survive
    EXPECT_TRUE(containsText(browser->pages(), "You have successfully logged out of TND Content Services."));
    EXPECT_EQ(svc->connectionType(), TenantConnection);
}

TEST_F(SignInTest, FabnetSignInReadsUserAndCompanyAndKeepsTenantId)
{
    svc->connectionType() = FabnetConnection;
    bool loggedIn = false;
    QString key, message;
    ASSERT_EQ(svc->doLogin(loggedIn, key, message), 0) << message.toStdString();
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(key, QStringLiteral("ada@example.test"));
    EXPECT_EQ(AdmWebService::mAccessData.manufacturerName, QStringLiteral("Sandbox Fabrication Ltd"));
    EXPECT_FALSE(AdmWebService::mAccessData.fabnetAccessToken.isEmpty());
    EXPECT_EQ(requestsTo(kFabnetM2M), 1);
    ASSERT_TRUE(browser->waitIdle(5000));
    EXPECT_TRUE(containsText(browser->pages(), "You have successfully logged in to Fabnet."));

    // The tenant id is kept encrypted between runs, readable without a session.
    ASSERT_FALSE(svc->tenantIdFile().isEmpty());
    QFile file(svc->tenantIdFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("tenant-0001"));
    bool loggedOut = false;
    ASSERT_EQ(svc->doLogout(loggedOut, message), 0);
    ASSERT_TRUE(browser->waitIdle(5000));
    EXPECT_TRUE(containsText(browser->pages(), "You have successfully logged out of Fabnet."));
    QString tenantId;
    peer().clearJournal();
    ASSERT_EQ(svc->getManufTenantId(tenantId, message), 0);
    EXPECT_EQ(tenantId, QStringLiteral("tenant-0001"));
    EXPECT_TRUE(peer().journal().empty());
}

TEST_F(SignInTest, SessionStateMachine)
{
    bool done = false;
    QString key, message;

    // None open: logout is a no-op that selects tenant mode.
    svc->connectionType() = FabnetConnection;
    ASSERT_EQ(svc->doLogout(done, message), 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(svc->connectionType(), TenantConnection);
    EXPECT_TRUE(peer().journal().empty());

    // Already open: login answers at once and sends nothing.
    signIn(TenantConnection);
    peer().clearJournal();
    ASSERT_EQ(svc->doLogin(done, key, message), 0);
    EXPECT_TRUE(done);
    EXPECT_TRUE(peer().journal().empty());

    // Both open: one Fabnet logout closes both.
    signIn(FabnetConnection);
    peer().clearJournal();
    ASSERT_EQ(svc->doLogout(done, message), 0);
    ASSERT_TRUE(browser->waitIdle(5000));
    EXPECT_EQ(requestsTo(kLogoutPath), 1);
    EXPECT_TRUE(containsText(browser->pages(), "You have successfully logged out of Fabnet and TND Content Services."));
    svc->connectionType() = TenantConnection;
    EXPECT_FALSE(svc->getLoginStatus());
    svc->connectionType() = FabnetConnection;
    EXPECT_FALSE(svc->getLoginStatus());
}

struct FailureCase
{
    const char *name;
    ConnectionType mode;
    std::function<void(sandbox::Server &, TestBrowser &)> arrange;
    int status;
};

using named_rows::operator<<;

class SignInFailureTest : public SignInTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(SignInFailureTest, FailsWithItsStatusAndStaysClosed)
{
    const FailureCase &c = GetParam();
    c.arrange(peer(), *browser);
    svc->connectionType() = c.mode;
    bool loggedIn = true;
    QString key, message;
    EXPECT_EQ(svc->doLogin(loggedIn, key, message), c.status);
    // Ends at the 3 s wait limit at the latest after the last exchange.
    const long long afterLastAnswer = msSinceLastAnswer();
    EXPECT_FALSE(loggedIn);
    EXPECT_FALSE(svc->getLoginStatus());
    EXPECT_EQ(message, AdmWebService::errorStr(c.status));
    EXPECT_GE(afterLastAnswer, 0);
    EXPECT_LT(afterLastAnswer, 8000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignInFailureTest,
    ::testing::Values(
        FailureCase{"BrowserNeverComes", TenantConnection,
                    [](sandbox::Server &, TestBrowser &b) { b.setBehaviour(TestBrowser::Behaviour::Ignore); },
                    293109},
        FailureCase{"MachineTokenReplyWithoutFivePairs", TenantConnection,
                    [](sandbox::Server &p, TestBrowser &) {
                        p.scriptOnce("POST", kTenantM2M, replyWith(200, R"({"token":"t","expiresAt":"1"})"));
                    },
                    293111},
        FailureCase{"TokenReplyWithoutRoles", TenantConnection,
                    [](sandbox::Server &p, TestBrowser &) {
                        p.scriptOnce("GET", kTokenPath, replyWith(200, R"({"tenantId":"T","accessToken":"A"})"));
                    },
                    293111},
        FailureCase{"FabnetMachineTokenForbidden", FabnetConnection,
                    [](sandbox::Server &p, TestBrowser &) {
                        p.scriptOnce("POST", kFabnetM2M, replyWith(403, R"({"error":"tenant"})"));
                    },
                    293148},
        FailureCase{"UserDataBadRequest", FabnetConnection,
                    [](sandbox::Server &p, TestBrowser &) {
                        p.scriptOnce("GET", kUsersPath, replyWith(400, "{}"));
                    },
                    293143}),
    caseName<FailureCase>);

// Where the page cannot be opened, no handler is registered and BROWSER is unset.
class NoBrowserTest : public SignInTest
{
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        browser.reset();
    }
};

TEST_F(NoBrowserTest, PageCannotBeOpened)
{
    for (const char *setting : {"", "/nonexistent/browser:/also/missing %s"}) {
        SCOPED_TRACE(setting);
        env.set("BROWSER", setting);
        bool loggedIn = true;
        QString key, message;
        EXPECT_EQ(svc->doLogin(loggedIn, key, message), 293129);
        EXPECT_FALSE(loggedIn);
        EXPECT_EQ(message, QStringLiteral("Could not open web page"));
    }
}

// Qt's messages while a sign-in runs; the handler in place before goes back afterwards.
class QtMessages
{
public:
    QtMessages() { sTexts.clear(); mOuter = qInstallMessageHandler(&QtMessages::record); }
    ~QtMessages() { qInstallMessageHandler(mOuter); }
    std::string all() const { return sTexts.join(QLatin1Char('\n')).toStdString(); }

private:
    static void record(QtMsgType, const QMessageLogContext &, const QString &text) { sTexts << text; }
    static QStringList sTexts;
    QtMessageHandler mOuter;
};
QStringList QtMessages::sTexts;

// A host without a GUI application whose BROWSER command opens the page hears nothing from Qt's desktop
// services on the way; with nothing there to open it, Qt's own warning still says why.
TEST_F(NoBrowserTest, BrowserSettingOpensThePageWithoutTheDesktopWarning)
{
    {
        QtMessages messages;
        env.set("BROWSER", TEST_BROWSER_PATH);
        bool loggedIn = false;
        QString key, message;
        ASSERT_EQ(svc->doLogin(loggedIn, key, message), 0) << message.toStdString();
        EXPECT_TRUE(loggedIn);
        EXPECT_EQ(messages.all().find("not a GUI application"), std::string::npos) << messages.all();
    }
    {
        QtMessages messages;
        env.set("BROWSER", "");
        bool loggedOut = true;
        QString message;
        EXPECT_EQ(svc->doLogout(loggedOut, message), 293129);
        EXPECT_NE(messages.all().find("Application is not a GUI application"), std::string::npos) << messages.all();
    }
}

TEST_F(SignInTest, ListenerPortIsFreeAgainAfterATimeout)
{
    browser->setBehaviour(TestBrowser::Behaviour::Ignore);
    bool loggedIn = false;
    QString key, message;
    ASSERT_EQ(svc->doLogin(loggedIn, key, message), 293109);
    browser->setBehaviour(TestBrowser::Behaviour::Browse);
    signIn(TenantConnection);
}

// Another program holding the redirect port would be handed the code: the
// attempt fails at once with 293115, no page is opened, and the log names
// the port. Sign-out is held to the same rule.
TEST_F(SignInTest, BusyRedirectPortOpensNoPage)
{
    const struct { ConnectionType mode; quint16 port; } rows[] = {{TenantConnection, 8888}, {FabnetConnection, 11100}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.port);
        QTcpServer holder;
        ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), row.port));
        svc->connectionType() = row.mode;
        bool loggedIn = true;
        QString key, message;
        LogCapture log;
        EXPECT_EQ(svc->doLogin(loggedIn, key, message), 293115);
        // No wait after the last exchange with the service (the machine token): a
        // wait for the browser would last the 3 s wait limit. Measured from the
        // peer's answer, so that a slow connection on a loaded machine does not count.
        const long long afterLastAnswer = msSinceLastAnswer();
        EXPECT_GE(afterLastAnswer, 0);
        EXPECT_LT(afterLastAnswer, 2000);
        EXPECT_FALSE(loggedIn);
        EXPECT_TRUE(browser->openedUrls().empty());
        EXPECT_EQ(requestsTo("/vez/api/v1/users-manager/login"), 0);
        const std::string named = "on port " + std::to_string(row.port);
        EXPECT_NE(log.all().find("Cannot listen to host \"127.0.0.1\" " + named), std::string::npos) << log.all();
        EXPECT_FALSE(holder.hasPendingConnections());
    }

    signIn(TenantConnection);
    const std::size_t pagesBefore = browser->openedUrls().size();
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 8888));
    bool loggedOut = true;
    QString message;
    EXPECT_EQ(svc->doLogout(loggedOut, message), 293115);
    EXPECT_FALSE(loggedOut);
    EXPECT_EQ(browser->openedUrls().size(), pagesBefore);
}

// The sealing of the Fabnet time stamp fails in the host library when its key
// file is unusable: the host gets a code of the status table, never the host
// library's own negative status, and nothing is sent.
TEST_F(SignInTest, UnusableKeyFileFailsFabnetSignInWithATableCode)
{
    env.set("GEN_ISEC_KEY_FILE", "/nonexistent/key.bin");
    svc->connectionType() = FabnetConnection;
    bool loggedIn = true;
    QString key, message;
    LogCapture log;
    EXPECT_EQ(svc->doLogin(loggedIn, key, message), 293101);
    EXPECT_EQ(message, AdmWebService::errorStr(293101));
    EXPECT_FALSE(loggedIn);
    EXPECT_EQ(requestsTo(kFabnetM2M), 0);
    EXPECT_NE(log.all().find("Encrypting the time stamp: host library status"), std::string::npos) << log.all();
}

// The test browser is registered for these schemes too, so a page that got
// past the library's check would be opened and recorded.
TEST_F(SignInTest, PagesOfOtherSchemesAreNeverOpened)
{
    struct Row { const char *url; const char *scheme; };
    const Row rows[] = {
        {"file:///etc/passwd", "file"},
        {"FILE:///etc/passwd", "file"},
        {"javascript:alert(1)", "javascript"},
        {"mailto:ada@example.test", "mailto"},
        {"vireo-app://open?cmd=x", "vireo-app"},
        {"ftp://127.0.0.1/pub", "ftp"},
    };
    struct Handlers
    {
        std::vector<QString> schemes;
        ~Handlers()
        {
            for (const QString &s : schemes)
                QDesktopServices::unsetUrlHandler(s);
        }
    } handlers;
    // Nothing is browsed: an opened page leaves the sign-in waiting for a
    // redirect that never comes, and the test fails on its status.
    browser->setBehaviour(TestBrowser::Behaviour::Ignore);
    for (const Row &row : rows) {
        const QString scheme = QString::fromLatin1(row.scheme);
        if (std::find(handlers.schemes.begin(), handlers.schemes.end(), scheme) == handlers.schemes.end()) {
            QDesktopServices::setUrlHandler(scheme, browser.get(), "open");
            handlers.schemes.push_back(scheme);
        }
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        peer().scriptOnce("GET", "/vez/api/v1/users-manager/login",
                          replyWith(200, std::string(R"({"loginUrl":")") + row.url + R"("})"));
        LogCapture log;
        bool loggedIn = true;
        QString key, message;
        EXPECT_EQ(svc->doLogin(loggedIn, key, message), 293129);
        EXPECT_FALSE(loggedIn);
        EXPECT_TRUE(browser->openedUrls().empty());
        EXPECT_TRUE(log.contains("not a web page address")) << log.all();
        EXPECT_FALSE(svc->getLoginStatus());
    }
}

// --- renewal -------------------------------------------------------------

class RenewalTest : public SignInTest
{
protected:
    int refresh()
    {
        svc->askPermission();
        const int status = svc->doRefresh();
        svc->releasePermission();
        return status;
    }
};

TEST_F(RenewalTest, EmptyMachineExpirySendsNothing)
{
    GenAccessData &a = AdmWebService::mAccessData;
    a.tenantTokenExpiry = nowPlus(-100);
    a.tenantAccessToken = QStringLiteral("old");
    EXPECT_EQ(refresh(), 0);
    EXPECT_TRUE(peer().journal().empty());
}

TEST_F(RenewalTest, ExpiryExactlySixHundredSecondsAheadIsRenewed)
{
    signIn(TenantConnection);
    GenAccessData &a = AdmWebService::mAccessData;
    const QString oldM2M = a.tenantM2MToken;
    const QString oldUser = a.tenantAccessToken;

    struct Row { const char *name; qint64 m2mAhead, userAhead; int m2mRequests, refreshRequests; };
    const Row rows[] = {
        {"both far", 3600, 3600, 0, 0},
        {"machine exactly 600", 600, 3600, 1, 0},
        {"user exactly 600", 3600, 600, 0, 1},
        {"user 601 ahead", 3600, 601, 0, 0},
        {"both past", -5, -5, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        peer().clearJournal();
        a.tenantM2MExpiry = nowPlus(row.m2mAhead);
        a.tenantTokenExpiry = nowPlus(row.userAhead);
        EXPECT_EQ(refresh(), 0);
        EXPECT_EQ(requestsTo(kTenantM2M), row.m2mRequests);
        EXPECT_EQ(requestsTo(".*/refreshToken"), row.refreshRequests);
    }
    EXPECT_NE(a.tenantM2MToken, oldM2M);
    EXPECT_NE(a.tenantAccessToken, oldUser);
    EXPECT_GT(a.tenantTokenExpiry.toLongLong(), QDateTime::currentSecsSinceEpoch() + 600);
}

// Instants of different lengths compare as numbers.
TEST_F(RenewalTest, ExpiryComparesAsNumber)
{
    signIn(TenantConnection);
    GenAccessData &a = AdmWebService::mAccessData;
    peer().clearJournal();
    a.tenantM2MExpiry = QStringLiteral("99999999999"); // far future, one digit longer than now
    a.tenantTokenExpiry = QStringLiteral("999999999");  // long past, one digit shorter
    EXPECT_EQ(refresh(), 0);
    EXPECT_EQ(requestsTo(kTenantM2M), 0);
    EXPECT_EQ(requestsTo(".*/refreshToken"), 1);
}

// A query that meets the service's 401 signs in once more and is sent again,
// once: what the re-login and the second answer make of it.
struct UnauthorizedRow
{
    const char *name;
    std::function<void(sandbox::Server &)> arrange;
    int status;
    int tokenRequests; // sign-ins (the token path) after the first 401
    int userRequests;  // -1: not counted
    int users;         // users read; -1: not looked at
    bool signedIn;     // checked where users are read
};

class UnauthorizedTest : public RenewalTest, public ::testing::WithParamInterface<UnauthorizedRow>
{
};

TEST_P(UnauthorizedTest, LeadsToOneReloginAtMost)
{
    const UnauthorizedRow &row = GetParam();
    signIn(TenantConnection);
    peer().clearJournal();
    row.arrange(peer());
    QList<GenUserDescr> users;
    svc->rqstData().userId = QStringLiteral("user-0001");
    EXPECT_EQ(svc->callService<GetUserDataRqst>(users), row.status);
    if (row.users >= 0) {
        ASSERT_EQ(users.size(), row.users);
    }
    EXPECT_EQ(requestsTo(kTokenPath), row.tokenRequests);
    if (row.userRequests >= 0) {
        EXPECT_EQ(requestsTo(kUsersPath), row.userRequests);
    }
    if (row.users >= 0) {
        EXPECT_EQ(svc->getLoginStatus(), row.signedIn);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Renewal, UnauthorizedTest,
    ::testing::Values(
        UnauthorizedRow{"OnceThenSuccess",
                        [](sandbox::Server &p) {
                            p.scriptOnce("GET", kUsersPath, replyWith(401, R"({"error":"expired"})"));
                        },
                        0, 1, 2, 1, true},
        UnauthorizedRow{"TwiceReturnsUnauthorizedAfterOneLogin",
                        [](sandbox::Server &p) { p.script("GET", kUsersPath, replyWith(401, "{}")); }, 293108, 1, 2,
                        -1, false},
        UnauthorizedRow{"FailingReloginReturnsItsOwnStatus",
                        [](sandbox::Server &p) {
                            p.scriptOnce("GET", kUsersPath, replyWith(401, "{}"));
                            p.scriptOnce("POST", kTenantM2M, replyWith(500, "{}"));
                        },
                        293113, 0, -1, -1, false}),
    caseName<UnauthorizedRow>);

// A 401 to the login page starts one re-login; the 401 inside it starts none.
TEST_F(RenewalTest, ReloginInsideAReloginStartsNoFurtherOne)
{
    peer().script("GET", "/vez/api/v1/users-manager/login", replyWith(401, "{}"));
    bool loggedIn = false;
    QString key, message;
    EXPECT_EQ(svc->doLogin(loggedIn, key, message), 293108);
    EXPECT_FALSE(loggedIn);
    EXPECT_EQ(requestsTo(kTenantM2M), 2);
    EXPECT_EQ(requestsTo("/vez/api/v1/users-manager/login"), 2);
}

TEST_F(RenewalTest, RefreshRefusedMapsToItsOwnStatus)
{
    signIn(TenantConnection);
    const struct { int http; int status; const char *line; } rows[] = {
        {400, 293143, "Tenant TND: supplied user id ....... INVALID."},
        {404, 293144, "Tenant TND: user ....... NOT FOUND."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.http);
        LogCapture log;
        peer().scriptOnce("POST", ".*/refreshToken", replyWith(row.http, "{}"));
        AdmWebService::mAccessData.tenantTokenExpiry = nowPlus(60);
        EXPECT_EQ(refresh(), row.status);
        EXPECT_TRUE(log.contains(row.line)) << log.all();
        EXPECT_EQ(AdmWebService::errorStr(row.status).isEmpty(), false);
    }
}

// A failed renewal at the start of a send logs the session out from inside
// the send loop (the lock released around the logout and taken again); the
// query then meets the service's 401 and signs in once more.
TEST_F(RenewalTest, FailedRenewalInTheSendLoopLogsOutWithoutDeadlock)
{
    signIn(TenantConnection);
    peer().clearJournal();
    LogCapture log;
    peer().scriptOnce("POST", ".*/refreshToken", replyWith(404, "{}"));
    AdmWebService::mAccessData.tenantTokenExpiry = nowPlus(60);

    QList<GenUserDescr> users;
    svc->rqstData().userId = QStringLiteral("user-0001");
    EXPECT_EQ(svc->callService<GetUserDataRqst>(users), 0);
    // No step waited for the lock until the 3 s wait limit ended it.
    EXPECT_LT(longestQuietAfterAnswers(), 3000);
    ASSERT_TRUE(browser->waitIdle(5000));
    EXPECT_TRUE(log.contains("Tenant TND: user ....... NOT FOUND.")) << log.all();
    EXPECT_TRUE(log.contains("Tenant mode: logout ....... PASSED")) << log.all();
    EXPECT_EQ(requestsTo(kLogoutPath), 1);
    EXPECT_EQ(requestsTo(kTokenPath), 1); // the one re-login after the 401
    EXPECT_EQ(users.size(), 1);
    EXPECT_TRUE(svc->getLoginStatus());

    // The lock is free again, exactly once: another send goes through.
    users.clear();
    EXPECT_EQ(svc->callService<GetUserDataRqst>(users), 0);
    EXPECT_EQ(users.size(), 1);
}

TEST_F(RenewalTest, LogoutDuringTheWatchersSleepEndsItPromptly)
{
    signIn(TenantConnection);
    ASSERT_TRUE(svc->isThreadRunning());
    bool loggedOut = false;
    QString message;
    ASSERT_EQ(svc->doLogout(loggedOut, message), 0);
    EXPECT_TRUE(eventually([&] { return !svc->isThreadRunning(); }, 3000));
    EXPECT_EQ(requestsTo(".*/refreshToken"), 0);
}

TEST_F(SignInTest, TokensNeverReachTheLogInTheClear)
{
    env.set("GEN_DEBUG_CHANNELS", "*");
    LogCapture log;
    signIn(FabnetConnection);
    GenAccessData &a = AdmWebService::mAccessData;
    const std::string accessToken = a.fabnetAccessToken.toStdString();
    const std::string m2m = a.fabnetM2MToken.toStdString();
    a.fabnetTokenExpiry = nowPlus(10);
    a.fabnetM2MExpiry = nowPlus(10);
    svc->askPermission();
    EXPECT_EQ(svc->doRefresh(), 0);
    svc->releasePermission();
    env.unset("GEN_DEBUG_CHANNELS");
    const std::string all = log.all();
    EXPECT_NE(all.find("UAT token BEFORE refresh"), std::string::npos) << all;
    for (const std::string &secret : {accessToken, m2m, a.fabnetAccessToken.toStdString(),
                                      a.fabnetM2MToken.toStdString(), a.idToken.toStdString()})
        EXPECT_EQ(all.find(secret), std::string::npos) << "secret in log: " << secret;
}

// Qt's error texts hold the whole URL; the code travels in its query.
TEST_F(SignInTest, AuthorizationCodeNeverReachesTheLog)
{
    LogCapture log;
    peer().scriptOnce("GET", kTokenPath, replyWith(400, R"({"error":"invalid_grant"})"));
    bool loggedIn = false;
    QString key, message;
    EXPECT_EQ(svc->doLogin(loggedIn, key, message), 293110);
    ASSERT_TRUE(browser->waitIdle(5000));
    const std::string code = peer().backend().lastCode();
    ASSERT_GE(code.size(), 8u);
    bool sent = false;
    for (const sandbox::JournalEntry &e : peer().journal())
        sent = sent || (e.path == kTokenPath && e.query.find(code) != std::string::npos);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(log.ofKind("ERROR").empty());
    EXPECT_EQ(log.all().find(code), std::string::npos) << log.all();
    EXPECT_TRUE(log.contains("/vez/api/v1/users-manager/token")) << log.all();
}

// Each mode's flag follows its own sign-in; clearing one keeps the other.
TEST_F(SignInTest, LoginStatusFollowsTheModesOwnFlag)
{
    signIn(TenantConnection);
    EXPECT_TRUE(svc->getLoginStatus());
    svc->connectionType() = FabnetConnection;
    EXPECT_FALSE(svc->getLoginStatus());
    svc->connectionType() = ConnectionType(7); // any mode but 1 reads the Fabnet flag
    EXPECT_FALSE(svc->getLoginStatus());

    svc->connectionType() = FabnetConnection;
    svc->clearConnectStatus();
    svc->connectionType() = TenantConnection;
    EXPECT_TRUE(svc->getLoginStatus());
    svc->clearConnectStatus();
    EXPECT_FALSE(svc->getLoginStatus());

    signIn(FabnetConnection);
    EXPECT_TRUE(svc->getLoginStatus());
    svc->connectionType() = TenantConnection;
    EXPECT_FALSE(svc->getLoginStatus());
}

// A stored empty tenant id is the answer: no browser sign-in for it.
TEST_F(SignInTest, StoredEmptyTenantIdIsReturnedWithoutSignIn)
{
    ASSERT_FALSE(svc->tenantIdFile().isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(svc->tenantIdFile()).path()));
    QByteArray content;
    ASSERT_EQ(ws::storage::paddedText(QString(), content), 0);
    ASSERT_EQ(ws::storage::writeEncryptedBuffer(svc->tenantIdFile(), content), 0);

    QString tenantId = QStringLiteral("stale"), message;
    EXPECT_EQ(svc->getManufTenantId(tenantId, message), 0);
    EXPECT_TRUE(tenantId.isEmpty());
    EXPECT_EQ(message, QStringLiteral("OK"));
    EXPECT_TRUE(peer().journal().empty());
    EXPECT_TRUE(browser->openedUrls().empty());
}

TEST_F(SignInTest, UserParamsFile)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(getenv("GEN_SHARE_DIR"))));
    QString message;
    ASSERT_EQ(svc->setFabnetUserParams(QStringLiteral("Ada"), QStringLiteral("k-1"), QStringLiteral("T-9"), message), 0);
    QFile file(QString::fromStdString(std::string(getenv("GEN_SHARE_DIR"))) + "/fabnetUserParams");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("name=Ada\nkey=k-1\ntenant_id=T-9"));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    env.set("GEN_SHARE_DIR", "/nonexistent/share");
    EXPECT_EQ(svc->setFabnetUserParams(QStringLiteral("Ada"), QStringLiteral("k"), QStringLiteral("T"), message), 293121);
    EXPECT_EQ(message, QStringLiteral("Could not open file for writing"));
}

} // namespace
