/*
 * Sends each account request to a scripted sandbox peer and checks both what goes over the wire
 * and how the reply is parsed. Each `AccountCase` row scripts a reply for its method and path,
 * then builds the request from `accountContext()` and executes it. It then compares the single
 * journal entry with the row and runs the row's own check on the parsed result. Account-specific
 * rows are also added to the shared `ReshapeTest`, `LineBreakTest` and `NotJsonTest` suites.
 */
#include "account_requests.h"
#include "log_capture.h"
#include "named_rows.h"
#include "request_data.h"
#include "request_table.h"
#include "sandbox_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Starts from `tokenContext()`, which supplies the bearer tokens seen in the expected headers, and
// adds the account fields. The timestamp is expected back as the `Build` header and as the body of
// the machine-token request. The host id is expected as the body of the other token request.
RequestData accountContext()
{
    RequestData d = tokenContext();
    d.loginApplication = QStringLiteral("TND");
    d.authCode = QStringLiteral("XY12&state=1");
    d.hostId = QStringLiteral("host-42");
    d.version = QStringLiteral("9.1");
    d.transportVersion = QStringLiteral("3");
    d.timeStamp = QStringLiteral("2024/03/05 14:07:09");
    d.tenantId = QStringLiteral("tenant-0001");
    d.ownerTenantId = QStringLiteral("tenant-0001");
    d.userId = QStringLiteral("user-0001");
    return d;
}

// One request under test, with everything it must send and the reply it is given.
struct AccountCase
{
    const char *name;
    std::function<std::unique_ptr<GenRestRequest>(const RequestData &)> make;
    const char *method;
    const char *path;
    const char *query;
    Headers headers;  // the headers the request sets, in order
    std::string body;
    const char *replyBody;
    // Receives the executed request, so that the parsed result can be checked against `replyBody`.
    std::function<void(GenRestRequest &)> checkResult;
};

using named_rows::operator<<;


// Only headers with these names are compared, in the order the request sends them. Any other
// header the transport adds is outside the check.
const std::vector<std::string> kSetHeaders = {"Authorization", "Content-Type", "Name", "Version",
                                              "transportVersion", "Build", "x-vireo-usertoken", "hostid"};

// A token reply shared by the login-token and refresh cases. Each case checks a different field of
// it.
const char *const kTokenReply = R"({"roles":["designer"],"tenantId":"T","userId":"U","accessToken":"A2",
                                    "idToken":"I","expiresIn":"1900000000"})";

std::vector<AccountCase> accountCases()
{
    return {
        {"AuthorizeLoginPage", [](const RequestData &d) { return std::make_unique<AuthorizeLoginPageRqst>(d); },
         "GET", "/vez/api/v1/users-manager/login", "source=TND", {{"Authorization", "Bearer m2m-token-1"}}, "",
         R"({"loginUrl":"https://login.test/page"})",
         [](GenRestRequest &r) {
             const auto pairs = as<AuthorizeLoginPageRqst>(r).result();
             ASSERT_EQ(pairs.size(), 1);
             EXPECT_EQ(pairs[0].second, QStringLiteral("https://login.test/page"));
         }},
        {"TenantMachineToken", [](const RequestData &d) { return std::make_unique<GetTndM2MAccessTokenRqst>(d); },
         "POST", "/tndservices/rest/users/token/users", "",
         {{"Content-Type", "application/json"}, {"Name", "kTRX"}, {"Version", "9.1"}, {"transportVersion", "3"},
          {"Build", "2024/03/05 14:07:09"}},
         "host-42", R"({"a":"1","b":"2","c":"3","token":"t","expiresAt":"5"})",
         [](GenRestRequest &r) { EXPECT_EQ(as<GetTndM2MAccessTokenRqst>(r).result().size(), 5); }},
        {"FabnetMachineToken", [](const RequestData &d) { return std::make_unique<GetM2MAccessTokenRqst>(d); },
         "POST", "/tndservices/rest/users/M2M2", "", {{"Content-Type", "text/plain"}}, "2024/03/05 14:07:09",
         R"({"a":"1"})", [](GenRestRequest &r) { EXPECT_EQ(as<GetM2MAccessTokenRqst>(r).result().size(), 1); }},
        {"UserAccessToken", [](const RequestData &d) { return std::make_unique<GetUserAccessTokenRqst>(d); },
         "GET", "/vez/api/v1/users-manager/token", "state=XY12&state=1", {{"Authorization", "Bearer m2m-token-1"}},
         "", kTokenReply,
         [](GenRestRequest &r) {
             const UserAccessResp resp = as<GetUserAccessTokenRqst>(r).result();
             EXPECT_EQ(resp.accessToken, QStringLiteral("A2"));
             EXPECT_EQ(resp.roles, QStringList({"designer"}));
         }},
        {"RefreshUserAccess", [](const RequestData &d) { return std::make_unique<RefreshUserAccessRqst>(d); },
         "POST", "/vez/api/v1/users-manager/users/tenant-0001/user-0001/refreshToken", "",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer m2m-token-1"}},
         "{\"accessToken\": \"user-token-1\"}", kTokenReply,
         [](GenRestRequest &r) { EXPECT_EQ(as<RefreshUserAccessRqst>(r).result().expiresIn, QStringLiteral("1900000000")); }},
        {"UserData", [](const RequestData &d) { return std::make_unique<GetUserDataRqst>(d); },
         "GET", "/vez/api/v1/users-manager/users/tenant-0001/user-0001", "",
         {{"Authorization", "Bearer user-token-1"}}, "", R"({"users":[{"email":"ada@x"}]})",
         [](GenRestRequest &r) {
             const auto users = as<GetUserDataRqst>(r).result();
             ASSERT_EQ(users.size(), 1);
             EXPECT_EQ(users[0].email, QStringLiteral("ada@x"));
         }},
        {"UserLogOut", [](const RequestData &d) { return std::make_unique<UserLogOutRqst>(d); },
         "GET", "/vez/api/v1/users-manager/logout/tenant-0001/user-0001", "",
         {{"Authorization", "Bearer m2m-token-1"}, {"x-vireo-usertoken", "user-token-1"}}, "",
         R"({"redirectUrl":"http://localhost:8888/?code=bye"})",
         [](GenRestRequest &r) {
             EXPECT_EQ(as<UserLogOutRqst>(r).result().redirectUrl, QStringLiteral("http://localhost:8888/?code=bye"));
         }},
    };
}

