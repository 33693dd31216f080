// The pictures that bench/img_load_peers.py makes and times PIL on: the benchmarks that compare
// with it load the same files. MV_BENCH_PICTURES names a folder that holds them already;
// otherwise they are made once into a temporary folder that goes with the program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace benchpic {

struct Folder {
    std::string path;
    bool made = false;
    Folder()
    {
        if (const char *given = std::getenv("MV_BENCH_PICTURES")) {
            path = given;
            return;
        }
        char pattern[] = "/tmp/mvpictures.XXXXXX";
        path = mkdtemp(pattern);
        const std::string make = "/usr/bin/python3 " MV_SOURCE_DIR "/bench/img_load_peers.py --make '" + path + "'";
        made = std::system(make.c_str()) == 0;
    }
    ~Folder()
    {
        if (made)
            std::system(("rm -rf '" + path + "'").c_str());
    }
};

inline std::string picture(const char *name)
{
    static Folder folder;
    return folder.path + "/" + name;
}

// The peak resident size since the last reset, and the reset, in bytes.
inline long peakBytes()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::string(line).rfind("VmHWM:", 0) == 0)
            kb = std::atol(line + 6);
    if (f)
        std::fclose(f);
    return kb * 1024;
}

inline long residentBytes()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f && std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    if (f)
        std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

inline void resetPeak()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

}  // namespace benchpic
