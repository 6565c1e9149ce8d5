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

    AdmWebService *svc = nullptr;
    std::unique_ptr<TestBrowser> browser;
    // The test's own shared folder (GEN_SHARE_DIR), removed afterwards.
    QTemporaryDir ownDir;

private:
    void forgetStoredTenantId();
};

#endif // SIGNIN_FIXTURE_H
