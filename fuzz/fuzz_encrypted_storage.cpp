// File bytes into readEncryptedBuffer, the reader of the encrypted tenant-id
// file. The first input byte picks what the rest is: the file itself (what a
// damaged or foreign file holds), or the payload of a file that the crypt
// step authenticates (written under the configured key by the stored method
// 8 or 4104), which reaches the gzip test and inflation behind it.

#include "fuzz_support.h"

#include "encrypted_storage.h"

#include <gen_crypt.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QTemporaryDir *scratch = nullptr;

bool sealed(int method, const QByteArray &payload, QByteArray &file)
{
    size_t maximum = 0;
    if (gen__crypt_encrypt_max_len(method, size_t(payload.size()), &maximum) != 0)
        return false;
    file = QByteArray(int(maximum), '\0');
    size_t length = 0;
    if (gen__crypt_encrypt_buffer(method, reinterpret_cast<const unsigned char *>(payload.constData()),
                                  size_t(payload.size()), maximum, reinterpret_cast<unsigned char *>(file.data()),
                                  &length) != 0)
        return false;
    file.truncate(int(length));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLog();
    scratch = new QTemporaryDir;
    // libFuzzer ends the process through exit(): the folder goes then.
    std::atexit([] { delete scratch; scratch = nullptr; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input;
    if (!fuzz::split(data, size, input))
        return 0;
    QByteArray content = input.rest;
    switch (input.selector % 3) {
    case 1:
        FUZZ_CHECK(sealed(GEN_CRYPT_METHOD_PLAIN, input.rest, content));
        break;
    case 2:
        FUZZ_CHECK(sealed(GEN_CRYPT_METHOD_COMPRESSED, input.rest, content));
        break;
    default:
        break;
    }

    const QString path = scratch->filePath(QStringLiteral("dorvex.back"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QFile::WriteOnly | QFile::Truncate));
        FUZZ_CHECK(file.write(content) == content.size());
    }
    QByteArray read("left over");
    const int status = ws::storage::readEncryptedBuffer(path, read);
    // A refused file gives nothing back.
    if (status != 0)
        FUZZ_CHECK(read.isEmpty());
    QFile::remove(path);
    return 0;
}
