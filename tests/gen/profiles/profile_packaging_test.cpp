/*
 * Exercises packing a profile folder into an archive (upload side) and storing a downloaded
 * archive (download side), against real files under a per-test temporary directory. PackagingTest
 * derives every location from mTmp's path. It makes archive bytes through the host library or an
 * ArchiveBuilder inside scratch(), then removes scratch() again, so snapshots show only what a
 * test placed itself. Upload tests call packProfileFolder or packCsFolder and check the status,
 * the archive path, the logged error lines and that the source tree is unchanged. Download tests
 * go through store() and compare the data buffer, the stored name and snapshots of the directories
 * before and after.
 */
#include "archive_fixtures.h"
#include "env_guard.h"
#include "log_capture.h"
#include "profile_packaging.h"
#include "request_data.h"
#include "ws_status.h"

#include <gen_host.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace archive_test;

namespace {

// Turns a filesystem path into the QString form the packaging functions take, through its narrow
// string.
QString q(const fs::path &path)
{
    return QString::fromStdString(path.string());
}

// Inverse of q, for turning a returned archive or stored path back into a filesystem path.
fs::path p(const QString &path)
{
    return fs::path(path.toStdString());
}

// The same n and seed always give the same bytes, so a file such as randomBytes(20 << 20, 11) is
// identical on every run; only the low eight bits of each engine draw are kept.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 engine(seed);
    std::string bytes(n, '\0');
    for (char &c : bytes)
        c = char(engine() & 0xff);
    return bytes;
}

// Whole file as a QByteArray, so stored bytes can be compared with the bytes a test handed in.
QByteArray bytesOf(const fs::path &file)
{
    return QByteArray::fromStdString(readFile(file));
}

// The error lines of a log capture, texts only.
std::vector<std::string> errors(const LogCapture &log)
{
    // Only ERROR lines are kept, so a notice such as the "will be created" line of a first
    // download does not count when a test expects no errors.
    std::vector<std::string> texts;
    for (const auto &line : log.ofKind("ERROR"))
        texts.push_back(line.text);
    return texts;
}

// Fixture giving each test an empty temporary base folder, the paths below it, archive makers and
// the store() shortcut.
class PackagingTest : public ::testing::Test
{
public:  // rows of the tables build their archives through the fixture
    // Every path hangs off mTmp. root() is the download root store() passes, and downloads() is
    // root()/admPofiles/downloadedCS, the folder where stored files and unpacked folders appear.
    fs::path base() const { return p(mTmp.path()); }
    fs::path profiles() const { return base() / "profiles"; }
    fs::path root() const { return base() / "tmp"; }
    fs::path downloads() const { return root() / "admPofiles" / "downloadedCS"; }
    // Archive makers work here and remove it before returning, so it never shows up in a snapshot
    // of base().
    fs::path scratch() const { return base() / "scratch"; }

    // The upload's pack step on the host's folder profiles()/Acme.
    int packAcme() const
    {
        // Packs profiles()/Acme and returns only the status; the archive path it reports is
        // dropped.
        RequestData request;
        request.filePath = q(profiles());
        request.dfmProfileName = QStringLiteral("Acme");
        QString archivePath;
        return packProfileFolder(request, archivePath);
    }

    // A folder called name under scratch(), holding files, the archive of
    // which a test hands to the download side.
    fs::path scratchFolder(const std::string &name, const Tree &files)
    {
        // The folder's name becomes the archive's top folder, e.g. zipOf("p", ...) gives entries
        // under "p/", the folder the download side matches against the file name.
        const fs::path folder = scratch() / name;
        fs::create_directories(folder);
        for (const auto &entry : files)
            writeFile(folder / fs::u8path(entry.first), entry.second);
        return folder;
    }

    QByteArray zipOf(const std::string &name, const Tree &files)
    {
        const fs::path folder = scratchFolder(name, files);
        // Given the folder as both source and target, the call writes <folder>.zip beside it,
        // which the next line reads back; EXPECT rather than ASSERT lets the read run even on a
        // failed status.
        EXPECT_EQ(gen__fs_create_zip(folder.c_str(), folder.c_str()), 0);
        const QByteArray bytes = bytesOf(folder.string() + ".zip");
        // Removes the folder and the archive together, so a later snapshot sees neither.
        fs::remove_all(scratch());
        return bytes;
    }

    QByteArray tarOf(const std::string &name, const Tree &files)
    {
        const fs::path folder = scratchFolder(name, files);
        // Same scheme in tar mode: the archive is <folder>.tar beside the folder.
        EXPECT_EQ(gen__fs_tar(folder.c_str(), folder.c_str(), 0, GEN_FS_TAR_PACK), 0);
        const QByteArray bytes = bytesOf(folder.string() + ".tar");
        fs::remove_all(scratch());
        return bytes;
    }

    // Builds an archive entry by entry, for contents the host library would not produce, such as
    // climbing names, links or raw bytes.
    QByteArray built(ArchiveBuilder::Format format, const std::function<void(ArchiveBuilder &)> &build)
    {
        fs::create_directories(scratch());
        const fs::path file = scratch() / "built";
        {
            // The inner block ends the builder's lifetime after close(), before the file is read
            // back.
            ArchiveBuilder builder(file, format);
            build(builder);
            builder.close();
        }
        const QByteArray bytes = bytesOf(file);
        fs::remove_all(scratch());
        return bytes;
    }

    // Stores under root() in the fixed folder "downloadedCS". data is in and out: on success the
    // tests find it replaced by the stored path or unpacked folder, and storedName, when given,
    // receives the name.
    int store(QByteArray &data, const QString &fileName,
              ProfileStoreCaller caller = ProfileStoreCaller::ProfileRequest, QString *storedName = nullptr)
    {
        return storeDownloadedProfile(data, q(root()), QStringLiteral("downloadedCS"), fileName, caller, storedName);
    }

    // QTemporaryDir leaves names that are no text in the locale's encoding
    // behind; the byte-wise removal takes them too.
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(base(), ignored);
    }

    // Created with the fixture; its path is base() for every helper above.
    QTemporaryDir mTmp;
};

// ---- Upload side ---------------------------------------------------------

