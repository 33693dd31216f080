// The clipboard library against other programs on a real X server (xclip, xsel, and a
// project-written client for owners and drag sources the tools cannot imitate), and against a
// clipboard adapter of the test's own. The test's window gets its selection and drop traffic
// from a small stand-in of the event pump that routes events the way the pump does.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/events/evt_queue.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "display/desktop/clip.h"
#include "display/disp_adapter.h"
#include "display/x11/x11_xfer.h"
#include "gfx/gfx_bitmap.h"
#include "image/brush/brush.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "refresh_fixture.h"
#include "support/command_call.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

using mvtest::CallCommand;
using mvtest::CommandStatus;

// Index into the display's input.handlers. The drop tests set a function there to make the window
// accept drops; without it each position is refused.
constexpr int32_t kDropHandler = 17;

std::string SourceDir()
{
    return MV_SOURCE_DIR;
}

// ---- the pump's stand-in ----

int32_t g_pumpPasses = 0;

// Hands one event to the library function that deals with it; types not listed are dropped. The
// display and window passed in are those whose connection delivered the event.
void Route(VMState *L, DisplayRecord *d, X11Window *w, XEvent *e)
{
    switch (e->type) {
    case SelectionRequest: x11_ServeSelectionRequest(w, &e->xselectionrequest); break;
    // Another client has taken the selection, so the data kept for serving is no longer wanted.
    case SelectionClear: x11_DropClipboardData(w); break;
    case SelectionNotify: x11_HandleSelectionNotify(L, d, w, e); break;
    case PropertyNotify:
        // A deleted property raises PropertyNotify too, and other clients may change properties at
        // any time. Only new values are passed on, and only while the window's transfer state is
        // 2.
        if (e->xproperty.state == PropertyNewValue && x11_ClipboardTransferState(w) == 2)
            x11_HandleClipboardData(w, e);
        break;
    case ClientMessage: x11_HandleDndMessage(L, d, w, &e->xclient); break;
    default: break;
    }
}

// SetUp installs this as the checkEvents service, so a clipboard read that waits inside the
// library still serves requests, drops and running sends. The helpers below also call it directly
// while another program waits for an answer. It handles what has arrived and returns without
// blocking.
int32_t Pump(VMState *L, uint32_t, uint32_t, uint32_t *)
{
    g_pumpPasses++;
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *d = reinterpret_cast<DisplayRecord *>(n);
        auto *w = reinterpret_cast<X11Window *>(d->input.platformHandle);
        if (!w || !w->display || !w->window)
            continue;
        // XPending also flushes what is queued for the server, and XNextEvent cannot block after
        // it has reported an event.
        while (XPending(w->display)) {
            XEvent e;
            XNextEvent(w->display, &e);
            // Progress of a chunked send shows as a property change on the requestor's window,
            // which is not w->window. It has to be looked at before the window test below, which
            // would throw it away; an event used here goes no further.
            if (e.type == PropertyNotify && x11_HandleSendProgress(w->display, &e.xproperty))
                continue;
            // Other property and client messages count only for the display's own window, whereas
            // selection requests and losses are taken for whatever window of the connection they
            // name.
            if (e.xany.window == w->window || e.type == SelectionRequest || e.type == SelectionClear)
                Route(L, d, w, &e);
        }
    }
    // Comes after the queues are emptied, so a requestor's deletion that has already arrived is
    // handled before the idle time is judged.
    x11_ExpireSends();
    return 0;
}

// ---- other programs ----

struct Child {
    // Holds a process that still has to be ended and reaped, or -1. Whoever reaps the child
    // elsewhere must set it back to -1, otherwise Stop() would signal a number that may belong to
    // another process by then.
    pid_t pid = -1;
    int out = -1;
    std::string output;

    // Ends the program even when a failed ASSERT leaves the test early, so no owner survives to
    // hold the selection for later steps.
    ~Child() { Stop(); }

    // Runs argv with its standard output on a pipe, input from the given file or /dev/null, and
    // errors discarded. True means that the fork worked; a program that cannot be executed shows
    // up as an early end of output.
    bool Start(const std::vector<std::string> &argv, const std::string &stdinFile = "")
    {
        int fds[2];
        // Both ends close on exec. dup2 clears that flag on its copy, so the program keeps just
        // descriptor 1 of the pipe, and its output ends when that is closed.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            int in = open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
            dup2(in, 0);
            int err = open("/dev/null", O_WRONLY);
            dup2(err, 2);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // _exit skips the exit handlers and stream buffers copied from the test process; 127
            // is the shell's code for a command that could not be run.
            _exit(127);
        }
        // While the parent held a write end, read() could not report the end of output.
        close(fds[1]);
        out = fds[0];
        // Lets Read() return at once when nothing has arrived, so callers can go on pumping X
        // events.
        fcntl(out, F_SETFL, O_NONBLOCK);
        return pid > 0;
    }

    // Reads what arrived; true at end of output.
    bool Read()
    {
        char buf[65536];
        for (;;) {
            ssize_t n = read(out, buf, sizeof buf);
            if (n > 0) {
                output.append(buf, size_t(n));
                continue;
            }
            // Zero is the end of output. A negative result, mostly EAGAIN here, means not
            // finished, so callers need a deadline of their own.
            return n == 0;
        }
    }

    // May be called repeatedly: each resource is marked as gone after its release. The wait has no
    // limit and relies on the program ending on SIGTERM.
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (out >= 0)
            close(out);
        out = -1;
    }
};

// Base of the clipboard tests. It swaps in process-wide state (the event service, temporary
// folder, encoding, limits and adapter) and puts it back in TearDown, so one test does not leak
// into the next. Commands are run through a fresh VM with Run, Get or SetText, while other
// programs are run with RunPeer or StartOwner. Tests that need a window call Open first; the
// others show what happens without one.
class Clipboard : public mvtest::RefreshTest {
protected:
    VMState *L = nullptr;
    AuxEventServices savedServices{};
    // Read when the fixture is constructed, before the test body can change it.
    Encoding savedEncoding = chr_GetEncoding();
    // mkdtemp replaces the X characters in place. The folder itself is for the library's temporary
    // files; the tests put their own files beside it, with this path as prefix, so TempFiles()
    // lists what the library left behind.
    char tempDir[64] = "/tmp/mv-cliptest-XXXXXX";
    DisplayRecord *display = nullptr;

    void SetUp() override
    {
        RefreshTest::SetUp();
        savedServices = *aux_EventServices();
        aux_EventServices()->checkEvents = Pump;
        ASSERT_NE(mkdtemp(tempDir), nullptr);
        os_SetTempFolder(tempDir);
        L = vm_OpenState();
        vm_RegisterConstants(L, "clipboard", clipboard_GetConstants(), 0);
        // The library is set up with the globals on the stack. The SetTop afterwards matters to
        // Get, which expects a command's results to start at index 1.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(clipboard_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }

    void TearDown() override
    {
        // Goes first: a TestAdapter is a local of the test body and no longer exists at this
        // point, while the library may still point to it.
        clip_RemoveClipboardAdapter();
        // Zeros bring back the default limits that single tests have lowered.
        x11_SetClipboardReadLimits(0, 0, 0);
        x11_SetClipboardSendLimits(0, 0);
        // Needs the VM, so it runs before the VM is closed.
        brush_FreeAll(L);
        vm_CloseState(L);
        chr_SetEncoding(savedEncoding);
        *aux_EventServices() = savedServices;
        os_SetTempFolder(nullptr);
        // Removes the folder only if it is empty.
        rmdir(tempDir);
        RefreshTest::TearDown();
    }

    // A server and an open display window (the one that serves the clipboard).
    void Open()
    {
        ASSERT_TRUE(UseServer());
        display = MakeDisplay(MakePicture(64, 48, 0x202020));
        Pump(L, 0, 0, nullptr);
    }

    // Usable only after a display has been made, since it reads through the display pointer.
    X11Window *Win() const { return reinterpret_cast<X11Window *>(display->input.platformHandle); }

    // The command's code: what it raised or returned.
    int Run(const char *name, const std::function<void()> &push, CommandStatus *status = nullptr)
    {
        // A raised error takes precedence over a returned code, so 0 means that the command
        // neither raised nor returned one. Results stay on the VM stack for the caller to read and
        // clear.
        CommandStatus s = CallCommand(L, name, push);
        if (status)
            *status = s;
        return s.raised ? s.raised : s.returned;
    }

    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> names;
        if (DIR *dir = opendir(tempDir)) {
            while (dirent *e = readdir(dir))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.emplace_back(e->d_name);
            closedir(dir);
        }
        return names;
    }

