// Internal to the web-services library; not part of its API.
#ifndef PARTS_VALIDATION_READER_H
#define PARTS_VALIDATION_READER_H

#include "parser_values.h"
#include "parts_records.h"
#include "webservices_global.h"

#include <QList>

namespace ws {
namespace parser {

// Reads a bill-of-materials validation reply (text up to its NUL) into lines
// as PartsValidationRespParcer's walk of the reply tree would, but straight
// from read_json's own parser events, without building the tree: the tree of
// a large reply costs several times the reply itself. Accepts and rejects
// exactly what readTree does; on rejection lines are untouched. With
// maxLines set, elements of the root past the first maxLines make no line
// and nothing of them is kept; ignored receives their number.
WEBSERVICES_EXPORT bool readBomValidation(const char *text, QList<GenPartValidation> &lines,
                                          int maxLines = kAllElements, int *ignored = nullptr);

} // namespace parser
} // namespace ws

#endif // PARTS_VALIDATION_READER_H
