// Resident-memory growth during one library call, for benchmarks: with WSCTL_PEAK_MEMORY=1 in the
// environment, the profile transfer commands report how far the process's resident set rose above
// where it stood when the call began (Linux: the peak is restarted through /proc/self/clear_refs and
// read back as VmHWM). Off by default, and wherever Linux does not allow the restart.
#ifndef CLI_CALL_MEMORY_H
#define CLI_CALL_MEMORY_H

class CallMemory
{
public:
    CallMemory();  // the call begins

    bool measured() const { return mStartKiB >= 0; }
    // Highest resident set since construction minus the resident set then, in bytes; -1 unmeasured.
    long long peakGrowthBytes() const;

private:
    long mStartKiB = -1;
};

#endif // CLI_CALL_MEMORY_H
