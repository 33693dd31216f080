// The clipboard and file drops of whole runs: applets put text and brushes on the clipboard of
// an X server of the test's own and read what xclip and xsel put there; a GTK 3 drag source
// moved with xdotool drops files on the player's window.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/display_run.h"
#include "support/xserver.h"

namespace {

// MV_SOURCE_DIR is a macro set by the build, so the helper scripts run straight from the source
// tree and need no copy in the test's directory.
std::string Support(const std::string &script)
{
    return std::string(MV_SOURCE_DIR) + "/tests/support/" + script;
}

// A program in the background, its output into a file, its errors discarded.
struct Background : e2e::BackgroundProgram {
    // The arguments come in another order than the base class takes them: argv first, then
    // display, directory and output file. Wait below hides the base's version and takes seconds
    // where that one takes milliseconds.
    Background(const std::vector<std::string> &argv, const std::string &display, const std::string &dir,
               const std::string &outFile)
        : BackgroundProgram(display, dir, argv, outFile, Errors::Discard)
    {
    }
    // Waits for the program to end by itself: its exit status, -1 when it had to be stopped.
    int Wait(int seconds) { return BackgroundProgram::Wait(seconds * 1000); }
};

// Locals of a test body, such as a player or an owner, are destroyed before these members, so the
// X server and the directory outlive the programs that use them.
class ClipboardRun : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;
    // Handed to the player as -TEMPDIR. It is a directory of its own because the applets and
    // output files lie in dir, where TempEmpty would count them as leftovers.
    std::string temp;

    void SetUp() override
    {
        // A skip in SetUp returns before temp is set and keeps the test body from running. The
        // size matters to DropRun::Drag, whose pointer path ends near the middle of 1280 x 1024.
        if (!server.Start(24, 1280, 1024))
            GTEST_SKIP() << "no Xvfb";
        temp = dir / "tmp";
        mkdir(temp.c_str(), 0700);
    }

    // The player running the listing's main body on a real display, printing at once.
    std::unique_ptr<Background> Player(const std::string &body, const std::string &encoding = "ISO8859_1")
    {
        // The applet is a.mva and the output out.txt on each call, so a test that starts several
        // players must let one end, or stop it, before it starts the next.
        const std::string applet =
            e2e::writeApplet(dir, "a.mva", e2e::mainListing(body), {}, "test.mvs", true);
        return std::make_unique<Background>(
            std::vector<std::string>{e2e::playerPath(), "-QUIET", "-PRINTERROR", "-FORCEFLUSH", "-ENCODING", encoding,
                                     "-TEMPDIR", temp, applet},
            server.name, dir.path, dir / "out.txt");
    }

    // Reads the file afresh on each call, so it gives what has been printed up to now even while
    // the player runs.
    std::string Out() const { return mvtest::readFile(dir / "out.txt"); }

