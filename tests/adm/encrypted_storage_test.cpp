/*
 * Exercises the encrypted storage routines from both ends. paddedText builds text, an 8-byte
 * separator and printable filler. writeEncryptedBuffer and readEncryptedBuffer move bytes through
 * the host crypt call, with gzip and the separator deciding what comes back. encryptString and
 * createEncryptedTimestamp seal text as base64. The helpers build host-encrypted files directly
 * and decrypt base64 under whatever key data is set now, so each test checks the stored format
 * from the receiving side. Key data and environment variables are process-wide state, so tests
 * that change them set both before every call they check.
 */
#include "encrypted_storage.h"

#include "env_guard.h"
#include "file_io.h"
#include "fresh_process.h"
#include "gzip_text.h"
#include "log_capture.h"
#include "sanitizers.h"

#include <gen_crypt.h>
#include <gen_host.h>
#include <gen_isec.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using ws::storage::kTextSeparator;
using ws_test::readFile;
using ws_test::writeFile;

// Key name that decryptBase64 passes to gen__isec_decrypt_buffer; the encrypting side is expected
// to seal under the same name.
const char kKeyName[] = "SealingKeyAlpha";

// What a gzip stream whose trailer does not match its content reads as.
constexpr int kMismatchedTrailerStatus = GEN_COMPRESS_ERR_DATA;

// Converts through std::string so the test helper's gzip output can be fed to hostEncrypted or
// compared with what the reader returns.
QByteArray gzip(const QByteArray &data)
{
    return QByteArray::fromStdString(ws_test::gzip(data.toStdString()));
}

// A file as the host crypt call writes it, bypassing writeEncryptedBuffer.
QByteArray hostEncrypted(int method, const QByteArray &payload)
{
    // Asks the host for the largest ciphertext first and allocates that much zero-filled room; the
    // real length comes back in length and the surplus is cut off.
    size_t maximum = 0;
    EXPECT_EQ(gen__crypt_encrypt_max_len(method, size_t(payload.size()), &maximum), 0);
    QByteArray out(int(maximum), '\0');
    size_t length = 0;
    EXPECT_EQ(gen__crypt_encrypt_buffer(method, reinterpret_cast<const unsigned char *>(payload.constData()),
                                        size_t(payload.size()), maximum,
                                        reinterpret_cast<unsigned char *>(out.data()), &length),
              0);
    out.truncate(int(length));
    return out;
}

// The receiving side of encryptString, under whatever key data is set now.
int decryptBase64(const QString &encrypted, QByteArray &plain)
{
    // Cleared first, so every failing return leaves plain empty rather than holding an earlier
    // result.
    plain.clear();
    unsigned char *cipher = nullptr;
    size_t cipherLength = 0;
    // The decoder allocates cipher; it is freed after the decrypt call whatever that call returns.
    int status = gen__str_decode64(encrypted.toUtf8().constData(), &cipher, &cipherLength);
    if (status != 0)
        return status;
    unsigned char *out = nullptr;
    int outLength = 0;
    status = gen__isec_decrypt_buffer(cipher, int(cipherLength), kKeyName, &out, &outLength);
    gen__mem_free(cipher, 1, __FILE__, __LINE__);
    if (status == 0)
        plain = QByteArray(reinterpret_cast<const char *>(out), outLength);
    // std::free on a null pointer does nothing, so this is also fine on the failing paths where
    // out was never set.
    std::free(out);
    return status;
}

class EncryptedStorageTest : public ::testing::Test
{
protected:
    // An ASSERT failing in SetUp ends the test before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        // Key settings of the environment must not leak into these tests.
        mEnv.unset("GEN_CRYPT_KEY_FILE");
        mEnv.unset("GEN_ISEC_KEY_FILE");
    }

    // Every file name lands inside the per-test temporary directory, so tests never see one
    // another's files.
    QString path(const QString &name) const { return mDir.filePath(name); }

    QTemporaryDir mDir;
    EnvGuard mEnv;
};

