// Helpers that many test programs share: temporary folders, whole files, running outside tools.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <stdlib.h>

namespace mvtest {

// A fresh folder (mode 0700) removed with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/mvtest.XXXXXX";
        const char *made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~TempDir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Standard output of a shell command. *started (when given) tells whether the command could be
// started at all, *status (when given) what pclose said of its end.
inline std::string run(const std::string &cmd, int *status = nullptr, bool *started = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (started)
        *started = p != nullptr;
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int s = pclose(p);
    if (status)
        *status = s;
    return out;
}

inline void writeFile(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

}  // namespace mvtest
