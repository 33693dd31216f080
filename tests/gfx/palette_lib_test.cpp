// The palette library as scripts call it, and the palette engine beneath it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_style.h"
#include "text/txt.h"
#include "gfx/palette/pal.h"
#include "gfx/palette/pal_standard.h"
#include "gfx_style_fixture.h"
#include "palette_lib_fixture.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

using namespace gfxtest;
using paltest::Call;
using paltest::PaletteLib;

namespace {

// Runs palette commands through the VM with call() and callNumbers(), then inspects the palettes
// they leave behind with find(), findHandle() and attrNumber(). A failure reaches a test in one of
// two ways: raised as a VM error, as for an argument of the wrong type, or returned as an ERR_
// code, and the tests check which. The later tests skip the VM and call the engine directly,
// including its handling of failed allocations and of declared palettes read from a memory file.
// SetUp resets the global modes and opens a new VM for each test, so tests can reuse ids freely.
TEST_F(PaletteLib, CreateDefaultAndStandard)
{
    // With an id and nothing else the command makes the default palette: depth 8, all 256 colours
    // of pal_DefaultTable, and -1 for no transparent pen.
    Call r = callNumbers("CreatePalette", {1});
    ASSERT_EQ(r.raised, 0);
    ASSERT_EQ(r.returned, 0);
    PaletteNode *p = find(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->depth, 8);
    EXPECT_EQ(p->transparentPen, -1);
    EXPECT_EQ(std::memcmp(p->colors, pal_DefaultTable, sizeof p->colors), 0);

    // The standard palette's depth wins over the option.
    r = call("CreatePalette", [&] {
        vm_PushNumber(L, 2);
        vm_PushNumber(L, PALETTE_CGA);
        vm_NewTable(L);
        // Asks for 8 bits although CGA has 4; the depth of 4 checked below shows that the option
        // is ignored for a standard palette.
        setNum(L, "depth", 8);
    });
    ASSERT_EQ(r.returned, 0);
    EXPECT_EQ(find(2)->depth, 4);
    EXPECT_EQ(find(2)->colors[12], 0xAA5500u);

    // One below PALETTE_DEFAULT, which is -1000, so the number names no standard palette. The code
    // is returned, not raised.
    EXPECT_EQ(callNumbers("CreatePalette", {3, -1001}).returned, ERR_UNKNOWNPALETTE);
}

TEST_F(PaletteLib, CreateFromAColourTable)
{
    Call r = call("CreatePalette", [&] {
        // A nil id asks for an automatic one. The command then gives back a single light userdata,
        // and the palette is found by that handle with an id of 0.
        vm_PushNil(L);
        vm_NewTable(L);
        setIdx(L, 0, 0xFF0000);
        setIdx(L, 2, 0x00FF00);  // beyond 2^1 pens: not read
        vm_NewTable(L);
        setNum(L, "depth", 1);
    });
    ASSERT_EQ(r.raised, 0);
    ASSERT_EQ(r.returned, 0);
    ASSERT_EQ(r.results, 1);
    ASSERT_NE(r.handle, nullptr);
    PaletteNode *p = findHandle(r.handle);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->depth, 1);
    EXPECT_EQ(p->colors[0], 0xFF0000u);
    // Pen 1 is within depth 1 but missing from the table, so it becomes black instead of failing.
    EXPECT_EQ(p->colors[1], 0u);
    EXPECT_EQ(p->colors[2], 0u);

    // Numbers wrap at 32 bits and lose their top byte.
    r = call("CreatePalette", [&] {
        vm_PushNumber(L, 5);
        vm_NewTable(L);
        // 4294967295 and -1 both become 0xFFFFFFFF in 32 bits; without the top byte each is stored
        // as 0xFFFFFF.
        setIdx(L, 0, 4294967295.0);
        setIdx(L, 1, -1);
    });
    ASSERT_EQ(r.returned, 0);
    EXPECT_EQ(find(5)->colors[0], 0xFFFFFFu);
    EXPECT_EQ(find(5)->colors[1], 0xFFFFFFu);

    r = call("CreatePalette", [&] {
        vm_PushNumber(L, 6);
        vm_NewTable(L);
        // Key and value are pushed by hand because the value is a string. With both on the stack
        // the colour table is at -3, and vm_RawSet pops the pair, leaving the table on top.
        vm_PushNumber(L, 1);
        vm_PushCString(L, "red");
        vm_RawSet(L, -3);
    });
    EXPECT_EQ(r.returned, ERR_NUMCALLBACK);
    EXPECT_EQ(r.message, "Callback function was expected to return a number!");

