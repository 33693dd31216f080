// Draw-option tables read through the VM: every key, every parse flag, the filter list and its
// errors.
#include <cmath>
#include <cstring>

#include "gfx/gfx_style.h"
#include "gfx_style_fixture.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

using namespace gfxtest;

namespace {

// Two results are kept because a parse can fail in two ways. A value of the wrong type raises,
// which shows in status, while a value that is refused comes back as a code in rc. Both start at
// -1, so a call that never completed cannot pass for the 0 of success.
struct ParseResult {
    int status = -1;  // of the protected call
    int32_t rc = -1;  // of gfx_ParseDrawTags
    DrawTransform t{};
    DrawTags tags{};
};

// Adds one helper to the VM fixture. The filter list tests further down derive from it as well.
struct DrawTagsTest : StyleVM {
    // Lets fill build the option table, then parses stack index 1 inside the protected call. By
    // default the source and target sizes are both 100 x 50, so a scale or target size in the
    // result comes from the table and not from the arguments. An empty fill leaves no table on the
    // stack, and withTags false passes a null tags pointer.
    ParseResult parse(const std::function<void()> &fill, uint32_t flags = DTPARSE_INITDEFAULTS, int32_t sw = 100,
                      int32_t sh = 50, int32_t tw = 100, int32_t th = 50, bool withTags = true,
                      uint32_t defaultSmooth = 1)
    {
        ParseResult r;
        r.status = run(fill, [&](VMState *S) {
            r.rc = gfx_ParseDrawTags(S, 1, sw, sh, tw, th, defaultSmooth, &r.t, withTags ? &r.tags : nullptr, flags);
        });
        return r;
    }
};

// Runs each row through its own parse, so a row sees the defaults plus just the keys it sets. Rows
// for refused values check rc, the others check the fields and, in places, whether effects was
// raised.
TEST_F(DrawTagsTest, EveryKeyReachesItsField)
{
    struct Row {
        const char *what;
        std::function<void(VMState *)> fill;
        std::function<void(const ParseResult &)> check;
    };
    const Row rows[] = {
        {"scalex", [](VMState *L) { setNum(L, "scalex", 2.0); },
         [](const ParseResult &r) {
             // With scalex alone the y factor stays at 1, so the diagonal of the matrix becomes
             // 2.0 and 1.0.
             EXPECT_EQ(r.t.scaleX, 2.0);
             EXPECT_EQ(r.t.m0, 2.0);
             EXPECT_EQ(r.t.m3, 1.0);
         }},
        {"scaley", [](VMState *L) { setNum(L, "scaley", 0.5); },
         [](const ParseResult &r) { EXPECT_EQ(r.t.m3, 0.5); }},
        {"width/height", [](VMState *L) { setNum(L, "width", 200); setNum(L, "height", 25); },
         [](const ParseResult &r) {
             // The factors are target over source: 200 / 100 = 2.0 and 25 / 50 = 0.5. The target
             // size is stored next to the scale derived from it.
             EXPECT_EQ(r.t.targetWidth, 200);
             EXPECT_EQ(r.t.targetHeight, 25);
             EXPECT_EQ(r.t.scaleX, 2.0);
             EXPECT_EQ(r.t.scaleY, 0.5);
             EXPECT_EQ(r.t.m0, 2.0);
             EXPECT_EQ(r.t.m3, 0.5);
         }},
        {"smoothscale", [](VMState *L) { setNum(L, "smoothscale", 1); },
         [](const ParseResult &r) { EXPECT_EQ(r.t.smoothScale, 1u); }},
        {"anchorx/y", [](VMState *L) { setNum(L, "anchorx", 0.0); setNum(L, "anchory", 1.0); },
         [](const ParseResult &r) {
             // Both ends of the range are valid anchors. AnchorOutsideTheUnitIsRefused covers the
             // values just beyond them.
             EXPECT_EQ(r.rc, 0);
             EXPECT_EQ(r.t.anchorX, 0.0);
             EXPECT_EQ(r.t.anchorY, 1.0);
         }},
        {"hidden", [](VMState *L) { setNum(L, "hidden", 1); },
         [](const ParseResult &r) {
             EXPECT_EQ(r.tags.hidden, 1u);
             EXPECT_EQ(r.tags.effects, 1u);
         }},
        {"globaltransparency", [](VMState *L) { setNum(L, "globaltransparency", 77); },
         [](const ParseResult &r) {
             // A global transparency is stored but does not raise effects, unlike the plain
             // transparency level in NumbersAndPercentagesOfTheLevels.
             EXPECT_EQ(r.tags.globalTransparency, 77);
             EXPECT_EQ(r.tags.effects, 0u);
         }},
        {"shadow keys",
         [](VMState *L) {
             setNum(L, "shadow", 1);
             // This is 0xFF0000FF in decimal. It lies above the largest signed 32-bit value, so
             // the colour has to be converted as unsigned to arrive intact.
             setNum(L, "shadowcolor", 4278190335.0);
             setNum(L, "shadowpen", 5);
             setNum(L, "shadowdir", 6);
             setNum(L, "shadowsize", 9);
             setNum(L, "shadowradius", 2.5);
             setNum(L, "shadowsigma", 0.75);
         },
         [](const ParseResult &r) {
             EXPECT_EQ(r.tags.shadow.enabled, 1u);
             EXPECT_EQ(r.tags.shadow.color, 0xFF0000FFu);
             EXPECT_EQ(r.tags.shadow.pen, 5);
             EXPECT_EQ(r.tags.shadow.direction, 6);
             EXPECT_EQ(r.tags.shadow.size, 9);
             EXPECT_EQ(r.tags.shadow.radius, 2.5);
             EXPECT_EQ(r.tags.shadow.sigma, 0.75);
             EXPECT_EQ(r.tags.effects, 1u);
         }},
        {"shadow keys without shadow are not read",
         [](VMState *L) { setNum(L, "shadowsize", -3); setNum(L, "shadowcolor", 5); },
         [](const ParseResult &r) {
             // A size below 0 is refused once shadow is on (see ShadowAndBorderLimits). Here it
             // passes because the sub-keys are skipped, and the default size 4 and colour
             // 0x80000000 remain.
             EXPECT_EQ(r.rc, 0);
             EXPECT_EQ(r.tags.shadow.size, 4);
             EXPECT_EQ(r.tags.shadow.color, 0x80000000u);
         }},
        {"border keys",
         [](VMState *L) {
             setNum(L, "border", 1);
             setNum(L, "bordercolor", 0xABCDEF);
             setNum(L, "borderpen", 7);
             setNum(L, "bordersize", 3);
         },
         [](const ParseResult &r) {
             EXPECT_EQ(r.tags.border.enabled, 1u);
             EXPECT_EQ(r.tags.border.color, 0xABCDEFu);
             EXPECT_EQ(r.tags.border.pen, 7);
             EXPECT_EQ(r.tags.border.size, 3);
             EXPECT_EQ(r.tags.effects, 1u);
         }},
        {"tintcolor", [](VMState *L) { setNum(L, "tintcolor", 0x123456); },
         [](const ParseResult &r) {
             // Slot argument 0 of the tint filter is the colour and argument 1 is the level. A
             // colour alone does not switch the slot on; it takes a level above 0.
             EXPECT_EQ(r.tags.filters[FILTER_TINT].intArgs[0], 0x123456);
             EXPECT_EQ(r.tags.filters[FILTER_TINT].enabled, 0);
         }},
        {"tint 0 sets the level, leaves the slot off", [](VMState *L) { setNum(L, "tint", 0); },
         [](const ParseResult &r) {
             EXPECT_EQ(r.tags.filters[FILTER_TINT].intArgs[1], 0);
             EXPECT_EQ(r.tags.filters[FILTER_TINT].enabled, 0);
             EXPECT_EQ(r.tags.effects, 0u);
         }},
        {"tint 255 with the default colour", [](VMState *L) { setNum(L, "tint", 255); },
         [](const ParseResult &r) {
             EXPECT_EQ(r.tags.filters[FILTER_TINT].intArgs[1], 255);
             // The tint key leaves the colour at 0, whereas a tint entry in a filter list starts
             // from 16777215 (see DefaultsOfEveryFilter). The two routes into the same slot do not
             // share their defaults.
             EXPECT_EQ(r.tags.filters[FILTER_TINT].intArgs[0], 0);
             EXPECT_EQ(r.tags.filters[FILTER_TINT].enabled, 1);
             EXPECT_EQ(r.tags.effects, 1u);
         }},
        {"tint as a percentage", [](VMState *L) { setStr(L, "tint", "50%"); },
         [](const ParseResult &r) { EXPECT_EQ(r.tags.filters[FILTER_TINT].intArgs[1], 127); }},
        {"insertpos 0 (no layers)", [](VMState *L) { setNum(L, "insertpos", 0); },
         [](const ParseResult &r) {
             // Position 0 is accepted and does not raise effects, while the next row shows that -1
             // gives ERR_INVINSERT.
             EXPECT_EQ(r.rc, 0);
             EXPECT_EQ(r.tags.insertPos, 0);
             EXPECT_EQ(r.tags.effects, 0u);
         }},
        {"insertpos negative", [](VMState *L) { setNum(L, "insertpos", -1); },
         [](const ParseResult &r) { EXPECT_EQ(r.rc, ERR_INVINSERT); }},
        {"name and group",
         [](VMState *L) {
             setStr(L, "name", "hero");
             // 64 characters is the longest group accepted, since the row with 65 gives
             // ERR_NAMETOOLONG. For names the limit is 255.
             setStr(L, "group", std::string(64, 'g'));
         },
         [](const ParseResult &r) {
             EXPECT_EQ(r.rc, 0);
             EXPECT_STREQ(r.tags.name, "hero");
             EXPECT_EQ(std::strlen(r.tags.group), 64u);
         }},
        {"empty name", [](VMState *L) { setStr(L, "name", ""); },
         [](const ParseResult &r) { EXPECT_EQ(r.rc, ERR_WRONGUSAGE); }},
        {"name of 256", [](VMState *L) { setStr(L, "name", std::string(256, 'n')); },
         [](const ParseResult &r) { EXPECT_EQ(r.rc, ERR_NAMETOOLONG); }},
        {"name of 255", [](VMState *L) { setStr(L, "name", std::string(255, 'n')); },
         [](const ParseResult &r) {
             EXPECT_EQ(r.rc, 0);
             EXPECT_EQ(std::strlen(r.tags.name), 255u);
         }},
        {"group of 65", [](VMState *L) { setStr(L, "group", std::string(65, 'g')); },
         [](const ParseResult &r) { EXPECT_EQ(r.rc, ERR_NAMETOOLONG); }},
        {"empty group", [](VMState *L) { setStr(L, "group", ""); },
         [](const ParseResult &r) { EXPECT_EQ(r.rc, ERR_WRONGUSAGE); }},
        {"group equal to the name in another case",
         [](VMState *L) {
             // The group is compared with the name without regard to case, so these two count as
             // the same and the parse is refused.
             setStr(L, "name", "Hero");
             setStr(L, "group", "hERO");
         },
         [](const ParseResult &r) { EXPECT_EQ(r.rc, ERR_GROUPNAMEUSED); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ParseResult r = parse([&] { row.fill(L); });
        // Refused values must still return normally, so status is 0 even for the rows that expect
        // an error code. ASSERT leaves the test here, so check is not run on a record from a call
        // that raised.
        ASSERT_EQ(r.status, 0);
        row.check(r);
    }
}

// Levels run from 0 to 255. Numbers outside are clamped (300 gives 255, -5 gives 0) and fractions
// are cut off (99.9 gives 99). A percentage is taken of 255, so "50%" is 127.5 and becomes 127.
TEST_F(DrawTagsTest, NumbersAndPercentagesOfTheLevels)
{
    struct Row {
        const char *key;
        // Chooses which of the next two fields is used: the string when true, the number when
        // false.
        bool text;
        double number;
        const char *string;
        int32_t want;
    } rows[] = {
        {"transparency", true, 0, "50%", 127}, {"transparency", false, 300, nullptr, 255},
        {"transparency", false, -5, nullptr, 0}, {"transparency", false, 99.9, nullptr, 99},
        {"transparency", true, 0, "100%", 255},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        ParseResult r = parse([&] {
            if (row.text)
                setStr(L, row.key, row.string);
            else
                setNum(L, row.key, row.number);
        });
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.tags.transparency, row.want);
        // The flag follows the level after clamping, so -5, which ends up as 0, leaves effects at
        // 0.
        EXPECT_EQ(r.tags.effects, row.want != 0 ? 1u : 0u);
    }
}

// An explicit matrix takes the place of the scale, size and rotation keys. The table is indexed
// from 0, and entries 0 to 3 go to m0 to m3 in order.
TEST_F(DrawTagsTest, TransformSkipsScaleSizeAndRotation)
{
    ParseResult r = parse([&] {
        setTable(L, "transform", [&] {
            setIdx(L, 0, 2);
            setIdx(L, 1, 0.5);
            setIdx(L, 2, -0.5);
            setIdx(L, 3, 3);
        });
        // A scale of 0 would give ERR_WRONGUSAGE if it were read, so rc 0 below proves that the
        // key was skipped.
        setNum(L, "scalex", 0);  // not read at all
        setNum(L, "width", 400);
        setNum(L, "rotate", 45);
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.t.explicitMatrixSet, 1u);
    EXPECT_EQ(r.t.m0, 2);
    EXPECT_EQ(r.t.m1, 0.5);
    EXPECT_EQ(r.t.m2, -0.5);
    EXPECT_EQ(r.t.m3, 3);
    // The given matrix is also kept in explicitMatrix, apart from the working values m0 to m3.
    EXPECT_EQ(r.t.explicitMatrix[1], 0.5);
    EXPECT_EQ(r.t.targetWidth, 0);
    EXPECT_EQ(r.t.rotation, 0.0);
    EXPECT_EQ(r.t.scaleX, 1.0);

    // Puts the 0 first in m0, then in m3. The matrices {0, 1, 1, 1} and {1, 1, 1, 0} both have
    // determinant -1 and could be inverted, so the refusal comes from the zero on the diagonal and
    // not from a singular matrix.
    for (int zero : {0, 3}) {
        SCOPED_TRACE(zero);
        ParseResult z = parse([&] {
            setTable(L, "transform", [&] {
                for (int i = 0; i < 4; i++)
                    setIdx(L, i, i == zero ? 0 : 1);
            });
        });
        EXPECT_EQ(z.rc, ERR_WRONGUSAGE);
    }
}

TEST_F(DrawTagsTest, ZeroScaleIsRefusedWithoutTransform)
{
    EXPECT_EQ(parse([&] { setNum(L, "scalex", 0); }).rc, ERR_WRONGUSAGE);
    EXPECT_EQ(parse([&] { setNum(L, "scaley", 0); }).rc, ERR_WRONGUSAGE);
}

// If a scale key is present, width and height are ignored, even for the axis that has no scale
// key. Here m3 stays 1.0, where height 10 on a source of 50 would have given 0.2.
TEST_F(DrawTagsTest, ScaleKeysSuppressTheTargetSize)
{
    ParseResult r = parse([&] {
        setNum(L, "scalex", 3);
        setNum(L, "width", 10);
        setNum(L, "height", 10);
    });
    EXPECT_EQ(r.t.targetWidth, 0);
    EXPECT_EQ(r.t.targetHeight, 0);
    EXPECT_EQ(r.t.m0, 3.0);
    EXPECT_EQ(r.t.m3, 1.0);
}

// Whole turns are dropped and the sign is kept: 450 - 360 = 90 and 720 becomes 0, but -30 stays
// -30 and is not turned into 330.
TEST_F(DrawTagsTest, RotationIsReducedAndMarksScaledRotation)
{
    struct Row {
        double given, stored;
    } rows[] = {{450, 90}, {-30, -30}, {720, 0}, {359.5, 359.5}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.given);
        ParseResult r = parse([&] { setNum(L, "rotate", row.given); });
        EXPECT_EQ(r.t.rotation, row.stored);
        // A rotation without a scale does not set the flag. The parse after the loop sets it by
        // giving both keys.
        EXPECT_EQ(r.t.rotateAndScale, 0u);
    }
    ParseResult r = parse([&] {
        setNum(L, "rotate", 90);
        setNum(L, "scalex", 2);
    });
    EXPECT_EQ(r.t.rotateAndScale, 1u);
    // 90 degrees after a scale of 2 in x: x' = 0 x + 1 y, y' = -2 x + 0 y.
    EXPECT_NEAR(r.t.m0, 0.0, 1e-12);
    // The elements are stored by column: m0 and m2 make up x', m1 and m3 make up y'. The -2
    // therefore belongs in m1 and the 1 in m2, and swapping them would turn the image the other
    // way. The checks allow a small tolerance because the cosine of 90 degrees does not come out
    // as exactly 0 in floating point.
    EXPECT_NEAR(r.t.m1, -2.0, 1e-12);
    EXPECT_NEAR(r.t.m2, 1.0, 1e-12);
    EXPECT_NEAR(r.t.m3, 0.0, 1e-12);
}

TEST_F(DrawTagsTest, AnchorOutsideTheUnitIsRefused)
{
    // NaN compares false with everything, so a check of the form "below 0 or above 1" would let it
    // through. The range check has to refuse it as well.
    for (double v : {1.0000001, -0.0000001, std::nan("")}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(parse([&] { setNum(L, "anchorx", v); }).rc, ERR_WRONGUSAGE);
        EXPECT_EQ(parse([&] { setNum(L, "anchory", v); }).rc, ERR_WRONGUSAGE);
    }
}

// Takes the flags one block at a time. Several blocks call run directly instead of parse, because
// they need records prepared beforehand or something other than a table at stack index 1.
TEST_F(DrawTagsTest, ParseFlags)
{
    // 1: the records start from the defaults and the target size is set where it differs.
    {
        // Changes the shared defaults, so that the 11 found in the parsed record can only have
        // come from there.
        gfx_DefaultTags.shadow.size = 11;
        ParseResult r = parse({}, DTPARSE_INITDEFAULTS, 100, 50, 200, 50);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.tags.shadow.size, 11);
        EXPECT_EQ(r.t.targetWidth, 200);
        // The target height equals the source height of 50, so it is left at 0, which stands for
        // no target on that axis. The width differs and gives 200 / 100 = 2.0 in m0.
        EXPECT_EQ(r.t.targetHeight, 0);
        // Without a table a differing target size still computes the matrix.
        EXPECT_EQ(r.t.m0, 2.0);
        EXPECT_EQ(r.t.m3, 1.0);
        // The defaults are global state, so the change made above must not reach the parses that
        // follow.
        gfx_ResetDrawStyles();
    }
    // Without flag 1 the records keep what the caller put there.
    {
        ParseResult r;
        r.status = run([&] { setNum(L, "hidden", 1); }, [&](VMState *S) {
            // Without flag 1 the parser does not set the records up, so the caller has to do it
            // before the call. The 33 written next differs from the default of 4 and shows that
            // the parser left it alone.
            gfx_InitialDrawTransform(&r.t);
            gfx_InitialDrawTags(&r.tags);
            r.tags.shadow.size = 33;
            r.rc = gfx_ParseDrawTags(S, 1, 10, 10, 10, 10, 0, &r.t, &r.tags, 0);
        });
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.tags.shadow.size, 33);
        EXPECT_EQ(r.tags.hidden, 1u);
    }
    // 2: a present argument that is not a table.
    {
        ParseResult r;
        r.status = run({}, [&](VMState *S) {
            // The empty fill put nothing on the stack, so this number is what the parser finds at
            // index 1.
            vm_PushNumber(S, 5);
            r.rc = gfx_ParseDrawTags(S, 1, 10, 10, 10, 10, 0, &r.t, &r.tags, DTPARSE_INITDEFAULTS | DTPARSE_REQUIRETABLE);
        });
        EXPECT_EQ(r.rc, ERR_TABEXPECTED);
        r.status = run({}, [&](VMState *S) {
            vm_PushNumber(S, 5);
            r.rc = gfx_ParseDrawTags(S, 1, 10, 10, 10, 10, 0, &r.t, &r.tags, DTPARSE_INITDEFAULTS);
        });
        // Without flag 2 an argument of the wrong type is treated like a missing one, and the
        // parse succeeds.
        EXPECT_EQ(r.rc, 0);
        // Absent is never an error.
        r.status = run({}, [&](VMState *S) {
            r.rc = gfx_ParseDrawTags(S, 1, 10, 10, 10, 10, 0, &r.t, &r.tags, DTPARSE_INITDEFAULTS | DTPARSE_REQUIRETABLE);
        });
        EXPECT_EQ(r.rc, 0);
    }
    // 4: no size keys.
    {
        ParseResult r = parse([&] { setNum(L, "width", 300); }, DTPARSE_INITDEFAULTS | DTPARSE_NOSIZE);
        EXPECT_EQ(r.t.targetWidth, 0);
        // If width had been read, m0 would be 300 / 100 = 3.0.
        EXPECT_EQ(r.t.m0, 1.0);
    }
    // 8: no rotation.
    {
        ParseResult r = parse([&] { setNum(L, "rotate", 90); }, DTPARSE_INITDEFAULTS | DTPARSE_NOROTATE);
        EXPECT_EQ(r.t.rotation, 0.0);
        // A rotation by 90 degrees would have brought m0 to about 0.
        EXPECT_EQ(r.t.m0, 1.0);
    }
    // 16: the smooth flag is left to the rotation, which takes the default smooth flag.
    {
        ParseResult r = parse({}, DTPARSE_INITDEFAULTS | DTPARSE_ROTATESMOOTH);
        // The default smooth flag passed in is 1, yet it is not applied here because no rotation
        // was given. The next parse adds one and gets it.
        EXPECT_EQ(r.t.smoothScale, 0u);
        r = parse([&] { setNum(L, "rotate", 10); }, DTPARSE_INITDEFAULTS | DTPARSE_ROTATESMOOTH);
        EXPECT_EQ(r.t.smoothScale, 1u);
        r = parse([&] { setNum(L, "rotate", 10); }, DTPARSE_INITDEFAULTS);
        EXPECT_EQ(r.t.smoothScale, 1u);  // flag 1 set it from the default already
        r = parse({}, DTPARSE_INITDEFAULTS, 100, 50, 100, 50, true, 0);
        EXPECT_EQ(r.t.smoothScale, 0u);
    }
}

