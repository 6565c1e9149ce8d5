#include "private_loopback.h"
#include "suite_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

QTemporaryDir *gProcessDir = nullptr;
pid_t gOwner = 0;

// Runs at exit, so that a process that ends through std::exit (a death test
// that runs this program again) removes its folders too; a forked child
// leaves its parent's alone.
void removeProcessDir()
{
    if (gProcessDir && ::getpid() == gOwner)
        gProcessDir->remove();
}

} // namespace

int main(int argc, char **argv)
{
    if (!ws_test::enterPrivateLoopbackIfAsked())
        return 1;
    clearSuiteSettings();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The suite's folders default to places below the home folder, shared by
    // every run and by the developer's own programs, and the service takes the
    // numbered one once per process: each test process gets folders of its
    // own (children it starts inherit them), removed when it ends. A test that
    // needs other places sets them through EnvGuard.
    gProcessDir = new QTemporaryDir;
    QTemporaryDir &processDir = *gProcessDir;
    if (!processDir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder: %s\n", qPrintable(processDir.errorString()));
        return 1;
    }
    processDir.setAutoRemove(false);
    gOwner = ::getpid();
    std::atexit(removeProcessDir);
    const struct
    {
        const char *variable, *folder;
    } places[] = {{"GEN_TMP_DIR", "tmp"}, {"GEN_SHARE_DIR", "share"}, {"GEN_DIR_2", "dir2"}};
    for (const auto &place : places) {
        const QString path = processDir.filePath(QString::fromLatin1(place.folder));
        QDir().mkpath(path);
        ::setenv(place.variable, QFile::encodeName(path).constData(), 1);
    }
    return RUN_ALL_TESTS();
}