    // Waits until the player printed that much.
    bool WaitFor(const std::string &text, int seconds = 20) const
    {
        // The steady clock keeps the limit right when the system's time is set during a run.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            // The text may stand anywhere in the output, including what was printed before the
            // call. To wait for a repeated line, pass the whole output expected so far, as the
            // clipboardchange test does.
            if (Out().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Running out of time is no failure by itself; the caller has to wrap the call in
        // ASSERT_TRUE or EXPECT_TRUE.
        return false;
    }

    // The player's window, found by its title.
    std::string Window() const { return e2e::findWindow(server, "Marivelle"); }

    // An owner program that keeps the clipboard until it is stopped.
    std::unique_ptr<Background> Owner(const std::vector<std::string> &argv, const std::string &input = "")
    {
        // The command goes through a shell because input may have to be redirected. With exec the
        // program takes the shell's place, so stopping the Background reaches the owner itself and
        // not a shell in front of it.
        std::vector<std::string> sh{"/bin/sh", "-c", ""};
        std::string cmd = "exec";
        // Each argument is quoted by itself, so paths and options come through the shell
        // unchanged.
        for (const std::string &a : argv)
            cmd += " " + e2e::quote(a);
        if (!input.empty())
            cmd += " < " + e2e::quote(input);
        sh[2] = cmd;
        auto owner = std::make_unique<Background>(sh, server.name, dir.path, dir / "owner.txt");
        Display *dpy = XOpenDisplay(server.name.c_str());
        const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
        // Returns once the clipboard has an owner, or after 500 x 10 ms = 5 seconds without one.
        // It does not look at who the owner is: while an earlier one still holds the clipboard the
        // loop ends at once, so stop that one first.
        for (int i = 0; i < 500 && XGetSelectionOwner(dpy, clipboard) == None; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        XCloseDisplay(dpy);
        return owner;
    }

    // A directory that can't be opened counts as not empty, so a missing one fails the test. Names
    // that begin with a dot, "." and ".." among them, are left out of the count.
    bool TempEmpty() const
    {
        DIR *d = opendir(temp.c_str());
        if (!d)
            return false;
        int n = 0;
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n == 0;
    }
};

// On X11 the clipboard's contents stay with the program that owns it. An applet that ended after
// setting it would leave nothing to read, so these lines keep the player alive for 15 seconds
// while the test asks.
const char *kWaitLong = R"(
  getglobal r0, "wait"
  loadconst r1, 15000
  loadconst r2, 1
  call r0, args=2, results=0
)";

// Lines that print GetClipboard's kind and, for text, its length and MD5, then PeekClipboard.
const char *kPrintClipboard = R"(
  getglobal r0, "getclipboard"
  call r0, args=0, results=2
  getglobal r2, "debugprint"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  getglobal r0, "peekclipboard"
  call r0, args=0, results=1
  getglobal r2, "debugprint"
  move r3, r0
  call r2, args=1, results=0
)";

// The literal holds the single byte E9, which is é in ISO-8859-1, Player's default encoding.
// Readers must get the two bytes C3 A9, since UTF8_STRING is the one text type on offer.
TEST_F(ClipboardRun, TextSetInIsoModeIsServedAsUtf8)
{
    auto player = Player(std::string(R"(
  .line 1
  getglobal r0, "setclipboard"
  loadconst r1, 1
  loadconst r2, "caf\xe9"
  call r0, args=2, results=0
  getglobal r0, "debugprint"
  loadconst r1, "set"
  call r0, args=1, results=0
)") + kWaitLong);
    // Reading before this line appears could find the clipboard without an owner.
    ASSERT_TRUE(WaitFor("set\n")) << Out();
    EXPECT_EQ(server.Run("timeout 10 xclip -o -selection clipboard -t TARGETS"), "TARGETS\nUTF8_STRING\n");
    EXPECT_EQ(server.Run("timeout 10 xclip -o -selection clipboard"), "caf\xC3\xA9");
    EXPECT_EQ(server.Run("timeout 10 xsel -o -b"), "caf\xC3\xA9");
}

// The same UTF-8 text must print alike whichever tool owns it and whichever encoding the script
// runs in. Under ISO8859_1 it is converted on the way in and back to UTF-8 when printed.
TEST_F(ClipboardRun, TextFromXclipAndXselInBothEncodings)
{
    const std::string file = dir / "text.txt";
    mvtest::writeFile(file, "gr\xC3\xBC\xC3\x9F");
    struct Case {
        std::vector<std::string> owner;
        const char *encoding;
        const char *printed;
    };
    // The expected output is the kind 1 followed by the text itself, then PeekClipboard's 1 on a
    // line of its own.
    const Case cases[] = {
        {{"xclip", "-quiet", "-selection", "clipboard", "-i", file}, "UTF8", "1 gr\xC3\xBC\xC3\x9F\n1\n"},
        {{"xclip", "-quiet", "-selection", "clipboard", "-i", file}, "ISO8859_1", "1 gr\xC3\xBC\xC3\x9F\n1\n"},
        {{"xsel", "-n", "-b", "-i"}, "UTF8", "1 gr\xC3\xBC\xC3\x9F\n1\n"},
        {{"xsel", "-n", "-b", "-i"}, "ISO8859_1", "1 gr\xC3\xBC\xC3\x9F\n1\n"},
    };
    for (const Case &c : cases) {
        // xclip is given the file by name after -i, while xsel reads its standard input, so the
        // redirection is for xsel alone.
        auto owner = Owner(c.owner, c.owner[0] == "xsel" ? file : "");
        auto player = Player(std::string("  .line 1\n") + kPrintClipboard, c.encoding);
        // This listing has no wait at its end, so the player exits by itself and its output is
        // complete when Wait returns.
        EXPECT_EQ(player->Wait(20), 0) << c.owner[0] << " " << c.encoding;
        EXPECT_EQ(Out(), c.printed) << c.owner[0] << " " << c.encoding;
    }
}

// The clipboard does have an owner here, but one that offers STRING without UTF8_STRING.
// GetClipboard must then give kind 0 and Nil, and PeekClipboard 0, with no error.
TEST_F(ClipboardRun, AnOwnerOfferingOnlyStringIsEmpty)
{
    const std::string file = dir / "text.txt";
    mvtest::writeFile(file, "latin");
    auto owner = Owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "STRING", "-i", file});
    auto player = Player(std::string("  .line 1\n") + kPrintClipboard);
    EXPECT_EQ(player->Wait(20), 0);
    EXPECT_EQ(Out(), "0 Nil\n0\n");
}

