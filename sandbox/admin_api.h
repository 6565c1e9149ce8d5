// The sandbox's own page and JSON admin API, under /sandbox/ on the same listener: the journal (with
// credentials redacted), the seeded data, the fault switches and a few one-shot switches of the services.
// It reaches the server's public API only, so it can touch nothing beyond the sandbox's own state.
// Documented in docs/sandbox.md.
#ifndef SANDBOX_ADMIN_API_H
#define SANDBOX_ADMIN_API_H

#include <string>

#include "http_types.h"

namespace sandbox {

class Server;

class AdminApi {
 public:
  static constexpr size_t kMaxFaults = 100;

  explicit AdminApi(Server& server) : server_(server) {}
  AdminApi(const AdminApi&) = delete;
  AdminApi& operator=(const AdminApi&) = delete;

  // "/sandbox", "/sandbox/" and everything under "/sandbox/api/".
  static bool owns(const std::string& path);
  Reply handle(const JournalEntry& request);  // never throws

 private:
  Reply dispatch(const JournalEntry& request);
  Reply journal(const JournalEntry& request);
  Reply state();
  Reply faults();
  Reply addFault(const JournalEntry& request);
  Reply expireTokens(const JournalEntry& request);
  Reply failNextUpload(const JournalEntry& request);

  Server& server_;
};

// The page, compiled in (admin_page.cpp).
const char* adminPageHtml();

}  // namespace sandbox

#endif
