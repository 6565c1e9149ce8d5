// Routes of the DFM-profile and company service and of its presigned store. Checks run in the order a
// real service applies them: route (404), token (401), company in the path (404), the caller's right
// (403), the request itself (400, 413), the resource (404), conflicts (409).
#include <ctime>

#include "json.h"
#include "profile_archive.h"
#include "profile_service.h"
#include "route_util.h"

namespace sandbox {
namespace {

using route::error;
using route::jsonReply;
using route::percentEncode;
using route::queryParam;

// dispatch strips this prefix by length alone, so it relies on owns() having matched the path
// first.
const char kApiRoot[] = "/vez/api/v1/";
constexpr size_t kMaxName = 128;
constexpr size_t kMaxFileName = 255;
// Seeded with the default archive when the service starts and handed out by defaultAddress.
const char kDefaultKey[] = "defaults/defaultDfmProfile.tar";

long long now() { return static_cast<long long>(std::time(nullptr)); }

// Rejects only control bytes and DEL; bytes from 0x80 pass, so UTF-8 names are kept.
bool printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool validName(const std::string& s) { return !s.empty() && s.size() <= kMaxName && printable(s); }

// A file name must be a single path component: "a/b.zip", "..", or anything with a backslash fail.
bool validFileName(const std::string& s) {
  return !s.empty() && s.size() <= kMaxFileName && printable(s) && s.find_first_of("/\\") == std::string::npos &&
         s != "." && s != "..";
}

// IsFileUploaded and IsNew are opposites, both taken from whether a file key is set.
std::string profileJson(const DfmProfile& p) {
  return json::Object()
      .add("DFMProfileId", p.id)
      .add("DFMProfileName", p.name)
      .add("AditionalInformation", p.info)
      .add("ProfileStatus", sharingText(p.sharing))
      .add("CSFileName", p.csFileName)
      .add("IsFileUploaded", !p.fileKey.empty())
      .add("IsNew", p.fileKey.empty())
      .addNullable("UpdateFileDate", p.updateFileDate)
      .add("UpdateDate", p.updateDate)
      .add("UpdateBy", p.updateBy)
      .add("ConstraintSetExpose", p.expose)
      .str();
}

// The profiles of `owner` that `viewer` may download, every one of them for the owner itself.
std::string visibleProfiles(const ProfileCatalogue& cat, const std::string& owner, const std::string& viewer) {
  // The owner sees every profile, unpublished ones included. Other viewers see only published
  // profiles that mayDownload allows.
  json::Array out;
  for (const DfmProfile& p : cat.profiles())
    if (p.owner == owner && (viewer == owner || (!p.fileKey.empty() && cat.mayDownload(viewer, p))))
      out.addRaw(profileJson(p));
  return out.str();
}

// Nests contact, country and capability objects as raw JSON. profiles must already be a JSON array
// text.
std::string companyJson(const Company& c, const std::string& profiles) {
  std::string contact =
      json::Object().add("PersonName", c.contactName).add("Email", c.email).add("PhoneNumber", c.phone).str();
  std::string fabrication = json::Object()
                                .add("Prototype", c.prototype)
                                .add("LowMed", c.lowMed)
                                .add("MassProduction", c.massProduction)
                                .add("HDI", c.hdi)
                                .add("Multilayer", c.multilayer)
                                .add("ICSubstrate", c.icSubstrate)
                                .add("FlexRigidFlexRigidF", c.flexRigid)
                                .str();
  return json::Object()
      .add("CompanyType", c.type)
      .add("Name", c.name)
      .add("TenantID", c.tenantId)
      .add("WebsiteURL", c.website)
      .add("AboutUs", c.aboutUs)
      .add("Base64Logo", "")
      .addRaw("ContactPerson", contact)
      .addRaw("DFMProfiles", profiles)
      .addRaw("Country", json::Object().add("Name", c.country).str())
      .addRaw("PCBFabrication", fabrication)
      .add("IsOEM", c.oem)
      .add("IsPCBAssembly", c.assembly)
      .add("IsPCBDesignHouse", c.designHouse)
      .add("IsPCBFabrication", c.fabrication)
      .str();
}

// Without a job, a file key decides: seeded published profiles read COMPLETE, others PENDING.
std::string statusText(const DfmProfile& p) {
  if (!p.hasJob) return p.fileKey.empty() ? "PENDING" : "COMPLETE";
  switch (p.job.state) {
    case UploadJob::State::Waiting: return "PENDING";
    case UploadJob::State::InProgress: return "IN_PROGRESS";
    case UploadJob::State::Complete: return "COMPLETE";
    case UploadJob::State::Failed: break;
  }
  return "FAILED";
}

Reply forbidden(const std::string& why) { return error(403, why); }
Reply notFound(const std::string& what) { return error(404, what); }

}  // namespace

// Built per request by dispatch, after the route has matched and the token is checked.
struct ProfileService::Call {
  const JournalEntry& request;
  std::vector<std::string> args;  // the path's variable segments, decoded
  std::string caller;             // tenant of the token
  const Company* company = nullptr;  // of args[0] where the route names one
  DfmProfile* profile = nullptr;     // of args[0], args[1] where the route names one
  json::Value body;

