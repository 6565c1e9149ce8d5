#ifndef CLI_SERVICE_REASON_H
#define CLI_SERVICE_REASON_H

#include <string>

// The service's own words for its latest refusal: the library logs the body of every HTTP error reply,
// and a JSON body usually says why ({"error": ...} or {"message": ...}). wsctl shows them beside the
// status text.
void watchServiceReasons();     // once, before the first call into the library
void forgetServiceReason();     // before each command
std::string lastServiceReason();  // "" when the latest refusal gave no reason

// The reason of one logged line, or "": printable, one line, at most 200 characters.
std::string serviceReasonOf(const std::string &logLine);

#endif
