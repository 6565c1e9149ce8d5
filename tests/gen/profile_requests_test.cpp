/*
 * Runs GetCompanyInfoRqst against the sandbox peer. The peer is scripted with a reply, the single
 * journaled request is checked for method, target, headers and body, and the result is parsed into
 * a ManufacturerInfo. The cases cover a parsed reply, an empty 200 reply and a reply that is not
 * JSON.
 */
#include "log_capture.h"
#include "request_data.h"
#include "sandbox_fixture.h"
#include "webservices_gen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

RequestData context()
{
    RequestData d;
    d.accessToken = QStringLiteral("user-token-1");
    d.m2mToken = QStringLiteral("m2m-token-1");
    d.tenantId = QStringLiteral("tenant-0001");
    // The owner tenant holds a space, a slash, dots, and the characters ?, =, + and #.
    // kCompanyPath expects each of these percent-encoded in one path segment, with the dots left
    // as they are.
    d.ownerTenantId = QStringLiteral("owner 7/..?x=1+#");
    return d;
}

const char *const kCompanyPath = "/vez/api/v1/company/owner%207%2F..%3Fx%3D1%2B%23";

class CompanyInfoRequestTest : public SandboxTest
{
};

TEST_F(CompanyInfoRequestTest, PeerReceivesExactRequestAndReplyIsParsed)
{
    peer().script("GET", kCompanyPath,
                  replyWith(200, R"({"Name":"Acme Boards","DFMProfiles":[{"DFMProfileId":"p1"}],
                                     "PCBFabrication":{"HDI":true}})"));
    GetCompanyInfoRqst request(context());
    EXPECT_EQ(request.type(), 31);
    ASSERT_EQ(request.execute(), 0);

    const sandbox::JournalEntry entry = onlyRequest();
    EXPECT_EQ(entry.method, "GET");
    EXPECT_EQ(entry.target, kCompanyPath);
    // Only the user token's bearer header and Content-Type are sent. The m2m token, hostid and a
    // correlation id do not appear.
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
    peer().script("GET", kCompanyPath, replyWith(200, ""));
    LogCapture log;
    GetCompanyInfoRqst request(context());
    EXPECT_EQ(request.execute(), 0);
    const ManufacturerInfo info = request.result();
    EXPECT_TRUE(info.name.isEmpty());
    EXPECT_TRUE(info.dfmProfiles.isEmpty());
    // An empty 200 reply is a success: nothing is logged at ERROR and the result stays empty.
    EXPECT_TRUE(log.ofKind("ERROR").empty()) << log.all();
}

TEST_F(CompanyInfoRequestTest, ReplyThatIsNotJsonIsReported)
{
    peer().script("GET", kCompanyPath, replyWith(200, "<html>maintenance</html>"));
    LogCapture log;
    GetCompanyInfoRqst request(context());
    // A reply that is not JSON makes execute() return a nonzero status, leaves the result empty
    // and logs exactly one error.
    EXPECT_EQ(request.execute(), 293130);
    EXPECT_TRUE(request.result().name.isEmpty());
    EXPECT_EQ(log.ofKind("ERROR").size(), 1u) << log.all();
}

} // namespace
