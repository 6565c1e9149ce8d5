// The DFM-profile and company service of the sandbox and its presigned store, driven over HTTPS as the
// client library drives them: same paths, methods, queries, headers and bodies.
#include <httplib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "file_io.h"
#include "gen_host.h"
#include "json.h"
#include "json_members.h"
#include "profile_archive.h"
#include "profile_catalogue.h"
#include "scratch_dir.h"
#include "sandbox.h"
#include "tls_client.h"

namespace {

namespace json = sandbox::json;
using ws_test::readFile;

// Each tenant below gets a token in SetUp, and the tests rely on the permissions noted beside it.
// For example, Larkmoor and we permit each other, so it may download our peer-to-peer profile,
// while Pellucid is permitted only one way and may not.
const std::string kOwn = "tenant-0001";        // the signed-in user's manufacturer
const std::string kLarkmoor = "tenant-0101";   // customer; permitted by us and permits us back
const std::string kPellucid = "tenant-0102";   // customer; permitted by us only
const std::string kAmbergate = "tenant-0103";  // customer; no permissions
const std::string kBrindle = "tenant-0201";    // supplier; permits us
const std::string kQuill = "tenant-0202";      // supplier; permits us and we permit it
const std::string kTamsin = "tenant-0203";     // supplier; permits Pellucid only

// Every service route is built by concatenating onto this prefix, so it keeps both its leading and
// its trailing slash.
const std::string kVez = "/vez/api/v1/";

using ws_test::flag;
using ws_test::text;

// Collects one string member from each array item, in array order, so comparing the result checks
// both which names appear and their order. The adm-mgr routes spell the member "dfmProfileName"
// and pass that key.
std::vector<std::string> names(const json::Value& list, const char* key = "DFMProfileName") {
  std::vector<std::string> out;
  for (const json::Value& item : list.items) out.push_back(text(item, key));
  return out;
}

// A profile folder packed by the host library, as the client packs it before an upload.
std::string packed(const std::string& folderName, bool tar) {
  // The archive is read into memory before `base` goes out of scope, so the returned bytes do not
  // depend on the scratch folder.
  const ScratchDir base("profile-backend-test");
  const std::string folder = base.file(folderName);
  // Creating the rules subfolder also creates the profile folder, so both files written next land
  // in directories that exist.
  std::filesystem::create_directories(folder + "/rules");
  ws_test::writeFile(folder + "/constraint_set.xml", "<ConstraintSet name=\"" + folderName + "\"/>\n");
  ws_test::writeFile(folder + "/rules/drill.txt", "min 0.2 mm\n");
  // Both host calls archive the folder into a file that sits beside it with ".tar" or ".zip"
  // appended, which is the path read back below. A nonzero status yields an empty string, and
  // callers assert that it is not empty.
  const int status = tar ? gen__fs_tar(folder.c_str(), folder.c_str(), 0, GEN_FS_TAR_PACK)
                         : gen__fs_create_zip(folder.c_str(), folder.c_str());
  return status == 0 ? readFile(folder + (tar ? ".tar" : ".zip")) : std::string();
}

// Bodies are archives: compare them without printing them whole.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  // Equal bodies pass at once; otherwise only each size and the first 80 bytes, quoted, go into
  // the message. substr(0, 80) also works on shorter bodies.
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes starting " << json::quote(got.substr(0, 80))
                                       << ", want " << want.size() << " bytes starting "
                                       << json::quote(want.substr(0, 80));
}

// A tar archive written entry by entry with libarchive (links too, which the sandbox's own writer lacks).
std::string builtTar(const std::function<void(archive_test::ArchiveBuilder&)>& entries) {
  // The builder is closed inside its own block, so all entries are on disk before the file is read
  // back.
  const ScratchDir base("profile-backend-test");
  const std::string file = base.file("built.tar");
  {
    archive_test::ArchiveBuilder a(file, archive_test::ArchiveBuilder::Tar);
    entries(a);
    a.close();
  }
  return readFile(file);
}

// The XML content ends with the folder name, so two names give different archives (and different
// ETags), while the same name always gives the same bytes.
std::string sampleZip(const std::string& folder) {
  return sandbox::archive::zip({{folder + "/", ""}, {folder + "/constraint_set.xml", "<ConstraintSet/>\n" + folder}});
}

// Each test gets a freshly started sandbox, an HTTPS client bound to it, and a bearer token for
// every tenant above. Scripted replies, permissions and processing settings therefore start from
// the seed in every test.
class ProfileBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client needs the started server's address, so it is created only after start succeeds;
    // the ASSERT ends the test if start fails.
    ASSERT_TRUE(server.start());
    cli = sandbox_test::httpsClient(server);
    // Our own token is issued for a named user; the other tenants' tokens come from
    // issueUserTokenFor, and an empty one fails setup, naming the tenant.
    tokens[kOwn] = server.backend().issueUserToken("adm_sa");
    for (const std::string& t : {kLarkmoor, kPellucid, kAmbergate, kBrindle, kQuill, kTamsin}) {
      tokens[t] = server.backend().issueUserTokenFor(t);
      ASSERT_FALSE(tokens[t].empty()) << t;
    }
  }

  sandbox::ProfileService& service() { return server.backend().profiles(); }
  // Scheme plus host and port. `local` strips this prefix from addresses the service hands out.
  std::string origin() const { return "https://" + server.hostPort(); }

  // The headers the client sends to the profile service: the token first, then its own.
  httplib::Headers as(const std::string& tenant, httplib::Headers extra = {}) {
    extra.emplace("Authorization", "Bearer " + tokens[tenant]);
    return extra;
  }

  // Any method other than GET, PUT, PATCH or DELETE is sent as POST. The body and content type
  // travel only with PUT, PATCH and POST.
  httplib::Result send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                       const std::string& body = "", const std::string& type = "application/json") {
    if (method == "GET") return cli->Get(path, headers);
    if (method == "PUT") return cli->Put(path, headers, body, type);
    if (method == "PATCH") return cli->Patch(path, headers, body, type);
    if (method == "DELETE") return cli->Delete(path, headers);
    return cli->Post(path, headers, body, type);
  }

  // -1 stands for no reply at all (connection or TLS error), so it never matches an HTTP status
  // expected by a test.
  int status(const std::string& method, const std::string& path, const httplib::Headers& headers,
             const std::string& body = "") {
    auto res = send(method, path, headers, body);
    return res ? res->status : -1;
  }

  // A 200 JSON reply, parsed; a failed expectation otherwise.
  json::Value ok(const std::string& method, const std::string& path, const httplib::Headers& headers,
                 const std::string& body = "") {
    json::Value v;
    auto res = send(method, path, headers, body);
    EXPECT_TRUE(res) << path;
    if (!res) return v;
    EXPECT_EQ(res->status, 200) << method << " " << path << "\n" << res->body;
    EXPECT_TRUE(json::parse(res->body, v)) << res->body.substr(0, 300);
    return v;
  }

  // Path and query of an address the service handed out; it must point at this sandbox.
  std::string local(const std::string& url) {
    EXPECT_EQ(url.compare(0, origin().size(), origin()), 0) << url;
    return url.substr(origin().size());
  }

  // Looks up by name alone, in the snapshot taken at construction, so seeded ids and dates stay as
  // seeded even after a test republishes. When the name is missing it records a failure and still
  // returns a reference, so the calling test can go on.
  const sandbox::DfmProfile& seeded(const std::string& name) {
    for (const sandbox::DfmProfile& p : catalogue.profiles())
      if (p.name == name) return p;
    ADD_FAILURE() << "no seeded profile " << name;
    return catalogue.profiles().front();
  }

  // Copies the live catalogue on each call, so it finds profiles created during the test. It
  // matches owner and name, and returns an empty string when there is no match.
  std::string profileId(const std::string& owner, const std::string& name) {
    const sandbox::ProfileCatalogue now = service().catalogue();
    for (const sandbox::DfmProfile& p : now.profiles())
      if (p.owner == owner && p.name == name) return p.id;
    return std::string();
  }

  // Phase one of an upload: the ticket for a new profile (id empty) or for an existing one.
  json::Value ticket(const std::string& name, const std::string& id = "", const std::string& file = "",
                     const std::string& type = "application/zip") {
    const httplib::Headers h = as(kOwn, {{"dfmProfileContentType", type},
                                         {"dfmProfileFileNameWithExtension", file.empty() ? name + ".zip" : file},
                                         {"dfmProfileName", name}});
    const std::string base = kVez + "adm-mgr/profiles/" + kOwn + "/";
    return id.empty() ? ok("POST", base + "uploadPresignedUrl", h) : ok("PUT", base + id + "/uploadPresignedUrl", h);
  }

  // Phase two: the bytes to the presigned address with the ticket's headers.
  httplib::Result putTo(const json::Value& t, const std::string& bytes, const std::string& dropHeader = "") {
    const json::Value* upload = t.find("presignedUrlForDfmProfileUpload");
    const json::Value* list = upload ? upload->find("urlHeaders") : nullptr;
    httplib::Headers h;
    std::string type;
    for (const json::Value& item : list ? list->items : std::vector<json::Value>()) {
      if (text(item, "headerName") == dropHeader) continue;
      if (text(item, "headerName") == "Content-Type") type = text(item, "headerValue");
      else h.emplace(text(item, "headerName"), text(item, "headerValue"));
    }
    return cli->Put(local(upload ? text(*upload, "presignedUrl") : ""), h, bytes, type);
  }

  // As the upload tests show, these status calls are what move processing on under
  // setProcessingPolls, so the number and order of pollStatus calls decide the reported state.
  std::string pollStatus(const std::string& id, std::string* message = nullptr) {
    json::Value v = ok("GET", kVez + "adm-mgr/profiles/" + kOwn + "/" + id + "/status", as(kOwn));
    if (message) *message = text(v, "errorMessage");
    return text(v, "dfmProfileStatus");
  }

  // The archive a company downloads through the constraint-set route of the current service.
  httplib::Result download(const std::string& viewer, const std::string& owner, const std::string& id) {
    auto res = send("GET", kVez + "dfmprofile/" + viewer + "/permittedCSfile?ownerTenantId=" + owner +
                               "&dfmProfileId=" + id, as(viewer));
    if (!res || res->status != 200) return res;
    json::Value v;
    EXPECT_TRUE(json::parse(res->body, v));
    return cli->Get(local(text(v, "PresignedURL")));
  }

  // Members are initialised in declaration order, so `server` exists before `catalogue` reads from
  // its backend. That read happens at construction, before SetUp starts the server.
  sandbox::Server server;
  std::unique_ptr<httplib::SSLClient> cli;
  std::map<std::string, std::string> tokens;
  // A seed snapshot; nothing in these tests assigns it, which keeps the references that `seeded`
  // returns valid.
  sandbox::ProfileCatalogue catalogue = server.backend().profiles().catalogue();
};