TEST_F(EncryptedStorageTest, PaddedTextHasSeparatorAndPrintableFillerOfTheHostLength)
{
    // Lengths include empty. The filler length is taken from the host for each length, so the test
    // does not assume the filler rule.
    for (int length : {0, 1, 36, 56, 57, 120, 300}) {
        SCOPED_TRACE(length);
        const QString text(length, QLatin1Char('t'));
        int fillerLength = 0;
        ASSERT_EQ(gen__crypt_filler_length(length, &fillerLength), 0);

        // Starts non-empty to show paddedText replaces content rather than appending to it.
        QByteArray content("stale");
        ASSERT_EQ(ws::storage::paddedText(text, content), 0);
        // Worked example: for length 0 the content is 8 separator bytes plus fillerLength, with no
        // text before them.
        ASSERT_EQ(content.size(), length + 8 + fillerLength);
        EXPECT_EQ(content.left(length), text.toLatin1());
        EXPECT_EQ(content.mid(length, 8), QByteArray(kTextSeparator));
        const QByteArray filler = content.mid(length + 8);
        // Each filler byte must be printable ASCII, 0x20 through 0x7e.
        for (char c : filler)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
    }
}

TEST_F(EncryptedStorageTest, TenantIdRoundTripReturnsExactlyTheId)
{
    const char *ids[] = {
        "3f2b9c1e-7a4d-4e8f-9b6a-0c1d2e3f4a5b",
        "x",
        "",
        "tenant with spaces and #/=+ signs",
        "0123456789012345678901234567890123456789012345678901234", // fills a filler block exactly
    };
    const QString file = path("dorvex.back");
    for (const char *id : ids) {
        SCOPED_TRACE(id);
        QByteArray content;
        ASSERT_EQ(ws::storage::paddedText(QString::fromLatin1(id), content), 0);
        ASSERT_EQ(ws::storage::writeEncryptedBuffer(file, content), 0);

        const QByteArray stored = readFile(file);
        ASSERT_FALSE(stored.isEmpty());
        if (qstrlen(id) >= 8) { // shorter ones turn up in random ciphertext by chance
            EXPECT_FALSE(stored.contains(id)) << "id stored in the clear";
        }
        // The separator must not survive in the clear either, or the padding layout would be
        // visible in the file.
        EXPECT_FALSE(stored.contains(kTextSeparator));

        // Preloaded with junk to show a successful read replaces data outright.
        QByteArray data("junk");
        ASSERT_EQ(ws::storage::readEncryptedBuffer(file, data), 0);
        // Only the id comes back: the reader drops the separator and all filler after it.
        EXPECT_EQ(data, QByteArray(id));
    }
}

// What comes back from a compressed payload: the text up to a NUL and before the first separator.
TEST_F(EncryptedStorageTest, CompressedPayloadKeepsTextBeforeFirstSeparator)
{
    // Every byte is in 33..126, so no NUL or space occurs and only a separator can shorten the
    // result. For example, i = 0 gives 33 and i = 1 gives 33 + 7919 % 94 = 56.
    QByteArray printable;
    for (int i = 0; i < 10000; ++i)
        printable.append(char(33 + (i * 7919 + i / 13 * 31) % 94));
    QByteArray printableWithSeparator = printable;
    // Overwrites 8 bytes at offset 5000 with the separator, so the expected result is exactly the
    // first 5000 bytes.
    printableWithSeparator.replace(5000, 8, kTextSeparator);

    const struct
    {
        const char *name;
        QByteArray written;
        QByteArray expected;
    } rows[] = {
        {"no separator", "plain text without a separator", "plain text without a separator"},
        {"two separators", QByteArray("abc") + kTextSeparator + "def" + kTextSeparator + "xyz", "abc"},
        {"separator first", QByteArray(kTextSeparator) + "tail", ""},
        {"partial separator", "abcq#7Rk-2", "abcq#7Rk-2"},
        {"embedded NUL", QByteArray("abc\0def", 7), "abc"},
        {"10000 bytes", printable, printable},
        {"10000 bytes, separator in the middle", printableWithSeparator, printable.left(5000)},
    };
    const QString file = path("payload.bin");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The same file is rewritten by each row, so a write that left older content behind would
        // show up as a wrong read.
        ASSERT_EQ(ws::storage::writeEncryptedBuffer(file, row.written), 0);
        QByteArray data;
        ASSERT_EQ(ws::storage::readEncryptedBuffer(file, data), 0);
        EXPECT_EQ(data, row.expected);
    }
}