  // Dereferences the caller's company; dispatch answers 401 before any handler runs when it is
  // unknown.
  const std::string& by(const ProfileCatalogue& cat) const { return cat.company(caller)->email; }
  // True only for routes naming a company, and only when that company is the token's tenant.
  bool callerOwns() const { return company && company->tenantId == caller; }
};

struct ProfileService::Route {
  const char* method;  // "POST|PUT" allows either
  std::vector<const char*> pattern;  // "*" captures a segment
  // Company resolves args[0]; Profile also resolves the profile args[1] of owner args[0].
  enum Needs { Nothing, Company, Profile } needs;
  bool jsonBody;
  Reply (ProfileService::*run)(Call&);
};

ProfileService::ProfileService(const std::string& ownTenant, const std::string& ownName,
                               const std::string& contactName, const std::string& email, TokenCheck check)
    : check_(std::move(check)), catalogue_(ownTenant, ownName, contactName, email) {
  // Puts every seeded archive into the store so seeded file keys resolve from the start.
  seedStore();
}

// Each published seeded profile gets its generated zip at its file key, plus the default tar at
// kDefaultKey.
void ProfileService::seedStore() {
  for (const DfmProfile& p : catalogue_.profiles())
    if (!p.fileKey.empty())
      store_.put(p.fileKey, ProfileCatalogue::seedArchive(p, catalogue_.company(p.owner)->name), "application/zip");
  store_.put(kDefaultKey, ProfileCatalogue::defaultArchive(), "application/x-tar");
}

// Claims the profile and company prefixes and the store prefix. The bare profiles path is claimed
// too, though no route matches it, so it answers 404 from dispatch.
bool ProfileService::owns(const std::string& path) {
  for (const char* prefix : {"/vez/api/v1/company/", "/vez/api/v1/dfmprofile/", "/vez/api/v1/adm-mgr/profiles/",
                             PresignedStore::kPrefix}) {
    const std::string p = prefix;
    if (path.compare(0, p.size(), p) == 0) return true;
  }
  return path == "/vez/api/v1/adm-mgr/profiles";
}

void ProfileService::setOrigin(const std::string& origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  origin_ = origin;
}

bool ProfileService::hasCompany(const std::string& tenantId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return catalogue_.company(tenantId) != nullptr;
}

// Returns a copy taken under the lock, a snapshot that later requests do not change.
ProfileCatalogue ProfileService::catalogue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return catalogue_;
}

size_t ProfileService::storedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_.totalBytes();
}

void ProfileService::setProcessingPolls(int polls) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Negative counts become 0, and with 0 polls receive settles an upload at once.
  polls_ = polls < 0 ? 0 : polls;
}

void ProfileService::setProcessingSeconds(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  processingSeconds_ = seconds;
}

void ProfileService::failNextUpload(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Queued reasons are used first-in first-out, one per inspected upload.
  scriptedFailures_.push_back(reason.empty() ? "processing failed" : reason);
}