// ---- seed ----

TEST_F(ProfileBackend, SeedHoldsCompaniesWithPermissionsAndProfilesInEverySharingState) {
  // Seven companies: ours first, three customers and three suppliers. Only the two type values
  // checked below occur among them.
  ASSERT_EQ(catalogue.companies().size(), 7u);
  EXPECT_EQ(catalogue.companies().front().tenantId, kOwn);
  EXPECT_EQ(catalogue.companies().front().name, server.backend().companyName());
  std::set<std::string> types, ownStates, ids;
  for (const sandbox::Company& c : catalogue.companies()) types.insert(c.type);
  EXPECT_EQ(types, (std::set<std::string>{"Manufacturer", "Customer"}));
  for (const sandbox::DfmProfile& p : catalogue.profiles()) {
    // insert(...).second is false on a repeated id, so ids are unique across all owners, not only
    // within ours.
    EXPECT_TRUE(ids.insert(p.id).second) << p.id;
    if (p.owner == kOwn) ownStates.insert(sandbox::sharingText(p.sharing));
  }
  // Our five seeded profiles cover all four sharing states, named as sharingText gives them.
  EXPECT_EQ(ownStates, (std::set<std::string>{"_Private", "_PeerToPeer", "_Limited", "_Public"}));

  // The Content-Type on this GET matches the headers the client sends; the list comes back in seed
  // order, with the draft last.
  const json::Value list = ok("GET", kVez + "dfmprofile/" + kOwn, as(kOwn, {{"Content-Type", "application/json"}}));
  ASSERT_TRUE(list.isArray());
  EXPECT_EQ(names(list),
            (std::vector<std::string>{"Standard 4L", "HDI 8L", "Flex 2L", "Internal Prototype", "Draft 6L"}));
  const json::Value& first = list.items.front();
  std::vector<std::string> keys;
  for (const auto& m : first.members) keys.push_back(m.first);
  // The keys are compared as an ordered vector, so both their order and their spelling (as the
  // service emits them) are checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"DFMProfileId", "DFMProfileName", "AditionalInformation", "ProfileStatus",
                                            "CSFileName", "IsFileUploaded", "IsNew", "UpdateFileDate", "UpdateDate",
                                            "UpdateBy", "ConstraintSetExpose"}));
  EXPECT_EQ(text(first, "ProfileStatus"), "_Public");
  EXPECT_EQ(text(first, "CSFileName"), "standard-4l.zip");
  EXPECT_TRUE(flag(first, "IsFileUploaded"));
  EXPECT_TRUE(flag(first, "ConstraintSetExpose"));
  EXPECT_EQ(text(first, "UpdateBy"), "ada@example.test");
  // The draft has no file, so it shows IsNew, IsFileUploaded false and a JSON null date rather
  // than an empty string.
  const json::Value& draft = list.items.back();
  EXPECT_FALSE(flag(draft, "IsFileUploaded"));
  EXPECT_TRUE(flag(draft, "IsNew"));
  EXPECT_TRUE(draft.find("UpdateFileDate")->isNull()) << "never uploaded: no file date";

  // The older manager lists the same profiles as (id, name) pairs.
  const json::Value pairs = ok("GET", kVez + "adm-mgr/profiles/" + kOwn, as(kOwn));
  ASSERT_EQ(pairs.items.size(), list.items.size());
  EXPECT_EQ(text(pairs.items[1], "dfmProfileId"), text(list.items[1], "DFMProfileId"));
  EXPECT_EQ(names(pairs, "dfmProfileName"), names(list));

  // Every published seed is a sound archive whose top folder is named after the file.
  auto res = download(kOwn, kOwn, seeded("HDI 8L").id);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(sandbox::archive::inspect(res->body).error, "");
  EXPECT_NE(res->body.find("hdi-8l/constraint_set.xml"), std::string::npos);
}

// Which of a company's profiles a viewer sees follows from their sharing states: Standard 4L is
// public, HDI 8L limited, Flex 2L peer to peer and Internal Prototype private. So mutual Larkmoor
// sees three, one-way Pellucid sees two, unpermitted Ambergate sees one, and the draft appears
// only to us.
TEST_F(ProfileBackend, CompanyRecordsListTheProfilesTheCallerMayDownload) {
  struct {
    const char* name;
    std::string viewer, company;
    std::vector<std::string> profiles;
  } rows[] = {
      {"own company, every profile", kOwn, kOwn,
       {"Standard 4L", "HDI 8L", "Flex 2L", "Internal Prototype", "Draft 6L"}},
      {"permitted customer, permitting back", kLarkmoor, kOwn, {"Standard 4L", "HDI 8L", "Flex 2L"}},
      {"permitted customer", kPellucid, kOwn, {"Standard 4L", "HDI 8L"}},
      {"customer without permission", kAmbergate, kOwn, {"Standard 4L"}},
      {"supplier seen by us", kOwn, kTamsin, {"Tamsin Open 2L"}},
      {"supplier seen by its permitted customer", kPellucid, kTamsin, {"Tamsin Open 2L", "Tamsin Partners"}},
  };
  // SCOPED_TRACE labels every failure inside this iteration with the row name; ASSERT_NE ends only
  // the current row's checks through the test.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const json::Value c = ok("GET", kVez + "company/" + row.company, as(row.viewer, {{"Content-Type", "application/json"}}));
    EXPECT_EQ(text(c, "TenantID"), row.company);
    ASSERT_NE(c.find("DFMProfiles"), nullptr);
    EXPECT_EQ(names(*c.find("DFMProfiles")), row.profiles);
  }
  // We may read a customer's record even though it grants us nothing; a customer shows no profiles
  // of its own.
  const json::Value customer = ok("GET", kVez + "company/" + kAmbergate, as(kOwn));
  EXPECT_EQ(text(customer, "CompanyType"), "Customer");
  EXPECT_EQ(text(customer, "Name"), "Ambergate Medical");
  EXPECT_TRUE(flag(customer, "IsOEM"));
  EXPECT_FALSE(flag(customer, "IsPCBFabrication"));
  EXPECT_EQ(text(*customer.find("ContactPerson"), "Email"), "tomas@ambergate.example.test");
}

