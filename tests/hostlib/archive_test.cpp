/*
 * Exercises the host library's archive calls: gen__fs_create_zip and gen__fs_tar pack a folder
 * into an archive beside it, named from the first argument plus ".zip" or ".tar", and gen__fs_tar
 * extracts into an existing folder in either mode. ArchiveTest builds a sample folder in a
 * temporary directory. ExtractTest adds a target holding a kept file and an outside folder holding
 * a victim file. Most tests snapshot trees before and after a call and expect one GEN_FS_ERR
 * status with nothing changed. ArchiveBuilder writes hand-made archives, EnvGuard sets the
 * GEN_FS_UNPACK limits, and FileSizeLimit makes large writes fail.
 */
#include "archive_fixtures.h"
#include "gen_host.h"
#include "hostlib_fixtures.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace archive_test;
using hostlib_test::TempDir;

namespace {

// Returns hostlib_test::pattern bytes of length n as a string, so writeFile and ArchiveBuilder can
// take them.
std::string binary(size_t n, unsigned seed)
{
    const std::vector<unsigned char> bytes = hostlib_test::pattern(n, seed);
    return std::string(bytes.begin(), bytes.end());
}

// The third argument is always 0 here. Tar mode is the default, yet FormatIsTakenFromTheContent
// shows either extract mode reads both formats.
int extract(const fs::path &archive, const fs::path &folder, int mode = GEN_FS_TAR_EXTRACT)
{
    return gen__fs_tar(archive.c_str(), folder.c_str(), 0, mode);
}

class ArchiveTest : public ::testing::Test
{
protected:
    // Rows that need a clean slate remove and recreate this folder themselves.
    fs::path base() const { return fs::path(mTmp.path()); }

    // Subfolders, an empty folder, an empty file, a non-ASCII name, binary
    // data and a link inside.
    fs::path makeFolder(const std::string &name)
    {
        // The folder lies directly under base, so base afterwards holds only the folder and
        // whatever packing adds beside it.
        const fs::path folder = base() / name;
        writeFile(folder / "rules.cfg", "min_trace=0.1\n");
        writeFile(folder / "empty.txt", "");
        writeFile(folder / fs::u8path(kNonAscii), "accent\n");
        // 300000 bytes of patterned data make the archive carry a real binary payload, not only
        // short text.
        writeFile(folder / "layers" / "top" / "drill.bin", binary(300000, 7));
        // An empty folder has no file to imply it, so it survives a round trip only if packing
        // stores folders as entries of their own.
        fs::create_directories(folder / "layers" / "unused");
        // The link is relative and stays inside the folder, so packing accepts it.
        // PackingFailuresLeaveNothingBehind shows that links leaving the folder are refused.
        fs::create_symlink("top/drill.bin", folder / "layers" / "drill-link");
        return folder;
    }

    // Owns the temporary directory for the test's lifetime; base() is derived from it on each
    // call.
    TempDir mTmp;
};

// ---- Packing ------------------------------------------------------------

TEST_F(ArchiveTest, PackedFolderExtractsIdentically)
{
    // zip selects the packer, extractMode the reading mode, and format is a substring expected in
    // formatName's report.
    struct Row {
        const char *name;
        bool zip;
        int extractMode;
        const char *format;
    };
    const Row rows[] = {
        {"zip extracted in zip mode", true, GEN_FS_ZIP_EXTRACT, "ZIP"},
        {"zip extracted in tar mode", true, GEN_FS_TAR_EXTRACT, "ZIP"},
        {"tar extracted in tar mode", false, GEN_FS_TAR_EXTRACT, "POSIX"},
        {"tar extracted in zip mode", false, GEN_FS_ZIP_EXTRACT, "POSIX"},
    };
    // A counter gives each row its own folder name, profile0 to profile3, so the entry-prefix
    // check below is row-specific.
    int i = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "profile" + std::to_string(i++);
        const fs::path folder = makeFolder(name);
        const Tree before = snapshot(folder);
        // The archive argument is the folder path itself; the packer appends the extension, which
        // the archive path on the next lines relies on.
        const int status = row.zip ? gen__fs_create_zip(folder.c_str(), folder.c_str())
                                   : gen__fs_tar(folder.c_str(), folder.c_str(), 0, GEN_FS_TAR_PACK);
        ASSERT_EQ(status, 0);
        const fs::path archive = folder.string() + (row.zip ? ".zip" : ".tar");
        EXPECT_NE(formatName(archive).find(row.format), std::string::npos) << formatName(archive);
        // rfind(prefix, 0) == 0 is a prefix test. Every entry must start with "profileN/", so
        // extraction recreates the top folder instead of spilling its contents into the target.
        for (const std::string &entry : entryNames(archive))
            EXPECT_EQ(entry.rfind(name + "/", 0), 0u) << entry;
        // Packing must leave the source exactly as it was.
        EXPECT_EQ(snapshot(folder), before) << "packing changed the folder";
        // base must hold only the folder and its archive: no temporary or partial file is left
        // beside them.
        EXPECT_EQ(listNames(base()), (std::vector<std::string>{name, archive.filename().string()}));

        const fs::path out = base() / "out";
        fs::create_directories(out);
        // Extracting into a separate out folder keeps the source folder untouched for the
        // comparison.
        ASSERT_EQ(extract(archive, out, row.extractMode), 0);
        EXPECT_EQ(snapshot(out / name), before);
        // base is wiped and recreated, so the next row starts with an empty directory.
        fs::remove_all(base());
        fs::create_directories(base());
    }
}

