#ifndef TEST_BROWSER_H
#define TEST_BROWSER_H

#include <user_agent.h>

#include <QObject>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A browser registered for "https" and "http" with QDesktopServices: every
// page the library opens is browsed on a thread of its own, so the library's
// call returns at once as with a real browser.
class TestBrowser : public QObject
{
    Q_OBJECT
public:
    enum class Behaviour { Browse, Ignore };

    explicit TestBrowser(std::string caFile, Behaviour behaviour = Behaviour::Browse);
    ~TestBrowser() override;

    void setBehaviour(Behaviour behaviour) { mBehaviour = behaviour; }
    std::vector<std::string> openedUrls() const;
    std::vector<std::string> pages() const;   // final pages, in completion order
    std::vector<std::string> errors() const;
    // Waits until every page opened so far has been browsed.
    bool waitIdle(int timeoutMs);

public slots:
    void open(const QUrl &url);

private:
    std::string mCaFile;
    std::atomic<Behaviour> mBehaviour;
    mutable std::mutex mMutex;
    std::vector<std::string> mOpened;
    std::vector<std::string> mPages;
    std::vector<std::string> mErrors;
    std::vector<std::thread> mThreads;
    std::atomic<int> mBusy{0};
};

#endif // TEST_BROWSER_H
