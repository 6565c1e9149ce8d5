#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gen_host.h"
#include "gen_isec.h"
#include "json.h"
#include "sandbox.h"
#include "tls_client.h"
#include "sealed_stamp.h"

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

std::string utcStamp(long long epochSeconds) {
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
  return text;
}

// What the Fabnet client sends: Base64 of `text` sealed under keyName. flipLastByte spoils the ciphertext.
std::string seal(const std::string& text, const char* keyName = "SealingKeyAlpha", bool flipLastByte = false) {
  const unsigned char* keyData = gen__isec_default_keydata();
  if (!keyData || gen__isec_set_keydata(keyData, GEN_ISEC_KEYDATA_SIZE) != 0) return std::string();
  unsigned char* cipher = nullptr;
  int cipherLen = 0;
  if (gen__isec_encrypt_buffer(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                               keyName, &cipher, &cipherLen) != 0)
    return std::string();
  if (flipLastByte) cipher[cipherLen - 1] ^= 1;
  char* encoded = nullptr;
  int status = gen__str_encode64(cipher, &encoded, static_cast<size_t>(cipherLen));
  std::free(cipher);
  std::string out = status == 0 && encoded ? encoded : "";
  gen__mem_free(encoded, 0, __FILE__, __LINE__);
  return out;
}

std::string freshStamp() { return seal(utcStamp(nowSeconds())); }

class SandboxBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    cli = sandbox_test::httpsClient(server);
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
    std::string clientId;
  } rows[] = {
      {"/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "host-\"42\"", "host-\"42\""},
      // The sealed stamp is not echoed.
      {"/tndservices/rest/users/M2M2", {}, freshStamp(), "fabnet-m2m"},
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
    EXPECT_NE(res->body.find(R"("clientId":)" + sandbox::json::quote(row.clientId)), std::string::npos);
    long long expiresAt = std::stoll(m["expiresAt"]);
    EXPECT_NEAR(expiresAt, nowSeconds() + 120, 5);
    EXPECT_EQ(server.backend().tokenState(m["token"]), sandbox::Backend::TokenState::Valid);
    EXPECT_EQ(server.backend().tokenExpiry(m["token"]), expiresAt);
  }
}

struct AppCase {
  const char* app;
  int listenerPort;
  bool fabnetMachineToken;
};

class SandboxSignIn : public SandboxBackend, public ::testing::WithParamInterface<AppCase> {
 protected:
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(server.port()); }

  std::string machineToken() {
    auto res = GetParam().fabnetMachineToken
                   ? cli->Post("/tndservices/rest/users/M2M2", freshStamp(), "text/plain")
                   : cli->Post("/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "host-1", "text/plain");
    return res && res->status == 200 ? stringMembers(res->body)["token"] : std::string();
  }

  std::string loginUrl(const std::string& m2m) {
    auto res = cli->Get(std::string("/vez/api/v1/users-manager/login?source=") + GetParam().app, bearer(m2m));
    return res && res->status == 200 ? stringMembers(res->body)["loginUrl"] : std::string();
  }

  // Path and query of an address on this server; "" for any other address.
  std::string local(const std::string& url) const {
    return url.compare(0, origin().size(), origin()) == 0 ? url.substr(origin().size()) : std::string();
  }

  // The code of a redirect to this app's local listener; "" when it goes anywhere else.
  std::string listenerCode(const httplib::Result& res) const {
    if (!res || res->status != 302) return std::string();
    std::smatch m;
    const std::string location = res->get_header_value("Location");
    static const std::regex re(R"(http://localhost:(\d+)/\?code=([A-Za-z0-9_-]+))");
    if (!std::regex_match(location, m, re) || std::stoi(m[1]) != GetParam().listenerPort) return std::string();
    return m[2];
  }
};

