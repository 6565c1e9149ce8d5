// The parts-library content service of the sandbox, driven over HTTPS as a client would drive it.
#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "gzip_text.h"
#include "json.h"
#include "json_members.h"
#include "parts_catalogue.h"
#include "sandbox.h"
#include "tls_client.h"

namespace {

namespace json = sandbox::json;
using sandbox::PartsCatalogue;
using ws_test::gunzip;

// The tenant that the seeded library serves; tenant-0002 stands for any other tenant and gets 404.
const std::string kTenant = "tenant-0001";

// For example, api("parts", "cpns/usage") gives
// "/tnd/api/v1/parts/tenants/tenant-0001/cpns/usage"; an empty tail adds no trailing slash.
std::string api(const std::string& resource, const std::string& tail = std::string()) {
  return "/tnd/api/v1/" + resource + "/tenants/" + kTenant + (tail.empty() ? "" : "/" + tail);
}

// The next search starts one past the last hit, so overlapping hits count: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Ids and counts of this service may come as numbers: read both as their text.
using ws_test::scalarText;
using ws_test::flag;

std::string filter(const std::string& name, const std::string& predicate, const std::string& value,
                   const std::string& prefix = "", const std::string& low = "", const std::string& high = "") {
  json::Object o;
  o.add("name", name).add("category", "").add("prefix", prefix).add("predicate", predicate).add("value", value);
  if (!high.empty()) o.add("betweenMaxValue", high);
  if (!low.empty()) o.add("betweenMinValue", low);
  return o.str();
}

// What the client's keyword tables know; anything else would arrive there as 0.
const std::set<std::string> kPartTypes = {"no_cpn", "duplicate", "invalid", "mpn", "cad", "extended", "exact", "none"};
// The catalogue status words that a BOM candidate may carry.
const std::set<std::string> kStatuses = {"unknown", "approved", "modified", "reject_exist", "wait_for_approval",
                                         "used_locally", "temporary"};
// The reason words that a BOM candidate may carry, or it may carry none.
const std::set<std::string> kReasons = {
    "site_not_reachable", "custom_part_with_pns", "custom_part_without_pns", "damaged_pdf", "no_drawing",
    "wire_and_cable", "system_not_component", "handling_material", "label", "marking", "pcb", "hardware",
    "distributor", "irrelevant_manufacturer", "duplicate", "missing_manufacturer", "invalid_manufacturer",
    "no_part_number", "not_part_number", "cpn_equals_mpn", "discontinued_part", "cant_match_package",
    "invalid_part_number", "not_directly_attached_to_the_board", "missing_dimensions", "unfound_part", "clamshell",
    "harness", "extrusion", "cover", "dust_cover", "supplies", "accessory", "rail_kit", "documents", "do_not_use",
    "tool", "wrist_strap", "face_plate", "enclosure", "rivet", "artwork", "bezel", "baffle", "envelope", "firmware",
    "sheet", "stiffener", "field_replaceable_unit", "instructions", "product_card", "bracket", "shipping",
    "strapping", "washer", "locknut", "assembly", "plunger", "bearing", "knob", "dowel", "spacer", "clamp", "fan",
    "terminal", "spring", "clip", "nut", "screw", "cable", "materials", "box", "panel", "strip"};
// The only words allowed for manufacturerValidation.matchType in a BOM reply.
const std::set<std::string> kManufMatchTypes = {"none", "exact", "extended"};

// Each test gets its own freshly started Server and a user token for the tenant. It also gets a
// copy of the catalogue as it was seeded, taken before the test edits anything. Because seeded is
// held by value, later alias, customer and temporary-part edits on the server do not reach it.
// That lets tests compare the live service against the seed state.
class PartsLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp ends the test there if the server fails to start.
    ASSERT_TRUE(server.start());
    token = server.backend().issueUserToken();
    seeded = server.backend().parts().catalogue();
    cli = sandbox_test::httpsClient(server);
  }

  // The headers the client library sends with every parts-library request.
  httplib::Headers tenantHeaders(httplib::Headers extra = {}) const {
    // httplib::Headers is a multimap, so emplace adds these next to the caller's extras rather
    // than replacing them.
    extra.emplace("Authorization", "Bearer " + token);
    extra.emplace("hostid", "host-1");
    return extra;
  }

  httplib::Result send(const std::string& method, const std::string& path, const std::string& body = "",
                       httplib::Headers extra = {}) {
    const httplib::Headers h = tenantHeaders(std::move(extra));
    // The method is chosen by its name, and any name other than GET, PUT or DELETE is sent as POST
    // with a JSON body.
    if (method == "GET") return cli->Get(path, h);
    if (method == "PUT") return cli->Put(path, h, body, "application/json");
    if (method == "DELETE") return cli->Delete(path, h);
    return cli->Post(path, h, body, "application/json");
  }

  // A 200 JSON reply, parsed; a failed expectation otherwise.
  json::Value ok(const std::string& method, const std::string& path, const std::string& body = "",
                 httplib::Headers extra = {}) {
    // Returns an empty Value when no reply came or the body did not parse; a wrong status is
    // reported, but the body is still parsed.
    json::Value v;
    auto res = send(method, path, body, std::move(extra));
    EXPECT_TRUE(res) << path;
    if (!res) return v;
    EXPECT_EQ(res->status, 200) << method << " " << path << "\n" << res->body;
    EXPECT_TRUE(json::parse(res->body, v)) << res->body.substr(0, 300);
    return v;
  }

  int status(const std::string& method, const std::string& path, const std::string& body = "",
             httplib::Headers extra = {}) {
    auto res = send(method, path, body, std::move(extra));
    // -1 stands for a request that got no reply at all.
    return res ? res->status : -1;
  }

  // The fields are always mpn and mcode. extra is spliced in raw right after the limit, so it has
  // to start with a comma. For example, searchBody(10, {}) gives
  // {"resultsLimit":10,"fields":["mpn","mcode"],"filters":[]}.
  std::string searchBody(int limit, const std::vector<std::string>& filters, const std::string& extra = "") {
    std::string list;
    for (const std::string& f : filters) list += (list.empty() ? "" : ",") + f;
    return "{\"resultsLimit\":" + std::to_string(limit) + extra + ",\"fields\":[\"mpn\",\"mcode\"],\"filters\":[" +
           list + "]}";
  }

  // Returns the first seeded part that fits. When none fits, it records a failure and returns the
  // first part, so the caller can carry on without dangling.
  const sandbox::Part& partWith(const std::function<bool(const sandbox::Part&)>& wanted) const {
    for (const sandbox::Part& p : seeded.parts())
      if (wanted(p)) return p;
    ADD_FAILURE() << "no seeded part fits";
    return seeded.parts().front();
  }
  const sandbox::Manufacturer& makerOf(const sandbox::Part& p) const {
    // A part's manufacturer and package are indices into the seeded arrays.
    return seeded.manufacturers()[static_cast<size_t>(p.manufacturer)];
  }
  const sandbox::Package& packageOf(const sandbox::Part& p) const {
    return seeded.packages()[static_cast<size_t>(p.package)];
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  sandbox::Server server;
  std::unique_ptr<httplib::SSLClient> cli;
  std::string token;
  PartsCatalogue seeded;
};

// ---- seed ----

// This thread's processor time: what a step costs, however busy the machine is.
double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Seconds and nanoseconds are folded into one double of seconds.
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

TEST(PartsCatalogue, SeedDecidesTheWholeContentAndTheShapeIsAsAdvertised) {
  // Only the first catalogue's construction is timed.
  const double started = threadCpuSeconds();
  PartsCatalogue a;
  const double seconds = threadCpuSeconds() - started;
  PartsCatalogue b;
  PartsCatalogue other(PartsCatalogue::kDefaultSeed + 1);
  // Equal seeds give equal fingerprints, and the next seed gives a different one.
  EXPECT_EQ(a.fingerprint(), b.fingerprint());
  EXPECT_NE(a.fingerprint(), other.fingerprint());
  // Some 0.15 s of processor time in a release build, 0.5 s under the address
  // checker: the bound stays far above both and catches a build that grows
  // with the square of the parts.
  EXPECT_LT(seconds, 5.0);

  EXPECT_EQ(a.parts().size(), 20000u);
  EXPECT_EQ(a.manufacturers().size(), 60u);
  EXPECT_GE(a.packages().size(), 200u);
  EXPECT_LE(a.packages().size(), 600u);
  EXPECT_GE(a.customers().size(), 5u);
  EXPECT_GT(a.aliases().size(), a.manufacturers().size());
  EXPECT_GT(a.customerPartNumbers().size(), 500u);

  std::set<std::string> ids, guids, packageNames, keys;
  // Manufacturer ids have to stay unique after upper-casing, so no two differ only in case.
  for (const auto& m : a.manufacturers()) EXPECT_TRUE(ids.insert(PartsCatalogue::upper(m.id)).second) << m.id;
  for (const auto& p : a.packages()) EXPECT_TRUE(packageNames.insert(p.name).second) << p.name;
  size_t secondSourced = 0;
  for (const auto& p : a.parts()) {
    EXPECT_TRUE(guids.insert(p.guid).second);
    // No maker has two parts whose numbers differ only in case.
    EXPECT_TRUE(keys.insert(PartsCatalogue::upper(p.mpn) + "|" + std::to_string(p.manufacturer)).second) << p.mpn;
    ASSERT_LT(static_cast<size_t>(p.package), a.packages().size());
    ASSERT_LT(static_cast<size_t>(p.manufacturer), a.manufacturers().size());
    // Each part of a shared number counts, so a number that two makers use adds 2.
    if (a.partsWithMpn(p.mpn).size() > 1) ++secondSourced;
  }
  EXPECT_GT(secondSourced, 100u) << "BOM validation needs part numbers that several makers use";
  // Every alias names an existing manufacturer; manufacturerById gives a negative index for an
  // unknown id.
  for (const auto& alias : a.aliases()) EXPECT_GE(a.manufacturerById(alias.manufacturerId), 0) << alias.name;
}

