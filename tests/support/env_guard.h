#ifndef ENV_GUARD_H
#define ENV_GUARD_H

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

// Sets or removes environment variables for a scope (a test, a fixture, a
// block) and restores every one of them afterwards. Either as a member that
// collects settings:
//     EnvGuard env; env.set("GEN_TMP_DIR", dir); env.unset("BROWSER");
// or for one variable (a null value removes it):
//     EnvGuard noCatalogue("GEN_NLS_CATALOGUE", nullptr);
class EnvGuard
{
public:
    EnvGuard() = default;
    EnvGuard(const std::string &name, const char *value)
    {
        if (value)
            set(name, value);
        else
            unset(name);
    }
    EnvGuard(const std::string &name, const std::string &value) { set(name, value); }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    ~EnvGuard()
    {
        for (const auto &entry : mSaved) {
            if (entry.second)
                ::setenv(entry.first.c_str(), entry.second->c_str(), 1);
            else
                ::unsetenv(entry.first.c_str());
        }
    }

    void set(const std::string &name, const std::string &value)
    {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    void unset(const std::string &name)
    {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    // Only the value before the first change counts.
    void remember(const std::string &name)
    {
        if (mSaved.count(name))
            return;
        const char *old = std::getenv(name.c_str());
        mSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> mSaved;
};

#endif // ENV_GUARD_H
