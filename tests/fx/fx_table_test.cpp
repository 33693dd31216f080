// The effect table: the constants a started player knows, the family behind each identifier, the
// fixed sets and the mirror map, written out from the effect list and probed past its ends.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "fx/fx.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// The names of identifiers 0 .. 140 in order; "/" joins two names of one identifier, "-" is an
// identifier without a name.
const char *const kNames =
    "HSTRIPES HSTRIPES2 HSTRIPES4 HSTRIPES8 HSTRIPES16 HSTRIPES32 HSTRIPES64 VSTRIPES VSTRIPES2 VSTRIPES4 "
    "VSTRIPES8 VSTRIPES16 VSTRIPES32 VSTRIPES64 HBLINDS8 HBLINDS16 HBLINDS32 HBLINDS64 HBLINDS128 VBLINDS8 "
    "VBLINDS16 VBLINDS32 VBLINDS64 VBLINDS128 VOPENCURTAIN VCLOSECURTAIN HOPENCURTAIN HCLOSECURTAIN BARS "
    "QUARTERS REVEALLEFT REVEALRIGHT REVEALTOP REVEALBOTTOM VLINES2 HLINES2 HLINES VLINES RECTCENTER RECTNORTH "
    "RECTNORTHEAST RECTEAST RECTSOUTHEAST RECTSOUTH RECTSOUTHWEST RECTWEST RECTNORTHWEST SCROLLLEFT/SCROLLWEST "
    "SCROLLRIGHT/SCROLLEAST SCROLLTOP/SCROLLNORTH SCROLLBOTTOM/SCROLLSOUTH SCROLLNORTHEAST SCROLLSOUTHEAST "
    "SCROLLSOUTHWEST SCROLLNORTHWEST STRETCHLEFT STRETCHRIGHT STRETCHTOP STRETCHBOTTOM HSTRETCHCENTER "
    "VSTRETCHCENTER ZOOMCENTER ZOOMNORTH ZOOMNORTHEAST ZOOMEAST ZOOMSOUTHEAST ZOOMSOUTH ZOOMSOUTHWEST ZOOMWEST "
    "ZOOMNORTHWEST HFLOWTOP HFLOWBOTTOM VFLOWLEFT VFLOWRIGHT HOPENGATE HCLOSEGATE VOPENGATE VCLOSEGATE PUSHLEFT "
    "PUSHRIGHT PUSHTOP PUSHBOTTOM PUZZLE DIAGONAL ROLLTOP ROLLLEFT WALLPAPERTOP WALLPAPERLEFT RECTBACKCENTER "
    "RECTBACKNORTH RECTBACKNORTHEAST RECTBACKEAST RECTBACKSOUTHEAST RECTBACKSOUTH RECTBACKSOUTHWEST "
    "RECTBACKWEST RECTBACKNORTHWEST CLOCKWIPE STAR HSTRANGEPUSH VSTRANGEPUSH SLIDELEFT SLIDERIGHT SLIDETOP "
    "SLIDEBOTTOM SPIRAL SWISS QUADRECT HSPLIT VSPLIT UPNDOWN CARDTOP CARDBOTTOM - SUN CROSSFADE FADE BLEND "
    "ZOOMIN ZOOMOUT CRUSHLEFT CRUSHRIGHT CRUSHTOP CRUSHBOTTOM VFLIPCOIN VLOWFLIPCOIN HFLIPCOIN HLOWFLIPCOIN "
    "TURNDOWNTOP TURNDOWNBOTTOM TURNDOWNLEFT TURNDOWNRIGHT PIXELZOOM1 PIXELZOOM2 WATER1 WATER2 WATER3 WATER4 "
    "STRUDEL DISSOLVE RANDOMEFFECT";

struct Named {
    std::string name;
    int32_t id;
};

