#ifndef LISTENER_PORTS_H
#define LISTENER_PORTS_H

// Loopback ports of the sign-in redirect listener. They are fixed: each is
// part of the redirect address registered for its application. Kept free of
// any other header so that the sandbox, which redirects there, shares them.
namespace ws {

constexpr unsigned short kTenantListenerPort = 8888;   // application "TND"
constexpr unsigned short kFabnetListenerPort = 11100;  // every other application

} // namespace ws

#endif // LISTENER_PORTS_H
