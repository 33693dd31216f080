// The native loader's library handling: the real gdk-pixbuf, the libraries hidden in a private
// mount namespace, and stub libraries that lack functions. Its state is process-wide, so every
// case that changes the libraries runs in a child process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/files/file.h"
#include "core/os/os.h"
#include "formats/image/fmt_pixbuf.h"
#include "image/img.h"
#include "vm/err/err_codes.h"

#include "image/img_fixtures.h"

namespace {

using imgfix::fixtures;

// Runs body in a child; its standard output and exit status come back.
std::string inChild(const std::function<int()> &body, int *status)
{
    int fds[2];
    // The status is left as the caller set it, so a caller has to check the returned text as well.
    if (pipe(fds) != 0)
        return "";
    // Text still buffered here would be copied by fork and written a second time by the child,
    // into the pipe.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // From here on everything the child prints, including output from library code it loads,
        // goes into the pipe.
        dup2(fds[1], 1);
        const int code = body();
        // _exit does not flush stdio, so this is done by hand. It also skips the exit handlers
        // copied from the parent, which would otherwise run a second time in the child.
        std::fflush(stdout);
        _exit(code);
    }
    // The parent's copy of the write end must be closed, or read would never report the end of the
    // data and the loop below would hang.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The pipe is emptied before waitpid: a child that fills it blocks until somebody reads, and
    // would then never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, status, 0);
    return out;
}

// Loads through the native loader alone, so no other loader can hide a failure, and gives back
// just the error code and the size.
int32_t nativeLoad(const std::string &path, uint32_t flags, int32_t *w = nullptr, int32_t *h = nullptr)
{
    ImageLoadOptions o{};
    o.loaders = "native";
    o.flags = flags;
    ImageHandle *handle = nullptr;
    const int32_t rc = img_LoadImage(path.c_str(), &o, &handle, w, h, nullptr, nullptr);
    // Both start out null and are released on every path, including a failed load.
    os_Free(o.palette);
    img_Release(handle);
    return rc;
}

TEST(Pixbuf, RealLibraryDecodesPensAreRefusedAndOddRowsHonourTheStride)
{
    ASSERT_TRUE(fixtures().ok);
    fmt_InitPixbufLoader();
    fmt_InitPixbufLoader();  // a second start keeps the libraries it has
    int32_t w = 0, h = 0;
    EXPECT_EQ(nativeLoad(fixtures() / "odd.tga", 0, &w, &h), 0);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    // A palette request is refused even for a file that has one, since this loader delivers true
    // colour only. The next line feeds it a Python script, which fails as an undecodable picture.
    EXPECT_EQ(nativeLoad(fixtures() / "pal.png", IMGLOAD_PALETTE), ERR_NOPALETTE);
    EXPECT_EQ(nativeLoad(fixtures() / "make.py", 0), ERR_LOADPICTURE2);

    // 7 RGB pixels are 21 bytes; gdk-pixbuf pads such rows to 24.
    for (const char *name : {"odd.tga", "odd_src.png"}) {
        ImageLoadOptions o{};
        o.loaders = "native";
        ImageHandle *handle = nullptr;
        ASSERT_EQ(img_LoadImage((fixtures() / name).c_str(), &o, &handle, &w, &h, nullptr, nullptr), 0) << name;
        EXPECT_EQ(o.depth, 24u);
        EXPECT_EQ(o.hasAlpha, 0u);
        EXPECT_EQ(o.format, IMGFMT_NATIVE);
        const auto *px = static_cast<const uint32_t *>(img_GetPixels(handle));
        const std::vector<uint32_t> want = imgfix::pilARGB(fixtures() / name);
        ASSERT_EQ(want.size(), static_cast<size_t>(w * h));
        // The loaded words are expected with a zero top byte, so the alpha of the reference is
        // masked off. A loader that took rows as 21 bytes would go wrong from the second row on,
        // which starts at byte 24.
        for (int32_t i = 0; i < w * h; ++i)
            ASSERT_EQ(px[i], want[i] & 0xFFFFFF) << name << " pixel " << i;
        img_Release(handle);
    }
}

