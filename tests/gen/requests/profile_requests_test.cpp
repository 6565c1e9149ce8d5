/*
 * Tests for the company, DFM-profile and transfer request classes against the sandbox peer. The
 * company tests check the company info GET and its empty-reply rule. ProfileCase rows then check
 * each profile request's wire form, its empty-reply status and its error mapping, with
 * profileContext putting reserved characters into every value placed in a path or query.
 * TransferCase rows and the TransferTest edge tests cover archive uploads packed through a
 * PackProbe step, presigned uploads and downloads, and the store step, including refused
 * addresses, header checks, log hygiene, progress and archive cleanup. ProfileServiceTest points
 * the other service hosts at an unreachable address, so a request sent to the wrong host fails.
 */
#include "connection_probe.h"
#include "log_capture.h"
#include "named_rows.h"
#include "request_data.h"
#include "request_table.h"
#include "sandbox_fixture.h"
#include "transfer_probes.h"
#include "webservices_gen.h"
#include "profile_transfer_requests.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The owner tenant holds space, slash, dot-dot, ?, =, + and #, so kCompanyPath shows each one
// percent-encoded inside a single segment, for example space as %20 and + as %2B. tenantId stays
// plain for the paths that use it.
RequestData companyContext()
{
    RequestData d = tokenContext();
    d.tenantId = QStringLiteral("tenant-0001");
    d.ownerTenantId = QStringLiteral("owner 7/..?x=1+#");
    return d;
}

// The expected request target: the encoded owner as one path segment after company/, with no
// query.
const char *const kCompanyPath = "/vez/api/v1/company/owner%207%2F..%3Fx%3D1%2B%23";

class CompanyInfoRequestTest : public SandboxTest
{
};

TEST_F(CompanyInfoRequestTest, PeerReceivesExactRequestAndReplyIsParsed)
{
    // The reply also carries PCBFabrication.HDI, which is read into info.hdi.
    peer().script("GET", kCompanyPath,
                  replyWith(200, R"({"Name":"Acme Boards","DFMProfiles":[{"DFMProfileId":"p1"}],
                                     "PCBFabrication":{"HDI":true}})"));
    GetCompanyInfoRqst request(companyContext());
    EXPECT_EQ(request.type(), 31);
    ASSERT_EQ(request.execute(), 0);

    const sandbox::JournalEntry entry = onlyRequest();
    EXPECT_EQ(entry.method, "GET");
    EXPECT_EQ(entry.target, kCompanyPath);
    // Of these four names only Authorization and Content-Type may appear: neither hostid nor a
    // correlation id is sent, unlike the parts requests.
    EXPECT_EQ(headersNamed(entry, {"Authorization", "Content-Type", "hostid", "X-Correlation-Id"}),
              (Headers{{"Authorization", "Bearer user-token-1"}, {"Content-Type", "application/json"}}));
    EXPECT_TRUE(entry.body.empty());

    const ManufacturerInfo info = request.result();
    EXPECT_EQ(info.name, QStringLiteral("Acme Boards"));
    EXPECT_TRUE(info.hdi);
    ASSERT_EQ(info.dfmProfiles.size(), 1);
    EXPECT_EQ(info.dfmProfiles[0].dfmProfileId, QStringLiteral("p1"));
}

// A company without a record answers 200 with nothing: no error, empty result.
TEST_F(CompanyInfoRequestTest, EmptyBodyIsSuccessWithEmptyResult)
{
    // A 200 with no body gives status 0, an empty name and an empty profile list, with no ERROR
    // logged.
    peer().script("GET", kCompanyPath, replyWith(200, ""));
    LogCapture log;
    GetCompanyInfoRqst request(companyContext());
    EXPECT_EQ(request.execute(), 0);
    const ManufacturerInfo info = request.result();
    EXPECT_TRUE(info.name.isEmpty());
    EXPECT_TRUE(info.dfmProfiles.isEmpty());
    EXPECT_TRUE(log.ofKind("ERROR").empty()) << log.all();
}

// Reply text that is not JSON must leave the company name empty.
INSTANTIATE_TEST_SUITE_P(
    Company, NotJsonTest,
    ::testing::Values(NotJsonRow{"GetCompanyInfo", "GET", kCompanyPath,
                                 [] { return std::make_unique<GetCompanyInfoRqst>(companyContext()); },
                                 [](GenRestRequest &r) { return as<GetCompanyInfoRqst>(r).result().name.isEmpty(); }}),
    caseName<NotJsonRow>);

// ---- Requests of the profile and company service ----

const char *const kOwner = "owner%207%2F..%3Fx%3D1%2B%23";

// Adds profile values that need escaping. The profile id P 1+ appears in paths as P%201%2B and the
// download tenant dl/1 as dl%2F1. The quoted profile name is JSON-escaped in bodies, and the
// company filter a&b=c becomes a%26b%3Dc in the permittedProfiles query.
RequestData profileContext()
{
    RequestData d = companyContext();
    d.dfmProfileId = QStringLiteral("P 1+");
    d.downloadTenantId = QStringLiteral("dl/1");
    d.dfmProfileName = QStringLiteral("Std \"HDI\"");
    d.permission = QStringLiteral("_Limited");
    d.companyFilter = QStringLiteral("a&b=c");
    return d;
}

void profileNoSetup(RequestData &) {}

// Like PartsCase, except that headers is the full expected list in the order sent, and path and
// query are strings so rows can join the encoded owner in.
struct ProfileCase
{
    const char *name;
    MakeRequest make;
    std::function<void(RequestData &)> setup;
    int type;
    const char *method;
    std::string path;
    std::string query;
    Headers headers;  // in the order sent
    std::string body;
    std::string replyBody;
    std::function<void(GenRestRequest &)> checkResult;
    int emptyStatus;  // of a 200 reply without a body
};

