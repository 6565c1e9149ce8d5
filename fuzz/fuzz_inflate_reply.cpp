// Reply bodies into inflateReply: the gzip inflation of search and geometry
// replies, bounded by its setting whatever the trailer claims.

#include "fuzz_support.h"

#include "proxy_query_p.h"

#include <gen_host.h>

#include <cstring>

namespace {

// A small bound makes its refusal and its edge reachable with small inputs
// and keeps each run cheap; the caller may set another.
constexpr int kFuzzMaxInflated = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietLog();
    setenv("TND_SERVICE_MAX_INFLATED_BYTES", QByteArray::number(kFuzzMaxInflated).constData(), 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const qint64 cap = qgetenv("TND_SERVICE_MAX_INFLATED_BYTES").toLongLong();
    char *out = nullptr;
    int length = -1;
    const int status = ws::proxy::inflateReply(reinterpret_cast<const char *>(data), qint64(size), &out, &length);
    if (status != 0) {
        // Codes of the status table only: damaged data, or past the setting.
        FUZZ_CHECK(status == ws::ErrUncompress || status == ws::ErrMemory);
        FUZZ_CHECK(out == nullptr && length == 0);
        return 0;
    }
    FUZZ_CHECK(out != nullptr && length >= 0);
    FUZZ_CHECK(qint64(length) <= cap);
    FUZZ_CHECK(out[length] == '\0');
    gen__mem_free(out, 1, __FILE__, __LINE__);
    return 0;
}
