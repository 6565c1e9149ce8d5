#include "proxy_query_p.h"

#include "service_settings.h"

#include <gen_crypt.h>

#include <climits>

namespace ws {
namespace proxy {

namespace {

// Room the inflated reply gets beyond the size its trailer claims.
constexpr qint64 kInflateSpare = 100;
// The first buffer is at least this large: a reply whose last member's
// trailer claims little then rarely needs a second attempt.
constexpr qint64 kInflateFirstCapacity = 64 * 1024;
// deflate's best ratio is a little over 1000:1, so a reply of n bytes
// inflates to at most this many times n, whatever its trailer claims.
constexpr qint64 kMaxDeflateRatio = 1032;
qint64 maxInflatedBytes()
{
    return ws::ServiceSettings::fromEnvironment().maxInflatedBytes;
}

// A failure of the host library's inflation, as the hosts' status table
// knows it; the library's own value goes to the log.
int inflateFailed(int hostStatus)
{
    gen__log_write("ERROR", PROXY_MSG(1460, "Compressed service reply cannot be inflated (host library status %d)\n"),
                   hostStatus);
    WS_STATUS_CHECK();
    return ErrUncompress;
}

void releaseStrings(char **&list, int count)
{
    gen__str_list_text_free(&list, count);
    list = nullptr;
}

// Local 8-bit copy for the host, or null after logging condText.
char *hostString(const QString &text, const char *condText, const char *file, int line)
{
    char *copy = gen__str_dup_fn(text.toLocal8Bit().constData(), file, line);
    if (!WS_PTR_SET(copy)) {
        gen__log_write("INTERNAL", "(%s) at %s %d\n", condText, file, line);
        gen__err_sound();
        return nullptr;
    }
    return copy;
}

} // namespace

int applyRules(int status, std::initializer_list<StatusRule> rules, const QByteArray &prefix)
{
    if (status == 0)
        return 0;
    for (const StatusRule &rule : rules) {
        if (rule.service != status)
            continue;
        gen__log_write_severity(ws::LogError, rule.message, prefix.constData());
        if (rule.returned != 0)
            WS_STATUS_CHECK();
        return rule.returned;
    }
    return status;
}

QString savedHostId(HostIdFrom from)
{
    QString id;
    if (AdmWebService *svc = service()) {
        svc->withAccessData([&](const GenAccessData &saved) {
            id = from == HostIdFrom::Installation ? saved.tenantHostId : saved.tenantQueryHostId;
        });
    }
    return id;
}

QString utf8Text(const char *text)
{
    return WS_PTR_SET(text) ? QString::fromUtf8(text) : QString();
}

QString localText(const char *text)
{
    return WS_PTR_SET(text) ? QString::fromLocal8Bit(text) : QString();
}

void *hostArray(size_t count, size_t size, const char *condText, const char *file, int line)
{
    void *memory = gen__mem_calloc(count, size, 1, file, line);
    if (!WS_PTR_SET(memory)) {
        gen__log_write("INTERNAL", "(%s) at %s %d\n", condText, file, line);
        gen__err_sound();
        return nullptr;
    }
    return memory;
}

int toStringLists(const QList<QPair<QString, QString>> &pairs, char **&firsts, char **&seconds,
                  const StringListChecks &checks)
{
    const int n = pairs.size();
    firsts = static_cast<char **>(hostArray(size_t(n), sizeof(char *), checks.firstArray, __FILE__, __LINE__));
    if (!firsts)
        return ErrMemory;
    seconds = static_cast<char **>(hostArray(size_t(n), sizeof(char *), checks.secondArray, __FILE__, __LINE__));
    if (!seconds) {
        releaseStrings(firsts, 0);
        return ErrMemory;
    }
    for (int i = 0; i < n; ++i) {
        firsts[i] = hostString(pairs.at(i).first, checks.firstItem, __FILE__, __LINE__);
        seconds[i] = firsts[i] ? hostString(pairs.at(i).second, checks.secondItem, __FILE__, __LINE__) : nullptr;
        if (!seconds[i]) {
            // Slots not reached are still null from the zero fill.
            releaseStrings(firsts, n);
            releaseStrings(seconds, n);
            return kStringCopyFailed;
        }
    }
    return 0;
}

int inflateReply(const char *body, qint64 length, char **ubuf, int *ulen)
{
    WS_PROXY_CHECK_PTR2(ubuf, ulen);
    *ubuf = nullptr;
    *ulen = 0;

    const auto *in = reinterpret_cast<const unsigned char *>(body);
    size_t claimed = 0;
    int status = gen__compress_gzbuffer_orig_size(in, size_t(length), &claimed);
    if (status != 0)
        return inflateFailed(status);
    // The trailer only claims the size of the last member (gzip members may
    // be concatenated), so it suggests the first buffer and nothing more:
    // a buffer too small is doubled up to the setting, and the inflation
    // never writes past the buffer it is given.
    const qint64 maxInflated = maxInflatedBytes();
    const qint64 claim = qint64(qMin(claimed, size_t(maxInflated))) + kInflateSpare;
    const qint64 possible = length > maxInflated / kMaxDeflateRatio ? maxInflated : length * kMaxDeflateRatio;
    qint64 capacity = qMin(qMax(claim, kInflateFirstCapacity), qMin(possible, maxInflated));
    for (;;) {
        char *buffer = static_cast<char *>(hostArray(size_t(capacity) + 1, 1, "(buffer) != 0", __FILE__, __LINE__));
        if (!buffer)
            return ErrMemory;
        size_t outLength = 0;
        status = gen__compress_read_gzbuffer(in, size_t(length), size_t(capacity),
                                             reinterpret_cast<unsigned char *>(buffer), &outLength);
        if (status == 0) {
            buffer[outLength] = '\0';
            *ubuf = buffer;
            *ulen = int(outLength);
            return 0;
        }
        gen__mem_free(buffer, 1, __FILE__, __LINE__);
        if (status != GEN_COMPRESS_ERR_SPACE)
            return inflateFailed(status);
        if (capacity >= maxInflated) {
            WS_REPORT_CHECK("inflated size <= maxInflatedBytes()");
            return ErrMemory;
        }
        capacity = qMin(capacity * 2, maxInflated);
    }
}

} // namespace proxy
} // namespace ws