// Rebuilds the expected names from kNames. The place of a word in the list is its identifier, so
// inserting or dropping a word shifts the number of those behind it. An identifier with two names
// yields two rows with the same id.
std::vector<Named> ExpectedNames()
{
    std::vector<Named> out;
    std::istringstream in(kNames);
    std::string word;
    // The counter advances in the loop header, so the continue below still uses up a number: "-"
    // stands at 113, makes no row, and SUN after it gets 114.
    for (int32_t id = 0; in >> word; id++) {
        if (word == "-")
            continue;
        std::istringstream parts(word);
        std::string name;
        while (std::getline(parts, name, '/'))
            out.push_back({name, id});
    }
    return out;
}

// "74-81, 101-104, 111" as the set of identifiers it names.
std::set<int32_t> Ids(const char *text)
{
    std::set<int32_t> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t dash = item.find('-');
        // atoi skips the blank after a comma and stops at the dash, so " 101-104" gives 101 here
        // and 104 from the text behind the dash.
        const int32_t a = std::atoi(item.c_str());
        const int32_t b = dash == std::string::npos ? a : std::atoi(item.c_str() + dash + 1);
        // The end is inclusive: "34-37" inserts four identifiers, while a single number such as
        // "111" is both ends and inserts one.
        for (int32_t id = a; id <= b; id++)
            out.insert(id);
    }
    return out;
}

// Every identifier a test asks about: both ends of the range, past them, and far away.
std::vector<int32_t> Probes()
{
    // The 32-bit limits try arithmetic on the identifier as well as the range check. -1 is also
    // the value of RANDOMPARAMETER, which the effect functions have to treat as out of range.
    std::vector<int32_t> out = {-5, -1, 1000000, INT32_MIN, INT32_MAX};
    for (int32_t id = 0; id <= 145; id++)
        out.push_back(id);
    return out;
}

// Starts a player before the test body and shuts it down after it, so the constants are looked up
// as startup registered them and not read from the table.
class StartedPlayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = static_cast<PlayerContext *>(os_Alloc(sizeof(PlayerContext), 1));
        settings = static_cast<AppletSettings *>(os_Alloc(sizeof(AppletSettings), 1));
        apl_InitSettings(settings);
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        // argv holds plain char pointers, which string literals cannot fill in C++, hence the
        // arrays. The count passed is 3 and leaves out the closing null pointer.
        char arg0[] = "marivelleplayer", arg1[] = "-QUIET", arg2[] = "/nonexistent/applet.mva";
        char *argv[] = {arg0, arg1, arg2, nullptr};
        ASSERT_EQ(plr_Init(L, ctx, settings, 3, argv), 0);
    }
    void TearDown() override { EXPECT_EQ(plr_Shutdown(0, L, ctx, settings), 0); }

    // Succeeds only for a numeric constant: the lookup must return 1 and leave the string pointer
    // null. Callers preset the value to something other than the expected answer, so a result left
    // unwritten shows up.
    bool Lookup(const std::string &name, double *value)
    {
        const char *s = nullptr;
        return vm_LookupConstant(L, name.c_str(), &s, value) == 1 && s == nullptr;
    }

    PlayerContext *ctx = nullptr;
    AppletSettings *settings = nullptr;
    VMState *L = nullptr;
};

TEST_F(StartedPlayer, KnowsTheEffectConstants)
{
    const std::vector<Named> names = ExpectedNames();
    // Identifiers 0 to 140 less 113 are 140, the second names of the four SCROLL directions make
    // 144, and RANDOMPARAMETER, which has no place in the list, is the 145th.
    ASSERT_EQ(names.size() + 1, 145u) << "143 effect names, RANDOMEFFECT and RANDOMPARAMETER";
    for (const Named &n : names) {
        double v = -100;
        EXPECT_TRUE(Lookup(n.name, &v)) << n.name;
        EXPECT_EQ(v, n.id) << n.name;
    }
    double v = 0;
    ASSERT_TRUE(Lookup("RANDOMPARAMETER", &v));
    EXPECT_EQ(v, -1);
    ASSERT_TRUE(Lookup("RANDOMEFFECT", &v));
    EXPECT_EQ(v, 140);
    // The SCROLL directions have two names for one identifier.
    for (const auto &[a, b] : std::vector<std::pair<const char *, const char *>>{
             {"SCROLLLEFT", "SCROLLWEST"}, {"SCROLLRIGHT", "SCROLLEAST"}, {"SCROLLTOP", "SCROLLNORTH"},
             {"SCROLLBOTTOM", "SCROLLSOUTH"}}) {
        double x = -1, y = -2;
        ASSERT_TRUE(Lookup(a, &x));
        ASSERT_TRUE(Lookup(b, &y));
        EXPECT_EQ(x, y) << a << " " << b;
    }
}