TEST_F(ArchiveTest, NamesAreUtf8WhateverTheHostLocale)
{
    // A host that never calls setlocale runs in "C".
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    const fs::path folder = base() / "p";
    writeFile(folder / fs::u8path(kNonAscii), "x");
    ASSERT_EQ(gen__fs_create_zip(folder.c_str(), folder.c_str()), 0);
    ASSERT_EQ(gen__fs_tar(folder.c_str(), folder.c_str(), 0, GEN_FS_TAR_PACK), 0);
    for (const char *suffix : {".zip", ".tar"}) {
        SCOPED_TRACE(suffix);
        const fs::path archive = folder.string() + suffix;
        // Both formats store a folder entry "p/" before the file, and the non-ASCII name comes
        // back byte for byte.
        EXPECT_EQ(entryNames(archive), (std::vector<std::string>{"p/", "p/" + kNonAscii}));
        const fs::path out = base() / (std::string("out") + suffix);
        fs::create_directories(out);
        ASSERT_EQ(extract(archive, out), 0);
        EXPECT_EQ(readFile(out / "p" / fs::u8path(kNonAscii)), "x");
    }
    // Restores the locale so later tests in the process run under the locale they started with.
    std::setlocale(LC_ALL, previous.c_str());
}

// A zip ends with its end-of-central-directory record: nothing after it
// (no padding to a tape block), and it still reads back.
TEST_F(ArchiveTest, ZipEndsAtItsEndRecord)
{
    const fs::path folder = base() / "p";
    writeFile(folder / "a.txt", "a small profile\n");
    ASSERT_EQ(gen__fs_create_zip(folder.c_str(), folder.c_str()), 0);
    const std::string zip = readFile(base() / "p.zip");
    // rfind takes the last signature, which belongs to the end record, since file data could also
    // contain those four bytes.
    const size_t record = zip.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(record, std::string::npos);
    // The fixed part of the end record is 22 bytes. Bytes 20 and 21 hold the archive comment
    // length, low byte first.
    ASSERT_GE(zip.size(), record + 22);
    const size_t commentLength = size_t(static_cast<unsigned char>(zip[record + 20]))
                               | size_t(static_cast<unsigned char>(zip[record + 21])) << 8;
    // With a comment length of 0, the file must end exactly 22 bytes after the signature; any
    // trailing padding would fail this.
    EXPECT_EQ(zip.size(), record + 22 + commentLength);
    // One short file should give well under 1 KiB, so a padded block would also show here.
    EXPECT_LT(zip.size(), 1024u);

    const fs::path out = base() / "out";
    fs::create_directories(out);
    ASSERT_EQ(extract(base() / "p.zip", out, GEN_FS_ZIP_EXTRACT), 0);
    EXPECT_EQ(snapshot(out / "p"), snapshot(folder));
}

// The earlier p.zip is a plain file, not even a zip; it is replaced whole, and no temporary
// sibling remains.
TEST_F(ArchiveTest, PackingReplacesAnEarlierArchive)
{
    const fs::path folder = base() / "p";
    writeFile(folder / "new.txt", "new");
    writeFile(base() / "p.zip", "an archive of an older state");
    ASSERT_EQ(gen__fs_create_zip(folder.c_str(), folder.c_str()), 0);
    EXPECT_EQ(entryNames(base() / "p.zip"), (std::vector<std::string>{"p/", "p/new.txt"}));
    EXPECT_EQ(listNames(base()), (std::vector<std::string>{"p", "p.zip"}));
}

// Zip refuses the pipe with GEN_FS_ERR_TYPE and leaves no p.zip behind. Tar records the pipe as an
// entry, but extraction skips it, so the snapshot holds only p and a.txt.
TEST_F(ArchiveTest, ZipCannotHoldANamedPipeButTarCan)
{
    const fs::path folder = base() / "p";
    writeFile(folder / "a.txt", "a");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(gen__fs_create_zip(folder.c_str(), folder.c_str()), GEN_FS_ERR_TYPE);
    EXPECT_EQ(listNames(base()), (std::vector<std::string>{"p"}));

    ASSERT_EQ(gen__fs_tar(folder.c_str(), folder.c_str(), 0, GEN_FS_TAR_PACK), 0);
    EXPECT_EQ(entryNames(base() / "p.tar"), (std::vector<std::string>{"p/", "p/a.txt", "p/pipe"}));
    // Extraction creates plain files, folders and links only.
    const fs::path out = base() / "out";
    fs::create_directories(out);
    ASSERT_EQ(extract(base() / "p.tar", out), 0);
    EXPECT_EQ(snapshot(out), (Tree{{"p", "dir"}, {"p/a.txt", "file:a"}}));
}

