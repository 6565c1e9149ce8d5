// P2: validation of a large bill of materials through the flat C API, end to
// end to the C records, against the service the environment names (the
// script starts a sandbox that answers with a generated reply).
//
// usage: p2_bom_validation --write-body FILE [LINES]   writes the reply body
//        p2_bom_validation [LINES]                     validates LINES lines (default 3000)
#include "bench_clock.h"
#include "bench_signin.h"
#include "p2_body.h"

#include <gen_host.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Copies at most N-1 bytes and always terminates the array; a 40-byte field keeps at most 39
// characters.
template <size_t N>
void put(char (&field)[N], const std::string &text)
{
    std::strncpy(field, text.c_str(), N - 1);
    field[N - 1] = '\0';
}

} // namespace

int main(int argc, char **argv)
{
    // --write-body needs a file name, and the line count after it is optional (3000 by default).
    // This path needs neither the Qt application nor a sign-in.
    if (argc > 2 && std::strcmp(argv[1], "--write-body") == 0) {
        const int lines = argc > 3 ? std::atoi(argv[3]) : 3000;
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << validationReplyBody(lines);
        // Exits with 1 when the stream failed while writing.
        return out.flush() ? 0 : 1;
    }
    const int lines = argc > 1 ? std::atoi(argv[1]) : 3000;
    QCoreApplication app(argc, argv);
    if (const int status = benchSignIn()) {
        std::fprintf(stderr, "p2: sign-in failed: %d\n", status);
        return 1;
    }

    std::vector<webservices__part_data> input(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i) {
        webservices__part_data &p = input[size_t(i)];
        // Clearing each record first leaves every field not set below empty or zero.
        std::memset(&p, 0, sizeof p);
        put(p.cpn, "CPN-" + std::to_string(i * 7 + 3));
        put(p.mpn, "MPN-" + std::to_string(100000 + i));
        put(p.manufacturer, "Maker " + std::to_string(i % 400) + " Electronics");
        put(p.mcode, "M" + std::to_string(i % 400));
        put(p.description, "Resistor 0402");
        p.bodyX = 1000;
        p.bodyY = 500;
        p.leadCount = 2;
    }
    // parts points into the vector's storage, so the vector must outlive the call.
    webservices__bom_parts parts{input.data(), 0, lines};
    webservices__bom_validation_resp resp{};

    // The peak printed afterwards covers the whole process, so it is set against this figure,
    // taken just before the call.
    const long rssBefore = rssKiB();
    const double cpuStart = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    const int status = webservices__proxy_bom_validation(&parts, &benchConnectData(), &resp);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuMs() - cpuStart;
    // A zero status that returns no parts also counts as a failure.
    if (status != 0 || resp.num <= 0) {
        std::fprintf(stderr, "p2: validation failed: %d\n", status);
        return 1;
    }
    long candidates = 0;
    for (int i = 0; i < resp.num; ++i)
        candidates += resp.parts[i].num_candidates;
    std::printf("p2 pipeline: %d lines validated, %ld candidates, %.1f ms in webservices__proxy_bom_validation "
                "(CPU %.1f ms), RSS %ld KiB before the call, peak %ld KiB\n",
                resp.num, candidates, ms, cpu, rssBefore, peakRssKiB());
    // The candidates hang from the parts array, but only the array itself is freed here.
    gen__mem_free(resp.parts, 1, __FILE__, __LINE__);
    return 0;
}
