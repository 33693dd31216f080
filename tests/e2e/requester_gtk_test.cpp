// The requester commands through the desktop dialogs: the player runs an applet on an Xvfb with
// openbox, the dialog is found by its title and answered with xdotool keys, and the command's
// printed results are compared. Without the toolkit or without a server the console answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/requester_calls.h"
#include "support/xserver.h"

namespace {

using e2e::C;
using e2e::Call;
using e2e::L;
using e2e::T;

class RequesterGtk : public ::testing::Test {
protected:
    mvtest::XServer server;
    mvtest::TempDir dir;

    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << "Xvfb did not start";
        ASSERT_TRUE(server.StartWindowManager()) << "openbox did not start";
        mkdir((dir / "files").c_str(), 0700);
        mvtest::writeFile(dir / "files/a.txt", "a");
        mvtest::writeFile(dir / "files/b.txt", "b");
    }

    // The toolkit's libraries keep caches for the whole process that the leak checker would
    // count against the player.
    std::string leakOptions()
    {
        mvtest::writeFile(dir / "lsan.supp",
                          "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-x11-2.0.so\n"
                          "leak:libgdk-x11-2.0.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\n"
                          "leak:libgio-2.0.so\nleak:libX11.so\nleak:libgdk_pixbuf\n");
        return "LSAN_OPTIONS=suppressions=" + (dir / "lsan.supp");
    }

    std::vector<std::string> options;  // more player options

