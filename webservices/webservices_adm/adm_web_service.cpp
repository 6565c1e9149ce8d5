#include "adm_web_service.h"

#include "encrypted_storage.h"
#include "expiration_check_thread.h"
#include "login_server.h"
#include "status_messages.h"
#include "service_settings.h"
#include "ws_log_p.h"

#include <QCoreApplication>

#include <chrono>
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
    mWaitTimeout = ws::ServiceSettings::fromEnvironment().timeoutMs.value_or(kDefaultWaitTimeoutMs);

    char dir[513] = {0};
    int length = 0;
    if (gen__vireo_get_dir(2, 0, dir, &length) == 0)
        mTenantIdFile = QString::fromLocal8Bit(dir, length) + QLatin1String("/dorvex.back");

    mExpirationThread = std::make_unique<ExpirationCheckThread>();
}

AdmWebService::~AdmWebService()
{
    mServer.reset();
    if (mExpirationThread) {
        stopWatcher();
        mExpirationThread->quit();
        mExpirationThread->wait();
    }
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
    mPermission.lock();
}

void AdmWebService::releasePermission()
{
    mPermission.unlock();
}

void AdmWebService::expirationThreadSleep(int seconds)
{
    watcherSleep(seconds > 0 ? seconds * 1000 : 0);
}

// True when the whole time passed, false when woken early (logout, end).
bool AdmWebService::watcherSleep(int ms)
{
    std::unique_lock<std::mutex> lock(mWatchMutex);
    const bool woken = mWatchWake.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0),
                                           [this] { return mWakeRequested; });
    mWakeRequested = false;
    return !woken;
}

// Called by a sign-in: the session gets exactly one running watcher. A
// watcher still sleeping keeps serving (a logout's wake-up is stale once a
// new sign-in has begun); one that has decided to end is let go and the
// thread started anew.
void AdmWebService::startWatcher()
{
    std::unique_lock<std::mutex> lock(mWatchMutex);
    mThreadActive = true;
    ++mWatchGeneration;
    if (mWatcherRunning)
        return;
    mWakeRequested = false;
    mWatcherRunning = true;
    lock.unlock();
    // A thread that has decided to end only has its last debug line to write.
    if (!mExpirationThread->wait(5000))
        gen__log_write("WARNING", ADM_MSG(127, "Expiration Check thread did not end in time\n"));
    mExpirationThread->start(QThread::InheritPriority);
}

// Called by logout and destruction: the watcher ends at once instead of at
// its next wake-up.
void AdmWebService::stopWatcher()
{
    std::lock_guard<std::mutex> lock(mWatchMutex);
    mThreadActive = false;
    mWakeRequested = true;
    mWatchWake.notify_all();
}

// The watcher's decision to end, taken under the same lock as the sign-in's
// decision to start it, so that no sign-in is left without a watcher.
bool AdmWebService::watcherShouldEnd()
{
    std::lock_guard<std::mutex> lock(mWatchMutex);
    if (mThreadActive)
        return false;
    mWatcherRunning = false;
    return true;
}

unsigned long long AdmWebService::watcherGeneration() const
{
    std::lock_guard<std::mutex> lock(mWatchMutex);
    return mWatchGeneration;
}

// Ends the watcher after a check found no session, unless a sign-in has armed
// it again meanwhile: that session needs it.
void AdmWebService::watcherForciblyEnded(unsigned long long generation)
{
    std::lock_guard<std::mutex> lock(mWatchMutex);
    if (generation == mWatchGeneration)
        mThreadActive = false;
}

bool AdmWebService::isThreadRunning() const
{
    std::lock_guard<std::mutex> lock(mWatchMutex);
    return mWatcherRunning;
}

// The storage and sealing steps speak the host library's statuses; what
// leaves them here is a code of the status table.
int AdmWebService::writeEncryptedBuffer(const QString &path, QByteArray &data)
{
    return ws::tableStatus(ws::storage::writeEncryptedBuffer(path, data), ws::ErrFileWrite, "Writing an encrypted file");
}

int AdmWebService::readEncryptedBuffer(const QString &path, QByteArray &data)
{
    return ws::tableStatus(ws::storage::readEncryptedBuffer(path, data), ws::ErrFileRead, "Reading an encrypted file");
}

int AdmWebService::encryptString(const QString &text, QString &encrypted)
{
    return ws::tableStatus(ws::storage::encryptString(text, encrypted), ws::ErrInternal, "Encrypting a text");
}

int AdmWebService::createEncryptedTimestamp(QString &encrypted)
{
    return ws::tableStatus(ws::storage::createEncryptedTimestamp(encrypted), ws::ErrInternal,
                           "Encrypting the time stamp");
}
