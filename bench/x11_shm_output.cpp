// DisplayBrush of a 640 x 480 brush into a 1920 x 1080 display, single buffered and double
// buffered with Flip, through the built player running an applet, beside the bare loops of the
// same size into a 1920 x 1080 window of the same kind of server: XShmPutImage + XSync, and
// XPutImage + XSync. The player runs once on an Xvfb with MIT-SHM and once on one without it
// (its socket path). Each figure is the time of one frame: the applet times its own loop with a
// script timer, so start-up and shut-down stay out. MV_PLAYER names another player binary.
#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mvasm/mvasm.h"
#include "support/test_support.h"
#include "support/xserver.h"

namespace {

constexpr int kFrames = 3000;

// One Xvfb of 1920 x 1080 with MIT-SHM (index 1) or without it (index 0), started on first use.
mvtest::XServer &Server(bool shm)
{
    static mvtest::XServer servers[2];
    mvtest::XServer &s = servers[shm ? 1 : 0];
    if (s.pid < 0) {
        std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                      "1920x1080x24"};
        if (!shm) {
            argv.push_back("-extension");
            argv.push_back("MIT-SHM");
        }
        s.Launch(argv);
    }
    return s;
}

std::string call(const char *command, const std::vector<int> &args)
{
    std::string s = "  getglobal r0, \"" + std::string(command) + "\"\n";
    for (size_t i = 0; i < args.size(); i++)
        s += "  loadconst r" + std::to_string(i + 1) + ", " + std::to_string(args[i]) + "\n";
    return s + "  call r0, args=" + std::to_string(args.size()) + ", results=0\n";
}

// The applet: a 1920 x 1080 display, the brush, then kFrames frames timed by timer 1, whose
// milliseconds it prints.
std::string appletListing(bool doubleBuffered)
{
    std::string body = call("changedisplaysize", {1920, 1080}) + call("createbrush", {1, 640, 480, 0xFF8000});
    // Flip would keep to the frame-rate limit: the frames go as fast as they can.
    if (doubleBuffered)
        body += call("disablevwait", {}) + call("begindoublebuffer", {});
    body += call("starttimer", {1});
    body += "  loadconst r10, 1\n  loadconst r11, " + std::to_string(kFrames) +
            "\n  loadconst r12, 1\n  jump check\nframe:\n" + call("displaybrush", {1, 100, 100});
    if (doubleBuffered)
        body += call("flip", {});
    body += "check:\n  forstep r10, frame\n";
    body += "  getglobal r0, \"gettimer\"\n  loadconst r1, 1\n  call r0, args=1, results=1\n"
            "  getglobal r1, \"debugprint\"\n  move r2, r0\n  call r1, args=1, results=0\n";
    return "function main source=\"main.chunk\" line=0\n" + body + "  return\nend\n";
}

std::string WriteApplet(const mvtest::TempDir &dir, bool doubleBuffered)
{
    mvasm::AppletOptions options;
    options.sections.push_back(mvasm::SectionInclude(27, 1, 1000, 0, "bench.mvs", "main.chunk"));
    const mvasm::Chunk chunk = mvasm::AssembleOrThrow(appletListing(doubleBuffered));
    const std::vector<uint8_t> bytes = mvasm::WriteApplet(chunk.bytes, options);
    const std::string path = dir / (doubleBuffered ? "double.mva" : "single.mva");
    mvtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// args: shared memory on the server (1) or not (0), double buffered (1) or not (0).
void BM_PlayerDisplayBrush(benchmark::State &state)
{
    const bool shm = state.range(0) != 0, doubleBuffered = state.range(1) != 0;
    mvtest::XServer &server = Server(shm);
    if (server.pid < 0) {
        state.SkipWithError("no Xvfb");
        return;
    }
    mvtest::TempDir dir;
    const std::string applet = WriteApplet(dir, doubleBuffered);
    // MV_PLAYER measures another build of the player against the same loops.
    const char *other = std::getenv("MV_PLAYER");
    const std::string player = other ? other : std::string(MV_BINARY_DIR) + "/marivelleplayer";
    double seconds = 0;
    for (auto _ : state) {
        int status = 0;
        const std::string out =
            server.Run(player + " -QUIET -PRINTERROR -NOMOUSEHOOK " + applet + " 2>&1", &status);
        const double ms = std::atof(out.c_str());
        if (status != 0 || ms <= 0) {
            state.SkipWithError(("the player failed: " + out).c_str());
            return;
        }
        state.SetIterationTime(ms / 1000.0 / kFrames);
        seconds += ms / 1000.0 / kFrames;
    }
    state.counters["frames/s"] = double(state.iterations()) / seconds;
}

// The bare loops: a window of 1920 x 1080, the 640 x 480 rectangle at 100, 100 of an image of
// the window's size.
struct Bare {
    Display *display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XImage *image = nullptr;
    XShmSegmentInfo segment{};
    std::vector<char> heap;

    explicit Bare(bool shm)
    {
        mvtest::XServer &server = Server(shm);
        if (server.pid < 0 || !(display = XOpenDisplay(server.name.c_str())))
            return;
        const int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1920, 1080, 0, 0, 0);
        XMapWindow(display, window);
        gc = DefaultGC(display, screen);
        Visual *visual = DefaultVisual(display, screen);
        if (shm) {
            image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &segment, 1920, 1080);
            segment.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * 1080, IPC_CREAT | 0600);
            segment.shmaddr = image->data = static_cast<char *>(shmat(segment.shmid, nullptr, 0));
            segment.readOnly = False;
            XShmAttach(display, &segment);
            XSync(display, False);
            shmctl(segment.shmid, IPC_RMID, nullptr);
        } else {
            heap.resize(size_t(1920) * 1080 * 4);
            image = XCreateImage(display, visual, 24, ZPixmap, 0, heap.data(), 1920, 1080, 32, 1920 * 4);
        }
        for (size_t i = 0; i < size_t(1920) * 1080 * 4; i++)
            image->data[i] = char(i * 7);
        XSync(display, False);
    }
    ~Bare()
    {
        if (!display)
            return;
        if (segment.shmaddr) {
            XShmDetach(display, &segment);
            XSync(display, False);
            shmdt(segment.shmaddr);
        }
        if (image) {
            image->data = nullptr;
            XDestroyImage(image);
        }
        XCloseDisplay(display);
    }
};

void BM_BareXShmPutImage(benchmark::State &state)
{
    Bare bare(true);
    if (!bare.image) {
        state.SkipWithError("no MIT-SHM window");
        return;
    }
    for (auto _ : state) {
        XShmPutImage(bare.display, bare.window, bare.gc, bare.image, 100, 100, 100, 100, 640, 480, False);
        XSync(bare.display, False);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BareXPutImage(benchmark::State &state)
{
    Bare bare(false);
    if (!bare.image) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state) {
        XPutImage(bare.display, bare.window, bare.gc, bare.image, 100, 100, 100, 100, 640, 480);
        XSync(bare.display, False);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_BareXShmPutImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayerDisplayBrush)
    ->ArgNames({"shm", "double"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareXPutImage)->Unit(benchmark::kMicrosecond);
