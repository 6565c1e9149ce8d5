// The profile service's content kept between runs: saved by one backend into a real folder, loaded by
// another, and refused (leaving the seeded content) when the folder or what it holds does not hold up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "env_guard.h"
#include "scratch_dir.h"
#include "backend.h"
#include "json.h"
#include "profile_archive.h"
#include "state_folder.h"

namespace {

namespace fs = std::filesystem;
namespace json = sandbox::json;
using archive_test::readFile;
using archive_test::writeFile;

const std::string kOwnTenant = "tenant-0001";
const std::string kLarkmoorTenant = "tenant-0101";  // a customer we permit
const std::string kApi = "/vez/api/v1/";
const std::string kSeededHdi = "5eed0000-0000-4000-8000-000000000002";  // "HDI 8L", ours, _Limited

// A zip holding a directory entry folder/ and one constraint_set.xml with the given content.
// Different content gives different archive bytes, which tests compare with downloads.
std::string zipOf(const std::string& folder, const std::string& content) {
  return sandbox::archive::zip({{folder + "/", ""}, {folder + "/constraint_set.xml", content}});
}

// A folder of the test's own below the temporary directory, removed afterwards.
struct TempDir {
  // scratch is declared before path, so scratch.path() is ready when path is initialized.
  ScratchDir scratch{"state-folder-test"};
  const std::string path = scratch.path();
};

// A backend as wsctl's embedded sandbox runs it, driven through its routes without a transport.
class Service {
 public:
  Service() {
    // Zero processing polls, so an upload's single status poll already finds it complete.
    backend.profiles().setProcessingPolls(0);
    // Tokens are keyed by tenant so that call()'s `as` can pick one. tokens[as] with an unknown
    // name inserts and uses an empty token.
    tokens[kOwnTenant] = backend.issueUserToken("adm_sa");
    tokens[kLarkmoorTenant] = backend.issueUserTokenFor(kLarkmoorTenant);
  }

  // Fills a JournalEntry the way the parser would and hands it straight to backend.handle(), with
  // no transport. The target splits at its first '?', and query stays empty when there is none. A
  // non-empty `as` puts an Authorization header first.
  sandbox::Reply call(const std::string& method, const std::string& target, const std::string& as,
                      std::vector<sandbox::Header> headers = {}, const std::string& body = std::string()) {
    sandbox::JournalEntry e;
    e.method = method;
    e.target = target;
    const size_t q = target.find('?');
    e.path = target.substr(0, q);
    e.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    if (!as.empty()) headers.insert(headers.begin(), {"Authorization", "Bearer " + tokens[as]});
    e.headers = std::move(headers);
    e.body = body;
    return backend.handle(e);
  }

  // A body that fails to parse is reported through EXPECT, and a default Value comes back.
  json::Value jsonOf(const sandbox::Reply& r) {
    json::Value v;
    EXPECT_TRUE(json::parse(r.body, v)) << r.status << " " << r.body;
    return v;
  }

  // The client's upload: ticket, PUT to the presigned address with its headers, one status poll.
  // Returns the profile's id.
  std::string upload(const std::string& name, const std::string& bytes, const std::string& id = std::string()) {
    const std::vector<sandbox::Header> h = {{"dfmProfileContentType", "application/zip"},
                                            {"dfmProfileFileNameWithExtension", name + ".zip"},
                                            {"dfmProfileName", name}};
    const std::string base = kApi + "adm-mgr/profiles/" + kOwnTenant + "/";
    // An empty id asks for a new profile with POST. A given id asks, with PUT, for a new archive
    // for that existing profile.
    const json::Value ticket = jsonOf(id.empty() ? call("POST", base + "uploadPresignedUrl", kOwnTenant, h)
                                                 : call("PUT", base + id + "/uploadPresignedUrl", kOwnTenant, h));
    const json::Value* address = ticket.find("presignedUrlForDfmProfileUpload");
    // A refused ticket has no address, so the caller gets an empty id.
    if (!address) return std::string();
    std::vector<sandbox::Header> signedHeaders;
    for (const json::Value& item : address->find("urlHeaders")->items)
      signedHeaders.push_back({item.find("headerName")->text, item.find("headerValue")->text});
    // Passing an empty `as` adds no Authorization header: only the headers the ticket lists go
    // with the presigned PUT.
    const sandbox::Reply put = call("PUT", address->find("presignedUrl")->text, "", signedHeaders, bytes);
    EXPECT_EQ(put.status, 200) << put.body;
    const std::string newId = ticket.find("dfmProfileId")->text;
    // One status poll, which with zero processing polls completes the upload.
    call("GET", base + newId + "/status", kOwnTenant);
    return newId;
  }