using named_rows::operator<<;

// Names picked out for comparison. hostid and X-Correlation-Id are among them, and no expected
// list contains either, so sending one would fail the comparison.
const std::vector<std::string> kProfileHeaderNames = {
    "Authorization", "Content-Type", "dfmProfileContentType", "dfmProfileFileNameWithExtension", "dfmProfileName",
    "hostid", "X-Correlation-Id"};

// Rows choose between the token alone and the token followed by the JSON content type; even the
// ProfileMetadata GET uses the second.
const Headers kTokenOnly = {{"Authorization", "Bearer user-token-1"}};
const Headers kTokenJson = {{"Authorization", "Bearer user-token-1"}, {"Content-Type", "application/json"}};
const std::string kVez = "/vez/api/v1/";

// Several classes share a type: 0 for the three download-address requests, 2 for both profile
// lists, 3 for create. requestFlag 1 switches create from POST to PUT, and the PUT reply's id is
// read from the id key rather than DFMProfileId. For the metadata update, requestFlag decides
// whether ConstraintSetExpose is true or false.
std::vector<ProfileCase> profileCases()
{
    const std::string owner = kOwner;
    return {
        {"DownloadProfileUrl", make<GetDownloadProfileUrlRqst>(), profileNoSetup, 0, "GET",
         kVez + "adm-mgr/profiles/" + owner + "/P%201%2B/dl%2F1/downloadPresignedUrl", "", kTokenOnly, "",
         R"({"presignedUrlForDfmProfileDownload":"https://s.test/p.zip?sig=1"})",
         [](GenRestRequest &r) {
             // The address is returned as found under presignedUrlForDfmProfileDownload.
             EXPECT_EQ(as<GetDownloadProfileUrlRqst>(r).result(), QStringLiteral("https://s.test/p.zip?sig=1"));
         },
         293111},
        {"DownloadDefaultProfileUrl", make<GetDownloadProfileUrlRqst>(), [](RequestData &d) { d.dfmProfileId.clear(); },
         0, "GET", kVez + "adm-mgr/profiles/default/downloadPresignedUrl", "", kTokenOnly, "",
         R"({"presignedUrlForDfmProfileDownload":"https://s.test/default.tar?sig=2","x":"y"})",
         [](GenRestRequest &r) {
             // With the profile id cleared, the path becomes profiles/default with neither owner
             // nor download tenant, and extra keys in the reply are ignored.
             EXPECT_EQ(as<GetDownloadProfileUrlRqst>(r).result(), QStringLiteral("https://s.test/default.tar?sig=2"));
         },
         293111},
        {"DfmProfilesList", make<GetDfmProfilesListRqst>(), profileNoSetup, 2, "GET", kVez + "adm-mgr/profiles/" + owner, "",
         kTokenOnly, "", R"([{"dfmProfileId":"A","dfmProfileName":"B"}])",
         [](GenRestRequest &r) {
             // The pairs come from dfmProfileId and dfmProfileName of each entry.
             EXPECT_EQ(as<GetDfmProfilesListRqst>(r).result(), (QList<QPair<QString, QString>>{{"A", "B"}}));
         },
         0},
        {"ManufDfmProfilesList", make<GetManufDfmProfilesListRqst>(), profileNoSetup, 2, "GET", kVez + "dfmprofile/" + owner,
         "", kTokenOnly, "", R"([{"DFMProfileId":"A"},{"DFMProfileId":"C"}])",
         [](GenRestRequest &r) {
             // This class reads the capitalized DFMProfileId key and keeps every entry, in reply
             // order.
             const QList<DfmProfileMetaData> list = as<GetManufDfmProfilesListRqst>(r).result();
             ASSERT_EQ(list.size(), 2);
             EXPECT_EQ(list[1].dfmProfileId, QStringLiteral("C"));
         },
         0},
        {"ProfileStatus", make<GetProfileStatusRqst>(), profileNoSetup, 5, "GET",
         kVez + "adm-mgr/profiles/" + owner + "/P%201%2B/status", "", kTokenOnly, "",
         R"({"dfmProfileStatus":"COMPLETE","errorMessage":""})",
         [](GenRestRequest &r) { EXPECT_EQ(as<GetProfileStatusRqst>(r).result().first, QStringLiteral("COMPLETE")); },
         293111},
        {"PublicDownloadFileUrl", make<PublicDownloadFileUrlRqst>(), profileNoSetup, 0, "GET",
         kVez + "dfmprofile/tenant-0001/P%201%2B/csfile", "", kTokenOnly, "", R"({"csFileURL":"https://s.test/cs?sig=3"})",
         [](GenRestRequest &r) {
             // This path uses the plain tenantId, not the owner, and the address is read from
             // csFileURL.
             EXPECT_EQ(as<PublicDownloadFileUrlRqst>(r).result(), QStringLiteral("https://s.test/cs?sig=3"));
         },
         293111},
        {"PermittedDownloadFileUrl", make<PermittedDownloadFileUrlRqst>(), profileNoSetup, 0, "GET",
         kVez + "dfmprofile/tenant-0001/permittedCSfile", "ownerTenantId=" + owner + "&dfmProfileId=P%201%2B",
         kTokenOnly, "", R"({"permittedURL":"https://s.test/cs?sig=4"})",
         [](GenRestRequest &r) {
             // The permitted variant moves the owner and profile id into the query, in that order,
             // encoded as they would be in the path.
             EXPECT_EQ(as<PermittedDownloadFileUrlRqst>(r).result(), QStringLiteral("https://s.test/cs?sig=4"));
         },
         293111},
        {"CreateNewProfilePost", make<CreateNewProfileRqst>(), profileNoSetup, 3, "POST", kVez + "dfmprofile/" + owner, "",
         kTokenJson, R"({"DFMProfileName":"Std \"HDI\""})", R"({"DFMProfileId":"NEW-1"})",
         [](GenRestRequest &r) { EXPECT_EQ(as<CreateNewProfileRqst>(r).result(), QStringLiteral("NEW-1")); }, 293111},
        {"CreateNewProfilePut", make<CreateNewProfileRqst>(), [](RequestData &d) { d.requestFlag = 1; }, 3, "PUT",
         kVez + "dfmprofile/" + owner, "", kTokenJson, R"({"DFMProfileName":"Std \"HDI\""})", R"({"id":"NEW-2"})",
         [](GenRestRequest &r) { EXPECT_EQ(as<CreateNewProfileRqst>(r).result(), QStringLiteral("NEW-2")); }, 293111},
        {"ProfileMetadata", make<GetProfileMetadataRqst>(), profileNoSetup, 30, "GET",
         kVez + "dfmprofile/" + owner + "/P%201%2B/Info", "", kTokenJson, "",
         R"({"DFMProfileName":"Std","UpdateDate":"2024-05-02T11:00:00Z"})",
         [](GenRestRequest &r) {
             // UpdateDate is kept as the text sent.
             EXPECT_EQ(as<GetProfileMetadataRqst>(r).result().updateDate, QStringLiteral("2024-05-02T11:00:00Z"));
         },
         0},
        {"UpdateProfileMetadataExposed", make<UpdateProfileMetadataRqst>(), [](RequestData &d) { d.requestFlag = 1; },
         29, "PATCH", kVez + "dfmprofile/" + owner + "/P%201%2B/Info", "", kTokenJson,
         R"({"DFMProfileName":"Std \"HDI\"","ProfileStatus":"_Limited","ConstraintSetExpose":true})", "not read",
         [](GenRestRequest &r) { EXPECT_TRUE(as<UpdateProfileMetadataRqst>(r).done()); }, 0},
        {"UpdateProfileMetadataHidden", make<UpdateProfileMetadataRqst>(), profileNoSetup, 29, "PATCH",
         kVez + "dfmprofile/" + owner + "/P%201%2B/Info", "", kTokenJson,
         R"({"DFMProfileName":"Std \"HDI\"","ProfileStatus":"_Limited","ConstraintSetExpose":false})", "{}",
         [](GenRestRequest &r) { EXPECT_TRUE(as<UpdateProfileMetadataRqst>(r).done()); }, 0},
        {"CompanyInfo", make<GetCompanyInfoRqst>(), profileNoSetup, 31, "GET", kVez + "company/" + owner, "", kTokenJson, "",
         R"({"Name":"Acme"})",
         [](GenRestRequest &r) { EXPECT_EQ(as<GetCompanyInfoRqst>(r).result().name, QStringLiteral("Acme")); }, 0},
        {"PermittedCompanies", make<GetPermittedCompaniesRqst>(), profileNoSetup, 32, "GET",
         kVez + "company/tenant-0001/permittedCompanies", "permittedProfiles=a%26b%3Dc", kTokenJson, "",
         R"([{"Name":"A","DFMProfiles":[{"DFMProfileId":"a1"}]}])",
         [](GenRestRequest &r) {
             // Each company's DFMProfiles list is read per entry, as in the company info reply.
             const QList<PermittedCompanyInfo> list = as<GetPermittedCompaniesRqst>(r).result();
             ASSERT_EQ(list.size(), 1);
             EXPECT_EQ(list[0].dfmProfiles.size(), 1);
         },
         0},
    };
}