// prepare spoils the folder, archiveName chooses the archive base name, and each packer has its
// own expected status.
TEST_F(ArchiveTest, PackingFailuresLeaveNothingBehind)
{
    struct Row {
        const char *name;
        std::function<void(const fs::path &folder)> prepare;
        std::function<std::string(const fs::path &folder)> archiveName;
        int zipStatus;
        int tarStatus;
    };
    // Puts the archive beside the folder, as a normal call does.
    const auto sameAsFolder = [](const fs::path &folder) { return folder.string(); };
    const Row rows[] = {
        {"missing folder", [](const fs::path &folder) { fs::remove_all(folder); }, sameAsFolder,
         GEN_FS_ERR_ARG, GEN_FS_ERR_ARG},
        {"archive inside the folder", [](const fs::path &) {},
         [](const fs::path &folder) { return (folder / "inner").string(); }, GEN_FS_ERR_ARG, GEN_FS_ERR_ARG},
        {"socket in the folder", [](const fs::path &folder) { ASSERT_TRUE(makeSocket(folder / "s")); }, sameAsFolder,
         GEN_FS_ERR_TYPE, GEN_FS_ERR_TYPE},
        {"archive name taken by a folder",
         [](const fs::path &folder) {
             // Non-empty folders occupy both archive paths, so each packer must fail with
             // GEN_FS_ERR_WRITE and leave those folders as they were.
             fs::create_directories(folder.string() + ".zip/x");
             fs::create_directories(folder.string() + ".tar/x");
         },
         sameAsFolder, GEN_FS_ERR_WRITE, GEN_FS_ERR_WRITE},
        // What the extractor would refuse on the way back is not packed.
        {"device name in the folder", [](const fs::path &folder) { writeFile(folder / "sub" / "Com1.txt", "x"); },
         sameAsFolder, GEN_FS_ERR_NAME, GEN_FS_ERR_NAME},
        {"name ending in a dot", [](const fs::path &folder) { writeFile(folder / "notes.", "x"); }, sameAsFolder,
         GEN_FS_ERR_NAME, GEN_FS_ERR_NAME},
        {"link leaving the folder", [](const fs::path &folder) { fs::create_symlink("../other", folder / "up"); },
         sameAsFolder, GEN_FS_ERR_UNSAFE, GEN_FS_ERR_UNSAFE},
        {"link climbing above the folder and back",
         [](const fs::path &folder) { fs::create_symlink("../p/a.txt", folder / "again"); }, sameAsFolder,
         GEN_FS_ERR_UNSAFE, GEN_FS_ERR_UNSAFE},
    };
    // Each row refers to ../p/a.txt or writes under p, so every row builds its folder as p.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = base() / "p";
        writeFile(folder / "a.txt", "a");
        row.prepare(folder);
        // The snapshot covers all of base, so a partial archive or temporary file left beside the
        // folder would show.
        const Tree before = snapshot(base());
        const std::string archive = row.archiveName(folder);
        // Both packers run on the same prepared state; the snapshot check after both only holds if
        // neither leaves anything.
        EXPECT_EQ(gen__fs_create_zip(archive.c_str(), folder.c_str()), row.zipStatus);
        EXPECT_EQ(gen__fs_tar(archive.c_str(), folder.c_str(), 0, GEN_FS_TAR_PACK), row.tarStatus);
        EXPECT_EQ(snapshot(base()), before);
        // Clears base so the next row's prepare starts from just p/a.txt.
        fs::remove_all(base());
        fs::create_directories(base());
    }
}

TEST_F(ArchiveTest, FullDiskWhilePackingLeavesNoArchive)
{
    const fs::path folder = base() / "p";
    // 3 << 20 is 3145728 bytes, three times the 1 MiB limit below, so the tar write must fail
    // partway through.
    writeFile(folder / "big.bin", binary(3 << 20, 3));
    const Tree before = snapshot(base());
    {
        // The limit is scoped to this block, so the later snapshot and cleanup are not constrained
        // by it.
        FileSizeLimit limit(1 << 20);
        EXPECT_EQ(gen__fs_tar(folder.c_str(), folder.c_str(), 0, GEN_FS_TAR_PACK), GEN_FS_ERR_WRITE);
    }
    // No partial p.tar is left after the failed write.
    EXPECT_EQ(snapshot(base()), before);
}

