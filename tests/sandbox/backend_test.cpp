#include <httplib.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "json.h"
#include "sandbox.h"

namespace {

// Member names of a JSON document in document order (nested ones included), and the string members.
std::vector<std::string> memberNames(const std::string& doc) {
  static const std::regex re(R"re("([^"\\]*)"\s*:)re");
  std::vector<std::string> out;
  for (std::sregex_iterator it(doc.begin(), doc.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

std::map<std::string, std::string> stringMembers(const std::string& doc) {
  static const std::regex re(R"re("([^"\\]*)"\s*:\s*"([^"\\]*)")re");
  std::map<std::string, std::string> out;
  for (std::sregex_iterator it(doc.begin(), doc.end(), re), end; it != end; ++it) out.emplace((*it)[1], (*it)[2]);
  return out;
}

long long nowSeconds() { return static_cast<long long>(std::time(nullptr)); }

class SandboxBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    cli.reset(new httplib::SSLClient("127.0.0.1", server.port()));
    cli->set_ca_cert_path(server.caFile().c_str());
    cli->enable_server_certificate_verification(true);
    cli->set_read_timeout(3);
  }

  static httplib::Headers bearer(const std::string& token, httplib::Headers extra = {}) {
    extra.emplace("Authorization", "Bearer " + token);
    return extra;
  }

  sandbox::Server server;
  std::unique_ptr<httplib::SSLClient> cli;
};

TEST_F(SandboxBackend, MachineTokenRepliesHaveFiveMembersInFixedOrder) {
  server.backend().setTokenLifetime(120);
  struct {
    const char* path;
    httplib::Headers headers;
    std::string body;
  } rows[] = {
      {"/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "host-\"42\""},
      {"/tndservices/rest/users/M2M2", {}, "c3RhbXA="},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto res = cli->Post(row.path, row.headers, row.body, "text/plain");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(memberNames(res->body),
              (std::vector<std::string>{"status", "clientId", "tokenType", "token", "expiresAt"}));
    auto m = stringMembers(res->body);
    EXPECT_EQ(m["status"], "OK");
    EXPECT_EQ(m["tokenType"], "Bearer");
    EXPECT_NE(res->body.find(R"("clientId":)" + sandbox::json::quote(row.body)), std::string::npos);
    long long expiresAt = std::stoll(m["expiresAt"]);
    EXPECT_NEAR(expiresAt, nowSeconds() + 120, 5);
    EXPECT_EQ(server.backend().tokenState(m["token"]), sandbox::Backend::TokenState::Valid);
    EXPECT_EQ(server.backend().tokenExpiry(m["token"]), expiresAt);
  }
}

TEST_F(SandboxBackend, LoginFlowFromMachineTokenToLogout) {
  server.backend().setLogoutRedirectBase("http://localhost:9999/");
  auto res = cli->Post("/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "host-1", "text/plain");
  ASSERT_TRUE(res);
  const std::string m2m = stringMembers(res->body)["token"];
  ASSERT_FALSE(m2m.empty());

  res = cli->Get("/vez/api/v1/users-manager/login?source=vireo%20cli", bearer(m2m));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(stringMembers(res->body)["loginUrl"],
            "https://127.0.0.1:" + std::to_string(server.port()) + "/sandbox/login?app=vireo%20cli");

  const std::string code = server.backend().issueCode();
  res = cli->Get("/vez/api/v1/users-manager/token?state=" + code, bearer(m2m));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(memberNames(res->body),
            (std::vector<std::string>{"roles", "tenantId", "userId", "accessToken", "idToken", "expiresIn"}));
  EXPECT_NE(res->body.find(R"("roles":["designer"])"), std::string::npos);
  auto tok = stringMembers(res->body);
  EXPECT_EQ(tok["tenantId"], "tenant-0001");
  EXPECT_EQ(tok["userId"], "user-0001");
  EXPECT_FALSE(tok["idToken"].empty());
  EXPECT_NEAR(std::stoll(tok["expiresIn"]), nowSeconds() + 3600, 5);
  const std::string access = tok["accessToken"];

  res = cli->Get("/vez/api/v1/users-manager/token?state=" + code, bearer(m2m));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400) << "a code is good for one exchange";

  const std::string userPath = "/vez/api/v1/users-manager/users/tenant-0001/user-0001";
  res = cli->Get(userPath, bearer(access));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"users":[{"firstName":"Ada","lastName":"Lovelace","email":"ada@example.test",)"
            R"("roles":["designer"],"source":"local","tenantId":"tenant-0001","userId":"user-0001"}]})");

  server.backend().expireToken(access);
  res = cli->Post(userPath + "/refreshToken", bearer(m2m), R"({"client":1,"accessToken":")" + access + "\"}",
                  "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << "an expired access token can be refreshed";
  const std::string refreshed = stringMembers(res->body)["accessToken"];
  EXPECT_NE(refreshed, access);
  EXPECT_EQ(memberNames(res->body),
            (std::vector<std::string>{"roles", "tenantId", "userId", "accessToken", "idToken", "expiresIn"}));

  res = cli->Get("/vez/api/v1/users-manager/logout/tenant-0001/user-0001",
                 bearer(m2m, {{"x-vireo-usertoken", refreshed}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"redirectUrl":"http://localhost:9999/?code=logout","additionalProp1":"",)"
                       R"("additionalProp2":"","additionalProp3":""})");
  EXPECT_EQ(server.backend().tokenState(refreshed), sandbox::Backend::TokenState::Revoked);

  res = cli->Get(userPath, bearer(refreshed));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = cli->Post(userPath + "/refreshToken", bearer(m2m), R"({"accessToken":")" + refreshed + "\"}",
                  "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401) << "a logged-out token cannot be refreshed";
}

TEST_F(SandboxBackend, RejectsBadRequestsWithTheRightStatus) {
  sandbox::Backend& b = server.backend();
  const std::string m2m = b.issueMachineToken();
  const std::string user = b.issueUserToken();
  const std::string expiredM2m = b.issueMachineToken();
  b.expireToken(expiredM2m);
  const std::string revokedM2m = b.issueMachineToken();
  b.revokeToken(revokedM2m);
  const std::string code = b.issueCode();
  const std::string um = "/vez/api/v1/users-manager/";
  const std::string refresh = um + "users/tenant-0001/user-0001/refreshToken";

  struct {
    const char* name;
    const char* method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
  } rows[] = {
      {"tenant token without Name", "POST", "/tndservices/rest/users/token/users", {}, "host", 400},
      {"tenant token with wrong Name", "POST", "/tndservices/rest/users/token/users", {{"Name", "ktrx"}}, "host", 400},
      {"tenant token without host id", "POST", "/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "", 400},
      {"machine token via GET", "GET", "/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "", 404},
      {"fabnet token without stamp", "POST", "/tndservices/rest/users/M2M2", {}, "", 400},
      {"login without token", "GET", um + "login?source=app", {}, "", 401},
      {"login with user token", "GET", um + "login?source=app", bearer(user), "", 401},
      {"login with expired token", "GET", um + "login?source=app", bearer(expiredM2m), "", 401},
      {"login with revoked token", "GET", um + "login?source=app", bearer(revokedM2m), "", 401},
      {"login with unknown token", "GET", um + "login?source=app", bearer("nope"), "", 401},
      {"login with Basic scheme", "GET", um + "login?source=app", {{"Authorization", "Basic " + m2m}}, "", 401},
      {"login without source", "GET", um + "login", bearer(m2m), "", 400},
      {"token with unknown code", "GET", um + "token?state=unknown", bearer(m2m), "", 400},
      {"token without code", "GET", um + "token", bearer(m2m), "", 400},
      {"token with code but no bearer", "GET", um + "token?state=" + code, {}, "", 401},
      {"refresh for unknown user", "POST", um + "users/tenant-0001/user-0002/refreshToken", bearer(m2m),
       R"({"accessToken":")" + user + "\"}", 404},
      {"refresh for unknown tenant", "POST", um + "users/tenant-9/user-0001/refreshToken", bearer(m2m),
       R"({"accessToken":")" + user + "\"}", 404},
      {"refresh without m2m", "POST", refresh, bearer(user), R"({"accessToken":")" + user + "\"}", 401},
      {"refresh body not JSON", "POST", refresh, bearer(m2m), "accessToken=" + user, 400},
      {"refresh body without member", "POST", refresh, bearer(m2m), R"({"token":"x"})", 400},
      {"refresh member not a string", "POST", refresh, bearer(m2m), R"({"accessToken":["x"]})", 400},
      {"refresh body nested deeply", "POST", refresh, bearer(m2m), std::string(200000, '['), 400},
      {"refresh of a token never issued", "POST", refresh, bearer(m2m), R"({"accessToken":"forged"})", 401},
      {"refresh with a machine token as access token", "POST", refresh, bearer(m2m),
       R"({"accessToken":")" + m2m + "\"}", 401},
      {"user data with machine token", "GET", um + "users/tenant-0001/user-0001", bearer(m2m), "", 401},
      {"user data for unknown user", "GET", um + "users/tenant-0001/user-0002", bearer(user), "", 404},
      {"user data with extra segment", "GET", um + "users/tenant-0001/user-0001/x", bearer(user), "", 404},
      {"logout without m2m", "GET", um + "logout/tenant-0001/user-0001", {{"x-vireo-usertoken", user}}, "", 401},
      {"logout without user token", "GET", um + "logout/tenant-0001/user-0001", bearer(m2m), "", 400},
      {"logout of unknown user", "GET", um + "logout/tenant-0001/user-0002",
       bearer(m2m, {{"x-vireo-usertoken", user}}), "", 404},
      {"unknown path", "GET", "/nowhere", {}, "", 404},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto res = std::string(row.method) == "GET" ? cli->Get(row.path, row.headers)
                                                : cli->Post(row.path, row.headers, row.body, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status);
    EXPECT_EQ(memberNames(res->body), std::vector<std::string>{"error"}) << res->body;
  }
  // None of the rejected calls may have consumed the code or revoked the user's token.
  EXPECT_EQ(b.tokenState(user), sandbox::Backend::TokenState::Valid);
  auto res = cli->Get(um + "token?state=" + code, bearer(m2m));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