// The filter is made of sharing-state words run together: "publiclimitedpeertopeer" selects all
// three shared states. It is matched in any letter case, as the "PeerToPeer" row shows. A Listing
// is a map, so the order of companies is not compared, but the order of profiles inside each
// company is.
TEST_F(ProfileBackend, PermittedCompaniesFollowSharingStatesPermissionsAndTheFilter) {
  using Listing = std::map<std::string, std::vector<std::string>>;
  struct {
    const char* name;
    std::string viewer, filter;
    Listing expected;  // empty: answered 404
  } rows[] = {
      {"us as a customer of our suppliers", kOwn, "publiclimitedpeertopeer",
       {{"Brindle Board Works", {"Brindle Standard"}},
        {"Quillfeather Circuits", {"Quillfeather Mutual HDI", "Quillfeather Basic"}},
        {"Tamsin Foundry", {"Tamsin Open 2L"}}}},
      {"public only", kOwn, "public", {{"Quillfeather Circuits", {"Quillfeather Basic"}}, {"Tamsin Foundry", {"Tamsin Open 2L"}}}},
      {"filter in any case", kOwn, "PeerToPeer", {{"Quillfeather Circuits", {"Quillfeather Mutual HDI"}}}},
      {"mutual customer", kLarkmoor, "publiclimitedpeertopeer",
       {{"Sandbox Fabrication Ltd", {"Standard 4L", "HDI 8L", "Flex 2L"}},
        {"Quillfeather Circuits", {"Quillfeather Basic"}},
        {"Tamsin Foundry", {"Tamsin Open 2L"}}}},
      {"one-way customer", kPellucid, "limitedpeertopeer",
       {{"Sandbox Fabrication Ltd", {"HDI 8L"}}, {"Tamsin Foundry", {"Tamsin Partners"}}}},
      {"nothing limited for an unpermitted customer", kAmbergate, "limited", {}},
      {"private profiles are never shared", kLarkmoor, "private", {}},
  };
  // Our own company is absent from our own permitted list. Pellucid gets our HDI 8L (limited) but
  // not Flex 2L (peer to peer without mutual permission).
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = kVez + "company/" + row.viewer + "/permittedCompanies?permittedProfiles=" + row.filter;
    // An empty expectation means the service finds no company, and that is answered 404, not as an
    // empty array.
    if (row.expected.empty()) {
      EXPECT_EQ(status("GET", path, as(row.viewer)), 404) << "an empty list is answered as not found";
      continue;
    }
    const json::Value list = ok("GET", path, as(row.viewer, {{"Content-Type", "application/json"}}));
    Listing got;
    for (const json::Value& company : list.items) {
      EXPECT_FALSE(text(company, "TenantID").empty());
      got[text(company, "Name")] = names(*company.find("DFMProfiles"));
    }
    EXPECT_EQ(got, row.expected);
  }
}

// ---- downloads and permissions ----

TEST_F(ProfileBackend, DownloadRightsFollowTheSharingStateOnEveryRoute) {
  // Expected statuses per viewer and sharing state. 404 marks a profile with no file yet, which is
  // distinct from refusal.
  struct {
    const char* name;
    std::string viewer, profile;
    int status;
  } rows[] = {
      {"owner, private", kOwn, "Internal Prototype", 200},
      {"anyone, public", kAmbergate, "Standard 4L", 200},
      {"permitted, limited", kPellucid, "HDI 8L", 200},
      {"not permitted, limited", kAmbergate, "HDI 8L", 403},
      {"mutual, peer to peer", kLarkmoor, "Flex 2L", 200},
      {"one-way, peer to peer", kPellucid, "Flex 2L", 403},
      {"customer, private", kLarkmoor, "Internal Prototype", 403},
      {"owner, no file yet", kOwn, "Draft 6L", 404},
      {"supplier's limited profile for us", kOwn, "Brindle Standard", 200},
      {"supplier's private profile", kOwn, "Brindle Secret", 403},
  };
  // Each row is checked on three routes: permittedCSfile with the store, the adm-mgr download
  // address, and the Info metadata. Info answers 200 for the file-less draft because the profile
  // itself exists.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const sandbox::DfmProfile& p = seeded(row.profile);
    auto res = download(row.viewer, p.owner, p.id);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status) << res->body;
    // The older manager's route and the metadata decide alike.
    const std::string adm = kVez + "adm-mgr/profiles/" + p.owner + "/" + p.id + "/" + row.viewer + "/downloadPresignedUrl";
    EXPECT_EQ(status("GET", adm, as(row.viewer)), row.status);
    EXPECT_EQ(status("GET", kVez + "dfmprofile/" + p.owner + "/" + p.id + "/Info", as(row.viewer)),
              row.status == 404 ? 200 : row.status);
    // The csfile route carries the viewer's tenant where the owner belongs, so it finds only the
    // viewer's own profiles; a non-owner gets 404 even for a public profile.
    if (row.viewer == p.owner || p.sharing == sandbox::Sharing::Public) {
      EXPECT_EQ(status("GET", kVez + "dfmprofile/" + row.viewer + "/" + p.id + "/csfile", as(row.viewer)),
                p.owner == row.viewer ? row.status : 404)
          << "the public route names the owner's tenant";
    }
  }

  // Permission changes apply to the next request.
  const sandbox::DfmProfile& limited = seeded("HDI 8L");
  // The first argument is the company that grants. Granting Ambergate opens our limited HDI 8L to
  // it at once, and withdrawing Pellucid's grant closes it.
  ASSERT_TRUE(service().setPermission(kOwn, kAmbergate, true));
  EXPECT_EQ(download(kAmbergate, kOwn, limited.id)->status, 200);
  ASSERT_TRUE(service().setPermission(kOwn, kPellucid, false));
  EXPECT_EQ(download(kPellucid, kOwn, limited.id)->status, 403);
  // Peer to peer needs grants in both directions, so both grants are set before Pellucid may fetch
  // Flex 2L.
  ASSERT_TRUE(service().setPermission(kPellucid, kOwn, true));
  ASSERT_TRUE(service().setPermission(kOwn, kPellucid, true));
  EXPECT_EQ(download(kPellucid, kOwn, seeded("Flex 2L").id)->status, 200) << "now mutual";
  // A grant naming an unknown tenant is refused and reported as false.
  EXPECT_FALSE(service().setPermission(kOwn, "tenant-9999", true));

  // The default profile is for every signed-in user: a tar whose top folder is its base name.
  const json::Value v = ok("GET", kVez + "adm-mgr/profiles/default/downloadPresignedUrl", as(kAmbergate));
  const std::string url = text(v, "presignedUrlForDfmProfileDownload");
  EXPECT_NE(url.find("/defaultDfmProfile.tar?"), std::string::npos) << url;
  auto tar = cli->Get(local(url));
  ASSERT_TRUE(tar);
  EXPECT_EQ(tar->status, 200);
  EXPECT_EQ(sandbox::archive::inspect(tar->body).format, "tar");
  // A tar header begins with the entry name, so the first 18 bytes are the top folder
  // "defaultDfmProfile/".
  EXPECT_EQ(tar->body.compare(0, 18, "defaultDfmProfile/"), 0);
}

// ---- presigned store ----

