/*
 * Registers as the QDesktopServices handler for https and http. open records each address and,
 * unless set to Ignore, browses it on a new thread with the peer's CA, keeping the final page or
 * the error. mBusy counts browses in flight for waitIdle, and the destructor joins every thread.
 */
#include "test_browser.h"

#include "eventually.h"

#include <QDesktopServices>

#include <chrono>

TestBrowser::TestBrowser(std::string caFile, Behaviour behaviour)
    : mCaFile(std::move(caFile)), mBehaviour(behaviour)
{
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

TestBrowser::~TestBrowser()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    for (std::thread &t : mThreads)
        t.join();
}

void TestBrowser::open(const QUrl &url)
{
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpened.push_back(address);
    }
    if (mBehaviour == Behaviour::Ignore)
        return;
    // Counted before the thread exists, so a waitIdle right after open cannot see zero too early.
    ++mBusy;
    std::lock_guard<std::mutex> lock(mMutex);
    mThreads.emplace_back([this, address] {
        std::string error;
        const std::string page = sandbox::browse(address, mCaFile, 10000, &error);
        {
            std::lock_guard<std::mutex> inner(mMutex);
            // An empty page counts as failure.
            if (page.empty())
                mErrors.push_back(error);
            else
                mPages.push_back(page);
        }
        // Decremented only after the result is stored, so an idle browser's pages() and errors()
        // include it.
        --mBusy;
    });
}

std::vector<std::string> TestBrowser::openedUrls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpened;
}

std::vector<std::string> TestBrowser::pages() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mPages;
}

std::vector<std::string> TestBrowser::errors() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrors;
}

bool TestBrowser::waitIdle(int timeoutMs)
{
    return eventually([this] { return mBusy == 0; }, timeoutMs);
}
