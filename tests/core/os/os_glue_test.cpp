// The small platform functions: free memory from a meminfo file, random bytes, the bell and the
// libraries' platform hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/capture.h"
#include "core/os/os.h"
#include "core/os/os_libhooks.h"
#include "image/os_icon.h"
#include "support/test_support.h"

namespace {

TEST(OsFreeMemory, ReadsTheMemFreeLine)
{
    mvtest::TempDir dir;
    // In the first case 6291456 kB times 1024 is 6442450944 bytes, more than 32 bits can hold, so
    // a result cut to 32 bits would fail.
    struct Case {
        const char *what;
        const char *text;
        uint64_t bytes;
    } cases[] = {
        {"more than 4 GB", "MemTotal:       16384000 kB\nMemFree:         6291456 kB\nBuffers: 1 kB\n", 6442450944ull},
        {"first line", "MemFree: 1 kB\n", 1024},
        {"no such line", "MemTotal: 100 kB\nMemAvailable: 5 kB\n", 0},
        {"a longer name is not it", "MemFreeish: 5 kB\n", 0},
        {"empty file", "", 0},
    };
    for (const Case &c : cases) {
        std::string path = dir.path + "/meminfo";
        // The temporary stream truncates the file left by the previous case and closes at the end
        // of this statement, so the text is on disk before it is read.
        std::ofstream(path) << c.text;
        os_SetMemInfoPath(path.c_str());
        EXPECT_EQ(os_GetFreeMemory(), c.bytes) << c.what;
    }
    os_SetMemInfoPath((dir.path + "/missing").c_str());
    EXPECT_EQ(os_GetFreeMemory(), 0u);
    os_SetMemInfoPath(nullptr);
    // Without a test path the figure comes from the running system, so it can only be checked for
    // being above zero.
    EXPECT_GT(os_GetFreeMemory(), 0u);
}

TEST(OsRandomBytes, ZeroLengthSucceedsAndBuffersAreFilled)
{
    EXPECT_EQ(os_GetRandomBytes(nullptr, 0), 1);
    std::vector<unsigned char> a(64, 0), b(64, 0);
    ASSERT_EQ(os_GetRandomBytes(a.data(), 64), 1);
    ASSERT_EQ(os_GetRandomBytes(b.data(), 64), 1);
    // Two random 64-byte blocks practically cannot match, while two buffers left at zero would.
    EXPECT_NE(a, b);
}

TEST(OsBeep, WritesTheBellCharacter)
{
    StdoutCapture out;
    os_Beep();
    EXPECT_EQ(out.finish(), std::string("\a"));
}

TEST(OsLibraryHooks, AnswerAsThisPlatformDoes)
{
    EXPECT_EQ(gfx_PlatformInit(), 0);
    EXPECT_EQ(math_PlatformInit(), 0);
    EXPECT_EQ(tmr_PlatformInit(), 0);
    EXPECT_EQ(icon_PlatformInit(), 0);
    // Success is not one value for all hooks: the init hooks answer 0, this one 1.
    EXPECT_EQ(net_PlatformFree(), 1);
    gfx_PlatformShutdown();
    math_PlatformShutdown();
    tmr_PlatformFree();
}

}  // namespace
