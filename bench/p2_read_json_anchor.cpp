// P2 anchor: Boost.PropertyTree's read_json alone on a reply body, read
// straight from its file.
//
// usage: p2_read_json_anchor FILE
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "bench_clock.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

// Counts nodes recursively with the root included: an object with two leaf members gives 3.
size_t nodes(const boost::property_tree::ptree &tree)
{
    size_t n = 1;
    for (const auto &child : tree)
        n += nodes(child.second);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: p2_read_json_anchor FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "p2 anchor: cannot read %s\n", argv[1]);
        return 1;
    }
    boost::property_tree::ptree tree;
    // The file is opened but not yet read, so the timing covers reading the stream as well as
    // parsing it.
    const double cpuStart = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    // read_json throws on bad JSON. The message is printed and the run exits with 1.
    try {
        boost::property_tree::read_json(in, tree);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "p2 anchor: %s\n", e.what());
        return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuMs() - cpuStart;
    std::printf("p2 anchor: read_json %.1f ms (CPU %.1f ms), %zu nodes\n", ms, cpu, nodes(tree));
    return 0;
}