// Only the DFM-profile host answers: a request sent to any other host
// (the profile-manager paths included) fails to connect.
class ProfileServiceTest : public SandboxTest
{
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // Points these three hosts at loopback port 1, so only the peer's host can be reached and
        // a request routed elsewhere fails instead of being journaled.
        for (const char *name : {"USER_MANAGEMENT_SERVICE", "TND_SERVICE_HOST", "FABNET_M2M_HOST"})
            env.set(name, "127.0.0.1:1");
    }
};

class ProfileRequestTest : public ProfileServiceTest, public ::testing::WithParamInterface<ProfileCase>
{
protected:
    // A new profileContext for every build, so each loop pass in ServiceErrorsPassUpward starts
    // from the same values.
    std::unique_ptr<GenRestRequest> build()
    {
        RequestData d = profileContext();
        GetParam().setup(d);
        return GetParam().make(d);
    }
};

TEST_P(ProfileRequestTest, PeerReceivesExactRequestAndReplyIsRead)
{
    const ProfileCase &c = GetParam();
    // The peer is scripted to answer any request, so only the recorded request line shows whether
    // the right path was used.
    peer().script("*", ".*", replyWith(200, c.replyBody));
    auto request = build();
    EXPECT_EQ(request->type(), c.type);
    ASSERT_EQ(request->execute(), 0);
    const sandbox::JournalEntry entry = onlyRequest();
    expectRequestLine(entry, c.method, c.path, c.query);
    EXPECT_EQ(headersNamed(entry, kProfileHeaderNames), c.headers);
    EXPECT_EQ(entry.body, c.body);
    // Every profile row supplies checkResult, so it is called without a null check.
    c.checkResult(*request);
}

TEST_P(ProfileRequestTest, EmptyBody)
{
    peer().script("*", ".*", replyWith(200, ""));
    auto request = build();
    EXPECT_EQ(request->execute(), GetParam().emptyStatus);
}

