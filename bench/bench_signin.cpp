/*
 * Installs a handler so that https pages the library opens are followed by sandbox::browse on a
 * detached thread, and runs the tenant sign-in while that handler is in place. It also reads this
 * process's resident memory figures from /proc/self/status.
 */
#include "bench_signin.h"

#include <user_agent.h>

#include <QDesktopServices>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

BenchPageOpener::BenchPageOpener(std::string caFile) : mCaFile(std::move(caFile))
{
    // From here until the destructor runs, each QDesktopServices::openUrl of an https link calls
    // open() on this object instead of starting a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

BenchPageOpener::~BenchPageOpener()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void BenchPageOpener::open(const QUrl &url)
{
    // On a thread: the library waits for the redirect on its own listener.
    std::thread([address = url.toString(QUrl::FullyEncoded).toStdString(), ca = mCaFile] {
        std::string error;
        if (sandbox::browse(address, ca, 15000, &error).empty())
            std::fprintf(stderr, "sign-in page failed: %s\n", error.c_str());
    }).detach();
}

const webservices__connect_data &benchConnectData()
{
    static const webservices__connect_data data = {"bench", "bench", "1", "1", "1", "2026-01-01 00:00:00", "bench"};
    return data;
}

int benchSignIn()
{
    const char *ca = std::getenv("TND_SERVICE_CA_FILE");
    // The opener has to live through the login call, because its destructor removes the https
    // handler.
    BenchPageOpener opener(ca ? ca : "");
    return webservices__proxy_login(WEBSERVICES__CONNECTION_TENANT, &benchConnectData());
}

namespace {

// Returns the number after "name:" on the first line that starts with it; atol stops at the " kB"
// suffix. Returns -1 when the file or the field is missing.
long statusField(const char *name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

} // namespace

long peakRssKiB()
{
    return statusField("VmHWM");
}

long rssKiB()
{
    return statusField("VmRSS");
}
