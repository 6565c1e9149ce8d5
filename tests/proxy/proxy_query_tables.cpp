#include "proxy_query_fixture.h"

using namespace proxytest;

namespace {

// Method, path, query, "hostid", the query's own headers and the body bytes.
TEST_P(WireTest, PeerReceivesExactRequest)
{
    const WireCase &c = GetParam();
    peer().script(c.method, c.path, replyWith(200, c.reply));
    ASSERT_EQ(c.call(), 0);
    expectRequest(onlyRequest(), c);
}

// The query's own code and message for a service condition it knows; any
// other condition passes unchanged and silently.
TEST_P(StatusTest, ServiceConditionBecomesTheQueryCode)
{
    const StatusCase &c = GetParam();
    peer().script(c.method, c.path, replyWith(c.httpStatus, "{}"));
    LogCapture log;
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(peer().journal().size(), 1u);
    if (c.message)
        EXPECT_EQ(linesEqual(log, "ERROR", c.message), 1u) << log.all();
    else
        EXPECT_EQ(linesWith(log, "ERROR", "......."), 0u) << log.all();
}

// A missing pointer is refused before anything is written or sent.
TEST_P(PointerTest, MissingPointerSendsNothing)
{
    const PointerCase &c = GetParam();
    LogCapture log;
    const long sounds = gen__err_sound_count();
    EXPECT_EQ(c.call(), 293101);
    EXPECT_TRUE(peer().journal().empty());
    EXPECT_EQ(linesWith(log, "INTERNAL", std::string("(") + c.condition + ") at "), 1u) << log.all();
    EXPECT_EQ(gen__err_sound_count() - sounds, 1);
}

} // namespace
