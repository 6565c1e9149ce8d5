#ifndef ADM_TYPES_H
#define ADM_TYPES_H

// Values travel through exported signatures and the flat API: fixed. The
// underlying type is int so that any value a host stores stays well-defined
// (every place that selects by mode treats a non-zero value as tenant mode).
enum ConnectionType : int {
    FabnetConnection = 0,  // the cloud DFM collaboration service
    TenantConnection = 1   // a tenant of the parts-library content service
};

enum FabnetRole : int {
    SupplierRole = 0,  // the signed-in company publishes profiles
    CustomerRole = 1   // the signed-in company uses profiles shared with it
};

enum ConnectionAct : int { LoginAct = 0, LogoutAct = 1 };

#endif // ADM_TYPES_H
