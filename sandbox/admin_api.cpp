/*
 * Serves the sandbox's admin page and JSON API. handle wraps dispatch, which routes by path and
 * method to the journal, state, fault, token and upload handlers. Each handler reads or changes
 * the Server only through its public members and answers with a no-store JSON reply. Any method
 * other than GET first passes refusedChange, which compares the Origin header with the backend's
 * public origin or its localhost spelling and requires a JSON content type on POST. Query numbers
 * are checked by wholeParam before use, and any exception escaping a handler becomes a 500.
 */
#include "admin_api.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "fault_rule.h"
#include "json.h"
#include "redact.h"
#include "route_util.h"
#include "sandbox.h"

namespace sandbox {
namespace {

// Prefix of every API route. sizeof kApi - 1 is its length without the terminating NUL, 13
// characters, and is used both to recognise the prefix and to strip it.
const char kApi[] = "/sandbox/api/";
// Number of entries returned when a journal request has no limit; kMaxJournalLimit caps what a
// caller may ask for.
constexpr size_t kDefaultJournalLimit = 100;
constexpr size_t kMaxJournalLimit = 1000;
// Upper bound in bytes on the message failNextUpload accepts.
constexpr size_t kMaxMessage = 1000;

using route::error;
using route::jsonReply;
using route::queryParam;

// Adds Cache-Control: no-store so a browser doesn't reuse an earlier journal or state answer. ok()
// and the page go through it; error replies do not.
Reply noStore(Reply r) {
  r.headers.push_back(Header{"Cache-Control", "no-store"});
  return r;
}

Reply ok(int status, const std::string& body) { return noStore(jsonReply(status, body)); }

// "2026-12-13T18:20:01.123Z"
std::string isoMs(long long epochMs) {
  // Whole seconds go to gmtime_r and the remainder supplies the milliseconds, e.g. 5123 gives 5
  // seconds and the fraction .123.
  const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
  std::tm tm{};
  // gmtime_r converts to UTC, matching the trailing Z; tm starts zeroed, so its fields are defined
  // before the call.
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(epochMs % 1000));
  return text;
}

// Reads an optional whole-number query parameter into out. If the parameter is absent, out keeps
// its default and the call succeeds. If it is empty, has a non-digit, is over 12 digits or is
// above max, the call fails and the reason goes into why. The length check keeps stoull within
// range before the max comparison, e.g. limit=5000 with max 1000 fails, while limit=50 sets out to
// 50.
bool wholeParam(const std::string& query, const char* name, size_t max, size_t& out, std::string& why) {
  std::string value;
  if (!queryParam(query, name, value)) return true;
  if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(value) > max) {
    why = std::string(name) + " must be a whole number up to " + std::to_string(max);
    return false;
  }
  out = static_cast<size_t>(std::stoull(value));
  return true;
}

// Builds one journal entry's JSON. Header values, the correlation id and the query pass through
// redactHeader and redactQuery, so the page only sees them redacted.
std::string entryJson(const JournalEntry& e) {
  json::Array headers;
  for (const Header& h : e.headers)
    headers.addRaw(json::Object().add("name", h.name).add("value", redactHeader(h.name, h.value)).str());
  json::Object o;
  o.add("id", static_cast<long long>(e.id)).add("method", e.method).add("path", e.path);
  o.add("query", redactQuery(e.query));
  o.add("time", isoMs(e.receivedAtMs));
  // A request still being answered has answeredAtMs 0. Its durationMs is then null, and its status
  // is null unless one is already set.
  if (e.answeredAtMs > 0) {
    o.add("status", e.status).add("durationMs", e.answeredAtMs - e.receivedAtMs);
  } else {
    o.addRaw("status", e.status ? std::to_string(e.status) : "null").addRaw("durationMs", "null");
  }
  o.addNullable("correlationId", e.hasHeader("X-Correlation-Id") ? redactHeader("X-Correlation-Id", e.header("X-Correlation-Id")) : "");
  o.addRaw("headers", headers.str());
  // Only the body's size is reported, never its content.
  o.add("bodyBytes", static_cast<long long>(e.body.size()));
  o.addNullable("fault", e.fault);
  o.add("admin", e.admin).add("tlsSessionReused", e.tlsSessionReused);
  return o.str();
}

