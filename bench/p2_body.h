// A bill-of-materials validation reply as the parts-library service sends it,
// generated from a fixed seed: the same bytes on every run.
#ifndef P2_BODY_H
#define P2_BODY_H

#include <string>

std::string validationReplyBody(int lines);

#endif
