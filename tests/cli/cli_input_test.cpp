// wsctl's input files as users hand them over, through the real binary and its embedded sandbox: a
// wrong file ends the run at once with exit 5 and its reason, before anything signs in (the rows run
// with a browser that fails, so a sign-in would end in exit 1 instead, and the log would show it); the
// encodings spreadsheets save in are read and validated.
#include "file_io.h"
#include "named_rows.h"
#include "sanitizers.h"
#include "wsctl_run.h"

#include <parts_catalogue.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

enum class Encoding { Utf8, Utf16LeMark, Utf16BeMark, Utf16Le, Utf16Be };

// Converts UTF-8 text by decoding it to a QString and writing each 16-bit code unit as two bytes,
// high byte first for big-endian and low byte first for little-endian. For example, "A" in
// Utf16BeMark gives FE FF 00 41. Characters outside the Basic Multilingual Plane come out as their
// two surrogate units.
std::string encoded(const std::string &utf8, Encoding e)
{
    if (e == Encoding::Utf8)
        return utf8;
    const bool le = e == Encoding::Utf16LeMark || e == Encoding::Utf16Le;
    const bool mark = e == Encoding::Utf16LeMark || e == Encoding::Utf16BeMark;
    std::string out;
    // The mark U+FEFF goes first when one is asked for. Given a C string, fromUtf8 stops at the
    // first NUL byte, so only UTF-8 content can carry one, as the NulByte row does.
    for (const QChar c : (mark ? QStringLiteral("\uFEFF") : QString()) + QString::fromUtf8(utf8.c_str())) {
        const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
        out += le ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

// A workbook as a spreadsheet program writes one: a zip with the parts of the Office Open format.
std::string xlsxWorkbook()
{
    std::string out;
    // zip is declared after out, so it is destroyed first, while the string its write callback
    // appends to still exists.
    std::unique_ptr<archive, int (*)(archive *)> zip(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(zip.get());
    archive_write_open(
        zip.get(), &out, nullptr,
        [](archive *, void *to, const void *data, size_t n) -> la_ssize_t {
            static_cast<std::string *>(to)->append(static_cast<const char *>(data), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    // Three parts with minimal XML bodies: the content types, the workbook and one sheet.
    for (const auto &part : {std::make_pair("[Content_Types].xml", "<Types/>"),
                             std::make_pair("xl/workbook.xml", "<workbook><sheets/></workbook>"),
                             std::make_pair("xl/worksheets/sheet1.xml", "<worksheet><sheetData/></worksheet>")}) {
        std::unique_ptr<archive_entry, void (*)(archive_entry *)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(e.get(), part.first);
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), 0644);
        // The size is set before the header is written and equals the strlen of the body written
        // next.
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(std::strlen(part.second)));
        archive_write_header(zip.get(), e.get());
        archive_write_data(zip.get(), part.second, std::strlen(part.second));
    }
    // Closing writes the zip's closing records into out; the string is returned only after that,
    // so it holds a complete archive.
    archive_write_close(zip.get());
    return out;
}

// The older binary workbook: an OLE compound file whose directory names the "Workbook" stream.
std::string xlsWorkbook()
{
    // Starts with the compound file's signature and pads the header to 512 bytes. It then puts the
    // UTF-16LE names "Root Entry" at 512 and "Workbook" at 640, 128 bytes apart, and pads to 1024.
    // The resize padding with '\0' also ends each name.
    std::string out("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out.resize(512, '\0');
    out += encoded("Root Entry", Encoding::Utf16Le);
    out.resize(640, '\0');
    out += encoded("Workbook", Encoding::Utf16Le);
    out.resize(1024, '\0');
    return out;
}

struct InputCase
{
    const char *name;
    QStringList args;      // "{file}" becomes the written file, "{dir}" the test's own folder
    std::string content;   // of {file}; "{mpn}" and "{maker}" become a seeded part's
    Encoding encoding;
    // 0 means the run must succeed and print message on standard output; any other value is the
    // expected refusal code.
    int exit;
    const char *message;   // exit 0: standard output holds it; else standard error
    QStringList env = {};  // further settings
    // Passed through filled() and fed to wsctl's standard input, as the InAShell row does with a
    // shell command.
    std::string input = {};  // standard input
};

using named_rows::operator<<;

class CliInput : public testing::TestWithParam<InputCase>
{
protected:
    // Picks the catalogue's first part once for the suite; filled() puts its number and its
    // manufacturer's name into contents, messages and standard input.
    static void SetUpTestSuite()
    {
        const sandbox::PartsCatalogue c;
        const sandbox::Part &p = c.parts()[0];
        mpn = p.mpn;
        maker = c.manufacturers()[static_cast<size_t>(p.manufacturer)].name;
    }

    // Replaces each "{mpn}", then each "{maker}", with the seeded values; "{mpn},{maker}" becomes
    // the part's number, a comma and its manufacturer.
    static std::string filled(std::string text)
    {
        for (const auto &[key, value] : {std::make_pair(std::string("{mpn}"), mpn),
                                         std::make_pair(std::string("{maker}"), maker)})
            for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
                text.replace(at, key.size(), value);
        return text;
    }

    // Each test gets a fresh temporary folder, removed with the fixture. A folder that could not
    // be made fails the test before it runs.
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }

    static std::string mpn, maker;
    QTemporaryDir mDir;
};

std::string CliInput::mpn, CliInput::maker;

TEST_P(CliInput, IsCheckedBeforeSigningInAndNamedWhenRefused)
{
    const InputCase &c = GetParam();
    const QString file = mDir.filePath(QStringLiteral("input.csv"));
    // The content is filled first and encoded second, so the substituted part names are encoded
    // along with the rest of the text.
    ws_test::writeFile(file.toStdString(), encoded(filled(c.content), c.encoding));
    QStringList args = c.args;
    args.replaceInStrings(QStringLiteral("{file}"), file);
    args.replaceInStrings(QStringLiteral("{dir}"), mDir.path());
    const QString log = mDir.filePath(QStringLiteral("wsctl.log"));
    QStringList env = c.env;
    // Rows expected to succeed keep their own settings so that the sign-in can complete.
    if (c.exit != 0) {
        // The sign-in page would go to a browser that fails: a sign-in would wait and end in exit 1.
        args.prepend(QStringLiteral("--browser"));
        env << QStringLiteral("BROWSER=false");
    }
    const Ran r = runWsctl(log, args, filled(c.input), QString(), env);
    const std::string message = filled(c.message);
    // For a success only standard output is checked; the sign-in checks below apply to refusals.
    if (c.exit == 0) {
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
        return;
    }
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // A refusal must come before any sign-in: neither standard error nor wsctl's own log may
    // mention one.
    EXPECT_EQ(r.err.find("signing in"), std::string::npos) << r.err;
    const QByteArray logged = ws_test::readFile(log);
    EXPECT_FALSE(logged.contains("login")) << logged.toStdString();
}

// A one-line BOM whose description holds non-ASCII bytes, so the UTF-16 rows must decode more than
// ASCII; {mpn} and {maker} make the line an exact match.
const char kBom[] = "MPN,Manufacturer,Description\n{mpn},{maker},Widerstand 10 k\xCE\xA9\n";
const char kExactMatch[] = "\"mpn\":\"{mpn}\",\"manufacturer\":\"{maker}\"";
const QStringList kValidate = {"--json", "bom", "validate", "{file}"};

// Builds a header plus n rows "P0" to "P{n-1}". lines(300) is 4 + 10*3 + 90*4 + 200*5 = 1394
// bytes, the size the bound rows' message names.
std::string lines(int n)
{
    std::string out = "MPN\n";
    for (int i = 0; i < n; ++i)
        out += "P" + std::to_string(i) + "\n";
    return out;
}

// In the option row, --max-input-size 1k wins over a larger WSCTL_MAX_INPUT_SIZE of 1G. A
// malformed setting gives exit 2, while refused files give exit 5.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliInput,
    testing::Values(
        InputCase{"MissingFile", {"bom", "validate", "{dir}/missing.csv"}, "", Encoding::Utf8, 5,
                  "missing.csv: cannot open: No such file or directory"},
        InputCase{"Folder", {"bom", "validate", "{dir}"}, "", Encoding::Utf8, 5, ": is a folder, not a file"},
        InputCase{"EmptyFile", {"bom", "validate", "{file}"}, "", Encoding::Utf8, 5,
                  "input.csv: the file is empty: a header row naming the columns is needed"},
        InputCase{"Utf16LeWithMark", kValidate, kBom, Encoding::Utf16LeMark, 0, kExactMatch},
        InputCase{"Utf16BeWithMark", kValidate, kBom, Encoding::Utf16BeMark, 0, kExactMatch},
        InputCase{"Utf16LeWithoutMark", kValidate, kBom, Encoding::Utf16Le, 0, kExactMatch},
        InputCase{"Utf16BeWithoutMark", kValidate, kBom, Encoding::Utf16Be, 0, kExactMatch},
        InputCase{"Latin1", {"bom", "validate", "{file}"}, "MPN,Manufacturer\n{mpn},{maker}\nA2,M\xFCller\n",
                  Encoding::Utf8, 5,
                  "input.csv: line 3: the file is not UTF-8 text (byte 0xFC; a Windows or Latin-1 code page?): save "
                  "it as UTF-8 text"},
        InputCase{"NulByte", {"bom", "validate", "{file}"}, std::string("MPN\nA\0B\n", 8), Encoding::Utf8, 5,
                  "input.csv: line 2: holds a NUL byte"},
        InputCase{"XlsxRenamed", {"bom", "validate", "{file}"}, xlsxWorkbook(), Encoding::Utf8, 5,
                  "input.csv: is a spreadsheet workbook (.xlsx), not text: export it from the spreadsheet program as "
                  "CSV (UTF-8)"},
        InputCase{"XlsRenamed", {"bom", "validate", "{file}"}, xlsWorkbook(), Encoding::Utf8, 5,
                  "input.csv: is a spreadsheet workbook (.xls), not text"},
        InputCase{"DecimalCommasInSemicolonFile", kValidate,
                  "MPN;Manufacturer;Pitch;Body X (mm)\n{mpn};{maker};0,5;1,6\n", Encoding::Utf8, 0, kExactMatch},
        InputCase{"DecimalCommaInCommaFile", {"bom", "validate", "{file}"}, "MPN,Pitch\n{mpn},\"0,5\"\n",
                  Encoding::Utf8, 5,
                  "line 2: Pitch (column \"Pitch\") \"0,5\" is not a number (a decimal comma is read only in files "
                  "separated by \";\" or tabs)"},
        InputCase{"OverTheBoundOfTheEnvironment", {"bom", "validate", "{file}"}, lines(300), Encoding::Utf8, 5,
                  "input.csv: is 1.4 KiB (1394 bytes), over the 1 KiB limit for input files (--max-input-size or "
                  "WSCTL_MAX_INPUT_SIZE raise it)",
                  {"WSCTL_MAX_INPUT_SIZE=1k"}},
        InputCase{"OverTheBoundOfTheOption", {"--max-input-size", "1k", "bom", "validate", "{file}"}, lines(300),
                  Encoding::Utf8, 5, "over the 1 KiB limit for input files", {"WSCTL_MAX_INPUT_SIZE=1G"}},
        InputCase{"BadBoundSetting", {"bom", "validate", "{file}"}, lines(1), Encoding::Utf8, 2,
                  "WSCTL_MAX_INPUT_SIZE is \"lots\": expected a size such as 32M", {"WSCTL_MAX_INPUT_SIZE=lots"}},
        InputCase{"InAShell", {"shell"}, "", Encoding::Utf8, 5, "missing.csv: cannot open", {},
                  "bom validate /nonexistent/missing.csv\n"},
        InputCase{"ShellScriptMissing", {"shell", "{dir}/missing.txt"}, "", Encoding::Utf8, 5,
                  "missing.txt: cannot open: No such file or directory"},
        InputCase{"ShellScriptIsAFolder", {"shell", "{dir}"}, "", Encoding::Utf8, 5, ": is a folder, not a file"},
        InputCase{"ShellScriptLatin1", {"shell", "{file}"}, "parts search --mpn M\xFCller\n", Encoding::Utf8, 5,
                  "input.csv: line 1: the file is not UTF-8 text (byte 0xFC"},
        InputCase{"ShellScriptInUtf16", {"--json", "shell", "{file}"}, "parts search --mpn {mpn}\n",
                  Encoding::Utf16LeMark, 0, "\"mpn\":\"{mpn}\""},
        InputCase{"ProfileFolderMissing", {"--mode", "fabnet", "profile", "upload", "{dir}/nothing"}, "",
                  Encoding::Utf8, 5, "no folder "},
        InputCase{"ProfileFolderIsAFile", {"--mode", "fabnet", "profile", "upload", "{file}"}, "x", Encoding::Utf8,
                  5, "input.csv is not a folder"},
        InputCase{"DownloadIntoAFile", {"--mode", "fabnet", "profile", "download", "Anyone", "--to", "{file}"}, "x",
                  Encoding::Utf8, 5, "input.csv is not a folder"}),
    caseName<InputCase>);

TEST_F(CliInput, AFileOverTheDefaultBoundIsRefusedUnread)
{
    // Sparse: the bound is judged by the size before a byte is read.
    const std::string file = mDir.filePath(QStringLiteral("huge.csv")).toStdString();
    // Creates an empty file and extends it to 40 << 20 = 41943040 bytes, the 40 MiB the message
    // names. truncate leaves it sparse, so little disk is used.
    ws_test::writeFile(file, std::string());
    ASSERT_EQ(truncate(file.c_str(), 40 << 20), 0) << std::strerror(errno);
    const Ran r = runWsctl(mDir.filePath(QStringLiteral("wsctl.log")),
                           {"--browser", "bom", "validate", QString::fromStdString(file)}, "", QString(),
                           {"BROWSER=false"});
    // 40 MiB is over the default 32 MiB bound, since neither the option nor the setting is given.
    EXPECT_EQ(r.exit, 5) << r.err;
    EXPECT_NE(r.err.find("huge.csv: is 40 MiB (41943040 bytes), over the 32 MiB limit for input files"),
              std::string::npos)
        << r.err;
}

TEST_F(CliInput, AnUnreadableFileIsRefused)
{
    // Root ignores permission bits, so chmod 0 would not stop the read.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const std::string file = mDir.filePath(QStringLiteral("secret.csv")).toStdString();
    ws_test::writeFile(file, "MPN\nA1\n");
    // Mode 0 removes every permission, so opening the file fails with EACCES.
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    const Ran r = runWsctl(mDir.filePath(QStringLiteral("wsctl.log")),
                           {"--browser", "bom", "validate", QString::fromStdString(file)}, "", QString(),
                           {"BROWSER=false"});
    EXPECT_EQ(r.exit, 5) << r.err;
    EXPECT_NE(r.err.find("secret.csv: cannot open: Permission denied"), std::string::npos) << r.err;
}

// exit stays -1 when fork fails or the run is killed after the deadline, and is also set to -1
// when the child dies by a signal. peakKb is ru_maxrss.
struct Measured
{
    int exit = -1;
    long peakKb = 0;
    std::string err;
};

// Runs wsctl as its own child (with a browser that fails) and reads the child's peak resident set from
// wait4: the test process's own memory does not count. `addressSpace` (bytes) limits the child's memory
// when not 0. Killed after a minute.
Measured runMeasured(const std::vector<std::string> &args, const std::string &errFile,
                     const std::vector<std::string> &extraEnv = {}, rlim_t addressSpace = 0)
{
    // Copies the test's environment except the service-host and browser settings, so the child
    // sees only BROWSER=false and whatever extraEnv adds afterwards.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string setting = *e;
        const std::string name = setting.substr(0, setting.find('='));
        if (name != "USER_MANAGEMENT_SERVICE" && name != "TND_SERVICE_HOST" && name != "FABNET_M2M_HOST"
            && name != "PCB_QUARIX_SERVICE_HOST" && name != "TND_SERVICE_CA_FILE" && name != "BROWSER")
            env.push_back(setting);
    }
    env.push_back("BROWSER=false");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Every run gets --browser and --timeout 20 before the given arguments.
    std::vector<std::string> argv = {WSCTL_PATH, "--browser", "--timeout", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    // execve takes NUL-terminated arrays of char pointers. cargv and cenv point into the strings
    // of argv and env, so those vectors must not change after this.
    std::vector<char *> cargv, cenv;
    for (std::string &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (std::string &e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    Measured m;
    // Opened with O_CLOEXEC. dup2 gives the new descriptor without that flag, so in the child only
    // standard input, output and error survive exec.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC), out = open("/dev/null", O_WRONLY | O_CLOEXEC),
              err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Forks only when all three descriptors opened; otherwise pid is -1 and m comes back with exit
    // -1.
    const pid_t pid = in >= 0 && out >= 0 && err >= 0 ? fork() : -1;
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const rlimit limit{addressSpace, addressSpace};
        // The address-space limit is set in the child alone and only when one is asked for. Any
        // failure here exits 127 instead of running wsctl with the wrong limit or streams.
        if ((addressSpace && setrlimit(RLIMIT_AS, &limit) != 0) || dup2(in, STDIN_FILENO) < 0
            || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
            _exit(127);
        execve(WSCTL_PATH, cargv.data(), cenv.data());
        // Reached only when execve fails.
        _exit(127);
    }
    // The parent closes its copies whether or not a child was started.
    for (const int fd : {in, out, err})
        if (fd >= 0)
            close(fd);
    if (pid < 0)
        return m;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    // Polls every 20 ms with WNOHANG until the child ends or 60 seconds pass. wait4 fills usage
    // with the child's own resource figures.
    while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // On a timeout the child is killed and then reaped, so no zombie is left, and exit stays -1.
    if (done == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        return m;
    }
    m.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // ru_maxrss is reported in kilobytes on Linux.
    m.peakKb = usage.ru_maxrss;
    // Standard error is read back from its file once the child has ended.
    std::ifstream text(errFile);
    m.err.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    return m;
}

// Short rows once cost a fixed 880-byte record each, twice: 5 MB of them could not be allocated and
// 10 MB held 454 MB. Now a run's peak stays within a generous multiple of the file.
TEST_F(CliInput, ShortRowsKeepMemoryInProportionToTheFile)
{
    if (kSanitized)
        GTEST_SKIP() << "peak memory under AddressSanitizer says nothing about the program's own";
    for (const int megabytes : {5, 10}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const std::string file = mDir.filePath(QStringLiteral("short.csv")).toStdString();
        // Each row "A\n" is 2 bytes, so 5 MB gives 2,500,000 rows, written as 2,500 chunks of
        // 1,000 rows. rows is a multiple of 1,000, so no row is lost.
        const int rows = megabytes * 1000 * 1000 / 2;
        {
            std::ofstream out(file, std::ios::binary);
            out << "MPN\n";
            std::string chunk;
            for (int i = 0; i < 1000; ++i)
                chunk += "A\n";
            for (int i = 0; i < rows / 1000; ++i)
                out << chunk;
        }
        // The whole BOM is read and checked before the sign-in, which fails at once: nothing answers
        // at the service named.
        const Measured m = runMeasured({"bom", "validate", file}, mDir.filePath(QStringLiteral("err.txt")).toStdString(),
                                       {"USER_MANAGEMENT_SERVICE=127.0.0.1:9"});
        // Exit 1 with "sign-in failed" shows that the whole file was read and accepted before the
        // sign-in was tried.
        EXPECT_EQ(m.exit, 1) << m.err;
        EXPECT_NE(m.err.find("sign-in failed"), std::string::npos) << m.err;
        // For 5 MB, fileKb = 5,000,000 / 1024 = 4882. The bound is then 65536 + 48820 = 114356
        // KiB.
        const long fileKb = megabytes * 1000L * 1000L / 1024;
        EXPECT_GT(m.peakKb, 0);
        EXPECT_LT(m.peakKb, 64 * 1024 + 10 * fileKb) << "peak " << m.peakKb << " KiB";
    }
}

// Memory that runs out ends the command with a message and exit 6, not an abort; a shell session goes
// on to its next line. A real service is named (nothing answers there) so that no embedded sandbox
// starts threads beside the command; an endless input grows until the 256 MiB address space is used up.
TEST_F(CliInput, RunningOutOfMemoryEndsWithAMessageNotAnAbort)
{
    if (kSanitized)
        GTEST_SKIP() << "AddressSanitizer cannot start within a limited address space";
    const std::string err = mDir.filePath(QStringLiteral("err.txt")).toStdString();
    const std::vector<std::string> service = {"USER_MANAGEMENT_SERVICE=127.0.0.1:9"};
    // /dev/zero never ends, so with the bound raised to 4G the read keeps growing until allocation
    // fails within the 256 << 20 = 268435456-byte address space.
    Measured m = runMeasured({"--max-input-size", "4G", "bom", "validate", "/dev/zero"}, err, service, 256 << 20);
    EXPECT_EQ(m.exit, 6) << m.err;
    EXPECT_EQ(m.err, "wsctl: out of memory\n");

    const std::string script = mDir.filePath(QStringLiteral("script.txt")).toStdString();
    // The first line runs out of memory and the second still runs. Each message is followed by the
    // input line it came from, and the run ends with exit 5, the code a missing file gives.
    ws_test::writeFile(script, "bom validate /dev/zero\nbom validate /nonexistent.csv\n");
    m = runMeasured({"--max-input-size", "4G", "shell", script}, err, service, 256 << 20);
    EXPECT_EQ(m.exit, 5) << m.err;
    EXPECT_EQ(m.err, "wsctl: out of memory\nwsctl: (line 1 of the input)\n"
                     "wsctl: /nonexistent.csv: cannot open: No such file or directory\nwsctl: (line 2 of the input)\n");
}

} // namespace
