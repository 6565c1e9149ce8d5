#ifndef SCRATCH_DIR_H
#define SCRATCH_DIR_H

#include "file_io.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

// A folder of the test's own below the temporary directory ($TMPDIR, else
// /tmp), removed with everything in it (read-only parts too) when the scope
// ends. For tests without Qt; Qt tests use QTemporaryDir as a member.
class ScratchDir
{
public:
    explicit ScratchDir(const std::string &prefix = "scratch")
    {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string tmpl = (base / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(&tmpl[0]))
            throw std::runtime_error("mkdtemp failed below " + base.string());
        mPath = tmpl;
    }
    ~ScratchDir()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        // A test may have taken rights away to provoke a failure: give them back first.
        for (auto it = fs::recursive_directory_iterator(mPath, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ignored;
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(mPath, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return mPath; }
    std::string file(const std::string &name) const { return mPath + "/" + name; }
    // Writes content to name inside the folder; returns its path.
    std::string write(const std::string &name, const std::string &content) const
    {
        const std::string p = file(name);
        ws_test::writeFile(p, content);
        return p;
    }

private:
    std::string mPath;
};

#endif // SCRATCH_DIR_H
