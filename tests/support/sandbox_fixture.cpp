/*
 * Starts one sandbox HTTPS peer per test, points the service hosts at it through the fixture's
 * EnvGuard and stops it on teardown. Proxy variables are removed so outer settings cannot change
 * how requests travel. onlyRequest and headersNamed read the peer's journal for assertions.
 */
#include "sandbox_fixture.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

void SandboxTest::SetUp()
{
    mServer = std::make_unique<sandbox::Server>(options());
    // On failure ASSERT_TRUE returns from SetUp here, before any variable is set.
    ASSERT_TRUE(mServer->start());
    const std::string host = mServer->hostPort();
    for (const char *name : {"USER_MANAGEMENT_SERVICE", "TND_SERVICE_HOST", "FABNET_M2M_HOST",
                             "PCB_QUARIX_SERVICE_HOST"})
        env.set(name, host);
    env.set("TND_SERVICE_CA_FILE", mServer->caFile());
    env.set("TND_SERVICE_TIMEOUT", "10");
    for (const char *name : {"TND_SERVICE_PROXY_HOST", "TND_SERVICE_PROXY_PORT", "TND_SERVICE_PROXY_USER",
                             "TND_SERVICE_PROXY_PASSWORD"})
        env.unset(name);
}

void SandboxTest::TearDown()
{
    if (mServer)
        mServer->stop();
}

sandbox::JournalEntry SandboxTest::onlyRequest()
{
    const std::vector<sandbox::JournalEntry> journal = mServer->journal();
    EXPECT_EQ(journal.size(), 1u);
    // EXPECT lets the test go on: an empty journal yields a default entry, and two or more yield
    // the first.
    return journal.empty() ? sandbox::JournalEntry() : journal.front();
}

std::vector<std::pair<std::string, std::string>> headersNamed(const sandbox::JournalEntry &entry,
                                                               const std::vector<std::string> &names)
{
    std::vector<std::string> wanted;
    for (const std::string &n : names)
        wanted.push_back(lower(n));
    std::vector<std::pair<std::string, std::string>> out;
    for (const sandbox::Header &h : entry.headers)
        if (std::find(wanted.begin(), wanted.end(), lower(h.name)) != wanted.end())
            out.emplace_back(h.name, h.value);
    return out;
}