// Puts id, hits and flag in front of the rule's own JSON members. substr(1) drops the opening
// brace of the rule's object so that everything joins into one object, e.g. {"method":...} becomes
// {"id":3,"hits":0,"flag":"...","method":...}.
std::string faultJson(const Server::Fault& f) {
  return "{\"id\":" + std::to_string(f.id) + ",\"hits\":" + std::to_string(f.hits) +
         ",\"flag\":" + json::quote(f.rule.flag()) + "," + f.rule.json().substr(1);
}

// Names the profile's upload job state for the state view, and gives none when the profile has no
// job. Any state other than the three listed reads FAILED.
const char* uploadText(const DfmProfile& p) {
  if (!p.hasJob) return "none";
  switch (p.job.state) {
    case UploadJob::State::Waiting: return "WAITING";
    case UploadJob::State::InProgress: return "IN_PROGRESS";
    case UploadJob::State::Complete: return "COMPLETE";
    default: return "FAILED";
  }
}

// Changes come from a tester's own tools or the page itself, never from another site in the tester's
// browser: that would send its own Origin, and could not send JSON without a preflight we never allow.
std::string refusedChange(const JournalEntry& request, const std::string& ownOrigin) {
  // The page may be opened as localhost as well as 127.0.0.1.
  const size_t host = ownOrigin.find("127.0.0.1");
  const std::string asLocalhost =
      host == std::string::npos ? ownOrigin : ownOrigin.substr(0, host) + "localhost" + ownOrigin.substr(host + 9);
  const std::string origin = request.header("Origin");
  // A request without an Origin header passes this check. A foreign Origin is refused, and because
  // its message starts with c, dispatch answers it with 403.
  if (request.hasHeader("Origin") && origin != ownOrigin && origin != asLocalhost) return "cross-origin change refused";
  if (request.method == "POST") {
    const std::string type = request.header("Content-Type");
    // Compares only the first 16 characters, so suffixes such as ; charset=utf-8 pass. A missing
    // or shorter type fails. This message starts with s, which dispatch maps to 415.
    if (type.compare(0, 16, "application/json") != 0) return "send the body as Content-Type: application/json";
  }
  // An empty reason lets the change go ahead.
  return std::string();
}

}  // namespace

// Tells the caller which paths to give to handle rather than to the services.
bool AdminApi::owns(const std::string& path) {
  return path == "/sandbox" || path == "/sandbox/" || path == "/sandbox/api" ||
         path.compare(0, sizeof kApi - 1, kApi) == 0;
}

// Any exception from dispatch or a handler, such as a failed allocation or parse, becomes a 500
// reply instead of escaping to the listener.
Reply AdminApi::handle(const JournalEntry& request) {
  try {
    return dispatch(request);
  } catch (...) {
    return error(500, "internal error");
  }
}

