// The DFM-profile and company service of the offline backend: routes under "/vez/api/v1/company/",
// "/vez/api/v1/dfmprofile/" and "/vez/api/v1/adm-mgr/profiles/", answered from a seeded ProfileCatalogue
// that edits change for the life of the service, plus the presigned store under "/sandbox/store/".
//
// Callers authenticate as a signed-in user ("Authorization: Bearer <user access token>"); the token names
// the caller's company (the check is the owner's, Backend, passed in). The store takes no token: its
// addresses carry their own signature (presigned_store.h).
//
// Conventions a client can rely on:
// - 400 malformed body, query or header; 401 token; 403 the caller's company may not do this (another
//   company's tenant in the path, a profile it may not see, a customer publishing); 404 unknown company,
//   profile, route or file, and an empty profile or permitted-company list; 409 a profile name taken or
//   an upload already received; 413 body too large. Store refusals are XML error documents.
// - Uploads: the ticket's address accepts one PUT carrying the ticket's three headers. The archive is
//   then "IN_PROGRESS" for a few status polls (or a few seconds, whichever comes first) and ends
//   "COMPLETE" (published: downloads serve it from then on) or "FAILED" with the reason in
//   "errorMessage" (not a zip or tar archive, damaged, unsafe names, no file, or a scripted failure).
// - Permitted companies: every other company with a published profile the caller may download whose
//   sharing state the filter names ("permittedProfiles" runs the states together, any case:
//   "publiclimitedpeertopeer"); the caller's own company is not listed.
// - Download addresses ("presignedUrlForDfmProfileDownload", or "PresignedURL" on the constraint-set
//   routes) are for published files only; a profile's metadata is readable wherever it is downloadable.
//   The store answers their GETs with an ETag of the bytes and honours one byte range, If-Range and
//   If-Match (PresignedStore::read); a new upload or publication is a new object with its own key.
// - Permission changes (sharing state, company permissions) apply to the next request; download
//   addresses already handed out stay valid until they expire, as with any presigned store.
#ifndef SANDBOX_PROFILE_SERVICE_H
#define SANDBOX_PROFILE_SERVICE_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http_types.h"
#include "json.h"
#include "presigned_store.h"
#include "profile_catalogue.h"

namespace sandbox {

class ProfileService {
 public:
  // True when the token is a valid user token; `tenant` receives the company it signed in for.
  using TokenCheck = std::function<bool(const std::string& bearerToken, std::string& tenant)>;

  static constexpr size_t kMaxJsonBody = 64 * 1024;
  static constexpr int64_t kDefaultAddressLifetime = 900;

  ProfileService(const std::string& ownTenant, const std::string& ownName, const std::string& contactName,
                 const std::string& email, TokenCheck check);
  ProfileService(const ProfileService&) = delete;
  ProfileService& operator=(const ProfileService&) = delete;

  static bool owns(const std::string& path);
  Reply handle(const JournalEntry& request);  // never throws

  void setOrigin(const std::string& origin);  // "https://127.0.0.1:<port>", where addresses point
  bool hasCompany(const std::string& tenantId) const;

  // For tests and tools: a copy of the current content.
  ProfileCatalogue catalogue() const;
  size_t storedBytes() const;

  // Test controls.
  void setProcessingPolls(int polls);            // status polls answered "IN_PROGRESS"; default 2, 0: at once
  void setProcessingSeconds(int64_t seconds);    // or until this long after receipt; default 5
  void failNextUpload(const std::string& reason);  // the next archive received ends "FAILED" with it
  void setAddressLifetime(int64_t seconds);      // of addresses handed out from now on; default 900
  void setMaxObjectBytes(size_t bytes);          // largest archive stored; default PresignedStore::kMaxObject
  bool setPermission(const std::string& owner, const std::string& viewer, bool allowed);

  // Seeding: publishes `bytes` as the file `fileName` of the manufacturer `owner`'s profile `name`
  // (created when new) with the sharing state given. The profile is then listed, and downloadable by
  // whoever its sharing state and the owner's permissions allow, like a completed upload (same object
  // key scheme, dates, content type by format). The archive is published as given, as the seeded ones
  // are: the processing step's inspection is skipped, so a test can serve archives a store might hold
  // whatever the service checked (links leaving their folder, hostile names). An upload ticket still
  // waiting for its bytes is voided, as a new ticket voids it. False, with nothing
  // published, for an unknown company, one that is no manufacturer, a bad name or file name, a profile
  // still processing an upload, the most profiles allowed, or a full store.
  bool publish(const std::string& owner, const std::string& name, const std::string& fileName,
               const std::string& bytes, Sharing sharing);

  // Keeping the content between runs (profile_state.cpp; the files are state_folder.h's). saveState():
  // what edits changed, as one JSON object (the profiles with their latest uploads, the companies'
  // permissions, the upload counter), and in `archives` the stored archives it refers to that a fresh
  // service does not make itself. loadState(): the seeded content, then that state on top; it is
  // checked whole first, as hostile input: false with `why`, and the seeded content, when any part does
  // not hold. reseed(): the content of a fresh service (settings and test controls stay).
  struct Archive {
    std::string key, contentType, bytes;
  };
  std::string saveState(std::vector<Archive>* archives) const;
  bool loadState(const json::Value& state, std::vector<Archive> archives, std::string& why);
  void reseed();

 private:
  struct Call;
  struct Route;
  Reply dispatch(const JournalEntry& request);
  Reply store(const JournalEntry& request);
  void seedStore();  // the seeded profiles' archives and the default one
  bool applyState(const json::Value& doc, std::vector<Archive>& archives, std::string& why);
  void settle(DfmProfile& p, bool force);
  static bool processing(const DfmProfile& p);
  std::string startUpload(DfmProfile& p, const std::string& fileName, const std::string& contentType,
                          const std::string& by);  // the upload's number
  // inspected: the processing step judges the archive (and scripted failures apply); else it is sound.
  bool receive(DfmProfile& p, const std::string& bytes, const std::string& contentType, bool inspected = true);

  Reply companyInfo(Call& c);
  Reply permittedCompanies(Call& c);
  Reply listProfiles(Call& c);
  Reply createProfile(Call& c);
  Reply readInfo(Call& c);
  Reply patchInfo(Call& c);
  Reply uploadCsFile(Call& c);
  Reply csFileAddress(Call& c);
  Reply permittedCsFileAddress(Call& c);
  Reply listProfilePairs(Call& c);
  Reply defaultAddress(Call& c);
  Reply uploadTicket(Call& c);
  Reply uploadStatus(Call& c);
  Reply downloadAddress(Call& c);

  TokenCheck check_;
  mutable std::mutex mutex_;
  ProfileCatalogue catalogue_;
  PresignedStore store_;
  std::string origin_;
  int polls_ = 2;
  int64_t processingSeconds_ = 5;
  int64_t lifetime_ = kDefaultAddressLifetime;
  std::vector<std::string> scriptedFailures_;
  unsigned uploads_ = 0;
};

}  // namespace sandbox

#endif
