// The sandbox service for the profile-transfer benchmark, in a process of its own so that neither
// side's memory figure holds the server. Uploads are processed at once (the first status poll
// reports them complete), so the library waits exactly its one pause before that poll. Archives up to
// 64 MiB are stored (the service's own bound is smaller than the benchmark's profiles).
// Writes "host", "ca" and "token" (a user access token of the default manufacturer account, for the
// baseline's own requests) as key=value lines to the file named by its argument, then serves until
// SIGINT or SIGTERM.
#include <sandbox.h>

#include <cstdio>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: profile_peer INFO-FILE\n");
        return 2;
    }
    sandbox::blockStopSignals();

    sandbox::Server server;
    server.backend().profiles().setProcessingPolls(0);
    server.backend().profiles().setMaxObjectBytes(64 * 1024 * 1024);
    if (!server.start()) {
        std::fprintf(stderr, "profile_peer: cannot listen\n");
        return 1;
    }
    {
        std::ofstream info(argv[1], std::ios::trunc);
        info << "host=" << server.hostPort() << "\n"
             << "ca=" << server.caFile() << "\n"
             << "tenant=" << server.backend().tenantId() << "\n"
             << "token=" << server.backend().issueUserTokenFor(server.backend().tenantId()) << "\n";
        if (!info.flush())
            return 1;
    }
    sandbox::waitForStopSignal();
    server.stop();
    return 0;
}
