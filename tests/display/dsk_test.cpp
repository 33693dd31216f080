// The desktop layer: the opener started with exactly the text it was given and nothing else, and
// notifications without a usable libnotify.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/capture.h"
#include "../vm/aux_helpers_test.h"
#include "display/desktop/dsk.h"
#include "support/host_env.h"
#include "support/test_support.h"
#include "vm/err/err_codes.h"

using mvtest::EnvScope;
using mvtest::TempDir;

namespace {

// A program that writes, for each run, its argument count on a line, each argument ended by a
// zero byte, and a line end, to $DSK_RECORD; and whether the descriptor $DSK_PROBE_FD was open.
constexpr const char *kRecorder = R"(#!/bin/sh
{
  printf '%s\n' "$#"
  for a in "$@"; do printf '%s\0' "$a"; done
  printf '\n'
  if [ -n "$DSK_PROBE_FD" ] && [ -e "/proc/$$/fd/$DSK_PROBE_FD" ]; then echo inherited; fi
} >> "$DSK_RECORD"
)";

// Walks the record once, taking a count line, then that many zero-ended arguments, then the
// closing line end. A record of "2", line end, "a", zero, "b", zero, line end gives one run {"a",
// "b"}. A record that breaks off inside an argument ends the walk, and the incomplete run is
// dropped.
std::vector<std::vector<std::string>> readRuns(const std::string &record, std::string *rest = nullptr)
{
    std::vector<std::vector<std::string>> runs;
    const std::string text = mvtest::readFile(record);
    size_t p = 0;
    while (p < text.size()) {
        size_t eol = text.find('\n', p);
        if (eol == std::string::npos)
            break;
        const std::string countText = text.substr(p, eol - p);
        // A line that is not a plain number is no run: it goes to rest if the caller wants it,
        // which is how the recorder's "inherited" line is found.
        if (countText.empty() || countText.find_first_not_of("0123456789") != std::string::npos) {
            if (rest)
                *rest += countText + "\n";
            p = eol + 1;
            continue;
        }
        p = eol + 1;
        std::vector<std::string> args;
        // Arguments are taken by count and zero byte, not by line, so one holding a line break
        // stays whole and an empty one still counts.
        for (int i = std::stoi(countText); i > 0; i--) {
            size_t end = text.find('\0', p);
            if (end == std::string::npos)
                return runs;
            args.push_back(text.substr(p, end - p));
            p = end + 1;
        }
        // Skips the line end the recorder writes after the arguments. Left in place, it would be
        // read as an empty count line and add a stray line break to rest.
        if (p < text.size() && text[p] == '\n')
            p++;
        runs.push_back(args);
    }
    return runs;
}

// Gives each test its own folder and record file. The record member is built from dir, so dir has
// to stay declared before it.
class Opener : public ::testing::Test {
protected:
    TempDir dir;
    std::string record = dir / "record";

    // Creates the folder if needed; a failing mkdir for an existing one is ignored. The chmod
    // matters because a program without the execute bit cannot be started.
    void installRecorder(const std::string &folder, const std::string &name)
    {
        mkdir(folder.c_str(), 0700);
        const std::string path = folder + "/" + name;
        mvtest::writeFile(path, kRecorder);
        chmod(path.c_str(), 0700);
    }
    bool exists(const std::string &name) const
    {
        struct stat st;
        return stat((dir / name).c_str(), &st) == 0;
    }
};

