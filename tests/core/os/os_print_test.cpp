/*
 * Checks that formatted output is converted from Latin-1 to UTF-8 or passed on unchanged,
 * depending on the installed encoding query. The query outlives a test, so those that install
 * latin1Mode reset it before they compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/capture.h"
#include "core/os/os.h"
#include "core/util/util.h"

namespace {

uint32_t latin1Mode()
{
    return 0;
}

void printv(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    os_VPrint(format, args);
    va_end(args);
}

TEST(VPrint, Latin1ModeConvertsToUtf8)
{
    os_SetEncodingQuery(latin1Mode);
    EXPECT_EQ(os_IsUtf8Mode(), 0u);
    StdoutCapture out;
    // The format text and the string argument both need converting: byte E9 becomes C3 A9, and A0
    // becomes C2 A0.
    printv("caf\xE9 %s %d \xA0|", "na\xEFve", 12345);
    util_Print("%c", 0xFF);
    std::string got = out.finish();
    os_SetEncodingQuery(nullptr);
    EXPECT_EQ(got, "caf\xC3\xA9 na\xC3\xAFve 12345 \xC2\xA0|\xC3\xBF");
}

TEST(VPrint, Utf8ModePrintsBytesAsTheyAre)
{
    os_SetEncodingQuery(nullptr);
    EXPECT_EQ(os_IsUtf8Mode(), 1u);
    StdoutCapture out;
    printv("caf\xC3\xA9 \xE9 %s", "x");
    EXPECT_EQ(out.finish(), "caf\xC3\xA9 \xE9 x");
}

TEST(VPrint, LongLatin1TextFormatsWhole)
{
    os_SetEncodingQuery(latin1Mode);
    // Each byte doubles, so the 20000 characters come out as 40000 bytes.
    std::string big(20000, '\xE9');
    StdoutCapture out;
    printv("[%s][%s]", big.c_str(), "end");
    std::string got = out.finish();
    os_SetEncodingQuery(nullptr);
    std::string expected = "[";
    for (int i = 0; i < 20000; ++i)
        expected += "\xC3\xA9";
    expected += "][end]";
    EXPECT_EQ(got, expected);
}

}  // namespace
