// Prints the status table of the C host guide: every status named in the
// given headers ("Name = code" enum lines), with the library's own text for
// it (AdmWebService::errorStr, empty where the library has none) and the
// flat interface's words for it (webservices__proxy_status_text).
#include <adm_web_service.h>
#include <webservices_proxy.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ws-status-table HEADER...\n");
        return 2;
    }
    static const std::regex line(R"(^\s*(\w+)\s*=\s*(\d+)\s*,?\s*(//.*)?$)");
    std::map<int, std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i]);
        if (!in) {
            std::fprintf(stderr, "ws-status-table: cannot read %s\n", argv[i]);
            return 1;
        }
        std::string text;
        std::smatch m;
        while (std::getline(in, text))
            if (std::regex_match(text, m, line))
                names[std::stoi(m[2])] = m[1];
    }
    std::printf("| Code | Name | Text (`errorStr`) | `webservices__proxy_status_text` |\n|---|---|---|---|\n");
    for (const auto &entry : names) {
        const QByteArray message = AdmWebService::errorStr(entry.first).toUtf8();
        const std::string words = webservices__proxy_status_text(entry.first);
        std::printf("| %d | `%s` | %s | %s |\n", entry.first, entry.second.c_str(),
                    message.isEmpty() ? "(none)" : message.constData(),
                    words == message.constData() ? "(the same)" : words.c_str());
    }
    return 0;
}
