#ifndef ADM_TYPES_H
#define ADM_TYPES_H

// Values travel through exported signatures and the flat API: fixed.
enum ConnectionType {
    FabnetConnection = 0,  // the cloud DFM collaboration service
    TenantConnection = 1   // a tenant of the parts-library content service
};

enum FabnetRole {
    SupplierRole = 0,  // the signed-in company publishes profiles
    CustomerRole = 1   // the signed-in company uses profiles shared with it
};

enum ConnectionAct { LoginAct = 0, LogoutAct = 1 };

#endif // ADM_TYPES_H
