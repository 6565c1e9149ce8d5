#include "sandbox_fixture.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

class CHostTest : public SandboxTest
{
};

// The whole flat sign-in from a C program in its own process: the library
// makes its own application object and reaches the browser through BROWSER.
TEST_F(CHostTest, SignsInAndOutWithoutQtInTheHost)
{
    env.set("BROWSER", TEST_BROWSER_PATH);
    env.set("TND_SERVICE_TIMEOUT", "10");
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(C_HOST_PATH), QStringList());
    ASSERT_TRUE(host.waitForStarted(5000));
    ASSERT_TRUE(host.waitForFinished(60000));
    const QByteArray output = host.readAll();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(host.exitCode(), 0) << output.toStdString();
    int logins = 0;
    for (const sandbox::JournalEntry &e : peer().journal())
        logins += e.path == "/vez/api/v1/users-manager/token" ? 1 : 0;
    EXPECT_EQ(logins, 2);
}

} // namespace