  std::string status(const std::string& id) {
    return jsonOf(call("GET", kApi + "adm-mgr/profiles/" + kOwnTenant + "/" + id + "/status", kOwnTenant))
        .find("dfmProfileStatus")
        ->text;
  }

  // What `viewer` downloads of our profile `id`, through the presigned store; "" when refused.
  std::string download(const std::string& id, const std::string& viewer) {
    const sandbox::Reply r =
        call("GET", kApi + "adm-mgr/profiles/" + kOwnTenant + "/" + id + "/" + viewer + "/downloadPresignedUrl", viewer);
    if (r.status != 200) return std::string();
    // The presigned download is also called with no Authorization header.
    const sandbox::Reply file = call("GET", jsonOf(r).find("presignedUrlForDfmProfileDownload")->text, "");
    return file.status == 200 ? file.body : std::string();
  }

  // The whole profile state as one string, so two backends can be compared with a single
  // EXPECT_EQ.
  std::string state() { return backend.profiles().saveState(nullptr); }

  sandbox::Backend backend;
  std::map<std::string, std::string> tokens;
};

// The state of an untouched backend: the baseline that every refused load must leave in place.
std::string seededState() {
  Service fresh;
  return fresh.state();
}

// Saves `from` into `dir` the way a run ends.
void saveInto(const std::string& dir, Service& from) {
  // The order matters: usable(true) creates the folder, lock(true, ...) takes the writer lock, and
  // save() fails without that lock.
  sandbox::StateFolder folder(dir);
  std::string why;
  ASSERT_TRUE(folder.usable(true, why)) << why;
  ASSERT_TRUE(folder.lock(true, 1000, why)) << why;
  ASSERT_TRUE(folder.save(from.backend.profiles(), why)) << why;
}

// A backend with what a user's runs change: a new profile shared "limited", a seeded profile updated
// with a new archive and made private, a permission withdrawn, and an upload still processing.
struct Edited {
  Service service;
  std::string newId, processingId;
  const std::string newBytes = zipOf("fab-4l", "<ConstraintSet name=\"fab-4l\"/>\n");
  const std::string hdiBytes = zipOf("hdi-8l", "<ConstraintSet name=\"HDI 8L\" revision=\"2\"/>\n");
  const std::string slowBytes = zipOf("slow", "<ConstraintSet name=\"slow\"/>\n");

