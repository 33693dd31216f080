// The vectorpath library through the player: paths built, copied and checked by an applet that
// leaves paths and a dash array behind for shutdown.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace {

TEST(VectorPathApplet, CommandsAndTheirCodes)
{
    e2e::expectCodeCases({
        {"startpath", "1", 0, "0"},
        {"moveto", "1, 10, 20", 0, "0"},
        {"addcircletopath", "1, 10, 20, 5", 0, "0"},
        {"ispathempty", "1", 1, "0 0"},
        {"startpath", "2", 0, "0"},
        {"ispathempty", "2", 1, "0 1"},
        {"appendpath", "1, 2", 0, "0"},
        {"copypath", "1, 1", 0, "1055"},
        {"appendpath", "1, 1", 0, "1055"},
        {"freepath", "9", 0, "1393"},
        {"getdash", "", 1, "0 -1"},
        {"setdash", "5, -1", 0, "0"},
        {"getdash", "", 1, "0 -1"},
        {"setlinejoin", "2.7", 0, "0"},
        {"getlinejoin", "", 1, "0 2"},
        {"getmiterlimit", "", 1, "0 10"},
        {"copypath", "1, 3", 0, "0"},
        {"freepath", "1", 0, "0"},
        {"ispathempty", "3", 1, "0 0"},
        {"startpath", "nil", 0, "0"},
        {"setdash", "2, 4, 2", 0, "0"},
        {"addtexttopath", "3, \"abc\"", 0, "1395"},
    });
}

}  // namespace
