/*
 * Reads one command per line from a stream and runs each through runCommand in the same session,
 * so a sign-in or a chosen customer carries over to later lines. Lines that split into no words
 * are skipped, and help and quit are handled here. A line that cannot be split becomes a usage
 * error naming its line number.
 */
#include "cli_shell.h"

#include "cli_args.h"
#include "commands.h"

#include <cstdio>
#include <string>

namespace {

const char kShellHelp[] =
    "Commands (one a line; quote words with blanks; # starts a comment):\n"
    "%s"
    "  help        this text\n"
    "  quit, exit  ends the session (so does the end of the input)\n"
    "Every command takes --json.\n";

} // namespace

int runShell(Session &session, std::istream &in, bool interactive, bool json)
{
    int result = ExitOk;
    std::string line;
    // The counter advances for every line read, blank ones included, so the number printed for a
    // failure is the line's position in the input.
    for (int number = 1;; ++number) {
        if (interactive) {
            std::fputs("wsctl> ", stdout);
            // Flushed so that the prompt shows before getline blocks waiting for input.
            std::fflush(stdout);
        }
        if (!std::getline(in, line))
            break;
        std::vector<std::string> words;
        std::string error;
        if (!splitWords(line, words, error)) {
            result = printOutcome(usageError("line " + std::to_string(number) + ": " + error), json);
            continue;
        }
        if (words.empty())
            continue;
        if (words[0] == "quit" || words[0] == "exit")
            break;
        if (words[0] == "help") {
            std::printf(kShellHelp, commandHelp().c_str());
            continue;
        }
        const int code = runCommand(session, words, json);
        if (code != ExitOk) {
            result = code;
            if (!interactive)
                std::fprintf(stderr, "wsctl: (line %d of the input)\n", number);
        }
    }
    // Ends the prompt line, so the terminal's own prompt starts on a fresh line after quit or end
    // of input.
    if (interactive)
        std::fputs("\n", stdout);
    return result;
}
