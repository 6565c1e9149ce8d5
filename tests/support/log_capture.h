#ifndef LOG_CAPTURE_H
#define LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

// Collects the suite log lines written while it exists.
class LogCapture
{
public:
    struct Line
    {
        std::string kind;
        int level;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<Line> lines() const;
    std::vector<Line> ofKind(const std::string &kind) const;
    // True when any line contains text.
    bool contains(const std::string &text) const;
    // All lines joined, for failure messages and secret checks.
    std::string all() const;

private:
    static void observe(const char *kind, int level, const char *text, void *self);
    mutable std::mutex mMutex;
    std::vector<Line> mLines;
};

#endif // LOG_CAPTURE_H
