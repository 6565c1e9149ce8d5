#ifndef EVENTUALLY_H
#define EVENTUALLY_H

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

// Polls condition until it holds or timeoutMs have passed: for what another
// thread does with no event to wait on.
inline bool eventually(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

#endif // EVENTUALLY_H
