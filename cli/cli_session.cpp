#include "cli_session.h"

#include <user_agent.h>

#include <QDesktopServices>
#include <QProcess>

#include <cstdio>
#include <thread>

PageOpener::PageOpener(bool automatic, std::string caFile)
    : mAutomatic(automatic), mCaFile(std::move(caFile))
{
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

PageOpener::~PageOpener()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void PageOpener::open(const QUrl &url)
{
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    // The page address may carry a one-time code: show it without its query.
    std::printf("  opening %s ...\n", url.toString(QUrl::RemoveQuery).toStdString().c_str());
    std::fflush(stdout);
    if (mAutomatic) {
        std::thread([address, ca = mCaFile] {
            std::string error;
            if (sandbox::browse(address, ca, 15000, &error).empty())
                std::fprintf(stderr, "  the automatic browser failed: %s\n", error.c_str());
        }).detach();
        return;
    }
    const QString browser = QString::fromLocal8Bit(qgetenv("BROWSER"));
    QStringList command = QProcess::splitCommand(browser.isEmpty() ? QStringLiteral("xdg-open") : browser.section(QLatin1Char(':'), 0, 0));
    const QString program = command.isEmpty() ? QStringLiteral("xdg-open") : command.takeFirst();
    command.append(QString::fromStdString(address));
    if (!QProcess::startDetached(program, command))
        std::printf("  could not start a browser: open this address yourself:\n  %s\n", address.c_str());
}