void ProfileService::setMaxObjectBytes(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  store_.setMaxObject(bytes);
}

void ProfileService::setAddressLifetime(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  lifetime_ = seconds;
}

bool ProfileService::setPermission(const std::string& owner, const std::string& viewer, bool allowed) {
  std::lock_guard<std::mutex> lock(mutex_);
  return catalogue_.setPermission(owner, viewer, allowed);
}

// Puts an archive straight into the catalogue without a ticket or polling. A new name creates the
// profile; an existing one is replaced unless an upload is still in progress. Size limits are
// checked before the profile is added. receive runs uninspected, so no verdict or queued failure
// applies, and the forced settle completes it at once.
bool ProfileService::publish(const std::string& owner, const std::string& name, const std::string& fileName,
                             const std::string& bytes, Sharing sharing) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Company* company = catalogue_.company(owner);
  if (!company || company->type != "Manufacturer" || !validName(name) || !validFileName(fileName)) return false;
  DfmProfile* p = catalogue_.profileNamed(owner, name);
  if (p && processing(*p)) return false;
  if (!p && catalogue_.profileCount(owner) >= ProfileCatalogue::kMaxProfilesPerCompany) return false;
  // Checked first so that a refusal leaves no profile behind.
  if (bytes.size() > store_.maxObject() || store_.totalBytes() + bytes.size() > PresignedStore::kMaxTotal)
    return false;
  if (!p) p = &catalogue_.add(owner, name, company->email, isoTime(now()));
  startUpload(*p, fileName, std::string(), company->email);
  if (!receive(*p, bytes, std::string(), false)) return false;
  settle(*p, true);
  p->sharing = sharing;
  return true;
}

Reply ProfileService::handle(const JournalEntry& request) {
  try {
    // Store requests are handled under the lock here. dispatch takes the lock itself, since
    // std::mutex cannot be locked twice by one thread.
    if (request.path.compare(0, std::string(PresignedStore::kPrefix).size(), PresignedStore::kPrefix) == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      return store(request);
    }
    return dispatch(request);
  } catch (...) {  // e.g. bad_alloc; the service must keep running
    return error(500, "internal error");
  }
}

// An upload in progress ends on its last status poll, or once its processing time has passed.
void ProfileService::settle(DfmProfile& p, bool force) {
  // Only an upload in progress can settle.
  UploadJob& job = p.job;
  if (!p.hasJob || job.state != UploadJob::State::InProgress) return;
  // Unforced, it ends once polls run out or the processing time has passed. With one poll, that
  // poll decrements to 0 and still reads IN_PROGRESS, because settling runs at the start of the
  // next request.
  if (!force && job.pollsLeft > 0 && now() < job.receivedAt + processingSeconds_) return;
  // A verdict fails the job and drops the received object, leaving the previous file in place.
  if (!job.verdict.empty()) {
    store_.remove(job.objectKey);
    job.state = UploadJob::State::Failed;
    job.error = job.verdict;
    return;
  }
  // The old published object is removed unless the same key is being republished.
  if (!p.fileKey.empty() && p.fileKey != job.objectKey) store_.remove(p.fileKey);
  p.fileKey = job.objectKey;
  p.csFileName = job.fileName;
  p.updateFileDate = p.updateDate = isoTime(now());
  p.updateBy = job.by;
  job.state = UploadJob::State::Complete;
}

bool ProfileService::processing(const DfmProfile& p) {
  return p.hasJob && p.job.state == UploadJob::State::InProgress;
}

// A new upload replaces one still waiting for its bytes; each gets its own object key.
std::string ProfileService::startUpload(DfmProfile& p, const std::string& fileName, const std::string& contentType,
                                        const std::string& by) {
  // An upload whose bytes never arrived is dropped with its object. Each ticket gets a new number,
  // so object keys never repeat within the service.
  if (p.hasJob && p.job.state == UploadJob::State::Waiting) store_.remove(p.job.objectKey);
  const std::string upload = std::to_string(++uploads_);
  p.hasJob = true;
  p.job = UploadJob();
  p.job.fileName = fileName;
  p.job.contentType = contentType;
  p.job.by = by;
  // Every part taken from input is percent-encoded, so owner, id or file name cannot add path
  // segments to the key.
  p.job.objectKey = "profiles/" + percentEncode(p.owner) + "/" + percentEncode(p.id) + "/" + upload + "/" +
                    percentEncode(fileName);
  return upload;
}

