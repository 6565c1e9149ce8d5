#ifndef SIGNIN_FIXTURE_H
#define SIGNIN_FIXTURE_H

#include "adm_web_service.h"
#include "sandbox_fixture.h"
#include "test_browser.h"

#include <QTemporaryDir>

#include <memory>

// A signed-out session service talking to a fresh sandbox, with a test
// browser registered for the pages the library opens.
class SignInTest : public SandboxTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Wait limit of the service (read once, when the process creates it).
    virtual const char *waitSeconds() const { return "3"; }

    // Signs in in mode; fails the test on error.
    void signIn(ConnectionType mode);
    int requestsTo(const std::string &pathPattern) const;
    // Milliseconds from the peer's last answer until now (-1 before any answer): the part of a
    // call after its last exchange, which slow connections on a loaded machine do not lengthen.
    long long msSinceLastAnswer();
    // The longest time from one of the peer's answers to its next request (or to now, after the
    // last): a wait that ran into the wait limit shows here; a slow connection hardly does.
    long long longestQuietAfterAnswers();

    AdmWebService *svc = nullptr;
    std::unique_ptr<TestBrowser> browser;
    // The test's own shared folder (GEN_SHARE_DIR), removed afterwards.
    QTemporaryDir ownDir;

private:
    void forgetStoredTenantId();
};

#endif // SIGNIN_FIXTURE_H
