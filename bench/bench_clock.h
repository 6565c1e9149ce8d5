// CPU time of a benchmark: steadier than the wall clock on a shared machine.
#ifndef BENCH_CLOCK_H
#define BENCH_CLOCK_H

#include <sys/resource.h>

// User + system time in ms of this process (every thread), or of its
// waited-for children with RUSAGE_CHILDREN.
inline double cpuMs(int who = RUSAGE_SELF)
{
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

#endif