// Gzip of 1.2 x size (at least 2048) always fits, so the uncompressed path is
// reached here through files written with the host call directly. The reader
// decides by the gzip test of the plain bytes, never by the stored method.
TEST_F(EncryptedStorageTest, ReaderDecidesByGzipTestNotByMethod)
{
    // Holds a separator, a NUL and a 0xff byte. Plain bytes must come back whole, untrimmed, while
    // the gzip rows stop at the separator.
    const QByteArray raw = QByteArray("abc") + kTextSeparator + QByteArray("def\0\x01\xff tail", 11);
    const struct
    {
        const char *name;
        int method;
        QByteArray payload;
        QByteArray expected;
    } rows[] = {
        {"method 8, plain bytes", GEN_CRYPT_METHOD_PLAIN, raw, raw},
        {"method 8, gzip bytes", GEN_CRYPT_METHOD_PLAIN, gzip(raw), "abc"},
        {"method 4104, plain bytes", GEN_CRYPT_METHOD_COMPRESSED, raw, raw},
        {"method 4104, gzip bytes", GEN_CRYPT_METHOD_COMPRESSED, gzip(raw), "abc"},
        {"method 8, short bytes", GEN_CRYPT_METHOD_PLAIN, "x", "x"},
    };
    const QString file = path("host.bin");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Bypasses writeEncryptedBuffer so the stored method and the payload's form can be mixed
        // freely.
        ASSERT_TRUE(writeFile(file, hostEncrypted(row.method, row.payload)));
        QByteArray data("junk");
        ASSERT_EQ(ws::storage::readEncryptedBuffer(file, data), 0);
        EXPECT_EQ(data, row.expected);
    }
}

// Reads a file whose gzip trailer claims nearly 2 GiB and a payload that
// inflates near deflate's largest ratio, in a process whose address space
// ends 256 MiB above what it uses now: a buffer sized by the claim cannot be
// had there, touched or not. Returns 0 when both read as they must. The limit
// stays with the process: run it in one of its own.
int readClaimsWithinALimitedAddressSpace(const QString &lyingFile, const QString &repeatedFile,
                                         const QByteArray &repeated)
{
    // The first field of statm is the process's current virtual size in pages, converted to bytes
    // below.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    const rlim_t used = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
    // Soft and hard limits alike: 256u << 20 is 268435456 bytes of headroom above the current
    // size.
    const rlimit limit{used + (256u << 20), used + (256u << 20)};
    // Returns 2 for a failed setup and 1 for a wrong read, so the caller can tell the two apart.
    if (pages <= 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
        std::fprintf(stderr, "cannot limit the address space\n");
        return 2;
    }
    QByteArray data("junk");
    const int lyingStatus = ws::storage::readEncryptedBuffer(lyingFile, data);
    // The lying file must fail with the trailer-mismatch status and leave data empty, not partly
    // filled.
    if (lyingStatus != kMismatchedTrailerStatus || !data.isEmpty()) {
        std::fprintf(stderr, "lying trailer: status %d, %d bytes\n", lyingStatus, int(data.size()));
        return 1;
    }
    const int status = ws::storage::readEncryptedBuffer(repeatedFile, data);
    if (status != 0 || data != repeated) {
        std::fprintf(stderr, "repeated payload: status %d, %d bytes\n", status, int(data.size()));
        return 1;
    }
    return 0;
}