TEST_F(PackagingTest, ZipRoundTripKeepsEveryFile)
{
    // The folder holds an empty file, a non-ASCII name, a 20 MiB file two levels down and an empty
    // subfolder; each must come back unchanged after the round trip, the empty folder included.
    const fs::path folder = profiles() / "Acme";
    writeFile(folder / "rules.cfg", "min_trace=0.1\n");
    writeFile(folder / "empty.txt", "");
    writeFile(folder / fs::u8path(kNonAscii), "accent\n");
    writeFile(folder / "layers" / "top" / "large.bin", randomBytes(20 << 20, 11));
    fs::create_directories(folder / "layers" / "unused");
    const Tree before = snapshot(folder);

    RequestData request;
    request.filePath = q(profiles());
    request.dfmProfileName = QStringLiteral("Acme");
    QString archivePath;
    LogCapture log;
    // Packing writes Acme.zip beside the folder and reports that path; the folder itself must stay
    // as snapshotted.
    ASSERT_EQ(packProfileFolder(request, archivePath), 0);
    EXPECT_EQ(archivePath, q(profiles() / "Acme.zip"));
    EXPECT_TRUE(errors(log).empty()) << log.all();
    // formatName reads the archive's content, so this proves zip was used and not the tar
    // fallback.
    EXPECT_NE(formatName(p(archivePath)).find("ZIP"), std::string::npos);
    EXPECT_EQ(snapshot(folder), before) << "packing changed the folder";
    EXPECT_EQ(listNames(profiles()), (std::vector<std::string>{"Acme", "Acme.zip"}));

    // Downloaded once more under a name that is taken, the archive is
    // unpacked and checked on its way.
    QByteArray first = bytesOf(p(archivePath));
    // The first store keeps the bytes as Acme.zip; the second, under the same name, collides and
    // is unpacked, renamed and repacked as Acme+1.zip.
    ASSERT_EQ(store(first, QStringLiteral("Acme.zip")), 0);
    QByteArray second = bytesOf(p(archivePath));
    ASSERT_EQ(store(second, QStringLiteral("Acme.zip")), 0);
    const fs::path out = base() / "out";
    fs::create_directories(out);
    // Extracting the repacked archive with the host library must give folder Acme+1 with exactly
    // the original tree.
    ASSERT_EQ(gen__fs_tar((downloads() / "Acme+1.zip").c_str(), out.c_str(), 0, GEN_FS_ZIP_EXTRACT), 0);
    EXPECT_EQ(snapshot(out / "Acme+1"), before);
}