bool ProfileService::receive(DfmProfile& p, const std::string& bytes, const std::string& contentType,
                             bool inspected) {
  // Inspection runs even when not applied, because its format picks the stored content type when
  // none was given.
  const archive::Inspection found = archive::inspect(bytes);
  UploadJob& job = p.job;
  // A refused put (size limits) returns false with the job unchanged; store relies on that to
  // re-arm the address.
  if (!store_.put(job.objectKey, bytes, contentType.empty() ? archive::contentType(found.format) : contentType))
    return false;
  job.verdict = inspected ? found.error : std::string();
  // A queued failure overrides whatever inspection found.
  if (inspected && !scriptedFailures_.empty()) {
    job.verdict = scriptedFailures_.front();
    scriptedFailures_.erase(scriptedFailures_.begin());
  }
  job.state = UploadJob::State::InProgress;
  job.pollsLeft = polls_;
  job.receivedAt = now();
  if (polls_ == 0) settle(p, true);
  return true;
}

Reply ProfileService::dispatch(const JournalEntry& request) {
  using R = Route;
  // First match wins. The fixed "default" route precedes the patterns it could otherwise share a
  // segment count with.
  static const std::vector<Route> kRoutes = {
      {"GET", {"company", "*"}, R::Company, false, &ProfileService::companyInfo},
      {"GET", {"company", "*", "permittedCompanies"}, R::Company, false, &ProfileService::permittedCompanies},
      {"GET", {"dfmprofile", "*"}, R::Company, false, &ProfileService::listProfiles},
      {"POST|PUT", {"dfmprofile", "*"}, R::Company, true, &ProfileService::createProfile},
      {"GET", {"dfmprofile", "*", "permittedCSfile"}, R::Company, false, &ProfileService::permittedCsFileAddress},
      {"GET", {"dfmprofile", "*", "*", "Info"}, R::Profile, false, &ProfileService::readInfo},
      {"PATCH", {"dfmprofile", "*", "*", "Info"}, R::Profile, true, &ProfileService::patchInfo},
      {"GET", {"dfmprofile", "*", "*", "csfile"}, R::Profile, false, &ProfileService::csFileAddress},
      {"POST|PUT", {"dfmprofile", "*", "*", "csfile"}, R::Profile, false, &ProfileService::uploadCsFile},
      {"GET", {"adm-mgr", "profiles", "default", "downloadPresignedUrl"}, R::Nothing, false,
       &ProfileService::defaultAddress},
      {"GET", {"adm-mgr", "profiles", "*"}, R::Company, false, &ProfileService::listProfilePairs},
      {"POST", {"adm-mgr", "profiles", "*", "uploadPresignedUrl"}, R::Company, false, &ProfileService::uploadTicket},
      {"PUT", {"adm-mgr", "profiles", "*", "*", "uploadPresignedUrl"}, R::Profile, false, &ProfileService::uploadTicket},
      {"GET", {"adm-mgr", "profiles", "*", "*", "status"}, R::Profile, false, &ProfileService::uploadStatus},
      {"GET", {"adm-mgr", "profiles", "*", "*", "*", "downloadPresignedUrl"}, R::Profile, false,
       &ProfileService::downloadAddress},
  };
  const std::vector<std::string> s = route::segments(request.path.substr(sizeof kApiRoot - 1));
  const Route* found = nullptr;
  std::vector<std::string> args;
  for (const Route& r : kRoutes) {
    // Wrapping both sides in '|' makes "PUT" match "POST|PUT" but not a method that merely
    // contains it.
    const std::string methods = std::string("|") + r.method + "|";
    if (r.pattern.size() != s.size() || methods.find("|" + request.method + "|") == std::string::npos) continue;
    std::vector<std::string> captured;
    bool match = true;
    for (size_t i = 0; match && i < s.size(); ++i) {
      if (std::string(r.pattern[i]) == "*") {
        captured.push_back(s[i]);
        // A "*" must capture a non-empty segment, so "company//x" matches nothing.
        match = !s[i].empty();
      } else {
        match = s[i] == r.pattern[i];
      }
    }
    if (match) {
      found = &r;
      args = captured;
      break;
    }
  }
  if (!found) return notFound("not found");

  std::string caller;
  if (!check_(route::bearer(request), caller)) return error(401, "unauthorized");
  size_t limit = kMaxJsonBody;
  // Direct file uploads may carry up to the store's object limit; every other body is held to
  // kMaxJsonBody.
  if (found->run == &ProfileService::uploadCsFile) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit = store_.maxObject();
  }
  if (request.body.size() > limit) return error(413, "body too large");

  std::lock_guard<std::mutex> lock(mutex_);
  // Uploads settle lazily: each request first ends any that reached their last poll or processing
  // time.
  for (DfmProfile& p : catalogue_.mutableProfiles()) settle(p, false);
  Call call{request, args, caller, nullptr, nullptr, json::Value()};
  // A valid token whose tenant is not in the catalogue is still refused as 401.
  if (!catalogue_.company(caller)) return error(401, "unauthorized");
  if (found->needs != Route::Nothing) {
    call.company = catalogue_.company(args[0]);
    if (!call.company) return notFound("unknown company");
  }
  if (found->needs == Route::Profile) {
    call.profile = catalogue_.profile(args[0], args[1]);
    if (!call.profile) return notFound("unknown DFM profile");
  }
  if (found->jsonBody && !json::parse(request.body, call.body)) return error(400, "the body is not valid JSON");
  return (this->*(found->run))(call);
}

