// Window output through shared memory: the same pixels reach the window whether they go through a
// segment or through the socket, a server without the extension or one that refuses the segment
// gets them through the socket, and no segment is left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "display/x11/x11_shm.h"
#include "refresh_fixture.h"
#include "support/test_support.h"

using mvtest::Picture;
using mvtest::RefreshTest;

namespace {

// The SysV segments that this process created and that still exist (ipcs -mp: id, owner, creator
// pid, last pid).
int segmentsOfThisProcess()
{
    std::istringstream in(mvtest::run("ipcs -mp"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, owner;
        long cpid = 0;
        if (fields >> id >> owner >> cpid && cpid == long(getpid()))
            n++;
    }
    return n;
}

class ShmOutput : public RefreshTest {
protected:
    void TearDown() override
    {
        RefreshTest::TearDown();
        x11_SetShmEnabled(1);
        x11_SetShmAttachFault(0);
    }

    // An Xvfb of its own, with MIT-SHM or without it.
    bool StartServer(bool withShm, int depth = 24)
    {
        std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                                      "-screen", "0", "1280x1024x" + std::to_string(depth)};
        if (!withShm) {
            argv.push_back("-extension");
            argv.push_back("MIT-SHM");
        }
        if (!ownServer.Launch(argv))
            return false;
        server = &ownServer;
        server->MakeDefault();
        peer = XOpenDisplay(server->name.c_str());
        return peer != nullptr;
    }

    // A picture whose every pixel differs from its neighbours, shown whole in a window of its own.
    DisplayRecord *ShowPattern(int32_t w, int32_t h)
    {
        std::vector<uint32_t> words(size_t(w) * size_t(h));
        for (size_t i = 0; i < words.size(); i++)
            words[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        Picture *p = MakePicture(w, h, 0, words.data());
        DisplayRecord *d = MakeDisplay(p);
        disp_RefreshAll(nullptr, d, 0);
        return d;
    }

    // A server that cannot take the segment still shows the picture, through the socket, and is not
    // asked again.
    void ExpectSocketPath(bool extension, bool refuse)
    {
        ASSERT_TRUE(StartServer(extension));
        x11_SetShmAttachFault(refuse ? 1 : 0);
        const X11ShmStats before = x11_GetShmStats();
        DisplayRecord *d = ShowPattern(64, 48);
        const X11ShmStats after = x11_GetShmStats();
        EXPECT_EQ(after.puts, before.puts);
        EXPECT_EQ(after.refusals, before.refusals + (refuse ? 1u : 0u));
        EXPECT_EQ(after.segments, before.segments);
        EXPECT_EQ(segmentsOfThisProcess(), 0);
        std::vector<unsigned long> shown = Read(d, 0, 0, 64, 48);
        ASSERT_EQ(shown.size(), size_t(64 * 48));
        int wrong = 0;
        for (size_t i = 0; i < shown.size(); i++)
            wrong += shown[i] != (uint32_t(i * 2654435761u >> 8) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0);
        disp_RefreshAll(nullptr, d, 0);
        EXPECT_EQ(x11_GetShmStats().refusals, after.refusals);
        EXPECT_EQ(x11_GetShmStats().puts, before.puts);
    }

    std::string Capture(DisplayRecord *d, const std::string &file)
    {
        Sync(d);
        int status = 0;
        server->Run("xwd -silent -id " + std::to_string(Win(d)->window) + " | xwdtopnm > " + file + " 2>/dev/null",
                    &status);
        return status == 0 ? mvtest::readFile(file) : std::string();
    }
};

TEST_F(ShmOutput, BothPathsShowTheSamePixels)
{
    ASSERT_TRUE(StartServer(true));
    mvtest::TempDir dir;
    const X11ShmStats before = x11_GetShmStats();
    DisplayRecord *d = ShowPattern(300, 200);
    const X11ShmStats after = x11_GetShmStats();
    EXPECT_GT(after.puts, before.puts) << "the local server with MIT-SHM takes the segment";
    EXPECT_EQ(after.segments, before.segments + 1);
    EXPECT_EQ(segmentsOfThisProcess(), 1) << "one segment, marked for removal, while the connection holds it";
    const std::string shared = Capture(d, dir / "shared.ppm");
    ASSERT_FALSE(shared.empty());

    // A part of the picture put at an offset, then the whole again, on the socket path.
    x11_SetShmEnabled(0);
    Paint(d, 0x000000);
    disp_RefreshAll(nullptr, d, 0);
    EXPECT_EQ(x11_GetShmStats().puts, after.puts);
    const std::string socket = Capture(d, dir / "socket.ppm");
    EXPECT_TRUE(shared == socket) << "the window differs between the two paths";

    // A rectangle from inside the picture lands where it belongs on both paths.
    x11_SetShmEnabled(1);
    Paint(d, 0x000000);
    x11_PutImage(d->backgroundCopy.pixels, 17, 23, d, 17, 23, 101, 57, nullptr, nullptr, 0);
    std::vector<unsigned long> viaSegment = Read(d, 0, 0, 300, 200);
    x11_SetShmEnabled(0);
    Paint(d, 0x000000);
    x11_PutImage(d->backgroundCopy.pixels, 17, 23, d, 17, 23, 101, 57, nullptr, nullptr, 0);
    EXPECT_EQ(Read(d, 0, 0, 300, 200), viaSegment);
    EXPECT_EQ(At(d, 16, 23), 0u);
    EXPECT_NE(At(d, 17, 23), 0u);

    x11_Shutdown();
    EXPECT_EQ(x11_GetShmStats().segments, before.segments);
    EXPECT_EQ(segmentsOfThisProcess(), 0);
}

// A 16-bit screen: the rows of an odd width are padded as the server reads them.
TEST_F(ShmOutput, A16BitScreenShowsTheSamePixelsOnBothPaths)
{
    ASSERT_TRUE(StartServer(true, 16));
    const X11ShmStats before = x11_GetShmStats();
    DisplayRecord *d = ShowPattern(63, 47);
    ASSERT_EQ(Win(d)->depth, 16);
    EXPECT_GT(x11_GetShmStats().puts, before.puts);
    const std::vector<unsigned long> shared = Read(d, 0, 0, 63, 47);
    x11_SetShmEnabled(0);
    Paint(d, 0);
    disp_RefreshAll(nullptr, d, 0);
    const std::vector<unsigned long> socket = Read(d, 0, 0, 63, 47);
    ASSERT_EQ(socket.size(), size_t(63 * 47));
    EXPECT_EQ(shared, socket);
    int wrong = 0;
    for (size_t i = 0; i < socket.size(); i++) {
        const uint32_t c = uint32_t(i * 2654435761u >> 8);
        wrong += socket[i] != ((c >> 19 & 0x1F) << 11 | (c >> 10 & 0x3F) << 5 | (c >> 3 & 0x1F));
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ShmOutput, AServerWithoutTheExtensionGetsThePixelsThroughTheSocket)
{
    ExpectSocketPath(false, false);
}

TEST_F(ShmOutput, AServerThatRefusesTheSegmentGetsThePixelsThroughTheSocket)
{
    ExpectSocketPath(true, true);
}

}  // namespace
