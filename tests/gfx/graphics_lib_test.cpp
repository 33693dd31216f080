// The graphics library's state and services: the initialiser's tables and buffers, colours that
// depend on the screen, the random colours, save options, declared images handed to their load
// commands and the defaults of display descriptions.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "display/disp_desc.h"
#include "gfx/gfx_declared.h"
#include "gfx/gfx_style.h"
#include "text/txt.h"
#include "gfx/graphics_lib.h"
#include "gfx/os_pixmap.h"
#include "gfx_fixture.h"
#include "gfx_style_fixture.h"
#include "image/brush/brush.h"
#include "support/command_call.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

using namespace gfxtest;

namespace {

// Fixture that gives each test a VM state of its own and a newly initialised graphics library.
// Tests reach the commands through invoke or call, and both leave the VM stack empty, so the next
// command finds its arguments from index 1 on.
struct GraphicsLib : ::testing::Test {
    VMState *L = nullptr;
    // The order matters: the state must exist before the constants can be registered in it, and
    // graphics_Init runs with the globals table on top of the stack. Whatever is left on the stack
    // is dropped afterwards, because the tests count stack indices from 1.
    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "graphics", graphics_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(graphics_Init(L), 0);
        vm_SetTop(L, 0);
    }
    // Display format, library state and draw styles live outside the VM state and would leak into
    // the next test, so each is put back here. The library state and the registry are released
    // while the VM state is still open.
    void TearDown() override
    {
        os_SetDisplayFormat(-1);
        graphics_FreeState();
        plr_FreeLibraryRegistry();
        vm_CloseState(L);
        gfx_ResetDrawStyles();
    }

    // Runs the command with the pushed arguments: the raised status, the returned code and the
    // results left in results (a table is read by the caller through check).
    struct Result {
        // The two ways to fail are kept apart: raised is the status of an error thrown out of the
        // command, code is what the command returned normally. A test has to check the right one,
        // since the same error number can arrive either way.
        int raised = 0, code = 0, count = 0;
    };
    // The results are on the stack only while check runs, starting at index 1, and are gone when
    // invoke returns. A table result therefore has to be read inside check. An ASSERT in check
    // leaves only that lambda, not the test.
    Result invoke(const char *name, const std::function<void()> &push,
                  const std::function<void(VMState *, int)> &check = nullptr)
    {
        const mvtest::CommandStatus st = mvtest::CallCommand(L, name, push);
        Result r;
        r.raised = st.raised;
        r.code = st.returned;
        r.count = st.results;
        // After a raised error there are no results to look at, so check is skipped and
        // expectations inside it do not run. A test that relies on them should also know that the
        // command did not raise.
        if (check && !r.raised)
            check(L, r.count);
        vm_SetTop(L, 0);
        return r;
    }
    // The command's returned code and its first result as a number.
    std::pair<int, double> call(const char *name, std::vector<double> args)
    {
        // The value -1 stands for "no result", which is why the Collision cases with an unknown
        // brush expect -1 next to their error code.
        double first = -1;
        Result r = invoke(
            name,
            [&] {
                for (double a : args)
                    vm_PushNumber(L, a);
            },
            [&](VMState *S, int n) { first = n >= 1 ? vm_ToNumber(S, 1) : -1; });
        // A raised error counts as a test failure here, so commands that are expected to raise go
        // through invoke instead.
        EXPECT_EQ(r.raised, 0) << name;
        return {r.code, first};
    }
};

}  // namespace

// Checks the state that SetUp's graphics_Init leaves behind, without calling any command: both
// angle tables, the layer rectangle buffer, the static display and the style defaults.
TEST_F(GraphicsLib, InitialiserSetsUpTablesBuffersAndStyles)
{
    // Entry i is of (360 - a) degrees: a = i up to 360, then -90, -180, -270.
    for (int32_t i = 0; i < GFX_TRIGTABLE_SIZE; i++) {
        // Entries past 360 hold the negative quarter turns. For i = 361, a is -90, so the angle is
        // 360 + 90 = 450 degrees with sine 1; for i = 90 it is 270 degrees with sine -1. The two
        // checks after the loop state these values outright.
        const double a = i <= 360 ? i : i == 361 ? -90 : i == 362 ? -180 : -270;
        ASSERT_DOUBLE_EQ(gfx_SinTable[i], std::sin((360.0 - a) * M_PI / 180.0)) << i;
        ASSERT_DOUBLE_EQ(gfx_CosTable[i], std::cos((360.0 - a) * M_PI / 180.0)) << i;
    }
    EXPECT_NEAR(gfx_SinTable[90], -1.0, 1e-15);  // a quarter turn clockwise on the screen
    EXPECT_NEAR(gfx_SinTable[361], 1.0, 1e-15);
    ASSERT_NE(gfx_LayerRectList.entries, nullptr);
    EXPECT_EQ(gfx_LayerRectList.count, 0);
    EXPECT_EQ(gfx_LayerRectList.capacity, 1024);
    // Writes the last entry that the capacity promises, so a buffer allocated too small shows up
    // under a memory checker even though count is still 0.
    gfx_LayerRectList.entries[1023] = {1, 2, 3, 4};  // the room is there (ASan would tell)
    ASSERT_NE(gfx_StaticDisplay, nullptr);
    EXPECT_EQ(gfx_StaticDisplay->selection.targetType, SELTARGET_PIXELS);
    EXPECT_EQ(gfx_StaticDisplay->selection.pixels, nullptr);
    EXPECT_EQ(gfx_ShapeStyle.formStyle, NORMAL);
    EXPECT_EQ(gfx_ShapeStyle.outlineThickness, 1);
    EXPECT_EQ(gfx_TextStyle.color, 0xFFFFFFu);
    EXPECT_EQ(gfx_DefaultTransform.scaleX, 1.0);
}

