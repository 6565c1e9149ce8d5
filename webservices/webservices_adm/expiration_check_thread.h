#ifndef EXPIRATION_CHECK_THREAD_H
#define EXPIRATION_CHECK_THREAD_H

#include "webservices_global.h"

#include <QThread>

class AdmWebService;

// The token watcher: wakes every 540 s and renews tokens close to expiry.
class WEBSERVICES_EXPORT ExpirationCheckThread : public QThread
{
    Q_OBJECT
public:
    explicit ExpirationCheckThread(QObject *parent = nullptr) : QThread(parent) {}

    static constexpr int kSleepSeconds = 540;

signals:
    void checkReady(int res);

protected:
    void run() override;

private:
    int watch();
    static int sleepMs();
    AdmWebService *mService = nullptr;
};

#endif // EXPIRATION_CHECK_THREAD_H