// A table without geometry keys sets no explicit matrix. gfx_UpdateStyleMatrix then works the
// matrix out from the source size it is given, and with no target size or scale that leaves m0 at
// 1.0.
TEST_F(DrawTagsTest, MatrixWaitsForDrawTimeWhenNothingWasGiven)
{
    ParseResult r = parse([&] { setNum(L, "hidden", 0); });
    EXPECT_EQ(r.t.explicitMatrixSet, 0u);
    gfx_UpdateStyleMatrix(&r.t, 100, 50);
    EXPECT_EQ(r.t.m0, 1.0);
}

// A null tags pointer is allowed and limits the parse to the transform. The empty name would give
// ERR_WRONGUSAGE if it were looked at, so rc 0 shows that the tag keys were skipped.
TEST_F(DrawTagsTest, TransformOnlyWithoutTags)
{
    ParseResult r = parse([&] {
        setNum(L, "scalex", 2);
        setStr(L, "name", "");  // not read without tags
    }, DTPARSE_INITDEFAULTS, 100, 50, 100, 50, false);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.t.m0, 2.0);
}

// Values of the wrong type raise an error in the VM and do not produce a return code, so these
// tests look at status. Values of the right type but out of range are reported through rc instead.
TEST_F(DrawTagsTest, WrongValueTypesRaise)
{
    EXPECT_NE(parse([&] { setStr(L, "scalex", "wide"); }).status, 0);
    EXPECT_NE(parse([&] { setTable(L, "name", [] {}); }).status, 0);
}

