// Internal to the web-services library; not part of its API.
#ifndef PARTS_VALIDATION_READER_H
#define PARTS_VALIDATION_READER_H

#include "parts_records.h"
#include "webservices_global.h"

#include <QList>

namespace ws {
namespace parser {

// Reads a bill-of-materials validation reply (text up to its NUL) into lines
// as PartsValidationRespParcer's walk of the reply tree would, but straight
// from read_json's own parser events, without building the tree: the tree of
// a large reply costs several times the reply itself. Accepts and rejects
// exactly what readTree does; on rejection lines are untouched.
WEBSERVICES_EXPORT bool readBomValidation(const char *text, QList<GenPartValidation> &lines);

} // namespace parser
} // namespace ws

#endif // PARTS_VALIDATION_READER_H
