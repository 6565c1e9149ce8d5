// Signing in for a benchmark: the sandbox's sign-in pages are followed by a
// headless user agent instead of a browser.
#ifndef BENCH_SIGNIN_H
#define BENCH_SIGNIN_H

#include <webservices_proxy.h>

#include <QObject>
#include <QUrl>

#include <string>

class BenchPageOpener : public QObject
{
    Q_OBJECT
public:
    explicit BenchPageOpener(std::string caFile);
    ~BenchPageOpener() override;

public slots:
    void open(const QUrl &url);

private:
    std::string mCaFile;
};

// The connect data of every benchmark.
const webservices__connect_data &benchConnectData();

// Tenant sign-in through the flat API against the service the environment
// names (TND_SERVICE_CA_FILE trusted). Status of the library.
int benchSignIn();

// Peak resident memory of this process so far, in KiB (VmHWM).
long peakRssKiB();
// Current resident memory, in KiB (VmRSS).
long rssKiB();

#endif
