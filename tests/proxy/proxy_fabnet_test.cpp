/*
 * Tests webservices__proxy_fabnet_get_downloadable_suppliers on a Fabnet connection: signing in
 * when no session is open, handing profile names to the host as a string list, empty and failing
 * replies, and the argument check. The fixture signs in through SignInTest, switches the locale
 * codec to UTF-8 for each test and restores it afterwards, so names whose byte count differs from
 * their character count are covered. takeList copies each returned list and then releases it
 * through webservices__proxy_clear_str_list. Replies are scripted on the sandbox peer, and its
 * journal shows what was sent.
 */
#include "log_capture.h"
#include "signin_fixture.h"
#include "webservices_proxy.h"

#include <QTextCodec>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Path of the own-profile list, which the tests script on the peer; the first test relies on the
// reply the peer gives when nothing is scripted.
const char *const kOwnList = "/vez/api/v1/dfmprofile/tenant-0001";

class ProxyFabnetTest : public SignInTest
{
protected:
    void SetUp() override
    {
        // The base sign-in fixture must be set up first, because the next lines change state that
        // it would otherwise overwrite.
        SignInTest::SetUp();
        // Names travel in the local 8-bit encoding: make it one in which
        // bytes and characters differ.
        previousCodec = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        // Every test runs in Fabnet mode, including the first one, which never calls signIn.
        svc->connectionType() = FabnetConnection;
    }

    void TearDown() override
    {
        // Put the saved codec back so that later suites see the locale they started with.
        QTextCodec::setCodecForLocale(previousCodec);
        SignInTest::TearDown();
    }

    QTextCodec *previousCodec = nullptr;
};

// Copies the strings into std::string before clearing, because the clear releases them. The list
// is taken by reference so that the clear can reset the caller's own variable, which the first
// test checks afterwards.
std::vector<std::string> takeList(char **&list, int size)
{
    std::vector<std::string> out;
    for (int i = 0; i < size; ++i)
        out.emplace_back(list[i]);
    webservices__proxy_clear_str_list(&list, size);
    return out;
}

// Signs in first when no session is open, then lists the own profiles.
TEST_F(ProxyFabnetTest, SignsInAndListsOwnProfileNames)
{
    // Both outputs start as values the call must overwrite, so stale output would show up.
    char **list = reinterpret_cast<char **>(0x1234);
    int size = -1;
    char errorMsg[1401];
    // Filling the buffer with 'x' means reading "OK" back proves the call wrote a terminated
    // string.
    std::memset(errorMsg, 'x', sizeof errorMsg);
    ASSERT_EQ(webservices__proxy_fabnet_get_downloadable_suppliers(&list, &size, errorMsg), 0) << errorMsg;
    // The sign-in inside the call drives the test browser, so the test waits for it before
    // checking the session.
    ASSERT_TRUE(browser->waitIdle(5000));
    EXPECT_TRUE(svc->getLoginStatus());
    EXPECT_STREQ(errorMsg, "OK");
    ASSERT_EQ(size, 5);
    EXPECT_EQ(takeList(list, size),
              (std::vector<std::string>{"Standard 4L", "HDI 8L", "Flex 2L", "Internal Prototype", "Draft 6L"}));
    EXPECT_EQ(list, nullptr);
}

// Each string holds all bytes of its name, which may be more than its
// characters.
TEST_F(ProxyFabnetTest, NamesKeepEveryByte)
{
    signIn(FabnetConnection);
    // The reply includes an empty name, which must still count as an entry and arrive as "".
    peer().script("GET", kOwnList,
                  replyWith(200, "[{\"DFMProfileName\":\"\xC3\x84sthetik 4L\"},{\"DFMProfileName\":\"\xE6\x9D\xBF\"},"
                                 "{\"DFMProfileName\":\"\"},{\"DFMProfileName\":\"plain\"}]"));
    char **list = nullptr;
    int size = 0;
    char errorMsg[1401] = "";
    ASSERT_EQ(webservices__proxy_fabnet_get_downloadable_suppliers(&list, &size, errorMsg), 0);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(takeList(list, size), (std::vector<std::string>{"\xC3\x84sthetik 4L", "\xE6\x9D\xBF", "", "plain"}));
}

TEST_F(ProxyFabnetTest, EmptyListHandsOverNothing)
{
    signIn(FabnetConnection);
    peer().script("GET", kOwnList, replyWith(200, "[]"));
    // The pointer and count start non-null and 7, so an empty reply visibly resets them to null
    // and 0.
    char **list = reinterpret_cast<char **>(0x1234);
    int size = 7;
    char errorMsg[1401] = "";
    ASSERT_EQ(webservices__proxy_fabnet_get_downloadable_suppliers(&list, &size, errorMsg), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ProxyFabnetTest, ServiceFailureGivesItsStatusAndText)
{
    signIn(FabnetConnection);
    peer().script("GET", kOwnList, replyWith(403, "{}"));
    char **list = reinterpret_cast<char **>(0x1234);
    int size = 7;
    char errorMsg[1401] = "";
    // A 403 reply gives its own status, and errorMsg holds AdmWebService::errorStr of that status
    // in the local 8-bit encoding.
    EXPECT_EQ(webservices__proxy_fabnet_get_downloadable_suppliers(&list, &size, errorMsg), 293118);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(QString::fromLocal8Bit(errorMsg), AdmWebService::errorStr(293118));
}

TEST_F(ProxyFabnetTest, MissingArgumentsSendNothing)
{
    char **list = nullptr;
    int size = 0;
    char errorMsg[1401] = "";
    struct Row
    {
        char ***list;
        int *size;
        char *error;
    };
    LogCapture log;
    // Each row leaves out one argument. The size value 1000 counts as missing, because the rule
    // needs values above 1000.
    for (const Row &row : {Row{nullptr, &size, errorMsg}, Row{&list, reinterpret_cast<int *>(1000), errorMsg},
                           Row{&list, &size, nullptr}}) {
        EXPECT_EQ(webservices__proxy_fabnet_get_downloadable_suppliers(row.list, row.size, row.error), 293101);
    }
    EXPECT_TRUE(log.contains("((ullong)(downloadableList_p) > 1000) && ((ullong)(size_p) > 1000) && "
                             "((ullong)(errorMsg) > 1000)"))
        << log.all();
    // For no row did a request reach the peer.
    EXPECT_TRUE(peer().journal().empty());
}

} // namespace