// ---- companies ----

Reply ProfileService::companyInfo(Call& c) {
  return jsonReply(200, companyJson(*c.company, visibleProfiles(catalogue_, c.company->tenantId, c.caller)));
}

Reply ProfileService::permittedCompanies(Call& c) {
  // The path company must be the caller's own; the listing is of other companies sharing with it.
  if (!c.callerOwns()) return forbidden("companies are listed for the caller's own company only");
  std::string filter;
  if (!queryParam(c.request.query, "permittedProfiles", filter)) return error(400, "permittedProfiles is required");
  // Lowercased and searched by substring, so "PublicLimited" selects public and limited. wanted is
  // indexed in Sharing enum order.
  for (char& ch : filter)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // The filter names the sharing states wanted, run together: "publiclimitedpeertopeer".
  const bool wanted[] = {filter.find("private") != std::string::npos, filter.find("peertopeer") != std::string::npos,
                         filter.find("limited") != std::string::npos, filter.find("public") != std::string::npos};
  if (!wanted[0] && !wanted[1] && !wanted[2] && !wanted[3])
    return error(400, "permittedProfiles names none of private, peertopeer, limited, public");
  json::Array out;
  for (const Company& other : catalogue_.companies()) {
    if (other.tenantId == c.caller) continue;
    json::Array list;
    for (const DfmProfile& p : catalogue_.profiles())
      if (p.owner == other.tenantId && !p.fileKey.empty() && wanted[static_cast<int>(p.sharing)] &&
          catalogue_.mayDownload(c.caller, p))
        list.addRaw(profileJson(p));
    if (!list.empty())
      out.addRaw(json::Object().add("Name", other.name).add("TenantID", other.tenantId).addRaw("DFMProfiles", list.str()).str());
  }
  // The service answers an empty result as "nothing found".
  if (out.empty()) return notFound("no permitted companies");
  return jsonReply(200, out.str());
}

// ---- DFM profiles ----

Reply ProfileService::listProfiles(Call& c) {
  // An empty list answers 404 here, while listProfilePairs answers an empty array.
  if (!c.callerOwns()) return forbidden("profiles are listed for their owner only");
  json::Array out;
  for (const DfmProfile& p : catalogue_.profiles())
    if (p.owner == c.caller) out.addRaw(profileJson(p));
  if (out.empty()) return notFound("no DFM profiles");
  return jsonReply(200, out.str());
}

