#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

// Shared set-up of the fuzz targets.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The library logs every refused input; a fuzz run writes millions of them.
// A log file given by the caller is kept.
inline void quietLog()
{
    setenv("GEN_LOG_FILE", "/dev/null", 0);
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

// Splits off the first input byte: it selects what the rest is fed to.
struct Input
{
    uint8_t selector = 0;
    QByteArray rest;
};

inline bool split(const uint8_t *data, size_t size, Input &input)
{
    if (size == 0)
        return false;
    input.selector = data[0];
    input.rest = bytes(data + 1, size - 1);
    return true;
}

} // namespace fuzz

// Reports a broken property of the code under test as a crash.
#define FUZZ_CHECK(cond)                                                                        \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);     \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

#endif // FUZZ_SUPPORT_H