  Edited() {
    // The new profile is shared "_Limited" with the constraint set exposed, so a permitted
    // customer may download it.
    newId = service.upload("fab-4l", newBytes);
    service.call("PATCH", kApi + "dfmprofile/" + kOwnTenant + "/" + newId + "/Info", kOwnTenant, {},
                 "{\"ProfileStatus\":\"_Limited\",\"ConstraintSetExpose\":true}");
    service.upload("HDI 8L", hdiBytes, kSeededHdi);
    service.call("PATCH", kApi + "dfmprofile/" + kOwnTenant + "/" + kSeededHdi + "/Info", kOwnTenant, {},
                 "{\"ProfileStatus\":\"_Private\"}");
    // Withdraws one permission, which the next run must still see withdrawn.
    service.backend.profiles().setPermission(kOwnTenant, "tenant-0102", false);
    // Five polls and an hour of processing are set only before the last upload, so only that
    // upload is still IN_PROGRESS when saved.
    service.backend.profiles().setProcessingPolls(5);
    service.backend.profiles().setProcessingSeconds(3600);
    processingId = service.upload("slow", slowBytes);
  }
};

TEST(StateFolder, RoundTripKeepsProfilesArchivesSharingAndProcessing) {
  TempDir dir;
  Edited edited;
  ASSERT_EQ(edited.service.status(edited.newId), "COMPLETE");
  ASSERT_EQ(edited.service.status(edited.processingId), "IN_PROGRESS");
  saveInto(dir.path, edited.service);

  Service next;
  sandbox::StateFolder folder(dir.path);
  std::string why;
  ASSERT_TRUE(folder.load(next.backend.profiles(), why)) << why;
  // The loaded backend's serialized state must equal the saved one exactly. The checks after it
  // show what that means to clients.
  EXPECT_EQ(next.state(), edited.service.state());

  // What the saved state means to the clients of the next run.
  EXPECT_EQ(next.download(edited.newId, kLarkmoorTenant), edited.newBytes) << "the new profile, shared limited";
  EXPECT_EQ(next.download(kSeededHdi, kOwnTenant), edited.hdiBytes) << "the seeded profile's new archive";
  EXPECT_EQ(next.download(kSeededHdi, kLarkmoorTenant), "") << "the seeded profile made private";
  EXPECT_FALSE(next.backend.profiles().catalogue().permits(kOwnTenant, "tenant-0102"));
  std::string processing;
  // Up to ten polls, twice the five set before the slow upload, until it reports COMPLETE.
  for (int poll = 0; poll < 10 && processing != "COMPLETE"; ++poll) processing = next.status(edited.processingId);
  EXPECT_EQ(processing, "COMPLETE") << "the upload still processing ends in the next run";
  EXPECT_EQ(next.download(edited.processingId, kOwnTenant), edited.slowBytes);

  // The next upload of a kept profile is a new object: one that fails leaves the published archive.
  next.backend.profiles().setProcessingPolls(0);
  // The next upload is made to fail. Its status turns FAILED, but the permitted customer still
  // gets the saved archive.
  next.backend.profiles().failNextUpload("scripted");
  next.upload("fab-4l", zipOf("fab-4l", "<ConstraintSet revision=\"3\"/>\n"), edited.newId);
  EXPECT_EQ(next.status(edited.newId), "FAILED");
  EXPECT_EQ(next.download(edited.newId, kLarkmoorTenant), edited.newBytes);
}

TEST(StateFolder, SavesOnlyWhatChangedAndDropsArchivesNoLongerKept) {
  TempDir dir;
  const std::string stateFile = dir.path + "/state.json";
  Service service;
  {
    sandbox::StateFolder folder(dir.path);
    std::string why;
    // Loading an empty folder and saving unchanged content must leave no state file behind.
    ASSERT_TRUE(folder.usable(true, why) && folder.lock(true, 1000, why)) << why;
    ASSERT_TRUE(folder.load(service.backend.profiles(), why)) << why;
    ASSERT_TRUE(folder.save(service.backend.profiles(), why)) << why;
    EXPECT_FALSE(folder.exists()) << "a run that changed nothing writes nothing";
  }
  const std::string id = service.upload("kept", zipOf("kept", "first"));
  saveInto(dir.path, service);
  // After the first real save, the archives folder holds at least one file, whose path is kept for
  // later.
  ASSERT_EQ(fs::directory_iterator(dir.path + "/archives") != fs::directory_iterator(), true);
  const std::string firstArchive = fs::directory_iterator(dir.path + "/archives")->path().string();
  service.upload("kept", zipOf("kept", "second"), id);
  saveInto(dir.path, service);
  // Replacing the profile's archive and saving again must delete the old archive file.
  EXPECT_FALSE(fs::exists(firstArchive)) << "the replaced archive's file is removed";
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path + "/archives")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  for (const auto& e : fs::directory_iterator(dir.path))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  // state.json must be readable and writable only by its owner, mode 0600.
  EXPECT_EQ(fs::status(dir.path + "/state.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(readFile(stateFile).find("\"version\":1"), std::string::npos);
}