    // Runs a program against the server while the window keeps serving; its standard output.
    std::string RunPeer(const std::string &command, int seconds = 20)
    {
        // Going through the shell lets a command contain quotes and redirections, as the picture
        // tests use; the assignment in front sets the server for that command.
        Child c;
        if (!c.Start({"/bin/sh", "-c", "DISPLAY=" + server->name + " " + command}))
            return "<not started>";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            // The program is waiting for an answer from this very process. Simply waiting for it
            // to end would leave both sides stuck.
            Pump(L, 0, 0, nullptr);
            if (c.Read())
                break;
            // Wakes up for the program's output or for X traffic. The 20 ms bound covers work that
            // no descriptor announces, such as events already in Xlib's queue or sends that run
            // out of time.
            pollfd p[2] = {{c.out, POLLIN, 0}, {ConnectionNumber(Win()->display), POLLIN, 0}};
            poll(p, 2, 20);
        }
        int status = 0;
        waitpid(c.pid, &status, 0);
        // Already reaped above, so the destructor must not signal or wait for it again.
        c.pid = -1;
        return c.output;
    }

    // Starts an owner program and waits until it owns the clipboard.
    bool StartOwner(Child &c, const std::vector<std::string> &argv, const std::string &stdinFile = "",
                    bool waitReady = false)
    {
        // The child inherits the variable from this process, where it stays set afterwards.
        setenv("DISPLAY", server->name.c_str(), 1);
        if (!c.Start(argv, stdinFile))
            return false;
        Atom clipboard = XInternAtom(peer, "CLIPBOARD", False);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Collects the output on the way, which is where a helper's "ready" line is found.
            c.Read();
            Window owner = XGetSelectionOwner(peer, clipboard);
            // Any owner other than the test's own window is accepted, not specifically this child.
            // An earlier owner therefore has to be stopped first, or it would be taken for the new
            // one. With waitReady, ownership is not enough and the helper must also have reported
            // itself.
            if (owner != None && owner != Win()->window && (!waitReady || c.output.find("ready") != std::string::npos))
                return true;
            // Does not pump: when the test's window loses the selection here, its SelectionClear
            // stays queued until the next Pump.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string WriteFile(const std::string &name, const std::string &bytes)
    {
        // For example, "text" becomes the folder's path followed by "-text": beside the folder,
        // not in it.
        std::string path = std::string(tempDir) + "-" + name;
        // The stream is a temporary and closes at the end of the statement, so the content is
        // written before another program gets the path.
        std::ofstream(path, std::ios::binary) << bytes;
        created.push_back(path);
        return path;
    }
    // Paths that TearDownFiles() deletes. TearDown() does not do this; the tests that create files
    // call it themselves.
    std::vector<std::string> created;

    // GetClipboard: the code, the kind and the text or brush it gave.
    struct Got {
        // With a code other than 0 the kind stays -1 and the text empty. The number of results
        // tells a bare kind (1), as for an empty clipboard, from a kind with its data (2).
        int code = 0;
        double kind = -1;
        std::string text;
        void *brush = nullptr;
        int results = 0;
    };
    // The command name can be replaced because PeekClipboard returns its kind in the same place.
    // Index 1 is the kind and index 2 the value, which holds because each helper leaves the stack
    // empty.
    Got Get(const char *command = "GetClipboard")
    {
        CommandStatus s;
        Got g;
        g.code = Run(command, nullptr, &s);
        g.results = s.results;
        if (!g.code && s.results >= 1)
            g.kind = vm_ToNumber(L, 1);
        if (!g.code && s.results >= 2) {
            if (vm_Type(L, 2) == VT_STRING)
                g.text.assign(vm_ToString(L, 2), vm_StringLength(L, 2));
            else
                g.brush = vm_ToUserdata(L, 2);
        }
        vm_SetTop(L, 0);
        return g;
    }

    int SetText(const std::string &text)
    {
        int code = Run("SetClipboard", [&] {
            vm_PushNumber(L, CLIPBOARD_TEXT);
            vm_PushStringLen(L, text.data(), text.size());
        });
        vm_SetTop(L, 0);
        return code;
    }

    void TearDownFiles()
    {
        for (const std::string &f : created)
            unlink(f.c_str());
        created.clear();
    }
};

// ---- without a window, and with a display adapter ----

TEST_F(Clipboard, EveryOperationNeedsAnOpenWindow)
{
    // No display was made and no server is named, so neither the clipboard commands nor a peek
    // find a window to work with.
    unsetenv("DISPLAY");
    EXPECT_EQ(SetText("x"), ERR_CLIPOPEN);
    EXPECT_EQ(Get().code, ERR_CLIPOPEN);
    EXPECT_EQ(Get("PeekClipboard").code, ERR_CLIPOPEN);
    EXPECT_EQ(Run("ClearClipboard", nullptr), ERR_CLIPOPEN);
    vm_SetTop(L, 0);
    // Kinds other than text and image are refused before any window is looked for.
    EXPECT_EQ(Run("SetClipboard",
                  [&] {
                      vm_PushNumber(L, CLIPBOARD_SOUND);
                      vm_PushCString(L, "x");
                  }),
              ERR_WRONGUSAGE);
    vm_SetTop(L, 0);
}

TEST_F(Clipboard, AWindowThatIsNotOpenDoesNotServe)
{
    ASSERT_TRUE(UseServer());
    // The server runs and the display exists, but its window is not open: the refusal depends on
    // the window and not on the connection.
    display = MakeDisplay(MakePicture(16, 16, 0), 0, 0, 0, 0, false);
    EXPECT_EQ(SetText("x"), ERR_CLIPOPEN);
    EXPECT_EQ(Get("PeekClipboard").code, ERR_CLIPOPEN);
}

TEST_F(Clipboard, ADisplayAdapterLeavesNoX11Clipboard)
{
    Open();
    PluginBase base{};
    base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_DISPLAYADAPTER;
    // Installing an adapter has to be permitted first; the permission is global and withdrawn at
    // the end.
    plr_SetCanInstallAdapter(1);
    ASSERT_EQ(disp_SetDisplayAdapter(&base, 0, nullptr), 0);
    EXPECT_EQ(SetText("x"), ERR_CLIPOPEN);
    EXPECT_EQ(Get().code, ERR_CLIPOPEN);
    EXPECT_EQ(Get("PeekClipboard").code, ERR_CLIPOPEN);
    EXPECT_EQ(Run("ClearClipboard", nullptr), ERR_CLIPOPEN);
    vm_SetTop(L, 0);
    // base is a local of this test, so the adapter has to be gone before the function returns.
    // TearDown would be too late.
    disp_RemoveDisplayAdapter();
    plr_SetCanInstallAdapter(0);
}

// ---- the clipboard adapter ----

struct TestAdapter {
    // The callbacks are plain functions without a context argument and find their object here. The
    // adapter constructed last wins, so a test that exercises the callbacks should have one.
    static inline TestAdapter *current = nullptr;
    PluginBase base{};
    // The set fields record what the library handed over. The get and peek fields are what the
    // callbacks hand back, and answer is the return code of all four, 0 for success.
    uint32_t setKind = 0;
    std::string setText;
    std::vector<uint32_t> setPixels;
    int32_t setWidth = 0, setHeight = 0;
    uint32_t getKind = 0;
    std::string getText;
    std::vector<uint32_t> getPixels;
    int32_t getWidth = 0, getHeight = 0;
    // A member and not a local of Get(), because Get() gives out its address and the caller reads
    // it after the callback has returned.
    AdapterImage image{};
    int32_t answer = 0;
    uint32_t peekKind = 0;
    int clears = 0;

    static int32_t Set(AdapterClipboard *c, uintptr_t reserved)
    {
        EXPECT_EQ(reserved, 0u);
        current->setKind = c->kind;
        // The type behind data depends on the kind. Text and pixels are copied, as the test looks
        // at them after the command has finished.
        if (c->kind == CLIPBOARD_TEXT)
            current->setText = static_cast<const char *>(c->data);
        if (c->kind == CLIPBOARD_IMAGE) {
            auto *img = static_cast<AdapterImage *>(c->data);
            current->setWidth = img->width;
            current->setHeight = img->height;
            current->setPixels.assign(img->pixels, img->pixels + size_t(img->width) * size_t(img->height));
        }
        return current->answer;
    }
    static int32_t Get(AdapterClipboard *c, uintptr_t)
    {
        c->kind = current->getKind;
        if (current->getKind == CLIPBOARD_TEXT) {
            // The adapter does not free this block: it passes to whoever asked. The extra byte is
            // for the terminator, since no length is handed over.
            auto *text = static_cast<char *>(os_Alloc(uint32_t(current->getText.size() + 1), 1));
            std::memcpy(text, current->getText.c_str(), current->getText.size() + 1);
            c->data = text;
        } else if (current->getKind == CLIPBOARD_IMAGE) {
            const size_t n = current->getPixels.size();
            // One 32-bit word per pixel, hence n * 4 bytes. The block passes to the caller, while
            // the AdapterImage around it stays the adapter's.
            current->image.pixels = static_cast<uint32_t *>(os_Alloc(uint32_t(n * 4), 0));
            std::memcpy(current->image.pixels, current->getPixels.data(), n * 4);
            current->image.width = current->getWidth;
            current->image.height = current->getHeight;
            c->data = &current->image;
        }
        return current->answer;
    }
    static int32_t Peek(uint32_t *kind, uintptr_t)
    {
        *kind = current->peekKind;
        return current->answer;
    }
    static int32_t Clear(uintptr_t)
    {
        current->clears++;
        return current->answer;
    }

