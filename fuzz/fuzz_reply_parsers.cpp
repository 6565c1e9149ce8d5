// Reply bodies into every typed reply parser. The first input byte picks the
// parser (modulo their number), the rest is the body.

#include "fuzz_support.h"

#include "account_parsers.h"
#include "parts_parsers.h"
#include "profile_parsers.h"
#include "ws_status.h"

#include <functional>
#include <vector>

namespace {

using Run = std::function<int(const QByteArray &)>;

template <class Parser>
Run run()
{
    return [](const QByteArray &body) {
        typename Parser::Result result{};
        Parser parser;
        return parser.parseReply(body, result);
    };
}

// The order is the selector value; the seed maker uses the same names.
const std::vector<Run> &parsers()
{
    static const std::vector<Run> all = {
        run<StrPairsListRespParcer>(),
        run<UserAccessRespParcer>(),
        run<UserLogOutRespParcer>(),
        run<GetUserDataRespParcer>(),
        run<CreateNewProfileRespParcer>(),
        run<DfmProfilesListParcer>(),
        run<GetCompanyInfoRespParcer>(),
        run<GetPermittedCompaniesRespParcer>(),
        run<GetProfileMetadataRespParcer>(),
        run<ManufDfmProfilesListParcer>(),
        run<ProfileStatusRespParcer>(),
        run<UploadProfileRespParcer>(),
        run<ProfileDownloadUrlParcer>(),
        run<CsFileDownloadUrlParcer>(),
        run<FindAllCustomersRespParcer>(),
        run<FindPackageRespParcer>(),
        run<FindPartRespParcer>(),
        run<GetAllManufacturersAliasesRespParcer>(),
        run<GetAllManufacturersRespParcer>(),
        run<GetPartsByCpnRespParcer>(),
        run<ManufValidationRespParcer>(),
        run<PartsValidationRespParcer>(),
    };
    return all;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input;
    if (!fuzz::split(data, size, input))
        return 0;
    const std::vector<Run> &all = parsers();
    const int status = all[input.selector % all.size()](input.rest);
    // A parser reports what it cannot read; it never fails any other way.
    FUZZ_CHECK(status == 0 || status == ws::ErrNotJson || status == ws::ErrEmptyReply);
    return 0;
}
