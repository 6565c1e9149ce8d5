// A browser for sign-in tests of hosts without Qt: BROWSER names it, it is
// started detached with the page address, and it browses the sign-in round
// trip (trusting the CA of TND_SERVICE_CA_FILE).
#include <user_agent.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    const char *ca = std::getenv("TND_SERVICE_CA_FILE");
    std::string error;
    const std::string page = sandbox::browse(argv[1], ca ? ca : "", 15000, &error);
    if (page.empty()) {
        std::fprintf(stderr, "test-browser: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