TEST_F(ProfileBackend, PresignedAddressesRoundTripAndRefuseAlteredOrExpiredSignatures) {
  // With zero processing polls, the first status poll after an upload already reports COMPLETE.
  service().setProcessingPolls(0);
  const std::string bytes = sampleZip("Round Trip");
  json::Value t = ticket("Round Trip");
  const std::string id = text(t, "dfmProfileId");
  EXPECT_EQ(text(t, "manufacturerTenantId"), kOwn);
  const json::Value& upload = *t.find("presignedUrlForDfmProfileUpload");
  const std::string put = text(upload, "presignedUrl");
  // Three signed headers: Content-Type first, and the third holds the upload number sent back
  // below as x-store-meta-upload.
  ASSERT_EQ(upload.find("urlHeaders")->items.size(), 3u);
  EXPECT_EQ(text(upload.find("urlHeaders")->items[0], "headerName"), "Content-Type");
  EXPECT_EQ(text(upload.find("urlHeaders")->items[0], "headerValue"), "application/zip");

  // Refusals of the upload address leave it usable.
  auto swap = [](std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // Takes everything after "signature=" (10 characters) to the end of the address. The flipped
  // copy changes only its first character, always to a different letter.
  const std::string signature = put.substr(put.find("signature=") + 10);
  const std::string flipped = std::string(1, signature[0] == 'a' ? 'b' : 'a') + signature.substr(1);
  struct {
    const char* name;
    std::string method, url, dropHeader;
    int status;
  } refused[] = {
      {"altered signature", "PUT", swap(put, signature, flipped), "", 403},
      {"altered expiry", "PUT", swap(put, "expires=", "expires=1"), "", 403},
      {"altered path", "PUT", swap(put, "/Round%20Trip.zip", "/Other.zip"), "", 403},
      {"unsigned", "PUT", put.substr(0, put.find('?')), "", 403},
      {"read with the upload address", "GET", put, "", 403},
      {"without a signed header", "PUT", put, "x-store-meta-profile-id", 403},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    // putTo reads the address from the ticket, so a copy with only the address replaced keeps the
    // signed headers; GET rows use the address directly.
    json::Value altered = t;
    for (auto& m : altered.members)
      if (m.first == "presignedUrlForDfmProfileUpload")
        for (auto& u : m.second.members)
          if (u.first == "presignedUrl") u.second.text = row.url;
    auto res = row.method == "GET" ? cli->Get(local(row.url)) : putTo(altered, bytes, row.dropHeader);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status);
    // Store refusals are XML error documents carrying a Code element, unlike the JSON errors of
    // the service routes.
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/xml");
    EXPECT_NE(res->body.find("<Error><Code>"), std::string::npos) << res->body;
  }
  // Every signed header except Content-Type is sent here with its signed value. Only the type
  // differs, and that alone is refused. The profile is still PENDING afterwards, so no refused
  // attempt counted as an upload.
  const std::string uploadNumber = text(upload.find("urlHeaders")->items[2], "headerValue");
  auto wrongType = cli->Put(local(put), {{"x-store-meta-profile-id", id}, {"x-store-meta-upload", uploadNumber}}, bytes,
                            "application/octet-stream");
  ASSERT_TRUE(wrongType);
  EXPECT_EQ(wrongType->status, 403) << "a header value differing from the signed one";
  EXPECT_EQ(pollStatus(id), "PENDING");

  // The first valid PUT stores the bytes, and a second PUT on the same address gets 409.
  auto res = putTo(t, bytes);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  res = putTo(t, bytes);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409) << "an upload address takes one upload";
  EXPECT_EQ(pollStatus(id), "COMPLETE");

  // The downloaded bytes equal the uploaded ones exactly, and they are served as a zip.
  res = download(kOwn, kOwn, id);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(sameBytes(res->body, bytes));
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");

  // An address handed out with no lifetime left is refused though its signature holds.
  service().setAddressLifetime(-1);
  res = download(kOwn, kOwn, id);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_NE(res->body.find("expired"), std::string::npos) << res->body;
  service().setAddressLifetime(60);
  EXPECT_EQ(download(kOwn, kOwn, id)->status, 200);
  // A signature that was never issued is refused even with an expiry far in the future.
  EXPECT_EQ(cli->Get("/sandbox/store/profiles/nothing?expires=99999999999&signature=00")->status, 403);
}

// ---- the store as an object store: versions and byte ranges ----

class StoreReads : public ProfileBackend {
 protected:
  // The store path of the published file of our own profile `name`, holding `bytes` from now on.
  std::string published(const std::string& name, const std::string& bytes) {
    // Publishing private still lets the owner read it, so `address` can fetch the new address with
    // our own token.
    EXPECT_TRUE(service().publish(kOwn, name, "f.zip", bytes, sandbox::Sharing::Private));
    return address(name);
  }

  // A new download address (store path) of the file of our own profile `name`.
  std::string address(const std::string& name) {
    // Each call asks permittedCSfile for an address again, so it follows the current address
    // lifetime and the current version of the file.
    auto res = send("GET", kVez + "dfmprofile/" + kOwn + "/permittedCSfile?ownerTenantId=" + kOwn +
                               "&dfmProfileId=" + profileId(kOwn, name), as(kOwn));
    json::Value v;
    EXPECT_TRUE(res && json::parse(res->body, v));
    return local(text(v, "PresignedURL"));
  }

  // One GET on a fresh connection, raw: a cut answer shows as such.
  sandbox_test::RawResponse raw(const std::string& path, const std::vector<std::string>& headers = {}) {
    sandbox_test::TlsClient c;
    sandbox_test::RawResponse r;
    EXPECT_TRUE(c.connect(server.port(), server.caFile())) << c.error();
    std::string wire = "GET " + path + " HTTP/1.1\r\nHost: " + server.hostPort() + "\r\n";
    for (const std::string& h : headers) wire += h + "\r\n";
    EXPECT_TRUE(c.send(wire + "\r\n"));
    EXPECT_TRUE(c.readResponse(r));
    return r;
  }
};

// The tag is a quoted string of 64 lowercase hex digits, and it is compared as an exact string.
TEST_F(StoreReads, EveryObjectCarriesAStrongETagThatFollowsItsBytes) {
  const std::string v1 = sampleZip("Versioned"), v2 = sampleZip("Versioned, edited");
  const std::string path = published("Versioned", v1);
  auto first = cli->Get(path), again = cli->Get(path);
  ASSERT_TRUE(first && again);
  const std::string etag = first->get_header_value("ETag");
  EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{64}\""))) << etag;
  EXPECT_EQ(again->get_header_value("ETag"), etag) << "stable while the bytes are";
  EXPECT_EQ(first->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_EQ(cli->Get(published("Same Bytes", v1))->get_header_value("ETag"), etag) << "made from the bytes alone";

  // Republishing under the same name gives a new store path with new bytes and a new tag. The old
  // path is answered 404.
  const std::string newer = published("Versioned", v2);
  auto res = cli->Get(newer);
  ASSERT_TRUE(res);
  EXPECT_TRUE(sameBytes(res->body, v2));
  EXPECT_NE(res->get_header_value("ETag"), etag);
  EXPECT_EQ(cli->Get(path)->status, 404) << "the earlier version is gone with its key";

  // Seeded objects, like the default profile, carry an ETag and accept ranges just as published
  // ones do.
  const json::Value d = ok("GET", kVez + "adm-mgr/profiles/default/downloadPresignedUrl", as(kOwn));
  res = cli->Get(local(text(d, "presignedUrlForDfmProfileDownload")));
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->get_header_value("ETag").empty()) << "seeded objects too";
  EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
}

TEST_F(StoreReads, RangesAndPreconditionsAreAnsweredLikeAnObjectStore) {
  const std::string bytes = sampleZip("Ranged");
  // At least 100 bytes keeps offset 10, the range 10-19 and the last seven bytes inside the object
  // and distinct from one another.
  ASSERT_GT(bytes.size(), 100u);
  const std::string path = published("Ranged", bytes);
  const std::string etag = cli->Get(path)->get_header_value("ETag");
  const std::string size = std::to_string(bytes.size()), last = std::to_string(bytes.size() - 1);
  // A strong tag of the same shape, standing for another version of the object.
  const std::string other = "\"" + std::string(64, '0') + "\"";
  struct {
    const char* name;
    httplib::Headers headers;
    int status;
    std::string body, contentRange;
  } rows[] = {
      {"no range", {}, 200, bytes, ""},
      {"open range", {{"Range", "bytes=10-"}}, 206, bytes.substr(10), "bytes 10-" + last + "/" + size},
      {"closed range", {{"Range", "bytes=10-19"}}, 206, bytes.substr(10, 10), "bytes 10-19/" + size},
      {"one byte", {{"Range", "bytes=0-0"}}, 206, bytes.substr(0, 1), "bytes 0-0/" + size},
      {"last byte past the end is cut to it", {{"Range", "bytes=10-99999"}}, 206, bytes.substr(10),
       "bytes 10-" + last + "/" + size},
      {"the last bytes", {{"Range", "bytes=-7"}}, 206, bytes.substr(bytes.size() - 7),
       "bytes " + std::to_string(bytes.size() - 7) + "-" + last + "/" + size},
      {"more last bytes than there are", {{"Range", "bytes=-99999"}}, 206, bytes, "bytes 0-" + last + "/" + size},
      {"unit in another case", {{"Range", "Bytes=10-"}}, 206, bytes.substr(10), "bytes 10-" + last + "/" + size},
      {"first byte at the end", {{"Range", "bytes=" + size + "-"}}, 416, "", "bytes */" + size},
      {"first byte far past the end", {{"Range", "bytes=99999999999999999999999-"}}, 416, "", "bytes */" + size},
      {"no last bytes", {{"Range", "bytes=-0"}}, 416, "", "bytes */" + size},
      {"several ranges: ignored", {{"Range", "bytes=0-1,4-5"}}, 200, bytes, ""},
      {"another unit: ignored", {{"Range", "items=0-5"}}, 200, bytes, ""},
      {"not numbers: ignored", {{"Range", "bytes=abc-"}}, 200, bytes, ""},
      {"last before first: ignored", {{"Range", "bytes=9-2"}}, 200, bytes, ""},
      {"If-Range naming this version", {{"Range", "bytes=10-"}, {"If-Range", etag}}, 206, bytes.substr(10),
       "bytes 10-" + last + "/" + size},
      {"If-Range naming another version", {{"Range", "bytes=10-"}, {"If-Range", other}}, 200, bytes, ""},
      {"If-Range with a weak tag", {{"Range", "bytes=10-"}, {"If-Range", "W/" + etag}}, 200, bytes, ""},
      {"If-Range with a date", {{"Range", "bytes=10-"}, {"If-Range", "Tue, 01 Jan 2030 00:00:00 GMT"}}, 200, bytes, ""},
      {"If-Range naming another version past the end", {{"Range", "bytes=" + size + "-"}, {"If-Range", other}}, 200,
       bytes, ""},
      {"If-Match naming this version", {{"If-Match", etag}, {"Range", "bytes=10-19"}}, 206, bytes.substr(10, 10),
       "bytes 10-19/" + size},
      {"If-Match listing it", {{"If-Match", other + ", " + etag}}, 200, bytes, ""},
      {"If-Match any", {{"If-Match", "*"}}, 200, bytes, ""},
      {"If-Match naming another version", {{"If-Match", other}, {"Range", "bytes=10-"}}, 412, "", ""},
      {"If-Match with a weak tag", {{"If-Match", "W/" + etag}}, 412, "", ""},
  };
  // Every answer, 412 and 416 included, carries the object's ETag. get_header_value returns an
  // empty string for an absent header, which is what rows without Content-Range expect.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto res = cli->Get(path, row.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), row.contentRange);
    EXPECT_EQ(res->get_header_value("ETag"), etag);
    // Successful answers are zip bytes that accept ranges; refusals are XML naming
    // PreconditionFailed for 412 and InvalidRange for 416.
    if (row.status == 200 || row.status == 206) {
      EXPECT_TRUE(sameBytes(res->body, row.body));
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
      EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
    } else {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/xml");
      EXPECT_NE(res->body.find(row.status == 412 ? "<Code>PreconditionFailed</Code>" : "<Code>InvalidRange</Code>"),
                std::string::npos) << res->body;
    }
  }
}