// Null or empty paths give GEN_FS_ERR_ARG, as does a mode of 2. An extraction target must be an
// existing folder: a missing path or a plain file gives GEN_FS_ERR_ARG. An unreadable archive
// gives GEN_FS_ERR_READ.
TEST_F(ArchiveTest, BadArguments)
{
    const fs::path folder = base() / "p";
    writeFile(folder / "a.txt", "a");
    ASSERT_EQ(gen__fs_create_zip(folder.c_str(), folder.c_str()), 0);
    const fs::path archive = base() / "p.zip";
    const fs::path missing = base() / "missing";
    EXPECT_EQ(gen__fs_create_zip(nullptr, folder.c_str()), GEN_FS_ERR_ARG);
    EXPECT_EQ(gen__fs_create_zip(folder.c_str(), nullptr), GEN_FS_ERR_ARG);
    EXPECT_EQ(gen__fs_create_zip("", folder.c_str()), GEN_FS_ERR_ARG);
    EXPECT_EQ(gen__fs_tar(archive.c_str(), folder.c_str(), 0, 2), GEN_FS_ERR_ARG);
    EXPECT_EQ(gen__fs_tar(nullptr, folder.c_str(), 0, GEN_FS_TAR_EXTRACT), GEN_FS_ERR_ARG);
    EXPECT_EQ(extract(archive, missing), GEN_FS_ERR_ARG);
    EXPECT_EQ(extract(archive, folder / "a.txt"), GEN_FS_ERR_ARG);
    EXPECT_EQ(extract(missing, folder), GEN_FS_ERR_READ);
    // A folder passed as the archive is a read failure, not a format failure.
    EXPECT_EQ(extract(folder, folder), GEN_FS_ERR_READ);
}

// ---- Extraction -----------------------------------------------------------

class ExtractTest : public ArchiveTest
{
protected:
    // kept.txt lets rows check that existing target content is never replaced. victim.txt in a
    // sibling folder is what an escaping entry would reach.
    void SetUp() override
    {
        fs::create_directories(target());
        writeFile(target() / "keep" / "kept.txt", "kept");
        writeFile(outside() / "victim.txt", "victim");
    }
    fs::path target() const { return base() / "target"; }
    fs::path outside() const { return base() / "outside"; }
    // One fixed name per format, removed after each row, so rows never see each other's archives.
    fs::path archivePath(ArchiveBuilder::Format format) const
    {
        return base() / (format == ArchiveBuilder::Zip ? "in.zip" : "in.tar");
    }
};

// Each hostile archive must be refused with its status, leave target and outside unchanged, and
// leave nothing new in base. Colliding with an existing file or folder gives GEN_FS_ERR_EXISTS
// instead of GEN_FS_ERR_UNSAFE.
TEST_F(ExtractTest, HostileArchivesChangeNothing)
{
    using Build = std::function<void(ArchiveBuilder &, const fs::path &outside)>;
    struct Row {
        const char *name;
        ArchiveBuilder::Format format;
        Build build;
        int expected;
    };
    const Row rows[] = {
        {"parent segment", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &) { a.file("p/a.txt", "a").file("../outside/evil", "x"); },
         GEN_FS_ERR_UNSAFE},
        {"parent segment in zip", ArchiveBuilder::Zip,
         [](ArchiveBuilder &a, const fs::path &) { a.file("p/a.txt", "a").file("p/../../outside/evil", "x"); },
         GEN_FS_ERR_UNSAFE},
        {"absolute name", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &out) { a.file("p/a.txt", "a").file((out / "evil").string(), "x"); },
         GEN_FS_ERR_UNSAFE},
        {"backslash parent", ArchiveBuilder::Zip,
         [](ArchiveBuilder &a, const fs::path &) { a.file("p\\..\\..\\outside\\evil", "x"); }, GEN_FS_ERR_UNSAFE},
        {"drive letter", ArchiveBuilder::Zip, [](ArchiveBuilder &a, const fs::path &) { a.file("C:evil", "x"); },
         GEN_FS_ERR_UNSAFE},
        {"link to an absolute path", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &out) { a.dir("p/").symlink("p/l", out.string()); },
         GEN_FS_ERR_UNSAFE},
        {"link climbing out", ArchiveBuilder::Zip,
         [](ArchiveBuilder &a, const fs::path &) { a.dir("p/").symlink("p/l", "../../outside"); },
         GEN_FS_ERR_UNSAFE},
        {"link out through another link", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &) { a.dir("p/").symlink("p/d", ".").symlink("p/l", "d/../.."); },
         GEN_FS_ERR_UNSAFE},
        {"file written through a link", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &) {
             // The link p/l stays inside, but the file p/l/x would be written through it, and that
             // is refused.
             a.dir("p/sub/").symlink("p/l", "sub").file("p/l/x", "x");
         },
         GEN_FS_ERR_UNSAFE},
        {"link replacing a folder of the target", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &) { a.symlink("keep", "../outside").file("keep/evil", "x"); },
         GEN_FS_ERR_EXISTS},
        {"link replacing a folder the archive made", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &) {
             // p/d first exists as a folder made by the archive; a later link of the same name
             // collides with it, giving GEN_FS_ERR_EXISTS.
             a.file("p/d/a.txt", "a").symlink("p/d", "../../outside").file("p/d/evil", "x");
         },
         GEN_FS_ERR_EXISTS},
        {"hard link to an absolute path", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &out) {
             a.dir("p/").hardlink("p/h", (out / "victim.txt").string());
         },
         GEN_FS_ERR_UNSAFE},
        {"hard link climbing out", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &) { a.dir("p/").hardlink("p/h", "../outside/victim.txt"); },
         GEN_FS_ERR_UNSAFE},
        {"hard link to a link", ArchiveBuilder::Tar,
         [](ArchiveBuilder &a, const fs::path &) {
             // A hard link whose source is a symbolic link entry is refused, even though that link
             // points inside.
             a.file("p/f", "f").symlink("p/l", "f").hardlink("p/h", "p/l");
         },
         GEN_FS_ERR_UNSAFE},
        {"existing file", ArchiveBuilder::Zip,
         [](ArchiveBuilder &a, const fs::path &) { a.file("p/new.txt", "new").file("keep/kept.txt", "replaced"); },
         GEN_FS_ERR_EXISTS},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path archive = archivePath(row.format);
        {
            ArchiveBuilder builder(archive, row.format);
            row.build(builder, outside());
            // close finishes the archive before extraction reads it; the builder's scope then
            // ends.
            builder.close();
        }
        const Tree targetBefore = snapshot(target());
        const Tree outsideBefore = snapshot(outside());
        EXPECT_EQ(extract(archive, target()), row.expected);
        // Even entries written before the refused one, such as p/a.txt, must be gone again.
        EXPECT_EQ(snapshot(target()), targetBefore);
        EXPECT_EQ(snapshot(outside()), outsideBefore);
        // Sorted names: only the archive and the two fixture folders may remain in base.
        EXPECT_EQ(listNames(base()), (std::vector<std::string>{archive.filename().string(), "outside", "target"}));
        fs::remove(archive);
    }
}

