#ifndef GZIP_TEXT_H
#define GZIP_TEXT_H

// gzip in and out with zlib itself, not with hostlib's compressor: what a
// service sends compressed and what a test reads back. Tests of hostlib's
// own compressor keep calling it directly.

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

namespace ws_test {

// One gzip member holding in.
inline std::string gzip(const std::string &in, int level = Z_DEFAULT_COMPRESSION)
{
    z_stream zs{};
    // 15 + 16: the largest window, with a gzip header and trailer.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        ADD_FAILURE() << "deflateInit2 failed";
        return std::string();
    }
    std::string out(deflateBound(&zs, uLong(in.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// The content of exactly one complete gzip member; anything else reads as a
// marker text that no expected content equals.
inline std::string gunzip(const std::string &in)
{
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return "<inflateInit2 failed>";
    std::string out;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = uInt(in.size());
    int rc = Z_OK;
    char buf[16384];
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    const bool ended = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return ended ? out : "<not one complete gzip member>";
}

} // namespace ws_test

#endif // GZIP_TEXT_H
