#include "env_guard.h"
#include "status_messages.h"

#include <gen_host.h>

#include <gtest/gtest.h>

namespace {

TEST(StatusMessagesTest, TableTexts)
{
    const struct { int code; const char *text; } rows[] = {
        {0, "OK"},
        {293101, "Internal error"},
        {293105, "Undefined HTTP error"},
        {293108, "Wrong user name or password for authentication"},
        {293109, "Request Timeout Elapsed"},
        {293110, "The server cannot or will not process the request due to an apparent client error"},
        {293130, "Service reply has not json format"},
        {293134, "Method does not match"},
        {293143, "Invalid user id supplied"},
        {293144, "User not found"},
        {293148, "Unsupported Tenant"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ws::statusText(row.code).toStdString(), row.text);
    }
}

TEST(StatusMessagesTest, CodesWithoutEntryGiveEmptyText)
{
    for (int code : {293135, 293136, 293140, 293142, 293145, 293147, 293149, 293100, -1, 1, 200}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(ws::statusText(code).isEmpty());
    }
}

TEST(StatusMessagesTest, AllThirtyEightCodesHaveText)
{
    int withText = 0;
    for (int code = 293100; code <= 293150; ++code)
        withText += ws::statusText(code).isEmpty() ? 0 : 1;
    EXPECT_EQ(withText + 1, 38); // plus the text of 0
}

// The texts come from the message lookup of the host library.
TEST(StatusMessagesTest, TextsComeFromTheMessageLookup)
{
    EXPECT_STREQ(gen__nls_nlst("@$@#webservices_adm@$@#GENERAL@$@#60@$@#OK"), "OK");
    EXPECT_EQ(ws::statusText(0), QString::fromLocal8Bit(gen__nls_nlst("@$@#webservices_adm@$@#GENERAL@$@#60@$@#OK")));
}

} // namespace