TEST_F(Opener, TheTextIsTheOnlyArgumentAndNoShellSeesIt)
{
    installRecorder(dir / "bin", "xdg-open");
    // PATH holds only the recorder's folder, so a lookup of xdg-open finds the recorder and not
    // the system's program.
    EnvScope env{{"PATH", dir / "bin"}, {"DSK_RECORD", record}};
    const std::string canary = dir / "canary";
    const std::vector<std::string> texts = {
        "http://example.invalid/a b?x=1&y=2#top",
        "/tmp/a folder/it's \"quoted\"",
        "x; touch " + canary + "1",
        "$(touch " + canary + "2)",
        "`touch " + canary + "3`",
        "a | touch " + canary + "4 && touch " + canary + "5",
        "*",
        "  leading and trailing blanks  ",
        "line\nbreak",
        "-x",
        "--help",
        "",
        "caf\xc3\xa9 and raw \xe4 bytes",
    };
    for (const std::string &t : texts)
        EXPECT_EQ(dsk_OpenURL(t.c_str()), 0);
    for (const std::string &t : texts)
        EXPECT_EQ(dsk_ShowDirectory(t.c_str(), 1, 0), 0);
    std::vector<std::vector<std::string>> runs = readRuns(record);
    ASSERT_EQ(runs.size(), 2 * texts.size());
    // The record is appended to, first by all the URL calls and then by all the directory calls,
    // so the index wraps around: with 13 texts, run 15 must hold texts[2]. Comparing with a
    // one-element vector also catches a text split at its blanks or a "*" expanded to file names.
    for (size_t i = 0; i < runs.size(); i++)
        EXPECT_EQ(runs[i], std::vector<std::string>{texts[i % texts.size()]}) << "run " << i;
    for (int i = 1; i <= 5; i++)
        EXPECT_FALSE(exists("canary" + std::to_string(i))) << i;
}

TEST_F(Opener, TheOpenerIsWaitedForAndGetsNoneOfThePlayersDescriptors)
{
    installRecorder(dir / "bin", "xdg-open");
    int fds[2];
    // Descriptors from pipe() have no close-on-exec flag, so a started program inherits them
    // unless the opener call prevents it. The recorder looks for the read end's number among its
    // own descriptors.
    ASSERT_EQ(pipe(fds), 0);
    EnvScope env{{"PATH", dir / "bin"}, {"DSK_RECORD", record}, {"DSK_PROBE_FD", std::to_string(fds[0])}};
    EXPECT_EQ(dsk_OpenURL("file:///"), 0);
    // Back from the call, the opener has finished: its record is complete.
    std::string rest;
    EXPECT_EQ(readRuns(record, &rest), (std::vector<std::vector<std::string>>{{"file:///"}}));
    // An inherited descriptor would have added the line "inherited", which readRuns puts here.
    EXPECT_EQ(rest, "");
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Opener, AMissingOpenerIsNotAnError)
{
    // The folder in PATH does not exist, so no opener can be found; both calls still return 0.
    EnvScope env{{"PATH", dir / "nothing-here"}};
    EXPECT_EQ(dsk_OpenURL("http://example.invalid/"), 0);
    EXPECT_EQ(dsk_ShowDirectory("/tmp", 1, 0), 0);
}

TEST_F(Opener, TheDesktopsOwnOpenerHandsAUrlToTheBrowserUnchanged)
{
    if (access("/usr/bin/xdg-open", X_OK) != 0)
        GTEST_SKIP() << "xdg-utils is not installed";
    installRecorder(dir / "browser", "browser");
    const std::string url = "http://example.invalid/a b;$(touch " + (dir / "canary") + ")'\"x";
    // Here the real xdg-open runs and the recorder stands in as the browser through BROWSER. The
    // variables without a value would otherwise let xdg-open detect a desktop and use that
    // desktop's opener, bypassing BROWSER.
    EnvScope env{{"PATH", "/usr/bin:/bin"},
                 {"BROWSER", dir / "browser/browser"},
                 {"DSK_RECORD", record},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"XDG_CURRENT_DESKTOP", std::nullopt},
                 {"DESKTOP_SESSION", std::nullopt},
                 {"KDE_FULL_SESSION", std::nullopt},
                 {"GNOME_DESKTOP_SESSION_ID", std::nullopt}};
    EXPECT_EQ(dsk_OpenURL(url.c_str()), 0);
    EXPECT_EQ(readRuns(record), (std::vector<std::vector<std::string>>{{url}}));
    EXPECT_FALSE(exists("canary"));
    // A text that begins with "-" reaches the opener as an option, which it refuses; nothing runs.
    EXPECT_EQ(dsk_OpenURL("--version"), 0);
    EXPECT_EQ(dsk_OpenURL("-x"), 0);
    // The record only grows, so a count still at one shows that neither option text reached the
    // browser.
    EXPECT_EQ(readRuns(record).size(), 1u);
}