// Statuses of the service pass upward as the executor maps them.
TEST_P(ProfileRequestTest, ServiceErrorsPassUpward)
{
    // 401, 404 and 409 map to 293108, 293107 and 293135, the same statuses the parts error test
    // expects.
    const struct { int http; int status; } rows[] = {{401, 293108}, {404, 293107}, {409, 293135}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.http);
        peer().script("*", ".*", replyWith(row.http, "{}"));
        auto request = build();
        EXPECT_EQ(request->execute(), row.status);
    }
}

INSTANTIATE_TEST_SUITE_P(All, ProfileRequestTest, ::testing::ValuesIn(profileCases()),
                         caseName<ProfileCase>);

class ProfileRequestEdgeTest : public ProfileServiceTest
{
};

// An address reply without its key fails before any download is tried.
TEST_F(ProfileRequestEdgeTest, AddressReplyWithoutAddressIsEmpty)
{
    // A missing key and an empty value both give 293111, and text that is not JSON gives 293130.
    // In every case the result stays empty.
    const struct { const char *name; std::string body; int status; } rows[] = {
        {"other key", R"({"url":"https://s.test/x"})", 293111},
        {"empty value", R"({"presignedUrlForDfmProfileDownload":""})", 293111},
        {"text that is not json", "presignedUrlForDfmProfileDownload", 293130},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        peer().script("*", ".*", replyWith(200, row.body));
        GetDownloadProfileUrlRqst request(profileContext());
        EXPECT_EQ(request.execute(), row.status);
        EXPECT_TRUE(request.result().isEmpty());
    }
}

// A create reply that names no id is a failure, never an empty id.
TEST_F(ProfileRequestEdgeTest, CreateReplyWithoutIdFails)
{
    // An empty DFMProfileId returns 293111 instead of success with an empty id.
    peer().script("*", ".*", replyWith(200, R"({"DFMProfileId":""})"));
    CreateNewProfileRqst request(profileContext());
    EXPECT_EQ(request.execute(), 293111);
    EXPECT_TRUE(request.result().isEmpty());
}

// A signed address in a reply that is not JSON is logged without its query.
TEST_F(ProfileRequestEdgeTest, AddressSignatureNeverLogged)
{
    // The reply quotes a signed address inside plain text. The log must keep the address up to its
    // path and drop the query holding the signature.
    peer().script("*", ".*", replyWith(200, "see https://s.test/p.zip?X-Sig=SECRET-SIG-1 now"));
    LogCapture log;
    PublicDownloadFileUrlRqst request(profileContext());
    EXPECT_EQ(request.execute(), 293130);
    EXPECT_TRUE(log.contains("https://s.test/p.zip")) << log.all();
    EXPECT_EQ(log.all().find("SECRET-SIG-1"), std::string::npos) << log.all();
}

// ---- Transfers: presigned upload, constraint-set upload, presigned download ----

const char *const kSignedQuery = "X-Sig=ab%2Bc%2F%3D&X-Exp=60";

// Row for the archive and presigned transfers. make also receives the PackProbe whose step the
// request calls to pack the archive.
struct TransferCase
{
    const char *name;
    std::function<std::unique_ptr<GenRestRequest>(const RequestData &, PackProbe &)> make;
    std::function<void(RequestData &)> setup;
    int type;
    const char *method;
    bool presigned;  // sent to the presigned address
    std::string path;
    std::string query;
    Headers headers;
    // When true, the body must equal the probe's bytes and the pack step must run exactly once;
    // when false it must not run at all.
    bool carriesArchive;
    std::string replyBody;
    std::function<void(GenRestRequest &)> checkResult;
    int emptyStatus;
};

// The ticket headers as the context holds them, and below, as the peer must record them, in the
// same order.
const StrPairList kTicketHeaders = {
    {"Content-Type", "application/zip"}, {"x-amz-meta-owner", "T-1"}, {"x-amz-server-side-encryption", "AES256"}};
const Headers kTicketHeadersSent = {
    {"Content-Type", "application/zip"}, {"x-amz-meta-owner", "T-1"}, {"x-amz-server-side-encryption", "AES256"}};

// requestFlag 1 selects the second phase: the upload to the presigned address, or a PUT of the
// constraint-set file.
void phaseTrue(RequestData &d) { d.requestFlag = 1; }

std::vector<TransferCase> transferCases()
{
    const std::string owner = kOwner;
    // Reply to the ticket phase. The presigned address, its header list and the profile id are
    // read from it.
    const char *ticket = R"({"presignedUrlForDfmProfileUpload":{"presignedUrl":"https://s.test/u?sig=9",
        "urlHeaders":[{"headerName":"a","headerValue":"1"}]},"manufacturerTenantId":"T-1","dfmProfileId":"P-9"})";
    // The ticket request sends the content type, file name and profile name as headers after the
    // token, and no body.
    const Headers ticketRequestHeaders = {{"Authorization", "Bearer user-token-1"},
                                          {"dfmProfileContentType", "application/zip"},
                                          {"dfmProfileFileNameWithExtension", "Std.zip"},
                                          {"dfmProfileName", "Std \"HDI\""}};
    auto checkTicket = [](GenRestRequest &r) {
        const UploadProfileResp t = as<UploadNewProfileRqst>(r).result();
        EXPECT_EQ(t.presignedUrl, QStringLiteral("https://s.test/u?sig=9"));
        EXPECT_EQ(t.urlHeaders.size(), 1);
        EXPECT_EQ(t.dfmProfileId, QStringLiteral("P-9"));
    };
    auto nothingToCheck = [](GenRestRequest &) {};
    // The constraint-set upload reports success through uploaded().
    auto uploaded = [](GenRestRequest &r) { EXPECT_TRUE(as<UploadCsFileRqst>(r).uploaded()); };
    // Ticket rows send no archive. The presigned rows PUT the archive to the path and query of
    // d.presignedUrl with the ticket's headers. The CsFile rows send it to the profile service
    // with csFileName encoded into fileName and .zip added, so cs+one v2 gives cs%2Bone%20v2.zip.
    return {
        {"UploadTicket", [](const RequestData &d, PackProbe &p) { return std::make_unique<UploadNewProfileRqst>(d, p.step()); },
         profileNoSetup, 3, "POST", false, kVez + "adm-mgr/profiles/" + owner + "/uploadPresignedUrl", "",
         ticketRequestHeaders, false, ticket, checkTicket, 293111},
        {"UpdateTicket", [](const RequestData &d, PackProbe &p) { return std::make_unique<UpdateProfileRqst>(d, p.step()); },
         profileNoSetup, 4, "PUT", false, kVez + "adm-mgr/profiles/" + owner + "/P%201%2B/uploadPresignedUrl", "",
         ticketRequestHeaders, false, ticket, checkTicket, 293111},
        {"UploadToPresignedAddress",
         [](const RequestData &d, PackProbe &p) { return std::make_unique<UploadNewProfileRqst>(d, p.step()); },
         phaseTrue, 3, "PUT", true, "/bucket/DFM%20profile.zip", kSignedQuery, kTicketHeadersSent, true, "",
         nothingToCheck, 0},
        {"UpdateToPresignedAddress",
         [](const RequestData &d, PackProbe &p) { return std::make_unique<UpdateProfileRqst>(d, p.step()); },
         phaseTrue, 4, "PUT", true, "/bucket/DFM%20profile.zip", kSignedQuery, kTicketHeadersSent, true, "<ok/>",
         nothingToCheck, 0},
        {"CsFilePost", [](const RequestData &d, PackProbe &p) { return std::make_unique<UploadCsFileRqst>(d, p.step()); },
         profileNoSetup, 3, "POST", false, kVez + "dfmprofile/" + owner + "/P%201%2B/csfile", "fileName=cs%2Bone%20v2.zip",
         kTokenJson, true, "{}", uploaded, 293111},
        {"CsFilePut", [](const RequestData &d, PackProbe &p) { return std::make_unique<UploadCsFileRqst>(d, p.step()); },
         phaseTrue, 3, "PUT", false, kVez + "dfmprofile/" + owner + "/P%201%2B/csfile", "fileName=cs%2Bone%20v2.zip",
         kTokenJson, true, "done", uploaded, 293111},
    };
}