    TestAdapter()
    {
        // Registration comes down to the capability bit plus the callbacks' addresses, stored as
        // integers in the slots of the plugin's word table.
        current = this;
        base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_CLIPBOARDADAPTER;
        base.words[PLUGWORD_CLIP_SETCLIPBOARD] = reinterpret_cast<uintptr_t>(&Set);
        base.words[PLUGWORD_CLIP_GETCLIPBOARD] = reinterpret_cast<uintptr_t>(&Get);
        base.words[PLUGWORD_CLIP_PEEKCLIPBOARD] = reinterpret_cast<uintptr_t>(&Peek);
        base.words[PLUGWORD_CLIP_CLEARCLIPBOARD] = reinterpret_cast<uintptr_t>(&Clear);
    }
};

TEST_F(Clipboard, AdapterInstallIsChecked)
{
    PluginBase other{};
    // Without the capability bit the plugin is refused, and no adapter is left installed.
    EXPECT_EQ(plug_SetClipboardAdapter(&other, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(clip_GetClipboardAdapter(), nullptr);
    TestAdapter first, second;
    ASSERT_EQ(plug_SetClipboardAdapter(&first.base, 0), 0);
    // Without the exclusive flag another adapter takes its place ...
    ASSERT_EQ(plug_SetClipboardAdapter(&second.base, CLIPADAPTER_EXCLUSIVE), 0);
    EXPECT_EQ(clip_GetClipboardAdapter(), &second.base);
    // The flags are kept in the plugin's own word table, where the next install attempt finds the
    // exclusive mark.
    EXPECT_EQ(second.base.words[PLUGWORD_CLIPBOARDADAPTERFLAGS], CLIPADAPTER_EXCLUSIVE);
    // ... an exclusive one stays.
    EXPECT_EQ(plug_SetClipboardAdapter(&first.base, 0), ERR_SETADAPTER);
    EXPECT_EQ(clip_GetClipboardAdapter(), &second.base);
}

TEST_F(Clipboard, AdapterPassesTextAndPictures)
{
    unsetenv("DISPLAY");  // the adapter serves without any window
    TestAdapter a;
    ASSERT_EQ(plug_SetClipboardAdapter(&a.base, 0), 0);

    EXPECT_EQ(SetText("hello"), 0);
    EXPECT_EQ(a.setKind, CLIPBOARD_TEXT);
    EXPECT_EQ(a.setText, "hello");

    // Gives the brush the number 7, which is what the command is passed below.
    ObjectId id{7, nullptr};
    BrushNode *b = nullptr;
    ASSERT_EQ(brush_CreateBrushObject(L, &id, 3, 2, 0x000000, -1, 0, 0, 0, 0, 0, 0, 24, nullptr, nullptr, 0, nullptr,
                                      -1, -1, &b),
              0);
    // Each position gets its own colour, so swapped rows or columns would show: x = 2, y = 1 gives
    // 0x102030 + 0x20000 + 1 = 0x122031.
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 3; x++)
            gfx_WritePixel(b->bitmaps.pixels, x, y, uint32_t(0x102030 + x * 0x10000 + y), 0);
    EXPECT_EQ(Run("SetClipboard",
                  [&] {
                      vm_PushNumber(L, CLIPBOARD_IMAGE);
                      vm_PushNumber(L, 7);
                  }),
              0);
    vm_SetTop(L, 0);
    EXPECT_EQ(a.setKind, CLIPBOARD_IMAGE);
    EXPECT_EQ(a.setWidth, 3);
    EXPECT_EQ(a.setHeight, 2);
    ASSERT_EQ(a.setPixels.size(), 6u);
    // The brush has no alpha channel, so the adapter receives its pixels as opaque, row after row
    // without padding: the pixel at (2, 1) is item 5, 0xFF122031.
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 3; x++)
            EXPECT_EQ(a.setPixels[size_t(y * 3 + x)], 0xFF000000u | uint32_t(0x102030 + x * 0x10000 + y));

    a.getKind = CLIPBOARD_TEXT;
    a.getText = "from the adapter";
    Got g = Get();
    EXPECT_EQ(g.code, 0);
    EXPECT_EQ(g.kind, CLIPBOARD_TEXT);
    EXPECT_EQ(g.text, "from the adapter");

    a.getKind = CLIPBOARD_IMAGE;
    a.getWidth = 2;
    a.getHeight = 1;
    // One half-transparent and one opaque pixel. The first forces an alpha channel, which is why
    // depth 32 is expected.
    a.getPixels = {0x80FF0000u, 0xFF00FF00u};
    g = Get();
    ASSERT_EQ(g.code, 0);
    EXPECT_EQ(g.kind, CLIPBOARD_IMAGE);
    ASSERT_NE(g.brush, nullptr);
    // Looks the brush up by its pointer, with 0 as the number.
    ObjectId got{0, g.brush};
    BrushNode *gb = nullptr;
    ASSERT_EQ(brush_FindBrush(L, &got, &gb, 0), 0);
    EXPECT_EQ(gb->width, 2);
    EXPECT_EQ(gb->depth, 32);
    ASSERT_NE(gb->bitmaps.alpha, nullptr);
    // The word is split in two: 0x80FF0000 leaves 0xFF0000 in the colour bitmap and 0x80 in the
    // alpha bitmap.
    EXPECT_EQ(gfx_ReadPixel(gb->bitmaps.pixels, 0, 0, 0), 0xFF0000u);
    EXPECT_EQ(gfx_ReadPixel(gb->bitmaps.pixels, 1, 0, 0), 0x00FF00u);
    uint8_t *alpha = nullptr;
    int32_t perRow = 0;
    // The last argument is 0 where these tests just read and 1 where they write. A token of 0
    // means that the lock failed.
    uintptr_t token = gfx_LockBitmap(gb->bitmaps.alpha, &alpha, &perRow, 0);
    ASSERT_NE(token, 0u);
    EXPECT_EQ(alpha[0], 0x80);
    EXPECT_EQ(alpha[1], 0xFF);
    gfx_UnlockBitmap(token);

    // These kinds carry no data, so the command returns the kind alone.
    for (uint32_t kind : {CLIPBOARD_EMPTY, CLIPBOARD_UNKNOWN}) {
        a.getKind = kind;
        g = Get();
        EXPECT_EQ(g.code, 0);
        EXPECT_EQ(g.kind, kind);
        EXPECT_EQ(g.results, 1);
    }
    // An adapter cannot bring in a kind that the command does not support.
    a.getKind = CLIPBOARD_SOUND;
    EXPECT_EQ(Get().code, ERR_WRONGUSAGE);

    a.peekKind = CLIPBOARD_IMAGE;
    g = Get("PeekClipboard");
    EXPECT_EQ(g.kind, CLIPBOARD_IMAGE);
    EXPECT_EQ(g.results, 1);

    // The adapter's own code comes out of the command unchanged, and the counter shows that the
    // adapter was really called.
    a.answer = ERR_CLIPWRITE;
    EXPECT_EQ(Run("ClearClipboard", nullptr), ERR_CLIPWRITE);
    vm_SetTop(L, 0);
    EXPECT_EQ(a.clears, 1);
    EXPECT_EQ(SetText("x"), ERR_CLIPWRITE);
}

// ---- X11: the window as owner ----

TEST_F(Clipboard, TextIsServedAsUtf8)
{
    Open();
    // The byte E9 is an accented e in ISO 8859-1 and has to be served as the UTF-8 pair C3 A9. In
    // the UTF-8 setting below, the three bytes of the euro sign pass unchanged.
    chr_SetEncoding(ENCODING_ISO8859_1);
    ASSERT_EQ(SetText("caf\xE9"), 0);
    EXPECT_EQ(XGetSelectionOwner(peer, XInternAtom(peer, "CLIPBOARD", False)), Win()->window);
    EXPECT_EQ(RunPeer("xclip -o -selection clipboard -t TARGETS"), "TARGETS\nUTF8_STRING\n");
    EXPECT_EQ(RunPeer("xclip -o -selection clipboard"), "caf\xC3\xA9");
    EXPECT_EQ(RunPeer("xsel -o -b"), "caf\xC3\xA9");
    chr_SetEncoding(ENCODING_UTF8);
    ASSERT_EQ(SetText("\xE2\x82\xAC"), 0);
    EXPECT_EQ(RunPeer("xclip -o -selection clipboard"), "\xE2\x82\xAC");
}

