#include "adm_web_service.h"

#include "encrypted_storage.h"
#include "expiration_check_thread.h"
#include "login_server.h"
#include "status_messages.h"
#include "ws_log_p.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <mutex>

GenAccessData AdmWebService::mAccessData;
AdmWebService *AdmWebService::mAdmWebService = nullptr;

namespace {

// A host without a Qt application object (a plain C program) still needs one
// for event loops and networking: create it once for the process.
void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "webservices";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

} // namespace

AdmWebService *AdmWebService::GetInstance()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ensureApplication();
        mAdmWebService = new AdmWebService;
    });
    return mAdmWebService;
}

AdmWebService::AdmWebService()
{
    init();
}

void AdmWebService::init()
{
    mWaitTimeout = 600000;
    const QByteArray timeout = qgetenv("TND_SERVICE_TIMEOUT");
    if (!timeout.isNull())
        mWaitTimeout = QString::fromLocal8Bit(timeout).toInt(nullptr, 10) * 1000;

    char dir[513] = {0};
    int length = 0;
    if (gen__vireo_get_dir(2, 0, dir, &length) == 0)
        mTenantIdFile = QString::fromLocal8Bit(dir, length) + QLatin1String("/dorvex.back");

    mExpirationThread = new ExpirationCheckThread;
    mPermission = new QMutex;
}

AdmWebService::~AdmWebService()
{
    if (WS_PTR_SET(mServer))
        delete mServer;
    if (WS_PTR_SET(mExpirationThread)) {
        mThreadActive = false;
        wakeWatcher();
        mExpirationThread->quit();
        mExpirationThread->wait();
        delete mExpirationThread;
    }
    if (WS_PTR_SET(mPermission))
        delete mPermission;
}

void AdmWebService::freeAccessData()
{
    GenAccessData &d = mAccessData;
    const QString tenantM2MExpiry = d.tenantM2MExpiry;
    const QString fabnetM2MExpiry = d.fabnetM2MExpiry;
    d = GenAccessData();
    d.tenantM2MExpiry = tenantM2MExpiry;
    d.fabnetM2MExpiry = fabnetM2MExpiry;
}

bool AdmWebService::getLoginStatus() const
{
    return mConnectionType == TenantConnection ? mTenantLoggedIn : mFabnetLoggedIn;
}

void AdmWebService::clearConnectStatus()
{
    if (mConnectionType == TenantConnection)
        mTenantLoggedIn = false;
    else
        mFabnetLoggedIn = false;
}

QString AdmWebService::errorStr(int status)
{
    return ws::statusText(status);
}

void AdmWebService::askPermission()
{
    mPermission->lock();
}

void AdmWebService::releasePermission()
{
    mPermission->unlock();
}

void AdmWebService::expirationThreadSleep(int seconds)
{
    QMutexLocker lock(&mSleepMutex);
    if (!mWakeRequested)
        mSleepWake.wait(&mSleepMutex, (unsigned long)(seconds > 0 ? seconds : 0) * 1000UL);
    mWakeRequested = false;
}

void AdmWebService::wakeWatcher()
{
    QMutexLocker lock(&mSleepMutex);
    mWakeRequested = true;
    mSleepWake.wakeAll();
}

bool AdmWebService::isThreadRunning() const
{
    return WS_PTR_SET(mExpirationThread) && mExpirationThread->isRunning();
}

int AdmWebService::writeEncryptedBuffer(const QString &path, QByteArray &data)
{
    return ws::storage::writeEncryptedBuffer(path, data);
}

int AdmWebService::readEncryptedBuffer(const QString &path, QByteArray &data)
{
    return ws::storage::readEncryptedBuffer(path, data);
}

int AdmWebService::encryptString(const QString &text, QString &encrypted)
{
    return ws::storage::encryptString(text, encrypted);
}

int AdmWebService::createEncryptedTimestamp(QString &encrypted)
{
    return ws::storage::createEncryptedTimestamp(encrypted);
}
