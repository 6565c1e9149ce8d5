// The profile service's content between runs: what edits change, written as JSON and read back with
// every value checked, since the file lies in a folder other programs can write to.
#include <set>

#include "json.h"
#include "profile_service.h"

namespace sandbox {
namespace {

// Indexed by UploadJob::State: jobJson and readJob convert between a state and its text by
// position, so this order has to follow the enumeration.
const char* const kJobStates[] = {"waiting", "in_progress", "complete", "failed"};
constexpr size_t kMaxText = 1024;
constexpr size_t kMaxInfo = 4096;
// Upper bound for the saved uploads counter; receivedAt may be up to a hundred times larger.
constexpr long long kMaxCount = 1000000000LL;

// Rejects C0 control characters and DEL only; bytes from 0x80 up pass, so UTF-8 text is accepted.
bool printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Reads members of one object of the state, remembering the first thing that does not hold.
class Reader {
 public:
  // why is shared by reference with every Reader built on it, so the first failure anywhere sticks
  // and each later read on any of them returns a default; a non-object fails as "<where> is no
  // object".
  Reader(const json::Value& object, std::string where, std::string& why)
      : object_(object), where_(std::move(where)), why_(why) {
    if (!object.isObject()) fail("", "is no object");
  }

  bool ok() const { return why_.empty(); }

  // A string of at most `max` bytes; printable: no control characters; nonEmpty: at least one byte.
  std::string text(const char* name, size_t max, bool isPrintable = true, bool nonEmpty = false) {
    // A missing member fails through member(), so every member read here is required.
    const json::Value* v = member(name);
    if (!v) return std::string();
    if (!v->isString() || v->text.size() > max || (isPrintable && !printable(v->text)) || (nonEmpty && v->text.empty()))
      fail(name, "is no text of the expected form");
    return ok() ? v->text : std::string();
  }

  bool flag(const char* name) {
    const json::Value* v = member(name);
    if (v && v->kind != json::Value::Kind::Bool) fail(name, "is not true or false");
    // When the member is missing, ok() is already false and v is never dereferenced.
    return ok() && v->boolean;
  }

  // A whole number in [0, max], read from its literal (never through a rounding double).
  long long number(const char* name, long long max) {
    const json::Value* v = member(name);
    if (!v) return 0;
    const std::string& t = v->text;
    // Only plain digits, at most 18 of them, so stoll cannot overflow; "-1", "1.5" and "1e3" fail,
    // while "007" reads as 7.
    if (v->kind != json::Value::Kind::Number || t.empty() || t.size() > 18 ||
        t.find_first_not_of("0123456789") != std::string::npos || std::stoll(t) > max) {
      fail(name, "is no whole number in range");
      return 0;
    }
    return std::stoll(t);
  }

  const json::Value* array(const char* name) {
    const json::Value* v = member(name);
    if (v && !v->isArray()) fail(name, "is no list");
    // Missing and wrong-typed members both give nullptr, so callers check ok() before
    // dereferencing.
    return ok() ? v : nullptr;
  }

  const json::Value* value(const char* name) { return member(name); }

  void fail(const std::string& name, const std::string& what) {
    // Only the first failure is kept, for example "profiles[2].owner is missing".
    if (why_.empty()) why_ = where_ + (name.empty() ? "" : "." + name) + " " + what;
  }

 private:
  const json::Value* member(const char* name) {
    if (!ok()) return nullptr;
    const json::Value* v = object_.find(name);
    if (!v) fail(name, "is missing");
    return v;
  }

