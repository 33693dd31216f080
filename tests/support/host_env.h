// Outside tools and the process environment, for tests that compare with them: a command's output
// with its exit status expected to be 0, text split into lines, and environment variables set for
// one scope.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace mvtest {

// Standard output of a shell command; a test expectation fails (naming what, or else the command)
// when the command exits with anything but 0. A command that cannot start gives "".
inline std::string runChecked(const std::string &cmd, const std::string &what = "")
{
    int status = 0;
    bool started = false;
    std::string out = run(cmd, &status, &started);
    if (started) {
        EXPECT_EQ(status, 0) << (what.empty() ? cmd : what);
    }
    return out;
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Sets environment variables for one scope (nullopt unsets); TZ is read again on both ends.
class EnvScope {
public:
    EnvScope(std::initializer_list<std::pair<const char *, std::optional<std::string>>> vars)
    {
        for (const auto &[name, value] : vars) {
            const char *old = getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        tzset();
    }
    ~EnvScope()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        tzset();
    }
    EnvScope(const EnvScope &) = delete;
    EnvScope &operator=(const EnvScope &) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace mvtest
