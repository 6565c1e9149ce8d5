// The admin API under /sandbox/api/: refusals, the journal's view of requests (credentials redacted), the
// seeded data, fault switches flipped through it, and the services' one-shot switches.
#include <httplib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "json_members.h"
#include "profile_archive.h"
#include "sandbox.h"
#include "tls_client.h"

namespace json = sandbox::json;

namespace {

using ws_test::text;

double number(const json::Value& v, const char* name) {
  const json::Value* m = v.find(name);
  return m && m->kind == json::Value::Kind::Number ? m->number : -1;
}

class AdminApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    cli = sandbox_test::httpsClient(server);
  }

  // An admin call as the page makes it: JSON body, the sandbox's own origin.
  httplib::Result call(const std::string& method, const std::string& path, const std::string& body = "") {
    return call(method, path, body, {{"Origin", origin()}});
  }
  httplib::Result call(const std::string& method, const std::string& path, const std::string& body,
                       const httplib::Headers& headers, const std::string& type = "application/json") {
    const std::string full = "/sandbox/api/" + path;
    if (method == "GET") return cli->Get(full, headers);
    if (method == "DELETE") return cli->Delete(full, headers);
    if (method == "PUT") return cli->Put(full, headers, body, type);
    return cli->Post(full, headers, body, type);
  }

  json::Value ok(const std::string& method, const std::string& path, const std::string& body = "", int status = 200) {
    json::Value v;
    auto res = call(method, path, body);
    EXPECT_TRUE(res) << path;
    if (!res) return v;
    EXPECT_EQ(res->status, status) << method << " " << path << "\n" << res->body;
    EXPECT_TRUE(json::parse(res->body, v)) << res->body;
    return v;
  }

  std::string origin() const { return "https://" + server.hostPort(); }

  sandbox::Server server;
  std::unique_ptr<httplib::SSLClient> cli;
};