// The gzip trailer only suggests how large the content is: a few bytes that
// claim gigabytes make the reader neither allocate nor touch them, while a
// payload that inflates near deflate's largest ratio still reads back whole.
TEST_F(EncryptedStorageTest, GzipTrailerClaimDoesNotSizeTheBuffer)
{
    // A gzip stream ends with the uncompressed size, little-endian, in its last four bytes; those
    // are overwritten here.
    QByteArray lying = gzip("tenant");
    // 0x7ffff000 is 2147479552 bytes; the loop stores 0x00, 0xf0, 0xff and 0x7f, low byte first.
    const quint32 claim = 0x7ffff000u; // just below what the reader refuses outright
    for (int i = 0; i < 4; ++i)
        lying[lying.size() - 4 + i] = char((claim >> (8 * i)) & 0xff);
    const QString lyingFile = path("claims.bin");
    ASSERT_TRUE(writeFile(lyingFile, hostEncrypted(GEN_CRYPT_METHOD_COMPRESSED, lying)));

    QByteArray data("junk");
    EXPECT_EQ(ws::storage::readEncryptedBuffer(lyingFile, data), kMismatchedTrailerStatus);
    EXPECT_TRUE(data.isEmpty());

    // 3 MiB of one letter is 3145728 bytes, so the assert requires gzip to shrink it below 3146
    // bytes, a ratio above 1000:1.
    const QByteArray repeated(3 * 1024 * 1024, 'a');
    ASSERT_LT(gzip(repeated).size() * 1000, repeated.size()); // close to the largest ratio
    const QString repeatedFile = path("repeated.bin");
    ASSERT_EQ(ws::storage::writeEncryptedBuffer(repeatedFile, repeated), 0);
    ASSERT_EQ(ws::storage::readEncryptedBuffer(repeatedFile, data), 0);
    EXPECT_EQ(data, repeated);

    // Both reads have already passed unlimited here; the skip only drops the limited rerun.
    if (kSanitized)
        GTEST_SKIP() << "AddressSanitizer cannot run within a limited address space";
    // The rest in a process of its own, whose address space is then limited.
    if (!inFreshProcess())
        return;
    EXPECT_EQ(readClaimsWithinALimitedAddressSpace(lyingFile, repeatedFile, repeated), 0);
}

// An empty buffer neither creates a file nor replaces one already there.
TEST_F(EncryptedStorageTest, EmptyBufferWritesNothing)
{
    const QString fresh = path("fresh.bin");
    EXPECT_EQ(ws::storage::writeEncryptedBuffer(fresh, QByteArray()), 0);
    EXPECT_FALSE(QFile::exists(fresh));

    const QString earlier = path("earlier.bin");
    ASSERT_EQ(ws::storage::writeEncryptedBuffer(earlier, "kept"), 0);
    const QByteArray before = readFile(earlier);
    // Rewriting the same path with nothing must leave the earlier bytes exactly as they were.
    EXPECT_EQ(ws::storage::writeEncryptedBuffer(earlier, QByteArray()), 0);
    EXPECT_EQ(readFile(earlier), before);
}

TEST_F(EncryptedStorageTest, ZeroByteFileReadsEmpty)
{
    // A zero-byte file counts as success with empty data, unlike a missing file.
    const QString file = path("empty.bin");
    ASSERT_TRUE(writeFile(file, QByteArray()));
    QByteArray data("junk");
    EXPECT_EQ(ws::storage::readEncryptedBuffer(file, data), 0);
    EXPECT_TRUE(data.isEmpty());
}