Reply ProfileService::createProfile(Call& c) {
  if (!c.callerOwns()) return forbidden("profiles are created by their owner only");
  if (c.company->type != "Manufacturer") return forbidden("only manufacturers publish DFM profiles");
  const json::Value* name = c.body.isObject() ? c.body.find("DFMProfileName") : nullptr;
  if (!name || !name->isString() || !validName(name->text))
    return error(400, "the body must be {\"DFMProfileName\": a name of 1 to 128 printable bytes}");
  // Names are unique per owner; the check is exact and case-sensitive.
  if (catalogue_.profileNamed(c.caller, name->text)) return error(409, "a DFM profile of that name exists");
  if (catalogue_.profileCount(c.caller) >= ProfileCatalogue::kMaxProfilesPerCompany)
    return error(409, "the company has the most DFM profiles allowed");
  // p is read only before any later add could move profiles_.
  const DfmProfile& p = catalogue_.add(c.caller, name->text, c.by(catalogue_), isoTime(now()));
  // Clients take the identifier from the last member.
  return jsonReply(200, json::Object().add("DFMProfileName", p.name).add("DFMProfileId", p.id).str());
}

Reply ProfileService::readInfo(Call& c) {
  // Non-owners also need a published file; owners see unpublished profiles too.
  if (!catalogue_.mayDownload(c.caller, *c.profile) || (!c.callerOwns() && c.profile->fileKey.empty()))
    return forbidden("the DFM profile is not shared with the caller's company");
  return jsonReply(200, profileJson(*c.profile));
}

Reply ProfileService::patchInfo(Call& c) {
  if (!c.callerOwns()) return forbidden("only the owner changes a DFM profile");
  if (!c.body.isObject()) return error(400, "the body must be an object");
  // Changes go to a copy, and parseSharing writes into it. A later 400 or 409 therefore leaves the
  // stored profile untouched.
  DfmProfile changed = *c.profile;
  const json::Value* name = c.body.find("DFMProfileName");
  const json::Value* status = c.body.find("ProfileStatus");
  const json::Value* expose = c.body.find("ConstraintSetExpose");
  if (name && (!name->isString() || !validName(name->text))) return error(400, "DFMProfileName is a name of 1 to 128 bytes");
  if (status && (!status->isString() || !parseSharing(status->text, changed.sharing)))
    return error(400, "ProfileStatus is one of _Private, _PeerToPeer, _Limited, _Public");
  if (expose && expose->kind != json::Value::Kind::Bool) return error(400, "ConstraintSetExpose is true or false");
  if (!name && !status && !expose) return error(400, "nothing to change");
  if (name) {
    const DfmProfile* other = catalogue_.profileNamed(c.caller, name->text);
    // Keeping the profile's own name is not a conflict.
    if (other && other->id != c.profile->id) return error(409, "a DFM profile of that name exists");
    changed.name = name->text;
  }
  if (expose) changed.expose = expose->boolean;
  changed.updateDate = isoTime(now());
  changed.updateBy = c.by(catalogue_);
  *c.profile = changed;
  return jsonReply(200, profileJson(changed));
}

Reply ProfileService::uploadCsFile(Call& c) {
  // Upload bytes arrive in the request body; the body-size limit for this route is the store's
  // object limit.
  if (!c.callerOwns()) return forbidden("only the owner uploads a DFM profile's file");
  std::string fileName;
  if (!queryParam(c.request.query, "fileName", fileName) || !validFileName(fileName))
    return error(400, "fileName must name a plain file");
  if (c.request.body.empty()) return error(400, "the body must hold the archive");
  if (processing(*c.profile)) return error(409, "an upload of this DFM profile is still being processed");
  DfmProfile& p = *c.profile;
  startUpload(p, fileName, std::string(), c.by(catalogue_));
  // The only failure receive reports is a refused put, answered as 413.
  if (!receive(p, c.request.body, std::string())) return error(413, "the store is full");
  return jsonReply(200, json::Object()
                            .add("DFMProfileId", p.id)
                            .add("CSFileName", fileName)
                            .add("dfmProfileStatus", statusText(p))
                            .str());
}