// A failed initialisation must leave nothing half built: both pointers are null afterwards,
// whichever of the two allocations failed.
TEST_F(GraphicsLib, InitialiserReportsAFailedAllocation)
{
    // With n = 2 the first allocation succeeds and the second fails, so the null checks below also
    // prove that the first buffer was released and its pointer cleared.
    for (uint32_t n : {1u, 2u}) {
        // SetUp has already initialised the library, so that state goes first. On the second pass,
        // and again in TearDown, this call meets the state after a failed initialisation and has
        // to cope with null pointers.
        graphics_FreeState();
        os_FailNthAlloc(n);
        EXPECT_EQ(graphics_Init(L), ERR_MEM) << n;
        os_FailNthAlloc(0);
        EXPECT_EQ(gfx_LayerRectList.entries, nullptr);
        EXPECT_EQ(gfx_StaticDisplay, nullptr);
    }
}

// GetRealColor answers with the colour as the screen can show it: the low bits that the display
// format cannot hold are cleared.
TEST_F(GraphicsLib, RealColorFollowsTheScreensDepth)
{
    struct Case {
        int32_t format;
        uint32_t color, shown;
    };
    // Worked case for 16 bits, 0x80123456: red 0x12 keeps five bits and becomes 0x10, green 0x34
    // keeps six and stays 0x34, blue 0x56 keeps five and becomes 0x50, giving 0x103450. With 15
    // bits green keeps five as well, so white turns into 0xF8F8F8. The 32-bit format returns even
    // the top byte unchanged.
    const Case cases[] = {
        {-1, 0xFFFFFF, 0xFFFFFF},               // no display format yet: 32 bits
        {PIXFMT_RGB16_SWAP, 0xFFFFFF, 0xF8FCF8}, // 16 bits
        {PIXFMT_RGB15, 0xFFFFFF, 0xF8F8F8},      // 15 bits
        {PIXFMT_RGB16, 0x80123456, 0x103450},    // the top byte goes too
        {PIXFMT_BGRA32, 0x80123456, 0x80123456},
        {PIXFMT_RGB24, 0x123457, 0x123457},
    };
    for (const Case &c : cases) {
        // The format is global state that the command reads, so it is set before each call;
        // TearDown returns it to -1.
        os_SetDisplayFormat(c.format);
        auto [code, v] = call("GetRealColor", {double(c.color)});
        EXPECT_EQ(code, 0);
        EXPECT_EQ(uint32_t(v), c.shown) << c.format;
    }
}

// Predicts each table index from the same random sequence that the command will use. This holds
// only as long as one GetRandomColor call takes exactly one drand48 value.
TEST_F(GraphicsLib, RandomColorsComeFromTheTableByDrand48)
{
    // The first eight table entries. Draws that land further on are checked only for the form of
    // their channels.
    const uint32_t first[8] = {0xCCCCCC, 0x000000, 0xFFFFFF, 0x888888, 0xAA2200, 0xDD5500, 0xEEBB00, 0x008800};
    for (long seed : {1L, 77L, 123456L}) {
        // The generator is seeded twice with the same value: first to note the 50 draws, then to
        // rewind it so that the command meets the same numbers in the same order.
        srand48(seed);
        std::vector<double> draws;
        for (int i = 0; i < 50; i++)
            draws.push_back(drand48());
        srand48(seed);
        for (double d : draws) {
            // drand48 lies in 0 up to but not including 1, so the index runs from 0 to 245. A draw
            // of 0.02 gives 4.92, cut to 4, and the expected colour is 0xAA2200.
            const int32_t index = int32_t(d * 246);
            auto [code, v] = call("GetRandomColor", {});
            ASSERT_EQ(code, 0);
            const uint32_t c = uint32_t(v);
            // Every channel is a 4-bit value times 17.
            for (int s = 0; s <= 16; s += 8)
                ASSERT_EQ(((c >> s) & 255) % 17, 0u) << std::hex << c;
            if (index < 8) {
                EXPECT_EQ(c, first[index]);
            }
        }
    }
}