    // A string that reads as a number is one; a boolean is not.
    r = call("CreatePalette", [&] {
        vm_PushNumber(L, 7);
        vm_NewTable(L);
        vm_PushNumber(L, 0);
        // 16711680 is 0xFF0000 in decimal; the next entry shows that hexadecimal text is read too.
        vm_PushCString(L, "16711680");
        vm_RawSet(L, -3);
        vm_PushNumber(L, 1);
        vm_PushCString(L, "0x00FF00");
        vm_RawSet(L, -3);
    });
    ASSERT_EQ(r.returned, 0);
    EXPECT_EQ(find(7)->colors[0], 0xFF0000u);
    EXPECT_EQ(find(7)->colors[1], 0x00FF00u);
    r = call("CreatePalette", [&] {
        vm_PushNumber(L, 8);
        vm_NewTable(L);
        vm_PushNumber(L, 0);
        vm_PushBoolean(L, 1);
        vm_RawSet(L, -3);
    });
    EXPECT_EQ(r.returned, ERR_NUMCALLBACK);
}

TEST_F(PaletteLib, CreateOptions)
{
    // One option table and the code it must produce, where 0 means that the palette is created.
    struct Row {
        const char *what;
        std::function<void(VMState *)> options;
        int32_t err;
    };
    // Each limit is tried at its edge. Depth runs from 1 to 8, so 0 and 9 fail. Depth 2 has pens 0
    // to 3, so a transparent pen of 3 passes and 4 does not. The value 4294967295 stands for no
    // pen and skips that range check.
    const Row rows[] = {
        {"depth 0", [](VMState *S) { setNum(S, "depth", 0); }, ERR_DEPTHRANGE},
        {"depth 9", [](VMState *S) { setNum(S, "depth", 9); }, ERR_DEPTHRANGE},
        {"pen 4 at depth 2", [](VMState *S) { setNum(S, "depth", 2); setNum(S, "transparentpen", 4); }, ERR_PENRANGE},
        {"pen 3 at depth 2", [](VMState *S) { setNum(S, "depth", 2); setNum(S, "transparentpen", 3); }, 0},
        {"no pen", [](VMState *S) { setNum(S, "transparentpen", 4294967295.0); }, 0},
        {"cycle not a table", [](VMState *S) { setNum(S, "cycle", 1); }, ERR_TABEXPECTED2},
        {"cycle entry not a table", [](VMState *S) { setTable(S, "cycle", [S] { setIdx(S, 0, 1); }); },
         ERR_TABLEORNIL},
        {"cycle high beyond the pens",
         [](VMState *S) {
             // The limit for a cycle range comes from the depth in the same option table: with 2
             // bits the last pen is 3, so a high of 4 is one too far.
             setNum(S, "depth", 2);
             setTable(S, "cycle", [S] { setIdxTable(S, 0, [S] { setNum(S, "high", 4); }); });
         },
         ERR_PENRANGE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Call r = call("CreatePalette", [&] {
            vm_PushNumber(L, 9);
            // An empty colour table as argument 2, then the option table as argument 3. The option
            // table has to be on top when row.options runs, since the setters fill the table
            // there.
            vm_NewTable(L);
            vm_NewTable(L);
            row.options(L);
        });
        EXPECT_EQ(r.raised, 0);
        EXPECT_EQ(r.returned, row.err);
        if (row.err == ERR_TABEXPECTED2) {
            EXPECT_EQ(r.message, "Subtable expected in table \"cycle\"!");
        }
    }
    // The "no pen" row is the last one to succeed, and the failing cycle rows after it leave its
    // palette in place. The stored -1 is handed to scripts as 4294967295, the same 32 bits read as
    // unsigned.
    EXPECT_EQ(find(9)->transparentPen, -1);
    EXPECT_EQ(attrNumber(9, ATTRTRANSPARENTPEN), 4294967295.0);
}

// A wrong argument is raised before anything changes: the palette of that id survives, and cycle
// ranges already read are not lost (LeakSanitizer reports them at exit).
TEST_F(PaletteLib, ArgumentErrorsLeaveTheOldPaletteAndLeakNothing)
{
    // Adds one valid range, so that the rows using it have cycle data to clean up when argument 2
    // is refused.
    const auto cycle = [](VMState *S) {
        setTable(S, "cycle", [S] { setIdxTable(S, 0, [S] { setNum(S, "high", 3); }); });
    };
    // Arguments 2 and 3 of one failing call. Without an options function, argument 3 is left out
    // altogether.
    struct Row {
        const char *what;
        std::function<void(VMState *)> second;  // argument 2
        std::function<void(VMState *)> options;
    };
    const Row rows[] = {
        {"standard palette not a number", [](VMState *S) { vm_PushCString(S, "gray"); }, nullptr},
        {"not a number after cycle ranges", [](VMState *S) { vm_PushCString(S, "gray"); }, cycle},
        {"explicit nil after cycle ranges", [](VMState *S) { vm_PushNil(S); }, cycle},
        {"cycle field not a number", [](VMState *S) { vm_PushNumber(S, PALETTE_GRAY4); },
         [](VMState *S) {
             // The first range is good and the second holds text where a number belongs, so the
             // error strikes partway through the ranges.
             setTable(S, "cycle", [S] {
                 setIdxTable(S, 0, [S] { setNum(S, "high", 1); });
                 setIdxTable(S, 1, [S] { setStr(S, "low", "first"); });
             });
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Palette 4 is made afresh for each row with the 5-bit OCS colours. The depth of 5 checked
        // at the end of the row therefore identifies the old palette; a replacement from
        // PALETTE_GRAY4 would have 2.
        ASSERT_EQ(callNumbers("CreatePalette", {4, PALETTE_OCS}).returned, 0);
        Call r = call("CreatePalette", [&] {
            vm_PushNumber(L, 4);
            row.second(L);
            if (row.options) {
                vm_NewTable(L);
                row.options(L);
            }
        });
        // A wrong argument type is a VM error, so it shows in raised while returned stays 0.
        EXPECT_NE(r.raised, 0);
        EXPECT_EQ(r.returned, 0);
        PaletteNode *p = find(4);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->depth, 5);
    }
}

TEST_F(PaletteLib, CycleTableFieldErrorsLeakNothing)
{
    // The ranges of the table are allocated before the fields are read.
    Call r = call("SetCycleTable", [&] {
        vm_NewTable(L);
        setIdxTable(L, 0, [&] { setNum(L, "low", 1); });
        // The second entry fails after the first has been read, with the allocated ranges still in
        // hand. The test checks only that the error is raised; a lost allocation would show up in
        // a leak checker's report at exit.
        setIdxTable(L, 1, [&] { setStr(L, "rate", "fast"); });
    });
    EXPECT_NE(r.raised, 0);
}

TEST_F(PaletteLib, CycleTablesAndAttributes)
{
    Call r = call("CreatePalette", [&] {
        vm_PushNumber(L, 1);
        vm_PushNumber(L, PALETTE_GRAY16);
        vm_NewTable(L);
        setNum(L, "depth", 4);
        setNum(L, "transparentpen", 3);
        setTable(L, "cycle", [&] {
            // Sets each field of range 0 except active, which is on unless the script turns it
            // off. Range 1 does the opposite and sets only active, to 0.
            setIdxTable(L, 0, [&] {
                setNum(L, "low", 2);
                setNum(L, "high", 9);
                setNum(L, "rate", 1234);
                setNum(L, "reverse", 1);
            });
            setIdxTable(L, 1, [&] { setNum(L, "active", 0); });
        });
    });
    ASSERT_EQ(r.returned, 0);
    PaletteNode *p = find(1);
    ASSERT_EQ(p->cycleCount, 2);
    EXPECT_EQ(p->cycles[0].low, 2);
    EXPECT_EQ(p->cycles[0].high, 9);
    EXPECT_EQ(p->cycles[0].rate, 1234);
    // Two flag bits make 3: reverse was given and active is the default. Range 1 has active
    // switched off and no reverse, hence 0.
    EXPECT_EQ(p->cycles[0].flags, 3);
    EXPECT_EQ(p->cycles[1].flags, 0);

    EXPECT_EQ(attrNumber(1, ATTRDEPTH), 4);
    EXPECT_EQ(attrNumber(1, ATTRTRANSPARENTPEN), 3);
    ObjectId oid{1, nullptr};
    // The attribute function pushes its value and returns 1, the number of results. On failure the
    // same return value carries an ERR_ code, as the last checks of this test show.
    ASSERT_EQ(pal_GetPaletteAttr(L, ATTRLOADER, &oid), 1);
    EXPECT_STREQ(vm_ToString(L, -1), "inbuilt");
    vm_SetTop(L, 0);
    ASSERT_EQ(pal_GetPaletteAttr(L, ATTRPALETTE, &oid), 1);
    // Pens are counted from 0, so 15 is the last one of a 4-bit palette. Index 16 gives nil
    // because the table holds just 2^4 colours, not all 256 slots.
    vm_RawGetIndex(L, -1, 15);
    EXPECT_EQ(vm_ToNumber(L, -1), double(0xFFFFFF));
    // Removes the colour so that the palette table is back at -1 for the next lookup.
    vm_Pop(L, 1);
    vm_RawGetIndex(L, -1, 16);
    EXPECT_EQ(vm_Type(L, -1), VT_NIL);
    vm_SetTop(L, 0);
    ASSERT_EQ(pal_GetPaletteAttr(L, ATTRCYCLE, &oid), 1);
    // Leaves range 0 on top of the stack, where field() expects it.
    vm_RawGetIndex(L, -1, 0);
    // Reads one field of the table on top of the stack. The key goes above the table, vm_RawGet
    // replaces it with the value, and the pop restores the stack, so calls can follow one another.
    auto field = [&](const char *k) {
        vm_PushCString(L, k);
        vm_RawGet(L, -2);
        double v = vm_ToNumber(L, -1);
        vm_Pop(L, 1);
        return v;
    };
    EXPECT_EQ(field("active"), 1);
    EXPECT_EQ(field("reverse"), 1);
    EXPECT_EQ(field("rate"), 1234);
    EXPECT_EQ(field("low"), 2);
    EXPECT_EQ(field("high"), 9);
    vm_SetTop(L, 0);
    EXPECT_EQ(pal_GetPaletteAttr(L, 99, &oid), ERR_UNKNOWNATTR);
    ObjectId missing{42, nullptr};
    EXPECT_EQ(pal_GetPaletteAttr(L, ATTRDEPTH, &missing), ERR_FINDPALETTE);
}

TEST_F(PaletteLib, FreeCopyAndMissingPalettes)
{
    ASSERT_EQ(callNumbers("CreatePalette", {1, PALETTE_OCS}).returned, 0);
    Call r = callNumbers("FreePalette", {7});
    EXPECT_EQ(r.returned, ERR_FINDPALETTE);
    EXPECT_EQ(r.message, "Could not find palette 7!");
    // The address of a local serves as a handle that no palette has. An unknown handle gives
    // ERR_FINDARRAY, while an unknown number gives ERR_FINDPALETTE.
    r = call("FreePalette", [&] { vm_PushLightUserdata(L, &r); });
    EXPECT_EQ(r.returned, ERR_FINDARRAY);

    // Source and target may not be the same palette.
    EXPECT_EQ(callNumbers("CopyPalette", {1, 1}).returned, ERR_WRONGUSAGE);
    ASSERT_EQ(callNumbers("CopyPalette", {1, 2}).returned, 0);
    EXPECT_EQ(find(2)->depth, 5);
    EXPECT_EQ(find(2)->colors[2], 0xEE0000u);
    // A nil target works as in CreatePalette: the copy gets an automatic id and its handle is the
    // result.
    r = call("CopyPalette", [&] {
        vm_PushNumber(L, 2);
        vm_PushNil(L);
    });
    ASSERT_EQ(r.returned, 0);
    EXPECT_NE(r.handle, nullptr);

    // Creating over an existing id replaces it.
    ASSERT_EQ(callNumbers("CreatePalette", {2, PALETTE_MONOCHROME}).returned, 0);
    // Palette 2 was a 5-bit copy until now, so a depth of 1 shows that the new palette took its
    // place.
    EXPECT_EQ(find(2)->depth, 1);
    ASSERT_EQ(callNumbers("FreePalette", {2}).returned, 0);
    ObjectId two{2, nullptr};
    PaletteNode *n;
    // Calls pal_FindPalette directly because find() would report the expected failure as a test
    // failure.
    EXPECT_EQ(pal_FindPalette(&two, &n), ERR_FINDPALETTE);
}

TEST_F(PaletteLib, SetStandardPaletteKeepsColoursAboveTheDepth)
{
    ASSERT_EQ(callNumbers("CreatePalette", {1}).returned, 0);
    // Written straight into the node: pen 200 suits the current 8 bits but lies far outside the 2
    // pens of the monochrome palette set next.
    find(1)->transparentPen = 200;
    ASSERT_EQ(callNumbers("SetStandardPalette", {1, PALETTE_MONOCHROME}).returned, 0);
    PaletteNode *p = find(1);
    EXPECT_EQ(p->depth, 1);
    EXPECT_EQ(p->colors[1], 0xFFFFFFu);
    // Only the 2^1 colours of the new palette are written; from pen 2 on, the old table remains.
    EXPECT_EQ(p->colors[3], pal_DefaultTable[3]);
    EXPECT_EQ(p->transparentPen, 200);  // not compared with the new depth
    EXPECT_EQ(callNumbers("SetStandardPalette", {1, -5}).returned, ERR_UNKNOWNPALETTE);
}

TEST_F(PaletteLib, BestPenAndCopyPens)
{
    ASSERT_EQ(callNumbers("CreatePalette", {1}).returned, 0);
    // The pen is a plain number, which call() does not keep, so the protected call is written out
    // here. The function called is mvtest::CallWithCode, and its three arguments are the command,
    // the palette id and the colour.
    vm_SetTop(L, 0);
    vm_PushCClosure(L, mvtest::CallWithCode, 0);
    vm_PushCString(L, "getbestpen");
    // Swaps the name on the stack for the command itself. The globals hold it in lower case.
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushNumber(L, 1);
    vm_PushNumber(L, double(0xABFF0000u));  // the top byte is ignored
    ASSERT_EQ(vm_PCall(L, 3, 1, 0), 0);
    EXPECT_EQ(vm_ToNumber(L, -1), 14);
    vm_SetTop(L, 0);

    for (int i = 0; i < 8; i++)
        find(1)->colors[i] = 0x100 + i;
    // Copies 4 pens from pen 0 to pen 2 within one palette, so source 0-3 and target 2-5 overlap.
    // Pens 4 and 5 must receive the old 0x102 and 0x103; a plain ascending copy would already have
    // overwritten those and would repeat 0x100 and 0x101.
    ASSERT_EQ(callNumbers("CopyPens", {1, 1, 0, 4, 2}).returned, 0);
    const uint32_t want[8] = {0x100, 0x101, 0x100, 0x101, 0x102, 0x103, 0x106, 0x107};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(find(1)->colors[i], want[i]) << i;

    ASSERT_EQ(callNumbers("CreatePalette", {2, PALETTE_GRAY4}).returned, 0);
    // The target has 4 pens, so 5 are too many even though the source has 256.
    EXPECT_EQ(callNumbers("CopyPens", {1, 2, 0, 5}).returned, ERR_PENRANGE);
    EXPECT_EQ(callNumbers("CopyPens", {1, 2, 0, 4}).returned, 0);
    // Pen 3 of the source has held 0x101 since the overlapping copy above.
    EXPECT_EQ(find(2)->colors[3], 0x101u);
    // Here the source is at fault: 254 + 3 is 257, one beyond its 256 pens.
    EXPECT_EQ(callNumbers("CopyPens", {1, 2, 254, 3, 0}).returned, ERR_PENRANGE);
    EXPECT_EQ(callNumbers("CopyPens", {1, 2, -1, 1, 0}).returned, ERR_PENRANGE);
    // A negative count is wrong usage, not a pen out of range.
    EXPECT_EQ(callNumbers("CopyPens", {1, 2, 0, -1}).returned, ERR_WRONGUSAGE);
    // A count of 0 succeeds before the pens are checked, so even a start at 300 is accepted.
    EXPECT_EQ(callNumbers("CopyPens", {1, 2, 300, 0}).returned, 0);
    EXPECT_EQ(callNumbers("CopyPens", {1, 3, 0, 1}).returned, ERR_FINDPALETTE);
}

TEST_F(PaletteLib, GlobalSettings)
{
    // A command, the value passed to it, the code expected, and the global variable that the
    // command sets.
    struct Row {
        const char *cmd;
        double value;
        int32_t err;
        int32_t *setting;
    } rows[] = {
        {"SetPaletteMode", 0, 0, &pal_PaletteMode}, {"SetPaletteMode", 2, ERR_WRONGUSAGE, &pal_PaletteMode},
        {"SetPaletteMode", -1, ERR_WRONGUSAGE, &pal_PaletteMode}, {"SetDitherMode", 1, 0, &pal_DitherMode},
        {"SetDitherMode", 2, ERR_WRONGUSAGE, &pal_DitherMode}, {"SetTransparentThreshold", 255, 0, &pal_AlphaThreshold},
        {"SetTransparentThreshold", 0, 0, &pal_AlphaThreshold},
        {"SetTransparentThreshold", 256, ERR_WRONGUSAGE, &pal_AlphaThreshold},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.cmd);
        // The rows run in order and settings carry over. A refused value has to leave what the
        // last accepted one stored: the threshold goes to 255, then to 0, and is still 0 after 256
        // is refused.
        const int32_t before = *row.setting;
        EXPECT_EQ(callNumbers(row.cmd, {row.value}).returned, row.err);
        EXPECT_EQ(*row.setting, row.err ? before : int32_t(row.value));
    }
}

TEST_F(PaletteLib, PenCommandsWriteBothStyles)
{
    // One command sets four values: the pen of the shapes, gfx_DrawPen, the text pen and the
    // bullet pen.
    ASSERT_EQ(callNumbers("SetDrawPen", {7}).returned, 0);
    EXPECT_EQ(gfx_ShapeStyle.drawPen, 7);
    EXPECT_EQ(gfx_DrawPen, 7);
    EXPECT_EQ(gfx_TextStyle.pen, 7u);
    EXPECT_EQ(gfx_TextStyle.bulletPen, 7u);
    ASSERT_EQ(callNumbers("SetShadowPen", {8}).returned, 0);
    EXPECT_EQ(gfx_ShapeStyle.shadowPen, 8);
    EXPECT_EQ(gfx_TextStyle.shadowPen, 8u);
    ASSERT_EQ(callNumbers("SetBorderPen", {9}).returned, 0);
    EXPECT_EQ(gfx_ShapeStyle.borderPen, 9);
    EXPECT_EQ(gfx_TextStyle.borderPen, 9u);
    // The bullet pen can be changed alone afterwards; the draw pen stays at 7.
    ASSERT_EQ(callNumbers("SetBulletPen", {255}).returned, 0);
    EXPECT_EQ(gfx_TextStyle.bulletPen, 255u);
    EXPECT_EQ(gfx_ShapeStyle.drawPen, 7);
    for (const char *cmd : {"SetDrawPen", "SetShadowPen", "SetBorderPen", "SetBulletPen"})
        for (double pen : {256.0, -1.0}) {
            // 256 and -1 are the nearest values outside the range 0 to 255, which all four
            // commands share.
            Call r = callNumbers(cmd, {pen});
            EXPECT_EQ(r.returned, ERR_PENRANGE) << cmd << " " << pen;
            EXPECT_EQ(r.message, "Palette pen is out of range!");
        }
    // SetDrawPen also writes the bullet pen, so 255 here means that its refused calls changed
    // nothing either.
    EXPECT_EQ(gfx_TextStyle.bulletPen, 255u);
    // Explicit nil is no pen.
    EXPECT_NE(call("SetDrawPen", [&] { vm_PushNil(L); }).raised, 0);
}

// ---------------------------------------------------------------------------------------------
// The engine

TEST_F(PaletteLib, ResolvePaletteArgument)
{
    uint32_t c[256];
    int32_t depth = -1, pen = -1, tpen = -1, count = -1;
    // Starts as a pointer that is not null, so the later check proves that the call itself cleared
    // it.
    const CycleRange *cycles = reinterpret_cast<const CycleRange *>(1);
    ObjectId black{PALETTE_BLACK, nullptr};
    // Fills the table with a colour that is not black. Black in entry 255 then shows that all 256
    // entries are written, although the wanted depth is only 2.
    for (uint32_t &x : c)
        x = 0x123456;
    // Black has no depth of its own here and takes the wanted depth of 2, which makes pen 3 the
    // last valid one.
    ASSERT_EQ(pal_ResolvePaletteArg(&black, c, 3, 0, 2, &depth, &pen, &tpen, &cycles, &count), 0);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(pen, 3);
    EXPECT_EQ(c[0], 0u);
    EXPECT_EQ(c[255], 0u);
    EXPECT_EQ(cycles, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pal_ResolvePaletteArg(&black, c, 4, 0, 2, &depth, &pen, &tpen, &cycles, &count), ERR_PENRANGE);
    EXPECT_EQ(pal_ResolvePaletteArg(&black, c, -1, 0, 8, &depth, &pen, &tpen, &cycles, &count), ERR_PENRANGE);

    ObjectId cga{PALETTE_CGA, nullptr};
    // A wanted depth of 0 means the palette's own. CGA has 4 bits, so pen 15 just fits.
    ASSERT_EQ(pal_ResolvePaletteArg(&cga, c, 15, 0, 0, &depth, &pen, &tpen, &cycles, &count), 0);
    EXPECT_EQ(depth, 4);
    EXPECT_EQ(c[13], 0xFFFF55u);
    EXPECT_EQ(c[16], 0u);
    ObjectId bad{-5, nullptr};
    EXPECT_EQ(pal_ResolvePaletteArg(&bad, c, 0, 0, 0, &depth, &pen, &tpen, &cycles, &count), ERR_UNKNOWNPALETTE);

    // A palette object: colours, depth, its transparent pen unless kept, its own cycle pointer.
    ASSERT_EQ(call("CreatePalette", [&] {
                  vm_PushNumber(L, 4);
                  vm_PushNumber(L, PALETTE_GRAY8);
                  vm_NewTable(L);
                  setNum(L, "depth", 3);
                  setNum(L, "transparentpen", 6);
                  setTable(L, "cycle", [&] { setIdxTable(L, 0, [&] { setNum(L, "high", 7); }); });
              }).returned,
              0);
    ObjectId four{4, nullptr};
    tpen = -1;
    ASSERT_EQ(pal_ResolvePaletteArg(&four, c, 1, 0, 0, &depth, &pen, &tpen, &cycles, &count), 0);
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(tpen, 6);
    EXPECT_EQ(c[7], 0xFFFFFFu);
    // The caller gets the palette's own array and no copy, so the pointer is good only as long as
    // the palette keeps that array.
    EXPECT_EQ(cycles, find(4)->cycles);
    EXPECT_EQ(count, 1);
    // With the keep argument set to 1, the caller's transparent pen of 2 stays and the palette's 6
    // is not used.
    tpen = 2;
    ASSERT_EQ(pal_ResolvePaletteArg(&four, c, 1, 1, 0, &depth, &pen, &tpen, &cycles, &count), 0);
    EXPECT_EQ(tpen, 2);
    // A wanted depth replaces the palette's, and the pens are checked against it.
    tpen = -1;
    // Depth 2 leaves pens 0 to 3. The drawing pen 1 fits, but the palette's transparent pen 6 does
    // not, and that alone fails the call.
    EXPECT_EQ(pal_ResolvePaletteArg(&four, c, 1, 0, 2, &depth, &pen, &tpen, &cycles, &count), ERR_PENRANGE);
    ObjectId none{99, nullptr};
    EXPECT_EQ(pal_ResolvePaletteArg(&none, c, 0, 0, 0, &depth, &pen, &tpen, &cycles, &count), ERR_FINDPALETTE);
}

TEST_F(PaletteLib, AddPaletteFailsWithoutLeftovers)
{
    uint32_t colors[256] = {};
    CycleRange cycles[2] = {{1, 1, 0, 1}, {2, 0, 1, 1}};
    int32_t failed = 0;
    // Each round lets a later allocation fail: the first, then the second, and so on. The loop
    // ends at the first success, when the call needs fewer than n allocations.
    for (uint32_t n = 1; n < 8; n++) {
        // The second member says whether the id is nil: 0 here, so the palette gets id 5. The {0,
        // 1} further down asks for an automatic id.
        IntegerOrNil id{5, 0};
        os_FailNthAlloc(n);
        int32_t e = pal_AddPalette(&id, colors, 1, -1, cycles, 2, 0, nullptr);
        // Turned off before the checks, so that the failure can hit nothing but pal_AddPalette.
        os_FailNthAlloc(0);
        if (e == 0)
            break;
        EXPECT_EQ(e, ERR_MEM);
        // The list must still be empty: a palette whose creation failed halfway may not stay
        // linked.
        EXPECT_EQ(pal_PaletteList, nullptr);
        failed++;
    }
    // Requires at least two failing rounds, so that the loop has really covered more than one
    // allocation.
    EXPECT_GE(failed, 2);
    IntegerOrNil id{0, 1};
    void *handle = nullptr;
    ASSERT_EQ(pal_AddPalette(&id, colors, 1, -1, nullptr, 0, 0, &handle), 0);
    EXPECT_NE(handle, nullptr);
    ObjectId automatic{0, handle};
    ASSERT_EQ(pal_DeletePalette(L, &automatic), 0);
    EXPECT_EQ(pal_DeletePalette(L, &automatic), ERR_FINDARRAY);
}

// Declared palettes as the applet holds them (big-endian), read from a memory file.
struct DeclaredPaletteFile {
    std::vector<uint8_t> bytes;
    // Appends the value with its highest byte first, shifting by 24, 16, 8 and 0.
    void u32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back(uint8_t(v >> s));
    }
    // Reads the record through a real file handle and returns the reader's code. The argument cut
    // shortens the file to that many bytes; by default the whole record is there.
    int32_t read(DeclaredObject *obj, size_t cut = SIZE_MAX)
    {
        const uint32_t size = uint32_t(cut < bytes.size() ? cut : bytes.size());
        char name[FILE_CHUNKNAME_SIZE];
        static uint8_t none;
        // An empty file still gets a valid address, that of a static byte.
        MemoryFile *mf = file_CreateMemoryFile(nullptr, "palette", 1, size ? bytes.data() : &none, size, name);
        EXPECT_NE(mf, nullptr);
        FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        int32_t e = pal_ReadDeclaredPalette(h, obj);
        // The handle goes first because it reads from the memory file that is freed next.
        file_Close(h);
        file_FreeMemoryFile(nullptr, mf);
        return e;
    }
};

