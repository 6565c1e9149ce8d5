/*
 * Seeds a catalogue with fixed companies and profiles and answers lookups and download rights over
 * it. The constructor adds the caller's company first, then six others, then eleven profiles.
 * Seeded ids, dates and file keys come from a counter, so a catalogue built with the same
 * arguments always holds the same content. Profiles added later get random ids instead. Lookups
 * scan the two vectors in order, and mayDownload combines a profile's sharing state with the
 * permit sets of owner and viewer. seedArchive and defaultArchive build the bytes stored for
 * seeded published profiles and the default profile.
 */
#include "profile_catalogue.h"

#include <cstdio>
#include <ctime>

#include "profile_archive.h"
#include "route_util.h"

namespace sandbox {
namespace {

// Order must match the Sharing enum: sharingText indexes by its value and parseSharing casts the
// index back.
const char* const kSharingTexts[] = {"_Private", "_PeerToPeer", "_Limited", "_Public"};

// Formats 16 random bytes as a version-4 UUID. Byte 6 gets high nibble 4, byte 8 gets top bits 10,
// and the text is 36 characters plus NUL.
std::string newProfileId() {
  unsigned char raw[16];
  route::randomBytes(raw, sizeof raw);
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", raw[0],
                raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8], raw[9], raw[10], raw[11], raw[12],
                raw[13], raw[14], raw[15]);
  return text;
}

// "Standard 4L" -> "standard-4l": archive and folder names that travel well through paths and URLs.
std::string slug(const std::string& name) {
  // Letters are lowercased and digits kept; any run of other bytes becomes one '-', none at the
  // start or end. "  HDI--8L " gives "hdi-8l", and a name with no letters or digits gives
  // "profile".
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "profile" : out;
}

// Spacing equals the trace width, drill is twice it and annular ring is half plus 25. With 100 um:
// spacing 100, drill 200, ring 75; with 50 um: 50, 100, 50.
std::string constraintSet(const std::string& profile, const std::string& owner, int layers, int traceUm) {
  char rules[512];
  std::snprintf(rules, sizeof rules,
                "  <Rule name=\"LayerCount\" value=\"%d\"/>\n"
                "  <Rule name=\"MinTraceWidth\" value=\"%d\" unit=\"um\"/>\n"
                "  <Rule name=\"MinSpacing\" value=\"%d\" unit=\"um\"/>\n"
                "  <Rule name=\"MinDrill\" value=\"%d\" unit=\"um\"/>\n"
                "  <Rule name=\"AnnularRing\" value=\"%d\" unit=\"um\"/>\n",
                layers, traceUm, traceUm, traceUm * 2, traceUm / 2 + 25);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConstraintSet name=\"" + profile + "\" owner=\"" + owner +
         "\">\n" + rules + "</ConstraintSet>\n";
}

}  // namespace

const char* sharingText(Sharing s) { return kSharingTexts[static_cast<int>(s)]; }

// Exact, case-sensitive match; out is left untouched when nothing matches.
bool parseSharing(const std::string& text, Sharing& out) {
  for (int i = 0; i < 4; ++i)
    if (text == kSharingTexts[i]) {
      out = static_cast<Sharing>(i);
      return true;
    }
  return false;
}