class AccountRequestTest : public SandboxTest, public ::testing::WithParamInterface<AccountCase>
{
};

// What the peer received: method, path, query, header order and values, body bytes.
TEST_P(AccountRequestTest, PeerReceivesExactRequestAndReplyIsParsed)
{
    const AccountCase &c = GetParam();
    sandbox::Reply reply;
    reply.body = c.replyBody;
    // The reply must be scripted before `execute()`, because the peer answers only the method and
    // path it was given.
    peer().script(c.method, c.path, reply);

    auto request = c.make(accountContext());
    ASSERT_EQ(request->execute(), 0);
    // Expects exactly one request in the journal, so a request that retried or sent twice would
    // fail here.
    const sandbox::JournalEntry entry = onlyRequest();
    EXPECT_EQ(entry.method, c.method);
    EXPECT_EQ(entry.path, c.path);
    EXPECT_EQ(entry.query, c.query);
    EXPECT_EQ(headersNamed(entry, kSetHeaders), c.headers);
    EXPECT_EQ(entry.body, c.body);
    c.checkResult(*request);
}

// A 200 reply without a body is an error for every account request.
TEST_P(AccountRequestTest, EmptyBodyIsAnEmptyReply)
{
    const AccountCase &c = GetParam();
    sandbox::Reply reply;
    // Same method and path as the main test, but a 200 reply with no body, which every account
    // request must report as status 293111.
    reply.body = "";
    peer().script(c.method, c.path, reply);
    auto request = c.make(accountContext());
    EXPECT_EQ(request->execute(), 293111);
}

INSTANTIATE_TEST_SUITE_P(All, AccountRequestTest, ::testing::ValuesIn(accountCases()),
                         caseName<AccountCase>);

// Puts path and JSON metacharacters into the values that go into the refresh path and body. For
// example, "t/../admin?x=1" must become "t%2F..%2Fadmin%3Fx%3D1", "u#1 +" must become
// "u%231%20%2B", and the token's quote and backslash must be escaped inside the JSON body.
RequestData accountOutsideValues()
{
    RequestData d = accountContext();
    d.ownerTenantId = QStringLiteral("t/../admin?x=1");
    d.userId = QStringLiteral("u#1 +");
    d.accessToken = QStringLiteral("tok\"en\\");
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Account, ReshapeTest,
    ::testing::Values(ReshapeRow{"RefreshUserAccess", "POST", kTokenReply,
                                 [] { return std::make_unique<RefreshUserAccessRqst>(accountOutsideValues()); },
                                 "/vez/api/v1/users-manager/users/t%2F..%2Fadmin%3Fx%3D1/u%231%20%2B/refreshToken",
                                 nullptr, "{\"accessToken\": \"tok\\\"en\\\\\"}"}),
    caseName<ReshapeRow>);

// Gives the machine token a CR LF followed by text shaped like a header. The fixture then checks
// how the login-page request handles it.
INSTANTIATE_TEST_SUITE_P(Account, LineBreakTest,
                         ::testing::Values(LineBreakRow{"AuthorizeLoginPage",
                                                        [] {
                                                            RequestData d = accountContext();
                                                            d.m2mToken = QStringLiteral("abc\r\nX-Injected: 1");
                                                            return std::make_unique<AuthorizeLoginPageRqst>(d);
                                                        }}),
                         caseName<LineBreakRow>);

// The row's check reports whether the user list is empty after a reply body that is not JSON.
INSTANTIATE_TEST_SUITE_P(
    Account, NotJsonTest,
    ::testing::Values(NotJsonRow{"GetUserData", "GET", ".*",
                                 [] { return std::make_unique<GetUserDataRqst>(accountContext()); },
                                 [](GenRestRequest &r) { return as<GetUserDataRqst>(r).result().isEmpty(); }}),
    caseName<NotJsonRow>);

} // namespace