TEST_F(ClipboardRun, ThreeMegabytesArriveWholeThroughIncr)
{
    std::string big(3 * 1024 * 1024, 0);
    // Inside a block of 4096 bytes the letters repeat every 26, and i / 4096 moves each further
    // block on by one letter. Byte 4096 is (28672 + 1) % 26 = 21, a 'v', where the plain sequence
    // would have 'u'. Blocks that are lost or swapped therefore show in the digest.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char('a' + (i * 7 + i / 4096) % 26);
    const std::string file = dir / "big.txt";
    mvtest::writeFile(file, big);
    // cut ends its line with a newline and Run keeps it, so md5 also supplies the newline that
    // closes the expected output below.
    const std::string md5 = server.Run("md5sum < " + e2e::quote(file) + " | cut -c1-32");
    auto owner = Owner({"xclip", "-quiet", "-selection", "clipboard", "-i", file});
    // After "open" the script waits 1.5 seconds before it reads the clipboard. That gives the test
    // time to find the window and start the noise, so the noise is already there when the transfer
    // begins.
    auto player = Player(R"(
  .line 1
  getglobal r0, "debugprint"
  loadconst r1, "open"
  call r0, args=1, results=0
  getglobal r0, "wait"
  loadconst r1, 1500
  loadconst r2, 1
  call r0, args=2, results=0
  getglobal r0, "getclipboard"
  call r0, args=0, results=2
  getglobal r2, "debugprint"
  move r3, r0
  getglobal r4, "strlen"
  move r5, r1
  call r4, args=1, results=1
  getglobal r5, "md5str"
  move r6, r1
  call r5, args=1, results=1
  call r2, args=3, results=0
)");
    ASSERT_TRUE(WaitFor("open\n"));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    // Another client keeps changing a property of the player's window during the transfer.
    Background noise({"/usr/bin/python3", "-c",
                      "import sys, time\nfrom Xlib import display, Xatom\nd = display.Display()\n"
                      "w = d.create_resource_object('window', int(sys.argv[1]))\na = d.intern_atom('_TEST_NOISE')\n"
                      "n = 0\nwhile True:\n    w.change_property(a, Xatom.CARDINAL, 32, [n])\n    d.flush()\n"
                      "    n += 1\n    time.sleep(0.0005)\n",
                      std::to_string(std::stoul(window))},
                     server.name, dir.path, dir / "noise.txt");
    // An incremental transfer is paced by property changes on the requestor's window. The player
    // must pick its own property out of the noise: taking a foreign change for a chunk would spoil
    // the length or the digest, or hang the read.
    EXPECT_EQ(player->Wait(60), 0);
    // The noise program loops without end, so it has to be stopped here.
    noise.Stop();
    EXPECT_EQ(Out(), "open\n1 3145728 " + md5);
}

