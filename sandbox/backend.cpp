/*
 * Imitates the sign-in and user-management endpoints the clients call, and passes parts and
 * profile paths to PartsService and ProfileService. A client first gets a machine token, either by
 * sending a Name header and body or by sending a sealed time stamp. That machine token unlocks the
 * login URL, the exchange of a code for a user token, token refresh, user data and logout. Sign-in
 * runs through loginPage and authorize, which redirect to a local listener with a one-use code
 * kept in codes_. All tokens, codes, accounts and settings share mutex_; methods ending in Locked
 * expect it to be held, and the services' token callbacks lock it themselves.
 */
#include "backend.h"

#include <ctime>

#include "json.h"
#include "listener_ports.h"
#include "route_util.h"
#include "sealed_stamp.h"

namespace sandbox {
namespace {

// Tenant of the seeded user and of both services.
const char kTenantId[] = "tenant-0001";
const char kCompanyName[] = "Sandbox Fabrication Ltd";
// Prefix of the user-management routes that handle matches by segment.
const char kUsersManager[] = "/vez/api/v1/users-manager/";
// The two app values knownApp accepts; kTenantApp selects the tenant listener port and kFabnetApp
// the other port.
const char kTenantApp[] = "TND";
const char kFabnetApp[] = "adm_sa";
// The ciphertext the Fabnet client sends is not echoed back, so that it never lands in a client's trace.
const char kFabnetClientId[] = "fabnet-m2m";

// Unix time in seconds, the unit of every token expiry and stamp check.
int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// 24 random bytes give 32 URL-safe characters. Each byte's low 6 bits pick one of the 64 letters.
// Each group of 3 bytes then adds one more letter made from its three pairs of top bits, so all
// 192 bits are used.
std::string randomToken() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char raw[24];
  route::randomBytes(raw, sizeof raw);
  std::string out;
  for (unsigned char b : raw) out += kAlphabet[b & 63];
  // i runs 0, 3, ..., 21: eight groups of three bytes.
  for (size_t i = 0; i + 2 < sizeof raw; i += 3)  // fold in the two high bits of each byte
    out += kAlphabet[((raw[i] >> 6) << 4) | ((raw[i + 1] >> 6) << 2) | (raw[i + 2] >> 6)];
  return out;
}

using route::error;
using route::jsonReply;
using route::percentEncode;
using route::queryParam;
using route::segments;

Reply badRequest(const std::string& why) { return error(400, why); }
Reply unauthorized() { return error(401, "unauthorized"); }
Reply notFound() { return error(404, "not found"); }

// `body` is already HTML.
Reply htmlPage(int status, const std::string& title, const std::string& body) {
  // The title is escaped here; the caller must pass a body that is already escaped.
  Reply r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + route::xmlEscape(title) +
           "</title></head>\n<body>\n<h1>" + route::xmlEscape(title) + "</h1>\n" + body + "</body></html>\n";
  return r;
}

Reply redirect(const std::string& location) {
  // The HTML body gives a link for clients that don't follow Location. The location is escaped in
  // the link but sent unescaped in the header.
  Reply r = htmlPage(302, "Redirecting",
                     "<p><a href=\"" + route::xmlEscape(location) + "\">" + route::xmlEscape(location) + "</a></p>\n");
  r.headers.push_back(Header{"Location", location});
  return r;
}

// The two login applications; any other value is refused by the sign-in pages.
bool knownApp(const std::string& query, bool& tenantApp) {
  std::string app;
  if (!queryParam(query, "app", app) || (app != kTenantApp && app != kFabnetApp)) return false;
  tenantApp = app == kTenantApp;
  return true;
}

bool autoParam(const std::string& query) {
  std::string value;
  // Only auto=1 counts; any other value shows the sign-in page.
  return queryParam(query, "auto", value) && value == "1";
}

std::string listenerUrl(bool tenantApp) {
  // Each app has its own local listener port, and the redirects carry the code there.
  return "http://localhost:" + std::to_string(tenantApp ? ws::kTenantListenerPort : ws::kFabnetListenerPort) + "/";
}

Reply unknownAppPage() {
  return htmlPage(400, "Unknown application",
                  "<p>The address must name the application: app=" + std::string(kTenantApp) + " or app=" +
                      kFabnetApp + ".</p>\n");
}

}  // namespace

