// P1: sequential small tenant queries through the flat C API, each on a new
// connection, beside curl sending the same requests (Connection: close, TLS
// 1.2, sessions resumed) to the same embedded service.
//
// usage: p1_small_queries [COUNT [customers|manufacturers]]   (default 200 customers)
#include "bench_clock.h"
#include "bench_signin.h"

#include <sandbox.h>

#include <gen_host.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time in milliseconds, with a fraction; 1500 microseconds gives 1.5.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Set in main before any query runs. True sends the customers query and false the manufacturers
// query.
bool gCustomers = false;

// Both lists are freed with the returned count whatever the status, so repeated queries do not
// pile up allocations.
int customersQuery()
{
    char **names = nullptr, **ids = nullptr;
    int count = 0;
    const int status = webservices__proxy_get_all_customers(&names, &ids, &count);
    gen__str_list_text_free(&names, count);
    gen__str_list_text_free(&ids, count);
    return status;
}

int oneQuery()
{
    if (gCustomers)
        return customersQuery();
    // Zero-initialised, so the null check in the loop and the final free see null if the call
    // fills nothing in.
    webservices__manufacturers_resp r{};
    const int status = webservices__proxy_get_all_manufacturers(&r);
    // Each manufacturer's two attribute arrays are freed before the array that holds them.
    for (int i = 0; r.manufacturers && i < r.num; ++i) {
        gen__mem_free(r.manufacturers[i].systemAttributes.attributes, 1, __FILE__, __LINE__);
        gen__mem_free(r.manufacturers[i].userAttributes.attributes, 1, __FILE__, __LINE__);
    }
    gen__mem_free(r.manufacturers, 1, __FILE__, __LINE__);
    return status;
}

// For one request path: how many requests the service journaled, and how many of them resumed a
// TLS session.
struct Share
{
    size_t requests = 0, resumed = 0;
};

// Counts only entries whose path equals the given one, so requests to other paths in the journal
// do not change the share.
Share resumedShare(const std::vector<sandbox::JournalEntry> &journal, const std::string &path)
{
    Share s;
    for (const auto &e : journal) {
        if (e.path != path)
            continue;
        ++s.requests;
        s.resumed += e.tlsSessionReused ? 1 : 0;
    }
    return s;
}

