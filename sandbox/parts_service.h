// The parts-library content service of the offline backend: every route under "/tnd/api/v1/", answered
// from a seeded PartsCatalogue that edits change for the life of the service.
//
// Callers authenticate as the tenant's signed-in user ("Authorization: Bearer <user access token>") and
// name that user's tenant in the path ("<resource>/tenants/<tenant>/..."); the token check is the
// owner's (Backend), passed in. Bodies are JSON (at most kMaxBody bytes).
//
// Conventions a client can rely on:
// - Success is always 200. 400: malformed body, query or header; 401: token; 404: unknown tenant, route
//   or record; 405: wrong method; 409: more results than resultsLimit, more than kMaxListItems names,
//   lines or references, or a record that already exists; 413: body too large.
// - Manufacturer identifiers ("id", "mcode", "manufacturerId") are one and the same short code.
// - Format "xml" answers are one gzip member of an XML document, Content-Type "application/gzip" and
//   no Content-Encoding (the client inflates them itself); format "json" or none answers JSON.
// - Dimensions in geometry and BOM lines are micrometres; numeric filters take SI base units (metres,
//   ohms, farads, ...) scaled by the filter's "prefix" ("p" to "G").
// - Aliases without a customer apply to everybody; a customer's own aliases only where that customer is
//   named (BOM validation query, manufacturer-validation headers, alias customer object).
// - Alias removal: "alias" is the alias name, or its guid when "idType" is "guid"; a decimal "idType"
//   also requires that alias type; "customer" (name or id) selects a customer's alias.
// - A customer part-number lookup counts as a use: "requests" goes up and "lastAccess" becomes now.
#ifndef SANDBOX_PARTS_SERVICE_H
#define SANDBOX_PARTS_SERVICE_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "http_types.h"
#include "parts_catalogue.h"

namespace sandbox {

class PartsService {
 public:
  // What a bearer token is to the parts library: its own user's (the library's tenant), a signed-in user of
  // another company (a customer: known, but the library is not theirs to read, 403), or nothing (401).
  enum class TokenVerdict { OwnUser, OtherUser, Refused };
  using TokenCheck = std::function<TokenVerdict(const std::string& bearerToken)>;

  static constexpr size_t kMaxBody = 4 * 1024 * 1024;
  static constexpr int kMaxResultsLimit = 100000;
  static constexpr size_t kMaxListItems = 1000;  // names, lines or references in one request

  PartsService(std::string tenantId, TokenCheck acceptsUserToken);
  PartsService(const PartsService&) = delete;
  PartsService& operator=(const PartsService&) = delete;

  static bool owns(const std::string& path);
  Reply handle(const JournalEntry& request);  // never throws

  // For tests and tools: a copy of the current content (seeding it if no request did yet).
  PartsCatalogue catalogue() const;

 private:
  struct Route;
  Reply dispatch(const JournalEntry& request);
  PartsCatalogue& seededLocked() const;

  std::string tenantId_;
  TokenCheck acceptsUserToken_;
  mutable std::mutex mutex_;
  // Seeded on first use: every test server carries this service, and most never ask it anything.
  // The seed is fixed, so when it is built does not change what it holds.
  mutable std::unique_ptr<PartsCatalogue> catalogue_;
};

}  // namespace sandbox

#endif