// The parts service learns whether a token belongs to the seeded user's tenant (OwnUser), to
// another valid user (OtherUser) or to no one. The profile service learns the tenant of a valid
// user token. Both callbacks lock mutex_ themselves.
Backend::Backend()
    : parts_(kTenantId,
             [this](const std::string& token) {
               std::lock_guard<std::mutex> lock(mutex_);
               if (seededUserLocked(token)) return PartsService::TokenVerdict::OwnUser;
               return validLocked(token, TokenKind::User) ? PartsService::TokenVerdict::OtherUser
                                                          : PartsService::TokenVerdict::Refused;
             }),
      profiles_(kTenantId, kCompanyName, "Ada Lovelace", "ada@example.test",
                [this](const std::string& token, std::string& tenant) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  if (!validLocked(token, TokenKind::User)) return false;
                  // validLocked has just found the token, so at() finds it too.
                  tenant = tokens_.at(token).tenant;
                  return true;
                }) {
  user_.tenantId = kTenantId;
  user_.userId = "user-0001";
  user_.firstName = "Ada";
  user_.lastName = "Lovelace";
  user_.email = "ada@example.test";
  user_.roles = {"designer"};
  user_.source = "local";
  company_ = kCompanyName;
  // The seeded user becomes accounts_[0].
  accounts_.push_back(user_);
  // One account per other seeded company, its contact person: "tenant-0101" signs in as "user-0101".
  const ProfileCatalogue seeded = profiles_.catalogue();
  for (const Company& c : seeded.companies()) {
    // Every company's name is kept, the seeded one too, for the account list on the sign-in page.
    companyNames_[c.tenantId] = c.name;
    if (c.tenantId == user_.tenantId) continue;
    User u;
    u.tenantId = c.tenantId;
    // The user id reuses the part of the tenant id after its last dash; a tenant id without a dash
    // is used whole.
    const size_t dash = c.tenantId.rfind('-');
    u.userId = "user-" + (dash == std::string::npos ? c.tenantId : c.tenantId.substr(dash + 1));
    // contactName is split at its first space; a name without a space is all first name.
    const size_t space = c.contactName.find(' ');
    u.firstName = c.contactName.substr(0, space);
    u.lastName = space == std::string::npos ? std::string() : c.contactName.substr(space + 1);
    u.email = c.email;
    u.roles = {"designer"};
    u.source = "local";
    accounts_.push_back(u);
  }
}

// Opens the sealed stamp and accepts it only when it lies within stampTolerance_ seconds of now on
// either side. For example, a tolerance of 30 accepts a stamp 20 seconds ahead and refuses one 31
// seconds behind. The stamp is opened before the lock is taken.
bool Backend::acceptTimestamp(const std::string& body) const {
  int64_t stamp = 0;
  if (!openSealedStamp(body, stamp)) return false;
  const int64_t drift = stamp - now();
  std::lock_guard<std::mutex> lock(mutex_);
  return drift <= stampTolerance_ && -drift <= stampTolerance_;
}

Backend::User Backend::user() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_;
}

std::vector<Backend::User> Backend::accounts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accounts_;
}

// Makes the first account with this tenant the default for sign-in. Returns false and changes
// nothing when no account matches.
bool Backend::setSignInAccount(const std::string& tenantId) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < accounts_.size(); ++i)
    if (accounts_[i].tenantId == tenantId) {
      signInAccount_ = i;
      return true;
    }
  return false;
}

