// vireo-sandbox: runs the loopback HTTPS peer with the built-in services until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "sandbox.h"

namespace {

void usage(FILE* out) {
  std::fprintf(out,
               "usage: vireo-sandbox [--port N] [--ca-out FILE] [--manual] [--account TENANT]\n"
               "  --port N          listen on 127.0.0.1:N (default 0: any free port)\n"
               "  --ca-out FILE     also write the test CA certificate (PEM) to FILE\n"
               "  --manual          sign-in and sign-out pages wait for a click instead of redirecting at once\n"
               "  --account TENANT  automatic sign-ins sign in as that company's account (default tenant-0001,\n"
               "                    the manufacturer; tenant-0101 is a customer it permits)\n"
               "  --help            show this text\n");
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool manual = false;
  std::string caOut;
  std::string account;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--manual") {
      manual = true;
      continue;
    }
    if ((arg == "--port" || arg == "--ca-out" || arg == "--account") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--account") {
        account = value;
        continue;
      }
      if (arg == "--ca-out") {
        caOut = value;
        continue;
      }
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

  // Block the stop signals before any thread exists so that only sigwait() below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sandbox::Options options;
  options.port = port;
  sandbox::Server server(options);
  server.backend().setAutoLogin(!manual);
  if (!account.empty() && !server.backend().setSignInAccount(account)) {
    std::fprintf(stderr, "vireo-sandbox: no account for company '%s'\n", account.c_str());
    return 2;
  }
  if (!server.start()) {
    std::fprintf(stderr, "vireo-sandbox: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  if (!caOut.empty()) {
    std::ofstream out(caOut, std::ios::binary | std::ios::trunc);
    out << server.caPem();
    if (!out.flush()) {
      std::fprintf(stderr, "vireo-sandbox: cannot write %s\n", caOut.c_str());
      return 1;
    }
  }
  std::printf("listening on %s\n", server.hostPort().c_str());
  std::printf("base URL: https://%s\n", server.hostPort().c_str());
  std::printf("sign-in: %s\n", manual ? "manual (open the login URL in a browser)" : "automatic redirects");
  std::printf("CA certificate: %s\n", caOut.empty() ? server.caFile().c_str() : caOut.c_str());
  {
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
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  server.stop();
  return 0;
}
