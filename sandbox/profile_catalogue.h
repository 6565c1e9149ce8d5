// Seeded content of the offline DFM-profile and company service: the signed-in user's company (a
// manufacturer), its customers and suppliers, which company permits which, and the profiles each
// manufacturer publishes. Fixed content, so tests can rely on what a fresh service holds. Not
// thread-safe: the profile routes serialise access.
//
// Who may download a profile (besides its owner) follows from its sharing state:
//   "_Public"      every signed-in company;
//   "_Limited"     the companies the owner permits;
//   "_PeerToPeer"  the companies the owner permits that permit the owner in return;
//   "_Private"     nobody.
#ifndef SANDBOX_PROFILE_CATALOGUE_H
#define SANDBOX_PROFILE_CATALOGUE_H

#include <set>
#include <string>
#include <vector>

namespace sandbox {

enum class Sharing { Private, PeerToPeer, Limited, Public };
const char* sharingText(Sharing s);
bool parseSharing(const std::string& text, Sharing& out);

struct Company {
  std::string tenantId, name, type;  // type: "Manufacturer" or "Customer"
  std::string website, aboutUs, country, contactName, email, phone;
  bool oem = false, assembly = false, designHouse = false, fabrication = false;
  // PCB fabrication capabilities, in the order the company record lists them.
  bool prototype = false, lowMed = false, massProduction = false, hdi = false, multilayer = false,
       icSubstrate = false, flexRigid = false;
  std::set<std::string> permits;  // tenants allowed this company's "_Limited" (and mutual "_PeerToPeer") profiles
};

// The latest upload of a profile, from ticket to verdict.
struct UploadJob {
  enum class State { Waiting, InProgress, Complete, Failed };
  State state = State::Waiting;
  std::string objectKey, fileName, contentType;
  std::string verdict;  // failure reason decided on receipt, "" for a sound archive
  std::string error;    // reported once failed
  std::string by;       // who uploaded
  int pollsLeft = 0;
  long long receivedAt = 0;  // epoch seconds
};

struct DfmProfile {
  std::string id, owner, name, info;
  Sharing sharing = Sharing::Private;
  bool expose = false;
  std::string fileKey;  // published archive in the store; "" while none was processed
  std::string csFileName, updateFileDate, updateDate, updateBy;
  bool hasJob = false;
  UploadJob job;
};

class ProfileCatalogue {
 public:
  static constexpr size_t kMaxProfilesPerCompany = 200;

  // The signed-in user's company is the first company; its contact is that user.
  ProfileCatalogue(const std::string& ownTenant, const std::string& ownName, const std::string& contactName,
                   const std::string& email);

  const std::vector<Company>& companies() const { return companies_; }
  const std::vector<DfmProfile>& profiles() const { return profiles_; }
  std::vector<DfmProfile>& mutableProfiles() { return profiles_; }

  const Company* company(const std::string& tenantId) const;
  DfmProfile* profile(const std::string& owner, const std::string& id);
  const DfmProfile* profile(const std::string& owner, const std::string& id) const;
  DfmProfile* profileNamed(const std::string& owner, const std::string& name);
  const DfmProfile* profileNamed(const std::string& owner, const std::string& name) const;
  size_t profileCount(const std::string& owner) const;
  DfmProfile& add(const std::string& owner, const std::string& name, const std::string& by, const std::string& now);

  bool permits(const std::string& owner, const std::string& viewer) const;
  bool setPermission(const std::string& owner, const std::string& viewer, bool allowed);  // false: unknown company
  bool mayDownload(const std::string& viewer, const DfmProfile& p) const;

  // The archive a seeded profile is published with (top folder named after the archive's base name).
  static std::string seedArchive(const DfmProfile& p, const std::string& ownerName);
  static std::string defaultArchive();  // "defaultDfmProfile.tar"

 private:
  Company& seedCompany(const std::string& tenantId, const std::string& name, const std::string& type);
  void seedProfile(const std::string& owner, const std::string& name, Sharing s, bool expose, bool published,
                   const std::string& info);

  std::vector<Company> companies_;
  std::vector<DfmProfile> profiles_;
  unsigned seeded_ = 0;
};

std::string isoTime(long long epochSeconds);  // "2026-01-05T09:30:00Z"

}  // namespace sandbox

#endif