Backend::User Backend::signInAccount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accounts_[signInAccount_];
}

// Returns a pointer into accounts_, or null when no account matches; the caller holds mutex_.
const Backend::User* Backend::accountLocked(const std::string& tenant, const std::string& user) const {
  for (const User& u : accounts_)
    if (u.tenantId == tenant && u.userId == user) return &u;
  return nullptr;
}

std::string Backend::companyName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return company_;
}

void Backend::setTokenLifetime(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  lifetime_ = seconds;
}

int64_t Backend::tokenLifetime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lifetime_;
}

void Backend::setAutoLogin(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  autoLogin_ = on;
}

bool Backend::autoLogin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return autoLogin_;
}

void Backend::setTimestampTolerance(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  stampTolerance_ = seconds;
}

void Backend::setPublicOrigin(const std::string& origin) {
  // The profile service's origin is set before mutex_ is taken, then this copy under it.
  profiles_.setOrigin(origin);
  std::lock_guard<std::mutex> lock(mutex_);
  origin_ = origin;
}

std::string Backend::publicOrigin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return origin_;
}

// Draws again until the code is not already in codes_, so a pending code is never overwritten.
// lastCode_ keeps the newest code for lastCode.
std::string Backend::newCodeLocked(bool tenantApp, size_t account) {
  std::string code;
  do {
    code = randomToken();
  } while (codes_.count(code));
  codes_[code] = Code{tenantApp, account};
  lastCode_ = code;
  return code;
}

std::string Backend::issueCode(const std::string& app) {
  std::lock_guard<std::mutex> lock(mutex_);
  return newCodeLocked(app == kTenantApp, signInAccount_);
}

std::string Backend::lastCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastCode_;
}

int Backend::codeExchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchanges_;
}

std::string Backend::issueLocked(TokenKind kind, int64_t& expiresAt, bool tenantApp, const std::string& tenant) {
  std::string token;
  do {
    token = randomToken();
  } while (tokens_.count(token));
  expiresAt = now() + lifetime_;
  // Expires lifetime_ seconds from now. A user token issued with an empty tenant belongs to the
  // seeded user's tenant.
  tokens_[token] = Token{kind, expiresAt, false, tenantApp, kind == TokenKind::User && tenant.empty() ? user_.tenantId : tenant};
  return token;
}

std::string Backend::issueMachineToken() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t expiry;
  return issueLocked(TokenKind::Machine, expiry);
}

std::string Backend::issueUserToken(const std::string& app) {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t expiry;
  return issueLocked(TokenKind::User, expiry, app == kTenantApp);
}

std::string Backend::issueUserTokenFor(const std::string& tenantId) {
  // Returns an empty string for a tenant the profile service doesn't know; this check runs before
  // locking.
  if (!profiles_.hasCompany(tenantId)) return std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t expiry;
  return issueLocked(TokenKind::User, expiry, false, tenantId);
}

Backend::TokenState Backend::tokenState(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return TokenState::Unknown;
  // Revoked is checked before expiry, so a revoked token still reads Revoked after its time has
  // passed.
  if (it->second.revoked) return TokenState::Revoked;
  return it->second.expiresAt > now() ? TokenState::Valid : TokenState::Expired;
}

int64_t Backend::tokenExpiry(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(token);
  // Returns 0 for an unknown token.
  return it == tokens_.end() ? 0 : it->second.expiresAt;
}

void Backend::revokeToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(token);
  if (it != tokens_.end()) it->second.revoked = true;
}

void Backend::expireToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(token);
  // One second in the past, so the next expiresAt > now() check fails.
  if (it != tokens_.end()) it->second.expiresAt = now() - 1;
}

int Backend::expireAllTokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Counts only tokens of either kind that were still valid, but moves every token's expiry into
  // the past, revoked ones included.
  for (auto& t : tokens_) {
    if (!t.second.revoked && t.second.expiresAt > now()) ++n;
    t.second.expiresAt = now() - 1;
  }
  return n;
}

