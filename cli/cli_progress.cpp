/*
 * TransferMeter takes the library's byte reports and explicit phase changes, and writes either a
 * bar redrawn in place or plain lines, depending on whether the stream was a terminal at
 * construction. bytes switches the phase to the transfer's name on its first report, records the
 * progress, and moves on to the waiting phase after the last byte. finish, which the destructor
 * also runs, closes an open bar line once and ignores every later call. byteSize formats the sizes
 * for both kinds of display.
 */
#include "cli_progress.h"

#include <unistd.h>

std::string byteSize(std::int64_t bytes)
{
    char buf[32];
    // Binary units: 1536 bytes gives "1.5 kB", 1048576 gives "1.0 MB".
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f kB", bytes / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024.0));
    return buf;
}

TransferMeter::TransferMeter(std::FILE *to, std::string what, std::string waiting)
    : mTo(to), mTerminal(isatty(fileno(to)) != 0), mWhat(std::move(what)), mWaiting(std::move(waiting)),
      mStart(std::chrono::steady_clock::now())
{
}

TransferMeter::~TransferMeter()
{
    finish(true);
}

void TransferMeter::phase(const std::string &name)
{
    if (mFinished || name == mPhase)
        return;
    mPhase = name;
    if (mTerminal)
        draw(true);
    else
        line("  " + name + " ...");
}

void TransferMeter::bytes(std::int64_t done, std::int64_t total)
{
    // Reports with an unknown total are ignored entirely, so no bar or percentage appears until a
    // positive total arrives.
    if (mFinished || total <= 0)
        return;
    if (mPhase != mWhat) {
        mPhase = mWhat;
        if (!mTerminal)
            line("  " + mWhat + " " + byteSize(total) + " ...");
    }
    mDone = done;
    mTotal = total;
    mTransferSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
    if (mTerminal) {
        draw(done >= total);
    } else {
        // Quarters done, from 0 to 4: 600 of 1000 bytes gives 2, printed as "50%". Each quarter is
        // printed once, and quarter 0 is never printed.
        const int quarter = static_cast<int>(done * 4 / total);
        if (quarter > mQuarterShown && quarter > 0) {
            mQuarterShown = quarter;
            line("    " + std::to_string(quarter * 25) + "% (" + byteSize(done) + ")");
        }
    }
    if (done >= total && !mWaiting.empty())
        phase(mWaiting);
}

void TransferMeter::finish(bool ok)
{
    if (mFinished)
        return;
    mFinished = true;
    if (mTerminal && mOpenLine) {
        // On success the bar line is erased; on failure a newline leaves it visible above the
        // error that follows.
        if (ok)
            std::fputs("\r\033[K", mTo);
        else
            std::fputs("\n", mTo);
        std::fflush(mTo);
    }
}

void TransferMeter::draw(bool force)
{
    const auto now = std::chrono::steady_clock::now();
    // Unforced redraws happen at most once every 100 ms; phase changes and the last byte force a
    // redraw.
    if (!force && now - mLastDraw < std::chrono::milliseconds(100))
        return;
    mLastDraw = now;
    std::string text = "  " + mPhase;
    if (mTotal > 0) {
        const int width = 30;
        // 250 of 1000 bytes fills 7 of the 30 cells, since integer division drops the half.
        const int filled = static_cast<int>(mDone * width / mTotal);
        text += " [" + std::string(static_cast<std::size_t>(filled), '#')
              + std::string(static_cast<std::size_t>(width - filled), '.') + "] " + byteSize(mDone) + " / "
              + byteSize(mTotal);
    }
    std::fprintf(mTo, "\r\033[K%s", text.c_str());
    std::fflush(mTo);
    mOpenLine = true;
}

void TransferMeter::line(const std::string &text)
{
    std::fprintf(mTo, "%s\n", text.c_str());
    std::fflush(mTo);
}
