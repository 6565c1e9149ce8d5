/*
 * Flat C entry points for signing in, signing out, choosing the connection type and freeing string
 * lists given to the host, plus the shared helpers copyText and service. Each entry point runs its
 * body inside guarded so that no exception reaches the host. It gets the AdmWebService singleton
 * through service and copies host C strings onto it before calling doLogin or doLogout. The
 * asserts pin the connect record to seven fields 8 bytes apart, 56 bytes in all.
 */
#include "webservices_proxy.h"

#include "proxy_common_p.h"

#include <cstdlib>
#include <cstring>

static_assert(sizeof(void *) == 8, "the flat records are laid out for 64-bit hosts");
static_assert(offsetof(webservices__connect_data, hostId) == 0, "connect data layout");
static_assert(offsetof(webservices__connect_data, queryHostId) == 8, "connect data layout");
static_assert(offsetof(webservices__connect_data, version) == 16, "connect data layout");
static_assert(offsetof(webservices__connect_data, requestVersion) == 24, "connect data layout");
static_assert(offsetof(webservices__connect_data, transportVersion) == 32, "connect data layout");
static_assert(offsetof(webservices__connect_data, timeStamp) == 40, "connect data layout");
static_assert(offsetof(webservices__connect_data, customerName) == 48, "connect data layout");
static_assert(sizeof(webservices__connect_data) == 56, "connect data layout");

namespace ws {
namespace proxy {

void copyText(char *dst, size_t size, const QString &text, const char *condText, const char *file, int line)
{
    const QByteArray bytes = text.toLocal8Bit();
    // At most size - 1 bytes are copied; a longer text is logged and sounded but is still copied,
    // cut to that length.
    if (size_t(bytes.size()) > size - 1) {
        gen__log_write("INTERNAL", "(%s) at %s %d\n", condText, file, line);
        gen__err_sound();
    }
    gen__str_ncpy(dst, bytes.constData(), size - 1);
}

AdmWebService *service()
{
    // Under the suite's rule a pointer at or below 1000 counts as unset, so both null and small
    // values give nullptr.
    AdmWebService *svc = AdmWebService::GetInstance();
    if (!WS_PTR_SET(svc)) {
        WS_REPORT_CHECK("((ullong)(svc) > 1000)");
        return nullptr;
    }
    return svc;
}

namespace {

QString utf8(const char *text)
{
    return WS_PTR_SET(text) ? QString::fromUtf8(text) : QString();
}

ConnectionType modeOf(unsigned char code)
{
    // Only code 1 selects the tenant connection; any other value, 0 included, means Fabnet.
    return code == 1 ? TenantConnection : FabnetConnection;
}

} // namespace

} // namespace proxy
} // namespace ws

using namespace ws::proxy;

extern "C" int webservices__proxy_login(unsigned char connectionType, const webservices__connect_data *connect_data)
{
    return guarded([&]() -> int {
        bool loggedIn = false;
        QString key, message;
        WS_PROXY_CHECK_PTR(connect_data);
        AdmWebService *svc = service();
        if (!svc)
            return ws::ErrMemory;
        svc->connectionType() = modeOf(connectionType);
        svc->hostId() = utf8(connect_data->hostId);
        svc->version() = utf8(connect_data->version);
        svc->transportVersion() = utf8(connect_data->transportVersion);
        svc->timeStamp() = utf8(connect_data->timeStamp);

        const int status = svc->doLogin(loggedIn, key, message);
        if (status != 0) {
            gen__log_write_severity(ws::LogError, PROXY_MSG(149, "Tenant mode: login ....... FAILED. Error: %s"),
                                    message.toLocal8Bit().constData());
            WS_STATUS_CHECK();
            return status;
        }
        // The tenant host and query host ids are saved only after a tenant login succeeds; a
        // failure returns before they are written.
        if (connectionType == 1) {
            svc->withAccessData([&](GenAccessData &saved) {
                saved.tenantHostId = utf8(connect_data->hostId);
                saved.tenantQueryHostId = utf8(connect_data->queryHostId);
            });
        }
        return 0;
    });
}

extern "C" int webservices__proxy_logout(void)
{
    return guarded([]() -> int {
        AdmWebService *svc = service();
        if (!svc)
            return ws::ErrMemory;
        bool loggedOut = false;
        QString message;
        const int status = svc->doLogout(loggedOut, message);
        if (status != 0)
            WS_STATUS_CHECK();
        return status;
    });
}

extern "C" int webservices__proxy_set_connection_type(unsigned char connectionType)
{
    return guarded([&]() -> int {
        // When the singleton cannot be made, service reports it, but this call still returns 0.
        if (AdmWebService *svc = service())
            svc->connectionType() = modeOf(connectionType);
        return 0;
    });
}

extern "C" void webservices__proxy_clear_str_list(char ***list_p, int count)
{
    // *list_p is cleared even when the list inside it was unset; count must not exceed the number
    // of entries the list holds.
    if (!WS_PTR_SET(list_p))
        return;
    char **list = *list_p;
    if (WS_PTR_SET(list)) {
        for (int i = 0; i < count; ++i) {
            std::free(list[i]);
            list[i] = nullptr;
        }
        std::free(list);
    }
    *list_p = nullptr;
}