// The loaded libraries and their names belong to the desktop layer, not to a test object, and so
// last from one test to the next. TearDown unloads them and puts the default names back with null
// pointers, which the test of the real libraries relies on.
class Notifications : public ::testing::Test {
protected:
    void TearDown() override
    {
        dsk_UnloadNotify();
        dsk_SetNotifyLibraryNames(nullptr, nullptr);
    }
};

TEST_F(Notifications, WithoutLibnotifyEveryNotificationFailsWithOpenLib)
{
    dsk_UnloadNotify();
    // Null keeps the default name for the first library; only the second points to a file that is
    // not there.
    dsk_SetNotifyLibraryNames(nullptr, "libnotify-missing.so.4");
    StdoutCapture out;
    // Loading returns 0 even when it fails. The failure shows in dsk_NotifyAvailable and in the
    // error of each notification.
    EXPECT_EQ(dsk_LoadNotify(), 0);
    EXPECT_EQ(out.finish(), "") << "a library that is not there is no missing function";
    EXPECT_EQ(dsk_NotifyAvailable(), 0u);
    for (int32_t icon : {0, 1, 2, 3})
        EXPECT_EQ(dsk_ShowNotification("title", "text", icon, 0), ERR_OPENLIB);
    EXPECT_EQ(aux_test::ErrorText(ERR_OPENLIB), "Cannot open libnotify !");
}

TEST_F(Notifications, EachMissingFunctionIsReported)
{
    dsk_UnloadNotify();
    // Libraries that open but hold none of the functions. The warning names the library by its
    // handle, whatever file was opened for it.
    dsk_SetNotifyLibraryNames("libz.so.1", "libz.so.1");
    // The capture has to start before the load, because the warnings are printed during it.
    StdoutCapture out;
    EXPECT_EQ(dsk_LoadNotify(), 0);
    // The whole output is compared, so the order counts too: the two functions of the first
    // library, then the six of the second.
    EXPECT_EQ(out.finish(), "WARNING: Library function g_object_unref not found in gobject_base!\n"
                            "WARNING: Library function g_type_check_instance_cast not found in gobject_base!\n"
                            "WARNING: Library function notify_init not found in notify_base!\n"
                            "WARNING: Library function notify_uninit not found in notify_base!\n"
                            "WARNING: Library function notify_notification_new not found in notify_base!\n"
                            "WARNING: Library function notify_notification_show not found in notify_base!\n"
                            "WARNING: Library function notify_notification_set_timeout not found in notify_base!\n"
                            "WARNING: Library function notify_notification_set_urgency not found in notify_base!\n");
    // Opening both libraries is not enough: with their functions missing, a notification fails
    // just as it does without the library.
    EXPECT_EQ(dsk_ShowNotification("title", "text", 2, 1000), ERR_OPENLIB);
}

TEST_F(Notifications, TheRealLibrariesLoadWithoutWarnings)
{
    dsk_UnloadNotify();
    StdoutCapture out;
    EXPECT_EQ(dsk_LoadNotify(), 0);
    EXPECT_EQ(out.finish(), "");
    // This is the check that proves the load worked, since dsk_LoadNotify returns 0 in the failing
    // cases as well. It needs libnotify on the machine running the test.
    EXPECT_EQ(dsk_NotifyAvailable(), 1u) << "libnotify4 is not installed";
}

}  // namespace
