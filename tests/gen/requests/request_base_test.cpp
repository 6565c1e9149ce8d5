/*
 * Tests how GenRestRequest writes JSON text into a request body, picks an HTTP method from a
 * request type, and builds account URLs from host environment variables and RequestData. BodyProbe
 * is the smallest subclass that exposes the body. A parameterized suite runs JsonCase rows against
 * it and checks the exact text. It also checks whether an internal check fired, seen through the
 * error-sound counter and captured INTERNAL log lines. The URL tests set hosts through EnvGuard
 * before constructing requests, because the URL is built in the constructor.
 */
#include "account_requests.h"
#include "env_guard.h"
#include "log_capture.h"
#include "named_rows.h"
#include "request_data.h"

#include <gen_host.h>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <memory>
#include <string>

namespace {

// The smallest concrete request: exposes the body the JSON operations write.
class BodyProbe : public GenRestRequest
{
public:
    // The JSON cases only read the body and never execute, so the URL set here is never used for a
    // connection.
    BodyProbe() { setUrl(0, Host::UserManagement, "api", {}); }
    // Returning std::string lets EXPECT_EQ compare against the expected literals and print both
    // sides on a mismatch.
    std::string body() const { return service()->body().toStdString(); }
    // Lets a case write text the JSON helpers do not add themselves, such as the surrounding
    // braces.
    void raw(const char *text) { appendRaw(text); }
};

// One row of the JSON suite holds a name for the generated test, a writer run against a fresh
// probe, the exact body expected, and whether the write must report a failed check.
struct JsonCase
{
    const char *name;
    std::function<void(BodyProbe &)> write;
    std::string expected;
    // When true, exactly one error sound and one INTERNAL log entry are expected; when false,
    // neither may appear.
    bool reportsCheck;
};

using named_rows::operator<<;

class JsonTextTest : public ::testing::TestWithParam<JsonCase>
{
};

TEST_P(JsonTextTest, WritesExactText)
{
    const JsonCase &c = GetParam();
    // Capture starts before the write, so any INTERNAL entry the write logs is counted.
    LogCapture log;
    // The counter is compared as a difference, so sounds raised by earlier tests do not affect the
    // result.
    const long soundsBefore = gen__err_sound_count();
    BodyProbe probe;
    c.write(probe);
    EXPECT_EQ(probe.body(), c.expected);
    EXPECT_EQ(gen__err_sound_count() - soundsBefore, c.reportsCheck ? 1 : 0);
    // log.all() is printed on failure to show which messages were actually logged.
    EXPECT_EQ(log.ofKind("INTERNAL").size(), c.reportsCheck ? 1u : 0u) << log.all();
}

// 511 letters leave room for one more byte under the 512-byte limit, so a following escaped quote
// or two-byte UTF-8 sequence ends at byte 513. The expected text keeps only the letters, which
// means the cut drops the whole unit rather than half of it.
const std::string a511(511, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextTest,
    ::testing::Values(
        JsonCase{"QuoteBetweenLetters", [](BodyProbe &p) { p.addJsonValue(QStringLiteral("a\"b"), true, "k"); },
                 R"("k":"a\"b")", false},
        JsonCase{"Backslash", [](BodyProbe &p) { p.addJsonValue(QStringLiteral("a\\b"), true, "k"); },
                 R"("k":"a\\b")", false},
        JsonCase{"TwoPairsInBraces",
                 [](BodyProbe &p) {
                     p.raw("{");
                     p.addJsonValue(QStringLiteral("x"), true, "a");
                     // With false, a comma is written before the pair, as in ,"b":"y"; the first
                     // pair passes true and gets none. Here the value is a C string rather than a
                     // QString.
                     p.addJsonValue("y", false, "b");
                     p.raw("}");
                 },
                 R"({"a":"x","b":"y"})", false},
        JsonCase{"ControlCharacters",
                 [](BodyProbe &p) { p.addJsonValue(QStringLiteral("l1\nl2\t\r\b\f\x01\x1f"), true, "k"); },
                 R"("k":"l1\nl2\t\r\b\f\u0001\u001f")", false},
        JsonCase{"KeyIsEscapedToo", [](BodyProbe &p) { p.addJsonValue(QStringLiteral("v"), true, "k\"\n"); },
                 R"("k\"\n":"v")", false},
        JsonCase{"NonAsciiPassesAsUtf8", [](BodyProbe &p) { p.addJsonValue(QStringLiteral("Gr\u00fc\u00dfe"), true, "k"); },
                 "\"k\":\"Gr\xc3\xbc\xc3\x9f" "e\"", false},
        JsonCase{"HalfIsShortG", [](BodyProbe &p) { p.addJsonValue(0.5, true, "d"); }, R"("d":0.5)", false},
        JsonCase{"LargeDoubleUsesExponent", [](BodyProbe &p) { p.addJsonValue(1234567.0, true, "d"); },
                 R"("d":1.23457e+06)", false},
        JsonCase{"IntAndBool",
                 [](BodyProbe &p) {
                     // Ints are written bare and bools as the words true and false, following the
                     // same comma rule.
                     p.addJsonValue(-42, true, "i");
                     p.addJsonValue(true, false, "t");
                     p.addJsonValue(false, false, "f");
                 },
                 R"("i":-42,"t":true,"f":false)", false},
        JsonCase{"PairTakesValueTextAsIs",
                 [](BodyProbe &p) { p.addJsonPair(QStringLiteral("[1,2]"), false, QStringLiteral("list")); },
                 R"(,"list":[1,2])", false},
        JsonCase{"CStringExactly512Bytes",
                 [](BodyProbe &p) { p.addJsonValue(std::string(512, 'a').c_str(), true, "k"); },
                 "\"k\":\"" + std::string(512, 'a') + "\"", false},
        JsonCase{"CStringCutAt512",
                 [](BodyProbe &p) { p.addJsonValue(std::string(600, 'a').c_str(), true, "k"); },
                 "\"k\":\"" + std::string(512, 'a') + "\"", true},
        JsonCase{"CutNeverSplitsAnEscape",
                 [](BodyProbe &p) { p.addJsonValue((a511 + "\"").c_str(), true, "k"); },
                 "\"k\":\"" + a511 + "\"", true},
        JsonCase{"CutNeverSplitsAUtf8Sequence",
                 [](BodyProbe &p) { p.addJsonValue((a511 + "\xc3\xa9").c_str(), true, "k"); },
                 "\"k\":\"" + a511 + "\"", true},
        JsonCase{"NullCStringIsEmptyString",
                 [](BodyProbe &p) { p.addJsonValue(static_cast<const char *>(nullptr), true, "k"); },
                 R"("k":"")", true}),
    caseName<JsonCase>);

TEST(RequestTypeTest, MethodFollowsTheType)
{
    // Each row gives a type, the upload flag and the expected method. UploadNewProfileType
    // switches from Post to Put when uploading, and the unnamed values 99 and -1 expect Post.
    struct Row { int type; bool upload; int method; };
    const Row rows[] = {
        {GetDownloadUrlType, false, HttpRestService::Get}, {UploadNewProfileType, false, HttpRestService::Post},
        {UploadNewProfileType, true, HttpRestService::Put}, {UpdateProfileType, false, HttpRestService::Put},
        {GetM2MAccessTokenType, false, HttpRestService::Post}, {UpdateManufacturerAliasType, false, HttpRestService::Put},
        {RemoveManufacturerAliasType, false, HttpRestService::Delete},
        {UpdateProfileMetadataType, false, HttpRestService::Patch}, {UserLogOutType, false, HttpRestService::Get},
        {FindAllCustomersType, false, HttpRestService::Post}, {AddNewCustomerType, false, HttpRestService::Post},
        {GetPartsByCpnInUseType, false, HttpRestService::Get}, {99, false, HttpRestService::Post},
        {-1, false, HttpRestService::Post},
    };
    for (const Row &row : rows) {
        // Tags failures with the type so the failing row can be identified inside the loop.
        SCOPED_TRACE(row.type);
        EXPECT_EQ(GenRestRequest::methodForType(row.type, row.upload), row.method);
    }
}

// URLs are built in the constructor from the configured hosts and the
// request context; values supplied from outside are percent-encoded.
TEST(AccountUrlTest, UrlsFromHostsAndContext)
{
    // Hosts are read when each request is constructed, so they are set before any request below is
    // made.
    EnvGuard env;
    env.set("USER_MANAGEMENT_SERVICE", "users.example.test");
    env.set("TND_SERVICE_HOST", "parts.example.test:8443");
    env.set("FABNET_M2M_HOST", "m2m.example.test");
    RequestData d;
    d.loginApplication = QStringLiteral("adm_sa");
    // The values contain &, /, .., space, + and ? and #. Tenant and user ids are percent-encoded
    // as path segments, while the auth code and login application go into the query unchanged, as
    // in state=c0de&state=1.
    d.authCode = QStringLiteral("c0de&state=1");
    d.ownerTenantId = QStringLiteral("ten/../x y");
    d.tenantId = QStringLiteral("t+1");
    d.userId = QStringLiteral("u?1#");

    // Holding each concrete request through the base type lets one loop check type() and url() for
    // all of them.
    struct Row { std::unique_ptr<GenRestRequest> request; int type; const char *url; };
    Row rows[] = {
        {std::make_unique<AuthorizeLoginPageRqst>(d), 6,
         "https://users.example.test/vez/api/v1/users-manager/login?source=adm_sa"},
        {std::make_unique<GetTndM2MAccessTokenRqst>(d), 7,
         "https://parts.example.test:8443/tndservices/rest/users/token/users"},
        {std::make_unique<GetM2MAccessTokenRqst>(d), 7, "https://m2m.example.test/tndservices/rest/users/M2M2"},
        {std::make_unique<GetUserAccessTokenRqst>(d), 8,
         "https://users.example.test/vez/api/v1/users-manager/token?state=c0de&state=1"},
        {std::make_unique<GetUserDataRqst>(d), 26,
         "https://users.example.test/vez/api/v1/users-manager/users/ten%2F..%2Fx%20y/u%3F1%23"},
        {std::make_unique<UserLogOutRqst>(d), 33,
         "https://users.example.test/vez/api/v1/users-manager/logout/t%2B1/u%3F1%23"},
        {std::make_unique<RefreshUserAccessRqst>(d), 28,
         "https://users.example.test/vez/api/v1/users-manager/users/ten%2F..%2Fx%20y/u%3F1%23/refreshToken"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(row.request->type(), row.type);
        EXPECT_EQ(row.request->url().toStdString(), row.url);
    }
    // The pre-connect goes to the host of the URL.
    EXPECT_EQ(rows[1].request->service()->host().toStdString(), "parts.example.test:8443");
}

TEST(AccountUrlTest, EmptyLoginApplicationKeepsTheQueryKey)
{
    EnvGuard env;
    env.set("USER_MANAGEMENT_SERVICE", "h");
    // A default RequestData has an empty login application, and the URL still ends in source=
    // instead of dropping the key.
    AuthorizeLoginPageRqst request{RequestData()};
    EXPECT_EQ(request.url().toStdString(), "https://h/vez/api/v1/users-manager/login?source=");
}

// A header value with a line break stops the request before any connection:
// nothing listens on port 1, so a connection attempt would give 293115.
TEST(AccountUrlTest, LineBreakInHeaderValueStopsBeforeConnecting)
{
    EnvGuard env;
    env.set("USER_MANAGEMENT_SERVICE", "127.0.0.1:1");
    // CRLF, a trailing LF and a leading CR are each expected to be rejected, so a break is caught
    // wherever it sits in the token.
    for (const char *token : {"abc\r\nX-Injected: 1", "abc\n", "\rabc"}) {
        SCOPED_TRACE(token);
        RequestData d;
        d.m2mToken = QString::fromLatin1(token);
        AuthorizeLoginPageRqst request(d);
        // All three tokens must give this same code, the one that differs from the connection
        // failure named above.
        EXPECT_EQ(request.execute(), 293101);
    }
}

} // namespace