// A range is read with the same signed address as the whole object: signature, expiry and method hold.
TEST_F(StoreReads, RangedReadsNeedAValidUnexpiredAddressForTheirMethod) {
  // Four refusals of a ranged read with a matching If-Range: a flipped signature, a dropped query,
  // an address issued with lifetime -1, and HEAD on an address signed for GET.
  const std::string path = published("Guarded", sampleZip("Guarded"));
  const std::string etag = cli->Get(path)->get_header_value("ETag");
  const size_t at = path.find("signature=") + 10;
  const std::string flipped = path.substr(0, at) + (path[at] == 'a' ? "b" : "a") + path.substr(at + 1);
  service().setAddressLifetime(-1);
  const std::string expired = address("Guarded");
  service().setAddressLifetime(60);
  const httplib::Headers ranged = {{"Range", "bytes=1-"}, {"If-Range", etag}};
  struct {
    const char* name;
    httplib::Result res;
  } rows[] = {
      {"altered signature", cli->Get(flipped, ranged)},
      {"unsigned", cli->Get(path.substr(0, path.find('?')), ranged)},
      {"expired", cli->Get(expired, ranged)},
      {"another method", cli->Head(path, ranged)},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.res);
    EXPECT_EQ(row.res->status, 403);
    // A refused ranged read sends no Content-Range.
    EXPECT_EQ(row.res->get_header_value("Content-Range"), "");
  }
  // The same untouched address with the same headers returns 206, so each refusal above came from
  // its address alone.
  EXPECT_EQ(cli->Get(path, ranged)->status, 206);
}

// How a resumed download meets the store: a scripted fault cuts the store's own (ranged) answer; a
// scripted earlier version, cut, then the store's current one, which its If-Range does not name.
TEST_F(StoreReads, ScriptedFaultsCutTheStoresAnswersAndScriptedVersionsCarryTheirOwnTag) {
  // Trace with a 200-byte archive: the cut answer to "bytes=10-" announces 190 bytes but delivers
  // 95, so `have` is 105 and the resume asks for "bytes=105-". The two parts joined equal the
  // whole archive.
  const std::string bytes = sampleZip("Resumed");
  const std::string path = published("Resumed", bytes);
  const std::string etag = cli->Get(path)->get_header_value("ETag");
  // The pattern matches every store path, so the scripted reply applies to whichever address is
  // read next.
  const std::string route = "/sandbox/store/.*";

  // backendAnswer keeps the store's own headers and bytes; CloseMidBody then closes the connection
  // halfway through the body.
  sandbox::Reply cut;
  cut.backendAnswer = true;
  cut.mode = sandbox::Reply::Mode::CloseMidBody;
  server.scriptOnce("GET", route, cut);
  sandbox_test::RawResponse res = raw(path, {"Range: bytes=10-"});
  const size_t rest = bytes.size() - 10;
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.header("Content-Range"), "bytes 10-" + std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
  // Content-Length still announces the full range while only half of it arrives, which is why
  // `complete` is false.
  EXPECT_EQ(res.header("Content-Length"), std::to_string(rest));
  EXPECT_EQ(res.header("ETag"), etag);
  EXPECT_FALSE(res.complete);
  EXPECT_TRUE(sameBytes(res.body, bytes.substr(10, rest / 2)));
  const size_t have = 10 + res.body.size();
  res = raw(path, {"Range: bytes=" + std::to_string(have) + "-", "If-Range: " + etag});
  EXPECT_EQ(res.status, 206);
  EXPECT_TRUE(res.complete);
  EXPECT_TRUE(sameBytes(bytes.substr(0, have) + res.body, bytes));

  // A scripted version with its own body and tag, cut halfway like the store's answer above.
  const std::string older = "an earlier version of the object, longer than half";
  sandbox::Reply version1;
  version1.status = 200;
  version1.body = older;
  version1.contentType = "application/zip";
  version1.headers = {{"ETag", "\"v1\""}, {"Accept-Ranges", "bytes"}};
  version1.mode = sandbox::Reply::Mode::CloseMidBody;
  server.scriptOnce("GET", route, version1);
  res = raw(path);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("ETag"), "\"v1\"");
  EXPECT_EQ(res.header("Content-Length"), std::to_string(older.size()));
  EXPECT_FALSE(res.complete);
  EXPECT_EQ(res.body, older.substr(0, older.size() / 2));
  // The resume names "v1" in If-Range, but the store's current tag differs, so the range is
  // dropped and the whole current object comes back under the real tag.
  res = raw(path, {"Range: bytes=" + std::to_string(res.body.size()) + "-", "If-Range: \"v1\""});
  EXPECT_EQ(res.status, 200) << "the store holds another version: the whole of it";
  EXPECT_EQ(res.header("ETag"), etag);
  EXPECT_TRUE(res.complete);
  EXPECT_TRUE(sameBytes(res.body, bytes));
}

// ---- upload processing ----