int Backend::expireUserTokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (auto& t : tokens_) {
    // Only valid user tokens are expired and counted; machine tokens keep working.
    if (!validLocked(t.first, TokenKind::User)) continue;
    t.second.expiresAt = now() - 1;
    ++n;
  }
  return n;
}

bool Backend::validLocked(const std::string& token, TokenKind kind) const {
  auto it = tokens_.find(token);
  // A token must exist, be of the given kind, be unrevoked and expire strictly after now.
  return it != tokens_.end() && it->second.kind == kind && !it->second.revoked && it->second.expiresAt > now();
}

bool Backend::seededUserLocked(const std::string& token) const {
  return validLocked(token, TokenKind::User) && tokens_.at(token).tenant == user_.tenantId;
}

// Parts and profile paths go to their services first, then come the fixed token and sign-in paths.
// Anything else must lie under the user-management prefix and is matched on its segments. For
// example, POST with segments users, tenant-0001, user-0001, refreshToken reaches refreshToken
// with that tenant and user. A wrong method gets 404.
Reply Backend::handle(const JournalEntry& request) {
  try {
    const std::string& path = request.path;
    const std::string& m = request.method;
    if (PartsService::owns(path)) return parts_.handle(request);
    if (ProfileService::owns(path)) return profiles_.handle(request);
    if (path == "/tndservices/rest/users/token/users") return m == "POST" ? machineToken(request, false) : notFound();
    if (path == "/tndservices/rest/users/M2M2") return m == "POST" ? machineToken(request, true) : notFound();
    if (path == "/sandbox/login") return m == "GET" ? loginPage(request) : notFound();
    if (path == "/sandbox/authorize") return m == "GET" ? authorize(request) : notFound();
    if (path == "/sandbox/logout") return m == "GET" ? logoutPage(request) : notFound();

    const std::string prefix = kUsersManager;
    if (path.compare(0, prefix.size(), prefix) != 0) return notFound();
    std::vector<std::string> s = segments(path.substr(prefix.size()));
    if (m == "GET" && s.size() == 1 && s[0] == "login") return loginUrl(request);
    if (m == "GET" && s.size() == 1 && s[0] == "token") return userToken(request);
    if (m == "POST" && s.size() == 4 && s[0] == "users" && s[3] == "refreshToken")
      return refreshToken(request, s[1], s[2]);
    if (m == "GET" && s.size() == 3 && s[0] == "users") return userData(request, s[1], s[2]);
    if (m == "GET" && s.size() == 3 && s[0] == "logout") return logout(request, s[1], s[2]);
    return notFound();
  } catch (...) {  // e.g. bad_alloc on a huge body; the peer must keep running
    return error(500, "internal error");
  }
}

// The kFabnetApp route needs an accepted sealed stamp and reports a fixed clientId. The other
// route needs a non-empty body and the expected Name header, and echoes the body as clientId.
Reply Backend::machineToken(const JournalEntry& request, bool fabnet) {
  if (fabnet) {
    if (!acceptTimestamp(request.body)) return error(403, "time stamp rejected");
  } else if (request.body.empty()) {
    return badRequest("empty body");
  } else if (request.header("Name") != "kTRX") {
    return badRequest("missing or wrong Name header");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t expiresAt;
  std::string token = issueLocked(TokenKind::Machine, expiresAt);
  // Clients read the token and its expiry by position (members 3 and 4): keep this order.
  return jsonReply(200, json::Object()
                            .add("status", "OK")
                            .add("clientId", fabnet ? std::string(kFabnetClientId) : request.body)
                            .add("tokenType", "Bearer")
                            .add("token", token)
                            .add("expiresAt", std::to_string(expiresAt))
                            .str());
}

Reply Backend::loginUrl(const JournalEntry& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!validLocked(route::bearer(request), TokenKind::Machine)) return unauthorized();
  std::string app;
  if (!queryParam(request.query, "source", app) || app.empty()) return badRequest("missing source");
  // The URL carries the source percent-encoded, plus auto=1 while autoLogin_ is on, which makes
  // loginPage redirect at once.
  std::string url = origin_ + "/sandbox/login?app=" + percentEncode(app) + (autoLogin_ ? "&auto=1" : "");
  return jsonReply(200, json::Object().add("loginUrl", url).str());
}