TEST_F(DrawTagsTest, ShadowAndBorderLimits)
{
    EXPECT_EQ(parse([&] { setNum(L, "shadow", 1); setNum(L, "shadowradius", 0.99); }).rc, ERR_WRONGUSAGE);
    EXPECT_EQ(parse([&] { setNum(L, "shadow", 1); setNum(L, "shadowsize", -1); }).rc, ERR_WRONGUSAGE);
    EXPECT_EQ(parse([&] { setNum(L, "shadow", 1); setNum(L, "shadowsigma", 0); }).rc, ERR_WRONGUSAGE);
    EXPECT_EQ(parse([&] { setNum(L, "shadow", 1); setNum(L, "shadowradius", 1.0); }).rc, 0);
    EXPECT_EQ(parse([&] { setNum(L, "border", 1); setNum(L, "bordersize", 0); }).rc, ERR_WRONGUSAGE);
    // The same size of 0 passes without the border key, because the sub-keys are then not read.
    EXPECT_EQ(parse([&] { setNum(L, "bordersize", 0); }).rc, 0);
}

// The third argument of gfx_ReadBorderOptions switches on the extra names used for text. All three
// size keys write the same field, and outlinethickness prevails: 2, then 5, then 7.
TEST_F(DrawTagsTest, TextBorderNamesLastOneWins)
{
    BorderStyle b{};
    int status = run(
        [&] {
            setNum(L, "border", 1);
            setNum(L, "bordersize", 2);
            setNum(L, "edgecolor", 0xFF00FF);
            setNum(L, "edgesize", 5);
            setNum(L, "outlinethickness", 7);
        },
        [&](VMState *S) { EXPECT_EQ(gfx_ReadBorderOptions(S, 1, 1, &b, nullptr), 0); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(b.color, 0xFF00FFu);
    EXPECT_EQ(b.size, 7);

    // With the third argument at 0 edgesize is not recognised. The size keeps its 0, and found
    // stays 0 too.
    BorderStyle plain{};
    uint32_t found = 0;
    run([&] { setNum(L, "edgesize", 5); },
        [&](VMState *S) { EXPECT_EQ(gfx_ReadBorderOptions(S, 1, 0, &plain, &found), 0); });
    EXPECT_EQ(plain.size, 0);
    EXPECT_EQ(found, 0u);
}

// ---------------------------------------------------------------------------------------------
// Filter lists

struct FilterResult {
    // Not a count: it is 1 when a list was read, however many elements it had, and 0 both when the
    // list is absent and when it failed. To tell those two apart, look at err.
    int32_t result = -1;
    int32_t err = -1;
    uint32_t effects = 0;
    // Zeroed at the start, so a slot that is enabled afterwards was enabled by the parse.
    FilterSlot slots[FILTER_COUNT]{};
    // Holds the whole formatted message, not just the argument inserted into it.
    std::string arg;
};

struct FilterListTest : DrawTagsTest {
    // Runs gfx_ParseFilterList on the table built by fill and fetches the error text within the
    // same protected call. Errors in a filter list are returned through err and do not raise, so
    // status has to be 0 even for a faulty list.
    FilterResult read(const std::function<void()> &fill)
    {
        FilterResult r;
        int status = run(fill, [&](VMState *S) {
            // Set before the parse, so that a message fetched below cannot carry an argument left
            // by an earlier row.
            err_SetStringArg("");
            r.result = gfx_ParseFilterList(S, 1, r.slots, &r.effects, &r.err);
            char text[512];
            // After a successful parse err is 0, and ERR_WRONGUSAGE is passed in its place. The
            // text then says nothing about the parse and is worth comparing only when err is set.
            err_GetErrorText(r.err ? r.err : ERR_WRONGUSAGE, text, sizeof text);
            r.arg = text;
        });
        EXPECT_EQ(status, 0);
        return r;
    }
};

// Checks the code together with the full message, since the message tells the script author which
// field is wrong. A name of the wrong type gives ERR_STRTABLEARG here, whereas the name key of the
// draw tags raises.
TEST_F(FilterListTest, Errors)
{
    struct Row {
        const char *what;
        std::function<void(VMState *)> fill;
        int32_t err;
        const char *text;
    };
    const Row rows[] = {
        {"not a table", [](VMState *L) { setNum(L, "filters", 1); }, ERR_TABEXPECTED2,
         "Subtable expected in table \"filters\"!"},
        {"element not a table", [](VMState *L) { setTable(L, "filters", [L] { setIdx(L, 0, 3); }); },
         ERR_TABEXPECTED2, "Subtable expected in table \"filters\"!"},
        {"no name",
         [](VMState *L) {
             setTable(L, "filters", [L] {
                 // The first element is valid so that the failure falls on index 1. The message
                 // must give the index of the faulty element, counted from 0.
                 setIdxTable(L, 0, [L] { setStr(L, "name", "blur"); });
                 setIdxTable(L, 1, [L] { setNum(L, "priority", 1); });
             });
         },
         ERR_NOFILTERNAME, "Missing filter name in table field 1!"},
        {"name not a string",
         [](VMState *L) {
             setTable(L, "filters", [L] { setIdxTable(L, 0, [L] { setTable(L, "name", [] {}); }); });
         },
         ERR_STRTABLEARG, "String expected in table argument \"name\"!"},
        {"unknown name, kept as text",
         [](VMState *L) {
             // A name made of format directives must come back letter for letter. If it were ever
             // used as a format string, %s and %n would read arguments that do not exist.
             setTable(L, "filters", [L] { setIdxTable(L, 0, [L] { setStr(L, "name", "%s%n%d"); }); });
         },
         ERR_UNKNOWNFILTER, "Filter \"%s%n%d\" not recognized!"},
        {"priority not a number",
         [](VMState *L) {
             setTable(L, "filters", [L] {
                 setIdxTable(L, 0, [L] {
                     setStr(L, "name", "blur");
                     setTable(L, "priority", [] {});
                 });
             });
         },
         ERR_NUMTABLEARG, "Number expected in table argument \"priority\"!"},
        {"disable not a number",
         [](VMState *L) {
             setTable(L, "filters", [L] {
                 setIdxTable(L, 0, [L] {
                     setStr(L, "name", "blur");
                     setStr(L, "disable", "yes");
                 });
             });
         },
         ERR_NUMTABLEARG, "Number expected in table argument \"disable\"!"},
        {"argument not a number",
         [](VMState *L) {
             setTable(L, "filters", [L] {
                 setIdxTable(L, 0, [L] {
                     setStr(L, "name", "swirl");
                     // The faulty value is args[0], but the message names the args table and not
                     // the index within it.
                     setTable(L, "args", [L] { setIdxTable(L, 0, [] {}); });
                 });
             });
         },
         ERR_NUMTABLEARG, "Number expected in table argument \"args\"!"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        FilterResult r = read([&] { row.fill(L); });
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.arg, row.text);
    }
}

// A failing list is not rolled back. Elements before the faulty one stay in the slots, so a caller
// that sees err set must not take the slots to be untouched.
TEST_F(FilterListTest, FailingReadKeepsWhatWasRead)
{
    FilterResult r = read([&] {
        setTable(L, "filters", [&] {
            setIdxTable(L, 0, [&] { setStr(L, "name", "invert"); });
            setIdxTable(L, 1, [&] { setStr(L, "name", "nosuch"); });
        });
    });
    EXPECT_EQ(r.err, ERR_UNKNOWNFILTER);
    EXPECT_EQ(r.slots[FILTER_INVERT].enabled, 1);
}

// An absent list is no error: err changes from its initial -1 to 0, and effects is not raised.
TEST_F(FilterListTest, AbsentListChangesNothing)
{
    FilterResult r = read([&] { setNum(L, "hidden", 1); });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.effects, 0u);
}

// Gives each filter by name alone and checks the arguments it starts with. Integer and float
// arguments live in separate arrays, and positions a filter does not use must be 0.
TEST_F(FilterListTest, DefaultsOfEveryFilter)
{
    struct Row {
        const char *name;
        int32_t i[4];
        // The position of a row is the index of its filter, so the rows must follow the filter
        // numbering, and a new filter needs a row at its own place. The name check in the loop
        // catches a shifted row.
        float f[4];
    } rows[] = {
        {"blur", {}, {5.0f}},
        {"charcoal", {}, {2.0f}},
        {"contrast", {1, 1}, {}},
        {"edge", {}, {5.0f}},
        {"emboss", {}, {5.0f}},
        {"gamma", {}, {1.0f, 1.0f, 1.0f}},
        {"grayscale", {}, {}},
        {"invert", {}, {}},
        {"modulate", {}, {100.0f, 100.0f, 100.0f}},
        {"monochrome", {1}, {}},
        {"oilpaint", {}, {2.0f}},
        {"pixelate", {10}, {}},
        {"sepiatone", {204}, {}},
        {"sharpen", {}, {5.0f}},
        {"solarize", {128}, {}},
        {"swirl", {180}, {}},
        {"tint", {16777215, 128}, {}},
        {"waterripple", {32, 1, 0}, {0.5f, 0.5f}},
        {"xflip", {}, {}},
        {"yflip", {}, {}},
        {"quantize", {256, 1}, {}},
    };
    for (int32_t k = 0; k < FILTER_COUNT; k++) {
        const Row &row = rows[k];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(gfx_FilterName(k), row.name);
        FilterResult r = read([&] {
            setTable(L, "filters", [&] { setIdxTable(L, 0, [&] { setStr(L, "name", row.name); }); });
        });
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.effects, 1u);
        const FilterSlot &s = r.slots[k];
        EXPECT_EQ(s.enabled, 1);
        EXPECT_EQ(s.priority, 0);
        for (int a = 0; a < 4; a++) {
            EXPECT_EQ(s.intArgs[a], row.i[a]) << a;
            EXPECT_EQ(s.floatArgs[a], row.f[a]) << a;
        }
        // Naming one filter must not switch on any other slot.
        for (int32_t other = 0; other < FILTER_COUNT; other++)
            if (other != k) {
                EXPECT_EQ(r.slots[other].enabled, 0);
            }
    }
}

