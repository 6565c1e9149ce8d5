// The flat interface's status texts: every status a host can receive has words, the table's codes the
// same words as errorStr (which stays empty for the query codes), anything else an empty text.
#include "adm_web_service.h"
#include "webservices_proxy.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kQueryCodes[] = {2, 293135, 293136, 293137, 293138, 293139, 293140, 293141, 293142, 293145, 293146, 293147};

TEST(StatusTextTest, TableCodesHaveTheLibrarysOwnText)
{
    for (int code = 293101; code <= 293148; ++code) {
        const std::string table = AdmWebService::errorStr(code).toLocal8Bit().toStdString();
        if (table.empty())
            continue;
        SCOPED_TRACE(code);
        EXPECT_EQ(webservices__proxy_status_text(code), table);
    }
    EXPECT_STREQ(webservices__proxy_status_text(0), "OK");
    EXPECT_STREQ(webservices__proxy_status_text(293108), "Wrong user name or password for authentication");
}

TEST(StatusTextTest, QueryCodesHaveTextsOfTheirOwnWhileErrorStrStaysEmpty)
{
    std::set<std::string> seen;
    for (int code : kQueryCodes) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(AdmWebService::errorStr(code).isEmpty());
        const std::string text = webservices__proxy_status_text(code);
        EXPECT_FALSE(text.empty());
        EXPECT_TRUE(seen.insert(text).second) << "shared with another code: " << text;
    }
    // The BOM limit is what a host meets most often with 293135.
    EXPECT_NE(std::string(webservices__proxy_status_text(293135)).find("at most 1,000 BOM lines"), std::string::npos);
    // Every code of the documented range has words.
    for (int code = 293101; code <= 293148; ++code) {
        SCOPED_TRACE(code);
        EXPECT_STRNE(webservices__proxy_status_text(code), "");
    }
}

TEST(StatusTextTest, OtherValuesGiveAnEmptyTextNeverNull)
{
    for (int code : {-1, 1, 3, 200, 409, 293100, 293149, 293200, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(code);
        const char *text = webservices__proxy_status_text(code);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
}

// Hosts keep the pointer: it is the same text for the life of the process, whichever thread asked first.
TEST(StatusTextTest, TextsAreStableAcrossCallsAndThreads)
{
    std::vector<const char *> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = webservices__proxy_status_text(293136); });
    for (std::thread &t : threads)
        t.join();
    for (const char *text : seen)
        EXPECT_EQ(text, webservices__proxy_status_text(293136));
}

} // namespace
