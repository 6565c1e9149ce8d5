// Words for every status a C host can receive: the library's table where it
// has a text (the same text errorStr gives), and short texts of our own for
// the codes the flat queries give to service conditions, which the table
// leaves without one.
#include "webservices_proxy.h"

#include "proxy_query_p.h"
#include "status_messages.h"
#include "ws_status.h"

#include <unordered_map>
#include <string>

namespace {

struct OwnText
{
    int code;
    const char *text;
};

const OwnText kOwnTexts[] = {
    {ws::proxy::kStringCopyFailed, "A text could not be copied for the host (out of memory)"},
    {ws::ErrConflict, "The service refused the request as conflicting (HTTP 409): it limits this request "
                      "(at most 1,000 BOM lines or manufacturer names) or the record already exists"},
    {ws::proxy::ErrLimitExceeded, "More results than the request's limit allows: raise the limit or narrow "
                                  "the search"},
    {ws::proxy::ErrInvalidPackageName, "The package name or identifier is not valid"},
    {ws::proxy::ErrManufacturerNotFound, "No such manufacturer"},
    {ws::proxy::ErrPartExists, "The part already exists"},
    {ws::proxy::ErrPackageNotFound, "No such package"},
    {ws::proxy::ErrInvalidPartFormat, "The part reference is not valid"},
    {ws::proxy::ErrAliasExists, "The alias already exists"},
    {ws::proxy::ErrInvalidAlias, "The alias name is not valid"},
    {ws::proxy::ErrAliasesNotRead, "The service could not read the aliases"},
    {ws::proxy::ErrReferenceNotFound, "No such manufacturer or alias"},
};

// Built once, never changed: the pointers handed out stay valid for the
// life of the process.
std::unordered_map<int, std::string> buildTexts()
{
    std::unordered_map<int, std::string> texts;
    for (int code = ws::ErrInternal; code <= ws::ErrUnsupportedTenant; ++code) {
        const QByteArray text = ws::statusText(code).toLocal8Bit();
        if (!text.isEmpty())
            texts.emplace(code, std::string(text.constData(), size_t(text.size())));
    }
    texts.emplace(ws::StatusOk, ws::statusText(ws::StatusOk).toLocal8Bit().toStdString());
    for (const OwnText &own : kOwnTexts)
        texts.emplace(own.code, own.text);  // never replaces a table text
    return texts;
}

} // namespace

extern "C" const char *webservices__proxy_status_text(int status)
{
    try {
        static const std::unordered_map<int, std::string> texts = buildTexts();
        const auto found = texts.find(status);
        return found != texts.end() ? found->second.c_str() : "";
    } catch (...) {
        return "";
    }
}
