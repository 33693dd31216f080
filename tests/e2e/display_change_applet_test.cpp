// Changing displays in whole runs: ChangeDisplaySize, SetDisplayAttributes, ChangeDisplayMode,
// GetMonitors and GetDisplayModes as the applet sees them, and the window the X server shows.
#include <gtest/gtest.h>

#include <string>

#include "e2e/display_run.h"
#include "e2e/e2e_fixture.h"
#include "support/xserver.h"

namespace {

using e2e::BackgroundRun;
using e2e::Capture;
using e2e::CaptureWindow;
using e2e::expectTableCases;

// GetAttribute(#DISPLAY, id, attribute): width 0, height 1, x 7, y 8, scale width 44, scale
// height 45, monitor 86.
e2e::TableCase attr(const char *id, int attribute, const char *printed)
{
    return {"getattribute", {"21", id, std::to_string(attribute)}, 1, printed};
}

TEST(DisplayChange, ChangeDisplaySizeOnOpenAndClosedDisplays)
{
    expectTableCases({
        // Display 1 is open at 640 x 480, centred on the 1280 x 1024 screen.
        {"changedisplaysize", {R"("50%")", R"("50%")"}, 0, "0"},
        attr("1", 0, "0 320"),
        attr("1", 1, "0 240"),
        // An absent position is CENTER.
        attr("1", 7, "0 480"),
        attr("1", 8, "0 392"),
        {"changedisplaysize", {"-110000", "100"}, 0, "0"},
        attr("1", 0, "0 1280"),
        attr("1", 1, "0 100"),
        {"changedisplaysize", {"640", "480"}, 0, "0"},
        {"changedisplaysize", {"320", "100000"}, 0, "0"},
        attr("1", 1, "0 240"),
        {"changedisplaysize", {"100000", "300"}, 0, "0"},
        attr("1", 0, "0 400"),
        {"changedisplaysize", {"100000", "100000"}, 0, "1055"},
        {"changedisplaysize", {"0", "100"}, 0, "1055"},
        // A position table: given values, KEEPPOSITION and absent keys.
        {"changedisplaysize", {"200", "100", "{x=10, y=20}"}, 0, "0"},
        attr("1", 7, "0 10"),
        attr("1", 8, "0 20"),
        {"changedisplaysize", {"300", "200", "{x=100000}"}, 0, "0"},
        attr("1", 7, "0 10"),
        attr("1", 8, "0 412"),
        {"changedisplaysize", {"300", "200", "1"}, 0, "0"},
        attr("1", 7, "0 490"),
        // A closed display changes its record and picture; it opens at that size.
        {"createdisplay", {"2", "{width=100, height=50, hidden=1}"}, 0, "0"},
        {"selectdisplay", {"2"}, 0, "0"},
        {"changedisplaysize", {"150", "75"}, 0, "0"},
        attr("2", 0, "0 150"),
        attr("2", 1, "0 75"),
        {"opendisplay", {"2"}, 0, "0"},
        attr("2", 0, "0 150"),
    });
}

}  // namespace