Reply ProfileService::csFileAddress(Call& c) {
  // Rights are checked before existence, so a hidden profile answers 403 rather than revealing it
  // has no file.
  if (!catalogue_.mayDownload(c.caller, *c.profile)) return forbidden("the DFM profile is not shared with the caller's company");
  if (c.profile->fileKey.empty()) return notFound("the DFM profile has no constraint-set file yet");
  return jsonReply(200, json::Object().add("PresignedURL", store_.address(origin_, "GET", c.profile->fileKey, lifetime_)).str());
}

Reply ProfileService::permittedCsFileAddress(Call& c) {
  // The path company must be the caller. The profile comes from the query and then goes through
  // the same checks as csFileAddress.
  if (!c.callerOwns()) return forbidden("downloads are asked for by the downloading company");
  std::string owner, id;
  if (!queryParam(c.request.query, "ownerTenantId", owner) || owner.empty() ||
      !queryParam(c.request.query, "dfmProfileId", id) || id.empty())
    return error(400, "ownerTenantId and dfmProfileId are required");
  if (!catalogue_.company(owner)) return notFound("unknown company");
  c.profile = catalogue_.profile(owner, id);
  if (!c.profile) return notFound("unknown DFM profile");
  return csFileAddress(c);
}

// ---- the older profile manager ----

Reply ProfileService::listProfilePairs(Call& c) {
  if (!c.callerOwns()) return forbidden("profiles are listed for their owner only");
  json::Array out;
  for (const DfmProfile& p : catalogue_.profiles())
    if (p.owner == c.caller) out.addRaw(json::Object().add("dfmProfileId", p.id).add("dfmProfileName", p.name).str());
  return jsonReply(200, out.str());
}

// Needs only a valid token; any known company may fetch the default archive.
Reply ProfileService::defaultAddress(Call&) {
  return jsonReply(200, json::Object()
                            .add("presignedUrlForDfmProfileDownload", store_.address(origin_, "GET", kDefaultKey, lifetime_))
                            .str());
}

Reply ProfileService::downloadAddress(Call& c) {
  // args[2] is the downloading company; it must be the caller, while args[0] and args[1] name the
  // owner and profile.
  if (c.args[2] != c.caller) return forbidden("downloads are asked for by the downloading company");
  if (!catalogue_.mayDownload(c.caller, *c.profile)) return forbidden("the DFM profile is not shared with the caller's company");
  if (c.profile->fileKey.empty()) return notFound("the DFM profile has no file yet");
  return jsonReply(200, json::Object()
                            .add("presignedUrlForDfmProfileDownload",
                                 store_.address(origin_, "GET", c.profile->fileKey, lifetime_))
                            .str());
}