TEST(EffectConstants, TheTableHoldsExactlyTheEffectNamesAndNoSpeeds)
{
    const std::vector<Named> names = ExpectedNames();
    std::set<std::string> expected;
    for (const Named &n : names)
        expected.insert(n.name);
    expected.insert("RANDOMPARAMETER");
    std::set<std::string> got;
    int32_t rows = 0;
    bool has113 = false;
    for (const ConstantRow *r = fx_GetConstants(); r->name; r++, rows++) {
        got.insert(r->name);
        EXPECT_EQ(r->string, nullptr) << r->name;
        has113 |= r->number == 113;
    }
    // The set merges repeated names, so the row count is checked apart from it: 145 rows and 145
    // different names mean that no name is listed twice.
    EXPECT_EQ(rows, 145);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(has113) << "identifier 113 has no name";
    // The speed names belong to the moveobject library and are not registered a second time.
    for (const char *speed : {"NORMALSPEED", "FASTSPEED", "SLOWSPEED"})
        EXPECT_EQ(got.count(speed), 0u) << speed;
}

// The rows of the effect list: identifiers, and whether the family installs a clean-up.
struct FamilyRow {
    int32_t first, last;
    bool cleanup;
};

// The ranges ascend and do not overlap. Together they cover 0 to 139 except 113; that gap and 140
// belong to no row, and the test below expects FXFAM_NONE for them.
const FamilyRow kFamilyRows[] = {
    {0, 6, false},     {7, 13, false},    {14, 18, false},   {19, 23, false},   {24, 27, false},
    {28, 28, false},   {29, 29, false},   {30, 33, false},   {34, 37, false},   {38, 46, false},
    {47, 54, true},    {55, 69, true},    {70, 73, true},    {74, 77, false},   {78, 81, false},
    {82, 82, true},    {83, 83, false},   {84, 87, true},    {88, 96, false},   {97, 97, true},
    {98, 98, true},    {99, 100, true},   {101, 104, false}, {105, 105, false}, {106, 106, false},
    {107, 107, false}, {108, 109, false}, {110, 110, false}, {111, 112, false}, {114, 114, true},
    {115, 115, true},  {116, 117, true},  {118, 119, false}, {120, 123, false}, {124, 127, false},
    {128, 131, false}, {132, 133, true},  {134, 137, true},  {138, 138, true},  {139, 139, true},
};

TEST(EffectTable, EveryIdentifierBelongsToItsRowsFamily)
{
    std::set<int32_t> families;
    std::set<int32_t> covered;
    for (const FamilyRow &row : kFamilyRows) {
        SCOPED_TRACE(row.first);
        // The family of the first identifier is the reference for its row, so no family names are
        // needed here: the members must agree with it and the rows must differ.
        const FxFamily f = fx_EffectFamily(row.first);
        EXPECT_NE(f, FXFAM_NONE);
        EXPECT_TRUE(families.insert(f).second) << "each row is a family of its own";
        EXPECT_EQ(fx_FamilyHasCleanup(f), row.cleanup);
        for (int32_t id = row.first; id <= row.last; id++) {
            EXPECT_EQ(fx_EffectFamily(id), f) << id;
            covered.insert(id);
        }
    }
    for (int32_t id : Probes()) {
        // What no row claimed must have no family: 113, 140 to 145, the negative probes and the
        // far ones.
        if (!covered.count(id)) {
            EXPECT_EQ(fx_EffectFamily(id), FXFAM_NONE) << id;
        }
    }
    EXPECT_EQ(covered.size(), 139u) << "0 .. 139 but 113";
    EXPECT_FALSE(fx_FamilyHasCleanup(FXFAM_NONE));
}