// With auto=1 the page redirects straight to the listener with a new code for the default account.
// Otherwise it shows that account and links to authorize for every other account. Query values are
// percent-encoded, then escaped for the href attribute.
Reply Backend::loginPage(const JournalEntry& request) {
  bool tenantApp;
  if (!knownApp(request.query, tenantApp)) return unknownAppPage();
  std::lock_guard<std::mutex> lock(mutex_);
  if (autoParam(request.query))
    return redirect(listenerUrl(tenantApp) + "?code=" + newCodeLocked(tenantApp, signInAccount_));
  const std::string app = tenantApp ? kTenantApp : kFabnetApp;
  const std::string authorize = "/sandbox/authorize?app=" + route::xmlEscape(percentEncode(app));
  const User& u = accounts_[signInAccount_];
  std::string others;
  for (const User& a : accounts_) {
    // Compares addresses to leave the default account itself out of the list.
    if (&a == &u) continue;
    const auto company = companyNames_.find(a.tenantId);
    others += "<li><a href=\"" + authorize + "&amp;account=" + route::xmlEscape(percentEncode(a.userId)) + "\">" +
              route::xmlEscape(a.firstName + " " + a.lastName) + "</a> (" + route::xmlEscape(company == companyNames_.end() ? a.tenantId : company->second) +
              ")</li>\n";
  }
  return htmlPage(200, "Sandbox sign-in",
                  "<p>Application: " + route::xmlEscape(app) + "</p>\n<p>User: " +
                      route::xmlEscape(u.firstName + " " + u.lastName) + " &lt;" + route::xmlEscape(u.email) +
                      "&gt;</p>\n<p><a href=\"" + authorize + "\">Sign in</a></p>\n<p>Other accounts:</p>\n<ul>\n" +
                      others + "</ul>\n");
}

Reply Backend::authorize(const JournalEntry& request) {
  bool tenantApp;
  if (!knownApp(request.query, tenantApp)) return unknownAppPage();
  std::lock_guard<std::mutex> lock(mutex_);
  // Without account= the code is for the default sign-in account. With it, the code is for the
  // last account whose userId matches, or the reply is 400 if none does.
  size_t account = signInAccount_;
  std::string userId;
  if (queryParam(request.query, "account", userId)) {
    account = accounts_.size();
    for (size_t i = 0; i < accounts_.size(); ++i)
      if (accounts_[i].userId == userId) account = i;
    if (account == accounts_.size())
      return htmlPage(400, "Unknown account", "<p>No account " + route::xmlEscape(userId) + ".</p>\n");
  }
  return redirect(listenerUrl(tenantApp) + "?code=" + newCodeLocked(tenantApp, account));
}

Reply Backend::logoutPage(const JournalEntry& request) {
  bool tenantApp;
  if (!knownApp(request.query, tenantApp)) return unknownAppPage();
  // The listener receives code=logout where a sign-in would bring a code.
  const std::string back = listenerUrl(tenantApp) + "?code=logout";
  if (autoParam(request.query)) return redirect(back);
  return htmlPage(200, "You are signed out",
                  "<p><a href=\"" + route::xmlEscape(back) + "\">Back to the application</a></p>\n");
}

