#include "encrypted_storage.h"

#include "ws_log_p.h"
#include "ws_status.h"

#include <gen_crypt.h>
#include <gen_isec.h>

#include <QDateTime>
#include <QFile>

#include <climits>
#include <cstdlib>

namespace ws {
namespace storage {

const char kTextSeparator[] = "q#7Rk-2W";

namespace {

const char kSealingKeyName[] = "SealingKeyAlpha";
const char kTimestampFormat[] = "yyyy/MM/dd HH:mm:ss";
constexpr size_t kMinGzipCapacity = 2048;
constexpr size_t kGunzipSpare = 2048;
constexpr int kDecryptSpare = 10;

unsigned char *bytes(QByteArray &buffer)
{
    return reinterpret_cast<unsigned char *>(buffer.data());
}

const unsigned char *bytes(const QByteArray &buffer)
{
    return reinterpret_cast<const unsigned char *>(buffer.constData());
}

// Deflate expands at most 1032 times; gzip headers and trailers only add to
// the input, so no stream of length bytes inflates to more than this.
constexpr size_t kMaxDeflateRatio = 1032;

size_t inflatedBound(size_t length)
{
    return length > size_t(INT_MAX) / kMaxDeflateRatio ? size_t(INT_MAX) : length * kMaxDeflateRatio;
}

// QByteArray counts in int; a size beyond that cannot be held in one buffer.
bool fitsByteArray(size_t size)
{
    return size <= size_t(INT_MAX);
}

} // namespace

int writeEncryptedBuffer(const QString &path, const QByteArray &data)
{
    if (data.isEmpty())
        return StatusOk;

    const size_t dataSize = size_t(data.size());
    // Integer part of 1.2 x size without going through floating point.
    const size_t capacity = qMax(kMinGzipCapacity, dataSize / 5 * 6 + dataSize % 5 * 6 / 5);
    if (!fitsByteArray(capacity)) {
        WS_REPORT_CHECK("capacity <= INT_MAX");
        return ErrMemory;
    }
    QByteArray compressed(int(capacity), '\0');
    size_t compressedLength = 0;
    const bool isCompressed = gen__compress_gzip_buffer(-1, 1, bytes(data), dataSize, capacity,
                                                        bytes(compressed), &compressedLength) == 0;

    // Stored uncompressed when gzip cannot fit the capacity; the reader tells by the gzip test.
    const int method = isCompressed ? GEN_CRYPT_METHOD_COMPRESSED : GEN_CRYPT_METHOD_PLAIN;
    const unsigned char *payload = isCompressed ? bytes(compressed) : bytes(data);
    const size_t payloadLength = isCompressed ? compressedLength : dataSize;

    size_t maximum = 0;
    int status = gen__crypt_encrypt_max_len(isCompressed ? method : 0, payloadLength, &maximum);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    if (!fitsByteArray(maximum)) {
        WS_REPORT_CHECK("maximum <= INT_MAX");
        return ErrMemory;
    }
    QByteArray output(int(maximum), '\0');
    size_t outputLength = 0;
    status = gen__crypt_encrypt_buffer(method, payload, payloadLength, maximum, bytes(output),
                                       &outputLength);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    output.truncate(int(outputLength));

    // Opened only now, so that a failed encryption leaves an earlier file as it was.
    QFile file(path);
    WS_ARG_CHECK(file.open(QFile::WriteOnly) == true, ErrFileWrite);
    const qint64 written = file.write(output);
    file.close();
    if (written != output.size() || file.error() != QFileDevice::NoError) {
        WS_REPORT_CHECK("file.write(output) == output.size()");
        return ErrFileWrite;
    }
    return StatusOk;
}

int readEncryptedBuffer(const QString &path, QByteArray &data)
{
    data.clear();

    QFile file(path);
    WS_ARG_CHECK(file.exists() == true, ErrSourceFileMissing);
    WS_ARG_CHECK(file.open(QFile::ReadOnly) == true, ErrFileRead);
    const QByteArray encrypted = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    // A directory opens but cannot be read.
    WS_ARG_CHECK(readFailed == false, ErrFileRead);
    if (encrypted.isEmpty())
        return StatusOk;

    const size_t encryptedSize = size_t(encrypted.size());
    if (gen__crypt_check_method(GEN_CRYPT_METHOD_PLAIN, bytes(encrypted), encryptedSize) != 0)
        return ErrMethodMismatch;

    if (encrypted.size() > INT_MAX - kDecryptSpare) {
        WS_REPORT_CHECK("file.size() <= INT_MAX - 10");
        return ErrMemory;
    }
    QByteArray plain(encrypted.size() + kDecryptSpare, '\0');
    size_t plainLength = 0;
    int status = gen__crypt_decrypt_buffer(0, bytes(encrypted), encryptedSize, size_t(plain.size()),
                                           bytes(plain), &plainLength);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }

    int isGzip = 0;
    size_t uncompressedSize = 0;
    status = gen__compress_test_buffer(bytes(plain), plainLength, &isGzip, &uncompressedSize);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }

    if (!isGzip) {
        plain.truncate(int(plainLength));
        data = plain;
        return StatusOk;
    }

    if (uncompressedSize > size_t(INT_MAX) - kGunzipSpare) {
        WS_REPORT_CHECK("uncompressedSize <= INT_MAX - 2048");
        return ErrUncompress;
    }
    // The trailer is only a claim: what plainLength bytes can inflate to
    // bounds the buffer, so a few bytes never make us allocate gigabytes.
    const size_t capacity = qMin(uncompressedSize, inflatedBound(plainLength)) + kGunzipSpare;
    QByteArray output(int(capacity), '\0');
    size_t outputLength = 0;
    status = gen__compress_gunzip_buffer(bytes(plain), plainLength, capacity, bytes(output),
                                         &outputLength);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    output.truncate(int(outputLength));

    // Stored texts end at a NUL, and a separator starts their filler.
    QString text = QString::fromUtf8(output.constData());
    const int separator = text.indexOf(QLatin1String(kTextSeparator));
    if (separator >= 0)
        text.truncate(separator);
    data = text.toLocal8Bit();
    return StatusOk;
}

int encryptString(const QString &text, QString &encrypted)
{
    encrypted.clear();

    // Null when the configured key file is unusable; never fall back to the built-in block.
    const unsigned char *keyData = gen__isec_default_keydata();
    if (!WS_PTR_SET(keyData)) {
        WS_REPORT_CHECK("((ullong)(keyData) > 1000)");
        return GEN_ISEC_ERR_NOKEY;
    }
    int status = gen__isec_set_keydata(keyData, GEN_ISEC_KEYDATA_SIZE);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }

    const QByteArray plain = text.toLocal8Bit();
    unsigned char *cipher = nullptr;
    int cipherLength = 0;
    status = gen__isec_encrypt_buffer(bytes(plain), plain.size(), kSealingKeyName, &cipher,
                                      &cipherLength);
    if (status != 0) {
        std::free(cipher);
        WS_STATUS_CHECK();
        return status;
    }

    char *encoded64 = nullptr;
    status = gen__str_encode64(cipher, &encoded64, size_t(cipherLength));
    std::free(cipher);
    if (status != 0) {
        if (encoded64)
            gen__mem_free(encoded64, 1, __FILE__, __LINE__);
        WS_STATUS_CHECK();
        return status;
    }
    if (!WS_PTR_SET(encoded64)) {
        WS_REPORT_CHECK("((ullong)(encoded64) > 1000)");
        return ErrInternal;
    }
    encrypted = QString::fromUtf8(encoded64);
    gen__mem_free(encoded64, 1, __FILE__, __LINE__);
    return StatusOk;
}

int createEncryptedTimestamp(QString &encrypted)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QLatin1String(kTimestampFormat));
    const int status = encryptString(stamp, encrypted);
    if (status != 0)
        WS_STATUS_CHECK();
    return status;
}

int paddedText(const QString &text, QByteArray &content)
{
    content.clear();

    // The filler hides the length of the text in the stored file.
    int fillerLength = 0;
    int status = gen__crypt_filler_length(text.length(), &fillerLength);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    QByteArray filler;
    if (fillerLength > 0) {
        filler = QByteArray(fillerLength, '\0');
        status = gen__crypt_create_filler(fillerLength, bytes(filler));
        if (status != 0) {
            WS_STATUS_CHECK();
            return status;
        }
    }

    content = text.toLocal8Bit();
    content.append(kTextSeparator);
    content.append(filler);
    return StatusOk;
}

} // namespace storage
} // namespace ws