// A curl config sending the library's last request count times, each on its own connection.
std::string writeCurlConfig(const sandbox::JournalEntry &sample, const std::string &hostPort, int count)
{
    // The process id in the name keeps runs that happen at the same time from writing one shared
    // config.
    const std::string path = "/tmp/p1_curl_" + std::to_string(getpid()) + ".cfg";
    std::ofstream out(path);
    for (const auto &h : sample.headers) {
        // Host and Content-Length are left for curl to write itself. Connection is replaced by
        // "close" below so that each URL opens a fresh connection.
        if (sandbox::equalsIgnoreCase(h.name, "Host") || sandbox::equalsIgnoreCase(h.name, "Connection")
            || sandbox::equalsIgnoreCase(h.name, "Content-Length"))
            continue;
        out << "header = \"" << h.name << ": " << h.value << "\"\n";
    }
    out << "header = \"Connection: close\"\n";
    out << "request = \"" << sample.method << "\"\n";
    if (!sample.body.empty()) {
        // The body goes to a side file that data-binary reads with "@", so curl sends it byte for
        // byte.
        std::ofstream(path + ".body", std::ios::binary) << sample.body;
        out << "data-binary = \"@" << path << ".body\"\n";
    }
    // One url/output pair per request. Combined with Connection: close, every transfer makes its
    // own TLS connection, and every reply is thrown away into /dev/null.
    for (int i = 0; i < count; ++i)
        out << "url = \"https://" << hostPort << sample.target << "\"\noutput = \"/dev/null\"\n";
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    // With no second argument, or any value other than "manufacturers", the customers query is
    // chosen.
    gCustomers = argc <= 2 || std::string(argv[2]) != "manufacturers";
    QCoreApplication app(argc, argv);

    sandbox::Server server;
    if (!server.start()) {
        std::fprintf(stderr, "p1: the sandbox did not start\n");
        return 1;
    }
    const std::string host = server.hostPort();
    // Every service host the library may contact is pointed at the one embedded sandbox.
    for (const char *name : {"USER_MANAGEMENT_SERVICE", "TND_SERVICE_HOST", "FABNET_M2M_HOST", "PCB_QUARIX_SERVICE_HOST"})
        setenv(name, host.c_str(), 1);
    setenv("TND_SERVICE_CA_FILE", server.caFile().c_str(), 1);
    if (const int status = benchSignIn()) {
        std::fprintf(stderr, "p1: sign-in failed: %d\n", status);
        return 1;
    }

    for (int i = 0; i < 5; ++i) // warm-up: first CA load, first handshake, code paths
        oneQuery();
    // Clearing the journal here keeps the warm-up requests out of the resumed-session share.
    server.clearJournal();

    // RUSAGE_SELF covers every thread of this process, and that includes the embedded service,
    // since it runs in this process.
    const double cpuStart = cpuMs(RUSAGE_SELF);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (const int status = oneQuery()) {
            std::fprintf(stderr, "p1: query %d failed: %d\n", i, status);
            return 1;
        }
    }
    const double libraryMs = msSince(start);
    const double libraryCpu = cpuMs(RUSAGE_SELF) - cpuStart;
    const std::vector<sandbox::JournalEntry> libJournal = server.journal();
    if (libJournal.empty()) {
        std::fprintf(stderr, "p1: the service saw no request\n");
        return 1;
    }
    // The library's last request is the template that curl replays, and its path picks which
    // journal entries both shares count.
    const sandbox::JournalEntry sample = libJournal.back();
    const Share lib = resumedShare(libJournal, sample.path);

    const std::string config = writeCurlConfig(sample, host, count);
    // HTTP/1.1 and a TLS version pinned to 1.2 make curl match the library's connections. The -w
    // option prints one line per transfer: status, total seconds and bytes downloaded.
    const std::string command = "curl -sS --http1.1 --tlsv1.2 --tls-max 1.2 --cacert '" + server.caFile()
        + "' -K '" + config + "' -w '%{http_code} %{time_total} %{size_download}\\n'";
    server.clearJournal();
    // RUSAGE_CHILDREN counts curl only once pclose has waited for it. The service's work during
    // the curl run is counted through this process.
    const double serverCpuStart = cpuMs(RUSAGE_SELF), curlCpuStart = cpuMs(RUSAGE_CHILDREN);
    const Clock::time_point curlStart = Clock::now();
    FILE *pipe = popen(command.c_str(), "r");
    double curlSum = 0;
    int ok = 0, code = 0;
    double t = 0;
    long replyBytes = 0;
    char row[256];
    std::string firstRow;
    while (pipe && std::fgets(row, sizeof row, pipe)) {
        if (firstRow.empty())
            firstRow = row;
        // Lines that do not hold three numbers, such as curl error text, are skipped. The first
        // line read is still kept for the failure message.
        if (std::sscanf(row, "%d %lf %ld", &code, &t, &replyBytes) != 3)
            continue;
        ok += code == 200;
        // time_total is in seconds, so 0.004 adds 4 ms to the sum.
        curlSum += t * 1000.0;
    }
    const int curlExit = pipe ? pclose(pipe) : -1;
    const double curlWallMs = msSince(curlStart);
    const double curlCpu = cpuMs(RUSAGE_SELF) - serverCpuStart + cpuMs(RUSAGE_CHILDREN) - curlCpuStart;
    std::remove(config.c_str());
    std::remove((config + ".body").c_str());
    const Share curl = resumedShare(server.journal(), sample.path);
    // The comparison stands only if curl exits with 0 and every one of the count transfers
    // answered 200.
    if (curlExit != 0 || ok != count) {
        std::fprintf(stderr, "p1: curl failed (exit %d, %d of %d answered 200; first: %s)\n", curlExit, ok, count,
                     firstRow.c_str());
        return 1;
    }

    // Averages per request: for example, 200 queries in 900 ms give 4.5 ms per request.
    const double lib1 = libraryMs / count, curl1 = curlSum / count, curlWall1 = curlWallMs / count;
    std::printf("P1 %d sequential queries (%s %s, %ld-byte reply), each on a new TLS 1.2 connection\n", count,
                sample.method.c_str(), sample.path.c_str(), replyBytes);
    std::printf("  library (flat C API)     : %8.3f ms/request   TLS resumed %zu/%zu\n", lib1, lib.resumed,
                lib.requests);
    std::printf("  anchor curl, sum of transfers: %8.3f ms/request   TLS resumed %zu/%zu\n", curl1, curl.resumed,
                curl.requests);
    std::printf("  anchor curl, process wall    : %8.3f ms/request\n", curlWall1);
    std::printf("  ratio library/curl: %.2fx (vs transfers), %.2fx (vs process wall); target <= 1.5x\n", lib1 / curl1,
                lib1 / curlWall1);
    // CPU spent by both sides (the embedded service's included on both), which the load of a shared
    // machine disturbs less than the wall clock.
    std::printf("  CPU, client + service: library %.3f ms/request, curl %.3f ms/request, ratio %.2fx\n",
                libraryCpu / count, curlCpu / count, libraryCpu / curlCpu);
    return 0;
}