TEST_F(AdminApi, RefusesBadCallsWithAReasonAndChangesNothing) {
  const httplib::Headers own = {{"Origin", origin()}};
  struct {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    httplib::Headers headers;
    const char* type;
    int status;
    const char* reason;
  } rows[] = {
      {"bad regex", "POST", "faults", R"({"method":"GET","path":"(","status":500})", own, "application/json", 400, "no valid regex"},
      {"bad JSON", "POST", "faults", R"({"method":"GET",)", own, "application/json", 400, "one JSON object"},
      {"unknown mode", "POST", "faults", R"({"path":"/x","mode":"explode"})", own, "application/json", 400, "unknown mode"},
      {"number as text", "POST", "faults", R"({"path":"/x","status":"503"})", own, "application/json", 400, "status must be a number"},
      {"unknown field", "POST", "faults", R"({"path":"/x","colour":1})", own, "application/json", 400, "unknown field"},
      {"bad flag form", "POST", "faults", R"({"flag":"GET /x status=700"})", own, "application/json", 400, "status must be"},
      {"rule that changes nothing", "POST", "faults", R"({"path":"/x"})", own, "application/json", 400, "changes nothing"},
      {"not JSON", "POST", "faults", "GET /x status=500", own, "text/plain", 415, "application/json"},
      {"other origin", "POST", "faults", R"({"path":"/x","status":500})", {{"Origin", "https://evil.example"}},
       "application/json", 403, "cross-origin"},
      {"other origin clears nothing", "DELETE", "faults", "", {{"Origin", "null"}}, "", 403, "cross-origin"},
      {"unknown fault", "DELETE", "faults/999", "", own, "", 404, "no such fault"},
      {"fault id not a number", "DELETE", "faults/1x", "", own, "", 404, "no such fault"},
      {"bad limit", "GET", "journal?limit=abc", "", own, "", 400, "limit must be"},
      {"limit too high", "GET", "journal?limit=100000", "", own, "", 400, "limit must be"},
      {"unknown token kind", "POST", "tokens/expire", R"({"kind":"machine"})", own, "application/json", 400, "kind must be"},
      {"message not text", "POST", "uploads/fail-next", R"({"message":5})", own, "application/json", 400, "message must be a string"},
      {"message too long", "POST", "uploads/fail-next", "{\"message\":\"" + std::string(1001, 'x') + "\"}", own,
       "application/json", 400, "longer than"},
      {"wrong method", "PUT", "state", "{}", own, "application/json", 405, "method not allowed"},
      {"unknown route", "GET", "nothing", "", own, "", 404, "not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto res = call(row.method, row.path, row.body, row.headers, row.type);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status) << res->body;
    json::Value v;
    ASSERT_TRUE(json::parse(res->body, v)) << res->body;
    EXPECT_NE(text(v, "error").find(row.reason), std::string::npos) << res->body;
  }
  EXPECT_TRUE(server.faults().empty());
}

TEST_F(AdminApi, FaultsAddedListedAndRemovedThroughTheApiApplyAtOnce) {
  const json::Value added = ok("POST", "faults", R"({"method":"GET","path":"/sandbox/login","status":503,"times":5})", 201);
  const int id = static_cast<int>(number(added, "id"));
  ASSERT_GT(id, 0);
  EXPECT_EQ(text(added, "flag"), "GET /sandbox/login status=503 times=5");
  EXPECT_EQ(text(added, "mode"), "normal");
  const json::Value viaFlag = ok("POST", "faults", R"({"flag":"POST /sandbox/login mode=reset"})", 201);
  EXPECT_EQ(text(viaFlag, "flag"), "POST /sandbox/login mode=reset");

  auto res = cli->Get("/sandbox/login?app=TND");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  const json::Value listed = ok("GET", "faults");
  const json::Value* faults = listed.find("faults");
  ASSERT_TRUE(faults && faults->isArray());
  ASSERT_EQ(faults->items.size(), 2u);
  EXPECT_EQ(number(faults->items[0], "id"), id);
  EXPECT_EQ(number(faults->items[0], "hits"), 1);
  EXPECT_EQ(number(faults->items[0], "times"), 5);

  const json::Value removed = ok("DELETE", "faults/" + std::to_string(id));
  EXPECT_EQ(number(removed, "removed"), 1);
  res = cli->Get("/sandbox/login?app=TND");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(number(ok("DELETE", "faults"), "removed"), 1);
  EXPECT_TRUE(server.faults().empty());

  // Changes are journaled, flagged; reads of the API are not journaled at all.
  const std::vector<sandbox::JournalEntry> journal = server.journal();
  size_t admin = 0;
  for (const sandbox::JournalEntry& e : journal) {
    if (!e.admin) continue;
    ++admin;
    EXPECT_NE(e.method, "GET");
  }
  EXPECT_EQ(admin, 4u);
  const json::Value view = ok("GET", "journal");
  for (const json::Value& e : view.find("entries")->items) EXPECT_EQ(text(e, "path"), "/sandbox/login");
  const json::Value withAdmin = ok("GET", "journal?admin=1&limit=1");
  ASSERT_EQ(withAdmin.find("entries")->items.size(), 1u);
  EXPECT_EQ(text(withAdmin.find("entries")->items[0], "method"), "DELETE") << "newest first";
}

// Every credential the journal view shows is redacted: nothing of the secret beyond a short tail.
TEST_F(AdminApi, JournalShowsRequestsNewestFirstWithCredentialsRedacted) {
  const std::string bearer = "eyJhbGciOiJub25lIn0.payload.sig9Zq7";
  const std::string password = "correct-horse-battery-staple";
  struct {
    const char* name;
    std::string value;
    std::string shown;
    std::string secret;  // must not appear anywhere in the reply ("" : not secret)
  } rows[] = {
      {"Authorization", "Bearer " + bearer, "Bearer \xE2\x80\xA6" "9Zq7", bearer},
      {"Authorization", "Basic dXNlcjpjb3JyZWN0LWhvcnNl", "Basic <redacted 24 bytes>", "dXNlcjpjb3JyZWN0LWhvcnNl"},
      {"Cookie", "session=abc123; theme=dark", "session=<redacted 6 bytes>; theme=<redacted 4 bytes>", "abc123"},
      {"x-vireo-usertoken", "tok-1234567890-abcdefghij", "\xE2\x80\xA6ghij", "tok-1234567890"},
      {"X-Vireo-UserToken", "short", "<redacted 5 bytes>", ""},
      {"X-Api-Key", "k-0123456789abcdefghij", "\xE2\x80\xA6ghij", "k-0123456789"},
      {"X-Proxy-Password", password, "<redacted 28 bytes>", password},
      {"Proxy-Authorization", "Digest c2VjcmV0LXZhbHVlLW9mLWRpZ2VzdA", "Digest \xE2\x80\xA6VzdA", "c2VjcmV0LXZhbHVl"},
      {"User-Agent", "Bearer zzzzzzzzzzzzzzzzzzzzzzzzzz1234", "Bearer \xE2\x80\xA6" "1234", "zzzzzzzzzzzzzzzzzzzzzzzzzz"},
      {"Accept", "application/json", "application/json", ""},
      {"X-Correlation-Id", "run-7/step-3", "run-7/step-3", ""},
  };
  std::string wire = "GET /vez/api/v1/users-manager/token?state=CODE0123456789abcdefXYZ1&limit=5&access_token=" +
                     bearer + "&password=hunter2 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& row : rows) wire += std::string(row.name) + ": " + row.value + "\r\n";
  wire += "Content-Length: 3\r\n\r\nabc";
  sandbox_test::TlsClient c;
  ASSERT_TRUE(c.connect(server.port(), server.caFile())) << c.error();
  ASSERT_TRUE(c.send(wire));
  sandbox_test::RawResponse first;
  ASSERT_TRUE(c.readResponse(first));
  ASSERT_TRUE(cli->Get("/sandbox/login?app=TND"));

  auto res = call("GET", "journal?path=users-manager");
  ASSERT_TRUE(res);
  json::Value view;
  ASSERT_TRUE(json::parse(res->body, view)) << res->body;
  const json::Value* entries = view.find("entries");
  ASSERT_TRUE(entries && entries->items.size() == 1u) << res->body;
  const json::Value& e = entries->items[0];
  EXPECT_EQ(text(e, "path"), "/vez/api/v1/users-manager/token");
  EXPECT_EQ(text(e, "query"), "state=\xE2\x80\xA6XYZ1&limit=5&access_token=\xE2\x80\xA6" "9Zq7&password=<redacted 7 bytes>");
  EXPECT_EQ(number(e, "status"), first.status) << "the status the reply announced";
  EXPECT_EQ(number(e, "bodyBytes"), 3);
  EXPECT_EQ(text(e, "correlationId"), "run-7/step-3");
  EXPECT_EQ(text(e, "time").size(), std::string("2026-12-13T18:20:01.123Z").size()) << text(e, "time");
  const json::Value* headers = e.find("headers");
  ASSERT_TRUE(headers && headers->isArray());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + (": " + row.value));
    bool found = false;
    for (const json::Value& h : headers->items)
      if (text(h, "name") == row.name && (found = text(h, "value") == row.shown)) break;
    EXPECT_TRUE(found) << res->body;
    if (!row.secret.empty()) {
      EXPECT_EQ(res->body.find(row.secret), std::string::npos);
    }
  }
  for (const char* secret : {"CODE0123456789abcdef", "hunter2", "abc123"})
    EXPECT_EQ(res->body.find(secret), std::string::npos) << secret;

  const json::Value all = ok("GET", "journal");
  ASSERT_EQ(all.find("entries")->items.size(), 2u);
  EXPECT_EQ(text(all.find("entries")->items[0], "path"), "/sandbox/login") << "newest first";
  EXPECT_EQ(number(all.find("entries")->items[0], "status"), 200);
  EXPECT_EQ(number(all, "total"), 2);
  const json::Value since = ok("GET", "journal?since=" + std::to_string(static_cast<int>(number(all, "latest")) - 1));
  EXPECT_EQ(since.find("entries")->items.size(), 1u);
}