TEST_F(Clipboard, ThirtyTwoBitPropertiesReadAsWords)
{
    Open();
    const Atom prop = XInternAtom(Win()->display, "MV_WORDS", False);
    // Xlib passes format 32 items as longs, which take 8 bytes on 64-bit systems. The reader has
    // to pack them into 4 bytes each: 3 items give 12 bytes, not 24.
    const long items[] = {1, 0x7FFFFFFF, 0x12345678};
    XChangeProperty(Win()->display, Win()->window, prop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(items), 3);
    XSync(Win()->display, False);
    uint32_t size = 0;
    unsigned char *data = x11_ReadWindowProperty(Win(), prop, &size, nullptr);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(size, 12u);
    uint32_t words[3];
    std::memcpy(words, data, sizeof words);
    XFree(data);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0x7FFFFFFFu);
    EXPECT_EQ(words[2], 0x12345678u);
}

// A request from a client of the test's own: the notification it gets and the property's
// type, format and items (longs for format 32).
struct Answer {
    // None in the notification means that the owner refused the request.
    Atom property = None;
    Atom type = None;
    int format = 0;
    std::vector<unsigned long> items;
    std::string bytes;
    bool notified = false;
};

class ClipboardServing : public Clipboard {
protected:
    // Makes one request and pumps until the answer or the deadline; notified tells the two apart.
    // A null property name sends None, as clients of the old convention do.
    Answer Ask(const char *target, const char *property)
    {
        Window requestor = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
        Atom prop = property ? XInternAtom(peer, property, False) : None;
        Atom tgt = XInternAtom(peer, target, False);
        // Fills the property beforehand. An owner that answers without writing anything can then
        // be recognised by the text still being there.
        const char *sentinel = "untouched";
        if (prop != None)
            XChangeProperty(peer, requestor, prop, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(sentinel), 9);
        XConvertSelection(peer, XInternAtom(peer, "CLIPBOARD", False), tgt, prop, requestor, CurrentTime);
        XFlush(peer);
        Answer a;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!a.notified && std::chrono::steady_clock::now() < deadline) {
            Pump(L, 0, 0, nullptr);
            XEvent e;
            // Checks without blocking, because the answer comes from this same process and needs
            // the next Pump.
            while (XCheckTypedWindowEvent(peer, requestor, SelectionNotify, &e)) {
                a.notified = true;
                a.property = e.xselection.property;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // After a refusal the requested property is read instead, to show whether anything was
        // written to it.
        Atom readFrom = a.property != None ? a.property : prop;
        if (readFrom != None) {
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(peer, requestor, readFrom, 0, 0x1000000, False, AnyPropertyType, &a.type, &a.format,
                                   &count, &after, &data) == Success &&
                data) {
                // Format 32 data comes back from Xlib as an array of longs, not of 4-byte words.
                if (a.format == 32)
                    a.items.assign(reinterpret_cast<unsigned long *>(data),
                                   reinterpret_cast<unsigned long *>(data) + count);
                else
                    a.bytes.assign(reinterpret_cast<char *>(data), count * size_t(a.format / 8));
                XFree(data);
            }
        }
        XDestroyWindow(peer, requestor);
        return a;
    }
};

TEST_F(ClipboardServing, TargetsAndDataAnswers)
{
    Open();
    ASSERT_EQ(SetText("abc"), 0);
    const Atom targets = XInternAtom(peer, "TARGETS", False);
    const Atom utf8 = XInternAtom(peer, "UTF8_STRING", False);
    Answer a = Ask("TARGETS", "OUT");
    ASSERT_TRUE(a.notified);
    EXPECT_EQ(a.property, XInternAtom(peer, "OUT", False));
    EXPECT_EQ(a.type, XA_ATOM);
    EXPECT_EQ(a.items, (std::vector<unsigned long>{targets, utf8}));
    // Any other target gets the data, whatever it asked for.
    a = Ask("STRING", "OUT");
    // The type names what was really delivered, UTF-8, and not the STRING that was asked for.
    EXPECT_EQ(a.type, utf8);
    EXPECT_EQ(a.format, 8);
    EXPECT_EQ(a.bytes, "abc");
    // A requestor that names no property gets the target as property.
    a = Ask("UTF8_STRING", nullptr);
    ASSERT_TRUE(a.notified);
    EXPECT_EQ(a.property, utf8);
    EXPECT_EQ(a.bytes, "abc");

    // Cleared, the window stays owner and offers nothing.
    ASSERT_EQ(Run("ClearClipboard", nullptr), 0);
    vm_SetTop(L, 0);
    EXPECT_EQ(XGetSelectionOwner(peer, XInternAtom(peer, "CLIPBOARD", False)), Win()->window);
    a = Ask("TARGETS", "OUT");
    // The list keeps its two entries; with nothing to offer, the second one is None.
    EXPECT_EQ(a.items, (std::vector<unsigned long>{targets, 0}));
    a = Ask("UTF8_STRING", "OUT");
    ASSERT_TRUE(a.notified);
    // The notification still names the property as if it had been answered, but nothing was stored
    // there.
    EXPECT_EQ(a.property, XInternAtom(peer, "OUT", False));
    EXPECT_EQ(a.bytes, "untouched");
}

// Text whose every position differs from its neighbours' chunks: a lost, repeated or misplaced
// chunk changes it.
std::string Pattern(size_t size, int seed)
{
    std::string text(size, 0);
    // i * 7 alone repeats every 26 bytes; i / 997 shifts the sequence now and then, out of step
    // with chunks of 1000. With seed 0, position 0 gives 'a' and position 1000 gives (7000 + 1) %
    // 26 = 7, an 'h'.
    for (size_t i = 0; i < size; i++)
        text[i] = char('a' + (i * 7 + i / 997 + size_t(seed)) % 26);
    return text;
}

// What a requestor of the test's own received: an incremental answer is taken chunk by chunk
// as ICCCM has it.
struct Reading {
    Window requestor = None;
    Atom property = None;
    bool notified = false;
    Atom answered = None;   // the property the notification named
    Atom type = None;       // the first answer's type: INCR for an incremental one
    long announced = -1;    // the size an INCR answer announced
    // Sizes of the chunks that held data; the empty one that ends the answer is not listed.
    std::vector<size_t> chunks;
    std::string bytes;
    bool ended = false;     // the answer is whole (its empty chunk came, or it came in one piece)
    bool waiting = false;   // the requestor holds a chunk it has not deleted yet
};

class ClipboardIncremental : public ClipboardServing {
protected:
    // Atoms belong to the server, so those interned here can be compared with what the window's
    // connection stored.
    Atom Intern(const char *name) { return XInternAtom(peer, name, False); }

