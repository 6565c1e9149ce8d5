#ifndef FILE_IO_H
#define FILE_IO_H

// Whole files in and out, for every test: the one copy. Plain C++ for the
// suites without Qt; with Qt Core on, the same two for QString paths.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef QT_CORE_LIB
#include <QByteArray>
#include <QFile>
#include <QString>
#endif

namespace ws_test {

// The bytes of path; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes content to path (a new file or one cut to it), its folders made as
// needed. A failure fails the running test, and false tells the caller.
inline bool writeFile(const std::filesystem::path &path, const std::string &content)
{
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out) {
        ADD_FAILURE() << "cannot write " << path.string();
        return false;
    }
    return true;
}

#ifdef QT_CORE_LIB
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    return writeFile(std::filesystem::u8path(path.toStdString()), content.toStdString());
}
#endif

} // namespace ws_test

#endif // FILE_IO_H
