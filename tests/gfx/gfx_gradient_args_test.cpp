// Gradients read through the VM's public interface: a gradient command's arguments, the
// "gradient..." option keys and the shared field reader with its errors, flags and stack.
#include <cmath>
#include <cstring>
#include <string>

#include "gfx/gfx_gradient.h"
#include "gfx_style_fixture.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// Feeds arguments and tables to the gradient readers from inside a native function run under a
// protected call, so a raised error arrives as the call's status and a returned one as rc. The
// tests of command arguments push them through call(), and those of option tables fill a table
// through run(). Records mostly start from fresh(), whose junk bytes expose a field that a reader
// forgot to set. GradientFieldReader adds a wrapper for the shared field reader that also records
// the stack height and the changed flag.
struct GradientArgs : StyleVM {
    // Runs body in a protected native call whose arguments push pushes; the call's status (0, or
    // the raised code).
    int call(const std::function<void()> &push, const std::function<void(VMState *)> &body)
    {
        // The lambda pushed below may capture nothing, because the VM takes a plain function, so
        // the body reaches it through this static pointer. The body outlives the protected call. A
        // call() made from inside a body would replace the pointer.
        static const std::function<void(VMState *)> *current;
        current = &body;
        vm_PushCClosure(
            L,
            [](VMState *S) -> int {
                (*current)(S);
                return 0;
            },
            0);
        // Taken after the closure is pushed, so the difference after push() is the number of
        // arguments. If push() adds nothing, the reader sees an absent argument, which is not the
        // same as nil.
        const int base = vm_GetTop(L);
        push();
        int status = vm_PCall(L, vm_GetTop(L) - base, 0, 0);
        // Clears whatever success or failure left behind, so the next call starts on an empty
        // stack. Anything the caller had there before is dropped as well.
        vm_SetTop(L, 0);
        return status;
    }

    // Takes only the code, yet the tests find the offending key in the text, so the error state
    // remembers the last key. Read it before another error can replace that.
    static std::string errorText(int32_t code)
    {
        char buf[256];
        err_GetErrorText(code, buf, sizeof buf);
        return buf;
    }
};

// Sets the three fields that a reader may take as given: the style chooses what is read, and the
// colours must survive. The other fields, the stop count included, hold junk until a reader sets
// them or the test does.
Gradient fresh(uint32_t style)
{
    Gradient g;
    std::memset(&g, 0x5A, sizeof g);  // fields the readers must set stand out
    g.style = style;
    g.startColor = 0x112233;
    g.endColor = 0x445566;
    return g;
}

// A colour list {c0, p0, c1, p1, ...} as the table on the stack top.
void colours(VMState *L, std::initializer_list<double> values)
{
    // Keys count from 0: stop n has its colour at 2n and its position at 2n + 1, so the second
    // stop uses keys 2 and 3.
    int i = 0;
    for (double v : values)
        setIdx(L, i++, v);
}

}  // namespace

// Both styles become LINEAR with a fixed angle, 0 for style 0 and 90 for style 1. The first slot
// is skipped without a type check, but it still counts, so the options are looked for in the
// second.
TEST_F(GradientArgs, StylesZeroAndOneAreLinearAndReadNoAngle)
{
    struct Case {
        uint32_t style;
        int32_t angle;
    };
    for (Case c : {Case{0, 0}, Case{1, 90}}) {
        Gradient g = fresh(c.style);
        // A leftover count that must give way to the two pairs of the list.
        g.stopCount = 3;
        // No reader returns -1 on success, so a body that never ran cannot pass for one that
        // returned 0.
        int32_t rc = -1;
        // The slot holds what no angle reader would take; the options table comes after it.
        int status = call(
            [&] {
                vm_PushCString(L, "not an angle");
                vm_NewTable(L);
                setNum(L, "centerx", 0.1);
                setTable(L, "colors", [&] { colours(L, {0xFF0000, 0.0, 0x00FF00, 1.0}); });
            },
            [&](VMState *S) { rc = gfx_ParseGradientArgs(S, 1, &g); });
        ASSERT_EQ(status, 0) << c.style;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(g.style, uint32_t(LINEAR));
        EXPECT_EQ(g.angle, c.angle);
        EXPECT_EQ(g.centerX, 0.5);  // LINEAR reads no centre
        EXPECT_EQ(g.stopCount, 2);
        EXPECT_EQ(g.startColor, 0x112233u);
        EXPECT_EQ(g.endColor, 0x445566u);
    }
}