  const json::Value& object_;
  std::string where_;
  std::string& why_;
};

// Writes the same members that readJob requires, so a saved job reads back.
std::string jobJson(const UploadJob& job) {
  return json::Object()
      .add("state", kJobStates[static_cast<int>(job.state)])
      .add("objectKey", job.objectKey)
      .add("fileName", job.fileName)
      .add("contentType", job.contentType)
      .add("verdict", job.verdict)
      .add("error", job.error)
      .add("by", job.by)
      .add("pollsLeft", job.pollsLeft)
      .add("receivedAt", job.receivedAt)
      .str();
}

bool readJob(const json::Value& v, const std::string& where, UploadJob& job, std::string& why) {
  Reader r(v, where, why);
  const std::string state = r.text("state", 16);
  bool known = false;
  // Compared against all four names; no match leaves job.state unchanged and known false.
  for (int i = 0; i < 4; ++i)
    if (state == kJobStates[i]) {
      job.state = static_cast<UploadJob::State>(i);
      known = true;
    }
  if (r.ok() && !known) r.fail("state", "is no upload state");
  job.objectKey = r.text("objectKey", kMaxText, true, true);
  job.fileName = r.text("fileName", kMaxText);
  job.contentType = r.text("contentType", kMaxText);
  // verdict and error may hold control characters such as newlines, still capped at kMaxText
  // bytes.
  job.verdict = r.text("verdict", kMaxText, false);
  job.error = r.text("error", kMaxText, false);
  job.by = r.text("by", kMaxText);
  // Capped at 1000, so the narrowing to int is exact.
  job.pollsLeft = static_cast<int>(r.number("pollsLeft", 1000));
  job.receivedAt = r.number("receivedAt", kMaxCount * 100);
  return r.ok();
}

bool readProfile(const json::Value& v, const std::string& where, const ProfileCatalogue& cat, DfmProfile& p,
                 std::string& why) {
  Reader r(v, where, why);
  // At most 64 bytes, then limited to hex digits and hyphens below.
  p.id = r.text("id", 64, true, true);
  if (r.ok() && p.id.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos)
    r.fail("id", "is no profile identifier");
  p.owner = r.text("owner", kMaxText, true, true);
  // The owner must already be a company in cat, and of type "Manufacturer".
  const Company* owner = r.ok() ? cat.company(p.owner) : nullptr;
  if (r.ok() && (!owner || owner->type != "Manufacturer")) r.fail("owner", "is no seeded manufacturer");
  p.name = r.text("name", 128, true, true);
  p.info = r.text("info", kMaxInfo, false);
  // parseSharing turns the text into p.sharing; any text it does not accept fails here.
  if (r.ok() && !parseSharing(r.text("sharing", 16), p.sharing)) r.fail("sharing", "is no sharing state");
  p.expose = r.flag("expose");
  p.fileKey = r.text("fileKey", kMaxText);
  p.csFileName = r.text("csFileName", 255);
  p.updateFileDate = r.text("updateFileDate", 64);
  p.updateDate = r.text("updateDate", 64);
  p.updateBy = r.text("updateBy", kMaxText);
  // A JSON null means the profile has no job; any other value must read as a full job object.
  const json::Value* job = r.value("job");
  // Returns before job is used, so a missing "job" member never leads to a null dereference.
  if (!r.ok()) return false;
  p.hasJob = !job->isNull();
  return !p.hasJob || readJob(*job, where + ".job", p.job, why);
}

}  // namespace

// Builds {"uploads", "companies", "profiles"} under the lock; when archives is given, also fills
// it with the stored objects that a later load needs.
std::string ProfileService::saveState(std::vector<Archive>* archives) const {
  std::lock_guard<std::mutex> lock(mutex_);
  json::Array companies;
  // A company is saved only as its tenant and permit list; the rest comes back from the seed on
  // load.
  for (const Company& c : catalogue_.companies())
    companies.addRaw(json::Object()
                         .add("tenant", c.tenantId)
                         .add("permits", std::vector<std::string>(c.permits.begin(), c.permits.end()))
                         .str());
  json::Array profiles;
  std::set<std::string> wanted;
  for (const DfmProfile& p : catalogue_.profiles()) {
    profiles.addRaw(json::Object()
                        .add("id", p.id)
                        .add("owner", p.owner)
                        .add("name", p.name)
                        .add("info", p.info)
                        .add("sharing", sharingText(p.sharing))
                        .add("expose", p.expose)
                        .add("fileKey", p.fileKey)
                        .add("csFileName", p.csFileName)
                        .add("updateFileDate", p.updateFileDate)
                        .add("updateDate", p.updateDate)
                        .add("updateBy", p.updateBy)
                        .addRaw("job", p.hasJob ? jobJson(p.job) : "null")
                        .str());
    if (!p.fileKey.empty()) wanted.insert(p.fileKey);
    // An upload job for which processing(p) holds keeps its object key too; applyState builds the
    // same set, so what is saved matches what a load requires.
    if (processing(p)) wanted.insert(p.job.objectKey);
  }
  if (archives) {
    // A fresh service makes the seeded archives again under the same keys; a new upload never reuses one.
    const Company& own = catalogue_.companies().front();
    // A seed built from the first company's details yields the seeded profiles and their file
    // keys.
    const ProfileCatalogue seed(own.tenantId, own.name, own.contactName, own.email);
    for (const DfmProfile& p : seed.profiles()) wanted.erase(p.fileKey);
    // Replaced wholly: on return it holds exactly the wanted archives the store still has.
    archives->clear();
    for (const std::string& key : wanted)
      if (const PresignedStore::Object* o = store_.get(key)) archives->push_back({key, o->contentType, o->bytes});
  }
  return json::Object()
      .add("uploads", static_cast<long long>(uploads_))
      .addRaw("companies", companies.str())
      .addRaw("profiles", profiles.str())
      .str();
}

void ProfileService::reseed() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied, not referenced: the assignment below replaces catalogue_ and the company with it.
  const Company own = catalogue_.companies().front();
  catalogue_ = ProfileCatalogue(own.tenantId, own.name, own.contactName, own.email);
  // The store is emptied and seeded afresh, so uploaded archives go too.
  store_.clear();
  seedStore();
  uploads_ = 0;
}