    Reading Request(const char *target = "UTF8_STRING")
    {
        Reading r;
        r.requestor = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 1, 1, 0, 0, 0);
        // Selected before the request goes out; otherwise the first change of the property could
        // pass unnoticed. The property events drive the whole exchange in Follow().
        XSelectInput(peer, r.requestor, PropertyChangeMask);
        r.property = Intern("OUT");
        XConvertSelection(peer, Intern("CLIPBOARD"), Intern(target), r.property, r.requestor, CurrentTime);
        XFlush(peer);
        return r;
    }

    // The requestor's property as it is now: false when there is none.
    bool ReadProperty(const Reading &r, Atom *type, std::string *bytes, long *word)
    {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        // Reads without deleting, because deletion is the signal for the next chunk and belongs to
        // Take(). A missing property has type None, while an empty one still has a type; that
        // difference lets the final empty chunk be recognised.
        if (XGetWindowProperty(peer, r.requestor, r.property, 0, 0x1000000, False, AnyPropertyType, type, &format,
                               &count, &after, &data) != Success)
            return false;
        if (data && format == 32 && count)
            *word = reinterpret_cast<long *>(data)[0];
        else if (data)
            bytes->assign(reinterpret_cast<char *>(data), count * size_t(format / 8));
        if (data)
            XFree(data);
        return *type != None;
    }

    void Take(Reading &r)
    {
        // Deleting the property tells the owner that its content was read and the next chunk may
        // come.
        XDeleteProperty(peer, r.requestor, r.property);
        XFlush(peer);
        r.waiting = false;
    }

    // Lets the window serve while the requestor reads, until the answer is whole or the requestor
    // has taken `chunks` chunks (it then keeps the last one, asking for nothing more).
    void Follow(Reading &r, int chunks = -1, int seconds = 20)
    {
        // Picks up where an earlier call stopped: the chunk held back then is released first. The
        // limit counts chunks since the request, not since this call.
        if (r.waiting && (chunks < 0 || int(r.chunks.size()) < chunks))
            Take(r);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!r.ended && !r.waiting && std::chrono::steady_clock::now() < deadline) {
            Pump(L, 0, 0, nullptr);
            XEvent e;
            // In order: the announcement's own PropertyNotify comes before the notification.
            while (!r.ended && !r.waiting &&
                   XCheckIfEvent(
                       peer, &e,
                       [](Display *, XEvent *ev, XPointer arg) {
                           // Takes any event of the requestor's window in queue order, where a
                           // check by type would let a later notification overtake an earlier
                           // property change.
                           return Bool(ev->xany.window == *reinterpret_cast<Window *>(arg));
                       },
                       reinterpret_cast<XPointer>(&r.requestor))) {
                if (e.type == SelectionNotify && !r.notified) {
                    r.notified = true;
                    r.answered = e.xselection.property;
                    std::string bytes;
                    long word = -1;
                    // Refused, or nothing there to read: the exchange is over with no data.
                    if (r.answered == None || !ReadProperty(r, &r.type, &bytes, &word)) {
                        r.ended = true;
                    } else if (r.type == Intern("INCR")) {
                        r.announced = word;
                        r.waiting = true;
                        // With a limit of 0 the announcement stays undeleted, so the owner has no
                        // leave to send even the first chunk.
                        if (chunks != 0)
                            Take(r);
                    } else {
                        r.bytes = bytes;
                        r.ended = true;
                        Take(r);
                    }
                } else if (e.type == PropertyNotify && r.notified && e.xproperty.atom == r.property &&
                           e.xproperty.state == PropertyNewValue) {
                    Atom type = None;
                    std::string bytes;
                    long word = -1;
                    // The event may be older than the property's present state; if the property is
                    // gone, there is nothing to take.
                    if (!ReadProperty(r, &type, &bytes, &word))
                        continue;
                    EXPECT_EQ(type, Intern("UTF8_STRING"));
                    r.waiting = true;
                    // An empty chunk marks the end. It is deleted like the others, which lets the
                    // owner finish the send and stop listening.
                    if (bytes.empty()) {
                        r.ended = true;
                        Take(r);
                        break;
                    }
                    r.bytes += bytes;
                    r.chunks.push_back(bytes.size());
                    // At the limit the chunk stays in the property; waiting then ends both loops.
                    if (chunks < 0 || int(r.chunks.size()) < chunks)
                        Take(r);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // What the window's connection selects on the requestor's window.
    long MaskOn(const Reading &r)
    {
        XWindowAttributes a{};
        // your_event_mask is what the asking connection selected, so the question has to go
        // through the library's connection and not through peer.
        XGetWindowAttributes(x11_FirstConnection()->display, r.requestor, &a);
        return a.your_event_mask;
    }

    // Serves for that long while the requestor reads nothing: true when a new value came.
    bool AnythingArrives(Reading &r, int ms)
    {
        // Uses up the full time, since silence can be shown only by waiting. Deletions are
        // ignored: the requestor's own Take() causes one.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        bool arrived = false;
        while (std::chrono::steady_clock::now() < deadline) {
            Pump(L, 0, 0, nullptr);
            XEvent e;
            while (XCheckTypedWindowEvent(peer, r.requestor, PropertyNotify, &e))
                arrived = arrived || e.xproperty.state == PropertyNewValue;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return arrived;
    }
};

TEST_F(ClipboardIncremental, DataLargerThanAChunkGoesInChunks)
{
    Open();
    // The second limit is the chunk size, 1000 bytes here. The first, the idle time, keeps its
    // default.
    x11_SetClipboardSendLimits(0, 1000);
    struct Case {
        size_t size;
        std::vector<size_t> chunks;  // none: in one piece
    };
    // Exactly 1000 bytes still go in one piece, and one byte more starts an incremental send. 3000
    // bytes make three full chunks, with the end shown by the empty chunk and not by a short one.
    const Case cases[] = {
        {0, {}},
        {1000, {}},
        {1001, {1000, 1}},
        {3000, {1000, 1000, 1000}},
        {3500, {1000, 1000, 1000, 500}},
    };
    for (const Case &c : cases) {
        const std::string text = Pattern(c.size, int(c.size));
        ASSERT_EQ(SetText(text), 0);
        Reading r = Request();
        Follow(r);
        ASSERT_TRUE(r.notified) << c.size;
        EXPECT_EQ(r.answered, r.property) << c.size;
        EXPECT_TRUE(r.ended) << c.size;
        EXPECT_EQ(r.chunks, c.chunks) << c.size;
        EXPECT_EQ(r.type, c.chunks.empty() ? Intern("UTF8_STRING") : Intern("INCR")) << c.size;
        // An incremental answer announces the full size up front; -1 means that no announcement
        // came.
        EXPECT_EQ(r.announced, c.chunks.empty() ? -1 : long(c.size)) << c.size;
        EXPECT_TRUE(r.bytes == text) << c.size;
        // The send is over: the window no longer listens to the requestor's properties.
        EXPECT_EQ(x11_SendsInFlight(), 0u) << c.size;
        EXPECT_EQ(MaskOn(r), 0) << c.size;
        XDestroyWindow(peer, r.requestor);
    }
}

TEST_F(ClipboardIncremental, DataTooLargeForOneRequestArrivesWhole)
{
    Open();
    // The result counts units of four bytes, and is 0 when the server lacks the extension for big
    // requests. Four times the units plus 100 bytes is therefore more than one request can hold.
    long units = XExtendedMaxRequestSize(peer);
    if (!units)
        units = XMaxRequestSize(peer);
    const std::string big = Pattern(size_t(units) * 4 + 100, 3);
    ASSERT_EQ(SetText(big), 0);
    const uint32_t errorsBefore = x11_ErrorCount();
    Reading r = Request();
    Follow(r, -1, 60);
    ASSERT_TRUE(r.notified);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.type, Intern("INCR"));
    EXPECT_EQ(r.announced, long(big.size()));
    EXPECT_EQ(r.bytes.size(), big.size());
    // Compared as a truth value, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(r.bytes == big);
    EXPECT_GT(r.chunks.size(), 1u);
    for (size_t chunk : r.chunks)
        EXPECT_LE(chunk, 256u * 1024);
    // Waits until the server has processed everything sent, so that a late error is counted before
    // the comparison.
    XSync(Win()->display, False);
    EXPECT_EQ(x11_ErrorCount(), errorsBefore);
    // The list of targets still comes in one piece.
    Answer a = Ask("TARGETS", "OUT");
    EXPECT_EQ(a.items.size(), 2u);
}

TEST_F(ClipboardIncremental, ARequestorThatStopsReadingHoldsNobody)
{
    Open();
    // The idle limit is in milliseconds: half a minute keeps the slow requestor alive through the
    // steps that follow.
    x11_SetClipboardSendLimits(30000, 1000);
    const std::string first = Pattern(5000, 1);
    ASSERT_EQ(SetText(first), 0);
    Reading slow = Request();
    // Stops with the second of five chunks held, which leaves this send open.
    Follow(slow, 2);
    ASSERT_EQ(slow.chunks.size(), 2u);
    // Others are served meanwhile, in full.
    Reading quick = Request();
    Follow(quick);
    EXPECT_TRUE(quick.bytes == first);
    EXPECT_EQ(x11_SendsInFlight(), 1u);
    // New data on the clipboard: the slow requestor still gets what it asked for, a new one
    // the new data.
    const std::string second = Pattern(4000, 2);
    ASSERT_EQ(SetText(second), 0);
    Reading fresh = Request();
    Follow(fresh);
    EXPECT_TRUE(fresh.bytes == second);
    // Releases the held chunk and collects the other three, although the clipboard's data has been
    // replaced meanwhile.
    Follow(slow);
    EXPECT_TRUE(slow.ended);
    EXPECT_TRUE(slow.bytes == first);
    EXPECT_EQ(x11_SendsInFlight(), 0u);

    // A requestor that never takes a chunk is given up after the idle time.
    x11_SetClipboardSendLimits(300, 1000);
    Reading silent = Request();
    // Reads the announcement but does not delete it, so the send cannot start moving.
    Follow(silent, 0);
    ASSERT_EQ(silent.type, Intern("INCR"));
    EXPECT_EQ(x11_SendsInFlight(), 1u);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (x11_SendsInFlight() && std::chrono::steady_clock::now() < deadline) {
        // Sends run out in x11_ExpireSends, which is reached through Pump; sleeping alone would
        // not end this one.
        Pump(L, 0, 0, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(x11_SendsInFlight(), 0u);
    EXPECT_EQ(MaskOn(silent), 0);
    // Taking a chunk after that brings nothing.
    Take(silent);
    EXPECT_FALSE(AnythingArrives(silent, 200));
    // A requestor that asks again into the same property starts afresh.
    Reading again = Request();
    // The old send into this property is over and must not mix its chunks into the new answer.
    Follow(again);
    EXPECT_TRUE(again.bytes == second);
    for (const Reading *r : {&slow, &quick, &fresh, &silent, &again})
        XDestroyWindow(peer, r->requestor);
}

TEST_F(ClipboardIncremental, ClosingTheWindowEndsItsSends)
{
    Open();
    x11_SetClipboardSendLimits(0, 1000);
    ASSERT_EQ(SetText(Pattern(5000, 1)), 0);
    Reading first = Request();
    Follow(first, 1);
    // The first send keeps the data it was asked for; the second reads the new data.
    ASSERT_EQ(SetText(Pattern(4000, 2)), 0);
    Reading second = Request();
    Follow(second, 0);
    // The two sends hold different data and stand at different stages: one with a chunk delivered,
    // one merely announced.
    ASSERT_EQ(x11_SendsInFlight(), 2u);
    // Closing has to drop both sends and take back what the connection selected on the requestors'
    // windows. The connection itself remains, as MaskOn() still asks through it.
    x11_CloseWindow(display);
    EXPECT_EQ(x11_SendsInFlight(), 0u);
    EXPECT_EQ(MaskOn(first), 0);
    EXPECT_EQ(MaskOn(second), 0);
}

TEST_F(Clipboard, ItsOwnLargeTextComesBackWhole)
{
    // The window is requestor and owner at once: its own chunks go to its own read, and its
    // window keeps the events it selected.
    Open();
    x11_SetClipboardSendLimits(0, 64 * 1024);
    // 716805 bytes in chunks of 65536: ten full ones and one of 61445.
    const std::string big = Pattern(700 * 1024 + 5, 4);
    ASSERT_EQ(SetText(big), 0);
    // A send selects property events on the requestor's window and withdraws them at the end. Here
    // that is the window itself, so the mask it had before must come back.
    XWindowAttributes before{};
    XGetWindowAttributes(Win()->display, Win()->window, &before);
    // Works because the waiting read runs Pump, which serves the chunks and receives them in turn.
    Got g = Get();
    EXPECT_EQ(g.code, 0);
    EXPECT_EQ(g.kind, CLIPBOARD_TEXT);
    EXPECT_EQ(g.text.size(), big.size());
    EXPECT_TRUE(g.text == big);
    EXPECT_EQ(x11_SendsInFlight(), 0u);
    XWindowAttributes after{};
    XGetWindowAttributes(Win()->display, Win()->window, &after);
    EXPECT_EQ(after.your_event_mask, before.your_event_mask);
}

TEST_F(ClipboardServing, LosingTheSelectionDropsTheData)
{
    Open();
    ASSERT_EQ(SetText("mine"), 0);
    ASSERT_NE(Win()->ownedClipboardData, nullptr);
    Child owner;
    const std::string file = WriteFile("theirs", "theirs");
    // With -quiet, xclip stays in the foreground, so the child's pid is the real owner and Stop()
    // can end it.
    ASSERT_TRUE(StartOwner(owner, {"xclip", "-quiet", "-selection", "clipboard", "-i", file}));
    // The loss arrives as a SelectionClear event and takes effect when Pump routes it.
    for (int i = 0; i < 100 && Win()->ownedClipboardKind; i++) {
        Pump(L, 0, 0, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Win()->ownedClipboardKind, 0u);
    EXPECT_EQ(Win()->ownedClipboardData, nullptr);
    Got g = Get();
    EXPECT_EQ(g.text, "theirs");
    TearDownFiles();
}

// ---- X11: reading what other programs own ----

TEST_F(Clipboard, TextFromXclipAndXselInBothEncodings)
{
    Open();
    const std::string file = WriteFile("text", "gr\xC3\xBC\xC3\x9F dich");
    struct Owner {
        const char *what;
        std::vector<std::string> argv;
    };
    // The two get the text in different ways: xclip opens the file by name, while xsel reads
    // standard input. -n keeps xsel in the foreground, as -quiet does for xclip.
    const Owner owners[] = {
        {"xclip", {"xclip", "-quiet", "-selection", "clipboard", "-i", file}},
        {"xsel", {"xsel", "-n", "-b", "-i"}},
    };
    for (const Owner &o : owners) {
        // Lives for one round, so the old owner has ended before StartOwner looks for the next.
        Child c;
        ASSERT_TRUE(StartOwner(c, o.argv, file)) << o.what;
        chr_SetEncoding(ENCODING_UTF8);
        Got g = Get();
        EXPECT_EQ(g.code, 0) << o.what;
        EXPECT_EQ(g.kind, CLIPBOARD_TEXT) << o.what;
        EXPECT_EQ(g.text, "gr\xC3\xBC\xC3\x9F dich") << o.what;
        chr_SetEncoding(ENCODING_ISO8859_1);
        g = Get();
        // The owner delivers UTF-8 both times. In the ISO 8859-1 setting the pairs C3 BC and C3 9F
        // become the single bytes FC and DF.
        EXPECT_EQ(g.text, "gr\xFC\xDF dich") << o.what;
        EXPECT_EQ(Get("PeekClipboard").kind, CLIPBOARD_TEXT) << o.what;
    }
    TearDownFiles();
}

TEST_F(Clipboard, PeekAsksOnlyForTheTargets)
{
    Open();
    const std::string file = WriteFile("peek", "data");
    Child c;
    ASSERT_TRUE(StartOwner(c, {"/usr/bin/python3", SourceDir() + "/tests/support/selection_peer.py", "owner",
                               "UTF8_STRING,image/png", file},
                           "", true));
    Got g = Get("PeekClipboard");
    EXPECT_EQ(g.code, 0);
    EXPECT_EQ(g.kind, CLIPBOARD_TEXT);
    EXPECT_EQ(g.results, 1);
    // Leaves time for a further request to reach the helper's log; the list of targets must be the
    // only one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.Read();
    EXPECT_EQ(c.output, "ready\nrequest TARGETS\n");
    TearDownFiles();
}

TEST_F(Clipboard, OwnersWithoutAReadableType)
{
    Open();
    const std::string file = WriteFile("string", "latin");
    {
        // The block ends this owner before the next one starts, because StartOwner would accept
        // the old one as well.
        Child c;
        ASSERT_TRUE(StartOwner(c, {"xclip", "-quiet", "-selection", "clipboard", "-t", "STRING", "-i", file}));
        Got g = Get();
        EXPECT_EQ(g.code, 0);
        // An owner that offers just STRING counts as an empty clipboard and not as an error.
        EXPECT_EQ(g.kind, CLIPBOARD_EMPTY);
        EXPECT_EQ(g.results, 1);
    }
    {
        // Text offered only as text/plain arrives unchanged.
        Child c;
        ASSERT_TRUE(StartOwner(c, {"xclip", "-quiet", "-selection", "clipboard", "-t", "text/plain", "-i", file}));
        Got g = Get();
        EXPECT_EQ(g.kind, CLIPBOARD_TEXT);
        EXPECT_EQ(g.text, "latin");
    }
    {
        // Offered but refused: the read fails instead of taking the list of targets as text.
        Child c;
        ASSERT_TRUE(StartOwner(c, {"/usr/bin/python3", SourceDir() + "/tests/support/selection_peer.py", "owner",
                                   "!UTF8_STRING", file},
                               "", true));
        EXPECT_EQ(Get().code, ERR_CLIPREAD);
    }
    TearDownFiles();
}

TEST_F(Clipboard, NoOwnerMeansEmpty)
{
    Open();
    XSetSelectionOwner(peer, XInternAtom(peer, "CLIPBOARD", False), None, CurrentTime);
    XSync(peer, False);
    Got g = Get();
    EXPECT_EQ(g.code, 0);
    EXPECT_EQ(g.kind, CLIPBOARD_EMPTY);
}

TEST_F(Clipboard, ASilentOwnerEndsTheReadInTime)
{
    Open();
    // The first limit is the waiting time in milliseconds. The bound of 5 seconds below is loose
    // on purpose, to allow for a slow machine.
    x11_SetClipboardReadLimits(300, 0, 0);
    const std::string file = WriteFile("silent", "x");
    Child c;
    ASSERT_TRUE(StartOwner(c, {"/usr/bin/python3", SourceDir() + "/tests/support/selection_peer.py", "owner", "silent",
                               file},
                           "", true));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get().code, ERR_CLIPREAD);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The next read starts afresh.
    x11_SetClipboardReadLimits(0, 0, 0);
    // Stopped explicitly, since it would otherwise live to the end of the test and pass for the
    // new owner.
    c.Stop();
    Child x;
    const std::string text = WriteFile("after", "after");
    ASSERT_TRUE(StartOwner(x, {"xclip", "-quiet", "-selection", "clipboard", "-i", text}));
    EXPECT_EQ(Get().text, "after");
    TearDownFiles();
}

TEST_F(Clipboard, IncrementalTextArrivesWholeWhileOtherPropertiesChange)
{
    Open();
    std::string big(3 * 1024 * 1024, 0);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char('a' + (i * 7 + i / 4096) % 26);
    const std::string file = WriteFile("big", big);
    Child c;
    ASSERT_TRUE(StartOwner(c, {"xclip", "-quiet", "-selection", "clipboard", "-i", file}));
    // Another client keeps changing a property of the window meanwhile.
    std::atomic<bool> stop{false};
    // Each change raises a new-value event on the window, which Route passes on during a transfer,
    // so the library has to pick out its own property. The thread uses a connection of its own,
    // which keeps the two threads from sharing an Xlib display.
    std::thread noise([&] {
        Display *dpy = XOpenDisplay(server->name.c_str());
        Atom prop = XInternAtom(dpy, "_TEST_NOISE", False);
        for (uint32_t n = 0; !stop; n++) {
            XChangeProperty(dpy, Win()->window, prop, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&n), 1);
            XFlush(dpy);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        XCloseDisplay(dpy);
    });
    Got g = Get();
    // Stopped and joined before the checks, for a std::thread destroyed while still joinable ends
    // the whole process.
    stop = true;
    noise.join();
    EXPECT_EQ(g.code, 0);
    EXPECT_EQ(g.kind, CLIPBOARD_TEXT);
    EXPECT_EQ(g.text.size(), big.size());
    EXPECT_TRUE(g.text == big);

    // Past the size bound the read fails rather than growing without end.
    x11_SetClipboardReadLimits(0, 0, 1024 * 1024);
    // The owner still holds 3 MiB, three times the bound set here.
    EXPECT_EQ(Get().code, ERR_CLIPREAD);
    // What had been gathered by then is not left on the window.
    EXPECT_EQ(Win()->transferData, nullptr);
    TearDownFiles();
}


// ---- X11: pictures ----

// The pixels of a PNG file as another program decodes them: its mode and RGB(A) bytes.
std::string DecodedPng(const std::string &file)
{
    // Prints the mode, width, height and raw bytes in hex on one line, which the tests compare as
    // a whole; an unreadable file gives no such line.
    return mvtest::run("/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                       "print(im.mode, im.size[0], im.size[1], im.tobytes().hex())' " +
                       file);
}

std::string Hex(const std::vector<uint8_t> &bytes)
{
    std::string out;
    // Two digits and the terminator.
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

TEST_F(Clipboard, BrushesGoOutAsPng)
{
    Open();
    for (bool withAlpha : {false, true}) {
        const int32_t number = withAlpha ? 5 : 3;
        ObjectId id{number, nullptr};
        BrushNode *b = nullptr;
        ASSERT_EQ(brush_CreateBrushObject(L, &id, 5, 3, 0, -1, 0, withAlpha ? 1 : 0, 0, 0, 0, 0, withAlpha ? 32 : 24,
                                          nullptr, nullptr, 0, nullptr, -1, -1, &b),
                  0);
        std::vector<uint8_t> expected;
        uint8_t *alpha = nullptr;
        int32_t perRow = 0;
        uintptr_t token = withAlpha ? gfx_LockBitmap(b->bitmaps.alpha, &alpha, &perRow, 1) : 0;
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 5; x++) {
                // The factors keep each channel within a byte and distinct by position. At x = 4,
                // y = 2 the colour is C8C8A0, and the alpha below is 255 - 160 - 2 = 93.
                const uint32_t rgb = uint32_t(x * 50) << 16 | uint32_t(y * 100) << 8 | uint32_t(200 - x * 10);
                gfx_WritePixel(b->bitmaps.pixels, x, y, rgb, 0);
                expected.insert(expected.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
                if (withAlpha) {
                    // Rows may be longer than the width, so the offset uses the bitmap's own row
                    // length.
                    alpha[y * perRow + x] = uint8_t(255 - x * 40 - y);
                    expected.push_back(uint8_t(255 - x * 40 - y));
                }
            }
        if (token)
            gfx_UnlockBitmap(token);
        ASSERT_EQ(Run("SetClipboard",
                      [&] {
                          vm_PushNumber(L, CLIPBOARD_IMAGE);
                          vm_PushNumber(L, number);
                      }),
                  0);
        vm_SetTop(L, 0);
        // The temporary folder must be empty again once the command has returned.
        EXPECT_TRUE(TempFiles().empty());
        EXPECT_EQ(RunPeer("xclip -o -selection clipboard -t TARGETS"), "TARGETS\nimage/png\n");
        const std::string out = std::string(tempDir) + (withAlpha ? "-alpha.png" : "-opaque.png");
        // Recorded before the file exists, so TearDownFiles() removes it whatever the comparison
        // says.
        created.push_back(out);
        RunPeer("xclip -o -selection clipboard -t image/png > " + out);
        EXPECT_EQ(DecodedPng(out), std::string(withAlpha ? "RGBA" : "RGB") + " 5 3 " + Hex(expected) + "\n")
            << "alpha " << withAlpha;
    }
    // A palette brush goes out through its palette, its transparent pen clear.
    ObjectId id{4, nullptr};
    BrushNode *b = nullptr;
    uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00};
    ASSERT_EQ(brush_CreateBrushObject(L, &id, 2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 8, palette, nullptr, 0, nullptr, -1, -1,
                                      &b),
              0);
    ASSERT_NE(b->bitmaps.pens, nullptr);
    uint8_t *pens = nullptr;
    int32_t perRow = 0;
    uintptr_t token = gfx_LockBitmap(b->bitmaps.pens, &pens, &perRow, 1);
    ASSERT_NE(token, 0u);
    // Pen 0 is the transparent one and comes out as 00000000; pen 2 is palette entry 0x00FF00,
    // opaque, and comes out as 00ff00ff.
    pens[0] = 0;
    pens[1] = 2;
    gfx_UnlockBitmap(token);
    ASSERT_EQ(Run("SetClipboard",
                  [&] {
                      vm_PushNumber(L, CLIPBOARD_IMAGE);
                      vm_PushNumber(L, 4);
                  }),
              0);
    vm_SetTop(L, 0);
    const std::string out = std::string(tempDir) + "-pens.png";
    created.push_back(out);
    RunPeer("xclip -o -selection clipboard -t image/png > " + out);
    EXPECT_EQ(DecodedPng(out), "RGBA 2 1 0000000000ff00ff\n");
    EXPECT_TRUE(TempFiles().empty());
    TearDownFiles();
}

TEST_F(Clipboard, PngFromAnotherProgramBecomesABrush)
{
    Open();
    struct Case {
        const char *what;
        const char *convert;  // ImageMagick's arguments after the size
        int32_t depth;
        uint32_t left, right;  // 0xAARRGGBB of the left and right halves
    };
    // The rectangle from 2,0 to 3,2 covers the last two of four columns, so x < 2 separates the
    // halves. The colours combine alpha and RGB: 10, 20, 30 without alpha is 0xFF0A141E.
    const Case cases[] = {
        {"with alpha", "xc:'#FF000080' -fill '#0000FFFF' -draw 'rectangle 2,0 3,2' PNG32:", 32,
         0x80FF0000u, 0xFF0000FFu},
        {"without alpha", "xc:'rgb(0,128,0)' -fill 'rgb(10,20,30)' -draw 'rectangle 2,0 3,2' PNG24:", 24,
         0xFF008000u, 0xFF0A141Eu},
    };
    for (const Case &c : cases) {
        const std::string png = std::string(tempDir) + "-in.png";
        created.push_back(png);
        int status = -1;
        // The arguments end in PNG32: or PNG24:, which joins with the path to fix the format that
        // is written.
        mvtest::run(std::string("convert -size 4x3 ") + c.convert + png, &status);
        ASSERT_EQ(status, 0) << c.what;
        Child owner;
        ASSERT_TRUE(StartOwner(owner, {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png}))
            << c.what;
        EXPECT_EQ(Get("PeekClipboard").kind, CLIPBOARD_IMAGE) << c.what;
        Got g = Get();
        ASSERT_EQ(g.code, 0) << c.what;
        EXPECT_EQ(g.kind, CLIPBOARD_IMAGE) << c.what;
        ASSERT_NE(g.brush, nullptr) << c.what;
        ObjectId id{0, g.brush};
        BrushNode *b = nullptr;
        ASSERT_EQ(brush_FindBrush(L, &id, &b, 0), 0);
        EXPECT_EQ(b->width, 4);
        EXPECT_EQ(b->height, 3);
        EXPECT_EQ(b->depth, c.depth) << c.what;
        // Transparency arrives in the alpha channel alone, so neither a mask nor a transparent
        // colour is set.
        EXPECT_EQ(b->bitmaps.mask, nullptr);
        EXPECT_EQ(b->bitmaps.alpha != nullptr, c.depth == 32) << c.what;
        EXPECT_EQ(b->transparentColor, -1);
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 4; x++)
                EXPECT_EQ(gfx_ReadPixel(b->bitmaps.pixels, x, y, 0), (x < 2 ? c.left : c.right) & 0xFFFFFF)
                    << c.what << " " << x << "," << y;
        if (b->bitmaps.alpha) {
            uint8_t *alpha = nullptr;
            int32_t perRow = 0;
            uintptr_t token = gfx_LockBitmap(b->bitmaps.alpha, &alpha, &perRow, 0);
            ASSERT_NE(token, 0u);
            for (int32_t y = 0; y < 3; y++)
                for (int32_t x = 0; x < 4; x++)
                    EXPECT_EQ(alpha[y * perRow + x], (x < 2 ? c.left : c.right) >> 24) << x << "," << y;
            gfx_UnlockBitmap(token);
        }
        EXPECT_TRUE(TempFiles().empty()) << c.what;
    }
    // Bytes that are no picture: the loader's error, and still no file left behind.
    const std::string junk = WriteFile("junk", "not a png at all");
    Child owner;
    ASSERT_TRUE(StartOwner(owner, {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", junk}));
    EXPECT_EQ(Get().code, ERR_LOADPICTURE2);
    EXPECT_TRUE(TempFiles().empty());
    TearDownFiles();
}

// ---- X11: drops ----

class Drops : public Clipboard {
protected:
    void SetUp() override
    {
        Clipboard::SetUp();
        // The queue needs its mutex before Pump can post a drop or the tests can lock it, and
        // events must be enabled to be kept.
        evt_SetInputQueueMutex(os_CreateMutex());
        evt_SetEventsEnabled(1);
    }

    void TearDown() override
    {
        evt_LockInputQueue();
        // Remaining events are discarded while the queue can still be locked.
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFF, 0);
        evt_UnlockInputQueue();
        Mutex *q = evt_GetInputQueueMutex();
        // The queue lets go of the mutex before it is freed. The base class follows last, because
        // it closes the VM and the server.
        evt_SetInputQueueMutex(nullptr);
        os_FreeMutex(q);
        Clipboard::TearDown();
    }

    struct Dropped {
        std::string peer;  // what the source reported
        // One entry per drop event; points has the matching position at the same index.
        std::vector<std::vector<std::string>> lists;
        std::vector<std::pair<int32_t, int32_t>> points;
    };

    // Runs a complete drag by the helper program and then collects the posted events. RunPeer
    // pumps during the drag, so everything has been routed once it returns.
    Dropped Drag(const std::string &types, const std::string &data, bool stray = false)
    {
        Dropped d;
        d.peer = RunPeer("/usr/bin/python3 " + SourceDir() + "/tests/support/selection_peer.py drop " +
                         std::to_string(Win()->window) + " " + types + " '" + data + "'" + (stray ? " stray" : ""));
        // Held until the events are removed, since info.extra is read straight from what the queue
        // reports; the names are copied before that.
        evt_LockInputQueue();
        InputEventInfo info;
        for (uint32_t n = 0; evt_PeekInputEvent(nullptr, n, &info, 0); n++) {
            if (info.kind != IEV_DROPFILE)
                continue;
            std::vector<std::string> names;
            // The names stand one after another, each with its terminator, and an empty name ends
            // the list: "/a", "/b", "" gives two.
            for (const char *p = static_cast<const char *>(info.extra); p && *p; p += std::strlen(p) + 1)
                names.emplace_back(p);
            d.lists.push_back(names);
            d.points.emplace_back(info.a, info.b);
        }
        // Empties the queue, so a second drag in the same test does not see the first one's events
        // again.
        evt_RemoveInputEvents(nullptr, 0xFFFFFFFF, 0);
        evt_UnlockInputQueue();
        return d;
    }
};

TEST_F(Drops, AcceptedFilesArriveAsOneList)
{
    Open();
    display->input.handlers[kDropHandler].function = 1;
    chr_SetEncoding(ENCODING_ISO8859_1);
    // The doubled backslashes reach the helper as the characters \r\n within the shell's quotes.
    // The paths are percent-decoded and then converted, so C3 A9 becomes E9 in ISO 8859-1.
    Dropped d = Drag("text/uri-list", "file:///tmp/a%20b.txt\\r\\nfile:///caf%C3%A9\\r\\n");
    EXPECT_EQ(d.peer, "ready\nstatus 1 XdndActionCopy\nfinished 1 XdndActionCopy\n");
    ASSERT_EQ(d.lists.size(), 1u);
    EXPECT_EQ(d.lists[0], (std::vector<std::string>{"/tmp/a b.txt", "/caf\xE9"}));
    chr_SetEncoding(ENCODING_UTF8);
    d = Drag("text/uri-list", "file:///caf%C3%A9");
    ASSERT_EQ(d.lists.size(), 1u);
    EXPECT_EQ(d.lists[0], (std::vector<std::string>{"/caf\xC3\xA9"}));
}

TEST_F(Drops, TypesAndStrayNotifications)
{
    Open();
    display->input.handlers[kDropHandler].function = 1;
    // More than three types come through the source's XdndTypeList.
    Dropped d = Drag("text/plain,STRING,UTF8_STRING,text/uri-list", "file:///x%4");
    EXPECT_EQ(d.peer, "ready\nstatus 1 XdndActionCopy\nfinished 1 XdndActionCopy\n");
    ASSERT_EQ(d.lists.size(), 1u);
    // %4 lacks its second digit, so it is no escape and stays as it is.
    EXPECT_EQ(d.lists[0], (std::vector<std::string>{"/x%4"}));
    // Without a uri-list among them the drop is refused.
    d = Drag("text/plain,STRING", "file:///y");
    // No "finished" line follows: after a refused position the source does not get as far as a
    // drop.
    EXPECT_EQ(d.peer, "ready\nstatus 0 None\n");
    EXPECT_TRUE(d.lists.empty());
    d = Drag("text/plain,STRING,UTF8_STRING,image/png", "file:///y");
    EXPECT_EQ(d.peer, "ready\nstatus 0 None\n");
    // A SelectionNotify sent by a client before any drop posts nothing.
    d = Drag("text/uri-list", "file:///z", true);
    ASSERT_EQ(d.lists.size(), 1u);
    EXPECT_EQ(d.lists[0], (std::vector<std::string>{"/z"}));
}

TEST_F(Drops, ADropWhileAClipboardReadWaitsStillArrives)
{
    Open();
    display->input.handlers[kDropHandler].function = 1;
    // An owner that never answers keeps the read waiting while the whole drop happens.
    x11_SetClipboardReadLimits(2500, 0, 0);
    const std::string file = WriteFile("silent", "x");
    Child owner;
    ASSERT_TRUE(StartOwner(owner,
                           {"/usr/bin/python3", SourceDir() + "/tests/support/selection_peer.py", "owner", "silent", file},
                           "", true));
    // Started without RunPeer, which would pump and finish the drop before the read begins.
    Child source;
    ASSERT_TRUE(source.Start({"/bin/sh", "-c",
                              "DISPLAY=" + server->name + " /usr/bin/python3 " + SourceDir() +
                                  "/tests/support/selection_peer.py drop " + std::to_string(Win()->window) +
                                  " text/uri-list 'file:///during%20read'"}));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits without pumping, so the source's messages stay unanswered until the read below.
    while (source.output.find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        source.Read();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(source.output.find("ready"), std::string::npos);
    // The read ends with its 2.5 second limit; until then its waiting loop is the one thing that
    // runs Pump.
    EXPECT_EQ(Get().code, ERR_CLIPREAD);
    // The drop was answered inside the read, not after it.
    while (!source.Read() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(source.output, "ready\nstatus 1 XdndActionCopy\nfinished 1 XdndActionCopy\n");
    // The drop has left no state on the window, although it shared the time with a clipboard
    // transfer.
    EXPECT_EQ(Win()->dropType, None);
    std::vector<std::string> names;
    evt_LockInputQueue();
    InputEventInfo info;
    for (uint32_t n = 0; evt_PeekInputEvent(nullptr, n, &info, 0); n++)
        if (info.kind == IEV_DROPFILE)
            for (const char *p = static_cast<const char *>(info.extra); p && *p; p += std::strlen(p) + 1)
                names.emplace_back(p);
    evt_UnlockInputQueue();
    EXPECT_EQ(names, std::vector<std::string>{"/during read"});
    TearDownFiles();
}

TEST_F(Drops, WithoutAHandlerEveryPositionIsRefused)
{
    Open();
    Dropped d = Drag("text/uri-list", "file:///x");
    EXPECT_EQ(d.peer, "ready\nstatus 0 None\n");
    EXPECT_TRUE(d.lists.empty());
}

}  // namespace
