#ifndef CLI_FIELDS_H
#define CLI_FIELDS_H

#include <cstddef>
#include <cstring>
#include <string>

// Fills fixed C text fields from arguments; the first text that does not fit (the library would cut
// it short) becomes the error, naming the argument.
class Fields
{
public:
    template <std::size_t N>
    Fields &set(char (&field)[N], const std::string &text, const char *what)
    {
        if (text.size() < N)
            std::memcpy(field, text.c_str(), text.size() + 1);
        else if (mError.empty())
            mError = std::string(what) + " is longer than " + std::to_string(N - 1) + " bytes";
        return *this;
    }
    bool ok() const { return mError.empty(); }
    const std::string &error() const { return mError; }

private:
    std::string mError;
};

#endif // CLI_FIELDS_H
