// Built-in stand-in for the remote services, so the CLI and the tests work offline. Transport-free:
// the server hands it a parsed request and sends back the Reply it returns.
#ifndef SANDBOX_BACKEND_H
#define SANDBOX_BACKEND_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http_types.h"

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

  // Hook for the machine-token route: the body is an encrypted time stamp. Accepts everything for now.
  bool acceptTimestamp(const std::string& body);

  // Seeded state.
  User user() const;
  std::string tenantId() const { return user().tenantId; }
  std::string companyName() const;

  // Settings.
  void setTokenLifetime(int64_t seconds);  // default 3600
  int64_t tokenLifetime() const;
  void setLogoutRedirectBase(const std::string& url);  // default "http://localhost:8888/"
  std::string logoutRedirectBase() const;
  void setPublicOrigin(const std::string& origin);  // "https://127.0.0.1:<port>", set by the server
  std::string publicOrigin() const;

  // Test controls.
  std::string issueCode();  // one-time login code for the seeded user
  std::string issueMachineToken();
  std::string issueUserToken();  // access token of the seeded user
  TokenState tokenState(const std::string& token) const;
  int64_t tokenExpiry(const std::string& token) const;  // epoch seconds, 0 if unknown
  void revokeToken(const std::string& token);
  void expireToken(const std::string& token);  // keeps it known, but past its expiry
  void expireAllTokens();

 private:
  struct Token {
    TokenKind kind;
    int64_t expiresAt;
    bool revoked;
  };

  std::string issueLocked(TokenKind kind, int64_t& expiresAt);
  bool validLocked(const std::string& token, TokenKind kind) const;
  std::string bearer(const JournalEntry& request) const;

  Reply machineToken(const JournalEntry& request, bool fabnet);
  Reply loginUrl(const JournalEntry& request);
  Reply userToken(const JournalEntry& request);
  Reply refreshToken(const JournalEntry& request, const std::string& tenant, const std::string& user);
  Reply userData(const JournalEntry& request, const std::string& tenant, const std::string& user);
  Reply logout(const JournalEntry& request, const std::string& tenant, const std::string& user);
  std::string userTokenReply(int64_t& expiresAt);  // issues and renders, lock held

  mutable std::mutex mutex_;
  User user_;
  std::string company_;
  int64_t lifetime_ = 3600;
  std::string logoutBase_ = "http://localhost:8888/";
  std::string origin_;
  std::map<std::string, Token> tokens_;
  std::set<std::string> codes_;  // unused login codes
};

}  // namespace sandbox

#endif
