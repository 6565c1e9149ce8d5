#ifndef ENCRYPTED_STORAGE_H
#define ENCRYPTED_STORAGE_H

#include "webservices_global.h"

#include <QByteArray>
#include <QString>

namespace ws {
namespace storage {

// Separator between a stored text and its filler.
extern WEBSERVICES_EXPORT const char kTextSeparator[];  // "q#7Rk-2W"

// Stores data compressed (when gzip succeeds) and encrypted at path; an empty
// buffer writes nothing. An earlier file stays untouched when encryption fails.
WEBSERVICES_EXPORT int writeEncryptedBuffer(const QString &path, const QByteArray &data);
// Reads back what writeEncryptedBuffer stored; for a compressed payload only
// the text before the first separator. data is cleared first.
WEBSERVICES_EXPORT int readEncryptedBuffer(const QString &path, QByteArray &data);
// Base64 of the encryption of text (local 8-bit) under the sealing key.
WEBSERVICES_EXPORT int encryptString(const QString &text, QString &encrypted);
// The encryption of the current UTC time "yyyy/MM/dd HH:mm:ss".
WEBSERVICES_EXPORT int createEncryptedTimestamp(QString &encrypted);
// The stored form of a text: the text, the separator and a filler.
WEBSERVICES_EXPORT int paddedText(const QString &text, QByteArray &content);

} // namespace storage
} // namespace ws

#endif // ENCRYPTED_STORAGE_H
