// The media back ends' platform hooks: with no native decoders on this platform every hook gives
// the fixed answer its caller relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "formats/fmt_platform.h"
#include "text/font_platform.h"
#include "video/vid_platform.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// The close and shutdown calls at the end run although the open gave nothing back, so both have to
// cope with no animation being open.
TEST(PlatformHooks, NativeAnimationsAreNeverOpened)
{
    EXPECT_EQ(fmt_PlatformAnimInit(), 0);
    // The sizes and the frame count start at non-zero values, but only the null result is checked:
    // a caller must take nothing from them when the open returns null.
    uintptr_t w = 7, h = 8, frames = 9;
    EXPECT_EQ(fmt_PlatformOpenAnim("anim.gif", nullptr, nullptr, 1, 1, &w, &h, &frames), nullptr)
        << "the front end goes on with its next loader";
    EXPECT_EQ(fmt_PlatformDecodeAnimFrame(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(fmt_PlatformGetAnimFrameDelay(), 0);
    EXPECT_EQ(fmt_PlatformGetAnimFormatName(), nullptr);
    fmt_PlatformCloseAnim();
    fmt_PlatformAnimShutdown();
}

TEST(PlatformHooks, NativeFontsMeasureAndDrawNothing)
{
    EXPECT_EQ(font_PlatformInit(), 0);
    // The caller's zeroed metrics record stays zero.
    uint8_t metrics[64] = {};
    EXPECT_EQ(font_PlatformMeasureText(nullptr, "Hello", 5, 0, nullptr,
                                       reinterpret_cast<TextMetrics *>(metrics)),
              0);
    // The record is viewed as 64 raw bytes, so a non-zero byte written anywhere in it fails the
    // test, whichever metric it belongs to.
    EXPECT_EQ(std::count(std::begin(metrics), std::end(metrics), 0), 64);
    EXPECT_EQ(font_PlatformRenderText(nullptr, nullptr, 3, 4, "Hello", 5, 0, nullptr), 0);
    EXPECT_EQ(font_PlatformGetKerning(), 0);
    EXPECT_EQ(font_PlatformHasStyle(), 0u) << "the text engine emulates bold, italic and underline";
    font_PlatformSetFontScale(nullptr);
    font_PlatformCloseFont(nullptr);
    font_PlatformShutdown();
}

TEST(PlatformHooks, TheNativeVideoOpenReportsTheFileAsNoVideo)
{
    EXPECT_EQ(vid_PlatformInit(), 0);
    void *handle = nullptr;
    int32_t w = 0, h = 0;
    EXPECT_EQ(vid_PlatformOpenVideo("clip.avi", nullptr, nullptr, &handle, &w, &h), ERR_LOADVIDEO);
    EXPECT_EQ(handle, nullptr);
    // The message quotes clip.avi, the name given to the open above, so the open has to record the
    // file name along with the error code it returns.
    char text[256];
    err_GetErrorText(ERR_LOADVIDEO, text, sizeof text);
    EXPECT_STREQ(text, "File \"clip.avi\" not recognized as a video stream!");
    // These hooks share one signature, so a single loop can call them all, and the name is kept to
    // identify the one that fails. Dumping is the only one that answers with an error; the others
    // report 0.
    struct Answer {
        const char *hook;
        int32_t (*call)();
        int32_t answer;
    } answers[] = {
        {"vid_PlatformPlay", vid_PlatformPlay, 0},
        {"vid_PlatformSeek", vid_PlatformSeek, 0},
        {"vid_PlatformGetPosition", vid_PlatformGetPosition, 0},
        {"vid_PlatformGetFrameCount", vid_PlatformGetFrameCount, 0},
        {"vid_PlatformGetFrame", vid_PlatformGetFrame, 0},
        {"vid_PlatformDump", vid_PlatformDump, ERR_WRONGUSAGE},
    };
    for (const Answer &a : answers)
        EXPECT_EQ(a.call(), a.answer) << a.hook;
    EXPECT_EQ(vid_PlatformGetFormatName(), nullptr);
    // There is no answer to compare from here on: the calls only have to return with no video open
    // and with a null display.
    vid_PlatformPause();
    vid_PlatformResume();
    vid_PlatformStop();
    vid_PlatformSetVolume();
    vid_PlatformSetGeometry();
    vid_PlatformAttachDisplay(nullptr, 0);
    vid_PlatformDetachDisplay(nullptr);
    vid_PlatformCloseVideo();
    vid_PlatformShutdown();
}

}  // namespace
