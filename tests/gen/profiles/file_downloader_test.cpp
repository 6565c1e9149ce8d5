#include "connection_probe.h"
#include "eventually.h"
#include "file_downloader.h"
#include "log_capture.h"
#include "request_data.h"
#include "sandbox_fixture.h"
#include "transfer_probes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

namespace {

std::string profileBytes(int size)
{
    std::string bytes;
    for (int i = 0; i < size; ++i)
        bytes += char((i * 131) & 0xff);
    return bytes;
}

class FileDownloaderTest : public SandboxTest
{
protected:
    RequestData download(char store, int timeoutMs = 5000)
    {
        RequestData d;
        d.accessToken = QStringLiteral("user-token-1");
        d.presignedUrl = QString::fromStdString("https://" + peer().hostPort() + "/bucket/Std.zip?" + kSecretQuery);
        d.filePath = QStringLiteral("downloadedCS");
        d.csFileName = QStringLiteral("Std.zip");
        d.requestFlag = store;
        d.downloadTimeout = timeoutMs;
        return d;
    }

    static constexpr const char *kSecretQuery = "X-Sig=SECRET-SIG-3&X-Exp=60";
    QObject owner;
};

// What arrives: one plain GET of the address as received, without a token.
TEST_F(FileDownloaderTest, PlainGetOfThePresignedAddress)
{
    peer().script("GET", ".*", replyWith(200, "bytes"));
    StoreProbe store;
    FileDownloader downloader(download(0), &owner, store.step());
    EXPECT_EQ(downloader.status(), 0);
    const sandbox::JournalEntry entry = onlyRequest();
    EXPECT_EQ(entry.method, "GET");
    EXPECT_EQ(entry.path, "/bucket/Std.zip");
    EXPECT_EQ(entry.query, kSecretQuery);
    EXPECT_FALSE(entry.hasHeader("Authorization"));
    EXPECT_EQ(downloader.data(), QByteArray("bytes"));
    EXPECT_EQ(store.calls, 0);
    EXPECT_EQ(downloader.parent(), &owner);
}

// Only https with a host is fetched: nothing connects, nothing is stored.
TEST_F(FileDownloaderTest, AddressesOtherThanHttpsAreNotFetched)
{
    ConnectionProbe probe;
    ASSERT_NE(probe.port(), 0);
    const std::string rows[] = {
        "http://" + probe.hostPort() + "/bucket/Std.zip?" + kSecretQuery,
        "ftp://" + probe.hostPort() + "/bucket/Std.zip",
        "file:///etc/hostname",
        "https:///bucket/Std.zip",
    };
    for (const std::string &address : rows) {
        for (char flag : {0, 1}) {
            SCOPED_TRACE(address + (flag ? " stored" : " kept"));
            RequestData d = download(flag);
            d.presignedUrl = QString::fromStdString(address);
            StoreProbe store;
            FileDownloader downloader(d, &owner, store.step());
            EXPECT_EQ(downloader.status(), 293120);
            EXPECT_TRUE(downloader.data().isEmpty());
            EXPECT_EQ(store.calls, 0);
            EXPECT_FALSE(probe.connected());
        }
    }
    EXPECT_TRUE(peer().journal().empty());
}

// Only a complete 200 is kept and stored; every other outcome stores
// nothing, keeps nothing and gives the executor's status. The signature
// never reaches the log.
TEST_F(FileDownloaderTest, OnlyACompleteReplyIsStored)
{
    const std::string bytes = profileBytes(6000);
    sandbox::Reply cut = replyWith(200, bytes);
    cut.mode = sandbox::Reply::Mode::CloseMidBody;
    sandbox::Reply stall;
    stall.mode = sandbox::Reply::Mode::NoAnswer;
    sandbox::Reply slow = replyWith(200, bytes);
    slow.delayMs = 1500;
    // A row that ends by the peer's doing has a limit that no connect, handshake
    // or reply on a loaded machine reaches; a row that ends by the time-out keeps
    // a short one, well inside the peer's stall or delay.
    constexpr int kAmpleMs = 30000;
    constexpr int kShortMs = 400;
    const struct {
        const char *name;
        sandbox::Reply reply;
        int storeStatus;
        int status;
        int storeCalls;
        const char *message;  // a log line the outcome writes
        int timeoutMs = kAmpleMs;
    } rows[] = {
        {"200 stored", replyWith(200, bytes), 0, 0, 1, ""},
        {"403", replyWith(403, "<Error><Msg>https://s.test/b?X-Sig=SECRET-SIG-3</Msg></Error>"), 0, 293118, 0,
         "HTTP error: 403"},
        {"404", replyWith(404, "no such key"), 0, 293107, 0, "HTTP error: 404"},
        {"500", replyWith(500, ""), 0, 293113, 0, "HTTP error: 500"},
        {"cut mid-body", cut, 0, 293106, 0, "HTTP reply incomplete"},
        {"stall past the time-out", stall, 0, 293109, 0, "FileDownloader: waiting time ....... ELAPSED", kShortMs},
        {"slow reply past the time-out", slow, 0, 293109, 0, "FileDownloader: waiting time ....... ELAPSED", kShortMs},
        {"empty 200", replyWith(200, ""), 0, 293111, 0, "FileDownloader: buffer ....... EMPTY"},
        {"store step fails", replyWith(200, bytes), 293121, 293121, 1, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        peer().script("GET", ".*", row.reply);
        StoreProbe store;
        store.status = row.storeStatus;
        LogCapture log;
        FileDownloader downloader(download(1, row.timeoutMs), &owner, store.step());
        EXPECT_EQ(downloader.status(), row.status);
        EXPECT_EQ(store.calls, row.storeCalls);
        if (row.status == 0) {
            EXPECT_EQ(store.data.toStdString(), bytes);
            EXPECT_EQ(store.folder, QStringLiteral("downloadedCS"));
            EXPECT_EQ(store.file, QStringLiteral("Std.zip"));
            EXPECT_FALSE(store.root.contains(QLatin1Char('\\')));
            EXPECT_EQ(downloader.data(), QByteArray("stored:downloadedCS/Std.zip"));
        } else {
            EXPECT_TRUE(downloader.data().isEmpty());
            EXPECT_TRUE(log.contains(row.message)) << log.all();
        }
        EXPECT_EQ(log.all().find("SECRET-SIG-3"), std::string::npos) << log.all();
    }
}

// A reply that comes after the time-out is not read, even while the downloader
// still exists and events run. The time-out covers the connection too: it is
// long enough for a loaded machine to have sent the request, and the peer waits
// longer than that after the request's arrival, so its reply always comes late.
TEST_F(FileDownloaderTest, ReplyAfterTheTimeOutIsNotRead)
{
    constexpr int kTimeoutMs = 1000;
    sandbox::Reply late = replyWith(200, "late bytes");
    late.delayMs = kTimeoutMs + 500;
    peer().script("GET", ".*", late);
    StoreProbe store;
    FileDownloader downloader(download(1, kTimeoutMs), &owner, store.step());
    EXPECT_EQ(downloader.status(), 293109);
    // A request written just before the time-out may still be on its way through the peer.
    ASSERT_TRUE(eventually([this] { return !peer().journal().empty(); }, 5000))
        << "the request did not reach the peer within the time-out";
    // Events run until the peer has sent its late reply, and a little past
    // that for its bytes to arrive.
    const auto spin = [](int ms) {
        QEventLoop wait;
        QTimer::singleShot(ms, &wait, &QEventLoop::quit);
        wait.exec();
    };
    const auto answered = [this] { return peer().journal().front().answeredAtMs > 0; };
    for (int waitedMs = 0; !answered() && waitedMs < 30000; waitedMs += 20)
        spin(20);
    EXPECT_TRUE(answered());
    spin(200);
    EXPECT_TRUE(downloader.data().isEmpty());
    EXPECT_EQ(store.calls, 0);
    EXPECT_EQ(downloader.status(), 293109);
}

// Without a time-out the wait lasts until the reply is there.
TEST_F(FileDownloaderTest, NoTimeOutWaitsForTheReply)
{
    sandbox::Reply slow = replyWith(200, "bytes");
    slow.delayMs = 300;
    peer().script("GET", ".*", slow);
    FileDownloader downloader(download(0, 0), &owner);
    EXPECT_EQ(downloader.status(), 0);
    EXPECT_EQ(downloader.data(), QByteArray("bytes"));
}

TEST_F(FileDownloaderTest, ProgressIsReported)
{
    const std::string bytes = profileBytes(700 * 1024);
    peer().script("GET", ".*", replyWith(200, bytes));
    ProgressReports progress;
    RequestData d = download(0);
    d.transferProgress = progress.observer();
    FileDownloader downloader(d, &owner);
    ASSERT_EQ(downloader.status(), 0);
    expectProgressOf(progress.reports, qint64(bytes.size()));
}

} // namespace