TEST_F(AdminApi, StateShowsTheSeededCompaniesAccountsProfilesAndCounts) {
  const json::Value state = ok("GET", "state");
  EXPECT_EQ(text(state, "ownTenant"), "tenant-0001");
  EXPECT_EQ(text(state, "origin"), origin());
  const json::Value* companies = state.find("companies");
  ASSERT_TRUE(companies && companies->isArray());
  const sandbox::ProfileCatalogue seeded = server.backend().profiles().catalogue();
  ASSERT_EQ(companies->items.size(), seeded.companies().size());
  size_t profiles = 0;
  for (size_t i = 0; i < seeded.companies().size(); ++i) {
    const json::Value& c = companies->items[i];
    EXPECT_EQ(text(c, "tenantId"), seeded.companies()[i].tenantId);
    EXPECT_EQ(text(c, "name"), seeded.companies()[i].name);
    const json::Value* account = c.find("account");
    ASSERT_TRUE(account && account->isObject()) << "every seeded company has an account";
    EXPECT_EQ(text(*account, "email"), seeded.companies()[i].email);
    EXPECT_EQ(c.find("permits")->items.size(), seeded.companies()[i].permits.size());
    profiles += c.find("profiles")->items.size();
  }
  EXPECT_EQ(profiles, seeded.profiles().size());
  EXPECT_EQ(text(companies->items[0], "name"), "Sandbox Fabrication Ltd");
  const json::Value* first = companies->items[0].find("profiles");
  ASSERT_FALSE(first->items.empty());
  EXPECT_EQ(text(first->items[0], "sharing"), "_Public");
  const json::Value* parts = state.find("parts");
  ASSERT_TRUE(parts);
  EXPECT_EQ(number(*parts, "parts"), 20000);
  EXPECT_EQ(number(*parts, "manufacturers"), 60);
}