TEST(EffectTable, SetsHoldTheirIdentifiersAndNothingOutOfRange)
{
    struct Case {
        FxSet set;
        const char *ids;
    } cases[] = {
        {FXSET_MOVESPICTURE, "74-81, 101-104, 111, 112, 118-131, 133"},
        {FXSET_NEVERRANDOM, "34-37, 84-87, 113, 134-138, 140"},
        {FXSET_DRAWSTRANSPARENCY, "47-73, 84-87, 99, 100, 116, 117, 132, 133"},
        {FXSET_OLDALWAYS, "74, 76, 78-81, 101-104, 111, 112, 115, 118-131, 133"},
        {FXSET_OLDOUTSIDELAYERMODE, "55-73, 84-87, 97-100, 114, 116, 117, 132, 134-139"},
        {FXSET_OLDINLAYERMODE, "75, 77"},
        {FXSET_OLDWITHLAYERALWAYS, "97, 98, 114, 116, 117, 134-139"},
        {FXSET_OLDWITHLAYEROUTSIDELAYERMODE, "115"},
        {FXSET_REMAPOLDPENS, "97, 98, 114-116, 134-139"},
        {FXSET_FORCELAYERMODE, "55-73, 84-87, 99, 100, 116, 117, 132, 133"},
        {FXSET_PENSHAPE, "97, 98, 114"},
        {FXSET_SCROLL, "47-54"},
        {FXSET_DRAWSANYSTEP, "47-81, 84-87, 97-104, 111, 112, 114-139"},
        {FXSET_PIXELEFFECT, "115-117, 134-138"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ids);
        const std::set<int32_t> in = Ids(c.ids);
        // Membership is compared both ways, so an identifier wrongly added to a set fails like a
        // missing one. For FXSET_SCROLL, 46 and 55 must be out while 47 and 54 are in.
        for (int32_t id : Probes())
            EXPECT_EQ(fx_InSet(c.set, id), in.count(id) == 1) << id;
    }
    for (int32_t id : Probes())
        EXPECT_FALSE(fx_InSet(FXSET_COUNT, id));
}

TEST(EffectTable, OldPictureNeedsFollowTheLayerMode)
{
    const std::set<int32_t> always = Ids("74, 76, 78-81, 101-104, 111, 112, 115, 118-131, 133");
    const std::set<int32_t> outside = Ids("55-73, 84-87, 97-100, 114, 116, 117, 132, 134-139");
    const std::set<int32_t> inside = Ids("75, 77");
    const std::set<int32_t> visible = Ids("97, 98, 114, 116, 117, 134-139");
    for (int32_t id : Probes()) {
        SCOPED_TRACE(id);
        // The sets added here share no identifier, so the sum is 1 when one of them holds it. 75
        // needs the old picture with 1 but not with 0, 97 the other way round, and 76 with both.
        EXPECT_EQ(fx_NeedsOldPicture(id, 0), always.count(id) + outside.count(id) == 1);
        EXPECT_EQ(fx_NeedsOldPicture(id, 1), always.count(id) + inside.count(id) == 1);
        EXPECT_EQ(fx_OldPictureWithLayer(id, 1), visible.count(id) == 1);
        EXPECT_EQ(fx_OldPictureWithLayer(id, 0), visible.count(id) == 1 || id == FX_CROSSFADE);
    }
}