TEST(Pixbuf, ProbeModeGivesTheSizeWithoutPixels)
{
    ASSERT_TRUE(fixtures().ok);
    fmt_InitPixbufLoader();
    FileHandle *f = file_Open((fixtures() / "rgba.tif").c_str(), FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    // Both pointers start as a value that is not null, so the null checks below prove that the
    // probe cleared them.
    void *pixels = reinterpret_cast<void *>(1);
    uint32_t *palette = reinterpret_cast<uint32_t *>(1);
    int32_t w = 0, h = 0;
    uint32_t depth = 0, alpha = 0;
    char name[FMT_FORMATNAME_SIZE] = "";
    ASSERT_EQ(fmt_LoadPixbufImage(f, nullptr, nullptr, FMTREAD_PROBE, &pixels, &palette, &w, &h, &depth, &alpha, name),
              0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(palette, nullptr);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(depth, 32u);
    EXPECT_EQ(alpha, 1u);
    // Only a part of the name is compared, because the full text is a description supplied by
    // gdk-pixbuf.
    EXPECT_NE(std::strstr(name, "TIFF"), nullptr) << name;
    file_Close(f);
}

// Run by HiddenLibrariesLeaveTheBuiltInsWorking inside a namespace where the libraries are gone.
TEST(Pixbuf, HiddenChild)
{
    // The variable is set only by the command line that the next test builds, so an ordinary run
    // of the whole suite skips this case.
    if (!std::getenv("MV_PIXBUF_HIDDEN_CHILD"))
        GTEST_SKIP() << "runs only as the child of HiddenLibrariesLeaveTheBuiltInsWorking";
    fmt_InitPixbufLoader();
    EXPECT_EQ(fmt_LoadPixbufLibrary(), 0);
    // The TGA fails with the native loader named, and the TIFF fails with no loader named, so
    // nothing else takes it over. The PNG below still loads, because its decoder does not need the
    // hidden libraries.
    EXPECT_EQ(nativeLoad(fixtures() / "odd.tga", 0), ERR_LOADPICTURE2);
    ImageLoadOptions o{};
    const std::string tif = fixtures() / "odd.tif";
    EXPECT_EQ(img_LoadImage(tif.c_str(), &o, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_LOADPICTURE2);
    int32_t w = 0;
    EXPECT_EQ(img_LoadImage((fixtures() / "rgb200.png").c_str(), nullptr, nullptr, &w, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(w, 200);
}

TEST(Pixbuf, HiddenLibrariesLeaveTheBuiltInsWorking)
{
    ASSERT_TRUE(fixtures().ok);
    int started = -1;
    // A trial run first, since a system may forbid unprivileged users to create namespaces; that
    // skips the test and does not fail it.
    mvtest::run("unshare -rm true 2>&1", &started);
    if (started != 0)
        GTEST_SKIP() << "no private mount namespaces here";
    const std::string lib = mvtest::run("/sbin/ldconfig -p | awk '/libgdk_pixbuf-2.0.so.0 /{print $NF; exit}'");
    const std::string gobj = mvtest::run("/sbin/ldconfig -p | awk '/libgobject-2.0.so.0 /{print $NF; exit}'");
    ASSERT_FALSE(lib.empty());
    ASSERT_FALSE(gobj.empty());
    // The command output ends in a newline, which would cut the shell command below in two.
    auto trim = [](std::string s) { return s.substr(0, s.find('\n')); };
    char self[4096] = {};
    // readlink writes no terminating zero. The cleared buffer and the length of one less supply
    // it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    int status = -1;
    // Binding /dev/null over both files leaves nothing loadable at their paths. The mounts exist
    // only in the new namespace and vanish with it, so the system and this process keep their
    // libraries.
    const std::string out = mvtest::run("MV_PIXBUF_HIDDEN_CHILD=1 unshare -rm sh -c 'mount --bind /dev/null " +
                                            trim(lib) + " && mount --bind /dev/null " + trim(gobj) + " && exec " +
                                            self + " --gtest_filter=Pixbuf.HiddenChild' 2>&1",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    // A skipped test also exits with status 0, so the count of one passed test shows that the
    // child really ran.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(Pixbuf, PartialLibrariesWarnForEachMissingFunctionAndLoadNothing)
{
    ASSERT_TRUE(fixtures().ok);
    // The stubs have every function but a few; each present one that a refused load would
    // reach says so.
    const std::string pixbufStub =
        "#include <stdio.h>\n"
        "#define F(n) void *n(void) { puts(\"CALLED \" #n); fflush(stdout); return 0; }\n"
        "F(gdk_pixbuf_loader_new) F(gdk_pixbuf_loader_write) F(gdk_pixbuf_loader_close)\n"
        "F(gdk_pixbuf_loader_get_pixbuf) F(gdk_pixbuf_get_width) F(gdk_pixbuf_get_height)\n"
        "F(gdk_pixbuf_get_n_channels) F(gdk_pixbuf_get_bits_per_sample)\n"
        "F(gdk_pixbuf_get_has_alpha) F(gdk_pixbuf_get_pixels) F(gdk_pixbuf_format_get_description)\n";
    const std::string gobjectStub =
        "#include <stdio.h>\n"
        "void g_object_unref(void *o) { (void)o; puts(\"CALLED g_object_unref\"); }\n";
    const std::string d = fixtures().dir.path + "/";
    mvtest::writeFile(d + "pixbuf_stub.c", pixbufStub);
    mvtest::writeFile(d + "gobject_stub.c", gobjectStub);
    int status = -1;
    mvtest::run("gcc -shared -fPIC -o " + d + "libgdk_pixbuf-2.0.so.0 " + d + "pixbuf_stub.c && gcc -shared -fPIC -o " +
                    d + "libgobject-2.0.so.0 " + d + "gobject_stub.c 2>&1",
                &status);
    ASSERT_EQ(status, 0);
    const std::string out = inChild(
        [&]() {
            // The fork inherited whatever libraries the parent had loaded, so they are dropped
            // before the names are changed and the loader is started again.
            fmt_UnloadPixbufLibrary();
            // These strings live until the lambda returns, so the names stay valid throughout the
            // load.
            const std::string pixbufPath = d + "libgdk_pixbuf-2.0.so.0", gobjectPath = d + "libgobject-2.0.so.0";
            fmt_SetPixbufLibraryNames(pixbufPath.c_str(), gobjectPath.c_str());
            fmt_InitPixbufLoader();
            const int32_t rc = nativeLoad(fixtures() / "odd.tga", 0);
            std::printf("RESULT %d\n", rc);
            return 0;
        },
        &status);
    EXPECT_EQ(status, 0) << out;
    // The whole output is compared, so a single CALLED line from a stub would fail the test: a
    // library with a gap must not be used at all, not even for the functions it has.
    EXPECT_EQ(out,
              "WARNING: Library function gdk_pixbuf_get_colorspace not found in gdkpixbuf_base!\n"
              "WARNING: Library function gdk_pixbuf_get_rowstride not found in gdkpixbuf_base!\n"
              "WARNING: Library function gdk_pixbuf_loader_get_format not found in gdkpixbuf_base!\n"
              "WARNING: Library function g_type_init not found in gobject_base!\n"
              "RESULT 1358\n");
}

}  // namespace
