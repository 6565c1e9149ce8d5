/*
 * Registers observe with this object as its context, so suite log lines land in mLines until the
 * destructor clears the observer. observe and lines() share mMutex, and ofKind, contains and all
 * work on the copy lines() returns.
 */
#include "log_capture.h"

#include <gen_host.h>

LogCapture::LogCapture()
{
    gen__log_set_observer(&LogCapture::observe, this);
}

LogCapture::~LogCapture()
{
    gen__log_set_observer(nullptr, nullptr);
}

void LogCapture::observe(const char *kind, int level, const char *text, void *self)
{
    auto *capture = static_cast<LogCapture *>(self);
    std::lock_guard<std::mutex> lock(capture->mMutex);
    // A null kind or text is stored as an empty string, so later comparisons never touch a null
    // pointer.
    capture->mLines.push_back({kind ? kind : "", level, text ? text : ""});
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // A copy is returned under the lock, so callers can iterate without holding it while new lines
    // arrive.
    return mLines;
}

std::vector<LogCapture::Line> LogCapture::ofKind(const std::string &kind) const
{
    std::vector<Line> out;
    for (const Line &line : lines())
        if (line.kind == kind)
            out.push_back(line);
    return out;
}

bool LogCapture::contains(const std::string &text) const
{
    for (const Line &line : lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

std::string LogCapture::all() const
{
    std::string out;
    for (const Line &line : lines())
        out += line.kind + " " + line.text + "\n";
    return out;
}