TEST_F(EncryptedStorageTest, ReadFailuresReturnTheirStatusAndLeaveDataEmpty)
{
    ASSERT_TRUE(QDir(mDir.path()).mkdir("folder"));
    ASSERT_TRUE(writeFile(path("plain.txt"), "tenant id in plain text, long enough to pass a header check"));
    QByteArray tampered = hostEncrypted(GEN_CRYPT_METHOD_COMPRESSED, gzip("secret"));
    // Flipping the lowest bit of the last byte keeps the length but must make authentication fail.
    tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 0x01);
    ASSERT_TRUE(writeFile(path("tampered.bin"), tampered));
    // The first 20 bytes of a valid file, too short to decrypt.
    ASSERT_TRUE(writeFile(path("truncated.bin"), hostEncrypted(GEN_CRYPT_METHOD_PLAIN, "secret").left(20)));

    const struct
    {
        const char *name;
        int status;
        const char *checkLine; // expected INTERNAL line prefix, or null for none
    } rows[] = {
        {"missing.bin", 293133, "(file.exists() == true) at "},
        {"folder", 293126, "(file.open(QFile::ReadOnly) == true) at "},
        {"plain.txt", 293134, nullptr},
        {"truncated.bin", 293134, nullptr},
        {"tampered.bin", GEN_CRYPT_ERR_AUTH, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        // The error sound counter is read before the call: each INTERNAL check line goes with
        // exactly one sound, and other failures make none.
        const long soundsBefore = gen__err_sound_count();
        QByteArray data("junk");
        EXPECT_EQ(ws::storage::readEncryptedBuffer(path(row.name), data), row.status);
        EXPECT_TRUE(data.isEmpty());

        const auto internal = log.ofKind("INTERNAL");
        if (row.checkLine) {
            ASSERT_EQ(internal.size(), 1u) << log.all();
            // rfind at position 0 returns 0 only when the line begins with the expected prefix.
            EXPECT_EQ(internal[0].text.rfind(row.checkLine, 0), 0u) << internal[0].text;
            EXPECT_EQ(gen__err_sound_count(), soundsBefore + 1);
        } else {
            EXPECT_TRUE(internal.empty()) << log.all();
            EXPECT_EQ(gen__err_sound_count(), soundsBefore);
        }
        // Host failures are recorded where they are passed up; the method check is not.
        EXPECT_EQ(!log.ofKind("STATUS").empty(), row.status == GEN_CRYPT_ERR_AUTH) << log.all();
    }
}

TEST_F(EncryptedStorageTest, UnwritablePathFailsWith293121)
{
    ASSERT_TRUE(QDir(mDir.path()).mkdir("folder"));
    // Both a directory and a path under missing folders must fail to open for writing with the
    // same status and one INTERNAL line.
    for (const QString &target : {path("folder"), path("no/such/dir/file.bin")}) {
        SCOPED_TRACE(target.toStdString());
        LogCapture log;
        EXPECT_EQ(ws::storage::writeEncryptedBuffer(target, "tenant"), 293121);
        const auto internal = log.ofKind("INTERNAL");
        ASSERT_EQ(internal.size(), 1u) << log.all();
        EXPECT_EQ(internal[0].text.rfind("(file.open(QFile::WriteOnly) == true) at ", 0), 0u);
    }
    // The failed write must not have replaced or removed the directory.
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());
}

TEST_F(EncryptedStorageTest, FailedEncryptionLeavesEarlierFileUntouched)
{
    const QString file = path("dorvex.back");
    QByteArray content;
    ASSERT_EQ(ws::storage::paddedText(QStringLiteral("earlier-tenant"), content), 0);
    ASSERT_EQ(ws::storage::writeEncryptedBuffer(file, content), 0);
    const QByteArray before = readFile(file);

    // A crypt key file of the wrong size makes the host crypt call fail.
    const QString badKey = path("bad.key");
    ASSERT_TRUE(writeFile(badKey, "short"));
    mEnv.set("GEN_CRYPT_KEY_FILE", badKey.toStdString());
    LogCapture log;
    // The crypt call fails before anything reaches the file, so the earlier ciphertext stays byte
    // for byte.
    EXPECT_EQ(ws::storage::writeEncryptedBuffer(file, "new-tenant"), GEN_CRYPT_ERR_KEY);
    EXPECT_FALSE(log.ofKind("STATUS").empty());
    EXPECT_EQ(readFile(file), before);

    // With the bad key gone, the earlier content still decrypts, showing that the failed write did
    // not corrupt it.
    mEnv.unset("GEN_CRYPT_KEY_FILE");
    QByteArray data;
    ASSERT_EQ(ws::storage::readEncryptedBuffer(file, data), 0);
    EXPECT_EQ(data, QByteArray("earlier-tenant"));
}

