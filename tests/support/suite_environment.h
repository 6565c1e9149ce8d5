#ifndef SUITE_ENVIRONMENT_H
#define SUITE_ENVIRONMENT_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h> // environ

// The settings the library, the host library, the sandbox and wsctl read
// from the environment. A developer's own values (a message catalogue, a
// service host, a retry count) must never reach a test: test mains remove
// them all before the first test, and a test that needs one sets it through
// EnvGuard.
inline void clearSuiteSettings()
{
    static const char *const kPrefixes[] = {"GEN_", "TND_", "WSCTL_"};
    static const char *const kNames[] = {"USER_MANAGEMENT_SERVICE", "FABNET_M2M_HOST", "PCB_QUARIX_SERVICE_HOST",
                                         "BROWSER"};
    std::vector<std::string> doomed;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string name(*entry, std::strcspn(*entry, "="));
        for (const char *prefix : kPrefixes)
            if (name.rfind(prefix, 0) == 0)
                doomed.push_back(name);
    }
    for (const char *name : kNames)
        doomed.emplace_back(name);
    for (const std::string &name : doomed)
        ::unsetenv(name.c_str());
    // Keep the suite log out of the way of the test output (tests that read
    // it capture it or name a file of their own).
    ::setenv("GEN_LOG_FILE", "/dev/null", 1);
}

#endif // SUITE_ENVIRONMENT_H