class TransferTest : public ProfileServiceTest
{
protected:
    // An https address on the peer's own host and port, so presigned requests reach the sandbox.
    // The default target has an encoded space in its path and the signed query.
    std::string presignedUrl(const std::string &pathAndQuery = std::string("/bucket/DFM%20profile.zip?") + kSignedQuery)
    {
        return "https://" + peer().hostPort() + pathAndQuery;
    }

    // filePath is the folder the pack and store steps receive. urlHeaders is a three-header list,
    // so presigned uploads pass the header check.
    RequestData transferContext()
    {
        RequestData d = profileContext();
        d.filePath = QStringLiteral("/profiles/root");
        d.csFileName = QStringLiteral("cs+one v2");
        d.contentType = QStringLiteral("application/zip");
        d.uploadFileName = QStringLiteral("Std.zip");
        d.presignedUrl = QString::fromStdString(presignedUrl());
        d.urlHeaders = kTicketHeaders;
        return d;
    }
};

class TransferRequestTest : public TransferTest, public ::testing::WithParamInterface<TransferCase>
{
protected:
    // A new transferContext per build, changed by the row's setup, with the probe handed to make.
    std::unique_ptr<GenRestRequest> build(PackProbe &pack)
    {
        RequestData d = transferContext();
        GetParam().setup(d);
        return GetParam().make(d, pack);
    }
};

// Method, address, header order and the exact archive bytes; the presigned
// address goes as received, with the ticket's headers and no token.
TEST_P(TransferRequestTest, PeerReceivesExactRequest)
{
    const TransferCase &c = GetParam();
    peer().script("*", ".*", replyWith(200, c.replyBody));
    PackProbe pack;
    auto request = build(pack);
    EXPECT_EQ(request->type(), c.type);
    ASSERT_EQ(request->execute(), 0);
    const sandbox::JournalEntry entry = onlyRequest();
    expectRequestLine(entry, c.method, c.path, c.query);
    // For presigned rows the names compared are the row's own plus Authorization. The expected
    // list lacks Authorization, so a token sent to the storage address fails the test.
    if (c.presigned) {
        std::vector<std::string> names;
        for (const auto &h : c.headers)
            names.push_back(h.first);
        names.push_back("Authorization");
        EXPECT_EQ(headersNamed(entry, names), c.headers);
    } else {
        EXPECT_EQ(headersNamed(entry, kProfileHeaderNames), c.headers);
    }
    // Rows without an archive must send an empty body and never call the pack step.
    EXPECT_EQ(entry.body, c.carriesArchive ? pack.bytes : std::string());
    EXPECT_EQ(pack.calls, c.carriesArchive ? 1 : 0);
    c.checkResult(*request);
}

TEST_P(TransferRequestTest, EmptyBody)
{
    peer().script("*", ".*", replyWith(200, ""));
    PackProbe pack;
    auto request = build(pack);
    EXPECT_EQ(request->execute(), GetParam().emptyStatus);
}

INSTANTIATE_TEST_SUITE_P(All, TransferRequestTest, ::testing::ValuesIn(transferCases()),
                         caseName<TransferCase>);

// Runs only the rows whose body is the archive, as selected by archiveCases.
class ArchiveUploadTest : public TransferRequestTest
{
};

