#ifndef CLI_SHELL_H
#define CLI_SHELL_H

#include <istream>

class Session;

// Runs commands line by line in one session: with a prompt when `interactive`, silently from a file
// or a pipe. Returns 0 when every command succeeded, else the exit code of the last one that failed.
int runShell(Session &session, std::istream &in, bool interactive, bool json);

#endif // CLI_SHELL_H
