// A Qt host built from the installed tree through find_package: the session
// singleton, its status texts, a sign-in in Fabnet mode with the company it
// reads back, the manufacturer's tenant id (from the session, then from its
// file), its own published profiles, and the sign-out.
#include <webservices_adm.h>

#include <QCoreApplication>

#include <cstdio>

namespace {

int fail(const char *step, int status, const QString &message)
{
    std::fprintf(stderr, "cpp-host: %s returned %d %s\n", step, status, message.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AdmWebService *service = AdmWebService::GetInstance();
    if (!service)
        return fail("GetInstance", -1, QString());
    if (AdmWebService::errorStr(0) != QLatin1String("OK")
        || AdmWebService::errorStr(293148) != QLatin1String("Unsupported Tenant")
        || !AdmWebService::errorStr(293135).isEmpty())
        return fail("errorStr", -1, AdmWebService::errorStr(293148));

    service->connectionType() = FabnetConnection;
    service->hostId() = QStringLiteral("install-test");
    service->version() = QStringLiteral("1.0");
    service->transportVersion() = QStringLiteral("1");
    service->timeStamp() = QStringLiteral("2026/01/01 00:00:00");
    bool loggedIn = false;
    QString key, message;
    int status = service->doLogin(loggedIn, key, message);
    if (status != 0 || !loggedIn || !service->getLoginStatus())
        return fail("doLogin", status, message);

    QString tenantId;
    status = service->getManufTenantId(tenantId, message);
    if (status != 0 || tenantId.isEmpty())
        return fail("getManufTenantId", status, message);
    std::printf("cpp-host: signed in to Fabnet as %s (tenant %s)\n",
                AdmWebService::mAccessData.manufacturerName.toLocal8Bit().constData(),
                tenantId.toLocal8Bit().constData());

    // The exported containers across the library boundary: the company's own profiles.
    AllClassificationSets sets;
    status = service->downloadableSupplierList(sets, SupplierRole, message);
    if (status != 0 || sets.count() < 1)
        return fail("downloadableSupplierList", status, message);
    const QString supplier = sets.manufacturersList().first();
    std::printf("cpp-host: %s publishes %d profiles\n", supplier.toLocal8Bit().constData(),
                int(sets.manufCSsList(supplier).size()));

    bool loggedOut = false;
    status = service->doLogout(loggedOut, message);
    if (status != 0 || service->getLoginStatus())
        return fail("doLogout", status, message);
    // Signed out, the id comes from the encrypted file the sign-in wrote.
    QString storedId;
    status = service->getManufTenantId(storedId, message);
    if (status != 0 || storedId != tenantId)
        return fail("getManufTenantId after sign-out", status, storedId);
    std::printf("cpp-host: signed in and out\n");
    return 0;
}