bool ProfileService::loadState(const json::Value& state, std::vector<Archive> archives, std::string& why) {
  // Starts from the seed so that applyState only layers saved content onto it.
  reseed();
  why.clear();
  if (applyState(state, archives, why)) return true;
  // applyState may have removed or added store objects before failing; seeding again drops them.
  reseed();
  return false;
}

// Onto the seeded content (lock not held yet); on false the caller seeds again.
bool ProfileService::applyState(const json::Value& doc, std::vector<Archive>& archives, std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  Reader top(doc, "profile state", why);
  const long long uploads = top.number("uploads", kMaxCount);
  const json::Value* companies = top.array("companies");
  const json::Value* profiles = top.array("profiles");
  if (!top.ok()) return false;
  // Works on a copy: catalogue_ is replaced only at the end, once everything has checked out.
  ProfileCatalogue cat = catalogue_;
  std::set<std::string> seen;
  for (size_t i = 0; i < companies->items.size(); ++i) {
    Reader r(companies->items[i], "companies[" + std::to_string(i) + "]", why);
    const std::string tenant = r.text("tenant", kMaxText, true, true);
    const json::Value* permits = r.array("permits");
    // Each tenant must be seeded and listed at most once; companies left out keep their seeded
    // permissions.
    if (r.ok() && (!cat.company(tenant) || !seen.insert(tenant).second))
      r.fail("tenant", "is no seeded company, or is listed twice");
    std::set<std::string> allowed;
    for (size_t k = 0; r.ok() && k < permits->items.size(); ++k) {
      const json::Value& t = permits->items[k];
      if (!t.isString() || !cat.company(t.text)) r.fail("permits", "names a company that is not seeded");
      allowed.insert(t.text);
    }
    if (!r.ok()) return false;
    // The permit list is complete: with companies A, B and C and permits ["A"], A is set permitted
    // and B and C not.
    for (const Company& other : cat.companies())
      cat.setPermission(tenant, other.tenantId, allowed.count(other.tenantId) > 0);
  }
  std::vector<DfmProfile>& loaded = cat.mutableProfiles();
  // loaded is cat's own profile list, which the saved profiles replace entirely.
  loaded.clear();
  std::set<std::string> ids, names;
  for (size_t i = 0; i < profiles->items.size(); ++i) {
    const std::string where = "profiles[" + std::to_string(i) + "]";
    DfmProfile p;
    if (!readProfile(profiles->items[i], where, cat, p, why)) return false;
    // A printable owner cannot contain a newline, so "owner\nname" keys each (owner, name) pair
    // without ambiguity.
    if (!ids.insert(p.id).second || !names.insert(p.owner + "\n" + p.name).second) {
      why = where + " repeats an identifier, or a name its company uses";
      return false;
    }
    // Checked before this profile is added to loaded.
    if (cat.profileCount(p.owner) >= ProfileCatalogue::kMaxProfilesPerCompany) {
      why = where + ": more profiles of " + p.owner + " than a company may have";
      return false;
    }
    loaded.push_back(std::move(p));
  }
  // The archives: every one the profiles refer to, and none else.
  std::set<std::string> wanted;
  for (const DfmProfile& p : loaded) {
    if (!p.fileKey.empty()) wanted.insert(p.fileKey);
    if (processing(p)) wanted.insert(p.job.objectKey);
  }
  // catalogue_ still holds the seeded profiles here; their archives that no saved profile refers
  // to leave the store.
  for (const DfmProfile& p : catalogue_.profiles())
    if (!p.fileKey.empty() && !wanted.count(p.fileKey)) store_.remove(p.fileKey);
  for (Archive& a : archives) {
    // An archive must be wanted and not yet stored: this rejects strays, a key listed twice, and a
    // copy of a seeded archive that is still in the store.
    if (!wanted.count(a.key) || store_.get(a.key) || !printable(a.contentType) || a.contentType.size() > kMaxText) {
      why = "an archive kept for \"" + a.key.substr(0, 200) + "\" belongs to no profile, or comes twice";
      return false;
    }
    if (!store_.put(a.key, std::move(a.bytes), std::move(a.contentType))) {
      why = "the archives kept are larger than the store holds";
      return false;
    }
  }
  // Every referenced key must now be present, either kept from the seed or put from the archives
  // given.
  for (const std::string& key : wanted)
    if (!store_.get(key)) {
      why = "no archive is kept for \"" + key.substr(0, 200) + "\"";
      return false;
    }
  catalogue_ = std::move(cat);
  // uploads was read as at most kMaxCount, so this cast keeps its value wherever unsigned is 32
  // bits or wider.
  uploads_ = static_cast<unsigned>(uploads);
  return true;
}

}  // namespace sandbox
