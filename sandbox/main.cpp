// vireo-sandbox: runs the loopback HTTPS peer with the built-in services until SIGINT or SIGTERM.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "state_folder.h"
#include "user_agent.h"

namespace {

// Goes to stdout for --help, and to stderr just before exiting with status 2 on an unknown or
// incomplete option.
void usage(FILE* out) {
  std::fprintf(out,
               "usage: vireo-sandbox [--port N] [--ca-out FILE] [--manual] [--account TENANT]\n"
               "                     [--reply METHOD PATH-REGEX FILE] [--state DIR] [--fault SPEC]...\n"
               "       vireo-sandbox --browse URL\n"
               "\n"
               "Serves the web services of the library on 127.0.0.1 over HTTPS with a test CA made at start:\n"
               "user management and tokens, the DFM-profile and company service with its presigned store,\n"
               "and a parts library, all with seeded data. Runs until SIGINT or SIGTERM.\n"
               "\n"
               "  --port N          listen on 127.0.0.1:N (default 0: any free port)\n"
               "  --ca-out FILE     also write the test CA certificate (PEM) to FILE\n"
               "  --manual          sign-in and sign-out pages wait for a click instead of redirecting at once\n"
               "  --account TENANT  automatic sign-ins sign in as that company's account (default tenant-0001,\n"
               "                    the manufacturer; tenant-0101 is a customer it permits)\n"
               "  --reply METHOD PATH-REGEX FILE\n"
               "                    answer matching requests with HTTP 200 and the JSON in FILE (repeatable)\n"
               "  --state DIR       keep the DFM-profile content in DIR between runs, as wsctl keeps its own\n"
               "                    (loaded at start, saved when stopped; DIR is made 0700 and refused when\n"
               "                    it is a link, another user's or writable by others; one process at a time)\n"
               "  --fault SPEC      switch a fault on from the start (repeatable). SPEC is\n"
               "                    \"METHOD PATH-REGEX [NAME=VALUE]...\", METHOD * for any; names:\n"
               "                    status=N (answer N instead of the services), delayMs=N, mode=cut|reset|\n"
               "                    stall|no-answer|cut-head|short, at=N (bytes before a stall or cut-head),\n"
               "                    times=N (then answer normally; default: always), retryAfter=S.\n"
               "                    E.g. --fault \"GET /vez/api/v1/dfmprofile/.* status=503 times=2 retryAfter=1\"\n"
               "                    The page https://127.0.0.1:PORT/sandbox/ and its API /sandbox/api/ show the\n"
               "                    journal and seeded data and switch faults on and off while running.\n"
               "  --browse URL      be the browser of an automatic sign-in: fetch URL, follow its redirects to\n"
               "                    the application's local listener, trusting the CA file that\n"
               "                    TND_SERVICE_CA_FILE names; for BROWSER=\"vireo-sandbox --browse\"\n"
               "  --help            show this text\n"
               "  --version         show the version and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool manual = false;
  std::string caOut;
  std::string account;
  std::string stateDir;
  struct FixedReply {
    std::string method, pattern, file;
  };
  std::vector<FixedReply> fixedReplies;
  std::vector<sandbox::FaultRule> faults;
  // Options are read left to right, and --help, --version and --browse end the process at once, so
  // any later arguments are never looked at. Exit status 2 marks a bad command line, and 1 a
  // failure to read, write, lock, listen or save.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("vireo-sandbox %s\n", VIREO_SANDBOX_VERSION);
      return 0;
    }
    // Browse mode starts no server. An unset TND_SERVICE_CA_FILE is passed on as an empty path,
    // and an empty result from browse counts as failure, with the reason in error.
    if (arg == "--browse" && i + 1 < argc) {
      const char* ca = std::getenv("TND_SERVICE_CA_FILE");
      std::string error;
      if (sandbox::browse(argv[i + 1], ca ? ca : "", 15000, &error).empty()) {
        std::fprintf(stderr, "vireo-sandbox: %s\n", error.c_str());
        return 1;
      }
      return 0;
    }
    if (arg == "--manual") {
      manual = true;
      continue;
    }
    // Only the names are kept here; the files are read after the server exists, so an unreadable
    // file is reported after every option was accepted.
    if (arg == "--reply" && i + 3 < argc) {
      fixedReplies.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
      i += 3;
      continue;
    }
    // ++i steps onto the spec before it is parsed, so the error message quotes the spec itself.
    if (arg == "--fault" && i + 1 < argc) {
      sandbox::FaultRule rule;
      std::string error;
      if (!sandbox::parseFaultFlag(argv[++i], rule, error)) {
        std::fprintf(stderr, "vireo-sandbox: bad --fault '%s': %s\n", argv[i], error.c_str());
        return 2;
      }
      faults.push_back(rule);
      continue;
    }
    // Each of these takes the following argument; when none is left, the test fails and the option
    // falls through to the unknown-option error.
    if ((arg == "--port" || arg == "--ca-out" || arg == "--account" || arg == "--state") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--state") {
        stateDir = value;
        continue;
      }
      if (arg == "--account") {
        account = value;
        continue;
      }
      if (arg == "--ca-out") {
        caOut = value;
        continue;
      }
      // strtol must consume the whole value and give 0 to 65535, so "", "80x", "-1" and "70000"
      // are refused; 0 asks for any free port.
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 0 || n > 65535) {
        std::fprintf(stderr, "vireo-sandbox: bad port '%s'\n", value.c_str());
        return 2;
      }
      port = static_cast<int>(n);
      continue;
    }
    std::fprintf(stderr, "vireo-sandbox: unknown or incomplete option '%s'\n", arg.c_str());
    usage(stderr);
    return 2;
  }

  // Runs before the Server is made or started, and pairs with waitForStopSignal below, where the
  // process waits for SIGINT or SIGTERM.
  sandbox::blockStopSignals();

  sandbox::Options options;
  options.port = port;
  sandbox::Server server(options);
  // Automatic sign-in is the default; --manual turns it off.
  server.backend().setAutoLogin(!manual);
  if (!account.empty() && !server.backend().setSignInAccount(account)) {
    std::fprintf(stderr, "vireo-sandbox: no account for company '%s'\n", account.c_str());
    return 2;
  }
  for (const FixedReply& fixed : fixedReplies) {
    // A file that cannot be opened leaves the input stream failed, which the check below catches,
    // while an empty file gives an empty body. Each reply keeps the Reply defaults of status 200
    // and Content-Type application/json.
    std::ifstream in(fixed.file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "vireo-sandbox: cannot read %s\n", fixed.file.c_str());
      return 1;
    }
    sandbox::Reply reply;
    reply.body = bytes.str();
    // script throws regex_error for a bad pattern, so the pattern is refused with status 2 before
    // anything listens.
    try {
      server.script(fixed.method, fixed.pattern, std::move(reply));
    } catch (const std::regex_error&) {
      std::fprintf(stderr, "vireo-sandbox: bad path pattern '%s'\n", fixed.pattern.c_str());
      return 2;
    }
  }
  // The state is this process's alone while it serves (waiting a little for another user to end).
  std::unique_ptr<sandbox::StateFolder> state;
  if (!stateDir.empty()) {
    std::error_code ec;  // made absolute without resolving links: a link is for the folder rule to refuse
    // When absolute fails, the path is used as given.
    const std::filesystem::path dir = std::filesystem::absolute(stateDir, ec).lexically_normal();
    state = std::make_unique<sandbox::StateFolder>(ec ? stateDir : dir.string());
    std::string why;
    // The folder must pass usable and be locked before anything is loaded from it; either refusal
    // ends the process with status 1.
    if (!state->usable(true, why) || !state->lock(true, 5000, why)) {
      std::fprintf(stderr, "vireo-sandbox: the state folder is refused: %s\n", why.c_str());
      return 1;
    }
    // A load failure is not fatal: the profiles keep their seeded content, and the reason goes to
    // stderr.
    if (!state->load(server.backend().profiles(), why))
      std::fprintf(stderr, "vireo-sandbox: %s; starting from the seeded state\n", why.c_str());
  }
  // Added before start, so the faults are in force for the first request.
  for (const sandbox::FaultRule& rule : faults) server.addFault(rule);  // checked when read
  if (!server.start()) {
    std::fprintf(stderr, "vireo-sandbox: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  // Written only after start succeeded. The file is truncated, and flush reports a failed open or
  // write, which ends the process with status 1.
  if (!caOut.empty()) {
    std::ofstream out(caOut, std::ios::binary | std::ios::trunc);
    out << server.caPem();
    if (!out.flush()) {
      std::fprintf(stderr, "vireo-sandbox: cannot write %s\n", caOut.c_str());
      return 1;
    }
  }
  // These lines appear only after start succeeded, so with port 0 hostPort shows the port actually
  // taken.
  std::printf("listening on %s\n", server.hostPort().c_str());
  std::printf("base URL: https://%s\n", server.hostPort().c_str());
  std::printf("sign-in: %s\n", manual ? "manual (open the login URL in a browser)" : "automatic redirects");
  // Names the --ca-out copy when one was written, otherwise the server's own CA file.
  std::printf("CA certificate: %s\n", caOut.empty() ? server.caFile().c_str() : caOut.c_str());
  {
    // The catalogue is held by value in this block only to count its parts, manufacturers,
    // packages and customers for the banner.
    const sandbox::PartsCatalogue seeded = server.backend().parts().catalogue();
    std::printf("parts library: https://%s/tnd/api/v1/<resource>/tenants/%s (%zu parts, %zu manufacturers, "
                "%zu packages, %zu customers)\n",
                server.hostPort().c_str(), server.backend().tenantId().c_str(), seeded.parts().size(),
                seeded.manufacturers().size(), seeded.packages().size(), seeded.customers().size());
  }
  {
    const sandbox::ProfileCatalogue seeded = server.backend().profiles().catalogue();
    std::printf("DFM profiles: https://%s/vez/api/v1/dfmprofile/%s (%zu companies, %zu profiles)\n",
                server.hostPort().c_str(), server.backend().tenantId().c_str(), seeded.companies().size(),
                seeded.profiles().size());
  }
  std::printf("admin page: https://%s/sandbox/ (API under /sandbox/api/)\n", server.hostPort().c_str());
  for (const sandbox::Server::Fault& f : server.faults()) std::printf("fault #%d: %s\n", f.id, f.rule.flag().c_str());
  if (state) std::printf("state: %s\n", state->dir().c_str());
  // stdout is flushed before blocking, so a reader on a pipe, where stdio buffers fully, sees the
  // banner without waiting for exit.
  std::fflush(stdout);

  // Blocks until SIGINT or SIGTERM; the state is saved only after stop returns.
  sandbox::waitForStopSignal();
  server.stop();
  std::string why;
  // A failed save still exits with status 1, after the server has already stopped.
  if (state && !state->save(server.backend().profiles(), why)) {
    std::fprintf(stderr, "vireo-sandbox: the state could not be saved: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