// A caller places the top folder, maybe as "p+1" beside an own "p": every
// link must stay inside the top folder it lies in, read literally, never
// merely inside the extraction target. Each row is refused whole, in both
// formats, and the target is left as it was.
TEST_F(ExtractTest, LinksLeavingTheirTopFolderAreRefused)
{
    // Beyond the shared rows: what only the host library sees.
    std::vector<LinkRow> rows = linksLeavingTheTopFolder();
    // "through a top-level link": top pointing at keep is a top-level link, judged against the
    // target, but p/l reaching it by "../top" leaves p. An empty link target is refused too.
    rows.insert(rows.end(), {
        {"to a sibling top folder of the archive",
         [](ArchiveBuilder &a) { a.file("Other/x", "x").symlink("p/sib", "../Other"); }},
        {"to a folder of the target", [](ArchiveBuilder &a) { a.symlink("p/sib", "../keep"); }},
        {"through a top-level link", [](ArchiveBuilder &a) { a.symlink("top", "keep").symlink("p/l", "../top"); }},
        {"drive letter", [](ArchiveBuilder &a) { a.symlink("p/drive", "C:\\keep"); }},
        {"backslashes up", [](ArchiveBuilder &a) { a.symlink("p/back", "..\\keep"); }},
        {"empty target", [](ArchiveBuilder &a) { a.symlink("p/empty", ""); }},
    });
    for (const ArchiveBuilder::Format format : {ArchiveBuilder::Tar, ArchiveBuilder::Zip}) {
        for (const LinkRow &row : rows) {
            SCOPED_TRACE(std::string(format == ArchiveBuilder::Zip ? "zip: " : "tar: ") + row.name);
            const fs::path archive = archivePath(format);
            {
                ArchiveBuilder builder(archive, format);
                // Every archive carries a real file, so a refused row shows that extraction is all
                // or nothing, not merely that the link was skipped.
                builder.dir("p/").file("p/secret.cfg", "from the archive");
                row.links(builder);
                builder.close();
            }
            const Tree before = snapshot(base());
            // Every row, in both formats, must give GEN_FS_ERR_UNSAFE.
            EXPECT_EQ(extract(archive, target()), GEN_FS_ERR_UNSAFE);
            EXPECT_EQ(snapshot(base()), before);
            fs::remove(archive);
        }
    }
}

// Names the hosts' platform cannot hold as they are: refused whole with a
// status of their own, so that callers can tell them from a climbing name.
TEST_F(ExtractTest, EntryNamesThatAreNoPlainNamesAreRefused)
{
    // These are device stems with or without extension, including one with a space before the dot;
    // trailing dots or spaces, also on a folder segment; a device name as the top folder; and
    // control characters.
    const char *const names[] = {
        "p/CON", "p/nul.txt", "p/Com1.zip", "p/lpt9", "p/aux .cfg", "p/name.", "p/name ", "p/sub./a.txt",
        "PRN/a.txt", "p/a\x01" "b", "p/tab\there", "p/del\x7f",
    };
    for (const ArchiveBuilder::Format format : {ArchiveBuilder::Tar, ArchiveBuilder::Zip}) {
        for (const char *name : names) {
            SCOPED_TRACE(std::string(format == ArchiveBuilder::Zip ? "zip: " : "tar: ") + name);
            const fs::path archive = archivePath(format);
            // The unnamed builder is closed within the same expression, before extraction reads
            // the file.
            ArchiveBuilder(archive, format).dir("p/").file("p/a.txt", "a").file(name, "x").close();
            const Tree before = snapshot(base());
            // GEN_FS_ERR_NAME, not GEN_FS_ERR_UNSAFE, and the earlier p/a.txt must not remain.
            EXPECT_EQ(extract(archive, target()), GEN_FS_ERR_NAME);
            EXPECT_EQ(snapshot(base()), before);
            fs::remove(archive);
        }
    }
}