TEST_F(ProfileBackend, UploadsAreInProgressForSomePollsThenCompleteAndPublished) {
  // Three polls show IN_PROGRESS. The 600-second limit keeps time from ending processing during
  // the test, so only the polls decide when it ends.
  service().setProcessingPolls(3);
  service().setProcessingSeconds(600);
  const std::string id = seeded("Standard 4L").id;
  const std::string before = download(kAmbergate, kOwn, id)->body;
  // Bytes packed by the host library, uploaded over the seeded public Standard 4L.
  const std::string bytes = packed("standard-4l", false);
  ASSERT_FALSE(bytes.empty());

  const json::Value t = ticket("Standard 4L", id, "standard-4l.zip");
  EXPECT_EQ(text(t, "dfmProfileId"), id);
  // A new profile under a name already in use is refused with 409, while the existing id keeps its
  // ticket.
  EXPECT_EQ(status("POST", kVez + "adm-mgr/profiles/" + kOwn + "/uploadPresignedUrl",
                   as(kOwn, {{"dfmProfileContentType", "application/zip"},
                             {"dfmProfileFileNameWithExtension", "x.zip"},
                             {"dfmProfileName", "Standard 4L"}})),
            409)
      << "a new profile under a name in use";
  ASSERT_EQ(putTo(t, bytes)->status, 200);
  // Once bytes are uploaded, a second ticket for the same profile is refused until processing
  // ends.
  EXPECT_EQ(status("PUT", kVez + "adm-mgr/profiles/" + kOwn + "/" + id + "/uploadPresignedUrl",
                   as(kOwn, {{"dfmProfileContentType", "application/zip"},
                             {"dfmProfileFileNameWithExtension", "x.zip"},
                             {"dfmProfileName", "Standard 4L"}})),
            409)
      << "no second upload while one is processed";
  // During the three in-progress polls a customer still downloads the earlier file; the fourth
  // poll reports COMPLETE, and later polls keep reporting it.
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_TRUE(sameBytes(download(kAmbergate, kOwn, id)->body, before)) << "the published file stays until processing ends";
    EXPECT_EQ(pollStatus(id), "IN_PROGRESS") << poll;
  }
  EXPECT_EQ(pollStatus(id), "COMPLETE");
  EXPECT_EQ(pollStatus(id), "COMPLETE");
  EXPECT_TRUE(sameBytes(download(kAmbergate, kOwn, id)->body, bytes)) << "a customer gets the new upload in the same run";
  const json::Value meta = ok("GET", kVez + "dfmprofile/" + kOwn + "/" + id + "/Info", as(kOwn));
  EXPECT_EQ(text(meta, "CSFileName"), "standard-4l.zip");
  // The file date is compared as text against the seed snapshot's date.
  EXPECT_GT(text(meta, "UpdateFileDate"), seeded("Standard 4L").updateFileDate);
  EXPECT_EQ(text(meta, "ProfileStatus"), "_Public") << "an update keeps the sharing state";

  // Processing also ends on its own once its time has passed, without anyone polling.
  service().setProcessingSeconds(0);
  const json::Value t2 = ticket("Tar Profile", "", "tar-profile.tar", "application/x-tar");
  const std::string tarBytes = packed("tar-profile", true);
  ASSERT_EQ(putTo(t2, tarBytes)->status, 200);
  const json::Value meta2 = ok("GET", kVez + "dfmprofile/" + kOwn + "/" + text(t2, "dfmProfileId") + "/Info", as(kOwn));
  EXPECT_TRUE(flag(meta2, "IsFileUploaded"));
  // A profile created through an upload ticket starts private.
  EXPECT_EQ(text(meta2, "ProfileStatus"), "_Private") << "new profiles start private";
  EXPECT_EQ(download(kOwn, kOwn, text(t2, "dfmProfileId"))->get_header_value("Content-Type"), "application/x-tar");
}

TEST_F(ProfileBackend, BrokenOrScriptedUploadsFailAndKeepThePublishedFile) {
  // One processing poll: each upload shows IN_PROGRESS on the first poll and FAILED on the second.
  service().setProcessingPolls(1);
  const std::string good = sampleZip("flex-2l");
  std::string badCrc = good;
  // The zip holds the XML as plain bytes, so replacing its first character keeps the structure but
  // breaks the stored checksum.
  badCrc[badCrc.find("<ConstraintSet/>")] = '[';
  // With 512-byte tar blocks, the first 700 bytes end inside the second entry's header, so the
  // archive reads as truncated.
  std::string gz = sandbox::archive::tar({{"a/", ""}, {"a/f", "x"}});
  struct {
    const char* name;
    std::string bytes;
    std::string scripted;
    std::string reason;
  } rows[] = {
      {"not an archive", "just some text", "", "not a zip or tar archive"},
      {"empty", "", "", "not a zip or tar archive"},
      {"truncated zip", good.substr(0, good.size() - 30), "", "central directory"},
      {"checksum mismatch", badCrc, "", "fails its checksum"},
      {"unsafe name", sandbox::archive::zip({{"../evil.txt", "x"}}), "", "unsafe entry name '../evil.txt'"},
      {"no file", sandbox::archive::zip({{"folder/", ""}}), "", "holds no file"},
      {"truncated tar", gz.substr(0, 700), "", "truncated"},
      {"scripted", good, "virus scan rejected the archive", "virus scan rejected the archive"},
  };
  // Every row uploads over the published Flex 2L. A FAILED upload releases the profile for the
  // next ticket, and the published file stays.
  const std::string id = seeded("Flex 2L").id;
  const std::string before = download(kOwn, kOwn, id)->body;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A scripted failure applies to the next upload, whose bytes here are sound, so the scripted
    // message is the one reported.
    if (!row.scripted.empty()) service().failNextUpload(row.scripted);
    const json::Value t = ticket("Flex 2L", id, "flex-2l.zip");
    ASSERT_EQ(putTo(t, row.bytes)->status, 200);
    EXPECT_EQ(pollStatus(id), "IN_PROGRESS");
    std::string message;
    EXPECT_EQ(pollStatus(id, &message), "FAILED");
    EXPECT_NE(message.find(row.reason), std::string::npos) << message;
    EXPECT_TRUE(sameBytes(download(kOwn, kOwn, id)->body, before));
  }
  const json::Value t = ticket("Flex 2L", id, "flex-2l.zip");
  ASSERT_EQ(putTo(t, good)->status, 200);
  // The first poll (IN_PROGRESS) is discarded, so the next one shows the outcome.
  pollStatus(id);
  EXPECT_EQ(pollStatus(id), "COMPLETE") << "a later sound upload succeeds";
  // Larkmoor, permitted both ways, gets the newly processed bytes of the peer-to-peer profile.
  EXPECT_TRUE(sameBytes(download(kLarkmoor, kOwn, id)->body, good));
}

// Seeding: an archive published as given is listed and served like a completed upload, under the sharing
// state and the owner's permissions; even one the processing step would refuse (a link leaving its folder).
TEST_F(ProfileBackend, PublishedArchivesAreListedAndServedAsGivenToWhoMayDownloadThem) {
  // Five processing polls and a pending scripted failure are set first, to show that publishing is
  // touched by neither.
  service().setProcessingPolls(5);
  service().failNextUpload("kept for the next real upload");
  // The link "p/up" points to "..", outside its folder, which inspect reports as an error.
  const std::string linked = builtTar([](archive_test::ArchiveBuilder& a) {
    a.dir("p/").file("p/notes.txt", "x").symlink("p/up", "..");
  });
  ASSERT_NE(sandbox::archive::inspect(linked).error.find("links outside"), std::string::npos)
      << sandbox::archive::inspect(linked).error;

  // Limited sharing: Larkmoor is permitted and may read Info and download, while Ambergate gets
  // 403.
  ASSERT_TRUE(service().publish(kOwn, "Hostile Tar", "p.tar", linked, sandbox::Sharing::Limited));
  const std::string id = profileId(kOwn, "Hostile Tar");
  ASSERT_FALSE(id.empty());
  const json::Value meta = ok("GET", kVez + "dfmprofile/" + kOwn + "/" + id + "/Info", as(kLarkmoor));
  EXPECT_EQ(text(meta, "ProfileStatus"), "_Limited");
  EXPECT_EQ(text(meta, "CSFileName"), "p.tar");
  EXPECT_TRUE(flag(meta, "IsFileUploaded"));
  EXPECT_EQ(text(meta, "UpdateBy"), "ada@example.test");
  EXPECT_EQ(pollStatus(id), "COMPLETE") << "published at once, whatever the processing polls";
  // A newly published profile is listed last in our company record.
  EXPECT_EQ(names(*ok("GET", kVez + "company/" + kOwn, as(kLarkmoor)).find("DFMProfiles")).back(), "Hostile Tar");
  auto res = download(kLarkmoor, kOwn, id);
  ASSERT_TRUE(res);
  EXPECT_TRUE(sameBytes(res->body, linked));
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/x-tar");
  EXPECT_EQ(download(kAmbergate, kOwn, id)->status, 403) << "not permitted";

  // Publishing again replaces the file and the sharing state, under the same profile.
  const std::string zip = sampleZip("p");
  // Publishing under an existing name keeps the profile id and replaces both the file and the
  // sharing state; the type follows the new file.
  ASSERT_TRUE(service().publish(kOwn, "Hostile Tar", "p.zip", zip, sandbox::Sharing::Public));
  EXPECT_EQ(profileId(kOwn, "Hostile Tar"), id);
  res = download(kAmbergate, kOwn, id);
  ASSERT_TRUE(res);
  EXPECT_TRUE(sameBytes(res->body, zip));
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");

  // Refusals publish nothing and create no profile.
  const size_t profiles = service().catalogue().profiles().size();
  // A customer, an unknown tenant, a file name with a path, an empty name, and an archive one byte
  // over the store's bound are each refused.
  EXPECT_FALSE(service().publish(kLarkmoor, "By A Customer", "c.zip", zip, sandbox::Sharing::Public));
  EXPECT_FALSE(service().publish("tenant-9999", "Nobody's", "n.zip", zip, sandbox::Sharing::Public));
  EXPECT_FALSE(service().publish(kOwn, "Bad File Name", "../p.zip", zip, sandbox::Sharing::Public));
  EXPECT_FALSE(service().publish(kOwn, "", "p.zip", zip, sandbox::Sharing::Public));
  EXPECT_FALSE(service().publish(kOwn, "Too Large", "big.zip",
                                 std::string(sandbox::PresignedStore::kMaxObject + 1, 'x'), sandbox::Sharing::Public));
  EXPECT_EQ(service().catalogue().profiles().size(), profiles);

  // The scripted failure was left for the next real upload.
  const json::Value t = ticket("Hostile Tar", id, "p.zip");
  ASSERT_EQ(putTo(t, zip)->status, 200);
  for (int poll = 0; poll < 5; ++poll) pollStatus(id);
  std::string message;
  EXPECT_EQ(pollStatus(id, &message), "FAILED");
  EXPECT_EQ(message, "kept for the next real upload");
}

