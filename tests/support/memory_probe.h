#ifndef MEMORY_PROBE_H
#define MEMORY_PROBE_H

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

// Memory of this process as Linux reports it, in KiB; 0 where it cannot be read.
namespace ws_test {

// Resident set now (/proc/self/statm, second field, in pages).
inline long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Highest resident set so far (VmHWM of /proc/self/status).
inline long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            long kb = 0;
            fields >> kb;
            return kb;
        }
    }
    return 0;
}

// Starts the peak (VmHWM) afresh at the current resident set, so that a
// test sees its own peak rather than an earlier test's; false where Linux
// does not allow it.
inline bool resetPeakResident()
{
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return bool(clearRefs);
}

} // namespace ws_test

#endif // MEMORY_PROBE_H
