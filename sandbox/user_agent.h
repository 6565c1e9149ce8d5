#ifndef SANDBOX_USER_AGENT_H
#define SANDBOX_USER_AGENT_H

#include <string>

namespace sandbox {

// What a browser does with a sign-in page, without a window: fetches the page
// (trusting the CA of caFile), follows redirects, and retries the hop to the
// application's local listener until it is up. Returns the final page body,
// or "" with *error set.
std::string browse(const std::string &url, const std::string &caFile, int timeoutMs, std::string *error = nullptr);

}  // namespace sandbox

#endif