// ---- the constraint-set service: create, upload, edit ----

// A tool serving larger profiles (the benchmark peer) sets the per-object bound; every way into the
// store keeps to the bound that is set, to the byte.
TEST_F(ProfileBackend, TheObjectBoundThatIsSetHoldsForUploadsPublishingAndConstraintSets) {
  // Zero polls, so a successful upload completes on its first status poll.
  service().setProcessingPolls(0);
  const std::string zip = sampleZip("Bounded");
  const std::string std4 = kVez + "dfmprofile/" + kOwn + "/" + seeded("Standard 4L").id;
  // A bound one byte below the archive size makes all three ways into the store refuse it: the
  // signed PUT (413), publish (false) and csfile (413).
  service().setMaxObjectBytes(zip.size() - 1);
  const json::Value t = ticket("Bounded");
  EXPECT_EQ(putTo(t, zip)->status, 413);
  EXPECT_FALSE(service().publish(kOwn, "Bounded Too", "b.zip", zip, sandbox::Sharing::Public));
  EXPECT_EQ(status("POST", std4 + "/csfile?fileName=b.zip", as(kOwn), zip), 413);

  // A bound equal to the size admits the archive, so the bound is inclusive. The ticket refused
  // earlier still works.
  service().setMaxObjectBytes(zip.size());
  EXPECT_EQ(putTo(t, zip)->status, 200) << "a refused upload leaves its address usable";
  EXPECT_EQ(pollStatus(text(t, "dfmProfileId")), "COMPLETE");
  EXPECT_TRUE(service().publish(kOwn, "Bounded Too", "b.zip", zip, sandbox::Sharing::Public));
  EXPECT_EQ(status("POST", std4 + "/csfile?fileName=b.zip", as(kOwn), zip), 200);
}

TEST_F(ProfileBackend, ProfilesCreatedUploadedAndEditedPersistForTheLifeOfTheService) {
  service().setProcessingPolls(0);
  const std::string base = kVez + "dfmprofile/" + kOwn;
  // The name carries escaped quotes, and the same quoted name must be found by profileId.
  const json::Value created = ok("POST", base, as(kOwn, {{"Content-Type", "application/json"}}),
                                 R"({"DFMProfileName":"Rigid \"Flex\" 6L"})");
  ASSERT_EQ(created.members.size(), 2u);
  // The reply has exactly two members, and the id is taken from the last one.
  const std::string id = created.members.back().second.text;
  EXPECT_EQ(created.members.back().first, "DFMProfileId") << "clients read the last member";
  EXPECT_EQ(profileId(kOwn, "Rigid \"Flex\" 6L"), id);
  // A second create under the same name, here sent as PUT, is answered 409.
  EXPECT_EQ(status("PUT", base, as(kOwn), R"({"DFMProfileName":"Rigid \"Flex\" 6L"})"), 409);
  EXPECT_EQ(status("GET", base + "/" + id + "/csfile", as(kOwn)), 404) << "no file yet";

  const std::string bytes = packed("rigid+flex", false);
  // The file name is URL-encoded, and "%2B" is stored as "+" in CSFileName.
  auto res = send("POST", base + "/" + id + "/csfile?fileName=rigid%2Bflex.zip", as(kOwn), bytes);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(pollStatus(id), "COMPLETE");

  // One PATCH renames the profile, makes it limited and exposes it.
  res = send("PATCH", base + "/" + id + "/Info", as(kOwn),
             R"({"DFMProfileName":"Rigid Flex 6L","ProfileStatus":"_Limited","ConstraintSetExpose":true})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  json::Value meta = ok("GET", base + "/" + id + "/Info", as(kOwn, {{"Content-Type", "application/json"}}));
  EXPECT_EQ(text(meta, "DFMProfileName"), "Rigid Flex 6L");
  EXPECT_EQ(text(meta, "ProfileStatus"), "_Limited");
  EXPECT_TRUE(flag(meta, "ConstraintSetExpose"));
  EXPECT_EQ(text(meta, "CSFileName"), "rigid+flex.zip");

  // Customers see it as its sharing state says, in the same run.
  EXPECT_TRUE(sameBytes(download(kPellucid, kOwn, id)->body, bytes));
  EXPECT_EQ(download(kAmbergate, kOwn, id)->status, 403);
  ASSERT_EQ(status("PATCH", base + "/" + id + "/Info", as(kOwn), R"({"ProfileStatus":"_Public"})"), 200);
  EXPECT_TRUE(sameBytes(download(kAmbergate, kOwn, id)->body, bytes));
  ASSERT_EQ(status("PATCH", base + "/" + id + "/Info", as(kOwn), R"({"ProfileStatus":"_Private"})"), 200);
  EXPECT_EQ(download(kPellucid, kOwn, id)->status, 403);

  meta = ok("GET", base + "/" + id + "/Info", as(kOwn));
  EXPECT_EQ(text(meta, "DFMProfileName"), "Rigid Flex 6L") << "a partial edit keeps the other fields";
  EXPECT_TRUE(flag(meta, "ConstraintSetExpose"));
  // The new profile shows up last in the adm-mgr pairs and in the company record, under its new
  // name.
  const json::Value pairs = ok("GET", kVez + "adm-mgr/profiles/" + kOwn, as(kOwn));
  EXPECT_EQ(names(pairs, "dfmProfileName").back(), "Rigid Flex 6L");
  EXPECT_EQ(names(*ok("GET", kVez + "company/" + kOwn, as(kOwn)).find("DFMProfiles")).back(), "Rigid Flex 6L");
}