// Covers the forms the options argument can take (a number, nil, absent, a table) and the range
// check on the depth, whether it is given directly or derived from a number of colours.
TEST_F(GraphicsLib, SaveOptions)
{
    // The starting values double as the caller's defaults: an option that is not given must leave
    // its field as it was, so quality stays 90 and depth stays 8. The odd values such as -5 and 7
    // make it visible when a field was written.
    struct Result {
        int32_t rc = -1, format = -5, quality = 90, depth = 8, dither = -5;
        uint32_t fill = 7;
        char adapter[256] = "";
        UserTag *tags = nullptr;
    };
    // Reads the options at base + 1 even if push added nothing, which is how an omitted argument
    // is tested. The stack is cut back to base afterwards, so reads can follow one another.
    auto read = [&](const std::function<void()> &push) {
        Result r;
        const int base = vm_GetTop(L);
        push();
        r.rc = gfx_ReadSaveOptions(L, base + 1, &r.format, &r.fill, &r.quality, &r.depth, &r.dither, r.adapter, &r.tags);
        vm_SetTop(L, base);
        return r;
    };
    // A plain number in place of a table is taken as the quality.
    Result r = read([&] { vm_PushNumber(L, 55); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.quality, 55);
    r = read([&] { vm_PushNil(L); });
    EXPECT_EQ(r.quality, 90);
    r = read([] {});
    EXPECT_EQ(r.quality, 90);
    EXPECT_EQ(r.depth, 8);
    r = read([&] {
        vm_NewTable(L);
        setNum(L, "format", 2);
        // The largest 32-bit value must arrive as 0xFFFFFFFF, which it would not if it were forced
        // through a signed 32-bit integer.
        setNum(L, "fillcolor", 4294967295.0);
        setNum(L, "quality", 70);
        setNum(L, "dither", 1);
        setNum(L, "depth", 4);
        // Longer than the 256-byte field on purpose: 255 characters are kept and the last byte is
        // left for the terminator.
        setStr(L, "adapter", std::string(300, 'a'));
        setTable(L, "usertags", [&] { setNum(L, "Level", 3); });
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.format, 2);
    EXPECT_EQ(r.fill, 0xFFFFFFFFu);
    EXPECT_EQ(r.quality, 70);
    EXPECT_EQ(r.dither, 1);
    EXPECT_EQ(r.depth, 4);
    EXPECT_EQ(std::strlen(r.adapter), 255u);
    // The tag list belongs to the caller once the read has succeeded, so the test frees it after
    // looking at the first name.
    ASSERT_NE(r.tags, nullptr);
    EXPECT_STREQ(r.tags->name, "Level");
    aux_FreeUserTags(r.tags);
    // "colors" picks the smallest depth that holds them.
    struct Colors {
        double colors;
        int32_t rc, depth;
    };
    // The depth is the smallest n with 2 to the power n not below the count, and at least 1. 16
    // fits in 4 bits, 17 needs 5, and 0 still gives 1. For 257 the result is 9, which is stored
    // even though the call returns ERR_DEPTHRANGE.
    for (Colors c : {Colors{2, 0, 1}, Colors{3, 0, 2}, Colors{16, 0, 4}, Colors{17, 0, 5}, Colors{256, 0, 8},
                     Colors{257, ERR_DEPTHRANGE, 9}, Colors{0, 0, 1}}) {
        r = read([&] {
            vm_NewTable(L);
            setNum(L, "colors", c.colors);
        });
        EXPECT_EQ(r.rc, c.rc) << c.colors;
        EXPECT_EQ(r.depth, c.depth) << c.colors;
    }
    // Valid depths are 1 to 8. A depth outside them ends the read with the adapter still empty,
    // although the table names one.
    for (int32_t d : {0, 9, -1}) {
        r = read([&] {
            vm_NewTable(L);
            setNum(L, "depth", d);
            setStr(L, "adapter", "kept out");
        });
        EXPECT_EQ(r.rc, ERR_DEPTHRANGE) << d;
        EXPECT_STREQ(r.adapter, "");
    }
}

// ---------------------------------------------------------------------------------------------
// Declared images

namespace {

// What the last load command was given. Option values are kept as text so that a whole set can be
// compared with one map.
struct Recorded {
    std::string command;
    double id = 0;
    std::string file;
    std::map<std::string, std::string> options;
};
// Global because recordLoad is a plain VM function with no access to the fixture. Each load
// overwrites it, so it must be read before the next command is called.
Recorded g_recorded;

// Numbers are written without needless digits (0.5 stays "0.5", 0xFF00FF becomes "16711935").
// Strings keep quotes around them, so the number 1 and the string "1" do not compare equal.
std::string valueText(VMState *L, int index)
{
    switch (vm_Type(L, index)) {
    case VT_NUMBER: {
        char b[64];
        std::snprintf(b, sizeof b, "%.14g", vm_ToNumber(L, index));
        return b;
    }
    case VT_STRING: return std::string("\"") + vm_ToString(L, index) + "\"";
    case VT_TABLE: return "table";
    default: return "?";
    }
}

// Takes the place of the real load commands and expects the object's id, the file name and the
// options table as arguments 1 to 3. It only notes them and returns no results, so no image file
// is needed.
int recordLoad(VMState *L)
{
    g_recorded = Recorded{};
    g_recorded.id = vm_ToNumber(L, 1);
    g_recorded.file = vm_ToString(L, 2);
    // A nil key starts the walk over the table. Each step leaves a key and its value on the stack;
    // only the value is popped, because vm_Next needs the key to find the following entry.
    vm_PushNil(L);
    while (vm_Next(L, 3)) {
        g_recorded.options[vm_ToString(L, -2)] = valueText(L, -1);
        vm_Pop(L, 1);
    }
    return 0;
}

// Puts recordLoad into the globals under the four lower-case command names, after the base SetUp
// has created the state. gfx_CallDeclaredImageCommand then ends up in recordLoad instead of
// loading anything.
struct DeclaredImages : GraphicsLib {
    void SetUp() override
    {
        GraphicsLib::SetUp();
        for (const char *name : {"loadbrush", "loadbgpic", "loadanim", "loadsprite"}) {
            vm_PushCString(L, name);
            vm_PushCClosure(L, recordLoad, 0);
            vm_SetTable(L, VM_GLOBALSINDEX);
        }
    }
    // Everything is zero except extra1, where -1 means that no transparent colour was declared; a
    // zero there would be the colour black.
    DeclaredObject object(uint32_t type, uint32_t id)
    {
        DeclaredObject o;
        std::memset(static_cast<void *>(&o), 0, sizeof o);
        o.type = type;
        o.id = id;
        o.extra1 = uint32_t(-1);
        return o;
    }
};

}  // namespace

// Sets every option a brush declaration can pass here and compares the complete map, so an
// unexpected extra key fails as surely as a missing one.
TEST_F(DeclaredImages, BrushOptionsFromTheDeclaration)
{
    DeclaredObject o = object(DECL_BRUSH, 4);
    o.extra1 = 0xFF00FF;
    // The low bits are load flags and the top byte carries the transparent pen, here 7. Although
    // the flag for loading the transparency is set, the expected map has no "loadtransparency":
    // the explicit colour in extra1 takes its place.
    o.extra2 = DECLIMG_LOADALPHA | DECLIMG_LOADTRANSPARENCY | DECLIMG_LOADPALETTE | DECLIMG_TRANSPARENTPEN | 0x07000000;
    char name[] = "Logo";
    o.name = name;
    std::strcpy(o.loader, "png");
    std::strcpy(o.adapter, "inbuilt");
    DeclaredImageDesc d{};
    d.width = 64, d.height = 32, d.x = 1, d.y = 2;
    d.globalAlpha = 128;
    d.cache = 1, d.cacheAlpha = 1, d.cachedLoad = 1;
    d.hardware = 1, d.scaleWidth = 100, d.scaleHeight = 50, d.smoothScale = 1, d.display = 2;
    // Only the address is stored, so d has to outlive the calls, and the later changes to d take
    // effect without setting typeData again.
    o.typeData = &d;
    uint32_t release = 1;
    ASSERT_EQ(gfx_CallDeclaredImageCommand(L, "LoadBrush", "logo.png", &o, &release), 0);
    EXPECT_EQ(g_recorded.id, 4);
    EXPECT_EQ(g_recorded.file, "logo.png");
    const std::map<std::string, std::string> want = {
        {"transparency", "16711935"}, {"loadalpha", "1"},     {"loadpalette", "1"},     {"transparentpen", "7"},
        {"width", "64"},              {"height", "32"},       {"x", "1"},               {"y", "2"},
        {"globalalpha", "128"},       {"hardware", "1"},      {"scalewidth", "100"},    {"scaleheight", "50"},
        {"smoothscale", "1"},         {"display", "2"},       {"__cache", "\"Logo\""},  {"__cachealpha", "1"},
        {"__cachedload", "\"Logo\""}, {"loader", "\"png\""}, {"adapter", "\"inbuilt\""},
    };
    EXPECT_EQ(g_recorded.options, want);
    EXPECT_EQ(release, 1u);
    // Without a transparent colour, global alpha or display, those keys stay out; load flag 2 alone
    // asks for the transparency.
    o.extra1 = uint32_t(-1);
    o.extra2 = DECLIMG_LOADTRANSPARENCY;
    d.globalAlpha = -1, d.display = 0, d.cache = 0, d.cachedLoad = 0;
    ASSERT_EQ(gfx_CallDeclaredImageCommand(L, "LoadBrush", "logo.png", &o, &release), 0);
    for (const char *k : {"transparency", "loadalpha", "globalalpha", "display", "__cache", "__cachedload"})
        EXPECT_EQ(g_recorded.options.count(k), 0u) << k;
    EXPECT_EQ(g_recorded.options["loadtransparency"], "1");
}

// One description serves both kinds of object, which shows that the object's type decides which of
// its fields are passed on. The global alpha of 9 is set but must not reach the anim.
TEST_F(DeclaredImages, AnimsAndSpritesGetTheirFrameOptions)
{
    DeclaredImageDesc d{};
    d.frames = 8, d.fpr = 4, d.fromDisk = 1, d.skipLoopFrames = 1, d.deinterlace = 2, d.globalAlpha = 9;
    DeclaredObject anim = object(DECL_ANIM, 2);
    anim.typeData = &d;
    uint32_t release = 1;
    ASSERT_EQ(gfx_CallDeclaredImageCommand(L, "LoadAnim", "a.gif", &anim, &release), 0);
    EXPECT_EQ(g_recorded.options["frames"], "8");
    EXPECT_EQ(g_recorded.options["fpr"], "4");
    EXPECT_EQ(g_recorded.options["fromdisk"], "1");
    EXPECT_EQ(g_recorded.options["skiploopframes"], "1");
    EXPECT_EQ(g_recorded.options["deinterlace"], "2");
    EXPECT_EQ(g_recorded.options.count("globalalpha"), 0u);
    EXPECT_EQ(release, 1u);  // read from a file of its own
    // Read from disk out of the applet's own data: the applet must stay.
    anim.dataSize = 100;
    // With data of its own in the applet (dataSize 100) and fromDisk set, the anim still reads
    // from the applet later, so the call clears release. Without that data, release kept its 1.
    ASSERT_EQ(gfx_CallDeclaredImageCommand(L, "LoadAnim", "a.gif", &anim, &release), 0);
    EXPECT_EQ(release, 0u);

    DeclaredObject sprite = object(DECL_SPRITE, 3);
    sprite.typeData = &d;
    sprite.dataSize = 100;
    // The previous call cleared the flag, so it is set again to show that a sprite leaves it
    // alone. The sprite has the same fromDisk and dataSize as the anim, but gets no "fromdisk"
    // option.
    release = 1;
    ASSERT_EQ(gfx_CallDeclaredImageCommand(L, "LoadSprite", "s.png", &sprite, &release), 0);
    EXPECT_EQ(g_recorded.options["frames"], "8");
    EXPECT_EQ(g_recorded.options.count("fromdisk"), 0u);
    EXPECT_EQ(release, 1u);
}

// The fields of all fill styles are filled in at once and only fillStyle changes from case to
// case. Each expected map thus shows that keys of the other styles stay out, and that FILLNONE
// sends not even "fillstyle".
TEST_F(DeclaredImages, BGPicFillOptionsByStyle)
{
    DeclaredBGPicDesc d{};
    d.scaleWidth = 800, d.scaleHeight = 600, d.smoothScale = 1;
    DeclaredObject o = object(DECL_BGPIC, 1);
    o.typeData = &d;
    uint32_t release = 1;
    struct Case {
        int32_t style;
        std::map<std::string, std::string> keys;  // besides the three scale keys
    };
    d.fillColor = 0x123456;
    d.fillPen = 3;
    d.textureBrush = 5, d.textureX = 6, d.textureY = 7;
    // Supplies the centre, balance, border and angle values that the gradient case expects; only
    // the style and the two colours are changed afterwards.
    gfx_InitGradient(&d.gradient, 0);
    d.gradient.style = RADIAL;
    d.gradient.startColor = 1;
    d.gradient.endColor = 2;
    const Case cases[] = {
        {FILLNONE, {}},
        {FILLCOLOR, {{"fillstyle", "1"}, {"fillcolor", "1193046"}, {"fillpen", "3"}}},
        {FILLTEXTURE, {{"fillstyle", "3"}, {"texturebrush", "5"}, {"texturex", "6"}, {"texturey", "7"}}},
        {FILLGRADIENT,
         {{"fillstyle", "2"}, {"gradientstyle", "3"}, {"gradientstartcolor", "1"}, {"gradientendcolor", "2"},
          {"gradientangle", "0"}, {"gradientcenterx", "0.5"}, {"gradientcentery", "0.5"}, {"gradientbalance", "0.5"},
          {"gradientborder", "0"}}},
    };
    for (const Case &c : cases) {
        d.fillStyle = c.style;
        ASSERT_EQ(gfx_CallDeclaredImageCommand(L, "LoadBGPic", "bg.png", &o, &release), 0);
        std::map<std::string, std::string> want = c.keys;
        want["scalewidth"] = "800";
        want["scaleheight"] = "600";
        want["smoothscale"] = "1";
        EXPECT_EQ(g_recorded.options, want) << c.style;
    }
}

TEST_F(DeclaredImages, TheCommandNameIsLowerCasedInACopy)
{
    DeclaredObject o = object(DECL_BRUSH, 1);
    const char *literal = "LOADBRUSH";  // may lie in read-only memory
    uint32_t release = 1;
    EXPECT_EQ(gfx_CallDeclaredImageCommand(L, literal, "f", &o, &release), 0);
    EXPECT_STREQ(literal, "LOADBRUSH");
    EXPECT_EQ(g_recorded.id, 1);
    // A name too long for the lower-cased copy is refused with ERR_WRONGUSAGE rather than cut
    // short, as a shortened name could match another command.
    const std::string tooLong(200, 'x');
    EXPECT_EQ(gfx_CallDeclaredImageCommand(L, tooLong.c_str(), "f", &o, &release), ERR_WRONGUSAGE);
    // The stack must be level after the successful call and after the refused one.
    EXPECT_EQ(vm_GetTop(L), 0);
}

// Needs no VM state, so it is a plain test without the fixture.
TEST(DisplayDescDefaults, AFreshDescriptionAndOverride)
{
    DisplayDesc d;
    // Fills the structure with a non-zero pattern first. A field that the initialiser forgets then
    // reads as garbage instead of passing as a zero by luck.
    std::memset(static_cast<void *>(&d), 0x5A, sizeof d);
    gfx_InitDisplayDesc(&d);
    EXPECT_STREQ(d.title, "Marivelle");
    EXPECT_EQ(d.title[9], 0);
    // The same number as the script constant "center", so a new display is centred unless told
    // otherwise.
    EXPECT_EQ(d.x, -100000);
    EXPECT_EQ(d.y, -100000);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    EXPECT_EQ(d.scaleFactor, 1.0);
    EXPECT_EQ(d.fillStyle, FILLCOLOR);
    EXPECT_EQ(d.gradient.style, uint32_t(LINEAR));
    EXPECT_EQ(d.gradient.stopCount, 0);
    EXPECT_EQ(d.gradient.angle, 0);
    EXPECT_EQ(d.gradient.centerX, 0.5);
    EXPECT_EQ(d.gradient.centerY, 0.5);
    EXPECT_EQ(d.gradient.balance, 0.5);
    EXPECT_EQ(d.gradient.border, 0.0);
    EXPECT_EQ(d.orientation, 0);
    EXPECT_EQ(d.menu, -1);
    EXPECT_EQ(d.flags, 0u);
    EXPECT_EQ(d.bgpic, 0);
    EXPECT_EQ(d.mode.mode, 1);
    EXPECT_EQ(d.mode.screenWidth, 0);
    EXPECT_EQ(d.mode.desktop, 0u);
    EXPECT_EQ(d.mode.backfill.kind, 0u);
    EXPECT_EQ(d.mode.backfill.startColor, -1);
    EXPECT_EQ(d.mode.backfill.endColor, -1);
    EXPECT_EQ(d.mode.backfill.pictureX, -100000);
    EXPECT_EQ(d.mode.backfill.pictureY, -100000);
    EXPECT_EQ(d.mode.backfill.transparency, -1);
    EXPECT_EQ(d.xServer[0], 0);

    DisplayModeSpec o;
    // The override has an initialiser of its own, so it gets the same fill pattern and its own
    // checks.
    std::memset(static_cast<void *>(&o), 0x5A, sizeof o);
    gfx_InitDisplayOverride(&o);
    EXPECT_EQ(o.mode, 1);
    EXPECT_EQ(o.screenDepth, 0);
    EXPECT_EQ(o.backfill.transparency, -1);
}

// ---------------------------------------------------------------------------------------------
// Commands whose errors raise, and results that are tables

namespace {

struct GraphicsCommands : GraphicsLib {
    // Reads one key of a table result and leaves the stack as it was. A missing key gives -12345,
    // so it cannot be mistaken for a stored 0. The index t must count from the bottom, because the
    // key is pushed before the table is accessed.
    static double field(VMState *L, int t, const char *key)
    {
        vm_PushCString(L, key);
        vm_GetTable(L, t);
        const double v = vm_Type(L, -1) == VT_NIL ? -12345 : vm_ToNumber(L, -1);
        vm_Pop(L, 1);
        return v;
    }
};

}  // namespace

// Calls each command with one argument too few and one too many. Plain numbers are enough, even
// for commands that want a table, because the count is checked before the argument types.
TEST_F(GraphicsCommands, ArgumentCountsRaise)
{
    struct Count {
        const char *command;
        int min, max;  // max -1: no upper bound
    };
    const Count counts[] = {
        {"Red", 1, 1},          {"Green", 1, 1},        {"Blue", 1, 1},          {"GetRealColor", 1, 1},
        {"SetLineWidth", 1, 1}, {"SetDrawTagsDefault", 1, 1}, {"ARGB", 2, 2},    {"RGB", 3, 3},
        {"MixRGB", 3, 3},       {"Matrix2D", 3, 3},     {"TransformPoint", 3, 3}, {"Intersection", 8, 8},
        {"SetFormStyle", 1, 4}, {"SetFillStyle", 1, 6}, {"TransformBox", 5, 8},  {"IsPicture", 1, 2},
        {"Collision", 3, -1},   {"GetLineWidth", 0, 0}, {"GetFormStyle", 0, 0},  {"GetFillStyle", 0, 0},
        {"GetRandomColor", 0, 0},
    };
    for (const Count &c : counts) {
        // Builds the function that pushes n arguments. The inner lambda copies n, since it runs
        // only after the outer one has returned.
        auto push = [&](int n) {
            return [this, n] {
                for (int i = 0; i < n; i++)
                    vm_PushNumber(L, 1);
            };
        };
        // A command that takes no arguments cannot be given too few, and one without an upper
        // bound cannot be given too many, so those halves are skipped.
        if (c.min > 0) {
            EXPECT_EQ(invoke(c.command, push(c.min - 1)).raised, ERR_MISSINGPARAMTR) << c.command;
        }
        if (c.max >= 0) {
            EXPECT_EQ(invoke(c.command, push(c.max + 1)).raised, ERR_TOOMANYARGS) << c.command;
        }
    }
    EXPECT_EQ(invoke("Collision", [&] {
                  for (int i = 0; i < 12; i++)  // BOX reads eight, the rest are not looked at
                      vm_PushNumber(L, 14);
              }).raised,
              0);
}

// Brushes collide where their visible pixels meet, placed where the script says: masks, pen
// planes with their transparent pen, and a box without shape.
TEST_F(GraphicsCommands, BrushesCollideByTheirVisiblePixels)
{
    // The nodes are local but get linked into the library's brush list, so they have to be taken
    // out again before the test ends.
    BrushNode upper{}, lower{}, pens{}, plain{};
    // Above the anti-diagonal, and the anti-diagonal with what lies below it: the boxes meet at
    // every offset tried, the shapes only once the lower one moves left or up.
    upper.header.id = 1, upper.width = 4, upper.height = 4, upper.transparentColor = -1;
    upper.bitmaps.mask = maskOf({"111.", "11..", "1...", "...."});
    lower.header.id = 2, lower.width = 4, lower.height = 4, lower.transparentColor = 0x123456;
    lower.bitmaps.mask = maskOf({"...1", "..11", ".111", "1111"});
    // Pen 5 is transparent: only the left column shows.
    pens.header.id = 3, pens.width = 2, pens.height = 2, pens.transparentColor = 5;
    // Row by row the pens are 1, 5 and 2, 5, so column 1 holds only the transparent pen. For a pen
    // brush transparentColor is a pen number, not a colour.
    pens.bitmaps.pens = planeWith(BITMAP_PENS, 2, 2, {1, 5, 2, 5});
    plain.header.id = 4, plain.width = 3, plain.height = 3, plain.transparentColor = -1;
    for (BrushNode *n : {&upper, &lower, &pens, &plain})
        brush_AppendNode(n);
    struct Case {
        std::vector<double> args;
        int code;
        double result;
    };
    // Kind 3 takes id, x, y for each of two brushes; kind 46 takes one brush and then a box as x,
    // y, width, height. In the second case the lower brush moves one to the left, its top right
    // pixel lands on (2,0), and that pixel is set in the upper brush, so they collide.
    const Case cases[] = {
        {{3, 1, 0, 0, 2, 0, 0}, 0, 0},
        {{3, 1, 0, 0, 2, -1, 0}, 0, 1},
        {{3, 1, 0, 0, 2, 0, -1}, 0, 1},
        {{3, 2, 10, 10, 1, 10, 10}, 0, 0},
        {{3, 1, 0, 0, 2, 4, 0}, 0, 0},  // side by side
        {{3, 3, 0, 0, 4, 1, 0}, 0, 0},  // the plain brush covers only the transparent column
        {{3, 3, 0, 0, 4, 0, 1}, 0, 1},
        {{3, 4, 5, 5, 4, 7, 7}, 0, 1},  // no mask: the whole rectangle
        {{46, 1, 0, 0, 3, 3, 1, 1}, 0, 0},
        {{46, 1, 0, 0, 2, 0, 1, 1}, 0, 1},
        {{46, 2, 0, 0, 0, 0, 2, 2}, 0, 0},
        {{46, 2, 0, 0, 0, 0, 3, 3}, 0, 1},
        {{46, 3, 0, 0, 1, 0, 5, 5}, 0, 0},
        {{46, 3, 10, 20, 10, 21, 1, 1}, 0, 1},
        {{3, 1, 0, 0, 9, 0, 0}, ERR_FINDBRUSH, -1},
        {{46, 9, 0, 0, 0, 0, 1, 1}, ERR_FINDBRUSH, -1},
    };
    for (const Case &c : cases) {
        auto [code, result] = call("Collision", c.args);
        EXPECT_EQ(code, c.code) << c.args[0] << " " << c.args[1] << " " << c.args[4];
        EXPECT_EQ(result, c.result) << c.args[0] << " " << c.args[1] << " " << c.args[4] << " " << c.args[5];
    }
    // Unlink first, then free the masks and the pen plane, so that the list never holds a brush
    // whose bitmaps are gone. The test made these bitmaps and has to release them itself.
    for (BrushNode *n : {&upper, &lower, &pens, &plain})
        brush_RemoveNode(n);
    gfx_FreeMask(upper.bitmaps.mask);
    gfx_FreeMask(lower.bitmaps.mask);
    gfx_FreePenPlane(pens.bitmaps.pens);
}

TEST_F(GraphicsCommands, MatricesPointsAndBoxes)
{
    // Matrix2D turns counter-clockwise on the screen; TransformPoint applies it.
    invoke("Matrix2D", [&] { vm_PushNumber(L, 2); vm_PushNumber(L, 3); vm_PushNumber(L, 0); },
           [](VMState *S, int n) {
               ASSERT_EQ(n, 1);
               EXPECT_EQ(field(S, 1, "sx"), 2);
               EXPECT_EQ(field(S, 1, "rx"), 0);
               EXPECT_EQ(field(S, 1, "ry"), 0);
               EXPECT_EQ(field(S, 1, "sy"), 3);
           });
    // With rx = -1 and ry = 1 the point (1,0) goes to (0,-1), which is upwards on a screen whose y
    // axis points down, hence counter-clockwise.
    invoke("Matrix2D", [&] { vm_PushNumber(L, 1); vm_PushNumber(L, 1); vm_PushNumber(L, 90); },
           [](VMState *S, int) {
               EXPECT_NEAR(field(S, 1, "sx"), 0, 1e-12);
               EXPECT_NEAR(field(S, 1, "rx"), -1, 1e-12);
               EXPECT_NEAR(field(S, 1, "ry"), 1, 1e-12);
           });
    auto point = [&](double x, double y, const std::function<void()> &matrix, double wx, double wy) {
        invoke("TransformPoint", [&] { vm_PushNumber(L, x); vm_PushNumber(L, y); vm_NewTable(L); matrix(); },
               [&](VMState *S, int n) {
                   ASSERT_EQ(n, 2);
                   EXPECT_EQ(vm_ToNumber(S, 1), wx);
                   EXPECT_EQ(vm_ToNumber(S, 2), wy);
               });
    };
    point(1, 0, [&] { setNum(L, "sx", 2); }, 2, 0);
    // The new x is sx*x + ry*y = 3 + 10 = 13 and the new y is rx*x + sy*y = 30 - 5 = 25. The
    // unequal factors would expose swapped rx and ry.
    point(3, 5, [&] { setNum(L, "sx", 1); setNum(L, "ry", 2); setNum(L, "rx", 10); setNum(L, "sy", -1); }, 13, 25);
    // Boxes: relative ones turn around their anchor and move by x, y; absolute ones around 0, 0.
    auto box = [&](std::vector<double> args, const std::function<void()> &matrix, std::vector<double> want) {
        invoke("TransformBox",
               [&] {
                   for (size_t i = 0; i < 4; i++)
                       vm_PushNumber(L, args[i]);
                   vm_NewTable(L);
                   matrix();
                   for (size_t i = 4; i < args.size(); i++)
                       vm_PushNumber(L, args[i]);
               },
               [&](VMState *S, int n) {
                   ASSERT_EQ(n, 4);
                   for (int i = 0; i < 4; i++)
                       EXPECT_NEAR(vm_ToNumber(S, i + 1), want[i], 1e-9) << i;
               });
    };
    auto scale2 = [&] { setNum(L, "sx", 2); setNum(L, "sy", 2); };
    // Without a flag the box is relative and anchored at its top left corner, so the position
    // stays. The size comes out as scaled size plus one: 4*2 + 1 = 9 and 3*2 + 1 = 7.
    box({10, 20, 4, 3}, scale2, {10, 20, 9, 7});
    // The anchor is the middle, 2 and 1.5 into the box. Doubling moves the left edge to 10 + 2 - 4
    // = 8 and the top edge to 20 + 1.5 - 3 = 18.5.
    box({10, 20, 4, 3, 1, 0.5, 0.5}, scale2, {8, 18.5, 9, 7});
    box({10, 20, 4, 3, 0}, scale2, {20, 40, 9, 7});
    auto turn = [&] { setNum(L, "rx", -1); setNum(L, "ry", 1); };  // 90 degrees on the screen
    // Here x becomes y and y becomes -x, so the box spans 0 to 2 across and -4 to 0 down. Adding
    // one to each extent gives 3 by 5.
    box({0, 0, 4, 2, 0}, turn, {0, -4, 3, 5});
    // Five arguments satisfy the count, but the fifth is no table. This command returns the error
    // as its code, while SetFillStyle raises the same one.
    EXPECT_EQ(invoke("TransformBox", [&] { for (int i = 0; i < 5; i++) vm_PushNumber(L, 1); }).code, ERR_TABEXPECTED);
}

// Sets styles through the commands and reads them back through the getters. The steps build on
// each other, since the styles are global and stay in force until the next set.
TEST_F(GraphicsCommands, GettersReportTheStyles)
{
    invoke("SetFormStyle", [&] { vm_PushNumber(L, SHADOW | BORDER); vm_NewTable(L); setNum(L, "shadowcolor", 0x80112233);
                                 setNum(L, "shadowsize", 9); setNum(L, "shadowdir", 2); setNum(L, "bordercolor", 0xFF);
                                 setNum(L, "bordersize", 70); });
    invoke("GetFormStyle", {}, [](VMState *S, int n) {
        ASSERT_EQ(n, 2);
        EXPECT_EQ(vm_ToNumber(S, 1), NORMAL | SHADOW | BORDER);  // NORMAL stays until a reset
        // The top bit is set, so the getter has to report the colour as an unsigned number; a
        // signed one would come back negative.
        EXPECT_EQ(field(S, 2, "shadowcolor"), double(0x80112233u));
        EXPECT_EQ(field(S, 2, "shadowsize"), 9);
        EXPECT_EQ(field(S, 2, "shadowdir"), 2);
        EXPECT_EQ(field(S, 2, "bordercolor"), 0xFF);
        EXPECT_EQ(field(S, 2, "bordersize"), 64);  // clamped
    });
    // A fill style that fails keeps its value until the next clamp.
    EXPECT_EQ(invoke("SetFillStyle", [&] { vm_PushNumber(L, 9); }).code, ERR_WRONGUSAGE);
    EXPECT_EQ(gfx_ShapeStyle.fillStyle, 9);
    invoke("GetFillStyle", {}, [](VMState *S, int n) {
        ASSERT_EQ(n, 2);
        EXPECT_EQ(vm_ToNumber(S, 1), 9);
        vm_PushNil(S);
        EXPECT_EQ(vm_Next(S, 2), 0);  // an empty table
    });
    // The arguments are fill style, gradient type, start colour, end colour, the angle slot and
    // the options table. The 33 has to be there to put the table in its place, yet the angle is
    // reported as 0 below.
    invoke("SetFillStyle", [&] {
        vm_PushNumber(L, FILLGRADIENT);
        vm_PushNumber(L, RADIAL);
        vm_PushNumber(L, 0xFF0000);
        vm_PushNumber(L, 0x0000FF);
        vm_PushNumber(L, 33);  // RADIAL reads no angle, the slot counts
        vm_NewTable(L);
        setNum(L, "centerx", 0.25);
    });
    EXPECT_EQ(gfx_ShapeStyle.gradient.centerX, 0.25);
    invoke("GetFillStyle", {}, [](VMState *S, int n) {
        ASSERT_EQ(n, 2);
        EXPECT_EQ(vm_ToNumber(S, 1), FILLGRADIENT);
        EXPECT_EQ(field(S, 2, "type"), RADIAL);
        EXPECT_EQ(field(S, 2, "style"), RADIAL);
        EXPECT_EQ(field(S, 2, "startcolor"), 0xFF0000);
        EXPECT_EQ(field(S, 2, "endcolor"), 0xFF);
        EXPECT_EQ(field(S, 2, "angle"), 0);
        EXPECT_EQ(field(S, 2, "centerx"), 0.25);
        EXPECT_EQ(field(S, 2, "colors"), -12345);  // no stops, no list
    });
    // Options after the angle that are no table raise.
    EXPECT_EQ(invoke("SetFillStyle", [&] {
                  for (double v : {2.0, 2.0, 255.0, 65280.0, 45.0, 7.0})
                      vm_PushNumber(L, v);
              }).raised,
              ERR_TABEXPECTED);
    // The y offset is left out and is reported as 0.
    invoke("SetFillStyle", [&] { vm_PushNumber(L, FILLTEXTURE); vm_PushNumber(L, 12); vm_PushNumber(L, 4); });
    invoke("GetFillStyle", {}, [](VMState *S, int) {
        EXPECT_EQ(field(S, 2, "brush"), 12);
        EXPECT_EQ(field(S, 2, "x"), 4);
        EXPECT_EQ(field(S, 2, "y"), 0);
    });
    invoke("SetFillStyle", [&] { vm_PushNumber(L, FILLNONE); });
    invoke("GetFillStyle", {}, [](VMState *S, int) { EXPECT_EQ(field(S, 2, "thickness"), 1); });
}

// The defaults must change completely or not at all, so one successful call is followed by one
// that fails part of the way.
TEST_F(GraphicsCommands, DrawTagsDefaultChangesOnlyOnASuccessfulRead)
{
    auto set = [&](const std::function<void()> &fill) {
        return invoke("SetDrawTagsDefault", [&] { vm_NewTable(L); fill(); });
    };
    EXPECT_EQ(set([&] { setNum(L, "scalex", 2); setStr(L, "name", "mine"); setNum(L, "width", 300); }).code, 0);
    EXPECT_EQ(gfx_DefaultTransform.scaleX, 2.0);
    EXPECT_EQ(gfx_DefaultTransform.targetWidth, 0);  // no size for the defaults
    EXPECT_EQ(gfx_DefaultTags.name[0], 0);
    // A filter that does not exist: nothing changes, not even the keys read before it.
    const auto r = set([&] {
        // Uses a value other than the 2 from the first call, so the check below can tell an
        // untouched default from a partly applied one.
        setNum(L, "scalex", 5);
        setNum(L, "transparency", 99);
        setTable(L, "filters", [&] { setIdxTable(L, 0, [&] { setStr(L, "name", "nosuchfilter"); }); });
    });
    // Either way of reporting the error is accepted; what counts is that the defaults stayed the
    // same.
    EXPECT_TRUE(r.code != 0 || r.raised != 0);
    EXPECT_EQ(gfx_DefaultTransform.scaleX, 2.0);
    EXPECT_EQ(gfx_DefaultTags.transparency, 0);
}

// Looks names up without regard to case and compares their numbers. "nocolor" is 4294967295 and
// not -1, because script numbers carry the unsigned value.
TEST_F(GraphicsCommands, ConstantsAreRegistered)
{
    const std::pair<const char *, double> some[] = {
        {"black", 0},         {"maroon", 0x800000}, {"aqua", 0x00FFFF},          {"white", 0xFFFFFF},
        {"nocolor", 4294967295.0}, {"notransparency", 4294967295.0}, {"keepasprat", 100000},
        {"uselayerposition", 100000}, {"box", 14}, {"brush_vs_box", 46}, {"layer_vs_box", 47}, {"sprite_vs_box", 48},
        {"sprite_vs_brush", 58}, {"imagetype_vector", 1}, {"filltexture", 3}, {"edge", 64}, {"conical", 4},
        {"shdwnorthwest", 7}, {"native", -110000}, {"justified", -110001}, {"imgfmt_tiff", 5},
        {"imgfmt_unknown", 8}, {"center", -100000}, {"bottomout", -20000},
    };
    for (const auto &[name, value] : some) {
        bool found = false;
        // The table ends at a row with a null name. The loop does not stop at the first match, so
        // a second row of the same name with another value would fail too.
        for (const ConstantRow *c = graphics_GetConstants(); c->name; c++)
            if (strcasecmp(c->name, name) == 0) {
                found = true;
                EXPECT_EQ(c->number, value) << name;
            }
        EXPECT_TRUE(found) << name;
    }
}