TEST_F(EncryptedStorageTest, EncryptStringDecryptsBackToTheText)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("2024/03/05 14:07:09"),
        QStringLiteral("3f2b9c1e-7a4d-4e8f-9b6a-0c1d2e3f4a5b"),
        QString(1000, QLatin1Char('z')),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        QString encrypted = QStringLiteral("stale");
        ASSERT_EQ(ws::storage::encryptString(text, encrypted), 0);
        ASSERT_FALSE(encrypted.isEmpty());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(encrypted).hasMatch())
            << encrypted.toStdString();
        QByteArray plain;
        ASSERT_EQ(decryptBase64(encrypted, plain), 0);
        // Compared in the local 8-bit encoding, the form the encrypted bytes must have.
        EXPECT_EQ(plain, text.toLocal8Bit());
    }
}

// Key data set by someone else must not decide which key seals the text.
TEST_F(EncryptedStorageTest, EncryptStringSetsTheConfiguredKeyDataEveryTime)
{
    // A key that differs from both the built-in and the stale key data, so whichever one sealed
    // the text is unambiguous.
    QByteArray alternate(GEN_ISEC_KEYDATA_SIZE, '\0');
    for (int i = 0; i < alternate.size(); ++i)
        alternate[i] = char(i * 37 + 11);
    const QString keyFile = path("isec.key");
    ASSERT_TRUE(writeFile(keyFile, alternate));
    const QByteArray builtIn(reinterpret_cast<const char *>(gen__isec_default_keydata()),
                             GEN_ISEC_KEYDATA_SIZE);
    const QByteArray stale(GEN_ISEC_KEYDATA_SIZE, '\x5a');
    auto bytesOf = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };

    const struct
    {
        const char *name;
        bool useFile;
        QByteArray expectedKey;
    } rows[] = {{"key file", true, alternate}, {"built-in", false, builtIn}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.useFile)
            mEnv.set("GEN_ISEC_KEY_FILE", keyFile.toStdString());
        else
            mEnv.unset("GEN_ISEC_KEY_FILE");
        // Stale key data is set before each encrypt, so the test only passes if encryptString
        // installs the configured key itself.
        ASSERT_EQ(gen__isec_set_keydata(bytesOf(stale), GEN_ISEC_KEYDATA_SIZE), 0);

        QString encrypted;
        ASSERT_EQ(ws::storage::encryptString(QStringLiteral("sealed"), encrypted), 0);

        QByteArray plain;
        ASSERT_EQ(gen__isec_set_keydata(bytesOf(stale), GEN_ISEC_KEYDATA_SIZE), 0);
        // The stale key must be refused with the authentication status, not return wrong
        // plaintext.
        EXPECT_EQ(decryptBase64(encrypted, plain), GEN_ISEC_ERR_AUTH); // the stale key: refused, not misread
        // Only the key data that the row's setting selects may open the text.
        ASSERT_EQ(gen__isec_set_keydata(bytesOf(row.expectedKey), GEN_ISEC_KEYDATA_SIZE), 0);
        ASSERT_EQ(decryptBase64(encrypted, plain), 0);
        EXPECT_EQ(plain, QByteArray("sealed"));
    }
}

