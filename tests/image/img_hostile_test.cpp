// Pictures whose headers claim far more than the file holds, through every loader route: the
// built-in readers, the native decoder and the default list. Each is refused as the built-in
// reader refuses it, before memory for the claimed picture is taken; a file cut short is the
// built-in reader's answer through the native decoder too, never half a picture.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/os/os.h"
#include "formats/image/fmt.h"
#include "formats/image/fmt_pixbuf.h"
#include "image/img.h"
#include "vm/err/err_codes.h"

#include "image/img_fixtures.h"

namespace {

using imgfix::fixtures;

std::string hostile(const char *name)
{
    return std::string(MV_SOURCE_DIR) + "/tests/image/data/hostile/" + name;
}

// A field of /proc/self/status in kilobytes.
long statusKb(const char *field)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

struct Outcome {
    int32_t rc = -1;
    long peakKb = -1;  // what the load added to the peak resident size
    bool ran = false;
};

constexpr long kLimitKb = 100 * 1024;

// Loads the file in a child whose peak resident size is reset first. A load that grows past
// three times the limit is stopped there, so a regression costs no more than that.
Outcome loadInChild(const std::string &path, const char *loaders)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        fmt_InitPixbufLoader();
        FILE *clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const long before = statusKb("VmRSS");
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            while (!done.load()) {
                if (statusKb("VmRSS") - before > 3 * kLimitKb)
                    _exit(97);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ImageLoadOptions o{};
        o.loaders = loaders;
        ImageHandle *handle = nullptr;
        Outcome out;
        out.rc = img_LoadImage(path.c_str(), &o, &handle, nullptr, nullptr, nullptr, nullptr);
        out.peakKb = statusKb("VmHWM") - before;
        out.ran = true;
        done = true;
        watchdog.join();
        img_Release(handle);
        os_Free(o.palette);
        const ssize_t wrote = write(fds[1], &out, sizeof out);
        _exit(wrote == sizeof out ? 0 : 1);
    }
    close(fds[1]);
    Outcome out;
    if (read(fds[0], &out, sizeof out) != sizeof out)
        out = {};
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST(HostileImages, HugeClaimsAreRefusedOnEveryRouteBeforeTheirMemoryIsTaken)
{
    struct Case {
        const char *file;
        const char *claim;
    };
    const Case cases[] = {
        {"huge.png", "69 bytes, IHDR 65535 x 65535"},
        {"huge.jpg", "progressive frame header 30000 x 30000"},
        {"zipbomb.png", "16000 x 16000 whose 93 KB of data inflate to 12% of the rows"},
    };
    // "" is the default list, which falls back to the native decoder after the built-in readers.
    const char *routes[] = {"inbuilt", "native", ""};
    for (const Case &c : cases) {
        for (const char *route : routes) {
            const Outcome out = loadInChild(hostile(c.file), route);
            ASSERT_TRUE(out.ran) << c.file << " (" << c.claim << ") through \"" << route
                                 << "\": the child grew past the limit or died";
            EXPECT_EQ(out.rc, ERR_LOADPICTURE2) << c.file << " through \"" << route << "\"";
            EXPECT_LT(out.peakKb, kLimitKb) << c.file << " through \"" << route << "\"";
        }
    }
}

TEST(HostileImages, AFileCutShortGivesTheBuiltInReadersAnswerThroughTheNativeDecoder)
{
    ASSERT_TRUE(fixtures().ok);
    fmt_InitPixbufLoader();
    // PNG and JPEG: the built-in readers refuse the cut file, and so does the native decoder,
    // which would otherwise hand out the rows it reached over a blank rest. BMP: both readers
    // read the missing rows as blank and load the file.
    struct Case {
        const char *file;
        int32_t expected;
    };
    const Case cases[] = {{"rgb200.png", ERR_LOADPICTURE2}, {"p.jpg", ERR_LOADPICTURE2}, {"rgb200.bmp", 0}};
    for (const Case &c : cases) {
        const std::string whole = mvtest::readFile(fixtures() / c.file);
        const std::string cut = fixtures() / (std::string("cut_") + c.file);
        mvtest::writeFile(cut, whole.substr(0, whole.size() * 2 / 3));
        int32_t rc[2];
        const char *routes[2] = {"inbuilt", "native"};
        for (int i = 0; i < 2; ++i) {
            ImageLoadOptions o{};
            o.loaders = routes[i];
            ImageHandle *handle = nullptr;
            rc[i] = img_LoadImage(cut.c_str(), &o, &handle, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(handle != nullptr, rc[i] == 0) << c.file << " " << routes[i];
            img_Release(handle);
        }
        EXPECT_EQ(rc[0], c.expected) << c.file;
        EXPECT_EQ(rc[1], rc[0]) << c.file << ": the native decoder answers otherwise";
        // The whole file still loads on both routes.
        for (const char *route : routes) {
            ImageLoadOptions o{};
            o.loaders = route;
            EXPECT_EQ(img_LoadImage((fixtures() / c.file).c_str(), &o, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
                << c.file << " " << route;
        }
    }
}

}  // namespace
