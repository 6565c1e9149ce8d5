// The checks that every request family passes, written once; the rows are in
// each family's own test file.
#include "log_capture.h"
#include "request_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Served with a 200 status in NotJsonTest, so the failure has to come from parsing the body, not
// from the status.
const char kNotJson[] = "<html>maintenance</html>";

} // namespace

// Each row scripts the peer to answer any path for its method with the row's reply, runs one
// request, and compares only the journal fields the row sets; an unset field is not checked.
TEST_P(ReshapeTest, ValuesFromOutsideCannotReshapeTheRequest)
{
    const ReshapeRow &row = GetParam();
    peer().script(row.method, ".*", replyWith(200, row.reply));
    auto request = row.make();
    ASSERT_EQ(request->execute(), 0);
    const sandbox::JournalEntry entry = onlyRequest();
    if (row.target) {
        EXPECT_EQ(entry.target, row.target);
    }
    if (row.query) {
        EXPECT_EQ(entry.query, row.query);
    }
    if (row.body) {
        EXPECT_EQ(entry.body, row.body);
    }
}

TEST_P(LineBreakTest, HeaderValueWithLineBreakIsRefusedBeforeSending)
{
    LogCapture log;
    auto request = GetParam().make();
    // The refusal must come before any traffic: nothing is journalled, and the header name does
    // not reach the log either.
    EXPECT_EQ(request->execute(), 293101);
    EXPECT_TRUE(peer().journal().empty());
    EXPECT_EQ(log.all().find("X-Injected"), std::string::npos) << log.all();
}

TEST_P(NotJsonTest, ReplyThatIsNotJsonIsReported)
{
    const NotJsonRow &row = GetParam();
    peer().script(row.method, row.path, replyWith(200, kNotJson));
    LogCapture log;
    auto request = row.make();
    EXPECT_EQ(request->execute(), 293130);
    EXPECT_TRUE(row.resultEmpty(*request));
    ASSERT_EQ(log.ofKind("ERROR").size(), 1u) << log.all();
    EXPECT_EQ(log.ofKind("ERROR")[0].text, "Error: service reply \"" + std::string(kNotJson) + "\" has not json format!");
}
