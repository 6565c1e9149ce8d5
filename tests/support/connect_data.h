#ifndef CONNECT_DATA_H
#define CONNECT_DATA_H

#include "webservices_proxy.h"

// The connect data a host passes to the flat login in the tests. Every field
// differs, so that each value on the wire or in the session shows which field
// it came from; fields 0 and 1 (installation and query identity) in
// particular tell every "hostid" apart.
inline const webservices__connect_data kConnect = {"HOST-0", "QUERY-1", "VER-2", "REQ-3", "TV-4", "TS-5", "CUST-6"};

#endif // CONNECT_DATA_H
