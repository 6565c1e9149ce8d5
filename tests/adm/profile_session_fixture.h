#ifndef PROFILE_SESSION_FIXTURE_H
#define PROFILE_SESSION_FIXTURE_H

#include "file_io.h"
#include "signin_fixture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ws_test::readFile;
using ws_test::writeFile;

// A Fabnet session of the seeded manufacturer ("Sandbox Fabrication Ltd",
// tenant-0001) against a fresh sandbox, with downloads kept in a folder of
// the test's own.
class ProfileSessionTest : public SignInTest
{
protected:
    static constexpr const char *kOwnTenant = "tenant-0001";
    static constexpr const char *kOwnName = "Sandbox Fabrication Ltd";

    void SetUp() override
    {
        SignInTest::SetUp();
        ASSERT_TRUE(tmp.isValid());
        env.set("GEN_TMP_DIR", tmp.filePath(QStringLiteral("suite-tmp")).toStdString());
        QDir().mkpath(tmp.filePath(QStringLiteral("suite-tmp")));
        svc->setTransferProgress({});
        signIn(FabnetConnection);
        peer().clearJournal();
    }

    void TearDown() override
    {
        svc->setTransferProgress({});
        SignInTest::TearDown();
    }

    sandbox::ProfileService &profiles() { return peer().backend().profiles(); }

    // Signs out and in again as the contact person of another seeded
    // company, through the browser like any sign-in.
    void signInAs(const std::string &tenantId)
    {
        bool loggedOut = false;
        QString message;
        ASSERT_EQ(svc->doLogout(loggedOut, message), 0) << message.toStdString();
        ASSERT_TRUE(browser->waitIdle(5000));
        ASSERT_TRUE(peer().backend().setSignInAccount(tenantId));
        signIn(FabnetConnection);
        ASSERT_EQ(AdmWebService::mAccessData.tenantId.toStdString(), tenantId);
        peer().clearJournal();
    }

    // A profile folder folder/name holding a constraint set and a note.
    QString makeProfileFolder(const QString &name, const QByteArray &rules = "<ConstraintSet/>\n")
    {
        const QString dir = tmp.filePath(QStringLiteral("work/") + name);
        QDir().mkpath(dir);
        writeFile(dir + QStringLiteral("/constraint_set.xml"), rules);
        writeFile(dir + QStringLiteral("/notes.txt"), "made by the test\n");
        return tmp.filePath(QStringLiteral("work"));
    }

    QString downloadDir(const QString &folder) const
    {
        return tmp.path() + QStringLiteral("/suite-tmp/admPofiles/") + folder;
    }

    // Method and path of every request since the journal was last cleared.
    std::vector<std::string> requestLines()
    {
        std::vector<std::string> lines;
        for (const sandbox::JournalEntry &e : peer().journal())
            lines.push_back(e.method + " " + e.path);
        return lines;
    }

    QTemporaryDir tmp;
};

#endif // PROFILE_SESSION_FIXTURE_H