TEST_F(ClipboardRun, FiftyMegabytesGoOutWholeWhileTheScriptRuns)
{
    // 251 is prime: a chunk lost, repeated or out of place changes the digest.
    std::string pattern;
    // Letters and digits alone, so the pattern can stand inside the listing's quoted literal
    // without escapes.
    const char *alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 251; i++)
        pattern += alphabet[(i * 7 + i / 13) % 62];
    // 251 x 208,885, a little over 50 x 1024 x 1024 = 52,428,800. The listing carries just the
    // pattern and this count, and the player builds the text with repeatstr; the copy made here
    // serves for the digest.
    const size_t count = 208885;  // 52,430,135 bytes
    std::string big;
    big.reserve(pattern.size() * count);
    for (size_t i = 0; i < count; i++)
        big += pattern;
    const std::string file = dir / "big.txt";
    mvtest::writeFile(file, big);
    const std::string sha = server.Run("sha256sum < " + e2e::quote(file) + " | cut -c1-64");
    // 64 hex digits and the newline from cut. An empty or short result would otherwise be compared
    // with equally broken ones further down.
    ASSERT_EQ(sha.size(), 65u);
    // The script puts the text on the clipboard and goes on printing a tick every 50 ms.
    auto player = Player(R"(
  .line 1
  getglobal r0, "repeatstr"
  loadconst r1, ")" + pattern + R"("
  loadconst r2, )" + std::to_string(count) + R"(
  call r0, args=2, results=1
  getglobal r1, "setclipboard"
  loadconst r2, 1
  move r3, r0
  call r1, args=2, results=0
  getglobal r3, "debugprint"
  loadconst r4, "set"
  call r3, args=1, results=0
  loadconst r0, 1
  loadconst r1, 1000
  loadconst r2, 1
  sub r0, r0, r2
  jump next
body:
  getglobal r3, "wait"
  loadconst r4, 50
  loadconst r5, 1
  call r3, args=2, results=0
  getglobal r3, "debugprint"
  loadconst r4, "tick"
  call r3, args=1, results=0
next:
  forstep r0, body
)",
                         "UTF8");
    // The loop that follows "set" makes up to 1000 rounds of 50 ms, at least 50 seconds. It also
    // keeps the player alive as owner, so the checks below have to fit into that time.
    ASSERT_TRUE(WaitFor("set\n", 60)) << Out();
    // Counts the ticks printed so far; comparing two counts shows whether the script ran in
    // between.
    auto ticks = [&] {
        const std::string out = Out();
        size_t n = 0;
        for (size_t at = out.find("tick"); at != std::string::npos; at = out.find("tick", at + 1))
            n++;
        return n;
    };
    // A requestor that takes the announcement of an incremental answer and then nothing for
    // longer than the player waits.
    Background stalled({"/usr/bin/python3", Support("selection_peer.py"), "stall", "UTF8_STRING", "15"}, server.name,
                       dir.path, dir / "stall.txt");
    // The other readers must start after the stalled transfer has begun, or they would not show
    // that it leaves them unhindered.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (mvtest::readFile(dir / "stall.txt").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The announcement of an incremental answer carries a size, here the full 52430135 bytes.
    ASSERT_EQ(mvtest::readFile(dir / "stall.txt"), "incr " + std::to_string(big.size()) + "\n");
    const size_t ticksBefore = ticks();
    // Meanwhile xclip and xsel read at the same time, each the whole text.
    server.Run("sh -c '(timeout 60 xclip -o -selection clipboard | sha256sum | cut -c1-64 > " + dir / "xclip.sha" +
               ") & (timeout 60 xsel -o -b | sha256sum | cut -c1-64 > " + dir / "xsel.sha" + ") & wait'");
    // Both sides end in the newline from cut, so the strings compare whole.
    EXPECT_EQ(mvtest::readFile(dir / "xclip.sha"), sha);
    EXPECT_EQ(mvtest::readFile(dir / "xsel.sha"), sha);
    // Still just the announcement: both readers were served to the end while the stalled requestor
    // was waiting, not after it had finished.
    EXPECT_EQ(mvtest::readFile(dir / "stall.txt"), "incr " + std::to_string(big.size()) + "\n");
    // The stalled requestor is given up (asking for a chunk late brings nothing), and the script
    // kept running all the while.
    EXPECT_EQ(stalled.Wait(30), 0);
    EXPECT_EQ(mvtest::readFile(dir / "stall.txt"), "incr " + std::to_string(big.size()) + "\nabandoned\n");
    // At 50 ms or more a tick, over 100 new ticks mean at least five seconds of running script
    // since the count was taken.
    EXPECT_GT(ticks(), ticksBefore + 100);
    // And the next reader still gets it all.
    EXPECT_EQ(server.Run("timeout 60 xclip -o -selection clipboard | sha256sum | cut -c1-64"), sha);
}