// Fractions are cut towards zero: 45.9 gives 45 and -30.9 gives -30, where rounding down would
// give -31. A numeric string counts as a number, an absent angle is 0, and RADIAL accepts text in
// the slot because it never reads it.
TEST_F(GradientArgs, AnglesOfLinearAndConicalRadialReadsNone)
{
    struct Case {
        uint32_t style;
        std::function<void(VMState *)> push;  // nothing: the argument is absent
        int32_t angle;
    };
    const Case cases[] = {
        {LINEAR, [](VMState *S) { vm_PushNumber(S, 45.9); }, 45},
        {LINEAR, [](VMState *S) { vm_PushNumber(S, -30.9); }, -30},
        {LINEAR, [](VMState *S) { vm_PushCString(S, "120"); }, 120},
        {LINEAR, nullptr, 0},
        {CONICAL, [](VMState *S) { vm_PushNumber(S, 270); }, 270},
        {CONICAL, nullptr, 0},
        {RADIAL, [](VMState *S) { vm_PushCString(S, "no angle here"); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        Gradient g = fresh(c.style);
        int32_t rc = -1;
        // An empty function pushes nothing, which makes the argument absent.
        int status = call([&] { if (c.push) c.push(L); }, [&](VMState *S) { rc = gfx_ParseGradientArgs(S, 1, &g); });
        ASSERT_EQ(status, 0);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(g.style, c.style);
        EXPECT_EQ(g.angle, c.angle);
        // The record starts again from its defaults, stops dropped.
        EXPECT_EQ(g.stopCount, 0);
        EXPECT_EQ(g.centerX, 0.5);
        EXPECT_EQ(g.centerY, 0.5);
        EXPECT_EQ(g.balance, 0.5);
        EXPECT_EQ(g.border, 0.0);
    }
}

// These errors are raised, not returned, so they are looked for in the status and rc is not kept.
TEST_F(GradientArgs, WrongArgumentTypesRaise)
{
    Gradient g = fresh(LINEAR);
    // A nil angle is present, not absent.
    EXPECT_EQ(call([&] { vm_PushNil(L); }, [&](VMState *S) { gfx_ParseGradientArgs(S, 1, &g); }), ERR_NUMEXPECTED);
    // Options that are no table, after an angle or after RADIAL's unread slot.
    for (uint32_t style : {uint32_t(LINEAR), uint32_t(RADIAL), 0u}) {
        // Built anew for each style, because a reader may have changed the record before it
        // raised.
        g = fresh(style);
        EXPECT_EQ(call([&] { vm_PushNumber(L, 10); vm_PushNumber(L, 5); },
                       [&](VMState *S) { gfx_ParseGradientArgs(S, 1, &g); }),
                  ERR_TABEXPECTED)
            << style;
    }
    // A nil in the options slot is refused too; to go without options the argument has to be left
    // out.
    g = fresh(RADIAL);
    EXPECT_EQ(call([&] { vm_PushNumber(L, 10); vm_PushNil(L); }, [&](VMState *S) { gfx_ParseGradientArgs(S, 1, &g); }),
              ERR_TABEXPECTED);
}

TEST_F(GradientArgs, OptionsOfRadialAndConicalReachTheRecord)
{
    for (uint32_t style : {uint32_t(RADIAL), uint32_t(CONICAL)}) {
        Gradient g = fresh(style);
        int32_t rc = -1;
        int status = call(
            [&] {
                // The angle for CONICAL, but only a filler for RADIAL, whose options still come
                // second.
                vm_PushNumber(L, 15);
                vm_NewTable(L);
                setNum(L, "centerx", 0.25);
                setNum(L, "centery", 1.0);
                setNum(L, "balance", 0.0);
                setStr(L, "border", "0.75");
                // 4278190335 is 0xFF0000FF, which does not fit a signed 32-bit integer, and -1
                // must wrap to 0xFFFFFFFF. The positions 0 and 1 are both inside the accepted
                // range, as are the 1.0 and 0.0 given for the centre and the balance.
                setTable(L, "colors", [&] { colours(L, {0xFF0000, 0.0, 4278190335.0, 0.5, -1, 1.0}); });
            },
            [&](VMState *S) { rc = gfx_ParseGradientArgs(S, 1, &g); });
        ASSERT_EQ(status, 0);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(g.style, style);
        EXPECT_EQ(g.centerX, 0.25);
        EXPECT_EQ(g.centerY, 1.0);
        EXPECT_EQ(g.balance, 0.0);
        EXPECT_EQ(g.border, 0.75);
        ASSERT_EQ(g.stopCount, 3);
        EXPECT_EQ(g.stops[0].color, 0xFF0000u);
        // Colours from 2^31 up keep their 32 bits.
        EXPECT_EQ(g.stops[1].color, 0xFF0000FFu);
        EXPECT_EQ(g.stops[1].position, 0.5);
        EXPECT_EQ(g.stops[2].color, 0xFFFFFFFFu);
    }
}

TEST_F(GradientArgs, TagsAreReadInTheirOrderWithKeepAndReset)
{
    auto fill = [&] {
        setNum(L, "gradientstyle", CONICAL);
        setNum(L, "gradientstartcolor", 4294967295.0);
        setNum(L, "gradientendcolor", 0x808080);
        setNum(L, "gradientangle", -45.5);
        setNum(L, "gradientcenterx", 0.3);
        setNum(L, "gradientbalance", 0.9);
        setTable(L, "gradientcolors", [&] { colours(L, {0x010203, 0.0, 0x040506, 1.0}); });
        setNum(L, "centerx", 0.7);  // not a key of the tags
    };
    Gradient g = fresh(LINEAR);
    int32_t rc = -1;
    ASSERT_EQ(run(fill, [&](VMState *S) { rc = gfx_ParseGradientTags(S, 1, &g, 0, 0); }), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g.style, uint32_t(CONICAL));
    EXPECT_EQ(g.startColor, 0xFFFFFFFFu);
    EXPECT_EQ(g.endColor, 0x808080u);
    EXPECT_EQ(g.angle, -45);
    // The style read first decides that the centre keys count.
    EXPECT_EQ(g.centerX, 0.3);
    EXPECT_EQ(g.balance, 0.9);
    EXPECT_EQ(g.stopCount, 2);

    // Absent keys keep the fields; a reset starts from the defaults, keeping angle and stops on
    // request.
    struct Case {
        uint32_t keep, reset;
        int32_t angle, stops;
        double centerX;
    };
    // Without a reset all three fields stay. With a reset and keep, angle 33 and the 5 stops stay
    // but the centre returns to 0.5. With a reset alone the angle and the stops go to 0 as well.
    const Case cases[] = {{0, 0, 33, 5, 0.125}, {1, 1, 33, 5, 0.5}, {0, 1, 0, 0, 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.keep) + std::to_string(c.reset));
        g = fresh(RADIAL);
        g.angle = 33;
        g.stopCount = 5;
        g.centerX = 0.125;
        ASSERT_EQ(run([&] { setNum(L, "gradientendcolor", 7); },
                      [&](VMState *S) { rc = gfx_ParseGradientTags(S, 1, &g, c.keep, c.reset); }),
                  0);
        EXPECT_EQ(rc, 0);
        // The table has no style key, so a reset leaves the default LINEAR. The start colour
        // survives all three cases: a reset does not touch the colours.
        EXPECT_EQ(g.style, c.reset ? uint32_t(LINEAR) : uint32_t(RADIAL));
        EXPECT_EQ(g.startColor, 0x112233u);
        EXPECT_EQ(g.endColor, 7u);
        EXPECT_EQ(g.angle, c.angle);
        EXPECT_EQ(g.stopCount, c.stops);
        EXPECT_EQ(g.centerX, c.centerX);
    }
}

// The tags store style 0 as it is, while gfx_ParseGradientArgs turns it into LINEAR. The renderer
// takes 0 as nothing to draw, so the pattern put into the pixels beforehand must remain in full.
TEST_F(GradientArgs, StyleZeroThroughTheTagsDrawsNothing)
{
    Gradient g = fresh(LINEAR);
    int32_t rc = -1;
    ASSERT_EQ(run([&] { setNum(L, "gradientstyle", 0); }, [&](VMState *S) { rc = gfx_ParseGradientTags(S, 1, &g, 0, 1); }),
              0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g.style, 0u);
    uint32_t px[6 * 3];
    std::memset(px, 0xA5, sizeof px);
    GradientJob job{reinterpret_cast<uint8_t *>(px), 4, PIXFMT_NATIVE, 0, 0, 6, 3, 6, &g};
    gfx_RenderGradient(&job);
    for (uint32_t p : px)
        EXPECT_EQ(p, 0xA5A5A5A5u);
}

// ---------------------------------------------------------------------------------------------
// gfx_ReadGradientFields

namespace {

// The starting values cannot look like success. The two stack heights differ, so a read that
// raised or never ran fails the comparison of heights.
struct FieldsResult {
    int status = -1;
    int32_t rc = -1;
    uint32_t changed = 0;
    int topBefore = -1, topAfter = -2;
    Gradient g{};
};

}  // namespace

struct GradientFieldReader : GradientArgs {
    FieldsResult read(uint32_t style, const std::function<void()> &fill, int32_t stopCount = 0)
    {
        FieldsResult r;
        r.g = fresh(style);
        // Replaces the junk of fresh() with the defaults, since this reader fills in only the
        // fields it finds. The style and the stop count are set afterwards so that the defaults
        // cannot overwrite them.
        gfx_InitGradient(&r.g, 0);
        r.g.style = style;
        r.g.stopCount = stopCount;
        r.status = run(fill, [&](VMState *S) {
            vm_PushNumber(S, 99);  // something above the table: the index counts from the top
            r.topBefore = vm_GetTop(S);
            // The key names are the caller's choice, so the reader serves tables with different
            // spellings. If it raises, the line after it is skipped and topAfter keeps its -2.
            r.rc = gfx_ReadGradientFields(S, -2, &r.g, "cx", "cy", "bal", "brd", "cols", &r.changed);
            r.topAfter = vm_GetTop(S);
        });
        return r;
    }
};

// The ends 0.0 and 1.0 are valid values. The changed flag reports that something was read, so it
// stays 0 for LINEAR, which skips all four keys.
TEST_F(GradientFieldReader, CentreBalanceAndBorderOnlyForRadialAndConical)
{
    auto fill = [&] {
        setNum(L, "cx", 0.0);
        setNum(L, "cy", 0.2);
        setNum(L, "bal", 1.0);
        setNum(L, "brd", 0.4);
    };
    for (uint32_t style : {uint32_t(RADIAL), uint32_t(CONICAL)}) {
        FieldsResult r = read(style, fill);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.g.centerX, 0.0);
        EXPECT_EQ(r.g.centerY, 0.2);
        EXPECT_EQ(r.g.balance, 1.0);
        EXPECT_EQ(r.g.border, 0.4);
        EXPECT_EQ(r.changed, 1u);
        EXPECT_EQ(r.topAfter, r.topBefore);
    }
    FieldsResult r = read(LINEAR, fill);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.g.centerX, 0.5);
    EXPECT_EQ(r.g.border, 0.0);
    EXPECT_EQ(r.changed, 0u);
    // LINEAR does not even look at them: a wrong type goes unnoticed.
    r = read(LINEAR, [&] { setStr(L, "cx", "left"); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.rc, 0);
}

