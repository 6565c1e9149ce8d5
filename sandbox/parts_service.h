// The parts-library content service of the offline backend: every route under "/tnd/api/v1/", answered
// from a seeded PartsCatalogue that edits change for the life of the service.
//
// Callers authenticate as the tenant's signed-in user ("Authorization: Bearer <user access token>") and
// name that user's tenant in the path; the token check is the owner's (Backend), passed in.
#ifndef SANDBOX_PARTS_SERVICE_H
#define SANDBOX_PARTS_SERVICE_H

#include <functional>
#include <mutex>
#include <string>

#include "http_types.h"
#include "parts_catalogue.h"

namespace sandbox {

class PartsService {
 public:
  using TokenCheck = std::function<bool(const std::string& bearerToken)>;

  static constexpr size_t kMaxBody = 4 * 1024 * 1024;
  static constexpr int kMaxResultsLimit = 100000;
  static constexpr size_t kMaxListItems = 1000;  // names, lines or references in one request

  PartsService(std::string tenantId, TokenCheck acceptsUserToken);
  PartsService(const PartsService&) = delete;
  PartsService& operator=(const PartsService&) = delete;

  static bool owns(const std::string& path);
  Reply handle(const JournalEntry& request);  // never throws

  // For tests and tools: a copy of the current content.
  PartsCatalogue catalogue() const;

 private:
  struct Route;
  Reply dispatch(const JournalEntry& request);

  std::string tenantId_;
  TokenCheck acceptsUserToken_;
  mutable std::mutex mutex_;
  PartsCatalogue catalogue_;
};

}  // namespace sandbox

#endif