// Reads one list of eight elements that covers names in any case, short and overlong argument
// lists, percentages, repeated filters and the disable key.
TEST_F(FilterListTest, NamesPriorityArgsAndOverwrites)
{
    FilterResult r = read([&] {
        setTable(L, "filters", [&] {
            setIdxTable(L, 0, [&] {
                setStr(L, "name", "BLUR");
                setNum(L, "priority", 0x1FF);
            });
            setIdxTable(L, 1, [&] {
                setStr(L, "name", "SwIrl");
                setTable(L, "args", [&] { setIdx(L, 0, 90); });
            });
            setIdxTable(L, 2, [&] {
                setStr(L, "name", "waterripple");
                setTable(L, "args", [&] {
                    // The fraction is cut off and not rounded, so the slot gets 7.
                    setIdx(L, 0, 7.9);
                    setIdx(L, 1, 2);
                    // index 2 missing: reading stops, the rest keep their defaults
                    setIdx(L, 3, 0.1);
                });
            });
            setIdxTable(L, 3, [&] {
                setStr(L, "name", "sepiatone");
                setTable(L, "args", [&] {
                    // Writes the string "50%" under the numeric key 0 by hand. With key and value
                    // pushed, the args table sits at -3. The percentage is taken of 255 and cut to
                    // 127, as for the draw levels.
                    vm_PushNumber(L, 0);
                    vm_PushCString(L, "50%");
                    vm_RawSet(L, -3);
                });
            });
            setIdxTable(L, 4, [&] {
                setStr(L, "name", "contrast");
                // Passes the six values 40 to 45 to a filter that takes two. The first two are
                // stored and the rest are dropped, which the 0 in intArgs[2] confirms.
                setTable(L, "args", [&] { for (int i = 0; i < 6; i++) setIdx(L, i, 40 + i); });
            });
            // A later element for blur wins.
            setIdxTable(L, 5, [&] {
                setStr(L, "name", "blur");
                setTable(L, "args", [&] { setIdx(L, 0, 1.5); });
            });
            setIdxTable(L, 6, [&] {
                setStr(L, "name", "invert");
                // A disabled element is still a valid one: its slot stays off and the list goes
                // on. A disable of 0, as in the next element, leaves the filter on.
                setNum(L, "disable", 1);
            });
            setIdxTable(L, 7, [&] {
                setStr(L, "name", "grayscale");
                setNum(L, "disable", 0);
            });
        });
    });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.err, 0);
    const FilterSlot &blur = r.slots[FILTER_BLUR];
    EXPECT_EQ(blur.enabled, 1);
    EXPECT_EQ(blur.floatArgs[0], 1.5f);
    // A repeated filter replaces the whole slot and is not merged with the earlier element, so the
    // priority from element 0 is gone.
    EXPECT_EQ(blur.priority, 0);  // the later element had none
    EXPECT_EQ(r.slots[FILTER_SWIRL].intArgs[0], 90);
    const FilterSlot &w = r.slots[FILTER_WATERRIPPLE];
    EXPECT_EQ(w.intArgs[0], 7);
    EXPECT_EQ(w.intArgs[1], 2);
    EXPECT_EQ(w.intArgs[2], 0);
    // Argument 3 of this filter is floatArgs[0], after the three integers. The 0.1 given for it
    // lies behind the gap at index 2 and is not reached.
    EXPECT_EQ(w.floatArgs[0], 0.5f);
    EXPECT_EQ(r.slots[FILTER_SEPIATONE].intArgs[0], 127);
    EXPECT_EQ(r.slots[FILTER_CONTRAST].intArgs[0], 40);
    EXPECT_EQ(r.slots[FILTER_CONTRAST].intArgs[1], 41);
    EXPECT_EQ(r.slots[FILTER_CONTRAST].intArgs[2], 0);
    EXPECT_EQ(r.slots[FILTER_INVERT].enabled, 0);
    EXPECT_EQ(r.slots[FILTER_GRAYSCALE].enabled, 1);
}