// The archive never reaches the network when it cannot be made or read.
TEST_P(ArchiveUploadTest, ArchiveFailuresSendNothing)
{
    {
        PackProbe pack;
        // The pack step's own failure status comes back from execute unchanged.
        pack.status = 293124;
        auto request = build(pack);
        EXPECT_EQ(request->execute(), 293124);
    }
    {
        // The step names an archive that is not there.
        RequestData d = transferContext();
        GetParam().setup(d);
        PackProbe pack;
        auto request = GetParam().make(d, pack);
        // The folder is removed after building and before execute, so the file the step names is
        // gone when the upload reads it. execute returns 293126 and logs the not-found text.
        pack.dir.remove();
        LogCapture log;
        EXPECT_EQ(request->execute(), 293126);
        EXPECT_TRUE(log.contains("does not exists")) << log.all();
    }
    // Neither failure may reach the peer.
    EXPECT_TRUE(peer().journal().empty());
}

// The archive is sent from its file and goes as soon as the request is done
// with it, the request itself still there, whatever the outcome.
TEST_P(ArchiveUploadTest, ArchiveGoesOnceTheExchangeIsOver)
{
    // A reply mode in which the peer never answers, used to force the time-out.
    sandbox::Reply silent;
    silent.mode = sandbox::Reply::Mode::NoAnswer;
    // Refused, silent and unreachable rows must still call the pack step once and leave the
    // archive file deleted.
    const struct { const char *name; sandbox::Reply reply; bool reachable; int status; } rows[] = {
        {"stored", replyWith(200, "{}"), true, 0},
        {"refused", replyWith(403, "<Error/>"), true, 293118},
        {"no answer within the time-out", silent, true, 293109},
        {"address unreachable", replyWith(200, "{}"), false, 293115},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The journal is cleared for each row, so the size check below counts only this row's
        // request.
        peer().clearJournal();
        peer().script("*", ".*", row.reply);
        // Only the silent peer waits out the time-out: a short one for it, an
        // ample one for the rows that must finish by the peer's doing.
        const bool timesOut = row.status == 293109;
        env.set("TND_SERVICE_TIMEOUT", timesOut ? "1" : "30");
        RequestData d = transferContext();
        GetParam().setup(d);
        if (!row.reachable) {
            // Both the presigned address and the presigned host setting point at loopback port 1,
            // so this row is never journaled.
            d.presignedUrl = QStringLiteral("https://127.0.0.1:1/bucket/p.zip?sig=1");
            env.set("PCB_QUARIX_SERVICE_HOST", "127.0.0.1:1");
        }
        PackProbe pack;
        // A 256 KiB archive, whose bytes the stored row compares with the recorded body.
        pack.bytes = archiveBytes(256 * 1024);
        auto request = GetParam().make(d, pack);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(request->execute(), row.status);
        if (timesOut) {
            // One second of time-out plus five of slack: the silent row must end near its
            // time-out, not wait on the peer.
            EXPECT_LT(clock.elapsed(), 1000 + 5000);
        }
        EXPECT_EQ(pack.calls, 1);
        // packed.zip must be gone after execute, whatever the status.
        EXPECT_FALSE(QFileInfo::exists(pack.dir.filePath(QStringLiteral("packed.zip"))));
        if (row.reachable) {
            ASSERT_EQ(peer().journal().size(), 1u);
            if (row.status == 0) {
                EXPECT_EQ(peer().journal()[0].body, pack.bytes);
            }
        }
    }
}