TEST_F(PaletteLib, DeclaredPalettes)
{
    DeclaredPaletteFile own;
    // The record is the type, the transparent pen and one byte of depth, followed for own colours
    // by 2^depth colours: 4 + 4 + 1 + 16 = 25 bytes here.
    own.u32(uint32_t(PALETTE_OWNCOLORS));
    own.u32(2);
    own.bytes.push_back(2);
    for (uint32_t c : {0x112233u, 0x445566u, 0x778899u, 0xAABBCCu})
        own.u32(c);
    DeclaredObject obj{};
    obj.type = DECL_PALETTE;
    obj.id = 3;
    ASSERT_EQ(own.read(&obj), 0);
    auto *rec = static_cast<DeclaredPalette *>(obj.typeData);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, PALETTE_OWNCOLORS);
    EXPECT_EQ(rec->depth, 2);
    EXPECT_EQ(rec->transparentPen, 2);
    EXPECT_EQ(rec->colors[3], 0xAABBCCu);
    // Works in two steps: the reader leaves a DeclaredPalette in typeData, and this call makes the
    // palette from it under obj.id.
    ASSERT_EQ(pal_CreateDeclaredPalette(L, &obj), 0);
    PaletteNode *p = find(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->depth, 2);
    EXPECT_EQ(p->transparentPen, 2);
    EXPECT_EQ(p->colors[0], 0x112233u);
    EXPECT_EQ(p->colors[3], 0xAABBCCu);

    // Every cut of the record is a short read.
    for (size_t cut = 0; cut < own.bytes.size(); cut++) {
        DeclaredObject o{};
        EXPECT_EQ(own.read(&o, cut), ERR_READ) << cut;
        // A failed read leaves typeData null, so the caller has nothing to free.
        EXPECT_EQ(o.typeData, nullptr);
    }

    // A standard palette carries no colours; no transparent pen reads as none.
    DeclaredPaletteFile std_;
    std_.u32(uint32_t(PALETTE_EGA));
    std_.u32(0xFFFFFFFFu);
    std_.bytes.push_back(6);
    DeclaredObject o2{};
    o2.id = 4;
    ASSERT_EQ(std_.read(&o2), 0);
    ASSERT_EQ(pal_CreateDeclaredPalette(L, &o2), 0);
    EXPECT_EQ(find(4)->depth, 6);
    EXPECT_EQ(find(4)->transparentPen, -1);
    EXPECT_EQ(find(4)->colors[63], 0xFFFFFFu);

    // Own colours of a depth no palette has would run past the colours: refused.
    DeclaredPaletteFile deep;
    deep.u32(uint32_t(PALETTE_OWNCOLORS));
    deep.u32(0xFFFFFFFFu);
    deep.bytes.push_back(9);
    DeclaredObject o3{};
    EXPECT_EQ(deep.read(&o3), ERR_DEPTHRANGE);
    EXPECT_EQ(o3.typeData, nullptr);
    // Creating the palettes did not use up the records, so they are freed here.
    os_Free(obj.typeData);
    os_Free(o2.typeData);
}

TEST_F(PaletteLib, ConstantsAndRegistration)
{
    const ConstantRow *rows = pal_GetConstants();
    // Looks a constant up by name. The table ends with a row whose name is null, and a missing
    // name fails the test.
    auto value = [&](const char *name) {
        for (const ConstantRow *r = rows; r->name; r++)
            if (std::strcmp(r->name, name) == 0)
                return r->number;
        ADD_FAILURE() << name;
        return 0.0;
    };
    EXPECT_EQ(value("PALETTE"), 62);
    EXPECT_EQ(value("NOPEN"), 4294967295.0);
    EXPECT_EQ(value("PALETTE_DEFAULT"), -1000);
    EXPECT_EQ(value("PALETTE_MONOCHROME"), -985);
    EXPECT_EQ(value("ATTRCYCLE"), 106);
    bool found = false;
    // Registering the library also adds the palette type to the object registry, which is searched
    // here as a linked list.
    for (const ObjectTypeRecord *t = obj_GetTypeRegistry(); t; t = t->next)
        if (t->typeId == OBJ_PALETTE) {
            found = true;
            EXPECT_STREQ(t->name, "Palettes");
        }
    EXPECT_TRUE(found);
}

}  // namespace
