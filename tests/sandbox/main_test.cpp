/*
 * Runs the built sandbox executable as a child process and talks to it over HTTPS as a real client
 * would. The tests cover its startup banner, its command-line errors and exit codes, its state
 * folder and its fault injection. A test spawns the child and wraps it in a ChildGuard. It reads
 * banner lines from the child's stdout pipe and closes that pipe before any request is sent. The
 * serving tests start the child with --port 0 and take the port from the first banner line. Where
 * --ca-out is given, the client trusts only the CA file the child wrote there. The serving tests
 * end by signalling the child and expecting exit status 0.
 */
#include <httplib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "child_process.h"
#include "profile_archive.h"
#include "scratch_dir.h"
#include "state_folder.h"

namespace {

using sandbox_test::Child;
using sandbox_test::ChildGuard;
using sandbox_test::readLines;
using sandbox_test::spawn;
using sandbox_test::waitExit;

// What the sandbox process may take to start (a fresh CA, the seeded catalogues) or to end, on a loaded
// machine under the sanitizers: the waits end as soon as it has.
constexpr int kChildWaitMs = 30000;

// Pulls one string member out of a flat JSON reply.
std::string member(const std::string& body, const std::string& name) {
  // The search is for the name followed by a colon and an opening quote, so it finds only string
  // values written with no space after the colon.
  const std::string key = "\"" + name + "\":\"";
  size_t at = body.find(key);
  // An absent member gives an empty string.
  if (at == std::string::npos) return std::string();
  at += key.size();
  // The value runs to the next double quote, and no escapes are read; without a closing quote, it
  // runs to the end of the body.
  return body.substr(at, body.find('"', at) - at);
}

// Both ways of stopping are covered: SIGTERM in automatic sign-in, and SIGINT with --manual, which
// also drops "&auto=1" from the login address.
TEST(SandboxExecutable, ServesUntilSignalledAndExitsCleanly) {
  struct {
    int sig;
    bool manual;
  } rows[] = {{SIGTERM, false}, {SIGINT, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sig);
    const ScratchDir scratch("vireo-sandbox-main-test");
    const std::string caOut = scratch.file("ca.pem");
    std::vector<std::string> args = {"--port", "0", "--ca-out", caOut};
    if (row.manual) args.push_back("--manual");
    Child c = spawn(args);
    ChildGuard guard(c);
    ASSERT_GT(c.pid, 0);
    // Four banner lines, the first of which has to start at offset 0 with the listening address.
    std::string text = readLines(c.out, 4, kChildWaitMs);
    close(c.out);
    // The -1 records that the pipe is closed.
    c.out = -1;
    size_t at = text.find("listening on 127.0.0.1:");
    ASSERT_EQ(at, 0u) << text;
    // atoi stops at the first non-digit, so the rest of the first banner line is ignored.
    int port = std::atoi(text.c_str() + std::string("listening on 127.0.0.1:").size());
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    // The base URL has to appear as a whole line of its own, with a newline on both sides.
    EXPECT_NE(text.find("\nbase URL: " + base + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(caOut), std::string::npos) << text;

    httplib::SSLClient cli("127.0.0.1", port);
    cli.set_ca_cert_path(caOut.c_str());
    cli.enable_server_certificate_verification(true);
    cli.set_read_timeout(15);
    // Machine sign-in: the body "host-1" and the Name header yield a JSON reply whose "token" is
    // the machine bearer token.
    auto res = cli.Post("/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "host-1", "text/plain");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    // The machine token asks for the browser login address, whose query depends on --manual.
    res = cli.Get("/vez/api/v1/users-manager/login?source=TND",
                  {{"Authorization", "Bearer " + member(res->body, "token")}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(member(res->body, "loginUrl"), base + "/sandbox/login?app=TND" + (row.manual ? "" : "&auto=1"));

    // The row's signal has to end the process with status 0 within the wait.
    kill(c.pid, row.sig);
    EXPECT_EQ(waitExit(c.pid, kChildWaitMs), 0);
  }
}

// The executable is what the CLI and the demo talk to: a user who signed in reads the seeded parts library.
TEST(SandboxExecutable, ServesTheSeededPartsLibraryToASignedInUser) {
  // Follows the whole sign-in chain: machine token, then login address, then a 302 that carries a
  // code, then that code exchanged for a user's access token, which alone reads the parts library.
  const ScratchDir scratch("vireo-sandbox-parts-test");
  const std::string caOut = scratch.file("ca.pem");
  Child c = spawn({"--port", "0", "--ca-out", caOut});
  ChildGuard guard(c);
  ASSERT_GT(c.pid, 0);
  // Six banner lines, enough to reach both the parts library line and the DFM profiles line.
  std::string text = readLines(c.out, 6, kChildWaitMs);
  close(c.out);
  c.out = -1;
  ASSERT_EQ(text.find("listening on 127.0.0.1:"), 0u) << text;
  int port = std::atoi(text.c_str() + std::string("listening on 127.0.0.1:").size());
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  EXPECT_NE(text.find("\nparts library: " + base + "/tnd/api/v1/<resource>/tenants/tenant-0001 (20000 parts, 60 manufacturers"),
            std::string::npos)
      << text;

  httplib::SSLClient cli("127.0.0.1", port);
  cli.set_ca_cert_path(caOut.c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_read_timeout(15);
  auto res = cli.Post("/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "host-1", "text/plain");
  ASSERT_TRUE(res && res->status == 200);
  const httplib::Headers m2m = {{"Authorization", "Bearer " + member(res->body, "token")}};
  res = cli.Get("/vez/api/v1/users-manager/login?source=TND", m2m);
  ASSERT_TRUE(res && res->status == 200);
  // loginUrl is an absolute address; cutting off the base leaves the path for this same client.
  res = cli.Get(member(res->body, "loginUrl").substr(base.size()));  // redirects at once to the listener
  ASSERT_TRUE(res && res->status == 302);
  const std::string location = res->get_header_value("Location");
  // The code is taken as everything after "code=" in the redirect's Location.
  const std::string code = location.substr(location.find("code=") + 5);
  // The code goes back as the state parameter, with the machine token as bearer.
  res = cli.Get("/vez/api/v1/users-manager/token?state=" + code, m2m);
  ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
  const httplib::Headers user = {{"Authorization", "Bearer " + member(res->body, "accessToken")}};

  res = cli.Get("/tnd/api/v1/manufacturers/tenants/tenant-0001", user);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // A coarse count instead of a parse: the 60 manufacturers of the banner have to produce more
  // than 60 JSON objects.
  EXPECT_EQ(std::count(res->body.begin(), res->body.end(), '{') > 60, true) << res->body.substr(0, 200);
  res = cli.Get("/tnd/api/v1/parts/tenants/tenant-0001/cpns/usage", user);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "true");
  // The same route asked with the machine token is refused with 401.
  res = cli.Get("/tnd/api/v1/parts/tenants/tenant-0001/cpns/usage", m2m);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401) << "a machine token is not a user's";

  // The same user reads the company's DFM profiles and fetches one through its presigned address.
  EXPECT_NE(text.find("\nDFM profiles: " + base + "/vez/api/v1/dfmprofile/tenant-0001 (7 companies, 11 profiles)\n"),
            std::string::npos)
      << text;
  res = cli.Get("/vez/api/v1/dfmprofile/tenant-0001", user);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const std::string id = member(res->body, "DFMProfileId");
  // A profile's csfile route answers with a presigned address rather than the file itself.
  res = cli.Get("/vez/api/v1/dfmprofile/tenant-0001/" + id + "/csfile", user);
  ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "");
  // No Authorization header is sent here: the presigned address alone fetches the zip.
  res = cli.Get(member(res->body, "PresignedURL").substr(base.size()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");

  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitExit(c.pid, kChildWaitMs), 0);
}

TEST(SandboxExecutable, CommandLineErrors) {
  // stdout: the usage text for --help, the version line for --version, nothing else.
  struct {
    std::vector<std::string> args;
    int code;
    const char* stdoutStart;
  } rows[] = {{{"--help"}, 0, "usage: vireo-sandbox"},
              {{"--version"}, 0, "vireo-sandbox " VIREO_SANDBOX_VERSION "\n"},
              {{"--port", "70000"}, 2, ""},
              {{"--port", "x1"}, 2, ""},
              {{"--bogus"}, 2, ""},
              {{"--port"}, 2, ""},
              {{"--manual", "--bogus"}, 2, ""},
              {{"--browse"}, 2, ""},
              {{"--browse", "not an address"}, 1, ""},
              {{"--fault"}, 2, ""},
              {{"--fault", "GET ("}, 2, ""},
              {{"--fault", "GET /x mode=explode"}, 2, ""},
              {{"--fault", "GET /x status=503", "--fault", "GET /y"}, 2, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    Child c = spawn(row.args);
    ChildGuard guard(c);
    ASSERT_GT(c.pid, 0);
    std::string text = readLines(c.out, 100, kChildWaitMs);  // to end of output, so the child never meets a closed pipe
    close(c.out);
    c.out = -1;
    EXPECT_EQ(waitExit(c.pid, kChildWaitMs), row.code);
    // rfind with position 0 is a prefix test: it matches only at the start.
    if (*row.stdoutStart)
      EXPECT_EQ(text.rfind(row.stdoutStart, 0), 0u) << text;
    else
      EXPECT_EQ(text, "");
  }
}

// --state: what one process saved the next one serves; a folder others may write to is refused.
TEST(SandboxExecutable, StateFolderCarriesProfilesToTheNextProcess) {
  // A library Backend first writes the state folder with one profile beyond the seeded ones. Two
  // runs of the child then each have to serve it, which shows that a run does not lose what it
  // reads. Finally the folder is opened to everyone, and the child has to refuse it.
  const ScratchDir base("vireo-sandbox-state-test");
  const std::string dir = base.file("state");
  {
    sandbox::Backend edited;
    ASSERT_TRUE(edited.profiles().publish("tenant-0001", "Kept 2L", "kept-2l.zip",
                                          sandbox::archive::zip({{"kept-2l/", ""}, {"kept-2l/a.txt", "a\n"}}),
                                          sandbox::Sharing::Public));
    sandbox::StateFolder folder(dir);
    std::string why;
    // The order is required: the folder is checked as usable, then locked with a 1000 wait, then
    // saved, and the first failure stops the chain with its reason in why.
    ASSERT_TRUE(folder.usable(true, why) && folder.lock(true, 1000, why) && folder.save(edited.profiles(), why)) << why;
  }
  // The block above has already destroyed the Backend and the StateFolder before any child starts.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Child c = spawn({"--port", "0", "--state", dir});
    ChildGuard guard(c);
    ASSERT_GT(c.pid, 0);
    const std::string text = readLines(c.out, 8, kChildWaitMs);
    close(c.out);
    c.out = -1;
    // Twelve profiles: the 11 seeded ones of the banner test plus the one published above.
    EXPECT_NE(text.find("(7 companies, 12 profiles)"), std::string::npos) << text;
    EXPECT_NE(text.find("\nstate: " + dir + "\n"), std::string::npos) << text;
    kill(c.pid, SIGTERM);
    EXPECT_EQ(waitExit(c.pid, kChildWaitMs), 0);
  }
  // A folder that others may write to has to be refused.
  chmod(dir.c_str(), 0777);
  Child c = spawn({"--port", "0", "--state", dir});
  ChildGuard guard(c);
  ASSERT_GT(c.pid, 0);
  const std::string text = readLines(c.out, 100, kChildWaitMs);
  close(c.out);
  c.out = -1;
  // Exit 1 with an empty stdout: the child stops before it prints any banner line.
  EXPECT_EQ(waitExit(c.pid, kChildWaitMs), 1);
  EXPECT_EQ(text, "") << "nothing served";
}

// A host's test run against the program: a fault given at start meets the client's first request, and
// one switched on through the admin API while it runs meets the next.
TEST(SandboxExecutable, FaultsFromTheCommandLineAndTheAdminApiMeetARealClient) {
  // The client closes TLS politely on a connection the sandbox reset: a write that must fail, not kill us.
  signal(SIGPIPE, SIG_IGN);
  const ScratchDir scratch("vireo-sandbox-fault-test");
  const std::string caOut = scratch.file("ca.pem");
  // The start-up fault answers the first machine sign-in once with 503 and a Retry-After of 2
  // seconds.
  Child c = spawn({"--port", "0", "--ca-out", caOut, "--fault",
                   "POST /tndservices/rest/users/token/users status=503 times=1 retryAfter=2"});
  ChildGuard guard(c);
  ASSERT_GT(c.pid, 0);
  std::string text = readLines(c.out, 8, kChildWaitMs);
  ASSERT_EQ(text.find("listening on 127.0.0.1:"), 0u) << text;
  int port = std::atoi(text.c_str() + std::string("listening on 127.0.0.1:").size());
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  EXPECT_NE(text.find("\nadmin page: " + base + "/sandbox/"), std::string::npos) << text;
  // The banner repeats each start-up fault, numbered, in the same form it was given.
  EXPECT_NE(text.find("\nfault #1: POST /tndservices/rest/users/token/users status=503 times=1 retryAfter=2\n"),
            std::string::npos)
      << text;

  httplib::SSLClient cli("127.0.0.1", port);
  cli.set_ca_cert_path(caOut.c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_read_timeout(15);
  auto res = cli.Post("/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "host-1", "text/plain");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->get_header_value("Retry-After"), "2");
  // times=1 has been used up, so the retry gets the normal 200 and a token.
  res = cli.Post("/tndservices/rest/users/token/users", {{"Name", "kTRX"}}, "host-1", "text/plain");
  ASSERT_TRUE(res && res->status == 200) << "the client's retry gets through";
  const httplib::Headers m2m = {{"Authorization", "Bearer " + member(res->body, "token")}};

  // Admin calls send the sandbox's own base address as Origin.
  const httplib::Headers own = {{"Origin", base}};
  // A fault added through the admin API answers 201 and, in reset mode, drops the connection of
  // the next matching request, so the client gets no reply at all.
  res = cli.Post("/sandbox/api/faults", own, R"({"method":"GET","path":"/vez/api/v1/users-manager/login","mode":"reset"})",
                 "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  ASSERT_EQ(res->status, 201) << res->body;
  res = cli.Get("/vez/api/v1/users-manager/login?source=TND", m2m);
  EXPECT_FALSE(res) << "the connection is reset";
  // DELETE on the faults collection removes the faults, and the login request after it succeeds
  // again.
  res = cli.Delete("/sandbox/api/faults", own);
  ASSERT_TRUE(res && res->status == 200);
  res = cli.Get("/vez/api/v1/users-manager/login?source=TND", m2m);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);

  // The journal saw each attempt as the client did.
  res = cli.Get("/sandbox/api/journal?path=/tndservices/");
  ASSERT_TRUE(res && res->status == 200);
  const size_t second = res->body.find("\"status\":200");
  const size_t first = res->body.find("\"status\":503");
  // The retry's 200 comes before the 503 in the body, so the journal lists the latest attempt
  // first.
  EXPECT_TRUE(second != std::string::npos && first != std::string::npos && second < first) << res->body;

  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitExit(c.pid, kChildWaitMs), 0);
}

}  // namespace
