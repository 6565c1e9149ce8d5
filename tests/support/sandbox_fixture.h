#ifndef SANDBOX_FIXTURE_H
#define SANDBOX_FIXTURE_H

#include "env_guard.h"

#include <sandbox.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// A real HTTPS peer on 127.0.0.1 per test; every service host points at it
// and its test CA is trusted through TND_SERVICE_CA_FILE.
class SandboxTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    virtual sandbox::Options options() const { return {}; }

    sandbox::Server &peer() { return *mServer; }
    // The only request the peer received (fails the test when not exactly one).
    sandbox::JournalEntry onlyRequest();

    EnvGuard env;

private:
    std::unique_ptr<sandbox::Server> mServer;
};

// A scripted reply with status and body, the rest default.
inline sandbox::Reply replyWith(int status, std::string body)
{
    sandbox::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The headers of entry whose names are in names (case-insensitive), in arrival order.
std::vector<std::pair<std::string, std::string>> headersNamed(const sandbox::JournalEntry &entry,
                                                               const std::vector<std::string> &names);

#endif // SANDBOX_FIXTURE_H