TEST_F(PartsLibrary, TwoFreshServicesAnswerTheSame) {
  // A second Server, built the same way, has to answer byte for byte like the fixture's one. It is
  // reached through its own CA file, and only the Authorization header is sent to it.
  sandbox::Server second;
  ASSERT_TRUE(second.start());
  httplib::SSLClient cli2("127.0.0.1", second.port());
  cli2.set_ca_cert_path(second.caFile().c_str());
  cli2.enable_server_certificate_verification(true);
  const httplib::Headers h2 = {{"Authorization", "Bearer " + second.backend().issueUserToken()}};
  // The limit of 100000 keeps the capacitor search clear of the 409 that an over-full result gets.
  const std::string search = searchBody(100000, {filter("category", "equals", "Capacitor")});
  struct {
    const char* method;
    std::string path, body;
  } rows[] = {{"GET", api("manufacturers"), ""},
              {"POST", api("parts", "fields/extendedMatches"), search},
              {"GET", api("manufacturers", "aliases"), ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto mine = send(row.method, row.path, row.body);
    auto theirs = std::string(row.method) == "GET" ? cli2.Get(row.path, h2) : cli2.Post(row.path, h2, row.body, "application/json");
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(mine->status, 200);
    // More than 1000 bytes, so two empty or error bodies cannot pass as equal.
    EXPECT_GT(mine->body.size(), 1000u);
    EXPECT_EQ(mine->body, theirs->body);
  }
}

// ---- access ----

TEST_F(PartsLibrary, EveryRouteWantsTheTenantsUserToken) {
  sandbox::Backend& b = server.backend();
  const std::string machine = b.issueMachineToken();
  const std::string expired = b.issueUserToken();
  // A valid user token, made stale before use.
  b.expireToken(expired);
  // Authentication failures give 401. A valid token asked about another tenant, an unknown route
  // or a path without a tenant gives 404.
  struct {
    const char* name;
    httplib::Headers headers;
    std::string path;
    int status;
  } rows[] = {
      {"no token", {}, api("manufacturers"), 401},
      {"machine token", {{"Authorization", "Bearer " + machine}}, api("manufacturers"), 401},
      {"expired user token", {{"Authorization", "Bearer " + expired}}, api("manufacturers"), 401},
      {"unknown token", {{"Authorization", "Bearer forged"}}, api("manufacturers"), 401},
      {"other tenant", {{"Authorization", "Bearer " + token}}, "/tnd/api/v1/manufacturers/tenants/tenant-0002", 404},
      {"unknown route", {{"Authorization", "Bearer " + token}}, api("manufacturers", "nothing"), 404},
      {"no tenant", {{"Authorization", "Bearer " + token}}, "/tnd/api/v1/manufacturers", 404},
      {"user token", {{"Authorization", "Bearer " + token}}, api("manufacturers"), 200},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto res = cli->Get(row.path, row.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status) << res->body;
  }
  // A known path asked with the wrong method gives 405 rather than 404.
  auto res = cli->Delete(api("parts", "fields/extendedMatches"), tenantHeaders());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);

  // The correlation id is echoed both on success and on a 401.
  for (const std::string& t : {token, std::string("forged")}) {
    res = cli->Get(api("parts", "cpns/usage"), {{"Authorization", "Bearer " + t}, {"X-Correlation-Id", "corr-42"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("X-Correlation-Id"), "corr-42") << "failures are traced too: " << res->status;
  }
}

TEST_F(PartsLibrary, ScriptedRepliesStillWinOverTheCatalogue) {
  sandbox::Reply scripted;
  scripted.body = R"([{"id":"scripted","keyValues":[]}])";
  // A scripted reply matched by method and path pattern replaces the catalogue's answer, body and
  // all.
  server.script("POST", ".*/parts/tenants/[^/]+/fields/extendedMatches", scripted);
  auto res = send("POST", api("parts", "fields/extendedMatches"), searchBody(10, {}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, scripted.body);
  server.clearScripts();
  // Once the scripts are cleared, the real search runs with no filters and a limit of 10, and the
  // whole catalogue overflows it.
  EXPECT_EQ(status("POST", api("parts", "fields/extendedMatches"), searchBody(10, {})), 409)
      << "unscripted, the whole catalogue is more than ten parts";
}

// ---- searches ----

TEST_F(PartsLibrary, FindPartsAppliesFiltersAndAnswersTheAskedFields) {
  struct Row {
    const char* name;
    std::vector<std::string> filters;
    std::string extra;
    std::function<bool(const sandbox::Part&)> expected;
  };
  // The first seeded IC supplies a package, a maker and a part number for the rows below.
  const sandbox::Part& sample = partWith([](const sandbox::Part& p) { return p.category == "IC"; });
  const std::string pkgName = packageOf(sample).name;
  const std::string maker = makerOf(sample).id;
  const int makerIndex = sample.manufacturer;
  const int pkgIndex = sample.package;
  // Each row's expected set comes from the test's own predicate over the seeded parts, and the
  // service has to return exactly that set.
  const Row rows[] = {
      {"resistance between with kilo prefix",
       {filter("category", "equals", "resistor"), filter("resistance", "between", "", "k", "9.9", "10.1")},
       "",
       [](const sandbox::Part& p) { return p.category == "Resistor" && p.value > 9899 && p.value < 10101; }},
      {"capacitance at most 100 nF and 50 V or more",
       {filter("capacitance", "lessOrEqual", "100", "n"), filter("voltage", "greaterOrEqual", "50")},
       "",
       [](const sandbox::Part& p) { return p.category == "Capacitor" && p.value <= 100.0000001e-9 && p.voltage >= 50; }},
      {"pitch between 0.45 and 0.55 mm on QFN",
       {filter("pitch", "between", "", "m", "0.45", "0.55"), filter("package", "startsWith", "QFN")},
       "",
       [this](const sandbox::Part& p) {
         const sandbox::Package& k = packageOf(p);
         return k.pitch >= 450 && k.pitch <= 550 && k.name.compare(0, 3, "QFN") == 0;
       }},
      {"one maker by id and a description word",
       {filter("description", "contains", "ic ")},
       ",\"manufacturerId\":\"" + maker + "\"",
       [makerIndex](const sandbox::Part& p) {
         // The description match ignores case, so the test lowers the text before it looks for "ic
         // ".
         std::string d = p.description;
         for (char& c : d) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
         return p.manufacturer == makerIndex && d.find("ic ") != std::string::npos;
       }},
      {"one package by name", {}, ",\"packageId\":\"" + pkgName + "\"",
       [pkgIndex](const sandbox::Part& p) { return p.package == pkgIndex; }},
      {"part number prefix ignores case and separators", {},
       ",\"mpn\":\"" + PartsCatalogue::upper(sample.mpn.substr(0, 4)) + "\"",
       [&sample](const sandbox::Part& p) {
         std::string a, b = PartsCatalogue::upper(sample.mpn.substr(0, 4));
         for (char c : PartsCatalogue::upper(p.mpn))
           if (isalnum(static_cast<unsigned char>(c))) a += c;
         return a.compare(0, b.size(), b) == 0;
       }},
      {"unknown maker matches nothing", {}, ",\"manufacturerId\":\"NOSUCHMAKER\"",
       [](const sandbox::Part&) { return false; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::set<std::string> expected;
    for (const sandbox::Part& p : seeded.parts())
      if (row.expected(p)) expected.insert(p.guid);
    // The limit of 100000 keeps every row below the 409 for too many results.
    json::Value v = ok("POST", api("parts", "fields/extendedMatches"), searchBody(100000, row.filters, row.extra));
    ASSERT_TRUE(v.isArray());
    std::set<std::string> got;
    for (const json::Value& item : v.items) {
      // Ids and values are read through scalarText, which accepts them as strings or numbers.
      got.insert(scalarText(item, "id"));
      const json::Value* kv = item.find("keyValues");
      // One key/value pair per asked field, in the asked order.
      ASSERT_TRUE(kv && kv->items.size() == 2);
      const int index = seeded.partByGuid(scalarText(item, "id"));
      ASSERT_GE(index, 0);
      const sandbox::Part& p = seeded.parts()[static_cast<size_t>(index)];
      EXPECT_EQ(scalarText(kv->items[0], "key"), "mpn");
      EXPECT_EQ(scalarText(kv->items[0], "value"), p.mpn);
      EXPECT_EQ(scalarText(kv->items[1], "key"), "mcode");
      EXPECT_EQ(scalarText(kv->items[1], "value"), makerOf(p).id);
    }
    EXPECT_EQ(got, expected);
    // Every row except the unknown-maker one has to find something, so a predicate that matches
    // nothing cannot pass without a check.
    if (std::string(row.name).find("unknown") == std::string::npos) {
      EXPECT_FALSE(got.empty());
    }
  }
}

TEST_F(PartsLibrary, FindPartsLimitIsAHardLimitAndEmptyFieldNamesMeanTheDefaults) {
  // More crystals match than the limit of 5, so the search is refused with 409 instead of being
  // cut short, and the reply names the limit.
  const std::string body = searchBody(5, {filter("category", "equals", "Crystal")});
  auto res = send("POST", api("parts", "fields/extendedMatches"), body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_NE(res->body.find("\"resultsLimit\":5"), std::string::npos) << res->body;

  const sandbox::Part& p = partWith([](const sandbox::Part& x) { return x.category == "Fuse"; });
  // A part number and maker pair narrows the search to one part, and blank field names fall back
  // to mpn and mcode in that order.
  json::Value v = ok("POST", api("parts", "fields/extendedMatches"),
                     "{\"resultsLimit\":1,\"mpn\":\"" + p.mpn + "\",\"manufacturerId\":\"" + makerOf(p).id +
                         "\",\"fields\":[\"\",\"\"],\"filters\":[]}");
  ASSERT_EQ(v.items.size(), 1u);
  const json::Value& kv = *v.items[0].find("keyValues");
  ASSERT_EQ(kv.items.size(), 2u);
  EXPECT_EQ(scalarText(kv.items[0], "value"), p.mpn);
  EXPECT_EQ(scalarText(kv.items[1], "value"), makerOf(p).id);

  // Named fields are answered too: Package gives the package name and id gives the part's guid.
  v = ok("POST", api("parts", "fields/extendedMatches"),
         "{\"resultsLimit\":1,\"mpn\":\"" + p.mpn + "\",\"manufacturerId\":\"" + makerOf(p).id +
             "\",\"fields\":[\"Package\",\"id\"],\"filters\":[]}");
  ASSERT_EQ(v.items.size(), 1u);
  const json::Value& asked = *v.items[0].find("keyValues");
  ASSERT_EQ(asked.items.size(), 2u);
  EXPECT_EQ(scalarText(asked.items[0], "key"), "Package") << "keys come back as the client spelled them";
  EXPECT_EQ(scalarText(asked.items[0], "value"), packageOf(p).name);
  EXPECT_EQ(scalarText(asked.items[1], "value"), p.guid);
}

TEST_F(PartsLibrary, SearchesRefuseWhatTheyCannotApply) {
  const std::string parts = api("parts", "fields/extendedMatches");
  // Each row has to give 400 with a non-empty "error" member in a JSON body.
  struct {
    const char* name;
    std::string path, body;
  } rows[] = {
      {"not JSON", parts, "{\"resultsLimit\":10,"},
      {"not an object", parts, "[1,2]"},
      {"no limit", parts, R"({"fields":[],"filters":[]})"},
      {"zero limit", parts, searchBody(0, {})},
      {"limit as a word", parts, R"({"resultsLimit":"ten","filters":[]})"},
      {"unknown attribute", parts, searchBody(10, {filter("colour", "equals", "red")})},
      {"text predicate on a number", parts, searchBody(10, {filter("voltage", "contains", "5")})},
      {"number predicate on a text", parts, searchBody(10, {filter("mpn", "lessThan", "5")})},
      {"unknown predicate", parts, searchBody(10, {filter("voltage", "near", "5")})},
      {"between without bounds", parts, searchBody(10, {filter("voltage", "between", "5")})},
      {"between with one bound", parts, searchBody(10, {filter("voltage", "between", "", "", "1")})},
      {"between upside down", parts, searchBody(10, {filter("voltage", "between", "", "", "9", "1")})},
      {"value not a number", parts, searchBody(10, {filter("voltage", "equals", "five")})},
      {"unknown prefix", parts, searchBody(10, {filter("voltage", "equals", "5", "x")})},
      {"wrong category", parts, searchBody(10, {R"({"name":"voltage","category":"mechanical","predicate":"equals","value":"5"})"})},
      {"filter not an object", parts, searchBody(10, {"\"voltage\""})},
      {"unknown field", parts, R"({"resultsLimit":10,"fields":["colour"],"filters":[]})"},
      {"package search without limit", api("packages", "extendedMatches"), "[]"},
      {"package search with bad filter", api("packages", "extendedMatches") + "?resultsLimit=10",
       "[" + filter("resistance", "equals", "1") + "]"},
      {"extended search in an unknown format", api("parts", "extendedMatches") + "?format=yaml", searchBody(10, {})},
      {"customer search without limit", api("manufacturers", "customers/extendedMatches"), "[]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto res = send("POST", row.path, row.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
    json::Value v;
    EXPECT_TRUE(json::parse(res->body, v) && !scalarText(v, "error").empty()) << res->body;
  }
}

TEST_F(PartsLibrary, FindPackagesByGeometry) {
  // Three filters together: 32 leads, pitch 0.49 to 0.51 mm, and the family given in lower case.
  // The names that come back have to carry both the lead count and the 0.50 mm pitch.
  json::Value v = ok("POST", api("packages", "extendedMatches") + "?resultsLimit=1000",
                     "[" + filter("leadCount", "equals", "32") + "," + filter("pitch", "between", "", "m", "0.49", "0.51") +
                         "," + filter("family", "equals", "qfn") + "]");
  ASSERT_FALSE(v.items.empty());
  for (const json::Value& item : v.items) {
    const int k = seeded.packageByIdOrName(scalarText(item, "id"));
    ASSERT_GE(k, 0);
    EXPECT_EQ(seeded.packages()[static_cast<size_t>(k)].name, scalarText(item, "name"));
    EXPECT_EQ(scalarText(item, "name").compare(0, 7, "QFN-32_"), 0) << scalarText(item, "name");
    EXPECT_NE(scalarText(item, "name").find("_P0.50mm"), std::string::npos) << scalarText(item, "name");
  }
  // An empty filter list with a limit of 3 overflows, and a limit of 100000 returns every seeded
  // package.
  EXPECT_EQ(status("POST", api("packages", "extendedMatches") + "?resultsLimit=3", "[]"), 409);
  EXPECT_EQ(ok("POST", api("packages", "extendedMatches") + "?resultsLimit=100000", "[]").items.size(),
            seeded.packages().size());
}

TEST_F(PartsLibrary, ExtendedSearchIsGzipXmlWhenAskedAndJsonOtherwise) {
  // 16 with the M prefix is 16000000 hertz.
  const std::string body = searchBody(1000, {filter("category", "equals", "Crystal"), filter("frequency", "equals", "16", "M")});
  json::Value plain = ok("POST", api("parts", "extendedMatches"), body);
  ASSERT_FALSE(plain.items.empty());
  // JSON writes the frequency as a plain integer.
  for (const json::Value& p : plain.items) EXPECT_EQ(scalarText(*p.find("attributes"), "frequency"), "16000000");

  auto res = send("POST", api("parts", "extendedMatches") + "?format=xml", body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The body is declared gzip with no Content-Encoding, so the HTTP client hands over the
  // compressed bytes as they are.
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/gzip");
  EXPECT_FALSE(res->has_header("Content-Encoding")) << "the client inflates the body itself";
  ASSERT_GE(res->body.size(), 2u);
  // 0x1f 0x8b are the gzip magic bytes.
  EXPECT_EQ(static_cast<unsigned char>(res->body[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(res->body[1]), 0x8b);
  const std::string xml = gunzip(res->body);
  EXPECT_EQ(xml.compare(0, 5, "<?xml"), 0) << xml.substr(0, 200);
  EXPECT_NE(xml.find("<parts count=\"" + std::to_string(plain.items.size()) + "\">"), std::string::npos);
  EXPECT_EQ(count(xml, "<part "), plain.items.size());
  // The same frequency appears in exponent form in the XML.
  EXPECT_NE(xml.find("<attribute name=\"frequency\" value=\"1.6e+07\"/>"), std::string::npos);
  EXPECT_EQ(status("POST", api("parts", "extendedMatches") + "?format=xml", searchBody(2, {})), 409);
}

// ---- geometry, packages by name, metadata ----

TEST_F(PartsLibrary, GeometryByGuidsOrByPartNumbersDrawsEveryPad) {
  // A QFN part and a BGA part, so that both lead layouts are drawn.
  const sandbox::Part& qfn = partWith([this](const sandbox::Part& p) { return packageOf(p).family == "QFN"; });
  const sandbox::Part& bga = partWith([this](const sandbox::Part& p) { return packageOf(p).family == "BGA"; });
  // Two known guids and one unknown: each known part is drawn with one pad per lead, and the
  // unknown one is listed as unmatched. Here the format travels in a header, not the query.
  auto res = send("POST", api("parts", "exactMatches"), "{\"guids\":[\"" + qfn.guid + "\",\"" + bga.guid + "\",\"feedface\"]}",
                  {{"format", "xml"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  std::string xml = gunzip(res->body);
  EXPECT_EQ(count(xml, "<part "), 2u);
  EXPECT_EQ(count(xml, "<pad "), static_cast<size_t>(packageOf(qfn).leadCount + packageOf(bga).leadCount)) << xml.substr(0, 400);
  EXPECT_NE(xml.find("<package id=\"" + packageOf(qfn).id + "\""), std::string::npos);
  EXPECT_NE(xml.find("<unmatched guid=\"feedface\"/>"), std::string::npos);

  // A maker and part number pair finds the same QFN part.
  res = send("POST", api("parts", "exactMatches"),
             "{\"mpnMcodes\":[{\"mcode\":\"" + makerOf(qfn).id + "\",\"mpn\":\"" + qfn.mpn + "\"}]}", {{"format", "xml"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  xml = gunzip(res->body);
  EXPECT_NE(xml.find("<part id=\"" + qfn.guid + "\""), std::string::npos);

  json::Value v = ok("POST", api("parts", "exactMatches"), "{\"guids\":[\"" + qfn.guid + "\"]}", {{"format", "json"}});
  // In the JSON form, the pads sit under parts[0].package.pads.
  const json::Value& pads = *v.find("parts")->items[0].find("package")->find("pads");
  EXPECT_EQ(pads.items.size(), static_cast<size_t>(packageOf(qfn).leadCount));

  struct {
    const char* name;
    std::string body, format;
    // A malformed request gives 400; a well-formed one that names nothing known gives 404.
    int status;
  } errors[] = {{"nothing named", "{}", "xml", 400},
                {"guids not texts", "{\"guids\":[1]}", "xml", 400},
                {"pair without part number", "{\"mpnMcodes\":[{\"mcode\":\"X\"}]}", "xml", 400},
                {"unknown format", "{\"guids\":[\"" + qfn.guid + "\"]}", "pdf", 400},
                {"none known", "{\"guids\":[\"feedface\"]}", "xml", 404},
                {"maker that does not make it", "{\"mpnMcodes\":[{\"mcode\":\"NOSUCH\",\"mpn\":\"" + qfn.mpn + "\"}]}",
                 "xml", 404}};
  for (const auto& row : errors) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(status("POST", api("parts", "exactMatches"), row.body, {{"format", row.format}}), row.status);
  }
}

TEST_F(PartsLibrary, PackagesByNameOrIdentifier) {
  // Two packages, one asked by name and one by id, in a single request.
  const sandbox::Package& a = seeded.packages()[3];
  const sandbox::Package& b = seeded.packages()[seeded.packages().size() - 1];
  auto res = send("POST", api("packages", "matches") + "?format=xml",
                  "{\"names\":[\"" + a.name + "\",\"" + b.id + "\"]}", {{"Name", "kTRX"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string xml = gunzip(res->body);
  EXPECT_NE(xml.find("name=\"" + a.name + "\""), std::string::npos);
  EXPECT_NE(xml.find("id=\"" + b.id + "\""), std::string::npos);
  // Each package is drawn with all its pads.
  EXPECT_EQ(count(xml, "<pad "), static_cast<size_t>(a.leadCount + b.leadCount));

  struct {
    const char* name;
    std::string query, body;
    httplib::Headers headers;
    int status;
  } rows[] = {
      {"json form", "?format=json", "{\"names\":[\"" + a.name + "\"]}", {{"Name", "kTRX"}}, 200},
      {"short name of one package, blanks around", "?format=xml", "{\"names\":[\" SOIC-8 \"]}", {{"Name", "kTRX"}}, 200},
      {"short name of several packages", "?format=xml", "{\"names\":[\"QFN-32\"]}", {{"Name", "kTRX"}}, 404},
      {"blank name", "?format=xml", "{\"names\":[\" \"]}", {{"Name", "kTRX"}}, 400},
      {"unknown name", "?format=xml", "{\"names\":[\"" + a.name + "\",\"NOPE-99\"]}", {{"Name", "kTRX"}}, 404},
      {"empty name between separators", "?format=xml", "{\"names\":[\"" + a.name + "\",\"\"]}", {{"Name", "kTRX"}}, 400},
      {"no names", "?format=xml", "{\"names\":[]}", {{"Name", "kTRX"}}, 400},
      {"names not a list", "?format=xml", "{\"names\":\"x\"}", {{"Name", "kTRX"}}, 400},
      {"without the Name header", "?format=xml", "{\"names\":[\"" + a.name + "\"]}", {}, 400},
      {"unknown format", "?format=svg", "{\"names\":[\"" + a.name + "\"]}", {{"Name", "kTRX"}}, 400},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(status("POST", api("packages", "matches") + row.query, row.body, row.headers), row.status);
  }
}

TEST_F(PartsLibrary, MetadataListsTheAttributesTheSearchesAccept) {
  struct {
    std::string path;
    std::vector<std::string> names;
  } rows[] = {{api("parts", "definitions/filters"), {"mpn", "resistance", "capacitance", "voltage", "pitch", "leadCount"}},
              {api("packages", "definitions/metadata"), {"name", "family", "bodyX", "pitch", "leadCount"}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    json::Value v = ok("GET", row.path);
    std::set<std::string> names;
    for (const json::Value& d : v.items) {
      names.insert(scalarText(d, "name"));
      EXPECT_FALSE(scalarText(d, "guid").empty());
      EXPECT_TRUE(scalarText(d, "attributeType") == "text" || scalarText(d, "attributeType") == "number");
      EXPECT_FALSE(d.find("predicates")->items.empty());
    }
    for (const std::string& n : row.names) EXPECT_TRUE(names.count(n)) << n;
  }
}

// ---- reference data ----

TEST_F(PartsLibrary, ManufacturersAndAliasesListTheSeededRecords) {
  json::Value v = ok("GET", api("manufacturers"));
  // One record per seeded manufacturer, in seeded order.
  ASSERT_EQ(v.items.size(), seeded.manufacturers().size());
  for (size_t i = 0; i < v.items.size(); ++i) {
    SCOPED_TRACE(i);
    const json::Value& r = v.items[i];
    const sandbox::Manufacturer& m = seeded.manufacturers()[i];
    std::vector<std::string> keys;
    for (const auto& member : r.members) keys.push_back(member.first);
    // The member order is fixed, matching the key list here.
    EXPECT_EQ(keys, (std::vector<std::string>{"creationDate", "lastChangedDate", "guid", "id", "description", "owner",
                                              "changeOwner", "url", "email", "parent", "type", "systemAttributes",
                                              "userAttributes"}));
    EXPECT_EQ(scalarText(r, "guid"), m.guid);
    EXPECT_EQ(scalarText(r, "id"), m.id);
    EXPECT_EQ(scalarText(r, "description"), m.name);
    EXPECT_EQ(scalarText(r, "parent"), m.parent);
    EXPECT_EQ(r.find("creationDate")->number, m.created);
    EXPECT_LE(r.find("creationDate")->number, r.find("lastChangedDate")->number);
    // Dates are milliseconds since the epoch, and the change date is never earlier than the
    // creation date.
    EXPECT_GT(r.find("creationDate")->number, 1e12) << "milliseconds since the epoch";
    const json::Value& system = *r.find("systemAttributes");
    ASSERT_EQ(system.items.size(), 2u);
    // The first system attribute is the country.
    EXPECT_EQ(scalarText(system.items[0], "key"), "country");
    EXPECT_EQ(scalarText(system.items[0], "value"), m.country);
    for (const json::Value& a : system.items) EXPECT_FALSE(scalarText(a, "guid").empty());
  }

  json::Value all = ok("GET", api("manufacturers", "aliases"));
  // Aliases come back in seeded order; a customer member is present exactly when the alias belongs
  // to a customer.
  ASSERT_EQ(all.items.size(), seeded.aliases().size());
  for (size_t i = 0; i < all.items.size(); ++i) {
    const sandbox::ManufacturerAlias& a = seeded.aliases()[i];
    EXPECT_EQ(scalarText(all.items[i], "guid"), a.guid);
    EXPECT_EQ(scalarText(all.items[i], "manufacturerId"), a.manufacturerId);
    EXPECT_EQ(scalarText(all.items[i], "name"), a.name);
    const json::Value* customer = all.items[i].find("customer");
    EXPECT_EQ(customer != nullptr, !a.customerId.empty()) << a.name;
    if (customer) {
      EXPECT_EQ(scalarText(*customer, "id"), a.customerId);
    }
  }
  const std::string who = seeded.customers()[0].id;
  // A customer's listing holds shared aliases, with no customer, and that customer's own aliases,
  // never another customer's.
  for (const json::Value& a : ok("GET", api("manufacturers", "aliases/" + who)).items) {
    const json::Value* customer = a.find("customer");
    EXPECT_TRUE(customer == nullptr || scalarText(*customer, "id") == who) << scalarText(a, "name");
  }
}

// ---- validation ----

TEST_F(PartsLibrary, ManufacturerValidationFindsExactAliasAndNearNames) {
  // Manufacturer 7 is an arbitrary pick.
  const sandbox::Manufacturer& m = seeded.manufacturers()[7];
  std::string former, customerAlias, customerName;
  for (const auto& a : seeded.aliases()) {
    // former is the first shared alias with type "1"; customerAlias is the first alias that
    // belongs to a customer, and customerName is that customer's name.
    if (a.type == "1" && a.customerId.empty() && former.empty()) former = a.name;
    if (!a.customerId.empty() && customerAlias.empty()) {
      customerAlias = a.name;
      customerName = seeded.customers()[static_cast<size_t>(seeded.customerById(a.customerId))].name;
    }
  }
  ASSERT_FALSE(former.empty());
  std::string typo = m.name;
  // The third character is changed to 'x', or to 'y' when it already is 'x', so the name surely
  // differs.
  typo[2] = typo[2] == 'x' ? 'y' : 'x';
  const std::string formerMaker =
      seeded.aliases()[static_cast<size_t>(seeded.aliasByName(former, ""))].manufacturerId;
  // The customer alias is looked up under the customer whose name was found above, which gives the
  // maker it stands for.
  const std::string customerMaker =
      seeded.aliases()[static_cast<size_t>(seeded.aliasByName(customerAlias, seeded.customers()[static_cast<size_t>(seeded.customerByName(customerName))].id))].manufacturerId;
  struct {
    const char* name;
    std::string input;
    httplib::Headers headers;
    std::string matchType;
    bool valid;
    std::string firstMatch;
  } rows[] = {
      {"exact name", m.name, {}, "exact", true, m.id},
      {"exact name in other case", PartsCatalogue::upper(m.name), {}, "exact", true, m.id},
      {"identifier", m.id, {}, "exact", true, m.id},
      {"legal form added", m.name + ", Inc.", {}, "extended", true, m.id},
      {"former company name", former, {}, "extended", true, formerMaker},
      {"customer's own spelling", customerAlias, {{"customerName", customerName}}, "extended", true, customerMaker},
      {"customer's spelling without the customer", customerAlias, {}, "none", false, ""},
      {"typing error", typo, {}, "none", false, m.id},
      {"nothing like it", "Zzyzx Qwerty Holdings", {}, "none", false, ""},
      {"empty", "", {}, "none", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each input is one JSON string in an array, and each gets exactly one result.
    json::Value v = ok("POST", api("manufacturers", "validate"), "[" + json::quote(row.input) + "]", row.headers);
    ASSERT_EQ(v.items.size(), 1u);
    const json::Value& r = v.items[0];
    ASSERT_EQ(r.members.size(), 4u);
    // Clients pair the members up by position.
    EXPECT_EQ(r.members[0].first, "name");
    EXPECT_EQ(r.members[1].first, "matchType");
    EXPECT_EQ(r.members[2].first, "valid");
    EXPECT_EQ(r.members[3].first, "matches");
    EXPECT_EQ(scalarText(r, "name"), row.input);
    EXPECT_EQ(scalarText(r, "matchType"), row.matchType);
    EXPECT_EQ(flag(r, "valid"), row.valid);
    const json::Value& matches = *r.find("matches");
    // At most ten candidate makers per name.
    EXPECT_LE(matches.items.size(), 10u);
    if (row.firstMatch.empty()) {
      // Only the customer's alias asked without its customer may be invalid and still carry
      // candidates.
      if (!row.valid && std::string(row.name) != "customer's spelling without the customer") {
        EXPECT_TRUE(matches.items.empty());
      }
    } else {
      ASSERT_FALSE(matches.items.empty());
      EXPECT_EQ(scalarText(matches.items[0], "id"), row.firstMatch);
      EXPECT_FALSE(scalarText(matches.items[0], "description").empty());
    }
  }

  json::Value two = ok("POST", api("manufacturers", "validate"), "[" + json::quote(m.name) + "," + json::quote(former) + "]");
  EXPECT_EQ(two.items.size(), 2u);
  // The body has to be an array of strings, and an unknown customerId header gives 404.
  EXPECT_EQ(status("POST", api("manufacturers", "validate"), "{\"names\":[]}"), 400);
  EXPECT_EQ(status("POST", api("manufacturers", "validate"), "[1]"), 400);
  EXPECT_EQ(status("POST", api("manufacturers", "validate"), "[\"x\"]", {{"customerId", "CUST-NOPE"}}), 404);
}

// One BOM line case: the line object, a query suffix, the expected line type and maker match type,
// the expected first candidate and reason, and whether that candidate is recommended.
struct BomCase {
  const char* name;
  std::string line;   // one line object
  std::string query;  // after "matches"
  std::string type;
  std::string matchType;
  std::string firstCandidate;  // guid, "" when the first entry only explains
  std::string firstReason;
  bool recommended;
};

TEST_F(PartsLibrary, BomValidationMatchesLinesByPartNumberAndMaker) {
  // A part whose number only one maker uses, one that several use, and one with a packaging suffix.
  const sandbox::Part& unique = partWith([this](const sandbox::Part& p) {
    return seeded.partsWithMpn(p.mpn).size() == 1 && p.lifecycle == "active" && p.mpn.find('-') == std::string::npos;
  });
  const sandbox::Part& shared = partWith([this](const sandbox::Part& p) { return seeded.partsWithMpn(p.mpn).size() > 1; });
  // The last maker in index order that does not make the shared number.
  int otherMaker = 0;
  for (int k = 0; k < static_cast<int>(seeded.manufacturers().size()); ++k)
    if (seeded.partByMpn(shared.mpn, k) < 0) otherMaker = k;
  const sandbox::Manufacturer& maker = makerOf(unique);
  // The last shared alias of the unique part's maker.
  std::string alias;
  for (const auto& a : seeded.aliases())
    if (a.customerId.empty() && a.manufacturerId == maker.id) alias = a.name;
  std::string customerAlias, customerName;
  for (const auto& a : seeded.aliases())
    if (!a.customerId.empty() && customerAlias.empty()) {
      customerAlias = a.name;
      customerName = seeded.customers()[static_cast<size_t>(seeded.customerById(a.customerId))].name;
    }
  // An active, uniquely numbered part made by the maker behind the customer's alias.
  const sandbox::Part& byCustomerAlias = partWith([this, &customerAlias, &customerName](const sandbox::Part& p) {
    const int k = seeded.customerByName(customerName);
    const int a = seeded.aliasByName(customerAlias, seeded.customers()[static_cast<size_t>(k)].id);
    return makerOf(p).id == seeded.aliases()[static_cast<size_t>(a)].manufacturerId &&
           seeded.partsWithMpn(p.mpn).size() == 1 && p.lifecycle == "active";
  });
  const sandbox::Package& pkg = packageOf(unique);
  // Builds one BOM line with the given numbers and zero for every measure.
  auto line = [](const std::string& mpn, const std::string& manufacturer, const std::string& mcode = "",
                 const std::string& cpn = "C-1", const std::string& extra = "") {
    return "{\"cpn\":" + json::quote(cpn) + ",\"mpn\":" + json::quote(mpn) + ",\"manufacturer\":" + json::quote(manufacturer) +
           ",\"mcode\":" + json::quote(mcode) + extra +
           ",\"bodyX\":0,\"bodyXUppertol\":0,\"bodyXLowerTol\":0,\"bodyY\":0,\"bodyYUppertol\":0,\"bodyYLowerTol\":0,"
           "\"pitch\":0,\"pitchTol\":0,\"leadCount\":0}";
  };
  std::string lowerMpn = unique.mpn;
  for (char& c : lowerMpn) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const std::string customerQuery = "?customerName=" + httplib::detail::encode_query_param(customerName);
  const BomCase rows[] = {
      {"exact number and maker name", line(unique.mpn, maker.name), "", "exact", "exact", unique.guid, "", true},
      {"maker by identifier only", line(unique.mpn, "", maker.id), "", "exact", "exact", unique.guid, "", true},
      {"maker by shared alias", line(unique.mpn, alias), "", "exact", "extended", unique.guid, "", true},
      {"maker by the customer's alias", line(byCustomerAlias.mpn, customerAlias), customerQuery, "exact", "extended",
       byCustomerAlias.guid, "", true},
      {"number spelled differently", line(lowerMpn.substr(0, 3) + "-" + lowerMpn.substr(3) + "-TR", maker.name), "",
       "extended", "exact", unique.guid, "", true},
      {"accurate refuses the other spelling", line(lowerMpn.substr(0, 3) + "-" + lowerMpn.substr(3) + "-TR", maker.name),
       "?accurate=true", "none", "exact", "", "unfound_part", false},
      {"number of another maker", line(shared.mpn, seeded.manufacturers()[static_cast<size_t>(otherMaker)].name), "", "mpn",
       "exact", seeded.parts()[static_cast<size_t>(seeded.partsWithMpn(shared.mpn)[0])].guid, "unfound_part", false},
      {"no maker at all", line(unique.mpn, ""), "", "mpn", "none", unique.guid, "missing_manufacturer", true},
      {"unknown maker", line(unique.mpn, "Nobody Knows Ltd"), "", "mpn", "none", unique.guid, "invalid_manufacturer", true},
      {"unknown number on a known package", line("ZZ-NOT-A-PART", maker.name, "", "C-1", ",\"cadPackage\":\"" + pkg.name + "\""),
       "", "cad", "exact", "", "unfound_part", false},
      {"unknown number, nothing to go by", line("QQQQQQQQ", maker.name), "", "none", "exact", "", "unfound_part", false},
      {"a screw", line("SCREW-M3X6", ""), "", "invalid", "none", "", "screw", false},
      {"no numbers at all", line("", maker.name, "", ""), "", "invalid", "exact", "", "no_part_number", false},
      {"known part without the customer's number", line(unique.mpn, maker.name, "", ""), customerQuery, "no_cpn",
       "exact", unique.guid, "", true},
  };
  for (const BomCase& row : rows) {
    SCOPED_TRACE(row.name);
    // Every BOM request carries the Name and Version headers.
    json::Value v = ok("POST", api("parts", "matches") + row.query, "[" + row.line + "]",
                       {{"Name", "kTRX"}, {"Version", "3"}});
    ASSERT_EQ(v.items.size(), 1u);
    const json::Value& r = v.items[0];
    // A single line gets id "1" and parentId "0".
    EXPECT_EQ(scalarText(r, "id"), "1");
    EXPECT_EQ(scalarText(r, "parentId"), "0");
    EXPECT_EQ(scalarText(r, "type"), row.type);
    EXPECT_TRUE(kPartTypes.count(scalarText(r, "type")));
    const json::Value& mv = *r.find("manufacturerValidation");
    EXPECT_EQ(scalarText(mv, "matchType"), row.matchType);
    EXPECT_TRUE(kManufMatchTypes.count(scalarText(mv, "matchType")));
    const json::Value& candidates = *r.find("possibleParts");
    ASSERT_FALSE(candidates.items.empty());
    // At most 100 candidates per line.
    EXPECT_LE(candidates.items.size(), 100u);
    for (const json::Value& c : candidates.items) {
      EXPECT_TRUE(kStatuses.count(scalarText(c, "status"))) << scalarText(c, "status");
      EXPECT_TRUE(scalarText(c, "reason").empty() || kReasons.count(scalarText(c, "reason"))) << scalarText(c, "reason");
      // location may be null, which counts as empty here.
      const std::string location = c.find("location")->isNull() ? "" : scalarText(c, "location");
      EXPECT_TRUE(location.empty() || location == "site" || location == "vireo") << location;
    }
    const json::Value& first = candidates.items[0];
    if (!row.firstCandidate.empty()) {
      EXPECT_EQ(scalarText(first, "id"), row.firstCandidate);
    }
    if (row.type == "cad") {
      // A cad line offers only parts in the package the line named.
      for (const json::Value& c : candidates.items) EXPECT_EQ(scalarText(c, "pkgId"), pkg.id);
    }
    // Without an expected candidate, the first entry only explains itself, so its id is null.
    if (row.firstCandidate.empty() && row.type != "cad") {
      EXPECT_TRUE(first.find("id")->isNull());
    }
    EXPECT_EQ(scalarText(first, "reason"), row.firstReason);
    EXPECT_EQ(flag(first, "recommended"), row.recommended);
  }
}

TEST_F(PartsLibrary, BomValidationMarksDuplicatesAndChecksItsRequest) {
  const sandbox::Part& p = partWith([](const sandbox::Part& x) { return x.lifecycle == "active"; });
  const std::string name = makerOf(p).name;
  const std::string l = "{\"cpn\":\"A\",\"mpn\":\"" + p.mpn + "\",\"manufacturer\":" + json::quote(name) + "}";
  const std::string same = "{\"cpn\":\"B\",\"mpn\":\"" + p.mpn + "\",\"manufacturer\":\"\",\"mcode\":\"" + makerOf(p).id + "\"}";
  // The third line names the same part as the first through its mcode alone, so it is marked
  // duplicate with the first line as parent; line ids count from 1 in request order.
  json::Value v = ok("POST", api("parts", "matches"), "[" + l + ",{\"mpn\":\"QQQQQQQQ\"}," + same + "]", {{"Name", "kTRX"}});
  ASSERT_EQ(v.items.size(), 3u);
  EXPECT_EQ(scalarText(v.items[2], "id"), "3");
  EXPECT_EQ(scalarText(v.items[2], "type"), "duplicate");
  EXPECT_EQ(scalarText(v.items[2], "parentId"), "1");
  // The second line has no cpn, and the absent text is written as null.
  EXPECT_TRUE(v.items[1].find("cpn")->isNull()) << "absent texts come back as null";

  v = ok("POST", api("parts", "matches") + "?validateManufacturers=false",
         "[{\"mpn\":\"" + p.mpn + "\",\"manufacturer\":" + json::quote(name.substr(0, name.size() - 1)) + "}]", {{"Name", "kTRX"}});
  EXPECT_TRUE(v.items[0].find("manufacturerValidation")->find("matches")->items.empty())
      << "no candidate makers when the client does not want them checked";

  std::string many = "[";
  // One line more than a thousand.
  for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + "{\"mpn\":\"X" + std::to_string(i) + "\"}";
  many += "]";
  struct {
    const char* name;
    std::string query, body;
    httplib::Headers headers;
    int status;
  } rows[] = {
      {"empty list is fine", "", "[]", {{"Name", "kTRX"}}, 200},
      {"without the Name header", "", "[" + l + "]", {}, 400},
      {"not JSON", "", "[" + l, {{"Name", "kTRX"}}, 400},
      {"line not an object", "", "[\"x\"]", {{"Name", "kTRX"}}, 400},
      {"measure not a number", "", "[{\"mpn\":\"X\",\"bodyX\":\"wide\"}]", {{"Name", "kTRX"}}, 400},
      {"flag not a boolean", "?accurate=yes", "[" + l + "]", {{"Name", "kTRX"}}, 400},
      {"unknown customer", "?customerName=Nobody", "[" + l + "]", {{"Name", "kTRX"}}, 404},
      {"too many lines", "", many, {{"Name", "kTRX"}}, 409},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(status("POST", api("parts", "matches") + row.query, row.body, row.headers), row.status);
  }
}

// ---- edits that last ----

TEST_F(PartsLibrary, AliasesAddUpdateAndRemoveForTheLifeOfTheService) {
  // A part whose number only one maker uses, so the line type depends only on whether the maker
  // resolves.
  const sandbox::Part& p = partWith([this](const sandbox::Part& x) { return seeded.partsWithMpn(x.mpn).size() == 1; });
  const std::string maker = makerOf(p).id;
  const sandbox::Customer& customer = seeded.customers()[1];
  const std::string aliases = api("manufacturers", "aliases");
  // Sends one BOM line for that part with the given maker name and returns "type/matchType", or an
  // empty string when the reply has no lines.
  auto validate = [&](const std::string& name, const std::string& query = "") {
    json::Value v = ok("POST", api("parts", "matches") + query,
                       "[{\"cpn\":\"X\",\"mpn\":\"" + p.mpn + "\",\"manufacturer\":" + json::quote(name) + "}]", {{"Name", "kTRX"}});
    return v.items.empty() ? std::string() : scalarText(v.items[0], "type") + "/" + scalarText(*v.items[0].find("manufacturerValidation"), "matchType");
  };
  // Before the alias exists, the name does not resolve.
  EXPECT_EQ(validate("Shop Floor Name"), "mpn/none");

  // An empty guid lets the service assign one, 32 characters long.
  json::Value added = ok("POST", aliases,
                         R"({"guid":"","manufacturerId":")" + maker + R"(","type":"3","name":"Shop Floor Name"})");
  const std::string guid = scalarText(added, "guid");
  EXPECT_EQ(guid.size(), 32u);
  EXPECT_EQ(scalarText(added, "type"), "3");
  // Alias names are matched ignoring case.
  EXPECT_EQ(validate("shop floor name"), "exact/extended") << "the new alias resolves the maker";

  json::Value listed = ok("GET", aliases);
  size_t found = 0;
  for (const json::Value& a : listed.items)
    if (scalarText(a, "guid") == guid) {
      ++found;
      EXPECT_EQ(scalarText(a, "name"), "Shop Floor Name");
      EXPECT_EQ(scalarText(a, "manufacturerId"), maker);
      EXPECT_EQ(a.find("customer"), nullptr) << "shared aliases carry no customer";
    }
  EXPECT_EQ(found, 1u);

  // A customer's own alias is seen only with that customer.
  json::Value mine = ok("POST", aliases,
                        R"({"guid":"","manufacturerId":")" + maker + R"(","type":"2","customer":{"name":)" +
                            json::quote(customer.name) + R"(},"name":"Their Name"})");
  EXPECT_EQ(scalarText(*mine.find("customer"), "id"), customer.id);
  EXPECT_EQ(validate("Their Name"), "mpn/none");
  EXPECT_EQ(validate("Their Name", "?customerId=" + customer.id), "exact/extended");
  bool seen = false;
  for (const json::Value& a : ok("GET", aliases + "/" + customer.id).items) seen = seen || scalarText(a, "name") == "Their Name";
  EXPECT_TRUE(seen);
  seen = false;
  for (const json::Value& a : ok("GET", aliases + "/" + seeded.customers()[2].id).items) seen = seen || scalarText(a, "name") == "Their Name";
  EXPECT_FALSE(seen);

  struct {
    const char* name;
    const char* method;
    std::string path, body;
    int status;
  } rows[] = {
      {"same name again", "POST", aliases, R"({"manufacturerId":")" + maker + R"(","type":"0","name":"SHOP FLOOR NAME"})", 409},
      {"a maker's own name", "POST", aliases,
       R"({"manufacturerId":")" + maker + R"(","type":"0","name":)" + json::quote(seeded.manufacturers()[0].name) + "}", 409},
      {"same guid again", "POST", aliases, R"({"guid":")" + guid + R"(","manufacturerId":")" + maker + R"(","name":"Other"})", 409},
      {"unknown maker", "POST", aliases, R"({"manufacturerId":"NOSUCH","type":"0","name":"Other"})", 404},
      {"unknown customer", "POST", aliases,
       R"({"manufacturerId":")" + maker + R"(","type":"0","customer":{"id":"CUST-NOPE"},"name":"Other"})", 404},
      {"no name", "POST", aliases, R"({"manufacturerId":")" + maker + R"(","type":"0"})", 400},
      {"type not a number", "POST", aliases, R"({"manufacturerId":")" + maker + R"(","type":"one","name":"Other"})", 400},
      {"not JSON", "POST", aliases, "{", 400},
      {"update without guid", "PUT", aliases, R"({"manufacturerId":")" + maker + R"(","name":"Other"})", 400},
      {"update of an unknown alias", "PUT", aliases, R"({"guid":"feedface","manufacturerId":")" + maker + R"(","name":"Other"})", 404},
      {"aliases of an unknown customer", "GET", aliases + "/CUST-NOPE", "", 404},
      {"remove without a name", "DELETE", aliases + "?alias=&idType=name", "", 400},
      {"remove with an unknown id type", "DELETE", aliases + "?alias=Other&idType=colour", "", 400},
      {"remove naming another alias type", "DELETE", aliases + "?alias=Shop%20Floor%20Name&idType=1", "", 404},
      {"remove of an unknown alias", "DELETE", aliases + "?alias=Never%20Added&idType=name", "", 404},
      {"remove for an unknown customer", "DELETE", aliases + "?alias=Their%20Name&customer=Nobody&idType=name", "", 404},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(status(row.method, row.path, row.body), row.status);
  }

  // PUT by guid renames the alias, and the old name stops resolving.
  json::Value updated = ok("PUT", aliases, R"({"guid":")" + guid + R"(","manufacturerId":")" + maker + R"(","type":"3","name":"Line Name"})");
  EXPECT_EQ(scalarText(updated, "name"), "Line Name");
  EXPECT_EQ(validate("Shop Floor Name"), "mpn/none");
  EXPECT_EQ(validate("Line Name"), "exact/extended");

  // Deleting by name works with idType set to the alias's own type, here 3, or to name.
  EXPECT_EQ(status("DELETE", aliases + "?alias=Line%20Name&idType=3"), 200) << "by name and type";
  EXPECT_EQ(status("DELETE", aliases + "?alias=Line%20Name&idType=name"), 404) << "gone for good";
  EXPECT_EQ(validate("Line Name"), "mpn/none");
  // A customer's alias is removed only when its customer is named; this one is removed by guid.
  EXPECT_EQ(status("DELETE", aliases + "?alias=Their%20Name&idType=name"), 404) << "a customer's alias needs its customer";
  EXPECT_EQ(status("DELETE", aliases + "?alias=" + scalarText(mine, "guid") + "&customer=" +
                                 httplib::detail::encode_query_param(customer.name) + "&idType=guid"),
            200);
  // With both added aliases gone, the live count equals the seeded count again.
  EXPECT_EQ(server.backend().parts().catalogue().aliases().size(), seeded.aliases().size());
}

TEST_F(PartsLibrary, CustomersListAddAndTheirPartNumbers) {
  const std::string find = api("manufacturers", "customers/extendedMatches");
  // An empty filter list with a high limit lists every seeded customer in seeded order.
  json::Value all = ok("POST", find + "?resultsLimit=1000", "[]");
  ASSERT_EQ(all.items.size(), seeded.customers().size());
  for (size_t i = 0; i < all.items.size(); ++i) {
    EXPECT_EQ(scalarText(all.items[i], "id"), seeded.customers()[i].id);
    EXPECT_EQ(scalarText(all.items[i], "name"), seeded.customers()[i].name);
  }
  // Exactly one seeded customer matches this name filter.
  json::Value some = ok("POST", find + "?resultsLimit=1000", "[" + filter("name", "contains", "RAIL") + "]");
  ASSERT_EQ(some.items.size(), 1u);
  EXPECT_EQ(status("POST", find + "?resultsLimit=2", "[]"), 409);

  // The new customer is used below as one without registered numbers.
  EXPECT_EQ(status("POST", api("manufacturers", "customers"), R"({"id":"CUST-2001","name":"Brackwater Signalling"})"), 200);
  EXPECT_EQ(ok("POST", find + "?resultsLimit=1000", "[]").items.size(), seeded.customers().size() + 1);
  struct {
    const char* name;
    std::string body;
    int status;
  } rows[] = {{"same id", R"({"id":"cust-2001","name":"Someone Else"})", 409},
              {"same name", R"({"id":"CUST-2002","name":"Brackwater Signalling"})", 409},
              {"no name", R"({"id":"CUST-2003","name":""})", 400},
              {"not an object", R"(["CUST-2003"])", 400}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(status("POST", api("manufacturers", "customers"), row.body), row.status);
  }

  // Part numbers: only registered ones match, and every lookup counts as a use.
  const sandbox::CustomerPartNumber* known = nullptr;
  const sandbox::CustomerPartNumber* legacy = nullptr;
  for (const auto& e : seeded.customerPartNumbers())
    if (!known && !e.partGuid.empty()) known = &e;
  ASSERT_TRUE(known);
  for (const auto& e : seeded.customerPartNumbers())
    if (!legacy && e.partGuid.empty() && e.customerId == known->customerId) legacy = &e;
  ASSERT_TRUE(known && legacy);
  const std::string cpns = api("parts", "cpns/matches") + "?customerId=" + known->customerId;
  // The unregistered number is dropped, so two entries come back. The legacy one is present but
  // reports partExist false.
  json::Value v = ok("POST", cpns, "[\"" + known->cpn + "\",\"NOT-REGISTERED\",\"" + legacy->cpn + "\"]");
  ASSERT_EQ(v.items.size(), 2u);
  EXPECT_EQ(scalarText(v.items[0], "cpn"), known->cpn);
  EXPECT_EQ(scalarText(v.items[0], "guid"), known->partGuid);
  EXPECT_EQ(scalarText(v.items[0], "mpn"), known->mpn);
  EXPECT_EQ(scalarText(v.items[0], "manufacturerId"), known->manufacturerId);
  EXPECT_TRUE(flag(v.items[0], "partExist"));
  // Each lookup adds one to the request counter, and this one is the first.
  EXPECT_EQ(scalarText(v.items[0], "requests"), std::to_string(known->requests + 1));
  EXPECT_FALSE(flag(v.items[1], "partExist"));
  v = ok("POST", cpns, "[\"" + known->cpn + "\"]");
  EXPECT_EQ(scalarText(v.items[0], "requests"), std::to_string(known->requests + 2));
  // A customer without registered numbers gets an empty list, even for a number that another
  // customer owns.
  EXPECT_EQ(ok("POST", api("parts", "cpns/matches") + "?customerId=CUST-2001", "[\"" + known->cpn + "\"]").items.size(), 0u)
      << "another customer's number";
  EXPECT_EQ(status("POST", api("parts", "cpns/matches") + "?customerName=Nobody", "[]"), 404);
  EXPECT_EQ(status("POST", cpns, "{\"cpns\":[]}"), 400);

  struct {
    std::string query, body;
    int status;
  } usage[] = {{"?customerId=" + known->customerId, "true", 200},
               {"?customerName=Brackwater%20Signalling", "false", 200},
               {"?customerId=CUST-2001&customerName=" + httplib::detail::encode_query_param(seeded.customers()[0].name),
                "false", 200},  // the id decides
               {"?customerId=CUST-NOPE&customerName=" + httplib::detail::encode_query_param(seeded.customers()[0].name),
                "true", 200},
               {"?customerId=CUST-NOPE", "", 404},
               {"?customerName=Nobody", "", 404}};
  for (const auto& row : usage) {
    SCOPED_TRACE(row.query);
    auto res = send("GET", api("parts", "cpns/usage") + row.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status);
    if (row.status == 200) {
      EXPECT_EQ(res->body, row.body);
    }
  }
}

TEST_F(PartsLibrary, TemporaryPartsJoinTheCatalogue) {
  // A temporary part is described entirely in headers, with an empty body.
  const sandbox::Part& model = partWith([](const sandbox::Part& p) { return p.category == "Capacitor"; });
  const sandbox::Manufacturer& maker = seeded.manufacturers()[5];
  const sandbox::Package& pkg = seeded.packages()[10];
  const std::string temporary = api("parts", "temporary") + "/";
  // A temporary part can be made from a package id.
  json::Value byPackage = ok("POST", temporary, "",
                             {{"mpn", "TMP-1000"}, {"manufacturerId", maker.id}, {"packageId", pkg.id}, {"creator", "ada"}});
  EXPECT_EQ(scalarText(byPackage, "packageId"), pkg.id);
  EXPECT_EQ(scalarText(byPackage, "status"), "temporary");
  // A temporary part can also be made from an existing part, whose package it takes.
  json::Value byPart = ok("POST", temporary, "",
                          {{"mpn", "TMP-2000"}, {"manufacturerId", maker.id}, {"otherMpn", model.mpn},
                           {"otherManufacturerId", makerOf(model).id}});
  EXPECT_EQ(scalarText(byPart, "packageId"), packageOf(model).id);

  json::Value found = ok("POST", api("parts", "fields/extendedMatches"),
                         searchBody(10, {filter("lifecycle", "equals", "temporary")}, ",\"manufacturerId\":\"" + maker.id + "\""));
  // Both temporary parts of this maker are found, the package-made one first.
  ASSERT_EQ(found.items.size(), 2u);
  EXPECT_EQ(scalarText(found.items[0], "id"), scalarText(byPackage, "id"));
  found = ok("POST", api("parts", "fields/extendedMatches"),
             searchBody(10, {filter("capacitance", "equals", std::to_string(model.value * 1e12), "p")},
                        ",\"mpn\":\"TMP-2000\""));
  EXPECT_EQ(found.items.size(), 1u) << "a part made from another takes its values";

  json::Value bom = ok("POST", api("parts", "matches"),
                       "[{\"cpn\":\"T\",\"mpn\":\"TMP-1000\",\"manufacturer\":" + json::quote(maker.name) +
                           "},{\"cpn\":\"U\",\"mpn\":\"TMP-2000\",\"manufacturer\":" + json::quote(maker.name) + "}]",
                       {{"Name", "kTRX"}});
  ASSERT_EQ(bom.items.size(), 2u);
  // Each temporary part matches its BOM line exactly. A part made from a package waits for
  // approval, while one made from a part stays temporary, and both are located on site.
  const char* const statuses[] = {"wait_for_approval", "temporary"};  // made from a package / from a part
  for (size_t i = 0; i < 2; ++i) {
    const json::Value& candidate = bom.items[i].find("possibleParts")->items[0];
    EXPECT_EQ(scalarText(bom.items[i], "type"), "exact");
    EXPECT_EQ(scalarText(candidate, "status"), statuses[i]);
    EXPECT_EQ(scalarText(candidate, "location"), "site");
  }

  struct {
    const char* name;
    httplib::Headers headers;
    int status;
  } rows[] = {
      {"same part again", {{"mpn", "tmp-1000"}, {"manufacturerId", maker.id}, {"packageId", pkg.id}}, 409},
      {"a seeded part", {{"mpn", model.mpn}, {"manufacturerId", makerOf(model).id}, {"packageId", pkg.id}}, 409},
      {"unknown package", {{"mpn", "TMP-3000"}, {"manufacturerId", maker.id}, {"packageId", "NOPE"}}, 404},
      {"unknown maker", {{"mpn", "TMP-3000"}, {"manufacturerId", "NOSUCH"}, {"packageId", pkg.id}}, 404},
      {"unknown model part", {{"mpn", "TMP-3000"}, {"manufacturerId", maker.id}, {"otherMpn", "NOPE"}, {"otherManufacturerId", maker.id}}, 404},
      {"no part number", {{"manufacturerId", maker.id}, {"packageId", pkg.id}}, 400},
      {"neither package nor model", {{"mpn", "TMP-3000"}, {"manufacturerId", maker.id}}, 400},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(status("POST", temporary, "", row.headers), row.status);
  }
  // Only the two successful creations are added to the catalogue.
  EXPECT_EQ(server.backend().parts().catalogue().parts().size(), seeded.parts().size() + 2);
}

// ---- hostile input ----

TEST_F(PartsLibrary, MalformedBodiesAreRefusedAndTheServiceCarriesOn) {
  // Five thousand nested arrays.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::vector<std::string> bodies = {"", "{", "nul", "\"text\"", "[1,]", "{\"a\":1}x", deep,
                                           std::string("[\"\xFF\"]"), "{\"resultsLimit\":1e999}"};
  const std::vector<std::string> paths = {api("manufacturers", "validate"), api("parts", "exactMatches"),
                                          api("parts", "matches"), api("parts", "fields/extendedMatches"),
                                          api("packages", "extendedMatches") + "?resultsLimit=5",
                                          api("packages", "matches") + "?format=xml", api("parts", "cpns/matches"),
                                          api("manufacturers", "customers"), api("manufacturers", "aliases")};
  for (const std::string& path : paths) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(path + " <- " + body.substr(0, 20));
      // Every malformed body is refused with 400 on every JSON route, whatever headers it carries.
      auto res = send("POST", path, body, {{"Name", "kTRX"}, {"format", "xml"}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400) << res->body;
    }
  }
  // Five MiB of spaces is refused by size, with 413, before any parsing.
  auto res = send("POST", api("parts", "matches"), std::string(5 * 1024 * 1024, ' '), {{"Name", "kTRX"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // A text/plain content type is refused even when the body is valid JSON.
  res = cli->Post(api("manufacturers", "validate"), tenantHeaders(), "[\"x\"]", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400) << "bodies are JSON";
  // After all of this, the service still answers normally.
  EXPECT_EQ(ok("GET", api("manufacturers")).items.size(), seeded.manufacturers().size());
}

}  // namespace