Reply AdminApi::dispatch(const JournalEntry& request) {
  const std::string& path = request.path;
  const std::string& m = request.method;
  // The bare path is redirected to the page. The reply has no body, so contentType is cleared.
  if (path == "/sandbox") {
    Reply r;
    r.status = 301;
    r.contentType.clear();
    r.headers.push_back(Header{"Location", "/sandbox/"});
    return r;
  }
  if (path == "/sandbox/") {
    if (m != "GET" && m != "HEAD") return error(405, "method not allowed");
    Reply r;
    r.contentType = "text/html; charset=utf-8";
    r.body = adminPageHtml();
    // The page may run only its own inline script and style and may fetch only from its own
    // origin. It cannot be framed, submit forms or change its base URL.
    r.headers.push_back(Header{"Content-Security-Policy",
                               "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                               "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"});
    r.headers.push_back(Header{"X-Content-Type-Options", "nosniff"});
    return noStore(r);
  }
  // Any method other than GET, including DELETE, must pass refusedChange before routing. The first
  // letter of the reason picks the status.
  if (m != "GET") {
    const std::string why = refusedChange(request, server_.backend().publicOrigin());
    if (!why.empty()) return error(why[0] == 'c' ? 403 : 415, why);
  }
  // route is the part after /sandbox/api/. It is empty for /sandbox/api and /sandbox/api/
  // themselves, which then fall through to 404.
  const std::string route = path.size() > sizeof kApi - 1 ? path.substr(sizeof kApi - 1) : std::string();
  if (route == "journal") {
    if (m == "GET") return journal(request);
    if (m == "DELETE") {
      // The size is read before clearing so the reply can report how many entries were removed.
      const size_t n = server_.journal().size();
      server_.clearJournal();
      return ok(200, json::Object().add("cleared", static_cast<long long>(n)).str());
    }
    return error(405, "method not allowed");
  }
  if (route == "state") return m == "GET" ? state() : error(405, "method not allowed");
  if (route == "faults") {
    if (m == "GET") return faults();
    if (m == "POST") return addFault(request);
    if (m == "DELETE")
      return ok(200, json::Object().add("removed", static_cast<long long>(server_.clearFaults())).str());
    return error(405, "method not allowed");
  }
  if (route.compare(0, 7, "faults/") == 0) {
    const std::string id = route.substr(7);
    if (m != "DELETE") return error(405, "method not allowed");
    // Ids are limited to 9 digits so stoi cannot overflow. An empty, non-numeric or unknown id
    // gets 404.
    if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos ||
        !server_.removeFault(std::stoi(id)))
      return error(404, "no such fault");
    return ok(200, json::Object().add("removed", 1).str());
  }
  if (route == "tokens/expire") return m == "POST" ? expireTokens(request) : error(405, "method not allowed");
  if (route == "uploads/fail-next") return m == "POST" ? failNextUpload(request) : error(405, "method not allowed");
  return error(404, "not found");
}

// Returns the newest entries first. It walks the journal backwards and stops at the first id not
// above since. It skips admin entries unless admin=1, and skips paths that don't contain the path
// filter. It stops after limit matches. This relies on ids rising along the journal, e.g. ids 1 to
// 10 with since=7 and limit=2 give 10 and 9. latest lets a poller send it back as since.
Reply AdminApi::journal(const JournalEntry& request) {
  std::string filter, admin, why;
  queryParam(request.query, "path", filter);
  const bool withAdmin = queryParam(request.query, "admin", admin) && admin == "1";
  size_t limit = kDefaultJournalLimit, since = 0;
  // since may go up to half of size_t's maximum.
  if (!wholeParam(request.query, "limit", kMaxJournalLimit, limit, why) ||
      !wholeParam(request.query, "since", static_cast<size_t>(-1) >> 1, since, why))
    return error(400, why);
  // The journal is held by value for the rest of the request.
  const std::vector<JournalEntry> all = server_.journal();
  json::Array entries;
  size_t shown = 0;
  for (auto it = all.rbegin(); it != all.rend() && shown < limit; ++it) {
    if (it->id <= since) break;
    if ((it->admin && !withAdmin) || (!filter.empty() && it->path.find(filter) == std::string::npos)) continue;
    entries.addRaw(entryJson(*it));
    ++shown;
  }
  return ok(200, json::Object()
                     .addRaw("entries", entries.str())
                     .add("total", static_cast<long long>(all.size()))
                     .add("latest", static_cast<long long>(all.empty() ? 0 : all.back().id))
                     .str());
}

// Snapshot of the seeded data. For each company it lists its account and the profiles it owns,
// then gives counts from the parts catalogue, the backend's settings and the number of faults.
Reply AdminApi::state() {
  Backend& backend = server_.backend();
  const ProfileCatalogue profiles = backend.profiles().catalogue();
  const std::vector<Backend::User> accounts = backend.accounts();
  json::Array companies;
  for (const Company& c : profiles.companies()) {
    json::Object company;
    company.add("tenantId", c.tenantId).add("name", c.name).add("type", c.type).add("contactName", c.contactName);
    company.add("email", c.email).add("permits", std::vector<std::string>(c.permits.begin(), c.permits.end()));
    // Stays JSON null unless some account has this tenant. If several do, the last one found is
    // kept.
    std::string account = "null";
    for (const Backend::User& u : accounts)
      if (u.tenantId == c.tenantId)
        account = json::Object().add("userId", u.userId).add("email", u.email).add("roles", u.roles).str();
    company.addRaw("account", account);
    json::Array owned;
    for (const DfmProfile& p : profiles.profiles()) {
      if (p.owner != c.tenantId) continue;
      owned.addRaw(json::Object()
                       .add("id", p.id)
                       .add("name", p.name)
                       .add("sharing", sharingText(p.sharing))
                       .add("published", !p.fileKey.empty())
                       .add("fileName", p.csFileName)
                       .add("upload", uploadText(p))
                       .str());
    }
    company.addRaw("profiles", owned.str());
    companies.addRaw(company.str());
  }
  const PartsCatalogue parts = backend.parts().catalogue();
  const std::string counts = json::Object()
                                 .add("parts", static_cast<long long>(parts.parts().size()))
                                 .add("manufacturers", static_cast<long long>(parts.manufacturers().size()))
                                 .add("packages", static_cast<long long>(parts.packages().size()))
                                 .add("customers", static_cast<long long>(parts.customers().size()))
                                 .add("customerPartNumbers", static_cast<long long>(parts.customerPartNumbers().size()))
                                 .str();
  return ok(200, json::Object()
                     .add("origin", backend.publicOrigin())
                     .add("ownTenant", backend.tenantId())
                     .add("signInAccount", backend.signInAccount().tenantId)
                     .add("autoLogin", backend.autoLogin())
                     .add("tokenLifetime", static_cast<long long>(backend.tokenLifetime()))
                     .addRaw("companies", companies.str())
                     .addRaw("parts", counts)
                     .add("faults", static_cast<long long>(server_.faults().size()))
                     .str());
}

Reply AdminApi::faults() {
  json::Array list;
  for (const Server::Fault& f : server_.faults()) list.addRaw(faultJson(f));
  return ok(200, json::Object().addRaw("faults", list.str()).str());
}

// Adds one fault switch from either the flag form or the rule's JSON form and answers 201 with the
// stored fault.
Reply AdminApi::addFault(const JournalEntry& request) {
  FaultRule rule;
  std::string why;
  // {"flag": "GET /x status=503"} reads the flag form; any other object is the rule's own members.
  json::Value doc;
  // The flag form applies only when the body parses as an object with exactly one member and that
  // member is named flag. Anything else, including a flag that is not a string, is read whole by
  // parseFaultJson.
  const json::Value* flag = json::parse(request.body, doc) && doc.isObject() && doc.members.size() == 1
                                ? doc.find("flag")
                                : nullptr;
  const bool parsed = flag && flag->isString() ? parseFaultFlag(flag->text, rule, why)
                                                : parseFaultJson(request.body, rule, why);
  if (!parsed) return error(400, why);
  // A full list answers 409 without calling the server.
  if (server_.faults().size() >= kMaxFaults)
    return error(409, "at most " + std::to_string(kMaxFaults) + " fault switches at once");
  const int id = server_.addFault(rule);
  // The server's addFault returns id 0 when the path does not compile as a regex.
  if (id == 0) return error(400, "path is no valid regex");
  // Looks up the new fault to report it as stored. If it is no longer listed, the rule is echoed
  // with zero hits.
  for (const Server::Fault& f : server_.faults())
    if (f.id == id) return ok(201, faultJson(f));
  return ok(201, faultJson(Server::Fault{id, rule, 0}));
}

// An empty body means kind user. Otherwise the body must be an object whose kind, if present, is a
// string and is user or all. The reply gives the kind and the number of tokens expired.
Reply AdminApi::expireTokens(const JournalEntry& request) {
  std::string kind = "user";
  if (!request.body.empty()) {
    json::Value doc;
    const json::Value* k = json::parse(request.body, doc) && doc.isObject() ? doc.find("kind") : nullptr;
    if (!doc.isObject() || (k && !k->isString())) return error(400, "the body must be {\"kind\": \"user\" or \"all\"}");
    if (k) kind = k->text;
  }
  if (kind != "user" && kind != "all") return error(400, "kind must be \"user\" or \"all\"");
  // user expires only valid user tokens; all expires every token, and its count is of the tokens
  // that were still valid.
  const int n = kind == "user" ? server_.backend().expireUserTokens() : server_.backend().expireAllTokens();
  return ok(200, json::Object().add("kind", kind).add("expired", n).str());
}

Reply AdminApi::failNextUpload(const JournalEntry& request) {
  std::string message;
  const json::Member got = json::stringMember(request.body, "message", message);
  // stringMember tells a body that is not a suitable document apart from one whose message is not
  // a string.
  if (got == json::Member::BadDocument) return error(400, "the body must be {\"message\": \"...\"}");
  if (got == json::Member::NotString) return error(400, "message must be a string");
  if (message.size() > kMaxMessage) return error(400, "message is longer than " + std::to_string(kMaxMessage) + " bytes");
  // An empty message falls back to this default text.
  if (message.empty()) message = "processing failed";
  // Queues a failure for the profile service's next upload, with this message.
  server_.backend().profiles().failNextUpload(message);
  return ok(200, json::Object().add("queued", true).add("message", message).str());
}

}  // namespace sandbox
