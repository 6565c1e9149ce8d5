// Built-in stand-in for the remote services, so the CLI and the tests work offline. Transport-free:
// the server hands it a parsed request and sends back the Reply it returns.
//
// Browser sign-in: the login URL points at /sandbox/login?app=<app>; /sandbox/authorize issues a one-time
// code and redirects to the client's local listener (port 8888 for app "TND", 11100 otherwise). Under
// autoLogin the login and logout URLs carry "auto=1" and answer with that redirect at once, so a test
// browser that follows redirects completes the round trip; without it they are pages a person clicks.
#ifndef SANDBOX_BACKEND_H
#define SANDBOX_BACKEND_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http_types.h"
#include "parts_service.h"
#include "profile_service.h"

namespace sandbox {

class Backend {
 public:
  struct User {
    std::string tenantId, userId, firstName, lastName, email, source;
    std::vector<std::string> roles;
  };
  enum class TokenKind { Machine, User };
  enum class TokenState { Unknown, Valid, Expired, Revoked };

  Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Never throws; untrusted input yields 4xx.
  Reply handle(const JournalEntry& request);

  // Body of the Fabnet machine-token request: Base64 of the sealed UTC time "yyyy/MM/dd HH:mm:ss".
  // True when it opens under the default key data and lies within the tolerance of now.
  bool acceptTimestamp(const std::string& body) const;

  // The parts-library content service (routes under /tnd/api/v1/), for the seeded user's tenant.
  PartsService& parts() { return parts_; }

  // The DFM-profile and company service (routes under /vez/api/v1/company/, dfmprofile/ and
  // adm-mgr/profiles/) with its presigned store (/sandbox/store/).
  ProfileService& profiles() { return profiles_; }

  // Seeded state. Every seeded company has one account (its contact person); user() is the account of
  // the company whose parts library this is (the manufacturer the client normally signs in for).
  User user() const;
  std::vector<User> accounts() const;
  std::string tenantId() const { return user().tenantId; }
  std::string companyName() const;

  // Settings.
  void setTokenLifetime(int64_t seconds);  // default 3600
  int64_t tokenLifetime() const;
  void setAutoLogin(bool on);  // default true
  bool autoLogin() const;
  // The account that automatic sign-ins (and the page's first link) sign in; default user(). False, and
  // no change, for a company without an account.
  bool setSignInAccount(const std::string& tenantId);
  User signInAccount() const;
  void setTimestampTolerance(int64_t seconds);  // default 300
  void setPublicOrigin(const std::string& origin);  // "https://127.0.0.1:<port>", set by the server
  std::string publicOrigin() const;

  // Test controls.
  std::string issueCode(const std::string& app = "TND");  // one-time login code for the seeded user
  std::string lastCode() const;                           // latest code issued, "" before the first
  int codeExchanges() const;                              // codes successfully exchanged for tokens
  std::string issueMachineToken();
  std::string issueUserToken(const std::string& app = "TND");  // access token of the seeded user
  // Access token of the contact person of another seeded company (a customer or supplier), for the
  // profile and company routes; "" for a company the profile service does not know.
  std::string issueUserTokenFor(const std::string& tenantId);
  TokenState tokenState(const std::string& token) const;
  int64_t tokenExpiry(const std::string& token) const;  // epoch seconds, 0 if unknown
  void revokeToken(const std::string& token);
  void expireToken(const std::string& token);  // keeps it known, but past its expiry
  int expireAllTokens();  // how many were valid
  // Ends every valid user token now (kept known, past their expiry), as when a session times out; machine
  // tokens stay valid. How many were valid.
  int expireUserTokens();

 private:
  struct Token {
    TokenKind kind;
    int64_t expiresAt;
    bool revoked;
    bool tenantApp;  // user tokens: signed in through app "TND"; decides where logout returns to
    std::string tenant;  // user tokens: the company signed in for
  };
  struct Code {
    bool tenantApp;  // issued for app "TND"
    size_t account;  // index into accounts_
  };

  std::string issueLocked(TokenKind kind, int64_t& expiresAt, bool tenantApp = false, const std::string& tenant = "");
  bool validLocked(const std::string& token, TokenKind kind) const;
  bool seededUserLocked(const std::string& token) const;  // a valid user token of the seeded user

  Reply machineToken(const JournalEntry& request, bool fabnet);
  Reply loginUrl(const JournalEntry& request);
  Reply userToken(const JournalEntry& request);
  Reply refreshToken(const JournalEntry& request, const std::string& tenant, const std::string& user);
  Reply userData(const JournalEntry& request, const std::string& tenant, const std::string& user);
  Reply logout(const JournalEntry& request, const std::string& tenant, const std::string& user);
  Reply loginPage(const JournalEntry& request);
  Reply authorize(const JournalEntry& request);
  Reply logoutPage(const JournalEntry& request);
  std::string userTokenReply(bool tenantApp, const User& account);  // issues and renders, lock held
  std::string newCodeLocked(bool tenantApp, size_t account);
  const User* accountLocked(const std::string& tenant, const std::string& user) const;

  mutable std::mutex mutex_;
  User user_;
  std::vector<User> accounts_;  // user_ first
  size_t signInAccount_ = 0;
  std::map<std::string, std::string> companyNames_;  // tenant -> company name, fixed after construction
  std::string company_;
  int64_t lifetime_ = 3600;
  bool autoLogin_ = true;
  int64_t stampTolerance_ = 300;
  std::string origin_;
  std::map<std::string, Token> tokens_;
  std::map<std::string, Code> codes_;  // unused login codes
  std::string lastCode_;
  int exchanges_ = 0;
  PartsService parts_;  // last two: their token checks use the members above
  ProfileService profiles_;
};

}  // namespace sandbox

#endif