TEST_F(EncryptedStorageTest, UnusableKeyFileFailsEncryption)
{
    const QString badKey = path("bad.key");
    // Both a 100-byte key file and a missing one must fail the same way, leaving the output empty.
    ASSERT_TRUE(writeFile(badKey, QByteArray(100, 'k')));
    for (const QString &setting : {badKey, path("missing.key")}) {
        SCOPED_TRACE(setting.toStdString());
        mEnv.set("GEN_ISEC_KEY_FILE", setting.toStdString());
        QString encrypted = QStringLiteral("stale");
        EXPECT_EQ(ws::storage::encryptString(QStringLiteral("sealed"), encrypted), GEN_ISEC_ERR_NOKEY);
        EXPECT_TRUE(encrypted.isEmpty());
        EXPECT_EQ(ws::storage::createEncryptedTimestamp(encrypted), GEN_ISEC_ERR_NOKEY);
        EXPECT_TRUE(encrypted.isEmpty());
    }
}

TEST_F(EncryptedStorageTest, TimestampDecryptsToCurrentUtcTime)
{
    // Widened by a second on each side, since the stamp has only whole seconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QString encrypted;
    ASSERT_EQ(ws::storage::createEncryptedTimestamp(encrypted), 0);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    QByteArray plain;
    ASSERT_EQ(decryptBase64(encrypted, plain), 0);
    // "yyyy/MM/dd HH:mm:ss" is 4+1+2+1+2+1+2+1+2+1+2 = 19 characters.
    ASSERT_EQ(plain.size(), 19) << plain.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}$"))
                    .match(QString::fromLatin1(plain))
                    .hasMatch())
        << plain.constData();
    QDateTime stamp = QDateTime::fromString(QString::fromLatin1(plain), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    ASSERT_TRUE(stamp.isValid());
    // fromString reads the fields as local time; setTimeSpec relabels them as UTC without shifting
    // the clock fields.
    stamp.setTimeSpec(Qt::UTC);
    EXPECT_GE(stamp.toSecsSinceEpoch(), before.toSecsSinceEpoch());
    EXPECT_LE(stamp.toSecsSinceEpoch(), after.toSecsSinceEpoch());
}

TEST_F(EncryptedStorageTest, NoLogLineHoldsCiphertextOrTenantId)
{
    const std::string id = "c0ffee00-1234-4abc-8def-feedfacecafe";
    LogCapture log;

    QByteArray content;
    ASSERT_EQ(ws::storage::paddedText(QString::fromStdString(id), content), 0);
    ASSERT_EQ(ws::storage::writeEncryptedBuffer(path("dorvex.back"), content), 0);
    QByteArray data;
    ASSERT_EQ(ws::storage::readEncryptedBuffer(path("dorvex.back"), data), 0);
    ASSERT_EQ(data.toStdString(), id);

    QString encrypted;
    ASSERT_EQ(ws::storage::encryptString(QString::fromStdString(id), encrypted), 0);
    QString stamp;
    ASSERT_EQ(ws::storage::createEncryptedTimestamp(stamp), 0);

    // Failure paths write lines; they must not carry the secrets either.
    QByteArray tampered = readFile(path("dorvex.back"));
    // Flips one bit at byte 40 of the stored file, which a padded id of this length makes longer
    // than 40 bytes.
    tampered[40] = char(tampered.at(40) ^ 0x10);
    ASSERT_TRUE(writeFile(path("tampered.bin"), tampered));
    EXPECT_EQ(ws::storage::readEncryptedBuffer(path("tampered.bin"), data), GEN_CRYPT_ERR_AUTH);
    ASSERT_TRUE(QDir(mDir.path()).mkdir("folder"));
    // Each failure path here writes log lines, so the secret check below covers error text as well
    // as success.
    EXPECT_EQ(ws::storage::writeEncryptedBuffer(path("folder"), content), 293121);
    EXPECT_EQ(ws::storage::readEncryptedBuffer(path("missing"), data), 293133);

    ASSERT_FALSE(log.lines().empty());
    const std::string all = log.all();
    // The first 16 characters catch a log line that holds only a cut-off prefix of the ciphertext.
    for (const std::string &secret : {id, encrypted.toStdString(), stamp.toStdString(),
                                      encrypted.left(16).toStdString()}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(all.find(secret), std::string::npos) << all;
    }
}

} // namespace