// A number out of range is returned as an error with the stack balanced, whereas a value of the
// wrong type raises. NaN belongs in the list because it is neither below 0 nor above 1, so a check
// made of those two comparisons alone would let it through.
TEST_F(GradientFieldReader, NumbersOutsideZeroToOne)
{
    for (const char *key : {"cx", "cy", "bal", "brd"}) {
        for (double v : {-0.001, 1.0001, double(NAN)}) {
            SCOPED_TRACE(std::string(key) + " " + std::to_string(v));
            FieldsResult r = read(RADIAL, [&] { setNum(L, key, v); });
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(r.rc, ERR_WRONGUSAGE);
            EXPECT_EQ(r.topAfter, r.topBefore);
        }
    }
    // A value that is no number raises with the key in the message.
    FieldsResult r = read(CONICAL, [&] { setStr(L, "bal", "half"); });
    EXPECT_EQ(r.status, ERR_NUMTABLEARG);
    EXPECT_NE(errorText(ERR_NUMTABLEARG).find("\"bal\""), std::string::npos);
}

// Unlike the single numbers, a bad colour list does not raise even for a wrong type: the status
// stays 0 and the code is returned with the stack balanced. Both styles are run because the list
// is read whatever the style.
TEST_F(GradientFieldReader, ColourListErrorsComeBackWithTheKey)
{
    struct Case {
        const char *what;
        std::function<void(VMState *)> fill;
        int32_t rc;
    };
    const Case cases[] = {
        {"no table", [](VMState *S) { setNum(S, "cols", 5); }, ERR_TABEXPECTED},
        {"string", [](VMState *S) { setStr(S, "cols", "red"); }, ERR_TABEXPECTED},
        {"colour no number", [](VMState *S) { setTable(S, "cols", [S] { vm_PushNumber(S, 0); vm_PushCString(S, "red"); vm_RawSet(S, -3); setIdx(S, 1, 0); }); }, ERR_NUMTABLEARG},
        {"position missing", [](VMState *S) { setTable(S, "cols", [S] { colours(S, {0xFF, 0.0, 0xFF00}); }); }, ERR_MISSINGPARAMTR},
        {"position no number", [](VMState *S) { setTable(S, "cols", [S] { colours(S, {0xFF}); vm_PushNumber(S, 1); vm_NewTable(S); vm_RawSet(S, -3); }); }, ERR_NUMTABLEARG},
        {"position 1.5", [](VMState *S) { setTable(S, "cols", [S] { colours(S, {0xFF, 0.0, 0xFF00, 1.5}); }); }, ERR_WRONGUSAGE},
        {"position below 0", [](VMState *S) { setTable(S, "cols", [S] { colours(S, {0xFF, -0.5}); }); }, ERR_WRONGUSAGE},
        {"one pair", [](VMState *S) { setTable(S, "cols", [S] { colours(S, {0xFF, 0.5}); }); }, ERR_WRONGUSAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t style : {uint32_t(LINEAR), uint32_t(CONICAL)}) {
            FieldsResult r = read(style, [&] { c.fill(L); });
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(r.rc, c.rc);
            EXPECT_EQ(r.topAfter, r.topBefore);
            if (c.rc == ERR_NUMTABLEARG) {
                EXPECT_NE(errorText(c.rc).find("\"cols\""), std::string::npos);
            }
        }
    }
}