// Keeps the four carriesArchive rows: the two presigned uploads and the two CsFile rows.
std::vector<TransferCase> archiveCases()
{
    std::vector<TransferCase> cases;
    for (const TransferCase &c : transferCases())
        if (c.carriesArchive)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(All, ArchiveUploadTest, ::testing::ValuesIn(archiveCases()),
                         caseName<TransferCase>);

// The pack steps are given the folder the request names.
TEST_F(TransferTest, PackStepsGetTheRequestContext)
{
    peer().script("*", ".*", replyWith(200, "{}"));
    {
        RequestData d = transferContext();
        // Second phase, so the upload packs the archive and the step sees the context.
        d.requestFlag = 1;
        PackProbe pack;
        UploadNewProfileRqst request(d, pack.step());
        ASSERT_EQ(request.execute(), 0);
        // The profile upload's step receives the folder and the profile name; the constraint-set
        // upload's step receives the folder and csFileName.
        EXPECT_EQ(pack.seen.filePath, QStringLiteral("/profiles/root"));
        EXPECT_EQ(pack.seen.dfmProfileName, QStringLiteral("Std \"HDI\""));
    }
    {
        PackProbe pack;
        UploadCsFileRqst request(transferContext(), pack.step());
        ASSERT_EQ(request.execute(), 0);
        EXPECT_EQ(pack.seen.filePath, QStringLiteral("/profiles/root"));
        EXPECT_EQ(pack.seen.csFileName, QStringLiteral("cs+one v2"));
    }
}

// A ticket that does not name exactly three headers, or names one that could
// split the head, is refused before anything is packed or sent.
TEST_F(TransferTest, PresignedUploadRefusesOtherHeaderLists)
{
    // Exactly three headers is the only count accepted. A line break in a name or value, or a
    // colon in a name, is refused as well, and the injected text must not reach the log.
    const struct { const char *name; StrPairList headers; } rows[] = {
        {"none", {}},
        {"two", {{"a", "1"}, {"b", "2"}}},
        {"four", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"value with line break", {{"a", "1"}, {"b", "2\r\nX-Injected: 1"}, {"c", "3"}}},
        {"name with line break", {{"a", "1"}, {"b\r\nX-Injected", "2"}, {"c", "3"}}},
        {"name with colon", {{"a", "1"}, {"b: x", "2"}, {"c", "3"}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        RequestData d = transferContext();
        d.requestFlag = 1;
        d.urlHeaders = row.headers;
        PackProbe pack;
        LogCapture log;
        UpdateProfileRqst request(d, pack.step());
        // 293101 comes before packing, so pack.calls stays 0.
        EXPECT_EQ(request.execute(), 293101);
        EXPECT_EQ(pack.calls, 0);
        EXPECT_EQ(log.all().find("X-Injected"), std::string::npos) << log.all();
    }
    EXPECT_TRUE(peer().journal().empty());
}

// The presigned address is the only host a presigned transfer talks to: the
// configured hosts are all unreachable here.
TEST_F(TransferTest, PresignedTransfersConnectToTheirOwnAddress)
{
    // The configured presigned host is unreachable, so success shows both requests used the
    // address in the context.
    env.set("PCB_QUARIX_SERVICE_HOST", "127.0.0.1:1");
    peer().script("*", ".*", replyWith(200, "bytes"));
    RequestData d = transferContext();
    d.requestFlag = 1;
    PackProbe pack;
    UploadNewProfileRqst upload(d, pack.step());
    EXPECT_EQ(upload.execute(), 0);
    // requestFlag 0 makes the download keep the bytes as its result.
    d.requestFlag = 0;
    GetDfmProfileRqst download(d);
    EXPECT_EQ(download.execute(), 0);
    EXPECT_EQ(download.result(), QByteArray("bytes"));
    EXPECT_EQ(peer().journal().size(), 2u);
}

TEST_F(TransferTest, PresignedRequestWithoutAddressSendsNothing)
{
    RequestData d = transferContext();
    // With no address, both presigned requests return 293103 without packing or sending.
    d.presignedUrl.clear();
    d.requestFlag = 1;
    PackProbe pack;
    UploadNewProfileRqst upload(d, pack.step());
    EXPECT_EQ(upload.execute(), 293103);
    GetDfmProfileRqst download(d);
    EXPECT_EQ(download.execute(), 293103);
    EXPECT_EQ(pack.calls, 0);
    EXPECT_TRUE(peer().journal().empty());
}

// Transfers run over TLS only: an address of another scheme, or without a
// host, fails with 293120 before anything is packed or any connection is made
// (the probe would see one, whatever the protocol).
TEST_F(TransferTest, PresignedAddressesOtherThanHttpsSendNothing)
{
    ConnectionProbe probe;
    ASSERT_NE(probe.port(), 0);
    // Plain http in either case, other schemes, an https address without a host, and relative
    // forms are all refused. The rows carrying a signature also check that the query stays out of
    // the log.
    const std::string rows[] = {
        "http://" + probe.hostPort() + "/bucket/p.zip?sig=SECRET-1",
        "HTTP://" + probe.hostPort() + "/bucket/p.zip?sig=SECRET-1",
        "http://127.0.0.1/bucket/p.zip?sig=SECRET-1",
        "ftp://" + probe.hostPort() + "/bucket/p.zip",
        "file:///etc/hostname",
        "https:///bucket/p.zip?sig=SECRET-1",
        "//" + probe.hostPort() + "/bucket/p.zip",
        "/bucket/p.zip",
    };
    using Make = std::function<std::unique_ptr<GenRestRequest>(const RequestData &, PackProbe &)>;
    // Each address is tried with both uploads and both download modes: 8 addresses times 4
    // requests gives 32 runs.
    const struct { const char *name; char flag; Make make; } requests[] = {
        {"upload", 1, [](const RequestData &d, PackProbe &p) { return std::make_unique<UploadNewProfileRqst>(d, p.step()); }},
        {"update", 1, [](const RequestData &d, PackProbe &p) { return std::make_unique<UpdateProfileRqst>(d, p.step()); }},
        {"download kept", 0, [](const RequestData &d, PackProbe &) { return std::make_unique<GetDfmProfileRqst>(d); }},
        {"download stored", 1, [](const RequestData &d, PackProbe &) { return std::make_unique<GetDfmProfileRqst>(d); }},
    };
    for (const std::string &address : rows) {
        for (const auto &r : requests) {
            SCOPED_TRACE(address + " / " + r.name);
            RequestData d = transferContext();
            d.presignedUrl = QString::fromStdString(address);
            d.requestFlag = r.flag;
            PackProbe pack;
            LogCapture log;
            EXPECT_EQ(r.make(d, pack)->execute(), 293120);
            EXPECT_EQ(pack.calls, 0);
            // The probe listens on a port of its own, so a connection attempt under any scheme
            // would be seen.
            EXPECT_FALSE(probe.connected());
            EXPECT_NE(log.all().find("Transfer address refused"), std::string::npos) << log.all();
            EXPECT_EQ(log.all().find("SECRET-1"), std::string::npos) << log.all();
        }
    }
    EXPECT_TRUE(peer().journal().empty());
}

// Neither the presigned query nor the storage server's quote of it reaches
// the log, whatever the transfer's outcome.
TEST_F(TransferTest, PresignedQueryNeverLogged)
{
    const std::string secret = "X-Sig=SECRET-SIG-7";
    const std::string url = presignedUrl("/bucket/p.zip?" + secret);
    // The peer closes after part of a 4000-byte body.
    sandbox::Reply cut = replyWith(200, archiveBytes(4000));
    cut.mode = sandbox::Reply::Mode::CloseMidBody;
    const struct { const char *name; sandbox::Reply reply; int status; } rows[] = {
        {"403 quoting the address", replyWith(403, "<Error>Request " + url + " denied</Error>"), 293118},
        {"500", replyWith(500, url), 293113},
        {"cut mid-body", cut, 293106},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        peer().script("*", ".*", row.reply);
        RequestData d = transferContext();
        d.presignedUrl = QString::fromStdString(url);
        LogCapture log;
        {
            d.requestFlag = 1;
            PackProbe pack;
            UploadNewProfileRqst upload(d, pack.step());
            // The upload's status is checked only for replies sent whole; for the cut reply only
            // the download's status is checked.
            if (row.reply.mode == sandbox::Reply::Mode::Normal) {
                EXPECT_EQ(upload.execute(), row.status);
            }
        }
        d.requestFlag = 0;
        GetDfmProfileRqst download(d);
        EXPECT_EQ(download.execute(), row.status);
        EXPECT_TRUE(download.result().isEmpty());
        // Something must be logged, so an empty log cannot pass the check for the signature.
        EXPECT_FALSE(log.all().empty());
        EXPECT_EQ(log.all().find("SECRET-SIG-7"), std::string::npos) << log.all();
    }
}

// An upload and a download report their bytes, in order, ending at the total.
TEST_F(TransferTest, ProgressIsReported)
{
    // 512 KiB of bytes, used as the uploaded archive and as the downloaded body.
    const std::string big = archiveBytes(512 * 1024);
    // A PUT gets an empty reply for the upload, and a GET gets the bytes for the download.
    peer().script("PUT", ".*", replyWith(200, ""));
    peer().script("GET", ".*", replyWith(200, big));
    const struct { const char *name; bool upload; } rows[] = {{"upload", true}, {"download", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ProgressReports progress;
        RequestData d = transferContext();
        d.transferProgress = progress.observer();
        int status;
        if (row.upload) {
            d.requestFlag = 1;
            PackProbe pack;
            pack.bytes = big;
            UploadNewProfileRqst request(d, pack.step());
            status = request.execute();
        } else {
            GetDfmProfileRqst request(d);
            status = request.execute();
        }
        ASSERT_EQ(status, 0);
        // Reports must come in order and end at the full byte count in both directions.
        expectProgressOf(progress.reports, qint64(big.size()));
    }
}

// The download keeps the bytes, or hands them to the store step with the
// file name the address ends in.
TEST_F(TransferTest, DownloadKeepsOrStoresTheBytes)
{
    const std::string bytes = archiveBytes(1000);
    peer().script("GET", ".*", replyWith(200, bytes));
    // With requestFlag 0 the bytes become the result. With 1 the store step gets the bytes, the
    // folder and a file name decoded from the last path segment, so DFM%20profile.zip gives DFM
    // profile.zip; a path ending in a slash falls back to csFileName.
    const struct { const char *name; const char *pathAndQuery; char flag; const char *file; } rows[] = {
        {"bytes", "/bucket/DFM%20profile.zip?sig=1", 0, ""},
        {"stored under the address's name", "/bucket/DFM%20profile.zip?sig=1", 1, "DFM profile.zip"},
        {"stored under the fallback name", "/bucket/?sig=1", 1, "cs+one v2"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        peer().clearJournal();
        RequestData d = transferContext();
        d.presignedUrl = QString::fromStdString(presignedUrl(row.pathAndQuery));
        d.requestFlag = row.flag;
        StoreProbe store;
        GetDfmProfileRqst request(d, store.step());
        // The download request reports type 1.
        EXPECT_EQ(request.type(), 1);
        ASSERT_EQ(request.execute(), 0);
        const sandbox::JournalEntry entry = onlyRequest();
        EXPECT_EQ(entry.target, row.pathAndQuery);
        // The presigned download carries no token.
        EXPECT_FALSE(entry.hasHeader("Authorization"));
        if (row.flag == 0) {
            EXPECT_EQ(store.calls, 0);
            EXPECT_EQ(request.result().toStdString(), bytes);
        } else {
            ASSERT_EQ(store.calls, 1);
            EXPECT_EQ(store.data.toStdString(), bytes);
            EXPECT_EQ(store.folder, QStringLiteral("/profiles/root"));
            EXPECT_EQ(store.file, QString::fromUtf8(row.file));
            // The store step is given a non-empty root that contains no backslash.
            EXPECT_FALSE(store.root.isEmpty());
            EXPECT_FALSE(store.root.contains(QLatin1Char('\\')));
            // The stored result is stored: followed by the folder and file name.
            EXPECT_EQ(request.result(), ("stored:/profiles/root/" + store.file).toUtf8());
        }
    }
}

// Only a complete 200 reaches the store step; its own failure passes upward.
TEST_F(TransferTest, DownloadStoresOnlyACompleteReply)
{
    sandbox::Reply cut = replyWith(200, archiveBytes(4000));
    cut.mode = sandbox::Reply::Mode::CloseMidBody;
    // 403, 404, 500, a cut reply and an empty 200 all skip the store step. When the store step
    // itself fails, its status 293121 is returned.
    const struct { const char *name; sandbox::Reply reply; int storeStatus; int status; int storeCalls; } rows[] = {
        {"403", replyWith(403, "<Error/>"), 0, 293118, 0},
        {"404", replyWith(404, ""), 0, 293107, 0},
        {"500", replyWith(500, "x"), 0, 293113, 0},
        {"cut mid-body", cut, 0, 293106, 0},
        {"empty 200", replyWith(200, ""), 0, 293111, 0},
        {"store step fails", replyWith(200, "bytes"), 293121, 293121, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        peer().script("GET", ".*", row.reply);
        RequestData d = transferContext();
        d.requestFlag = 1;
        StoreProbe store;
        store.status = row.storeStatus;
        GetDfmProfileRqst request(d, store.step());
        EXPECT_EQ(request.execute(), row.status);
        EXPECT_EQ(store.calls, row.storeCalls);
        // Every row leaves the result empty, including the one whose bytes reached the store step.
        EXPECT_TRUE(request.result().isEmpty());
    }
}

} // namespace
