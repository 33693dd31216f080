// Facts of the host that scripts ask for, and the terminal bell.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os/os.h"

namespace {
char g_memInfoPath[1024] = "/proc/meminfo";
}

void os_SetMemInfoPath(const char *path)
{
    std::snprintf(g_memInfoPath, sizeof g_memInfoPath, "%s", path ? path : "/proc/meminfo");
}

uint64_t os_GetFreeMemory()
{
    FILE *f = std::fopen(g_memInfoPath, "r");
    if (!f)
        return 0;
    char line[257];
    uint64_t bytes = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "MemFree:", 8) != 0)
            continue;
        const char *p = line + 8;
        while (*p == ' ' || *p == '\t')
            p++;
        // Kilobytes; on a 64-bit count, so hosts with more than 4 GB free report it all.
        bytes = std::strtoull(p, nullptr, 10) * 1024u;
        break;
    }
    std::fclose(f);
    return bytes;
}

void os_Beep()
{
    std::fputc(7, stdout);
    std::fflush(stdout);
}