// Issues a new user token for the account's tenant. idToken is random and not stored. expiresIn
// carries the absolute expiry in Unix seconds, not a duration.
std::string Backend::userTokenReply(bool tenantApp, const User& account) {
  int64_t expiresAt;
  std::string access = issueLocked(TokenKind::User, expiresAt, tenantApp, account.tenantId);
  return json::Object()
      .add("roles", account.roles)
      .add("tenantId", account.tenantId)
      .add("userId", account.userId)
      .add("accessToken", access)
      .add("idToken", randomToken())
      .add("expiresIn", std::to_string(expiresAt))
      .str();
}

Reply Backend::userToken(const JournalEntry& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!validLocked(route::bearer(request), TokenKind::Machine)) return unauthorized();
  std::string code;
  // The code arrives in the state parameter. It is erased on use, so a second exchange of the same
  // code gets 400.
  if (!queryParam(request.query, "state", code)) return badRequest("missing code");
  auto it = codes_.find(code);
  if (it == codes_.end()) return badRequest("unknown code");
  const Code issued = it->second;
  codes_.erase(it);
  ++exchanges_;
  return jsonReply(200, userTokenReply(issued.tenantApp, accounts_[issued.account]));
}

Reply Backend::refreshToken(const JournalEntry& request, const std::string& tenant, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!validLocked(route::bearer(request), TokenKind::Machine)) return unauthorized();
  const User* account = accountLocked(tenant, user);
  if (!account) return notFound();
  std::string old;
  if (json::stringMember(request.body, "accessToken", old) != json::Member::Found)
    return badRequest("body must be an object with a string accessToken");
  // An expired token may be refreshed; one we never issued, or one revoked by logout, may not.
  auto it = tokens_.find(old);
  if (it == tokens_.end() || it->second.kind != TokenKind::User || it->second.revoked) return unauthorized();
  // The old token's tenant must match the path's account. The new token keeps the old token's app,
  // and the old token is left as it was.
  if (it->second.tenant != account->tenantId) return unauthorized();
  return jsonReply(200, userTokenReply(it->second.tenantApp, *account));
}

Reply Backend::userData(const JournalEntry& request, const std::string& tenant, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string token = route::bearer(request);
  if (!validLocked(token, TokenKind::User)) return unauthorized();
  const User* account = accountLocked(tenant, user);
  if (!account) return notFound();
  if (tokens_.at(token).tenant != account->tenantId) return unauthorized();  // another company's user
  std::string entry = json::Object()
                          .add("firstName", account->firstName)
                          .add("lastName", account->lastName)
                          .add("email", account->email)
                          .add("roles", account->roles)
                          .add("source", account->source)
                          .add("tenantId", account->tenantId)
                          .add("userId", account->userId)
                          .str();
  // The answer is a users array with this one entry.
  return jsonReply(200, json::Object().addRaw("users", "[" + entry + "]").str());
}

// Needs a valid machine token and a known account. The token in x-vireo-usertoken must be a user
// token of the path's tenant; expiry is not checked. It is then revoked, so refreshToken refuses
// it afterwards.
Reply Backend::logout(const JournalEntry& request, const std::string& tenant, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!validLocked(route::bearer(request), TokenKind::Machine)) return unauthorized();
  if (!accountLocked(tenant, user)) return notFound();
  if (!request.hasHeader("x-vireo-usertoken")) return badRequest("missing x-vireo-usertoken");
  auto it = tokens_.find(request.header("x-vireo-usertoken"));
  // Which page the browser returns to depends on the app the token was signed in through.
  if (it == tokens_.end() || it->second.kind != TokenKind::User || it->second.tenant != tenant) return unauthorized();
  it->second.revoked = true;
  const std::string url = origin_ + "/sandbox/logout?app=" + (it->second.tenantApp ? kTenantApp : kFabnetApp) +
                          (autoLogin_ ? "&auto=1" : "");
  return jsonReply(200, json::Object()
                            .add("redirectUrl", url)
                            .add("additionalProp1", "")
                            .add("additionalProp2", "")
                            .add("additionalProp3", "")
                            .str());
}

}  // namespace sandbox