// 0x1FF is 511, and its low byte is 0xFF = 255, so the priority wraps and is not clamped. The
// filter appears once in the list, so no later element can overwrite the value.
TEST_F(FilterListTest, PriorityKeepsItsLowByte)
{
    FilterResult r = read([&] {
        setTable(L, "filters", [&] {
            setIdxTable(L, 0, [&] {
                setStr(L, "name", "edge");
                setNum(L, "priority", 0x1FF);
            });
        });
    });
    EXPECT_EQ(r.slots[FILTER_EDGE].priority, 0xFF);
}

TEST_F(FilterListTest, ClassifiesFilters)
{
    // Goes past the 21 known filters on purpose: indexes 21 to 23 must come back as not geometric.
    // The five geometric ones are pixelate, swirl, waterripple, xflip and yflip.
    for (int32_t k = 0; k < 24; k++)
        EXPECT_EQ(gfx_IsGeometricFilter(k), k == 11 || k == 15 || k == 17 || k == 18 || k == 19) << k;
    FilterSlot slots[FILTER_COUNT]{};
    EXPECT_FALSE(gfx_HasEnabledFilter(slots));
    slots[FILTER_XFLIP].enabled = 1;
    EXPECT_TRUE(gfx_HasEnabledFilter(slots));
    // An enabled xflip counts as an enabled filter but not as a colour filter, because it is
    // geometric. Quantize then makes the second check true.
    EXPECT_FALSE(gfx_HasColorFilter(slots));
    slots[FILTER_QUANTIZE].enabled = 1;
    EXPECT_TRUE(gfx_HasColorFilter(slots));
}

// Through gfx_ParseDrawTags a filter list fills the slots in the tags and raises effects, and an
// error in the list becomes the return code of the whole parse.
TEST_F(DrawTagsTest, FiltersInTheDrawTagsSetTheEffectsFlag)
{
    ParseResult r = parse([&] {
        setTable(L, "filters", [&] { setIdxTable(L, 0, [&] { setStr(L, "name", "xflip"); }); });
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.tags.filters[FILTER_XFLIP].enabled, 1);
    EXPECT_EQ(r.tags.effects, 1u);
    ParseResult bad = parse([&] { setNum(L, "filters", 2); });
    EXPECT_EQ(bad.rc, ERR_TABEXPECTED2);
}

}  // namespace