TEST(EffectTable, MirrorMapSwapsDirectionsAndLeavesTheRest)
{
    std::vector<std::pair<int32_t, int32_t>> pairs = {{24, 25}, {26, 27}, {30, 31}, {32, 33}};
    // Nine pairs lie 50 apart: 38, RECTCENTER, with 88, RECTBACKCENTER, and so on up to 46 with
    // 96.
    for (int32_t id = 38; id <= 46; id++)
        pairs.push_back({id, id + 50});
    std::set<int32_t> mirrored;
    for (const auto &[a, b] : pairs) {
        EXPECT_EQ(fx_MirrorEffect(a), b) << a;
        EXPECT_EQ(fx_MirrorEffect(b), a) << b;
        mirrored.insert(a);
        mirrored.insert(b);
    }
    // Whatever is in no pair maps to itself. That includes 113, negative numbers and the 32-bit
    // limits, so an unknown identifier passes through unchanged.
    for (int32_t id : Probes()) {
        if (!mirrored.count(id)) {
            EXPECT_EQ(fx_MirrorEffect(id), id) << id;
        }
    }
    // Hiding with REVEALLEFT runs REVEALRIGHT; RECTSOUTH runs RECTBACKSOUTH; HSTRIPES stays.
    EXPECT_EQ(fx_MirrorEffect(FX_REVEALLEFT), FX_REVEALRIGHT);
    EXPECT_EQ(fx_MirrorEffect(FX_RECTSOUTH), FX_RECTBACKSOUTH);
    EXPECT_EQ(fx_MirrorEffect(FX_HSTRIPES), FX_HSTRIPES);
}

// A named speed picks one of three divisors; the step is the extent divided by it, truncated and
// raised to at least 1: 100 / 30 gives 3, 29 / 30 gives 0 and so 1. Another speed is taken as the
// step itself, with the same lower bound and no upper one: 500 over 100 stays 500.
TEST(StepArithmetic, SpeedToStep)
{
    struct Case {
        int32_t speed, extent, normal, fast, slow, step;
    } cases[] = {
        {FX_NORMALSPEED, 100, 30, 10, 200, 3},   // truncated
        {FX_FASTSPEED, 100, 30, 10, 200, 10},
        {FX_SLOWSPEED, 1000, 70, 30, 200, 5},
        {FX_NORMALSPEED, 29, 30, 10, 200, 1},    // an extent below the divisor
        {FX_SLOWSPEED, 199, 70, 30, 200, 1},
        {FX_NORMALSPEED, 0, 30, 10, 200, 1},
        {FX_FASTSPEED, -100, 30, 10, 200, 1},    // a negative quotient
        {0, 100, 30, 10, 200, 1},
        {-7, 100, 30, 10, 200, 1},               // not a named speed: itself, raised to 1
        {INT32_MIN, 100, 30, 10, 200, 1},
        {500, 100, 30, 10, 200, 500},            // above the extent
        {1, 100, 30, 10, 200, 1},
        {2147483647, 100, 30, 10, 200, 2147483647},
        {FX_NORMALSPEED, 2147483647, 1, 1, 1, 2147483647},
        {FX_NORMALSPEED, 2147483647, 70, 30, 200, 30678337},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fx_SpeedToStep(c.speed, c.extent, c.normal, c.fast, c.slow), c.step)
            << c.speed << " over " << c.extent;
}

// The count is extent over step rounded up, plus one extra step unless noExtra is set: 100 by 30
// is 4, and 5 with the extra. An extent of 0 or less gives 1 either way.
TEST(StepArithmetic, StepCount)
{
    // The largest extents show that neither the rounding up nor the extra step may overflow:
    // 2147483647 by 2 is 1073741824, and by 1 with the extra it stays at 2147483647.
    struct Case {
        int32_t extent, step;
        uint32_t noExtra;
        int32_t count;
    } cases[] = {
        {100, 30, 0, 5}, {100, 30, 1, 4}, {100, 25, 0, 5}, {100, 25, 1, 4},
        {0, 30, 0, 1},   {0, 30, 1, 1},   {0, 1, 0, 1},    {-5, 3, 0, 1},   {INT32_MIN, 1, 1, 1},
        {1, 1, 0, 2},    {1, 1, 1, 1},    {1, 500, 0, 2},  {1, 500, 1, 1},  {29, 30, 1, 1},
        {2147483647, 1, 1, 2147483647},
        {2147483647, 1, 0, 2147483647},  // the extra step would pass the 32-bit limit
        {2147483647, 2, 1, 1073741824},  {2147483647, 2, 0, 1073741825},
        {2147483647, 2147483647, 0, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fx_StepCount(c.extent, c.step, c.noExtra), c.count)
            << c.extent << " by " << c.step << " " << c.noExtra;
}

}  // namespace
