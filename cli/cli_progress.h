// Progress of a profile transfer on standard error: a bar redrawn in place at a terminal, otherwise a
// few plain lines (each phase, then every quarter of the bytes), so logs of scripts stay short.
#ifndef CLI_PROGRESS_H
#define CLI_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class TransferMeter
{
public:
    // `what` names the transfer ("uploading", "downloading"); `waiting` what follows the last byte
    // ("processing" while the service checks an upload), "" for nothing.
    TransferMeter(std::FILE *to, std::string what, std::string waiting);
    ~TransferMeter();

    // The library's transfer observer: bytes done of total (total 0 or less: not known yet).
    void bytes(std::int64_t done, std::int64_t total);
    // A step before the bytes flow or after them ("packing", "processing").
    void phase(const std::string &name);
    // Ends the display; `ok` false leaves the last state standing as it was.
    void finish(bool ok);

    // Seconds from construction to the last byte reported (the transfer itself), 0 before any byte.
    double transferSeconds() const { return mTransferSeconds; }
    std::int64_t total() const { return mTotal; }

private:
    void draw(bool force);
    void line(const std::string &text);

    std::FILE *mTo;
    bool mTerminal;
    std::string mWhat, mWaiting, mPhase;
    std::int64_t mDone = 0, mTotal = 0;
    int mQuarterShown = -1;
    bool mOpenLine = false, mFinished = false;
    double mTransferSeconds = 0;
    std::chrono::steady_clock::time_point mStart, mLastDraw;
};

// "12.3 MB" style sizes for people.
std::string byteSize(std::int64_t bytes);

#endif // CLI_PROGRESS_H