// Every way the folder's content may be wrong: the load says why and leaves the seeded content.
TEST(StateFolder, RefusedStateLeavesTheSeededContent) {
  TempDir good;
  Edited edited;
  saveInto(good.path, edited.service);
  const std::string doc = readFile(good.path + "/state.json");
  std::string archive;
  // Finds the saved archive file whose bytes equal the new profile's archive. Its 64-character
  // name is then used to spoil it.
  for (const auto& e : fs::directory_iterator(good.path + "/archives"))
    if (readFile(e.path()) == edited.newBytes) archive = e.path().filename();
  ASSERT_EQ(archive.size(), 64u);
  // Replaces the first match only. If `from` is missing, the EXPECT fails, so a spoiler that no
  // longer matches the saved text is caught instead of testing an unspoiled document.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };

  // why is a fragment the refusal reason must contain. For the missing or linked archive it is the
  // archive's own name.
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> spoil;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"not JSON", [&](const std::string& d) { writeFile(d + "/state.json", doc.substr(0, doc.size() / 2)); }, "no JSON"},
      {"empty file", [&](const std::string& d) { writeFile(d + "/state.json", ""); }, "no JSON"},
      {"another program's file",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "vireo-sandbox-state", "other")); },
       "no sandbox state"},
      {"another version",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "\"version\":1", "\"version\":2")); },
       "another version (2"},
      {"version as text",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "\"version\":1", "\"version\":\"1\"")); },
       "another version"},
      {"archive altered",
       [&](const std::string& d) { writeFile(d + "/archives/" + archive, edited.newBytes + "x"); }, "altered"},
      {"archive missing", [&](const std::string& d) { fs::remove(d + "/archives/" + archive); }, archive.c_str()},
      {"archive a link",
       [&](const std::string& d) {
         // The file's bytes stay the same, but a symlink now stands at the archive's name, and the
         // load must refuse it.
         fs::rename(d + "/archives/" + archive, d + "/elsewhere");
         fs::create_symlink(d + "/elsewhere", d + "/archives/" + archive);
       },
       archive.c_str()},
      {"archive file outside the folder",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, archive, "../state.json")); },
       "archives["},
      {"state file a link",
       [&](const std::string& d) {
         // The same for the state file itself: its content is valid, but it is reached through a
         // link.
         fs::rename(d + "/state.json", d + "/real.json");
         fs::create_symlink(d + "/real.json", d + "/state.json");
       },
       "state.json"},
      {"unknown owner",
       [&](const std::string& d) {
         writeFile(d + "/state.json", replaced(doc, "\"owner\":\"tenant-0001\"", "\"owner\":\"tenant-9999\""));
       },
       "owner"},
      {"customer as owner",
       [&](const std::string& d) {
         writeFile(d + "/state.json", replaced(doc, "\"owner\":\"tenant-0001\"", "\"owner\":\"tenant-0101\""));
       },
       "owner"},
      {"identifier with a slash",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "\"id\":\"5eed", "\"id\":\"../5eed")); },
       "id"},
      {"name taken twice",
       [&](const std::string& d) {
         writeFile(d + "/state.json", replaced(doc, "\"name\":\"HDI 8L\"", "\"name\":\"Standard 4L\""));
       },
       "repeats"},
      {"control character in a name",
       [&](const std::string& d) {
         writeFile(d + "/state.json", replaced(doc, "\"name\":\"HDI 8L\"", "\"name\":\"HDI\\n8L\""));
       },
       "name"},
      {"unknown sharing state",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "\"_Limited\"", "\"_Everyone\"")); },
       "sharing"},
      {"published file not kept",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "\"fileKey\":\"profiles/", "\"fileKey\":\"gone/")); },
       "no archive is kept"},
      {"permission for an unknown company",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "\"permits\":[\"tenant-0001\"]", "\"permits\":[\"x\"]")); },
       "permits"},
      {"counter no whole number",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "\"uploads\":", "\"uploads\":-")); },
       "uploads"},
      {"upload state unknown",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "\"state\":\"in_progress\"", "\"state\":\"done\"")); },
       "state"},
      {"profiles no list",
       [&](const std::string& d) { writeFile(d + "/state.json", replaced(doc, "\"profiles\":[", "\"profiles\":\"x\",\"y\":[")); },
       "profiles"},
  };
  // Computed once. Each case's load must leave exactly this state.
  const std::string seeded = seededState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case spoils a fresh copy of the good folder, so no case sees another case's damage.
    fs::copy(good.path, dir.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    c.spoil(dir.path);
    Service next;
    sandbox::StateFolder folder(dir.path);
    std::string why;
    EXPECT_FALSE(folder.load(next.backend.profiles(), why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(next.state(), seeded);
    // The new profile from the refused state must not exist, and the seeded archive, made private
    // in the saved state, must be served to the customer again.
    EXPECT_EQ(next.download(edited.newId, kOwnTenant), "");
    EXPECT_NE(next.download(kSeededHdi, kLarkmoorTenant), "") << "the seeded archive is served again";
  }
}

// The folder's rule, as for the library's download root.
TEST(StateFolder, FolderMustBeTheUsersOwnAndPrivate) {
  TempDir base;
  std::string why;
  {
    // A missing nested path is created with every level, not just the last, at mode 0700.
    sandbox::StateFolder made(base.path + "/state/vireo/wsctl-sandbox");
    ASSERT_TRUE(made.usable(true, why)) << why;
    for (const char* sub : {"/state", "/state/vireo", "/state/vireo/wsctl-sandbox"})
      EXPECT_EQ(fs::status(base.path + sub).permissions() & fs::perms::all, fs::perms::owner_all) << sub;
    // usable(false) refuses a missing folder and must not create it.
    EXPECT_FALSE(sandbox::StateFolder(base.path + "/missing").usable(false, why)) << "not made without create";
    EXPECT_FALSE(fs::exists(base.path + "/missing"));
  }
  // A private real folder as the link target, so the link case fails only for being a link.
  fs::create_directory(base.path + "/real");
  fs::permissions(base.path + "/real", fs::perms::owner_all);
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the folder to check
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a link to a private folder",
       [&] {
         fs::create_directory_symlink(base.path + "/real", base.path + "/link");
         return base.path + "/link";
       },
       "is a link"},
      {"mode 0777",
       [&] {
         fs::create_directory(base.path + "/open");
         fs::permissions(base.path + "/open", fs::perms::all);
         return base.path + "/open";
       },
       "written by other users"},
      {"group-writable",
       [&] {
         fs::create_directory(base.path + "/group");
         fs::permissions(base.path + "/group", fs::perms::owner_all | fs::perms::group_all);
         return base.path + "/group";
       },
       "written by other users"},
      {"a file",
       [&] {
         writeFile(base.path + "/file", "x");
         return base.path + "/file";
       },
       "no folder"},
      {"a relative path", [&] { return std::string("relative/state"); }, "no absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    sandbox::StateFolder folder(path);
    EXPECT_FALSE(folder.usable(true, why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // Giving a folder to another user id needs root, so this check runs only as root.
  if (geteuid() == 0) {  // only root can hand a folder to another user
    fs::create_directory(base.path + "/foreign");
    fs::permissions(base.path + "/foreign", fs::perms::owner_all);
    ASSERT_EQ(chown((base.path + "/foreign").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(sandbox::StateFolder(base.path + "/foreign").usable(true, why));
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
  }
}

TEST(StateFolder, DefaultPlaceFollowsXdgStateHomeElseHome) {
  EnvGuard env;
  env.set("XDG_STATE_HOME", "/x/state");
  env.set("HOME", "/h");
  // The place is the state home plus a fixed subfolder and the given name. If XDG_STATE_HOME is
  // unset or not absolute, HOME/.local/state stands in.
  EXPECT_EQ(sandbox::StateFolder::defaultDir("wsctl-sandbox"), "/x/state/vireo/wsctl-sandbox");
  env.set("XDG_STATE_HOME", "relative");  // not absolute: ignored, as the base-directory rules say
  EXPECT_EQ(sandbox::StateFolder::defaultDir("wsctl-sandbox"), "/h/.local/state/vireo/wsctl-sandbox");
  env.unset("XDG_STATE_HOME");
  EXPECT_EQ(sandbox::StateFolder::defaultDir("wsctl-sandbox"), "/h/.local/state/vireo/wsctl-sandbox");
}

// One process at a time: a second use waits, then gives up; shared readers coexist.
TEST(StateFolder, LockIsExclusiveForWritersAndBounded) {
  TempDir dir;
  std::string why;
  auto first = std::make_unique<sandbox::StateFolder>(dir.path);
  // The first object holds the writer lock until it is destroyed.
  ASSERT_TRUE(first->lock(true, 1000, why)) << why;
  sandbox::StateFolder second(dir.path);
  int waited = 0;
  // A 200 ms wait that fails. The callback runs exactly once, when the wait begins, and the reason
  // names the other run.
  EXPECT_FALSE(second.lock(true, 200, why, [&] { ++waited; }));
  EXPECT_EQ(waited, 1);
  EXPECT_NE(why.find("another run"), std::string::npos) << why;
  EXPECT_FALSE(second.lock(false, 100, why)) << "no reader beside a writer";
  Service service;
  // save() needs this object's own writer lock; the failed attempts above left it without one.
  EXPECT_FALSE(second.save(service.backend.profiles(), why)) << "no save without the lock";
  // Destroying the first object releases its lock, after which readers may share the folder.
  first.reset();
  EXPECT_TRUE(second.lock(false, 1000, why)) << why;
  sandbox::StateFolder third(dir.path);
  EXPECT_TRUE(third.lock(false, 1000, why)) << "readers share: " << why;
  // A writer is refused while any reader holds the lock.
  EXPECT_FALSE(sandbox::StateFolder(dir.path).lock(true, 100, why)) << "no writer beside readers";
}

}  // namespace