// Clearing must not give up ownership: the player's window still owns the selection and answers
// TARGETS, but names no type for any content. The test speaks Xlib itself because it checks the
// owner and the raw reply property.
TEST_F(ClipboardRun, ClearedTheWindowStaysOwnerWithNoType)
{
    auto player = Player(std::string(R"(
  .line 1
  getglobal r0, "setclipboard"
  loadconst r1, 1
  loadconst r2, "x"
  call r0, args=2, results=0
  getglobal r0, "clearclipboard"
  call r0, args=0, results=0
  getglobal r0, "debugprint"
  loadconst r1, "cleared"
  call r0, args=1, results=0
)") + kWaitLong);
    ASSERT_TRUE(WaitFor("cleared\n"));
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    Display *dpy = XOpenDisplay(server.name.c_str());
    ASSERT_NE(dpy, nullptr);
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    // Inside the fixture the plain name Window means the member function, so the X type needs the
    // leading colons. stoul turns the printed id into a number.
    EXPECT_EQ(XGetSelectionOwner(dpy, clipboard), static_cast<::Window>(std::stoul(window)));
    ::Window requestor = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const Atom out = XInternAtom(dpy, "OUT", False), targets = XInternAtom(dpy, "TARGETS", False);
    // Asks the owner to write its list of targets into the property OUT on the requestor's window;
    // a SelectionNotify event tells when that is done.
    XConvertSelection(dpy, clipboard, targets, out, requestor, CurrentTime);
    XFlush(dpy);
    bool notified = false;
    for (int i = 0; i < 500 && !notified; i++) {
        XEvent e;
        // A refused request also brings a SelectionNotify, but with the property None. Comparing
        // with OUT lets a real answer alone count.
        while (XCheckTypedWindowEvent(dpy, requestor, SelectionNotify, &e))
            notified = e.xselection.property == out;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(notified);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The length is in units of 32 bits, so up to 64 bytes are read, more than the two atoms
    // expected. A longer list would show in count.
    ASSERT_EQ(XGetWindowProperty(dpy, requestor, out, 0, 16, False, AnyPropertyType, &type, &format, &count, &after,
                                 &data),
              Success);
    EXPECT_EQ(type, XA_ATOM);
    EXPECT_EQ(format, 32);
    ASSERT_EQ(count, 2u);
    // Xlib returns format 32 data as an array of long, which is 8 bytes an item on 64-bit Linux.
    // Reading it as 32-bit integers would give wrong atoms.
    const auto *atoms = reinterpret_cast<unsigned long *>(data);
    EXPECT_EQ(atoms[0], targets);
    // The second entry is the atom 0, None, in the place where a content type would stand.
    EXPECT_EQ(atoms[1], 0u);
    XFree(data);
    XCloseDisplay(dpy);
}

TEST_F(ClipboardRun, BrushesGoOutAndPicturesComeInAsPng)
{
    // A brush set as image is what another program reads back as PNG.
    auto player = Player(std::string(R"(
  .line 1
  getglobal r0, "createbrush"
  loadconst r1, 1
  loadconst r2, 4
  loadconst r3, 3
  loadconst r4, 0xFF8000
  call r0, args=4, results=0
  getglobal r0, "setclipboard"
  loadconst r1, 2
  loadconst r2, 1
  call r0, args=2, results=0
  getglobal r0, "debugprint"
  loadconst r1, "set"
  call r0, args=1, results=0
)") + kWaitLong);
    ASSERT_TRUE(WaitFor("set\n")) << Out();
    const std::string got = dir / "got.png";
    server.Run("timeout 10 xclip -o -selection clipboard -t image/png > " + e2e::quote(got));
    EXPECT_EQ(server.Run("identify -format '%w %h %[channels]' " + e2e::quote(got)), "4 3 srgb");
    // The AE metric counts differing pixels and compare prints it on standard error, hence 2>&1.
    // "0" means that the 12 pixels of the 4 x 3 picture match exactly.
    EXPECT_EQ(server.Run("compare -metric AE " + e2e::quote(got) + " -size 4x3 xc:'#FF8000' null: 2>&1"), "0");
    // The player has to go before the loop below: while it holds the clipboard, Owner would return
    // without waiting for xclip, and the next player uses the same output file.
    player->Stop();
    EXPECT_TRUE(TempEmpty());

    // PNG files made by ImageMagick arrive as brushes of depth 32 with alpha, else 24.
    struct Case {
        const char *image;
        const char *printed;
    };
    // The prefix makes ImageMagick write a PNG with or without an alpha channel. The printed line
    // is kind 2, then the brush's attributes 103 and 17: 32 and 1 with alpha, 24 and 0 without.
    const Case cases[] = {
        {"PNG32:", "2 32 1\n"},
        {"PNG24:", "2 24 0\n"},
    };
    for (const Case &c : cases) {
        const std::string png = dir / "in.png";
        // The colour is half transparent in both cases, so the difference in the result comes from
        // the kind of PNG and not from the picture.
        server.Run("convert -size 5x2 xc:'#10203080' " + std::string(c.image) + e2e::quote(png));
        auto owner = Owner({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png});
        auto reader = Player(R"(
  .line 1
  getglobal r0, "getclipboard"
  call r0, args=0, results=2
  getglobal r2, "debugprint"
  move r3, r0
  getglobal r4, "getattribute"
  loadconst r5, 3
  move r6, r1
  loadconst r7, 103
  call r4, args=3, results=1
  getglobal r5, "getattribute"
  loadconst r6, 3
  move r7, r1
  loadconst r8, 17
  call r5, args=3, results=1
  call r2, args=3, results=0
)");
        EXPECT_EQ(reader->Wait(20), 0) << c.image;
        EXPECT_EQ(Out(), c.printed) << c.image;
        // Checked after the player has ended, so a temporary file made for decoding must be gone
        // by then.
        EXPECT_TRUE(TempEmpty()) << c.image;
    }
}

TEST_F(ClipboardRun, WithoutAWindowEveryOperationFails)
{
    // Programs started from here on inherit an environment without DISPLAY, so the player can't
    // open a window although the fixture's server is running.
    unsetenv("DISPLAY");
    // The clipboard functions must fail with 1364 when called properly. The last case passes the
    // kind 3 and expects 1055, which fixes the order of the checks: the argument comes before the
    // missing window.
    e2e::expectCodeCases({
        {"setclipboard", "1, \"x\"", 0, "1364"},
        {"getclipboard", "", 0, "1364"},
        {"peekclipboard", "", 0, "1364"},
        {"clearclipboard", "", 0, "1364"},
        {"setclipboard", "3, \"x\"", 0, "1055"},
    });
}

// An applet that installs one handler on its display, prints "ready" and waits for events; the
// handler's lines get its message in r0.
std::string waitingApplet(const char *event, const char *handler)
{
    // The handler's text is pasted in front of "    return", so it must consist of whole lines and
    // end with a newline. It should leave r0 alone until it has read the message from it.
    std::ostringstream s;
    s << R"(
function main source="main.chunk" line=0
  .line 1
  getglobal r0, "installeventhandler"
  newtable r1, 0, 0
  closure r2, handler
  setindex r1, ")"
      << event << R"(", r2
  call r0, args=1, results=0
  getglobal r0, "debugprint"
  loadconst r1, "ready"
  call r0, args=1, results=0
loop:
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  jump loop
  return
  function handler params=1
)" << handler << R"(    return
  end
end
)";
    return s.str();
}

// ---- watching ----

TEST_F(ClipboardRun, AHandlerHearsEveryNewOwnerOfTheClipboard)
{
    const std::string applet = e2e::writeApplet(dir, "w.mva", waitingApplet("clipboardchange", R"(
    getglobal r1, "debugprint"
    getindex r2, r0, "action"
    call r1, args=1, results=0
)"), {}, "test.mvs", true);
    Background player({e2e::playerPath(), "-QUIET", "-PRINTERROR", "-FORCEFLUSH", applet}, server.name, dir.path,
                      dir / "out.txt");
    ASSERT_TRUE(WaitFor("ready\n")) << Out();
    ASSERT_FALSE(Window().empty());
    // Time for a stray event to show: installing the handler must not by itself report a change.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Out(), "ready\n");
    const std::string file = dir / "text.txt";
    mvtest::writeFile(file, "one");
    auto first = Owner({"xclip", "-quiet", "-selection", "clipboard", "-i", file});
    // Passing the output from its start makes the wait count events: one line here, two after the
    // owner has gone, three after the next owner.
    EXPECT_TRUE(WaitFor("ready\nClipboardChange\n")) << Out();
    // The owner going away is heard too (XFixes reports the selection's owner window destroyed),
    // and so is the next owner.
    first->Stop();
    EXPECT_TRUE(WaitFor("ready\nClipboardChange\nClipboardChange\n")) << Out();
    auto second = Owner({"xsel", "-n", "-b", "-i"}, file);
    EXPECT_TRUE(WaitFor("ready\nClipboardChange\nClipboardChange\nClipboardChange\n")) << Out();
}

// ---- drops ----

const std::string kDropHandler = waitingApplet("ondropfile", R"(
    getglobal r1, "debugprint"
    getindex r2, r0, "numdropfiles"
    getindex r5, r0, "dropfiles"
    getindex r3, r5, 0
    getindex r4, r5, 1
    call r1, args=3, results=0
)");

// The same loop as in waitingApplet but without installeventhandler, so that the missing handler
// is what makes the difference when a drop is refused.
const char *kNoHandler = R"(
function main source="main.chunk" line=0
  .line 1
  getglobal r0, "debugprint"
  loadconst r1, "ready"
  call r0, args=1, results=0
loop:
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  jump loop
  return
end
)";

// Reuses the clipboard fixture's server, directory and waiting helpers. Drag takes a complete
// listing, not a body as Player does, because the handler is a function nested in main.
class DropRun : public ClipboardRun {
protected:
    // Starts the applet, drags the URIs from the GTK source at the top left onto the player's
    // window in the middle of the screen, and returns what the source reported.
    std::string Drag(const std::string &listing, const std::vector<std::string> &uris)
    {
        const std::string applet = e2e::writeApplet(dir, "d.mva", listing, {}, "test.mvs", true);
        player = std::make_unique<Background>(
            std::vector<std::string>{e2e::playerPath(), "-QUIET", "-PRINTERROR", "-FORCEFLUSH", "-ENCODING",
                                     "ISO8859_1", applet},
            server.name, dir.path, dir / "out.txt");
        // This string equals none of the expected reports, so the caller's comparison fails and
        // shows the reason.
        if (!WaitFor("ready\n") || Window().empty())
            return "no player";
        std::vector<std::string> argv{"/usr/bin/python3", Support("gtk_drag_source.py"), "20"};
        argv.insert(argv.end(), uris.begin(), uris.end());
        Background source(argv, server.name, dir.path, dir / "source.txt");
        // The button must not go down before the source's window is there to receive it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (mvtest::readFile(dir / "source.txt").find("ready") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The press at 50, 50 and the short move to 60, 60 get GTK past its drag threshold. The
        // pointer then goes in steps to 600, 500 and moves once more inside the player's window,
        // and the pauses let source and target exchange their messages before the release drops
        // the files.
        server.Run("xdotool mousemove 50 50 sleep 0.2 mousedown 1 sleep 0.2 mousemove 60 60 sleep 0.2 "
                   "mousemove 200 200 sleep 0.2 mousemove 600 500 sleep 0.3 mousemove 610 510 sleep 0.3 mouseup 1");
        // The report is read after the source has ended, so its last lines are in the file.
        source.Wait(10);
        return mvtest::readFile(dir / "source.txt");
    }
    // A member and not a local of Drag, because the tests go on reading the player's output after
    // Drag has returned.
    std::unique_ptr<Background> player;
};

TEST_F(DropRun, FilesFromGtkArriveInOneList)
{
    // Covers both steps of decoding: %20 must become a space, and %C3%A9 the UTF-8 bytes of é,
    // which are then converted to the script's encoding.
    const std::string reported = Drag(kDropHandler, {"file:///tmp/a%20b.txt", "file:///caf%C3%A9"});
    EXPECT_EQ(reported, "ready\nend\n");
    // The source can be finished before the script's handler has printed, so the output needs a
    // wait of its own.
    ASSERT_TRUE(WaitFor("2 ")) << Out();
    // Printing turns the script's ISO-8859-1 text into the terminal's UTF-8: a name left in
    // UTF-8 would come out encoded twice.
    EXPECT_EQ(Out(), "ready\n2 /tmp/a b.txt /caf\xC3\xA9\n");
}

TEST_F(DropRun, ADropWhileAClipboardReadWaitsArrives)
{
    // The owner takes three seconds for each answer: the whole drop happens inside GetClipboard.
    const std::string file = dir / "text.txt";
    mvtest::writeFile(file, "theirs");
    auto owner = Owner({"/usr/bin/python3", Support("selection_peer.py"), "owner", "UTF8_STRING", file, "60", "3"});
    // The handler is installed before GetClipboard is called, so the window takes drops during the
    // read. The handler itself runs later, when the script reaches waitevent.
    const std::string applet = e2e::writeApplet(dir, "r.mva", R"(
function main source="main.chunk" line=0
  .line 1
  getglobal r0, "installeventhandler"
  newtable r1, 0, 0
  closure r2, handler
  setindex r1, "ondropfile", r2
  call r0, args=1, results=0
  getglobal r0, "debugprint"
  loadconst r1, "ready"
  call r0, args=1, results=0
  getglobal r0, "getclipboard"
  call r0, args=0, results=2
  getglobal r2, "debugprint"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
loop:
  getglobal r0, "waitevent"
  call r0, args=0, results=0
  jump loop
  return
  function handler params=1
    getglobal r1, "debugprint"
    getindex r2, r0, "numdropfiles"
    getindex r4, r0, "dropfiles"
    getindex r3, r4, 0
    call r1, args=2, results=0
    return
  end
end
)",
                                                {}, "test.mvs", true);
    player = std::make_unique<Background>(
        std::vector<std::string>{e2e::playerPath(), "-QUIET", "-PRINTERROR", "-FORCEFLUSH", applet}, server.name,
        dir.path, dir / "out.txt");
    ASSERT_TRUE(WaitFor("ready\n")) << Out();
    const std::string window = Window();
    ASSERT_FALSE(window.empty());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The owner's log of the TARGETS request proves that the player is inside GetClipboard. A drop
    // sent sooner might arrive before the read and test nothing.
    while (mvtest::readFile(dir / "owner.txt").find("request TARGETS") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Background source({"/usr/bin/python3", Support("selection_peer.py"), "drop", std::to_string(std::stoul(window)),
                       "text/uri-list", "file:///during%20read"},
                      server.name, dir.path, dir / "source.txt");
    EXPECT_EQ(source.Wait(20), 0);
    // Status 1 says that the player accepts the drop, finished 1 that it took the data, both with
    // the copy action.
    EXPECT_EQ(mvtest::readFile(dir / "source.txt"), "ready\nstatus 1 XdndActionCopy\nfinished 1 XdndActionCopy\n");
    // Answered while the read still waits; the script hears of the drop once it is back.
    EXPECT_EQ(Out(), "ready\n");
    ASSERT_TRUE(WaitFor("/during read\n")) << Out();
    // The order matters: the result of the read is printed first, undisturbed by the drop, and the
    // drop held back meanwhile follows from the event loop.
    EXPECT_EQ(Out(), "ready\n1 theirs\n1 /during read\n");
}

TEST_F(DropRun, WithoutAHandlerTheDropIsRefused)
{
    const std::string reported = Drag(kNoHandler, {"file:///tmp/x"});
    // "failed" between the two other lines is the source's word that the drop was not taken; the
    // accepted drop above reports without it.
    EXPECT_EQ(reported, "ready\nfailed\nend\n");
    EXPECT_EQ(Out(), "ready\n");
}

}  // namespace
