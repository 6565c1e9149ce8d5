// Downloaded archives (zip, tar, gzip tar) through the store step of the
// profile download: stored below a temporary download root and unpacked or
// re-packed there. Nothing may be written outside that root, a failure leaves
// the download directory as it was, and every run starts from a clean root.
//
// The first input byte picks the stored file's name, the caller, and what the
// download directory already holds; the rest is the downloaded file.

#include "fuzz_support.h"

#include "profile_packaging.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char *const kFileNames[] = {"p.zip", "p.tar", "p.gz", "p.tar.gz", "p.b.zip", "p", "p.tgz", "P.ZIP"};
const char kFolderName[] = "prof";

// Every entry below root by relative name, links not followed; the subtree
// at skip (when given) is left out.
using Tree = std::map<std::string, std::string>;

Tree snapshot(const fs::path &root, const fs::path &skip = fs::path())
{
    Tree tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!skip.empty() && it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = fs::symlink_status(it->path(), ec);
        std::string &entry = tree[it->path().lexically_relative(root).string()];
        if (fs::is_symlink(status)) {
            entry = "link:" + fs::read_symlink(it->path(), ec).string();
        } else if (fs::is_directory(status)) {
            entry = "dir";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            entry = "file:" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

bool within(const fs::path &path, const fs::path &base)
{
    const fs::path relative = path.lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

void writeFile(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The scratch folder of all runs, with fixed content outside the download
// root that no run may change: a name that climbs out of the root lands
// where the check sees it.
struct Scratch
{
    QTemporaryDir dir;
    fs::path base;
    fs::path root;     // the download root of one run
    fs::path outside;  // beside it

    Scratch() : dir(QDir::tempPath() + QStringLiteral("/fuzz-store-XXXXXX"))
    {
        base = fs::canonical(QFile::encodeName(dir.path()).toStdString());
        root = base / "run" / "downloads";
        outside = base / "run" / "outside";
        writeFile(outside / "keep.txt", "kept");
        writeFile(base / "run" / "admPofiles" / kFolderName / "p" / "decoy.txt", "decoy");
    }
};

Scratch *scratch = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLog();
    // Keeps each run cheap; an archive over the bound is refused like any.
    setenv("GEN_FS_UNPACK_MAX_BYTES", "4194304", 0);
    scratch = new Scratch;
    // libFuzzer ends the process through exit(): the folder goes then.
    std::atexit([] { delete scratch; scratch = nullptr; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input;
    if (!fuzz::split(data, size, input))
        return 0;
    const QString fileName = QString::fromLatin1(kFileNames[input.selector & 7]);
    const bool storedBefore = input.selector & 0x08;
    const bool folderBefore = input.selector & 0x10;
    const ProfileStoreCaller caller =
        (input.selector & 0x20) ? ProfileStoreCaller::FileDownloader : ProfileStoreCaller::ProfileRequest;

    const fs::path &root = scratch->root;
    const fs::path directory = root / "admPofiles" / kFolderName;
    fs::create_directories(directory);
    if (storedBefore)
        writeFile(directory / fileName.toStdString(), "earlier download");
    // The stored file "p" and the folder "p" cannot both be there: the file wins.
    if (folderBefore && !fs::exists(directory / "p"))
        writeFile(directory / "p" / "settings.cfg", "earlier folder");

    const Tree outsideBefore = snapshot(scratch->base, root);
    const Tree directoryBefore = snapshot(directory);

    QByteArray result = input.rest;
    const int status = storeDownloadedProfile(result, QString::fromStdString(root.string()),
                                              QString::fromLatin1(kFolderName), fileName, caller);

    FUZZ_CHECK(snapshot(scratch->base, root) == outsideBefore);
    const Tree directoryAfter = snapshot(directory);
    if (status != 0) {
        FUZZ_CHECK(result == input.rest);
        FUZZ_CHECK(directoryAfter == directoryBefore);
    } else {
        FUZZ_CHECK(QFileInfo::exists(QString::fromLocal8Bit(result)));
    }
    for (const auto &entry : directoryAfter) {
        // No private unpack folder outlives the call.
        FUZZ_CHECK(entry.first.rfind(".unpack-", 0) != 0);
        if (entry.second.rfind("link:", 0) == 0) {
            std::error_code ec;
            const fs::path resolved = fs::weakly_canonical(directory / entry.first, ec);
            FUZZ_CHECK(!ec && within(resolved, directory));
        }
    }

    std::error_code ec;
    fs::remove_all(root, ec);
    FUZZ_CHECK(!ec);
    return 0;
}