// Each pair is written into the record before its position is checked, so after an error the stops
// may be partly replaced. Here 1.5 is found in the second stop although the call failed, while the
// count still has its old value 0.
TEST_F(GradientFieldReader, AStopOutsideTheRangeIsStoredBeforeTheError)
{
    FieldsResult r = read(LINEAR, [&] { setTable(L, "cols", [&] { colours(L, {0xFF, 0.0, 0xABCDEF, 1.5, 0x1, 0.2}); }); });
    EXPECT_EQ(r.rc, ERR_WRONGUSAGE);
    EXPECT_EQ(r.g.stops[0].color, 0xFFu);
    EXPECT_EQ(r.g.stops[1].color, 0xABCDEFu);
    EXPECT_EQ(r.g.stops[1].position, 1.5);
    EXPECT_EQ(r.g.stopCount, 0);  // the count is set once the list has been read
    // Exactly one pair: stored and counted, then refused.
    r = read(LINEAR, [&] { setTable(L, "cols", [&] { colours(L, {0x123, 0.25}); }); });
    EXPECT_EQ(r.rc, ERR_WRONGUSAGE);
    EXPECT_EQ(r.g.stopCount, 1);
    // The flag is not raised for a refused list, even though its one stop has been stored and
    // counted.
    EXPECT_EQ(r.changed, 0u);
}