TEST_P(SandboxSignIn, BrowserRoundTripFromMachineTokenToLogout) {
  sandbox::Backend& b = server.backend();
  const std::string app = GetParam().app;
  const std::string listener = "http://localhost:" + std::to_string(GetParam().listenerPort) + "/";
  const std::string m2m = machineToken();
  ASSERT_FALSE(m2m.empty());

  // Manual form: a page to click through.
  b.setAutoLogin(false);
  std::string url = loginUrl(m2m);
  EXPECT_EQ(url, origin() + "/sandbox/login?app=" + app);
  auto res = cli->Get(local(url));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  for (const std::string& text : {std::string("<h1>Sandbox sign-in</h1>"), std::string("Ada Lovelace"),
                                  std::string("ada@example.test"),
                                  "<a href=\"/sandbox/authorize?app=" + app + "\">Sign in</a>"})
    EXPECT_NE(res->body.find(text), std::string::npos) << text << "\n" << res->body;
  EXPECT_EQ(b.lastCode(), "") << "showing the page issues no code";

  // Automatic form: straight to the listener with a fresh code.
  b.setAutoLogin(true);
  url = loginUrl(m2m);
  EXPECT_EQ(url, origin() + "/sandbox/login?app=" + app + "&auto=1");
  const std::string autoCode = listenerCode(cli->Get(local(url)));
  EXPECT_FALSE(autoCode.empty());
  EXPECT_EQ(autoCode, b.lastCode());

  // The page's link.
  const std::string code = listenerCode(cli->Get("/sandbox/authorize?app=" + app));
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(code, b.lastCode());
  EXPECT_NE(code, autoCode);

  EXPECT_EQ(b.codeExchanges(), 0);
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
  const std::string access = tok["accessToken"];
  EXPECT_EQ(std::stoll(tok["expiresIn"]), b.tokenExpiry(access)) << "an instant, not a duration";
  EXPECT_NEAR(std::stoll(tok["expiresIn"]), nowSeconds() + 3600, 5);
  EXPECT_EQ(b.codeExchanges(), 1);

  res = cli->Get("/vez/api/v1/users-manager/token?state=" + code, bearer(m2m));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400) << "a code is good for one exchange";
  EXPECT_EQ(b.codeExchanges(), 1);

  const std::string userPath = "/vez/api/v1/users-manager/users/tenant-0001/user-0001";
  res = cli->Get(userPath, bearer(access));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"users":[{"firstName":"Ada","lastName":"Lovelace","email":"ada@example.test",)"
            R"("roles":["designer"],"source":"local","tenantId":"tenant-0001","userId":"user-0001"}]})");

  res = cli->Get("/vez/api/v1/company/tenant-0001", bearer(access, {{"Content-Type", "application/json"}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The profiles listed are the profile service's own (profile_backend_test.cpp); the rest is fixed.
  static const std::regex listedProfiles(R"re("DFMProfiles":\[.*\],"Country")re");
  EXPECT_EQ(std::regex_replace(res->body, listedProfiles, R"("DFMProfiles":[],"Country")"),
            R"({"CompanyType":"Manufacturer","Name":"Sandbox Fabrication Ltd","TenantID":"tenant-0001",)"
            R"("WebsiteURL":"https://fab.example.test",)"
            R"("AboutUs":"Quick-turn prototypes and small series of multilayer and HDI boards.","Base64Logo":"",)"
            R"("ContactPerson":{"PersonName":"Ada Lovelace","Email":"ada@example.test","PhoneNumber":"+1 555 0100"},)"
            R"("DFMProfiles":[],"Country":{"Name":"Utopia"},"PCBFabrication":{"Prototype":true,"LowMed":true,)"
            R"("MassProduction":false,"HDI":true,"Multilayer":true,"ICSubstrate":false,"FlexRigidFlexRigidF":false},)"
            R"("IsOEM":false,"IsPCBAssembly":false,"IsPCBDesignHouse":false,"IsPCBFabrication":true})");

  // The app stays with the session through a refresh.
  b.expireToken(access);
  res = cli->Post(userPath + "/refreshToken", bearer(m2m), R"({"client":1,"accessToken":")" + access + "\"}",
                  "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << "an expired access token can be refreshed";
  const std::string refreshed = stringMembers(res->body)["accessToken"];
  EXPECT_NE(refreshed, access);

  res = cli->Get("/vez/api/v1/users-manager/logout/tenant-0001/user-0001",
                 bearer(m2m, {{"x-vireo-usertoken", refreshed}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const std::string logoutUrl = origin() + "/sandbox/logout?app=" + app + "&auto=1";
  EXPECT_EQ(res->body, R"({"redirectUrl":")" + logoutUrl + R"(","additionalProp1":"",)"
                       R"("additionalProp2":"","additionalProp3":""})");
  EXPECT_EQ(b.tokenState(refreshed), sandbox::Backend::TokenState::Revoked);
  res = cli->Get(local(logoutUrl));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), listener + "?code=logout");

  res = cli->Get("/sandbox/logout?app=" + app);  // what a person sees with --manual
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Location"));
  for (const std::string& text : {std::string("<h1>You are signed out</h1>"),
                                  "<a href=\"" + listener + "?code=logout\">Back to the application</a>"})
    EXPECT_NE(res->body.find(text), std::string::npos) << text << "\n" << res->body;

  for (const std::string& path : {userPath, std::string("/vez/api/v1/company/tenant-0001")}) {
    res = cli->Get(path, bearer(refreshed));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << path;
  }
  res = cli->Post(userPath + "/refreshToken", bearer(m2m), R"({"accessToken":")" + refreshed + "\"}",
                  "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401) << "a logged-out token cannot be refreshed";
}

// Every seeded company has an account: its contact person signs in for it, and its tokens act for that
// company only.
TEST_P(SandboxSignIn, AnotherCompanysAccountSignsInForThatCompanyOnly) {
  sandbox::Backend& b = server.backend();
  const std::string app = GetParam().app;
  EXPECT_FALSE(b.setSignInAccount("tenant-9999"));
  EXPECT_EQ(b.signInAccount().tenantId, "tenant-0001") << "a refused choice changes nothing";
  const std::string m2m = machineToken();
  ASSERT_FALSE(m2m.empty());

  // The page offers every other account; its link signs that account in.
  b.setAutoLogin(false);
  auto res = cli->Get(local(loginUrl(m2m)));
  ASSERT_TRUE(res);
  const std::string link = "<a href=\"/sandbox/authorize?app=" + app + "&amp;account=user-0101\">Imre Vantongeren</a> "
                           "(Larkmoor Instruments)";
  EXPECT_NE(res->body.find(link), std::string::npos) << res->body;
  std::string code = listenerCode(cli->Get("/sandbox/authorize?app=" + app + "&account=user-0101"));
  ASSERT_FALSE(code.empty());
  res = cli->Get("/sandbox/authorize?app=" + app + "&account=user-9999");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);

  // The automatic path signs in the chosen account.
  ASSERT_TRUE(b.setSignInAccount("tenant-0101"));
  b.setAutoLogin(true);
  const std::string autoCode = listenerCode(cli->Get(local(loginUrl(m2m))));
  ASSERT_FALSE(autoCode.empty());
  for (const std::string& c : {code, autoCode}) {
    res = cli->Get("/vez/api/v1/users-manager/token?state=" + c, bearer(m2m));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    auto tok = stringMembers(res->body);
    EXPECT_EQ(tok["tenantId"], "tenant-0101");
    EXPECT_EQ(tok["userId"], "user-0101");
    code = tok["accessToken"];
  }
  const std::string access = code;

  const std::string own = "/vez/api/v1/users-manager/users/tenant-0101/user-0101";
  const std::string other = "/vez/api/v1/users-manager/users/tenant-0001/user-0001";
  struct {
    std::string path;
    int status;
  } rows[] = {
      {own, 200},
      {other, 401},                                       // another company's user
      {"/vez/api/v1/users-manager/users/tenant-0101/user-0001", 404},
      {"/vez/api/v1/company/tenant-0101", 200},
      // The parts library is the manufacturer's: a customer is known but not let in.
      {"/tnd/api/v1/manufacturers/tenants/tenant-0001", 403},
      {"/tnd/api/v1/manufacturers/tenants/tenant-0101", 403},
  };
  for (const auto& row : rows) {
    res = cli->Get(row.path, bearer(access, {{"Content-Type", "application/json"}}));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status) << row.path;
  }
  res = cli->Get(own, bearer(access));
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find(R"("email":"imre@larkmoor.example.test")"), std::string::npos) << res->body;

  res = cli->Post(other + "/refreshToken", bearer(m2m), R"({"accessToken":")" + access + "\"}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401) << "refreshed only on its own user's path";
  res = cli->Get("/vez/api/v1/users-manager/logout/tenant-0001/user-0001", bearer(m2m, {{"x-vireo-usertoken", access}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(b.tokenState(access), sandbox::Backend::TokenState::Valid);
  res = cli->Get("/vez/api/v1/users-manager/logout/tenant-0101/user-0101", bearer(m2m, {{"x-vireo-usertoken", access}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(b.tokenState(access), sandbox::Backend::TokenState::Revoked);
}

INSTANTIATE_TEST_SUITE_P(Apps, SandboxSignIn,
                         ::testing::Values(AppCase{"TND", 8888, false}, AppCase{"adm_sa", 11100, true}),
                         [](const ::testing::TestParamInfo<AppCase>& info) {
                           return std::string(info.param.fabnetMachineToken ? "Fabnet" : "Tenant");
                         });

TEST_F(SandboxBackend, RejectsBadRequestsWithTheRightStatus) {
  sandbox::Backend& b = server.backend();
  const std::string m2m = b.issueMachineToken();
  const std::string user = b.issueUserToken();
  const std::string expiredM2m = b.issueMachineToken();
  b.expireToken(expiredM2m);
  const std::string revokedM2m = b.issueMachineToken();
  b.revokeToken(revokedM2m);
  const std::string expiredUser = b.issueUserToken();
  b.expireToken(expiredUser);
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
      {"fabnet token without stamp", "POST", "/tndservices/rest/users/M2M2", {}, "", 403},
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
      {"logout with a user token never issued", "GET", um + "logout/tenant-0001/user-0001",
       bearer(m2m, {{"x-vireo-usertoken", "forged"}}), "", 401},
      {"logout with the machine token as user token", "GET", um + "logout/tenant-0001/user-0001",
       bearer(m2m, {{"x-vireo-usertoken", m2m}}), "", 401},
      {"company without token", "GET", "/vez/api/v1/company/tenant-0001", {}, "", 401},
      {"company with machine token", "GET", "/vez/api/v1/company/tenant-0001", bearer(m2m), "", 401},
      {"company with expired token", "GET", "/vez/api/v1/company/tenant-0001", bearer(expiredUser), "", 401},
      {"company of unknown tenant", "GET", "/vez/api/v1/company/tenant-0002", bearer(user), "", 404},
      {"company with extra segment", "GET", "/vez/api/v1/company/tenant-0001/x", bearer(user), "", 404},
      {"company via POST", "POST", "/vez/api/v1/company/tenant-0001", bearer(user), "{}", 404},
      {"authorize via POST", "POST", "/sandbox/authorize?app=TND", {}, "", 404},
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
  // The sign-in pages answer a browser, so their refusals are pages too.
  const std::vector<std::string> badPages = {
      "/sandbox/authorize",         "/sandbox/authorize?app=",        "/sandbox/authorize?app=tnd",
      "/sandbox/authorize?app=X",   "/sandbox/login?auto=1",          "/sandbox/login?app=adm_SA&auto=1",
      "/sandbox/logout?auto=1",     "/sandbox/logout?app=other",
  };
  for (const std::string& path : badPages) {
    SCOPED_TRACE(path);
    auto res = cli->Get(path);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(res->has_header("Location"));
  }
  EXPECT_EQ(b.lastCode(), code) << "a refused page issues no code";

  // None of the rejected calls may have consumed the code or revoked the user's token.
  EXPECT_EQ(b.tokenState(user), sandbox::Backend::TokenState::Valid);
  EXPECT_EQ(b.codeExchanges(), 0);
  auto res = cli->Get(um + "token?state=" + code, bearer(m2m));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(SealedStamp, ParsesOnlyRealUtcTimesOfTheExactShape) {
  struct {
    const char* text;
    bool ok;
    long long epoch;
  } rows[] = {
      {"1970/01/01 00:00:00", true, 0},
      {"2024/03/05 14:07:09", true, 1709647629},
      {"2000/02/29 23:59:59", true, 951868799},
      {"1969/12/31 23:59:59", true, -1},
      {"2024/02/29 00:00:00", true, 1709164800},
      {"2023/02/29 00:00:00", false, 0},
      {"1900/02/29 00:00:00", false, 0},
      {"2024/04/31 00:00:00", false, 0},
      {"2024/13/01 00:00:00", false, 0},
      {"2024/00/01 00:00:00", false, 0},
      {"2024/03/00 00:00:00", false, 0},
      {"2024/03/05 24:00:00", false, 0},
      {"2024/03/05 14:60:00", false, 0},
      {"2024/03/05 14:07:60", false, 0},
      {"2024-03-05 14:07:09", false, 0},
      {"2024/03/05T14:07:09", false, 0},
      {"2024/3/5 14:07:09", false, 0},
      {"2024/03/05 14:07:09 ", false, 0},
      {"2024/03/05 14:07:0x", false, 0},
      {"+024/03/05 14:07:09", false, 0},
      {"", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    int64_t epoch = 12345;
    EXPECT_EQ(sandbox::parseUtcStamp(row.text, epoch), row.ok);
    if (row.ok) {
      EXPECT_EQ(epoch, row.epoch);
    }
  }
}

TEST_F(SandboxBackend, FabnetMachineTokenNeedsAFreshSealedStamp) {
  const long long now = nowSeconds();
  std::string garbled = seal(utcStamp(now));
  garbled[garbled.size() / 2] = garbled[garbled.size() / 2] == 'A' ? 'B' : 'A';
  struct {
    const char* name;
    std::string body;
    int status;
  } rows[] = {
      {"fresh", seal(utcStamp(now)), 200},
      {"four minutes old", seal(utcStamp(now - 240)), 200},
      {"four minutes ahead", seal(utcStamp(now + 240)), 200},
      {"ten minutes old", seal(utcStamp(now - 600)), 403},
      {"ten minutes ahead", seal(utcStamp(now + 600)), 403},
      {"another key name", seal(utcStamp(now), "SealingKeyBeta"), 403},
      {"ciphertext altered", seal(utcStamp(now), "SealingKeyAlpha", true), 403},
      {"Base64 altered", garbled, 403},
      {"not Base64", "%%not base64%%", 403},
      {"Base64 of plain text", "MjAyNC8wMy8wNSAxNDowNzowOQ==", 403},
      {"sealed text of another shape", seal("2024-03-05 14:07:09"), 403},
      {"sealed stamp cut at a NUL", seal(utcStamp(now)) + std::string("\0AAAA", 5), 403},
      {"empty", "", 403},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.body.empty() && std::string(row.name) != "empty") << "sealing failed";
    auto res = cli->Post("/tndservices/rest/users/M2M2", row.body, "text/plain");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status);
    if (row.status != 200) {
      EXPECT_EQ(memberNames(res->body), std::vector<std::string>{"error"}) << res->body;
      if (!row.body.empty()) {
        EXPECT_EQ(res->body.find(row.body.substr(0, 12)), std::string::npos) << "the body is not echoed";
      }
    }
  }

  server.backend().setTimestampTolerance(900);
  auto res = cli->Post("/tndservices/rest/users/M2M2", seal(utcStamp(now - 600)), "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << "the tolerance is a setting";
}

}  // namespace