// Serves two routes: POST without a profile creates one named by the header, PUT reuses the path's
// profile. The name header is validated in both cases but only used when creating.
Reply ProfileService::uploadTicket(Call& c) {
  if (!c.callerOwns()) return forbidden("only the owner uploads its DFM profiles");
  if (c.company->type != "Manufacturer") return forbidden("only manufacturers publish DFM profiles");
  const std::string type = c.request.header("dfmProfileContentType");
  const std::string fileName = c.request.header("dfmProfileFileNameWithExtension");
  const std::string name = c.request.header("dfmProfileName");
  if (type != "application/zip" && type != "application/x-tar" && type != "application/gzip")
    return error(400, "dfmProfileContentType is application/zip, application/x-tar or application/gzip");
  if (!validFileName(fileName)) return error(400, "dfmProfileFileNameWithExtension must name a plain file");
  if (!validName(name)) return error(400, "dfmProfileName is a name of 1 to 128 printable bytes");
  DfmProfile* p = c.profile;
  if (!p) {
    if (catalogue_.profileNamed(c.caller, name)) return error(409, "a DFM profile of that name exists");
    if (catalogue_.profileCount(c.caller) >= ProfileCatalogue::kMaxProfilesPerCompany)
      return error(409, "the company has the most DFM profiles allowed");
    p = &catalogue_.add(c.caller, name, c.by(catalogue_), isoTime(now()));
  } else if (processing(*p)) {
    return error(409, "an upload of this DFM profile is still being processed");
  }
  const std::string upload = startUpload(*p, fileName, type, c.by(catalogue_));
  // Plain tokens only: header values must reach the store exactly as handed out, and some HTTP stacks
  // percent-decode them on the way.
  const std::vector<Header> headers = {
      {"Content-Type", type}, {"x-store-meta-profile-id", p->id}, {"x-store-meta-upload", upload}};
  store_.expectHeaders(p->job.objectKey, headers);
  json::Array list;
  for (const Header& h : headers) list.addRaw(json::Object().add("headerName", h.name).add("headerValue", h.value).str());
  return jsonReply(200, json::Object()
                            .addRaw("presignedUrlForDfmProfileUpload",
                                    json::Object()
                                        .add("presignedUrl", store_.address(origin_, "PUT", p->job.objectKey, lifetime_))
                                        .addRaw("urlHeaders", list.str())
                                        .str())
                            .add("manufacturerTenantId", p->owner)
                            .add("dfmProfileId", p->id)
                            .str());
}

Reply ProfileService::uploadStatus(Call& c) {
  if (!c.callerOwns()) return forbidden("only the owner follows its uploads");
  DfmProfile& p = *c.profile;
  // Only a status poll spends a poll; settle then ends the upload on a later request.
  if (p.hasJob && p.job.state == UploadJob::State::InProgress && p.job.pollsLeft > 0) --p.job.pollsLeft;
  const bool failed = p.hasJob && p.job.state == UploadJob::State::Failed;
  return jsonReply(200, json::Object()
                            .add("dfmProfileId", p.id)
                            .add("dfmProfileStatus", statusText(p))
                            .add("errorMessage", failed ? p.job.error : std::string())
                            .str());
}

// ---- the presigned store ----

Reply ProfileService::store(const JournalEntry& request) {
  std::string key;
  // refusal fills key from the address and returns a reason when the address is not acceptable.
  const std::string why = store_.refusal(request, key);
  if (!why.empty()) return PresignedStore::error(403, "AccessDenied", why);
  if (request.method == "GET") {
    const PresignedStore::Object* o = store_.get(key);
    if (!o) return PresignedStore::error(404, "NoSuchKey", "no such object");
    return PresignedStore::read(*o, request);
  }
  if (request.method != "PUT") return PresignedStore::error(405, "MethodNotAllowed", "GET or PUT");
  DfmProfile* target = nullptr;
  for (DfmProfile& p : catalogue_.mutableProfiles())
    if (p.hasJob && p.job.objectKey == key) target = &p;
  // A second PUT to the same address after its bytes arrived is refused rather than overwriting.
  if (target && target->job.state != UploadJob::State::Waiting)
    return PresignedStore::error(409, "UploadReceived", "this upload has been received already");
  const std::vector<Header>* expected = store_.expectedHeaders(key);
  if (!expected || !target) return PresignedStore::error(404, "NoSuchUpload", "no upload is waiting at this address");
  const std::vector<Header> signedHeaders = *expected;
  // Each signed header must be present with exactly the handed-out value.
  for (const Header& h : signedHeaders)
    if (!request.hasHeader(h.name) || request.header(h.name) != h.value)
      return PresignedStore::error(403, "SignatureDoesNotMatch", "header " + h.name + " differs from the signed upload");
  store_.remove(key);  // also drops the expected headers: the address is used up
  if (!receive(*target, request.body, target->job.contentType)) {
    // On a refused put the expected headers are restored, so the same address can be retried with
    // a smaller body.
    store_.expectHeaders(key, signedHeaders);
    return PresignedStore::error(413, "EntityTooLarge", "the object is too large");
  }
  Reply r = jsonReply(200, std::string());
  // A successful PUT answers with no body and no content type.
  r.contentType.clear();
  return r;
}

}  // namespace sandbox