// Converts in UTC through gmtime_r, never the local zone.
std::string isoTime(long long epochSeconds) {
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The returned reference lives in companies_, so it is valid only until the next push_back;
// callers finish with one company before seeding the next.
Company& ProfileCatalogue::seedCompany(const std::string& tenantId, const std::string& name, const std::string& type) {
  companies_.push_back(Company());
  Company& c = companies_.back();
  c.tenantId = tenantId;
  c.name = name;
  c.type = type;
  // Only manufacturers are marked as fabricators.
  c.fabrication = type == "Manufacturer";
  return c;
}

// Each call bumps seeded_, which makes the id: the third seed gets
// "5eed0000-0000-4000-8000-000000000003".
void ProfileCatalogue::seedProfile(const std::string& owner, const std::string& name, Sharing s, bool expose,
                                   bool published, const std::string& info) {
  ++seeded_;
  DfmProfile p;
  char id[40];
  std::snprintf(id, sizeof id, "5eed0000-0000-4000-8000-%012u", seeded_);
  p.id = id;
  p.owner = owner;
  p.name = name;
  p.info = info;
  p.sharing = s;
  p.expose = expose;
  // Profiles are a day apart by seed order; updateDate is an hour after the file date.
  const long long base = 1767225600LL + seeded_ * 86400LL;  // January 2026, a day apart
  p.updateDate = isoTime(base + 3600);
  // The owner must be seeded before its profiles, because company(owner) is dereferenced.
  p.updateBy = company(owner)->email;
  if (published) {
    p.csFileName = slug(name) + ".zip";
    // Seeded keys use upload segment "0", followed by the slugged archive name.
    p.fileKey = "profiles/" + owner + "/" + p.id + "/0/" + p.csFileName;
    p.updateFileDate = isoTime(base);
  }
  profiles_.push_back(p);
}

ProfileCatalogue::ProfileCatalogue(const std::string& ownTenant, const std::string& ownName,
                                   const std::string& contactName, const std::string& email) {
  // The caller's company is seeded first so companies()[0] is always it.
  Company& own = seedCompany(ownTenant, ownName, "Manufacturer");
  own.website = "https://fab.example.test";
  own.aboutUs = "Quick-turn prototypes and small series of multilayer and HDI boards.";
  own.country = "Utopia";
  own.contactName = contactName;
  own.email = email;
  own.phone = "+1 555 0100";
  own.prototype = own.lowMed = own.hdi = own.multilayer = true;
  own.permits = {"tenant-0101", "tenant-0102", "tenant-0202"};

  struct Seed {
    const char *tenant, *name, *type, *country, *contact, *email;
    std::set<std::string> permits;
  };
  const Seed others[] = {
      {"tenant-0101", "Larkmoor Instruments", "Customer", "Erewhon", "Imre Vantongeren", "imre@larkmoor.example.test",
       {ownTenant}},
      {"tenant-0102", "Pellucid Drone Works", "Customer", "Utopia", "Sela Okonkwo-Hart", "sela@pellucid.example.test", {}},
      {"tenant-0103", "Ambergate Medical", "Customer", "Ruritania", "Tomas Quillon", "tomas@ambergate.example.test", {}},
      {"tenant-0201", "Brindle Board Works", "Manufacturer", "Erewhon", "Oriel Fenwick", "oriel@brindle.example.test",
       {ownTenant}},
      {"tenant-0202", "Quillfeather Circuits", "Manufacturer", "Ruritania", "Maren Dusk", "maren@quillfeather.example.test",
       {ownTenant, "tenant-0101"}},
      {"tenant-0203", "Tamsin Foundry", "Manufacturer", "Utopia", "Ansel Grieve", "ansel@tamsin.example.test",
       {"tenant-0102"}},
  };
  // k is bumped after building the phone, so the six others get suffixes 10..15 and k is 1..6 in
  // the capability checks. The manufacturers get k 4, 5, 6: mass production for 4 and 6,
  // flex-rigid only for 6.
  int k = 0;
  for (const Seed& s : others) {
    Company& c = seedCompany(s.tenant, s.name, s.type);
    c.country = s.country;
    c.contactName = s.contact;
    c.email = s.email;
    c.phone = "+1 555 01" + std::to_string(10 + k++);
    // The website is built from the email's domain after '@'.
    c.website = "https://" + std::string(s.email).substr(std::string(s.email).find('@') + 1);
    c.permits = s.permits;
    c.oem = c.type == "Customer";
    c.aboutUs = c.oem ? "Designs and builds electronic products; boards are made by partners."
                      : "Printed circuit board fabrication.";
    c.prototype = c.multilayer = c.fabrication;
    c.massProduction = c.fabrication && k % 2 == 0;
    c.flexRigid = c.fabrication && k % 3 == 0;
  }

  // Eleven profiles; only "Draft 6L" is unpublished, so it has no file key and no stored archive.
  seedProfile(ownTenant, "Standard 4L", Sharing::Public, true, true, "FR-4, 1.6 mm, 4 layers");
  seedProfile(ownTenant, "HDI 8L", Sharing::Limited, false, true, "Stacked microvias, 8 layers");
  seedProfile(ownTenant, "Flex 2L", Sharing::PeerToPeer, true, true, "Polyimide, 2 layers");
  seedProfile(ownTenant, "Internal Prototype", Sharing::Private, false, true, "");
  seedProfile(ownTenant, "Draft 6L", Sharing::Private, false, false, "Not released yet");
  seedProfile("tenant-0201", "Brindle Standard", Sharing::Limited, true, true, "");
  seedProfile("tenant-0201", "Brindle Secret", Sharing::Private, false, true, "");
  seedProfile("tenant-0202", "Quillfeather Mutual HDI", Sharing::PeerToPeer, false, true, "");
  seedProfile("tenant-0202", "Quillfeather Basic", Sharing::Public, false, true, "");
  seedProfile("tenant-0203", "Tamsin Open 2L", Sharing::Public, true, true, "");
  seedProfile("tenant-0203", "Tamsin Partners", Sharing::Limited, false, true, "");
}

// Returns the first company with that tenant, or nullptr.
const Company* ProfileCatalogue::company(const std::string& tenantId) const {
  for (const Company& c : companies_)
    if (c.tenantId == tenantId) return &c;
  return nullptr;
}

const DfmProfile* ProfileCatalogue::profile(const std::string& owner, const std::string& id) const {
  for (const DfmProfile& p : profiles_)
    if (p.id == id && p.owner == owner) return &p;
  return nullptr;
}

// The non-const overloads forward to the const lookups so both share one search.
DfmProfile* ProfileCatalogue::profile(const std::string& owner, const std::string& id) {
  return const_cast<DfmProfile*>(static_cast<const ProfileCatalogue*>(this)->profile(owner, id));
}

const DfmProfile* ProfileCatalogue::profileNamed(const std::string& owner, const std::string& name) const {
  for (const DfmProfile& p : profiles_)
    if (p.owner == owner && p.name == name) return &p;
  return nullptr;
}

DfmProfile* ProfileCatalogue::profileNamed(const std::string& owner, const std::string& name) {
  return const_cast<DfmProfile*>(static_cast<const ProfileCatalogue*>(this)->profileNamed(owner, name));
}

size_t ProfileCatalogue::profileCount(const std::string& owner) const {
  size_t n = 0;
  for (const DfmProfile& p : profiles_) n += p.owner == owner;
  return n;
}

// Random ids are redrawn until no profile of the same owner has one. The returned reference is
// invalidated by any later push_back into profiles_.
DfmProfile& ProfileCatalogue::add(const std::string& owner, const std::string& name, const std::string& by,
                                  const std::string& now) {
  DfmProfile p;
  do {
    p.id = newProfileId();
  } while (profile(owner, p.id));
  p.owner = owner;
  p.name = name;
  p.updateDate = now;
  p.updateBy = by;
  profiles_.push_back(p);
  return profiles_.back();
}

// An unknown owner permits nobody.
bool ProfileCatalogue::permits(const std::string& owner, const std::string& viewer) const {
  const Company* c = company(owner);
  return c && c->permits.count(viewer) > 0;
}

// Both tenants must exist. Inserting an existing permit or erasing a missing one leaves the set
// unchanged.
bool ProfileCatalogue::setPermission(const std::string& owner, const std::string& viewer, bool allowed) {
  if (!company(owner) || !company(viewer)) return false;
  for (Company& c : companies_)
    if (c.tenantId == owner) {
      if (allowed) c.permits.insert(viewer);
      else c.permits.erase(viewer);
    }
  return true;
}

// The owner may always download; otherwise the sharing state decides. PeerToPeer needs permits in
// both directions, and Private admits no one else.
bool ProfileCatalogue::mayDownload(const std::string& viewer, const DfmProfile& p) const {
  if (viewer == p.owner) return true;
  switch (p.sharing) {
    case Sharing::Public: return true;
    case Sharing::Limited: return permits(p.owner, viewer);
    case Sharing::PeerToPeer: return permits(p.owner, viewer) && permits(viewer, p.owner);
    case Sharing::Private: break;
  }
  return false;
}

// The top folder is the file name without its last extension: "hdi-8l.zip" gives "hdi-8l". Layers
// come from "8L", "6L" or "2L" in the name, else 4. Eight or more layers get 50 um traces, others
// 100 um.
std::string ProfileCatalogue::seedArchive(const DfmProfile& p, const std::string& ownerName) {
  const std::string folder = p.csFileName.substr(0, p.csFileName.rfind('.'));
  const int layers = p.name.find("8L") != std::string::npos ? 8 : p.name.find("6L") != std::string::npos ? 6
                     : p.name.find("2L") != std::string::npos                                           ? 2
                                                                                                          : 4;
  return archive::zip({{folder + "/", ""},
                       {folder + "/constraint_set.xml", constraintSet(p.name, ownerName, layers, layers >= 8 ? 50 : 100)},
                       {folder + "/notes.txt", p.info.empty() ? p.name + "\n" : p.info + "\n"}});
}

// A fixed two-layer, 150 um constraint set in a tar, stored under the default key by the service.
std::string ProfileCatalogue::defaultArchive() {
  return archive::tar({{"defaultDfmProfile/", ""},
                       {"defaultDfmProfile/constraint_set.xml", constraintSet("Default", "Sandbox", 2, 150)}});
}

}  // namespace sandbox