// The function takes a pointer and a length, so an embedded NUL is seen and refused. Device stems
// match case-insensitively, with or without an extension. COM and LPT count as devices only with a
// single digit from 1 to 9, so COM0, COM10 and LPT stay plain.
TEST(PlainName, OneRuleForEveryNameThatBecomesAPath)
{
    struct Row {
        std::string name;
        bool plain;
    };
    const Row rows[] = {
        {"Acme", true}, {"Acme 4L.zip", true}, {"a.b.c", true}, {".hidden", true}, {"CONSOLE", true},
        {"COM10", true}, {"COM0", true}, {"LPT", true}, {"xnul.txt", true}, {"con-rules", true},
        {kNonAscii, true}, {"\xff\xfe-raw.cfg", true}, {"...x", true},
        {"", false}, {".", false}, {"..", false}, {"../Acme", false}, {"a/b", false}, {"a\\b", false},
        {"c:x", false}, {"C:", false}, {"name.", false}, {"name ", false}, {"name. ", false}, {"...", false},
        {"CON", false}, {"con", false}, {"nul.txt", false}, {"NUL.tar.gz", false}, {"Com1.zip", false},
        {"com9", false}, {"LPT1", false}, {"lpt5.cfg", false}, {"AUX", false}, {"prn.x", false},
        {"nul .txt", false}, {"COM\xc2\xb9", false}, {"lpt\xc2\xb3.txt", false},
        {"a\x01" "b", false}, {"tab\t", false}, {"line\nbreak", false}, {"del\x7f", false},
        {std::string("a\0b", 3), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Any nonzero result counts as plain.
        EXPECT_EQ(gen__fs_plain_name(row.name.data(), row.name.size()) != 0, row.plain);
    }
    // A null pointer with length 0 is not plain.
    EXPECT_EQ(gen__fs_plain_name(nullptr, 0), 0);
}

// Each damaged input must give GEN_FS_ERR_FORMAT with the target unchanged. The file is always
// named in.zip, so the reader has to judge by content.
TEST_F(ExtractTest, DamagedArchivesChangeNothing)
{
    // A large second entry means halving keeps the small p/a.txt ahead of the cut; extraction must
    // still not keep it.
    const std::string payload = binary(400000, 9);
    const auto cutInHalf = [](const fs::path &path) {
        const std::string whole = readFile(path);
        writeFile(path, whole.substr(0, whole.size() / 2));
    };
    struct Row {
        const char *name;
        std::function<void(const fs::path &archive)> make;
    };
    const Row rows[] = {
        {"truncated tar",
         [&](const fs::path &archive) {
             ArchiveBuilder(archive, ArchiveBuilder::Tar).file("p/a.txt", "a").file("p/big.bin", payload).close();
             cutInHalf(archive);
         }},
        {"truncated zip",
         [&](const fs::path &archive) {
             ArchiveBuilder(archive, ArchiveBuilder::Zip).file("p/a.txt", "a").file("p/big.bin", payload).close();
             cutInHalf(archive);
         }},
        {"truncated gzip tar",
         [&](const fs::path &archive) {
             ArchiveBuilder(archive, ArchiveBuilder::TarGz).file("p/a.txt", "a").file("p/big.bin", payload).close();
             cutInHalf(archive);
         }},
        {"not an archive", [](const fs::path &archive) { writeFile(archive, "<html>Access Denied</html>\n"); }},
        {"empty file", [](const fs::path &archive) { writeFile(archive, ""); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path archive = base() / "in.zip";
        row.make(archive);
        const Tree before = snapshot(target());
        EXPECT_EQ(extract(archive, target()), GEN_FS_ERR_FORMAT);
        EXPECT_EQ(snapshot(target()), before);
    }
}

// Limits come from the environment: 11 entries against a limit of 10; 3 MiB of zeros against
// 1048576 bytes; and five files of 300000 bytes, 1500000 in total, each under the limit alone, so
// the count is across files.
TEST_F(ExtractTest, BombsStopAtTheSettings)
{
    struct Row {
        const char *name;
        const char *setting;
        const char *value;
        std::function<void(const fs::path &archive)> make;
    };
    const Row rows[] = {
        {"more entries than allowed", "GEN_FS_UNPACK_MAX_ENTRIES", "10",
         [](const fs::path &archive) {
             ArchiveBuilder builder(archive, ArchiveBuilder::Zip);
             for (int i = 0; i < 11; ++i)
                 builder.file("p/f" + std::to_string(i), "x");
             builder.close();
         }},
        {"more bytes than allowed, zip", "GEN_FS_UNPACK_MAX_BYTES", "1048576",
         [](const fs::path &archive) {
             ArchiveBuilder(archive, ArchiveBuilder::Zip).file("p/a.txt", "a").zeros("p/zeros", 3 << 20).close();
         }},
        {"more bytes than allowed over several files", "GEN_FS_UNPACK_MAX_BYTES", "1048576",
         [](const fs::path &archive) {
             ArchiveBuilder builder(archive, ArchiveBuilder::TarGz);
             for (int i = 0; i < 5; ++i)
                 builder.zeros("p/z" + std::to_string(i), 300000);
             builder.close();
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The setting holds only for this row's scope.
        EnvGuard setting(row.setting, row.value);
        const fs::path archive = base() / "bomb.zip";
        row.make(archive);
        const Tree before = snapshot(target());
        EXPECT_EQ(extract(archive, target()), GEN_FS_ERR_LIMIT);
        EXPECT_EQ(snapshot(target()), before);
    }
}

// A ustar header whose entry claims more bytes than follow it.
std::string tarHeaderClaiming(const std::string &name, unsigned long long size)
{
    // One 512-byte ustar header block, zero-filled so unused fields and the name's padding are
    // NUL.
    std::string header(512, '\0');
    std::memcpy(&header[0], name.data(), name.size());
    // Mode, uid and gid are octal in 8-byte fields: seven digits and a NUL.
    std::snprintf(&header[100], 8, "%07o", 0644);
    std::snprintf(&header[108], 8, "%07o", 0);
    std::snprintf(&header[116], 8, "%07o", 0);
    // Size is 11 octal digits in a 12-byte field. 2147483649 needs 11 digits, and 8^11 - 1 =
    // 8589934591 is the largest this field holds.
    std::snprintf(&header[124], 12, "%011llo", size);
    std::snprintf(&header[136], 12, "%011o", 0);
    // Type '0' marks a regular file.
    header[156] = '0';
    // Magic "ustar" with its NUL, then version "00", at offset 257.
    std::memcpy(&header[257], "ustar\0" "00", 8);
    // The checksum is summed with its own field counted as eight spaces, as ustar requires, so the
    // spaces must be set before summing.
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    // Six octal digits and a NUL are written at 148 to 154, and byte 155 keeps its space.
    std::snprintf(&header[148], 8, "%06o", sum);
    return header;
}

TEST_F(ExtractTest, DefaultBoundsStopBombs)
{
    // Both limit variables are cleared, so the built-in bounds apply.
    EnvGuard bytes("GEN_FS_UNPACK_MAX_BYTES", nullptr);
    EnvGuard entries("GEN_FS_UNPACK_MAX_ENTRIES", nullptr);
    const Tree before = snapshot(target());

    // 2 GiB + 1 declared: refused before a byte is written.
    const fs::path huge = base() / "huge.tar";
    // (2 << 30) + 1 = 2147483649 bytes are declared, yet only 4096 follow; the declared size alone
    // must trigger the limit.
    writeFile(huge, tarHeaderClaiming("p/huge.bin", (2ull << 30) + 1) + std::string(4096, 'z'));
    EXPECT_EQ(extract(huge, target()), GEN_FS_ERR_LIMIT);
    // Exactly 2 GiB declared is within the bound: this one fails only for being cut short.
    writeFile(huge, tarHeaderClaiming("p/huge.bin", 2ull << 30) + std::string(4096, 'z'));
    // 2147483648 passes the bound, so the cut-short data now gives GEN_FS_ERR_FORMAT. The default
    // byte bound is therefore inclusive at 2 GiB.
    EXPECT_EQ(extract(huge, target()), GEN_FS_ERR_FORMAT);

    // 100001 entries that create nothing: the count alone stops it.
    const fs::path many = base() / "many.tar.gz";
    {
        ArchiveBuilder builder(many, ArchiveBuilder::TarGz);
        // Each "./" entry names the target itself and creates nothing, so only the entry count can
        // stop it; the default entry bound therefore lies below 100001.
        for (int i = 0; i < 100001; ++i)
            builder.dir("./");
        builder.close();
    }
    // Every refusal above must leave the target as it was.
    EXPECT_EQ(extract(many, target()), GEN_FS_ERR_LIMIT);
    EXPECT_EQ(snapshot(target()), before);
}

TEST_F(ExtractTest, DiskFullRemovesWhatWasWritten)
{
    const fs::path archive = base() / "in.tar";
    // Two small files come before the big one, so something is already written when the limit is
    // hit.
    ArchiveBuilder(archive, ArchiveBuilder::Tar)
        .file("p/a.txt", "a")
        .file("p/sub/b.txt", "b")
        .file("p/big.bin", binary(3 << 20, 4))
        .close();
    const Tree before = snapshot(target());
    {
        FileSizeLimit limit(1 << 20);
        // The files already written, and the p/sub folder made for them, must be removed after the
        // failure.
        EXPECT_EQ(extract(archive, target()), GEN_FS_ERR_WRITE);
    }
    EXPECT_EQ(snapshot(target()), before);
}

// Links that stay inside are created: a sibling link, an upward link from a subfolder, and a hard
// link.
TEST_F(ExtractTest, LinksThatStayInsideAreExtracted)
{
    const fs::path archive = base() / "in.tar";
    ArchiveBuilder(archive, ArchiveBuilder::Tar)
        .file("p/f.txt", "f")
        .symlink("p/same-dir", "f.txt")
        .dir("p/sub/")
        .symlink("p/sub/up", "../f.txt")
        .hardlink("p/hard.txt", "p/f.txt")
        .close();
    ASSERT_EQ(extract(archive, target()), 0);
    EXPECT_EQ(readFile(target() / "p" / "same-dir"), "f");
    EXPECT_EQ(readFile(target() / "p" / "sub" / "up"), "f");
    // The link text is stored as written, not resolved or made absolute.
    EXPECT_EQ(fs::read_symlink(target() / "p" / "sub" / "up"), "../f.txt");
    // equivalent confirms a real hard link to the same file, not a copy.
    EXPECT_TRUE(fs::equivalent(target() / "p" / "hard.txt", target() / "p" / "f.txt"));
}

// Links that stay inside their top folder however they are read: through
// other links, to the folder itself, dangling inside; and a link at the top,
// which is judged against the target.
TEST_F(ExtractTest, LinksInsideTheirTopFolderAreKept)
{
    // Traced links: via-self goes through self (".") to f.txt. chain goes to sub/s/up, then
    // deeper/up, then ../../f.txt, so it reaches p/f.txt. dot-dot resolves within p. The dangling
    // link points inside p. top sits at the top level and resolves inside out.
    for (const ArchiveBuilder::Format format : {ArchiveBuilder::Tar, ArchiveBuilder::Zip}) {
        SCOPED_TRACE(format == ArchiveBuilder::Zip ? "zip" : "tar");
        const fs::path archive = archivePath(format);
        ArchiveBuilder(archive, format)
            .file("p/f.txt", "f")
            .dir("p/sub/deeper/")
            .symlink("p/self", ".")
            .symlink("p/via-self", "self/f.txt")
            .symlink("p/sub/deeper/up", "../../f.txt")
            .symlink("p/sub/s", "deeper")
            .symlink("p/chain", "sub/s/up")
            .symlink("p/sub/dot-dot", "s/..")
            .symlink("p/dangling", "not-yet/there")
            .symlink("top", "p/f.txt")
            .close();
        const fs::path out = base() / "out";
        fs::create_directories(out);
        // A fresh out folder per format, removed afterwards, so the second format never meets the
        // first one's files.
        ASSERT_EQ(extract(archive, out), 0);
        EXPECT_EQ(readFile(out / "p" / "via-self"), "f");
        EXPECT_EQ(readFile(out / "p" / "chain"), "f");
        EXPECT_EQ(readFile(out / "top"), "f");
        EXPECT_EQ(fs::read_symlink(out / "p" / "sub" / "deeper" / "up"), "../../f.txt");
        fs::remove_all(out);
        fs::remove(archive);
    }
}

// Each archive's extension disagrees with its content, and both extract modes must succeed on
// every one.
TEST_F(ExtractTest, FormatIsTakenFromTheContent)
{
    struct Row {
        const char *name;
        ArchiveBuilder::Format format;
        const char *fileName;
    };
    const Row rows[] = {
        {"tar named .zip", ArchiveBuilder::Tar, "p.zip"},
        {"zip named .tar", ArchiveBuilder::Zip, "p.tar"},
        {"gzip tar named .gz", ArchiveBuilder::TarGz, "p.gz"},
        {"gzip tar named .zip", ArchiveBuilder::TarGz, "q.zip"},
    };
    for (const Row &row : rows) {
        for (int mode : {GEN_FS_TAR_EXTRACT, GEN_FS_ZIP_EXTRACT}) {
            SCOPED_TRACE(std::string(row.name) + " mode " + std::to_string(mode));
            const fs::path archive = base() / row.fileName;
            ArchiveBuilder(archive, row.format).dir("p/").file("p/a.txt", "a").close();
            const fs::path out = base() / "out";
            fs::create_directories(out);
            ASSERT_EQ(extract(archive, out, mode), 0);
            // The exact tree: nothing extra is created from the misleading name.
            EXPECT_EQ(snapshot(out), (Tree{{"p", "dir"}, {"p/a.txt", "file:a"}}));
            fs::remove_all(out);
        }
    }
}

// The "./" entry, the "./" prefix, the doubled slash and the backslash separators all reduce to
// plain folders under the target.
TEST_F(ExtractTest, DotEntriesAndSeparatorsAreNormalised)
{
    const fs::path archive = base() / "in.zip";
    ArchiveBuilder(archive, ArchiveBuilder::Zip)
        .dir("./")
        .file("./p//a.txt", "a")
        .file("p\\sub\\b.txt", "b")
        .close();
    ASSERT_EQ(extract(archive, target()), 0);
    EXPECT_EQ(readFile(target() / "p" / "a.txt"), "a");
    // The backslashes became real folders p and sub; no file name contains a backslash.
    EXPECT_EQ(readFile(target() / "p" / "sub" / "b.txt"), "b");
}

} // namespace