TEST_F(ProfileBackend, RefusesBadRequestsWithTheRightStatus) {
  const std::string own = kVez + "dfmprofile/" + kOwn;
  const std::string std4 = own + "/" + seeded("Standard 4L").id;
  const std::string adm = kVez + "adm-mgr/profiles/" + kOwn;
  // A machine token and an expired user token are both refused on user routes with 401.
  const std::string m2m = server.backend().issueMachineToken();
  const std::string expired = server.backend().issueUserToken();
  server.backend().expireToken(expired);
  const httplib::Headers ticketHeaders = {{"dfmProfileContentType", "application/zip"},
                                          {"dfmProfileFileNameWithExtension", "p.zip"},
                                          {"dfmProfileName", "P"}};
  // Our auth headers plus every ticket header except the named one.
  auto without = [&](const char* name) {
    httplib::Headers h = as(kOwn);
    for (const auto& kv : ticketHeaders)
      if (kv.first != name) h.insert(kv);
    return h;
  };
  struct {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
    std::string body;
    int status;
  } rows[] = {
      {"no token", "GET", own, {}, "", 401},
      {"machine token", "GET", own, {{"Authorization", "Bearer " + m2m}}, "", 401},
      {"expired token", "GET", kVez + "company/" + kOwn, {{"Authorization", "Bearer " + expired}}, "", 401},
      {"unknown company", "GET", kVez + "company/tenant-0002", as(kOwn), "", 404},
      {"unknown profile", "GET", own + "/nope/Info", as(kOwn), "", 404},
      {"profile of another owner", "GET", kVez + "dfmprofile/" + kBrindle + "/" + seeded("Standard 4L").id + "/Info",
       as(kOwn), "", 404},
      {"unknown route", "GET", own + "/x/y/z", as(kOwn), "", 404},
      {"wrong method", "DELETE", std4 + "/Info", as(kOwn), "", 404},
      {"another company's list", "GET", kVez + "dfmprofile/" + kBrindle, as(kOwn), "", 403},
      {"another company's pairs", "GET", kVez + "adm-mgr/profiles/" + kBrindle, as(kOwn), "", 403},
      {"another company's permitted list", "GET",
       kVez + "company/" + kLarkmoor + "/permittedCompanies?permittedProfiles=public", as(kOwn), "", 403},
      {"permitted list without filter", "GET", kVez + "company/" + kOwn + "/permittedCompanies", as(kOwn), "", 400},
      {"permitted list with unknown filter", "GET",
       kVez + "company/" + kOwn + "/permittedCompanies?permittedProfiles=all", as(kOwn), "", 400},
      {"create for another company", "POST", kVez + "dfmprofile/" + kBrindle, as(kOwn), R"({"DFMProfileName":"x"})", 403},
      {"customer creating", "POST", kVez + "dfmprofile/" + kLarkmoor, as(kLarkmoor), R"({"DFMProfileName":"x"})", 403},
      {"create, not JSON", "POST", own, as(kOwn), "DFMProfileName=x", 400},
      {"create without name", "POST", own, as(kOwn), R"({"name":"x"})", 400},
      {"create with empty name", "POST", own, as(kOwn), R"({"DFMProfileName":""})", 400},
      {"create with control characters", "POST", own, as(kOwn), R"({"DFMProfileName":"a\nb"})", 400},
      {"create nested deeply", "POST", own, as(kOwn), std::string(1000, '['), 400},
      {"create with a body too large", "POST", own, as(kOwn), std::string(100000, ' '), 413},
      {"create with a name too long", "POST", own, as(kOwn), R"({"DFMProfileName":")" + std::string(129, 'x') + "\"}", 400},
      {"patch by a customer", "PATCH", std4 + "/Info", as(kLarkmoor), R"({"ProfileStatus":"_Private"})", 403},
      {"patch with unknown state", "PATCH", std4 + "/Info", as(kOwn), R"({"ProfileStatus":"_Secret"})", 400},
      {"patch with expose as text", "PATCH", std4 + "/Info", as(kOwn), R"({"ConstraintSetExpose":"true"})", 400},
      {"patch with nothing", "PATCH", std4 + "/Info", as(kOwn), R"({})", 400},
      {"patch to a name in use", "PATCH", std4 + "/Info", as(kOwn), R"({"DFMProfileName":"HDI 8L"})", 409},
      {"upload by a customer", "POST", std4 + "/csfile?fileName=a.zip", as(kLarkmoor), "PK", 403},
      {"upload without file name", "POST", std4 + "/csfile", as(kOwn), "PK", 400},
      {"upload with a path as file name", "POST", std4 + "/csfile?fileName=..%2Fa.zip", as(kOwn), "PK", 400},
      {"upload without bytes", "POST", std4 + "/csfile?fileName=a.zip", as(kOwn), "", 400},
      {"permitted file without profile id", "GET", own + "/permittedCSfile?ownerTenantId=" + kBrindle, as(kOwn), "", 400},
      {"permitted file of unknown owner", "GET", own + "/permittedCSfile?ownerTenantId=x&dfmProfileId=y", as(kOwn), "", 404},
      {"permitted file for another company", "GET",
       kVez + "dfmprofile/" + kLarkmoor + "/permittedCSfile?ownerTenantId=" + kOwn + "&dfmProfileId=" + seeded("HDI 8L").id,
       as(kOwn), "", 403},
      {"download address for another company", "GET",
       adm + "/" + seeded("Standard 4L").id + "/" + kLarkmoor + "/downloadPresignedUrl", as(kOwn), "", 403},
      {"status by a customer", "GET", kVez + "adm-mgr/profiles/" + kOwn + "/" + seeded("HDI 8L").id + "/status",
       as(kLarkmoor), "", 403},
      {"ticket without content type", "POST", adm + "/uploadPresignedUrl", without("dfmProfileContentType"), "", 400},
      {"ticket without file name", "POST", adm + "/uploadPresignedUrl", without("dfmProfileFileNameWithExtension"), "", 400},
      {"ticket without profile name", "POST", adm + "/uploadPresignedUrl", without("dfmProfileName"), "", 400},
      {"ticket for an unknown profile", "PUT", adm + "/nope/uploadPresignedUrl", as(kOwn, ticketHeaders), "", 404},
      {"ticket for a customer", "POST", kVez + "adm-mgr/profiles/" + kLarkmoor + "/uploadPresignedUrl",
       [&] {
         // An immediately invoked lambda builds Larkmoor's headers with all ticket fields added.
         httplib::Headers h = as(kLarkmoor);
         h.insert(ticketHeaders.begin(), ticketHeaders.end());
         return h;
       }(),
       "", 403},
  };
  // Every refusal in the table, whatever its status, has a JSON body with an "error" member.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto res = send(row.method, row.path, row.headers, row.body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, row.status) << res->body;
    json::Value v;
    EXPECT_TRUE(json::parse(res->body, v) && v.find("error")) << res->body;
  }
  // A content type other than a zip or tar type is refused in the ticket.
  EXPECT_EQ(status("POST", adm + "/uploadPresignedUrl", as(kOwn, {{"dfmProfileContentType", "text/plain"},
                                                                  {"dfmProfileFileNameWithExtension", "p.zip"},
                                                                  {"dfmProfileName", "P"}})),
            400);
  // One byte over the store's object bound is refused on the csfile route with 413.
  std::string big(sandbox::PresignedStore::kMaxObject + 1, 'x');
  EXPECT_EQ(status("POST", std4 + "/csfile?fileName=a.zip", as(kOwn), big), 413);
  // Nothing of the above changed the seed.
  EXPECT_EQ(service().catalogue().profiles().size(), catalogue.profiles().size());
  // Some rows would have changed Standard 4L if accepted (a customer's PATCH to private, a rename
  // to a taken name); it stays public, and the profile count is unchanged.
  EXPECT_EQ(text(ok("GET", std4 + "/Info", as(kOwn)), "ProfileStatus"), "_Public");
}

// Customers' and suppliers' users exist for the profile service only; the parts library and the user
// records stay the signed-in user's. The parts library knows them and says it is not theirs (403), so
// a client does not take it for a token to renew.
TEST_F(ProfileBackend, OtherCompaniesTokensOpenOnlyTheProfileAndCompanyRoutes) {
  // The parts library answers another tenant's valid token with 403 and the user records with 401;
  // the company route admits it.
  const std::string parts = "/tnd/api/v1/manufacturers/tenants/" + kOwn;
  const std::string user = kVez + "users-manager/users/" + kOwn + "/user-0001";
  EXPECT_EQ(status("GET", parts, as(kOwn)), 200);
  EXPECT_EQ(status("GET", user, as(kOwn)), 200);
  for (const std::string& tenant : {kLarkmoor, kBrindle}) {
    SCOPED_TRACE(tenant);
    EXPECT_EQ(status("GET", parts, as(tenant)), 403);
    EXPECT_EQ(status("GET", user, as(tenant)), 401);
    EXPECT_EQ(status("GET", kVez + "company/" + tenant, as(tenant)), 200);
  }
  // No token is issued for an unknown tenant; an empty string comes back.
  EXPECT_EQ(server.backend().issueUserTokenFor("tenant-9999"), "");
  server.backend().revokeToken(tokens[kLarkmoor]);
  EXPECT_EQ(status("GET", kVez + "company/" + kLarkmoor, as(kLarkmoor)), 401);
  // After revocation the parts library answers 401 as well, where the live token got 403.
  EXPECT_EQ(status("GET", parts, as(kLarkmoor)), 401) << "a revoked token is no user's";
}

TEST_F(ProfileBackend, ScriptedRepliesTakePrecedenceOverTheService) {
  const std::string path = kVez + "adm-mgr/profiles/" + kOwn + "/" + seeded("HDI 8L").id + "/status";
  sandbox::Reply scripted;
  scripted.status = 200;
  scripted.body = R"({"dfmProfileStatus":"FAILED","errorMessage":"scripted"})";
  // The pattern matches any path ending in "/status"; scriptOnce applies to one request only.
  server.scriptOnce("GET", ".*/status", scripted);
  auto res = send("GET", path, as(kOwn));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, scripted.body);
  // HDI 8L is seeded as published, so the service itself reports COMPLETE once the script is used
  // up.
  EXPECT_EQ(pollStatus(seeded("HDI 8L").id), "COMPLETE") << "the service answers once the script is used up";
  sandbox::Reply gone;
  gone.status = 503;
  // script, unlike scriptOnce, stays for the rest of this test. It matches only store paths, so
  // download's first step still succeeds and the store read returns 503.
  server.script("GET", "/sandbox/store/.*", gone);
  EXPECT_EQ(download(kOwn, kOwn, seeded("HDI 8L").id)->status, 503);
}

}  // namespace
