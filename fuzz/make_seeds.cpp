// Writes the seed corpora of the fuzz targets from the test fixtures: the
// JSON reply bodies of the parser and request tests, redirect requests,
// gzip bodies, archives built like the packaging tests build them, and
// encrypted files written by the library itself.
//
// Usage: make_seeds <source dir> <output dir>; one folder per target.

#include "archive_fixtures.h"

#include "encrypted_storage.h"

#include <gen_crypt.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using archive_test::ArchiveBuilder;

namespace {

// Root of all output, set by main before any seed writer runs; each fuzz target gets its own
// folder below it.
fs::path gOut;

// Creates the target folder on first use and truncates a seed of the same name, so a rerun
// replaces the corpus instead of appending to it.
void writeSeed(const std::string &target, const std::string &name, const std::string &content)
{
    const fs::path dir = gOut / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << content;
}

std::string readFile(const fs::path &path)
{
    // An unreadable or missing file gives an empty string: the failed stream yields an empty
    // iterator range.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The raw string literals of a C++ source that hold a JSON document.
std::vector<std::string> jsonLiterals(const fs::path &source)
{
    const std::string text = readFile(source);
    std::vector<std::string> found;
    // A raw literal is R"delim( ... )delim"; the delimiter may be at most 16 characters, so a
    // longer gap before '(' means this "R\"" opened no raw literal. For R"js({"a":1})js" the
    // closing searched for is )js".
    for (std::size_t at = text.find("R\""); at != std::string::npos; at = text.find("R\"", at + 2)) {
        const std::size_t open = text.find('(', at + 2);
        if (open == std::string::npos || open - at - 2 > 16)
            continue;
        const std::string closing = ")" + text.substr(at + 2, open - at - 2) + "\"";
        const std::size_t close = text.find(closing, open + 1);
        // Scanning stops at the first literal without its closing sequence.
        if (close == std::string::npos)
            break;
        const std::string body = text.substr(open + 1, close - open - 1);
        const std::size_t first = body.find_first_not_of(" \t\r\n");
        // Only bodies that begin, after whitespace, with an object or an array are kept.
        if (first != std::string::npos && (body[first] == '{' || body[first] == '['))
            found.push_back(body);
        // Resuming after the closing keeps an "R\"" inside this literal's body from being taken as
        // a new literal.
        at = close;
    }
    return found;
}

// Parser selectors of fuzz_reply_parsers per family.
struct Family
{
    std::vector<const char *> sources;
    // Index of the family's first parser in the table of fuzz_reply_parsers, whose order these
    // ranges must follow: 0 to 3, 4 to 13 and 14 to 21 cover all 22 entries.
    int firstParser;
    int parsers;
};

void replyBodySeeds(const fs::path &sourceDir, std::vector<std::string> &allBodies)
{
    const Family families[] = {
        {{"tests/gen/replies/parsers_test.cpp", "tests/gen/requests/account_requests_test.cpp"}, 0, 4},
        {{"tests/gen/replies/profile_parsers_test.cpp", "tests/gen/requests/profile_requests_test.cpp"}, 4, 10},
        {{"tests/gen/replies/parts_parsers_test.cpp", "tests/gen/requests/parts_requests_test.cpp"}, 14, 8},
    };
    for (const Family &family : families) {
        // The set drops bodies that both sources hold, and its sorted order keeps the numbering n
        // stable between runs.
        std::set<std::string> bodies;
        for (const char *source : family.sources)
            for (const std::string &body : jsonLiterals(sourceDir / source))
                bodies.insert(body);
        int n = 0;
        for (const std::string &body : bodies) {
            // Each unique body goes into allBodies once per family, so a body found in two
            // families appears twice there.
            allBodies.push_back(body);
            // Each body is written once for every parser of its family; selectors stay below 22,
            // so the fuzzer's modulo leaves them unchanged. "p5-3" is body 3 fed to parser 5.
            for (int p = family.firstParser; p < family.firstParser + family.parsers; ++p)
                writeSeed("fuzz_reply_parsers", "p" + std::to_string(p) + "-" + std::to_string(n),
                          std::string(1, char(p)) + body);
            ++n;
        }
    }
}

void redirectSeeds()
{
    const char *requests[] = {
        "GET /callback?code=XY12&state=1 HTTP/1.1\r\nHost: localhost:8888\r\n\r\n",
        ("GET /?code=ABC HTTP/1.1\r\nHost: localhost:11100\r\nUser-Agent: Mozilla/5.0\r\n"
         "Accept: text/html\r\nReferer: https://idp/x\r\n\r\n"),
        "GET /?code=ABC HTTP/1.1\r\nVia: 1.1 proxy HTTP/1.0\r\n\r\n",
        "GET /?code=A1&next=code=B2 HTTP/1.1\r\n\r\n",
        "GET /?error=denied HTTP/1.1\r\nHost: localhost:8888\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: localhost:8888\r\n\r\n",
        "GET /favicon.ico HTTP/1.1\r\nHost: localhost:8888\r\n\r\n",
        "GET /?code= HTTP/1.1\r\n\r\n",
    };
    int n = 0;
    for (const char *request : requests) {
        // Each request is written under four selector bytes, so the eight requests give 32 seeds,
        // r0 to r31, numbered across both loops.
        for (const unsigned char selector : {0x40, 0xc0, 0x00, 0x07}) {
            writeSeed("fuzz_redirect_request", "r" + std::to_string(n++), std::string(1, char(selector)) + request);
        }
    }
}

std::string gzip(const std::string &text)
{
    // At least 2048 bytes or twice the input, because gzip headers and trailers make a small or
    // incompressible input grow.
    std::string out(std::max<std::size_t>(2048, text.size() * 2), '\0');
    std::size_t length = 0;
    // On a failing status the seed becomes empty rather than holding a partly written buffer; on
    // success, length is the byte count written, and the buffer is cut to it.
    if (gen__compress_gzip_buffer(-1, 1, reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                                  out.size(), reinterpret_cast<unsigned char *>(&out[0]), &length) != 0)
        return std::string();
    out.resize(length);
    return out;
}

void inflateSeeds(const std::vector<std::string> &bodies)
{
    int n = 0;
    // Only every eighth body (indices 0, 8, 16 and so on) keeps this corpus small.
    for (std::size_t i = 0; i < bodies.size(); i += 8)
        writeSeed("fuzz_inflate_reply", "body" + std::to_string(n++), gzip(bodies[i]));
    const std::string member = gzip("{\"parts\":[]}");
    writeSeed("fuzz_inflate_reply", "empty", gzip(std::string()));
    writeSeed("fuzz_inflate_reply", "two-members", member + gzip("{\"more\":1}"));
    // Dropping the last five bytes removes the whole size field of the gzip trailer and the last
    // byte of its CRC.
    writeSeed("fuzz_inflate_reply", "cut", member.substr(0, member.size() - 5));
    std::string lying = member;
    // The last four bytes hold the uncompressed size, least significant first, so this byte adds
    // 0x7f << 16, over 8 million, to the stated size.
    lying[lying.size() - 2] = '\x7f'; // the trailer claims far more
    writeSeed("fuzz_inflate_reply", "lying-trailer", lying);
    writeSeed("fuzz_inflate_reply", "zeros", gzip(std::string(4000, '\0')));
}

// Archives as the packaging tests build them, each under the selectors that
// store it fresh, under a taken name, beside an existing folder, and as the
// file downloader.
void archiveSeeds()
{
    // The temporary folder and the archives built in it are removed on return; the seeds keep only
    // their bytes.
    QTemporaryDir work;
    const fs::path dir = work.path().toStdString();
    struct Case
    {
        const char *name;
        ArchiveBuilder::Format format;
        std::function<void(ArchiveBuilder &)> fill;
    };
    // Apart from the plain profiles, the cases hold entries that climb with "..", are absolute,
    // pass through or chain symbolic links, hard-link elsewhere, or are a FIFO.
    const Case cases[] = {
        {"profile", ArchiveBuilder::Zip, [](ArchiveBuilder &a) {
             a.dir("p").file("p/settings.cfg", "a=1\n").dir("p/cs").file("p/cs/rules.cs", "rule\n")
                 .file("p/" + archive_test::kNonAscii, "x");
         }},
        {"profile", ArchiveBuilder::Tar, [](ArchiveBuilder &a) {
             a.dir("p").file("p/settings.cfg", "a=1\n").file("p/cs/rules.cs", "rule\n");
         }},
        {"profile", ArchiveBuilder::TarGz, [](ArchiveBuilder &a) {
             a.dir("p").file("p/settings.cfg", "a=1\n").symlink("p/same", "settings.cfg");
         }},
        {"wrong-folder", ArchiveBuilder::Zip, [](ArchiveBuilder &a) { a.dir("q").file("q/settings.cfg", "x"); }},
        {"climbs", ArchiveBuilder::Tar, [](ArchiveBuilder &a) {
             a.dir("p").file("p/../../../outside/keep.txt", "changed");
         }},
        {"climbs", ArchiveBuilder::Zip, [](ArchiveBuilder &a) { a.file("../../outside/new.txt", "new"); }},
        {"absolute", ArchiveBuilder::Tar, [](ArchiveBuilder &a) { a.dir("p").file("/tmp/fuzz-absolute", "x"); }},
        {"link-out", ArchiveBuilder::Tar, [](ArchiveBuilder &a) {
             a.dir("p").symlink("p/out", "../../../outside").file("p/out/keep.txt", "changed");
         }},
        {"link-chain", ArchiveBuilder::TarGz, [](ArchiveBuilder &a) {
             a.dir("p").symlink("p/a", "b").symlink("p/b", "../../..");
         }},
        {"hardlink", ArchiveBuilder::Tar, [](ArchiveBuilder &a) {
             a.dir("p").file("p/f", "x").hardlink("p/h", "p/f").hardlink("p/g", "../../outside/keep.txt");
         }},
        {"special", ArchiveBuilder::Tar, [](ArchiveBuilder &a) { a.dir("p").special("p/fifo", AE_IFIFO); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        const fs::path path = dir / ("a" + std::to_string(n));
        {
            ArchiveBuilder builder(path, c.format);
            c.fill(builder);
            builder.close();
        }
        const std::string bytes = readFile(path);
        // Name selectors: 0 "p.zip", 1 "p.tar", 2 "p.gz"; 0x08 the name is
        // taken, 0x10 a folder "p" exists, 0x20 the file downloader stores.
        const int name = c.format == ArchiveBuilder::Zip ? 0 : c.format == ArchiveBuilder::Tar ? 1 : 2;
        // Selector byte is the name index ORed with flags: a Tar case under 0x10 gives 0x11, and
        // 0x28 combines the taken name with the file downloader.
        for (const int flags : {0x00, 0x08, 0x10, 0x28}) {
            writeSeed("fuzz_profile_store", std::string(c.name) + "-" + std::to_string(n) + "-" + std::to_string(flags),
                      std::string(1, char(name | flags)) + bytes);
        }
        ++n;
    }
}

void storageSeeds()
{
    QTemporaryDir work;
    const QString file = work.filePath(QStringLiteral("dorvex.back"));
    QByteArray padded;
    // The seed is written only when both padding and encryption return 0; otherwise this corpus
    // simply lacks it.
    if (ws::storage::paddedText(QStringLiteral("tenant-4711"), padded) == 0
        && ws::storage::writeEncryptedBuffer(file, padded) == 0)
        writeSeed("fuzz_encrypted_storage", "tenant-file", std::string(1, '\0') + readFile(file.toStdString()));
    // Built with the library's own separator constant, so the seed follows that constant wherever
    // it is set.
    const std::string text = std::string("tenant-4711") + ws::storage::kTextSeparator + "fillerfiller";
    writeSeed("fuzz_encrypted_storage", "payload-plain", std::string(1, '\1') + text);
    writeSeed("fuzz_encrypted_storage", "payload-gzip", std::string(1, '\2') + gzip(text));
    // Gzip bytes under the plain selector, so the plain path meets binary data.
    writeSeed("fuzz_encrypted_storage", "payload-gzip-as-plain", std::string(1, '\1') + gzip(text));
    writeSeed("fuzz_encrypted_storage", "empty-file", std::string(1, '\0'));
}

} // namespace

int main(int argc, char **argv)
{
    // Exit status 2 for wrong usage, 1 when any step throws, 0 otherwise.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source dir> <output dir>\n", argv[0]);
        return 2;
    }
    // Same as fuzz::quietLog: the last argument 0 keeps a log file the caller already named.
    setenv("GEN_LOG_FILE", "/dev/null", 0);
    const fs::path sourceDir = argv[1];
    gOut = argv[2];
    // Filesystem errors throw, for example from create_directories, and end the run through the
    // handler below.
    try {
        std::vector<std::string> bodies;
        // Must run before inflateSeeds, which compresses the bodies collected here.
        replyBodySeeds(sourceDir, bodies);
        redirectSeeds();
        inflateSeeds(bodies);
        archiveSeeds();
        storageSeeds();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
