#include "proxy_query_p.h"

#include <gen_crypt.h>

#include <climits>

namespace ws {
namespace proxy {

namespace {

// Room the inflated reply gets beyond the size it claims.
constexpr size_t kInflateSpare = 100;
// Largest inflated reply accepted unless TND_SERVICE_MAX_INFLATED_BYTES says
// otherwise; geometry of a large board stays far below it.
constexpr qint64 kDefaultMaxInflated = 256 * 1024 * 1024;
// The host receives the length as an int, with the spare and the NUL on top.
constexpr qint64 kLargestMaxInflated = INT_MAX - qint64(kInflateSpare) - 1;

qint64 maxInflatedBytes()
{
    bool ok = false;
    const qint64 setting = qgetenv("TND_SERVICE_MAX_INFLATED_BYTES").trimmed().toLongLong(&ok, 10);
    if (!ok || setting <= 0)
        return kDefaultMaxInflated;
    return qMin(setting, kLargestMaxInflated);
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
        gen__log_write_severity(5, rule.message, prefix.constData());
        if (rule.returned != 0)
            WS_STATUS_CHECK();
        return rule.returned;
    }
    return status;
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
    size_t size = 0;
    int status = gen__compress_gzbuffer_orig_size(in, size_t(length), &size);
    if (status != 0) {
        WS_STATUS_CHECK();
        return status;
    }
    // The trailer is the sender's claim; the setting bounds what we allocate,
    // and the inflation never writes past what we allocated.
    const qint64 maxInflated = maxInflatedBytes();
    if (size > size_t(maxInflated)) {
        WS_REPORT_CHECK("size <= maxInflatedBytes()");
        return ErrMemory;
    }
    const size_t capacity = size + kInflateSpare;
    char *buffer = static_cast<char *>(hostArray(capacity + 1, 1, "(buffer) != 0", __FILE__, __LINE__));
    if (!buffer)
        return ErrMemory;
    size_t outLength = 0;
    status = gen__compress_read_gzbuffer(in, size_t(length), capacity, reinterpret_cast<unsigned char *>(buffer),
                                         &outLength);
    if (status != 0) {
        WS_STATUS_CHECK();
        gen__mem_free(buffer, 1, __FILE__, __LINE__);
        return status;
    }
    buffer[outLength] = '\0';
    *ubuf = buffer;
    *ulen = int(outLength);
    return 0;
}

} // namespace proxy
} // namespace ws
