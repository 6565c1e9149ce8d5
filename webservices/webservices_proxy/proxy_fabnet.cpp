#include "webservices_proxy.h"

#include "proxy_query_p.h"

#include <cstdlib>

using ws::proxy::guarded;

namespace {

// The error text for the host's buffer of at least 1401 bytes.
void copyErrorText(char *errorMsg, const QString &text)
{
    gen__str_ncpy(errorMsg, text.toLocal8Bit().constData(), 1400);
}

// The list lives on the library's own heap: the host gives it back through
// webservices__proxy_clear_str_list, which releases it with the matching
// call. Each string is sized by its bytes in the local 8-bit encoding, which
// may be more than its characters. Nothing is handed over half made.
int toOwnHeapList(const QStringList &names, char **&list)
{
    list = nullptr;
    if (names.isEmpty())
        return 0;
    char **made = static_cast<char **>(std::calloc(size_t(names.size()), sizeof(char *)));
    if (!WS_PTR_SET(made)) {
        WS_REPORT_CHECK("((ullong)(downloadableList) > 1000)");
        return ws::ErrMemory;
    }
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray bytes = names.at(i).toLocal8Bit();
        made[i] = static_cast<char *>(std::malloc(size_t(bytes.size()) + 1));
        if (!WS_PTR_SET(made[i])) {
            WS_REPORT_CHECK("((ullong)(downloadableList[i]) > 1000)");
            webservices__proxy_clear_str_list(&made, i);
            return ws::ErrMemory;
        }
        gen__str_ncpy(made[i], bytes.constData(), size_t(bytes.size()));
    }
    list = made;
    return 0;
}

} // namespace

extern "C" int webservices__proxy_fabnet_get_downloadable_suppliers(char ***downloadableList_p, int *size_p,
                                                                    char *errorMsg)
{
    return guarded([&]() -> int {
        WS_PROXY_CHECK_PTR3(downloadableList_p, size_p, errorMsg);
        *downloadableList_p = nullptr;
        *size_p = 0;
        AdmWebService *admWebService = AdmWebService::GetInstance();
        WS_PTR_CHECK(admWebService, ws::ErrMemory);

        bool loggedIn = false;
        QString key, message;
        int status = admWebService->doLogin(loggedIn, key, message);
        copyErrorText(errorMsg, message);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
        QStringList names;
        status = admWebService->downloadableSupplierList(names, message);
        copyErrorText(errorMsg, message);
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
        char **downloadableList = nullptr;
        status = toOwnHeapList(names, downloadableList);
        if (status != 0)
            return status;
        *downloadableList_p = downloadableList;
        *size_p = names.size();
        return 0;
    });
}