    e2e::RunResult runWith(const std::vector<Call> &calls, const std::string &env)
    {
        const std::string applet = e2e::writeApplet(dir, "req.mva", e2e::callListing(calls));
        mvtest::writeFile(dir / "empty.txt", "");
        std::vector<std::string> args = {"-u", "DISPLAY", env, leakOptions(), "timeout", "60", e2e::playerPath(),
                                         "-QUIET", "-PRINTERROR", "-ERRORCODE", "9"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(applet);
        return e2e::runProgram(dir, "/usr/bin/env", args, dir / "empty.txt");
    }

    // Runs the calls while drive answers the dialogs; returns what the player printed.
    std::string answer(const std::vector<Call> &calls, const std::function<void()> &drive)
    {
        e2e::RunResult r;
        std::thread player([&] { r = runWith(calls, "DISPLAY=" + server.name); });
        drive();
        player.join();
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    std::vector<std::string> answered;

    // Waits for the dialog of that title, gives it the focus and sends the xdotool command; with
    // closes, waits until that dialog has gone, so that the next search cannot find it.
    std::string on(const std::string &title, const std::string &command = "", bool closes = false)
    {
        std::string id;
        for (int i = 0; i < 100 && id.empty(); i++) {
            std::string ids = server.Run("timeout 20 xdotool search --sync --name " + e2e::quote("^" + title + "$"));
            if (ids.empty())
                break;
            std::istringstream in(ids);
            for (std::string w; in >> w;)
                if (std::find(answered.begin(), answered.end(), w) == answered.end())
                    id = w;
            if (id.empty())
                usleep(100000);
        }
        while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
            id.pop_back();
        EXPECT_FALSE(id.empty()) << "no dialog titled " << title;
        if (id.empty())
            return id;
        server.Run("timeout 10 xdotool windowactivate --sync " + id + " >/dev/null 2>&1; sleep 0.3");
        if (!command.empty())
            server.Run("xdotool " + command);
        if (closes) {
            answered.push_back(id);
            server.Run("sh -c " + e2e::quote("for i in $(seq 100); do xwininfo -id " + id +
                                              " >/dev/null 2>&1 || break; sleep 0.1; done"));
        }
        return id;
    }
    // Answers a dialog: the command closes it.
    void answer1(const std::string &title, const std::string &command) { on(title, command, true); }
};

TEST_F(RequesterGtk, MessageButtonsAnswerTheirNumbersAndTheLastZero)
{
    const Call three = C("systemrequest", {L("\"Three\""), L("\"Pick one\""), L("\"Alpha|Beta|Gamma\"")});
    const Call open = C("systemrequest", {L("\"Open end\""), L("\"Pick\""), L("\"Alpha|Beta|\"")});
    const Call yesNo = C("systemrequest", {L("\"Yes no\""), L("\"Sure?\""), L("\"yes|no\""), L("4")});
    const Call ok = C("systemrequest", {L("\"Only\""), L("\"Done\""), L("\"OK\"")});
    std::string out = answer({three, three, three, open, open, yesNo, ok}, [&] {
        answer1("Three", "key Return");                  // the first button has the focus
        answer1("Three", "key Tab key Return");          // the second
        answer1("Three", "key Tab Tab key Return");      // the last answers 0
        answer1("Open end", "key Tab key Return");       // a trailing bar: the last button keeps its number
        answer1("Open end", "key Escape");               // and only closing answers 0
        answer1("Yes no", "key Return");
        answer1("Only", "key Return");
    });
    EXPECT_EQ(out, "0 1\n0 2\n0 0\n0 2\n0 0\n0 1\n0 0\n");
}

TEST_F(RequesterGtk, ClosingThroughTheWindowManagerCancels)
{
    const Call message = C("systemrequest", {L("\"Close me\""), L("\"Body\""), L("\"A|B|C\"")});
    const Call text = C("stringrequest", {L("\"Close text\""), L("\"Name\""), L("\"x\"")}, 2);
    const Call colour = C("colorrequest", {L("\"Close colour\""), L("3368601")});
    std::string out = answer({message, text, colour}, [&] {
        answer1("Close me", "key alt+F4");
        answer1("Close text", "key alt+F4");
        answer1("Close colour", "key alt+F4");
    });
    EXPECT_EQ(out, "0 0\n0  0\n0 -1\n");
}

TEST_F(RequesterGtk, StringDialogTakesTypedTextAndNumericModeOnlyNumbers)
{
    const Call plain = C("stringrequest", {L("\"Text\""), L("\"Name\"")}, 2);
    const Call numeric = C("stringrequest", {L("\"Number\""), L("\"Age\""), L("\"\""), L("3")}, 2);
    const Call preset = C("stringrequest", {L("\"Preset\""), L("\"Value\""), L("\"12\"")}, 2);
    std::string out = answer({plain, numeric, numeric, preset, plain}, [&] {
        on("Text", "type --delay 30 'Hello %s'");
        answer1("Text", "key Return");
        on("Number", "type --delay 30 'a1b-2.c,3'");
        answer1("Number", "key Return");
        // A pasted mix keeps its digits, in their order, where the cursor is.
        on("Number", "type --delay 30 '7'");
        const std::string ready = dir / "clipboard.ready";
        server.Run("sh -c " + e2e::quote("/usr/bin/python3 " + std::string(MV_SOURCE_DIR) +
                                         "/tests/support/clipboard_owner.py 'x4y-5z' 10 >" + ready +
                                         " 2>&1 & for i in $(seq 100); do grep -q ready " + ready +
                                         " && break; sleep 0.1; done"));
        on("Number", "key ctrl+v");
        answer1("Number", "key Return");
        answer1("Preset", "key Return");
        answer1("Text", "key Escape");
    });
    EXPECT_EQ(out, "0 Hello %s 1\n0 1-2.3 1\n0 74-5 1\n0 12 1\n0  0\n");
}

TEST_F(RequesterGtk, EightBitTextsReachTheDialogsAsUtf8AndComeBack)
{
    options = {"-ENCODING", "iso8859_1"};
    const Call message = C("systemrequest", {L("\"Caf\\xe9\""), L("\"Cr\\xe8me\""), L("\"OK\"")});
    const Call text = C("stringrequest", {L("\"Nom\""), L("\"Name\""), L("\"\\xe0\"")}, 2);
    std::string out = answer({message, text}, [&] {
        answer1("Caf\xC3\xA9", "key Return");
        on("Nom", "key End");
        on("Nom", "type b");
        answer1("Nom", "key Return");
    });
    // The answer is the 8-bit text again: printing turns its one byte back into UTF-8's two.
    EXPECT_EQ(out, "0 0\n0 \xC3\xA0" "b 1\n");
}

TEST_F(RequesterGtk, ListDialogOpensAtTheActiveRow)
{
    const Call list = C("listrequest", {L("\"List\""), L("\"Pick\""),
                                        T({{"0", "\"red\""}, {"1", "\"<green>\""}, {"2", "\"blue\""}, {"3", "\"cyan\""}}),
                                        L("2")});
    std::string out = answer({list, list, list}, [&] {
        answer1("List", "key alt+o");
        answer1("List", "key Down key alt+o");
        answer1("List", "key Escape");
    });
    EXPECT_EQ(out, "0 2\n0 3\n0 -1\n");
}

TEST_F(RequesterGtk, FileDialogAnswersFolderAndNames)
{
    const std::string files = dir / "files";
    const Call open = C("filerequest", {L("\"Open\""), L("\"txt\""), L("0"), L("\"" + files + "\"")});
    const Call multi = C("filerequest", {L("\"Many\""), L("\"\""), L("1"), L("\"" + files + "\""), L("\"a.txt\"")}, 1,
                         {"0", "1"});
    const Call folder = C("pathrequest", {L("\"Folder\""), L("0"), L("\"" + files + "\"")});
    std::string out = answer({open, multi, open, folder}, [&] {
        on("Open", "key ctrl+l");
        on("Open", "type --delay 20 '" + files + "/b.txt'");
        answer1("Open", "key Return");
        // A click on the first file's row gives the list the focus; control+A selects both files.
        const std::string many = on("Many");
        server.Run("xdotool mousemove --window " + many + " 205 161 click 1 sleep 0.3 key ctrl+a");
        answer1("Many", "key alt+o");
        answer1("Open", "key Escape");
        answer1("Folder", "key alt+o");
    });
    EXPECT_EQ(out, "0 " + files + "/b.txt\n0 " + files + "/a.txt " + files + "/b.txt\n0 \n0 " + files + "\n");
}

TEST_F(RequesterGtk, FontDialogAnswersWeightSlantAndSize)
{
    const Call font = C("fontrequest", {L("\"Font\""), L("\"DejaVu Serif Bold Italic\""), L("12")}, 1,
                        {"\"weight\"", "\"slant\"", "\"bold\"", "\"italic\"", "\"size\""});
    std::string out = answer({font, font}, [&] {
        answer1("Font", "key alt+o");
        answer1("Font", "key Escape");
    });
    EXPECT_EQ(out, "0 200 100 1 1 12\n0 80 0 0 0 0\n");
}

TEST_F(RequesterGtk, ColourConfirmedAtOnceIsUnchanged)
{
    const Call colour = C("colorrequest", {L("\"Colour\""), L("3368601")});
    std::string out = answer({colour, colour}, [&] {
        answer1("Colour", "key alt+o");
        answer1("Colour", "key Escape");
    });
    EXPECT_EQ(out, "0 3368601\n0 -1\n");
}

TEST_F(RequesterGtk, WithoutServerOrToolkitTheConsoleAsksSilently)
{
    const Call message = C("systemrequest", {L("\"T\""), L("\"Body\""), L("\"OK\"")});
    // No server named: the console, nothing printed at start-up.
    e2e::RunResult none = runWith({message}, "MV_UNUSED=1");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "Body\n0 0\n");
    // The toolkit's library hidden in a mount namespace of its own, the server reachable.
    int status = 0;
    mvtest::run("unshare -rm true", &status);
    if (status != 0)
        GTEST_SKIP() << "no private mount namespaces here";
    const std::string lib = mvtest::run("readlink -f /usr/lib/x86_64-linux-gnu/libgtk-x11-2.0.so.0");
    const std::string applet = e2e::writeApplet(dir, "req.mva", e2e::callListing({message}));
    mvtest::writeFile(dir / "empty.txt", "");
    e2e::RunResult hidden = e2e::runProgram(
        dir, "unshare",
        {"-rm", "sh", "-c",
         "mount --bind /dev/null \"$0\" && exec env DISPLAY=" + server.name + " \"$@\"",
         lib.substr(0, lib.find('\n')), e2e::playerPath(), "-QUIET", "-PRINTERROR", "-ERRORCODE", "9", applet},
        dir / "empty.txt");
    EXPECT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(hidden.out, "Body\n0 0\n");
}

}  // namespace