// The colour of stop i repeats i in each channel, so stop 63 is 0x3F3F3F. The 65th stop would have
// position 64 / 64 = 1.0, which is still in range, so only the count can be the cause of the
// refusal.
TEST_F(GradientFieldReader, SixtyFourStopsAndNotOneMore)
{
    auto list = [&](int n) {
        // The returned function runs after list() has ended, so n must be copied into it; a
        // reference would dangle.
        return [&, n] {
            setTable(L, "cols", [&, n] {
                for (int i = 0; i < n; i++) {
                    setIdx(L, 2 * i, 0x010101 * i);
                    setIdx(L, 2 * i + 1, i / 64.0);
                }
            });
        };
    };
    FieldsResult r = read(LINEAR, list(64));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.g.stopCount, 64);
    EXPECT_EQ(r.g.stops[63].color, 0x3F3F3Fu);
    EXPECT_EQ(r.changed, 1u);
    r = read(LINEAR, list(65));
    EXPECT_EQ(r.rc, ERR_INTERNAL);
    EXPECT_EQ(r.topAfter, r.topBefore);
}

// The count starts at 9 to tell an untouched list from an emptied one. An absent or nil key keeps
// it, and an empty table sets it to 0 without raising the changed flag. No pairs are accepted
// although a single pair is refused. In the last case key 4 has no colour, so reading ends after
// two stops and the position at key 5 is never reached.
TEST_F(GradientFieldReader, AbsentNilAndEmptyLists)
{
    struct Case {
        const char *what;
        std::function<void(VMState *)> fill;
        int32_t stops;
    };
    const Case cases[] = {
        {"absent", [](VMState *) {}, 9},
        {"nil", [](VMState *S) { vm_PushCString(S, "cols"); vm_PushNil(S); vm_RawSet(S, -3); }, 9},
        {"empty: zero pairs", [](VMState *S) { setTable(S, "cols", [] {}); }, 0},
        {"a list ends at the first nil colour", [](VMState *S) { setTable(S, "cols", [S] { colours(S, {1, 0.0, 2, 1.0}); setIdx(S, 5, 0.5); }); }, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FieldsResult r = read(LINEAR, [&] { c.fill(L); }, 9);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.g.stopCount, c.stops);
        EXPECT_EQ(r.changed, c.stops == 2 ? 1u : 0u);
        EXPECT_EQ(r.topAfter, r.topBefore);
    }
}
