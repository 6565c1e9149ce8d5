#include "call_memory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A "Name:   123 kB" line of /proc/self/status, in KiB; -1 when missing.
long statusKiB(const char *name)
{
    std::ifstream in("/proc/self/status");
    const std::string prefix = std::string(name) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

} // namespace

CallMemory::CallMemory()
{
    const char *wanted = std::getenv("WSCTL_PEAK_MEMORY");
    if (!wanted || std::strcmp(wanted, "1") != 0)
        return;
    // "5" restarts the peak (VmHWM) at the current resident set.
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    if (clearRefs)
        mStartKiB = statusKiB("VmRSS");
}

long long CallMemory::peakGrowthBytes() const
{
    const long peak = measured() ? statusKiB("VmHWM") : -1;
    if (peak < 0)
        return -1;
    return peak > mStartKiB ? (peak - mStartKiB) * 1024LL : 0;
}