TEST_F(AdminApi, ExpiresTheSignedInUsersTokensOrAll) {
  sandbox::Backend& b = server.backend();
  const std::string machine = b.issueMachineToken();
  const std::string user = b.issueUserToken();
  const std::string other = b.issueUserTokenFor("tenant-0101");
  const json::Value expired = ok("POST", "tokens/expire", R"({"kind":"user"})");
  EXPECT_EQ(number(expired, "expired"), 2);
  EXPECT_EQ(b.tokenState(user), sandbox::Backend::TokenState::Expired);
  EXPECT_EQ(b.tokenState(other), sandbox::Backend::TokenState::Expired);
  EXPECT_EQ(b.tokenState(machine), sandbox::Backend::TokenState::Valid) << "a session ends, the client stays";
  // On the wire: the user's next call is refused as a stale session.
  auto res = cli->Get("/vez/api/v1/users-manager/users/tenant-0001/user-0001", {{"Authorization", "Bearer " + user}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(number(ok("POST", "tokens/expire", "{}"), "expired"), 0) << "the default kind is user";
  EXPECT_EQ(number(ok("POST", "tokens/expire", R"({"kind":"all"})"), "expired"), 1);
  EXPECT_EQ(b.tokenState(machine), sandbox::Backend::TokenState::Expired);
}

TEST_F(AdminApi, FailNextUploadEndsTheNextUploadFailedWithTheMessage) {
  server.backend().profiles().setProcessingPolls(0);
  server.backend().profiles().setProcessingSeconds(0);
  const json::Value queued = ok("POST", "uploads/fail-next", R"({"message":"virus scan said <no>"})");
  EXPECT_EQ(text(queued, "message"), "virus scan said <no>");

  const httplib::Headers as = {{"Authorization", "Bearer " + server.backend().issueUserToken("adm_sa")},
                               {"dfmProfileContentType", "application/zip"},
                               {"dfmProfileFileNameWithExtension", "switch.zip"},
                               {"dfmProfileName", "Switch Test"}};
  auto res = cli->Post("/vez/api/v1/adm-mgr/profiles/tenant-0001/uploadPresignedUrl", as, "", "application/json");
  ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
  json::Value ticket;
  ASSERT_TRUE(json::parse(res->body, ticket));
  const json::Value* upload = ticket.find("presignedUrlForDfmProfileUpload");
  ASSERT_TRUE(upload);
  httplib::Headers put;
  std::string type;
  for (const json::Value& h : upload->find("urlHeaders")->items) {
    if (text(h, "headerName") == "Content-Type")
      type = text(h, "headerValue");
    else
      put.emplace(text(h, "headerName"), text(h, "headerValue"));
  }
  const std::string url = text(*upload, "presignedUrl");
  ASSERT_EQ(url.rfind(origin(), 0), 0u) << url;
  const std::string zip = sandbox::archive::zip({{"switch/", ""}, {"switch/constraint_set.xml", "<ConstraintSet/>"}});
  res = cli->Put(url.substr(origin().size()), put, zip, type);
  ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
  const std::string id = text(ticket, "dfmProfileId");
  res = cli->Get("/vez/api/v1/adm-mgr/profiles/tenant-0001/" + id + "/status",
                 {{"Authorization", as.find("Authorization")->second}});
  ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
  json::Value status;
  ASSERT_TRUE(json::parse(res->body, status));
  EXPECT_EQ(text(status, "dfmProfileStatus"), "FAILED");
  EXPECT_EQ(text(status, "errorMessage"), "virus scan said <no>");

  // The state view shows the failed upload.
  bool shown = false;
  const json::Value state = ok("GET", "state");  // kept: the loop walks into it
  for (const json::Value& p : state.find("companies")->items[0].find("profiles")->items)
    if (text(p, "name") == "Switch Test") shown = text(p, "upload") == "FAILED";
  EXPECT_TRUE(shown);
}

}  // namespace