TEST_F(PackagingTest, TarWhenZipCannotHoldTheFolder)
{
    // The two pack functions differ only in the wording of their fallback message ("archive"
    // versus "pack").
    struct Row {
        const char *name;
        std::function<int(const RequestData &, QString &)> pack;
        const char *expectedError;
    };
    const Row rows[] = {
        {"profile folder", packProfileFolder,
         "Could not compress folder \"%s\" in zip-format! Try to archive in tar-formart ......."},
        {"constraint-set folder", packCsFolder,
         "Could not compress folder \"%s\" in zip-format! Try to pack in tar-formart ......."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = profiles() / "Acme";
        writeFile(folder / "rules.cfg", "x");
        // A named pipe: tar can record it, zip cannot.
        ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
        RequestData request;
        request.filePath = q(profiles());
        request.dfmProfileName = request.csFileName = QStringLiteral("Acme");
        QString archivePath;
        LogCapture log;
        // Status 0 despite an ERROR line: the zip attempt is logged as failed and the tar fallback
        // succeeds, so the reported path ends in ".tar".
        ASSERT_EQ(row.pack(request, archivePath), 0);
        EXPECT_EQ(archivePath, q(profiles() / "Acme.tar"));
        char expected[512];
        // The expected message is the row's format with the folder's full path put in for %s.
        std::snprintf(expected, sizeof expected, row.expectedError, folder.c_str());
        EXPECT_EQ(errors(log), std::vector<std::string>{expected}) << log.all();
        // The fifo is recorded as an entry of its own beside the regular file, under the top
        // folder Acme.
        EXPECT_EQ(entryNames(p(archivePath)), (std::vector<std::string>{"Acme/", "Acme/pipe", "Acme/rules.cfg"}));
        // No half-written Acme.zip is left from the failed zip attempt.
        EXPECT_EQ(listNames(profiles()), (std::vector<std::string>{"Acme", "Acme.tar"}));
        // Cleared so the next row's mkfifo does not find the pipe already there.
        fs::remove_all(profiles());
    }
}

TEST_F(PackagingTest, PackingFailures)
{
    struct Row {
        const char *name;
        bool constraintSet;
        const char *folderName;
        std::function<void(const fs::path &profiles)> prepare;
        int status;
        std::vector<std::string> errorFormats;  // "%s" stands for the folder, "%p" for the profiles directory
    };
    // Builders of the profiles directory: a folder with one file, and the same folder with a
    // socket added, which the second table row and its constraint-set twin need to make both
    // formats fail.
    const auto withFolder = [](const fs::path &dir) { writeFile(dir / "Acme" / "a.txt", "a"); };
    const auto withSocket = [](const fs::path &dir) {
        writeFile(dir / "Acme" / "a.txt", "a");
        ASSERT_TRUE(makeSocket(dir / "Acme" / "s"));
    };
    // Rows cover a missing profiles directory, a missing named folder, an empty name, and a folder
    // neither format can hold, for both pack functions; an empty name is refused before the file
    // system is looked at.
    const Row rows[] = {
        {"profiles directory missing", false, "Acme", [](const fs::path &) {}, ws::ErrDirMissing,
         {"Error: ADM profiles directory \"%p\" does not exist!"}},
        {"profile folder missing", false, "Other", withFolder, ws::ErrDirMissing,
         {"Error: profile directory \"%s\" does not exist!"}},
        {"no profile name", false, "", withFolder, ws::ErrInternal, {"Not a plain file or folder name: \"\""}},
        {"neither format can hold the folder", false, "Acme", withSocket, ws::ErrCompress,
         {"Could not compress folder \"%s\" in zip-format! Try to archive in tar-formart .......",
          "\nCould not archive folder \"%s\" in tar-format!"}},
        {"constraint sets: profiles directory missing", true, "Acme", [](const fs::path &) {}, ws::ErrDirMissing,
         {"Error: ADM profiles directory \"%p\" does not exist!"}},
        {"constraint sets: folder missing", true, "Other", withFolder, ws::ErrDirMissing,
         {"Error: profile directory \"%s\" does not exist!"}},
        {"constraint sets: neither format", true, "Acme", withSocket, ws::ErrCompress,
         {"Could not compress folder \"%s\" in zip-format! Try to pack in tar-formart .......",
          "\nCould not pack folder \"%s\" in tar-format!"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared first so the rows for a missing profiles directory really find none.
        fs::remove_all(profiles());
        row.prepare(profiles());
        // Any failed pack must leave this tree as it was, without a stray Acme.zip or Acme.tar.
        const Tree before = snapshot(profiles());
        RequestData request;
        request.filePath = q(profiles());
        // Both name fields get the same value, so one row works for either pack function.
        request.dfmProfileName = request.csFileName = QString::fromUtf8(row.folderName);
        QString archivePath;
        LogCapture log;
        EXPECT_EQ((row.constraintSet ? packCsFolder : packProfileFolder)(request, archivePath), row.status);
        std::vector<std::string> expected;
        // format is taken by value so replacing marks does not touch the row; only the first %s
        // and first %p are replaced, e.g. "profile directory \"%s\"" with folder "Other" becomes
        // the full path of profiles()/Other.
        for (std::string format : row.errorFormats) {
            const std::string folder = (profiles() / row.folderName).string();
            for (const auto &[mark, value] : {std::pair{std::string("%s"), folder},
                                              std::pair{std::string("%p"), profiles().string()}}) {
                if (const size_t at = format.find(mark); at != std::string::npos)
                    format.replace(at, 2, value);
            }
            expected.push_back(format);
        }
        EXPECT_EQ(errors(log), expected) << log.all();
        EXPECT_EQ(snapshot(profiles()), before) << "a failed pack left something behind";
        // Even when both formats fail, the reported path is the zip path that was tried first.
        if (row.status == ws::ErrCompress) {
            EXPECT_EQ(archivePath, q(profiles() / "Acme.zip"));
        }
    }
}

// ---- Download side -------------------------------------------------------

TEST_F(PackagingTest, FirstDownloadIsStoredAsItCame)
{
    // Archive with top folder p, kept for comparing with what lands on disk.
    const QByteArray zip = zipOf("p", {{"a.txt", "a"}});
    QByteArray data = zip;
    QString storedName;
    LogCapture log;
    // With no earlier download, the bytes are written as p.zip unchanged, not unpacked; data and
    // storedName both become the stored file's full path.
    ASSERT_EQ(store(data, QStringLiteral("p.zip"), ProfileStoreCaller::ProfileRequest, &storedName), 0);
    EXPECT_EQ(data, QByteArray::fromStdString((downloads() / "p.zip").string()));
    EXPECT_EQ(storedName, q(downloads() / "p.zip"));
    EXPECT_EQ(bytesOf(downloads() / "p.zip"), zip);
    EXPECT_EQ(listNames(downloads()), std::vector<std::string>{"p.zip"});
    // downloads() did not exist: it is created and announced, and that notice is not an ERROR
    // line.
    EXPECT_TRUE(log.contains("Directory \"" + downloads().string() + "\" does not exist and will be created"))
        << log.all();
    EXPECT_TRUE(errors(log).empty()) << log.all();
}

TEST_F(PackagingTest, RepeatedZipIsRepackedUnderItsCollisionName)
{
    // A folder p the user unpacked earlier; storing must not touch it.
    writeFile(downloads() / "p" / "mine.txt", "unpacked earlier by the user");
    const Tree before = snapshot(downloads() / "p");
    QByteArray first = zipOf("p", {{"a.txt", "first"}});
    // Stored as p.zip, so the next p.zip collides.
    ASSERT_EQ(store(first, QStringLiteral("p.zip")), 0);

    QByteArray data = zipOf("p", {{"a.txt", "second"}, {"sub/b.txt", "b"}});
    QString storedName;
    LogCapture log;
    // The colliding download is unpacked, its top folder renamed to p+1 and repacked as p+1.zip,
    // which is what data and storedName then name.
    ASSERT_EQ(store(data, QStringLiteral("p.zip"), ProfileStoreCaller::ProfileRequest, &storedName), 0);
    const fs::path repacked = downloads() / "p+1.zip";
    EXPECT_EQ(data, QByteArray::fromStdString(repacked.string()));
    EXPECT_EQ(storedName, q(repacked));
    EXPECT_EQ(entryNames(repacked), (std::vector<std::string>{"p+1/", "p+1/a.txt", "p+1/sub/", "p+1/sub/b.txt"}));
    EXPECT_EQ(snapshot(downloads() / "p"), before);
    // Neither the renamed folder nor a set-aside folder nor a work folder remains.
    EXPECT_EQ(listNames(downloads()), (std::vector<std::string>{"p", "p+1.zip", "p.zip"}));
    EXPECT_TRUE(errors(log).empty()) << log.all();
}

// Entry names that are no text in the local encoding (raw bytes, as a
// damaged or foreign archive holds them) are unpacked like any other, and no
// private work folder outlives the download, whether the archive is unpacked
// in place or re-packed under a collision name.
TEST_F(PackagingTest, NamesThatAreNoTextLeaveNoWorkFolder)
{
    // Bytes that are not valid UTF-8, used once inside p and once as a stray entry beside it.
    const std::string raw = "\xff\xfe-raw.cfg";
    const struct
    {
        const char *name;
        ArchiveBuilder::Format format;
        const char *fileName;
        bool downloadedBefore;
        // placed is what downloads() must hold afterwards: the repacked p+1.zip for the zip row,
        // the unpacked folder p for the tar rows.
        const char *placed;
    } rows[] = {
        {"zip under a taken name", ArchiveBuilder::Zip, "p.zip", true, "p+1.zip"},
        {"tar", ArchiveBuilder::Tar, "p.tar", false, "p"},
        {"gzip tar", ArchiveBuilder::TarGz, "p.tar.gz", false, "p"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root());
        std::vector<std::string> expected = {row.placed};
        // Only the zip row stores a first copy, so its second download collides and is repacked
        // rather than kept as-is.
        if (row.downloadedBefore) {
            QByteArray first = zipOf("p", {{"a.txt", "first"}});
            ASSERT_EQ(store(first, QStringLiteral("p.zip")), 0);
            expected.push_back("p.zip");
        }
        QByteArray data = built(row.format, [&](ArchiveBuilder &a) {
            a.dir("p").file("p/a.txt", "a").file("p/" + raw, "inside").file(raw, "stray");
        });
        LogCapture log;
        // The listing compared next must hold nothing but the expected names, so the stray
        // top-level entry and any work folder would show up there.
        EXPECT_EQ(store(data, QString::fromUtf8(row.fileName)), 0) << log.all();
        // Sorted so the comparison does not depend on the order rows were added in.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listNames(downloads()), expected);
    }
}

TEST_F(PackagingTest, TarIsUnpackedBesideExistingFolders)
{
    struct Row {
        const char *name;
        const char *fileName;
        std::vector<std::string> existing;
        bool gzip;
        std::string expectedFolder;
    };
    // The folder taken is the lowest free p+n: {p, p+2} gives p+1. A p_Tmp folder does not block p
    // and is not counted as p, so {p_Tmp} still gives p.
    const Row rows[] = {
        {"first download", "p.tar", {}, false, "p"},
        {"folder taken", "p.tar", {"p"}, false, "p+1"},
        {"folder and first number taken", "p.tar", {"p", "p+1"}, false, "p+2"},
        {"gap in the numbers", "p.tar", {"p", "p+2"}, false, "p+1"},
        {"stale set-aside folder", "p.tar", {"p", "p_Tmp"}, false, "p+1"},
        {"stale set-aside folder alone", "p.tar", {"p_Tmp"}, false, "p"},
        {"gzip tar", "p.tar.gz", {"p"}, true, "p+1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root());
        for (const std::string &folder : row.existing)
            writeFile(downloads() / folder / "old.txt", "old " + folder);
        const Tree before = snapshot(downloads());

        // The gzip row needs ArchiveBuilder; the plain tar comes from the host library via tarOf.
        QByteArray data = row.gzip ? built(ArchiveBuilder::TarGz,
                                           [](ArchiveBuilder &a) { a.dir("p/").file("p/new.txt", "new"); })
                                   : tarOf("p", {{"new.txt", "new"}});
        QString storedName;
        LogCapture log;
        ASSERT_EQ(store(data, QString::fromUtf8(row.fileName), ProfileStoreCaller::ProfileRequest, &storedName), 0);
        const fs::path unpacked = downloads() / row.expectedFolder;
        // For a tar, storedName is the bare folder name while data holds the folder's full path.
        EXPECT_EQ(storedName, QString::fromStdString(row.expectedFolder));
        // The caller gets the folder: the archive is gone.
        EXPECT_EQ(data, QByteArray::fromStdString(unpacked.string()));
        // Expected is the old tree plus the new folder and its file only, so the archive file
        // itself must not remain.
        Tree expected = before;
        expected[row.expectedFolder] = "dir";
        expected[row.expectedFolder + "/new.txt"] = "file:new";
        EXPECT_EQ(snapshot(downloads()), expected);
        // The success line names the archive under downloads() by its file name, though that file
        // is gone afterwards.
        EXPECT_TRUE(log.contains("Uncompress file \"" + (downloads() / row.fileName).string() + "\" ....... PASSED"))
            << log.all();
    }
}

TEST_F(PackagingTest, CollisionNames)
{
    struct Row {
        const char *name;
        const char *fileName;
        std::vector<std::string> existing;
        std::string folderInArchive;
        std::string expected;
    };
    // The base name ends at the first dot: with a.b.zip taken, the archive's top folder is a and
    // the collision name a+1.zip. A folder called p.zip blocks that name just as a file does.
    const Row rows[] = {
        {"second copy", "p.zip", {"p.zip"}, "p", "p+1.zip"},
        {"third copy", "p.zip", {"p.zip", "p+1.zip"}, "p", "p+2.zip"},
        {"first free number", "p.zip", {"p.zip", "p+2.zip"}, "p", "p+1.zip"},
        {"base ends at the first dot", "a.b.zip", {"a.b.zip"}, "a", "a+1.zip"},
        {"name taken by a folder", "p.zip", {"p.zip/"}, "p", "p+1.zip"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root());
        for (const std::string &name : row.existing) {
            // A trailing slash in the row marks a folder rather than a file.
            if (name.back() == '/')
                fs::create_directories(downloads() / name);
            else
                writeFile(downloads() / name, "earlier download");
        }
        QByteArray data = zipOf(row.folderInArchive, {{"a.txt", "a"}});
        ASSERT_EQ(store(data, QString::fromUtf8(row.fileName)), 0);
        EXPECT_EQ(data, QByteArray::fromStdString((downloads() / row.expected).string()));
        // The first entry must be the renamed top folder: the expected name minus ".zip" plus "/",
        // e.g. p+2.zip gives "p+2/".
        EXPECT_EQ(entryNames(downloads() / row.expected).front(), row.expected.substr(0, row.expected.size() - 4) + "/");
    }
}

TEST_F(PackagingTest, ZipWithoutTheExpectedFolderChangesNothing)
{
    writeFile(downloads() / "p" / "mine.txt", "mine");
    QByteArray first = zipOf("p", {{"a.txt", "a"}});
    ASSERT_EQ(store(first, QStringLiteral("p.zip")), 0);
    const Tree before = snapshot(downloads());

    // Its top folder is q while the file name says p, so the download does not match its name.
    const QByteArray foreign = zipOf("q", {{"a.txt", "a"}});
    QByteArray data = foreign;
    LogCapture log;
    // Refused with ErrDirMissing: the buffer keeps the archive, one error line is logged and no
    // p+1.zip or unpacked folder appears.
    EXPECT_EQ(store(data, QStringLiteral("p.zip")), ws::ErrDirMissing);
    EXPECT_EQ(data, foreign);
    EXPECT_EQ(errors(log), std::vector<std::string>{"Name of folder in compressed file does not match supplier!"});
    EXPECT_EQ(snapshot(downloads()), before);
}

TEST_F(PackagingTest, BadDownloadsChangeNothing)
{
    using Make = std::function<QByteArray(PackagingTest &)>;
    struct Row {
        const char *name;
        Make make;
        const char *setting;  // with value "10": a bound tight enough for a small archive
    };
    // Wraps a builder callback into a row maker that builds through the fixture when the row runs;
    // rows that need test.base() build inline instead.
    const auto hostile = [](ArchiveBuilder::Format format, std::function<void(ArchiveBuilder &)> build) {
        return [format, build](PackagingTest &test) { return test.built(format, build); };
    };
    const Row rows[] = {
        {"parent segments", hostile(ArchiveBuilder::Tar, [](ArchiveBuilder &a) {
             // From the private unpack folder up to the test's base folder.
             a.dir("p/").file("p/a.txt", "a").file("../../../../../outside/evil", "x");
         }), nullptr},
        {"absolute name", [](PackagingTest &test) {
             // An absolute entry name pointing into base()/outside, beside the download root.
             return test.built(ArchiveBuilder::Zip, [&](ArchiveBuilder &a) {
                 a.dir("p/").file((test.base() / "outside" / "evil").string(), "x");
             });
         }, nullptr},
        {"link leading outside", hostile(ArchiveBuilder::Tar, [](ArchiveBuilder &a) {
             // A symlink inside p whose target climbs past base().
             a.dir("p/").symlink("p/out", "../../../../../../outside").file("p/a.txt", "a");
         }), nullptr},
        {"hard link leading outside", [](PackagingTest &test) {
             return test.built(ArchiveBuilder::Tar, [&](ArchiveBuilder &a) {
                 // A hard link inside p naming the victim file by its absolute path.
                 a.dir("p/").hardlink("p/h", (test.base() / "outside" / "victim.txt").string());
             });
         }, nullptr},
        {"truncated", [](PackagingTest &test) {
             // Half of a valid tar, so the reader runs out of data partway through an entry.
             const QByteArray whole = test.tarOf("p", {{"big.bin", randomBytes(300000, 3)}});
             return whole.left(whole.size() / 2);
         }, nullptr},
        {"not an archive", [](PackagingTest &) { return QByteArray("<Error><Code>AccessDenied</Code></Error>"); },
         nullptr},
        {"too many entries", hostile(ArchiveBuilder::Zip, [](ArchiveBuilder &a) {
             a.dir("p/");
             // Twelve files plus the folder, above the bound of 10 the row sets through the
             // environment.
             for (int i = 0; i < 12; ++i)
                 a.file("p/f" + std::to_string(i), "x");
         }), "GEN_FS_UNPACK_MAX_ENTRIES"},
        {"too many bytes", hostile(ArchiveBuilder::Zip, [](ArchiveBuilder &a) {
             // One MiB of zeros against a bound of 10 bytes.
             a.dir("p/").zeros("p/zeros", 1 << 20);
         }), "GEN_FS_UNPACK_MAX_BYTES"},
    };
    struct Flow {
        const char *name;
        const char *fileName;
        std::vector<std::string> earlier;  // stored before, so the download collides
        const char *errorFormat;
    };
    // The tar flow unpacks in place; the zip flow collides with an earlier p.zip and goes through
    // the repack. Each logs its own error naming the path the download was stored under.
    const Flow flows[] = {
        {"tar download", "p.tar", {}, "Uncompress file \"%s\" ....... FAILED"},
        {"repeated zip download", "p.zip", {"p.zip"}, "Could not uncompress file \"%s\""},
    };
    // Lies outside the download root; since the snapshot covers base(), overwriting it through a
    // link or writing beside it would show.
    writeFile(base() / "outside" / "victim.txt", "victim");
    for (const Flow &flow : flows) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(flow.name) + ": " + row.name);
            fs::remove_all(root());
            writeFile(downloads() / "p" / "mine.txt", "mine");
            for (const std::string &name : flow.earlier)
                writeFile(downloads() / name, "earlier");
            // Restores the environment when the iteration ends, so one row's bound does not reach
            // the next.
            EnvGuard env;
            if (row.setting)
                env.set(row.setting, "10");
            // Built before the snapshot because built() clears scratch on return, so before and
            // after are taken on the same tree.
            const QByteArray bytes = row.make(*this);
            const Tree before = snapshot(base());

            QByteArray data = bytes;
            LogCapture log;
            // Every bad archive in either flow must give ErrUncompress and leave the buffer
            // holding the original bytes.
            EXPECT_EQ(store(data, QString::fromUtf8(flow.fileName)), ws::ErrUncompress);
            EXPECT_EQ(data, bytes);
            // The error names where the download was stored: p.tar for the tar flow, p+1.zip for
            // the repack.
            const fs::path stored = downloads() / (flow.earlier.empty() ? "p.tar" : "p+1.zip");
            char expected[512];
            std::snprintf(expected, sizeof expected, flow.errorFormat, stored.c_str());
            EXPECT_EQ(errors(log), std::vector<std::string>{expected}) << log.all();
            // Nothing anywhere under base() may change: no placed file, no p+1.zip, no work
            // folder, victim untouched.
            EXPECT_EQ(snapshot(base()), before);
        }
    }
}

// The top folder p of a download is placed as p, or as p+1 beside the
// user's own p: a link that leaves p, read literally, would then reach the
// user's other folders. Every unpack path refuses such an archive whole:
// 293123, nothing placed, no work folder left, the user's folders as they were.
TEST_F(PackagingTest, LinksLeavingTheProfileFolderPlaceNothing)
{
    struct Flow {
        const char *name;
        ArchiveBuilder::Format format;
        bool ownFolder;  // the user's own p is in place
        // Stores or unpacks the bytes; returns the status.
        std::function<int(PackagingTest &, QByteArray &)> run;
    };
    // Returns a run that, when earlier is set, first stores a plain p.zip so the tested download
    // collides, then stores the data under fileName for the given caller.
    const auto storeAs = [](const char *fileName, ProfileStoreCaller caller, bool earlier) {
        return [=](PackagingTest &test, QByteArray &data) {
            if (earlier) {
                QByteArray first = test.zipOf("p", {{"a.txt", "earlier"}});
                EXPECT_EQ(test.store(first, QStringLiteral("p.zip"), caller), 0);
            }
            return test.store(data, QString::fromUtf8(fileName), caller);
        };
    };
    // Feeds the bytes straight to unpackTarArchive from a file in downloads(), with p as the
    // expected folder, and removes that file so it cannot appear in the snapshot taken after.
    const auto unpackDirectly = [](PackagingTest &test, QByteArray &data) {
        const fs::path archive = test.downloads() / ".download";
        writeFile(archive, data.toStdString());
        QString path = q(archive);
        const int status = unpackTarArchive(q(test.downloads()), QStringLiteral("p"), path);
        fs::remove(archive);
        return status;
    };
    // Covers tar and gzip tar with and without the user's p, a zip named .tar, a repeated zip for
    // both callers, and direct unpacking of tar and zip.
    const Flow flows[] = {
        {"tar download", ArchiveBuilder::Tar, false, storeAs("p.tar", ProfileStoreCaller::ProfileRequest, false)},
        {"tar download beside the own p", ArchiveBuilder::Tar, true,
         storeAs("p.tar", ProfileStoreCaller::ProfileRequest, false)},
        {"gzip tar download beside the own p", ArchiveBuilder::TarGz, true,
         storeAs("p.tar.gz", ProfileStoreCaller::ProfileRequest, false)},
        {"zip arriving as tar beside the own p", ArchiveBuilder::Zip, true,
         storeAs("p.tar", ProfileStoreCaller::ProfileRequest, false)},
        {"repeated zip download", ArchiveBuilder::Zip, true, storeAs("p.zip", ProfileStoreCaller::ProfileRequest, true)},
        {"repeated zip, file downloader", ArchiveBuilder::Zip, false,
         storeAs("p.zip", ProfileStoreCaller::FileDownloader, true)},
        {"unpack a tar", ArchiveBuilder::Tar, true, unpackDirectly},
        {"unpack a zip", ArchiveBuilder::Zip, true, unpackDirectly},
        {"unpack a zip, no own p", ArchiveBuilder::Zip, false, unpackDirectly},
    };
    for (const Flow &flow : flows) {
        // Each row from linksLeavingTheTopFolder adds its own links to an archive whose top folder
        // is p.
        for (const LinkRow &row : linksLeavingTheTopFolder()) {
            SCOPED_TRACE(std::string(flow.name) + ": " + row.name);
            fs::remove_all(root());
            fs::create_directories(downloads());
            if (flow.ownFolder)
                writeFile(downloads() / "p" / "secret.cfg", "the user's own");
            // The folder a link leaving p would reach; it must stay exactly as written.
            writeFile(downloads() / "Other" / "notes.txt", "the user's other folder");
            QByteArray data = built(flow.format, [&](ArchiveBuilder &a) {
                a.dir("p/").file("p/secret.cfg", "from the archive");
                row.links(a);
            });
            const QByteArray bytes = data;
            LogCapture log;
            const int status = flow.run(*this, data);
            // What a repeated download stored first is the one thing allowed to be new.
            const Tree before = [&] {
                Tree tree;
                tree["Other"] = "dir";
                tree["Other/notes.txt"] = "file:the user's other folder";
                if (flow.ownFolder) {
                    tree["p"] = "dir";
                    tree["p/secret.cfg"] = "file:the user's own";
                }
                return tree;
            }();
            Tree after = snapshot(downloads());
            // The first copy a repeated flow stores legitimately, so it is left out of the
            // comparison.
            after.erase("p.zip");
            EXPECT_EQ(status, ws::ErrUncompress) << log.all();
            EXPECT_EQ(data, bytes);
            EXPECT_EQ(after, before) << "placed, left or changed something";
            EXPECT_TRUE(log.contains("links outside its top folder")) << log.all();
            // The log must carry both the host library's status and the code the caller receives.
            EXPECT_TRUE(log.contains("host library status -306, reported as 293123")) << log.all();
        }
    }
}

// Names the hosts' platform cannot hold, in an archive or in the address a
// download comes from: 293125, nothing written.
TEST_F(PackagingTest, NamesThatAreNoPlainNamesStoreNothing)
{
    struct Row {
        const char *name;
        std::string entry;     // an entry of the archive, or
        std::string fileName;  // the name the address gives
    };
    // Archive entries with device names in any case, with an extension or nested, with a trailing
    // dot or space, or a control character, also as folder names and as a stray top entry; and
    // address names with the same faults, including a path whose last segment is a device name.
    const Row rows[] = {
        {"entry CON", "p/CON", "p.tar"},
        {"entry nul.txt", "p/nul.txt", "p.tar"},
        {"entry Com1.zip", "p/sub/Com1.zip", "p.tar"},
        {"entry with a trailing dot", "p/name.", "p.tar"},
        {"entry with a trailing space", "p/name ", "p.tar"},
        {"entry with a control character", "p/a\x01" "b", "p.tar"},
        {"folder with a trailing dot", "p/sub./a.txt", "p.tar"},
        {"stray entry outside the profile", "LPT1", "p.tar"},
        {"address names CON", "", "CON.zip"},
        {"address names nul", "", "nul.tar"},
        {"address name with a trailing dot", "", "p.zip."},
        {"address name with a trailing space", "", "p.zip "},
        {"address name with a control character", "", "p\x1b.zip"},
        {"address path ending in a device", "", "bucket/aux.zip"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root());
        writeFile(downloads() / "p" / "mine.txt", "mine");
        const Tree before = snapshot(base());
        // The archive always has a valid p/a.txt; for the address rows it is valid throughout, so
        // the refusal there comes from the name alone.
        QByteArray data = built(ArchiveBuilder::Tar, [&](ArchiveBuilder &a) {
            a.dir("p/").file("p/a.txt", "a");
            if (!row.entry.empty())
                a.file(row.entry, "x");
        });
        const QByteArray bytes = data;
        LogCapture log;
        // Each such name is refused with ErrDirMissing, the buffer unchanged.
        EXPECT_EQ(store(data, QString::fromUtf8(row.fileName.c_str())), ws::ErrDirMissing) << log.all();
        EXPECT_EQ(data, bytes);
        // The whole base is unchanged, including the user's own p/mine.txt.
        EXPECT_EQ(snapshot(base()), before);
        // A control character from a name must not reach the log raw.
        EXPECT_EQ(log.all().find('\x01'), std::string::npos) << "a control character reached the log";
        EXPECT_EQ(log.all().find('\x1b'), std::string::npos) << "a control character reached the log";
    }
}

// Host arguments that would become paths: 293101 before anything is written.
// "../Acme" packed <tmp>/Acme.zip, replacing a file of the user's, and
// removed it after the upload.
TEST_F(PackagingTest, HostNamesThatAreNoPlainNamesPackNothing)
{
    // Device names, a trailing dot or space, a parent segment, separators of either kind, a drive
    // prefix, a tab, "." and "..".
    const char *const names[] = {"CON", "nul.txt", "name.", "name ", "../Acme", "a/b", "a\\b", "c:x", "tab\there",
                                 "..", "."};
    using Pack = int (*)(const RequestData &, QString &);
    // Each pack function, checked below together with its Into variant.
    const std::pair<const char *, Pack> packs[] = {{"profile", packProfileFolder}, {"constraint set", packCsFolder}};
    for (const auto &[kind, pack] : packs) {
        for (const char *name : names) {
            SCOPED_TRACE(std::string(kind) + ": " + name);
            // The whole base is cleared because "../Acme" points at base() itself.
            fs::remove_all(base());
            // Folders of those names where the file system can hold them, and
            // the user's own archive that "../Acme" would have replaced.
            writeFile(profiles() / "Acme" / "a.txt", "a");
            writeFile(base() / "Acme" / "a.txt", "a");
            writeFile(base() / "Acme.zip", "the user's own archive");
            std::error_code ec;
            // The error_code overload lets names the file system cannot create be skipped without
            // throwing.
            fs::create_directories(profiles() / name, ec);
            const Tree before = snapshot(base());
            RequestData request;
            request.filePath = q(profiles());
            request.dfmProfileName = request.csFileName = QString::fromUtf8(name);
            QString archivePath;
            LogCapture log;
            // Refused with ErrInternal, exactly one error line, and the tree unchanged, including
            // the user's base()/Acme.zip.
            EXPECT_EQ(pack(request, archivePath), ws::ErrInternal);
            EXPECT_EQ(errors(log).size(), 1u) << log.all();
            EXPECT_EQ(snapshot(base()), before);
            QString into;
            // The Into variants, given base() as the target, must refuse the same names; the
            // output path is not checked.
            EXPECT_EQ((pack == packCsFolder ? packCsFolderInto : packProfileFolderInto)(request, q(base()), into),
                      ws::ErrInternal);
            EXPECT_EQ(snapshot(base()), before);
        }
    }
}

// Failures of the host library reach the caller as codes of the status
// table; the host library's own status is on the log line.
TEST_F(PackagingTest, ArchiveFailuresAreTableCodes)
{
    struct Row {
        const char *name;
        std::function<int(PackagingTest &)> run;
        int status;
        const char *logged;
    };
    // Each row returns the status of one failing call and names the log line that pairs the host
    // status with the code reported.
    const Row rows[] = {
        {"corrupt tar", [](PackagingTest &test) {
             QByteArray data("<Error><Code>AccessDenied</Code></Error>");
             return test.store(data, QStringLiteral("p.tar"));
         }, ws::ErrUncompress, "host library status -304, reported as 293123"},
        {"truncated repeated zip", [](PackagingTest &test) {
             QByteArray first = test.zipOf("p", {{"a.txt", "a"}});
             EXPECT_EQ(test.store(first, QStringLiteral("p.zip")), 0);
             QByteArray data = test.zipOf("p", {{"big.bin", randomBytes(200000, 8)}});
             data.truncate(data.size() / 2);
             return test.store(data, QStringLiteral("p.zip"));
         }, ws::ErrUncompress, "host library status -304, reported as 293123"},
        {"climbing entry", [](PackagingTest &test) {
             QByteArray data = test.built(ArchiveBuilder::Tar, [](ArchiveBuilder &a) {
                 a.dir("p/").file("p/../../x", "x");
             });
             return test.store(data, QStringLiteral("p.tar"));
         }, ws::ErrUncompress, "host library status -306, reported as 293123"},
        {"entry that is no plain name", [](PackagingTest &test) {
             QByteArray data = test.built(ArchiveBuilder::Zip, [](ArchiveBuilder &a) {
                 a.dir("p/").file("p/AUX", "x");
             });
             // A zip named .tar: the format is taken from the content, so the entry name check is
             // still reached.
             return test.store(data, QStringLiteral("p.tar"));
         }, ws::ErrDirMissing, "host library status -309, reported as 293125"},
        {"pack failure", [](PackagingTest &test) {
             writeFile(test.profiles() / "Acme" / "a.txt", "a");
             EXPECT_TRUE(makeSocket(test.profiles() / "Acme" / "s"));
             return test.packAcme();
         }, ws::ErrCompress, "host library status -305, reported as 293124"},
        {"file of the folder that is no plain name", [](PackagingTest &test) {
             writeFile(test.profiles() / "Acme" / "aux.c", "a");
             return test.packAcme();
         }, ws::ErrInternal, "host library status -309, reported as 293101"},
        {"link of the folder leading out of it", [](PackagingTest &test) {
             writeFile(test.profiles() / "Acme" / "a.txt", "a");
             // A link to a sibling outside the folder, whether or not that sibling exists.
             fs::create_symlink("../Other", test.profiles() / "Acme" / "sib");
             return test.packAcme();
         }, ws::ErrCompress, "host library status -306, reported as 293124"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty base, since rows write under profiles() and downloads().
        fs::remove_all(base());
        fs::create_directories(base());
        LogCapture log;
        EXPECT_EQ(row.run(*this), row.status);
        EXPECT_TRUE(log.contains(row.logged)) << log.all();
    }
}

TEST_F(PackagingTest, ArchiveFormatIsTakenFromTheContent)
{
    // Packing falls back to tar; the upload still names the file ".zip".
    QByteArray first = tarOf("p", {{"a.txt", "a"}});
    // First download: the tar is kept as-is under the name .zip.
    ASSERT_EQ(store(first, QStringLiteral("p.zip")), 0);
    QByteArray second = tarOf("p", {{"a.txt", "b"}});
    // The collision is repacked, and the result must be a zip with top folder p+1 whatever format
    // came in.
    ASSERT_EQ(store(second, QStringLiteral("p.zip")), 0);
    const fs::path repacked = downloads() / "p+1.zip";
    EXPECT_NE(formatName(repacked).find("ZIP"), std::string::npos) << formatName(repacked);
    EXPECT_EQ(entryNames(repacked), (std::vector<std::string>{"p+1/", "p+1/a.txt"}));

    // And a zip may arrive named ".tar".
    QByteArray zip = zipOf("q", {{"a.txt", "z"}});
    // A zip named .tar is unpacked by its content into q/.
    ASSERT_EQ(store(zip, QStringLiteral("q.tar")), 0);
    EXPECT_EQ(readFile(downloads() / "q" / "a.txt"), "z");
}

TEST_F(PackagingTest, StoredNameIsReducedToAPlainName)
{
    struct Row {
        const char *name;
        const char *fileName;
        const char *folderName;
        int status;
        std::string stored;  // below the download directory
    };
    const Row rows[] = {
        {"parent segments", "../../../evil.zip", "downloadedCS", 0, "evil.zip"},
        {"address path", "bucket/profiles/p.zip", "downloadedCS", 0, "p.zip"},
        {"backslashes", "..\\..\\evil.zip", "downloadedCS", 0, "evil.zip"},
        {"drive letter", "C:evil.zip", "downloadedCS", 0, "evil.zip"},
        {"nothing left", "../..", "downloadedCS", ws::ErrDirMissing, ""},
        {"empty", "", "downloadedCS", ws::ErrDirMissing, ""},
        {"folder climbing out", "p.zip", "../../escaped", ws::ErrCreateDir, ""},
        {"absolute folder", "p.zip", "/escaped", ws::ErrCreateDir, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(base());
        fs::create_directories(base());
        // A first download is written as-is, so the content is never read as an archive.
        QByteArray data("not looked at");
        LogCapture log;
        EXPECT_EQ(storeDownloadedProfile(data, q(root()), QString::fromUtf8(row.folderName),
                                         QString::fromUtf8(row.fileName)),
                  row.status);
        // Expected tree by outcome: the stored file, the bare folders for a name with nothing
        // left, or an empty root for ErrCreateDir.
        Tree expected;
        if (!row.stored.empty()) {
            expected = {{"admPofiles", "dir"},
                        {"admPofiles/downloadedCS", "dir"},
                        {"admPofiles/downloadedCS/" + row.stored, "file:not looked at"}};
        } else if (row.status == ws::ErrDirMissing) {
            expected = {{"admPofiles", "dir"}, {"admPofiles/downloadedCS", "dir"}};
        }
        EXPECT_EQ(snapshot(root()), expected);
        // Anything other than tmp at the top of base() was written outside the download root.
        for (const std::string &name : listNames(base()))
            EXPECT_EQ(name, "tmp") << "written outside the download root";
        // Exactly one error line on any failure, none on success.
        EXPECT_EQ(errors(log).size(), row.status ? 1u : 0u) << log.all();
    }
}

TEST_F(PackagingTest, FileDownloaderVariant)
{
    LogCapture log;
    // A tar is stored, never unpacked, for the downloader.
    QByteArray tar = tarOf("p", {{"a.txt", "a"}});
    // For the FileDownloader caller, a first tar is stored as it came, not unpacked.
    ASSERT_EQ(store(tar, QStringLiteral("p.tar"), ProfileStoreCaller::FileDownloader), 0);
    EXPECT_EQ(tar, QByteArray::fromStdString((downloads() / "p.tar").string()));
    EXPECT_EQ(listNames(downloads()), std::vector<std::string>{"p.tar"});
    EXPECT_TRUE(log.contains("Directory \"" + downloads().string() + "\" does not exist and will be created"));

    // A collision is repacked whatever the suffix; the result is a zip.
    QByteArray again = tarOf("p", {{"a.txt", "b"}});
    // A collision for this caller is repacked as a zip, p+1.zip, even though the name ends in
    // .tar.
    ASSERT_EQ(store(again, QStringLiteral("p.tar"), ProfileStoreCaller::FileDownloader), 0);
    EXPECT_EQ(again, QByteArray::fromStdString((downloads() / "p+1.zip").string()));
    EXPECT_EQ(listNames(downloads()), (std::vector<std::string>{"p+1.zip", "p.tar"}));
    EXPECT_TRUE(errors(log).empty()) << log.all();
}

TEST_F(PackagingTest, DirectoryThatCannotBeCreated)
{
    struct Row {
        const char *name;
        ProfileStoreCaller caller;
    };
    for (const Row &row : {Row{"profile request", ProfileStoreCaller::ProfileRequest},
                           Row{"file downloader", ProfileStoreCaller::FileDownloader}}) {
        SCOPED_TRACE(row.name);
        // root() is made a regular file, so downloads() below it cannot be created for either
        // caller.
        writeFile(root(), "a file where the temporary directory should be");
        QByteArray data("x");
        LogCapture log;
        EXPECT_EQ(store(data, QStringLiteral("p.zip"), row.caller), ws::ErrCreateDir);
        EXPECT_EQ(errors(log), std::vector<std::string>{"Could not create directory \"" + downloads().string() + "\""});
        // The buffer keeps its bytes when the folder cannot be made.
        EXPECT_EQ(data, QByteArray("x"));
    }
}

TEST_F(PackagingTest, FullDiskLeavesNothingBehind)
{
    fs::create_directories(downloads());
    writeFile(downloads() / "p" / "mine.txt", "mine");
    const Tree before = snapshot(downloads());
    // 3 MiB of random bytes, three times the 1 << 20 limit used below.
    const QByteArray big = QByteArray::fromStdString(randomBytes(3 << 20, 5));

    // The stored file itself does not fit.
    QByteArray data = big;
    LogCapture log;
    {
        FileSizeLimit limit(1 << 20);
        EXPECT_EQ(store(data, QStringLiteral("p.zip")), ws::ErrFileWrite);
    }
    ASSERT_EQ(errors(log).size(), 1u) << log.all();
    // rfind with position 0 is a prefix test: the message must begin with the write error for
    // p.zip, whatever reason follows the colon.
    EXPECT_EQ(errors(log).front().rfind("Could not open file \"" + (downloads() / "p.zip").string() + "\" for writing: ", 0),
              0u)
        << log.all();
    // No partial p.zip is left, and the user's p is untouched.
    EXPECT_EQ(snapshot(downloads()), before);

    // The archive fits, its content does not.
    QByteArray tar = built(ArchiveBuilder::TarGz, [](ArchiveBuilder &a) { a.dir("p/").zeros("p/zeros", 3 << 20); });
    ASSERT_LT(tar.size(), 1 << 20);
    {
        FileSizeLimit limit(1 << 20);
        EXPECT_EQ(store(tar, QStringLiteral("p.tar")), ws::ErrUncompress);
    }
    EXPECT_EQ(snapshot(downloads()), before);
}

TEST_F(PackagingTest, ConcurrentDownloadsNeverShareAName)
{
    const QByteArray zip = zipOf("p", {{"a.txt", "a"}});
    constexpr int kPerThread = 6;
    // Each thread appends only to its own vector, so no lock is needed.
    std::vector<QByteArray> results[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                QByteArray data = zip;
                // Failed stores are not recorded, so a failure shows up as a missing distinct
                // path.
                if (store(data, QStringLiteral("p.zip")) == 0)
                    results[t].push_back(data);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::set<QByteArray> distinct;
    for (const auto &list : results)
        distinct.insert(list.begin(), list.end());
    // 2 * kPerThread = 12 distinct paths and as many names in downloads() mean no two stores
    // shared a name and no work folder remained.
    EXPECT_EQ(distinct.size(), size_t(2 * kPerThread));
    EXPECT_EQ(listNames(downloads()).size(), size_t(2 * kPerThread));
    for (const QByteArray &path : distinct) {
        // The stored file's stem must be its archive's top folder, e.g. p+3.zip holds "p+3/".
        const std::string name = p(QString::fromLocal8Bit(path)).stem().string();
        EXPECT_EQ(entryNames(p(QString::fromLocal8Bit(path))).front(), name + "/") << path.toStdString();
    }
}

TEST_F(PackagingTest, RenameZipContentNeedsACollisionNumber)
{
    fs::create_directories(downloads());
    QString archive = q(downloads() / "p.zip");
    LogCapture log;
    // Counter read before and after, so exactly one signalled error is expected from the call.
    const long sounds = gen__err_sound_count();
    // n = 0 breaks the precondition n > 0 checked by the call, so it fails with ErrInternal.
    EXPECT_EQ(renameZipContent(q(downloads()), QStringLiteral("p"), archive, 0), ws::ErrInternal);
    EXPECT_EQ(gen__err_sound_count() - sounds, 1);
    // The log carries the failed condition's text.
    EXPECT_TRUE(log.contains("(n > 0) at ")) << log.all();
}

TEST_F(PackagingTest, DownloadRootIsTheSuiteTemporaryDirectory)
{
    EnvGuard env;
    // A backslash in the variable's value comes back as a forward slash.
    env.set("GEN_TMP_DIR", "/var/suite\\tmp");
    EXPECT_EQ(profileDownloadRoot(), QStringLiteral("/var/suite/tmp"));
}

} // namespace
