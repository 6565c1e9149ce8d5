// What the admin API shows of a request: credentials never whole. Header and query values that carry a
// token, password, key, code or cookie are replaced by a short form that still tells two apart
// ("Bearer …abcd") or only their size ("<redacted 32 bytes>").
#ifndef SANDBOX_REDACT_H
#define SANDBOX_REDACT_H

#include <string>

namespace sandbox {

// The shown form of a header value (name as sent, any case). Values that carry no credential pass unchanged.
std::string redactHeader(const std::string& name, const std::string& value);
// A raw query string with the value of every credential-carrying parameter redacted; the rest as sent.
std::string redactQuery(const std::string& query);

}  // namespace sandbox

#endif
