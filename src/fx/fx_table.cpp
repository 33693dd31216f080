// The effect table: the constants scripts name effects with, the family behind each identifier,
// and the fixed sets of identifiers the dispatcher consults.
#include <array>
#include <cstdint>

#include "fx/fx.h"
#include "vm/vm_const.h"

namespace {

// Describes the effects by number: one table gives each script name its identifier, one assigns
// identifier ranges to renderer families, and a group of sets answers yes or no questions about an
// identifier. The sets are written as ranges and expanded into lookup arrays at compile time.
// Nothing here changes at run time, so the functions can be called in any order. An identifier the
// tables do not know gets a neutral answer: no family, no set, or itself as its mirror.
const ConstantRow kConstants[] = {
    {"HSTRIPES", nullptr, 0},
    {"HSTRIPES2", nullptr, 1},
    {"HSTRIPES4", nullptr, 2},
    {"HSTRIPES8", nullptr, 3},
    {"HSTRIPES16", nullptr, 4},
    {"HSTRIPES32", nullptr, 5},
    {"HSTRIPES64", nullptr, 6},
    {"VSTRIPES", nullptr, 7},
    {"VSTRIPES2", nullptr, 8},
    {"VSTRIPES4", nullptr, 9},
    {"VSTRIPES8", nullptr, 10},
    {"VSTRIPES16", nullptr, 11},
    {"VSTRIPES32", nullptr, 12},
    {"VSTRIPES64", nullptr, 13},
    {"HBLINDS8", nullptr, 14},
    {"HBLINDS16", nullptr, 15},
    {"HBLINDS32", nullptr, 16},
    {"HBLINDS64", nullptr, 17},
    {"HBLINDS128", nullptr, 18},
    {"VBLINDS8", nullptr, 19},
    {"VBLINDS16", nullptr, 20},
    {"VBLINDS32", nullptr, 21},
    {"VBLINDS64", nullptr, 22},
    {"VBLINDS128", nullptr, 23},
    {"VOPENCURTAIN", nullptr, 24},
    {"VCLOSECURTAIN", nullptr, 25},
    {"HOPENCURTAIN", nullptr, 26},
    {"HCLOSECURTAIN", nullptr, 27},
    {"BARS", nullptr, 28},
    {"QUARTERS", nullptr, 29},
    {"REVEALLEFT", nullptr, 30},
    {"REVEALRIGHT", nullptr, 31},
    {"REVEALTOP", nullptr, 32},
    {"REVEALBOTTOM", nullptr, 33},
    {"VLINES2", nullptr, 34},
    {"HLINES2", nullptr, 35},
    {"HLINES", nullptr, 36},
    {"VLINES", nullptr, 37},
    {"RECTCENTER", nullptr, 38},
    {"RECTNORTH", nullptr, 39},
    {"RECTNORTHEAST", nullptr, 40},
    {"RECTEAST", nullptr, 41},
    {"RECTSOUTHEAST", nullptr, 42},
    {"RECTSOUTH", nullptr, 43},
    {"RECTSOUTHWEST", nullptr, 44},
    {"RECTWEST", nullptr, 45},
    {"RECTNORTHWEST", nullptr, 46},
    {"SCROLLLEFT", nullptr, 47},
    {"SCROLLWEST", nullptr, 47},
    {"SCROLLRIGHT", nullptr, 48},
    {"SCROLLEAST", nullptr, 48},
    {"SCROLLTOP", nullptr, 49},
    {"SCROLLNORTH", nullptr, 49},
    {"SCROLLBOTTOM", nullptr, 50},
    {"SCROLLSOUTH", nullptr, 50},
    {"SCROLLNORTHEAST", nullptr, 51},
    {"SCROLLSOUTHEAST", nullptr, 52},
    {"SCROLLSOUTHWEST", nullptr, 53},
    {"SCROLLNORTHWEST", nullptr, 54},
    {"STRETCHLEFT", nullptr, 55},
    {"STRETCHRIGHT", nullptr, 56},
    {"STRETCHTOP", nullptr, 57},
    {"STRETCHBOTTOM", nullptr, 58},
    {"HSTRETCHCENTER", nullptr, 59},
    {"VSTRETCHCENTER", nullptr, 60},
    {"ZOOMCENTER", nullptr, 61},
    {"ZOOMNORTH", nullptr, 62},
    {"ZOOMNORTHEAST", nullptr, 63},
    {"ZOOMEAST", nullptr, 64},
    {"ZOOMSOUTHEAST", nullptr, 65},
    {"ZOOMSOUTH", nullptr, 66},
    {"ZOOMSOUTHWEST", nullptr, 67},
    {"ZOOMWEST", nullptr, 68},
    {"ZOOMNORTHWEST", nullptr, 69},
    {"HFLOWTOP", nullptr, 70},
    {"HFLOWBOTTOM", nullptr, 71},
    {"VFLOWLEFT", nullptr, 72},
    {"VFLOWRIGHT", nullptr, 73},
    {"HOPENGATE", nullptr, 74},
    {"HCLOSEGATE", nullptr, 75},
    {"VOPENGATE", nullptr, 76},
    {"VCLOSEGATE", nullptr, 77},
    {"PUSHLEFT", nullptr, 78},
    {"PUSHRIGHT", nullptr, 79},
    {"PUSHTOP", nullptr, 80},
    {"PUSHBOTTOM", nullptr, 81},
    {"PUZZLE", nullptr, 82},
    {"DIAGONAL", nullptr, 83},
    {"ROLLTOP", nullptr, 84},
    {"ROLLLEFT", nullptr, 85},
    {"WALLPAPERTOP", nullptr, 86},
    {"WALLPAPERLEFT", nullptr, 87},
    {"RECTBACKCENTER", nullptr, 88},
    {"RECTBACKNORTH", nullptr, 89},
    {"RECTBACKNORTHEAST", nullptr, 90},
    {"RECTBACKEAST", nullptr, 91},
    {"RECTBACKSOUTHEAST", nullptr, 92},
    {"RECTBACKSOUTH", nullptr, 93},
    {"RECTBACKSOUTHWEST", nullptr, 94},
    {"RECTBACKWEST", nullptr, 95},
    {"RECTBACKNORTHWEST", nullptr, 96},
    {"CLOCKWIPE", nullptr, 97},
    {"STAR", nullptr, 98},
    {"HSTRANGEPUSH", nullptr, 99},
    {"VSTRANGEPUSH", nullptr, 100},
    {"SLIDELEFT", nullptr, 101},
    {"SLIDERIGHT", nullptr, 102},
    {"SLIDETOP", nullptr, 103},
    {"SLIDEBOTTOM", nullptr, 104},
    {"SPIRAL", nullptr, 105},
    {"SWISS", nullptr, 106},
    {"QUADRECT", nullptr, 107},
    {"HSPLIT", nullptr, 108},
    {"VSPLIT", nullptr, 109},
    {"UPNDOWN", nullptr, 110},
    {"CARDTOP", nullptr, 111},
    {"CARDBOTTOM", nullptr, 112},
    {"SUN", nullptr, 114},
    {"CROSSFADE", nullptr, 115},
    {"FADE", nullptr, 116},
    {"BLEND", nullptr, 117},
    {"ZOOMIN", nullptr, 118},
    {"ZOOMOUT", nullptr, 119},
    {"CRUSHLEFT", nullptr, 120},
    {"CRUSHRIGHT", nullptr, 121},
    {"CRUSHTOP", nullptr, 122},
    {"CRUSHBOTTOM", nullptr, 123},
    {"VFLIPCOIN", nullptr, 124},
    {"VLOWFLIPCOIN", nullptr, 125},
    {"HFLIPCOIN", nullptr, 126},
    {"HLOWFLIPCOIN", nullptr, 127},
    {"TURNDOWNTOP", nullptr, 128},
    {"TURNDOWNBOTTOM", nullptr, 129},
    {"TURNDOWNLEFT", nullptr, 130},
    {"TURNDOWNRIGHT", nullptr, 131},
    {"PIXELZOOM1", nullptr, 132},
    {"PIXELZOOM2", nullptr, 133},
    {"WATER1", nullptr, 134},
    {"WATER2", nullptr, 135},
    {"WATER3", nullptr, 136},
    {"WATER4", nullptr, 137},
    {"STRUDEL", nullptr, 138},
    {"DISSOLVE", nullptr, 139},
    {"RANDOMEFFECT", nullptr, 140},
    {"RANDOMPARAMETER", nullptr, FX_RANDOMPARAMETER},
    {nullptr, nullptr, 0},
};

// Both ends are included, so a family with a single effect has the same number twice.
struct FamilyRange {
    int32_t first, last;
    FxFamily family;
};

// The ranges do not overlap and leave out 113, which has no name either, and 140, RANDOMEFFECT,
// which is no drawable effect itself. A new effect needs a range here as well as a name above, or
// it ends up with FXFAM_NONE.
constexpr FamilyRange kFamilies[] = {
    {0, 6, FXFAM_HSTRIPES},      {7, 13, FXFAM_VSTRIPES},     {14, 18, FXFAM_HBLINDS},
    {19, 23, FXFAM_VBLINDS},     {24, 27, FXFAM_CURTAIN},     {28, 28, FXFAM_BARS},
    {29, 29, FXFAM_QUARTERS},    {30, 33, FXFAM_REVEAL},      {34, 37, FXFAM_LINES},
    {38, 46, FXFAM_RECTGROW},    {47, 54, FXFAM_SCROLL},      {55, 69, FXFAM_STRETCH},
    {70, 73, FXFAM_FLOW},        {74, 77, FXFAM_GATE},        {78, 81, FXFAM_PUSH},
    {82, 82, FXFAM_PUZZLE},      {83, 83, FXFAM_DIAGONAL},    {84, 87, FXFAM_ROLL},
    {88, 96, FXFAM_RECTSHRINK},  {97, 97, FXFAM_CLOCKWIPE},   {98, 98, FXFAM_STAR},
    {99, 100, FXFAM_STRANGEPUSH}, {101, 104, FXFAM_SLIDE},    {105, 105, FXFAM_SPIRAL},
    {106, 106, FXFAM_SWISS},     {107, 107, FXFAM_QUADRECT},  {108, 109, FXFAM_SPLIT},
    {110, 110, FXFAM_UPNDOWN},   {111, 112, FXFAM_CARD},      {114, 114, FXFAM_SUN},
    {115, 115, FXFAM_CROSSFADE}, {116, 117, FXFAM_FADE},      {118, 119, FXFAM_ZOOMINOUT},
    {120, 123, FXFAM_CRUSH},     {124, 127, FXFAM_FLIPCOIN},  {128, 131, FXFAM_TURNDOWN},
    {132, 133, FXFAM_PIXELZOOM}, {134, 137, FXFAM_WATER},     {138, 138, FXFAM_STRUDEL},
    {139, 139, FXFAM_DISSOLVE},
};

// Identifiers 0 .. 140: the sets also speak of RANDOMEFFECT.
constexpr int32_t kIdCount = FX_RANDOMEFFECT + 1;

// Both ends are included here too.
struct IdRange {
    int32_t first, last;
};

// Expands ranges into one flag per identifier: {74, 81} sets the eight flags 74 to 81. As kSets is
// constexpr, this runs in the compiler, and a range reaching past 140 fails to build instead of
// writing outside the array.
template <size_t N>
constexpr std::array<bool, kIdCount> Set(const IdRange (&ranges)[N])
{
    // The empty braces set all flags to false, so only listed identifiers belong to the set.
    std::array<bool, kIdCount> s{};
    for (const IdRange &r : ranges)
        for (int32_t id = r.first; id <= r.last; id++)
            s[size_t(id)] = true;
    return s;
}

// fx_PrepareEffectLayer allocates no mask for these. Of the two pixel zooms only 133 belongs here.
constexpr IdRange kMovesPicture[] = {{74, 81}, {101, 104}, {111, 112}, {118, 131}, {133, 133}};
// Also holds 113, the number without an effect, and 140, RANDOMEFFECT itself.
constexpr IdRange kNeverRandom[] = {{34, 37}, {84, 87}, {113, 113}, {134, 138}, {140, 140}};
constexpr IdRange kDrawsTransparency[] = {{47, 73}, {84, 87}, {99, 100}, {116, 117}, {132, 133}};
// The same as kMovesPicture except that the closing gates 75 and 77 are missing and the crossfade
// 115 is added.
constexpr IdRange kOldAlways[] = {{74, 74}, {76, 76}, {78, 81}, {101, 104}, {111, 112}, {115, 115}, {118, 131},
                                  {133, 133}};
// Shares no identifier with kOldAlways, so these effects depend on the layer mode alone in
// fx_NeedsOldPicture.
constexpr IdRange kOldOutsideLayerMode[] = {{55, 73}, {84, 87}, {97, 100}, {114, 114}, {116, 117}, {132, 132},
                                            {134, 139}};
// The two closing gates, the counterpart of 74 and 76 in kOldAlways.
constexpr IdRange kOldInLayerMode[] = {{75, 75}, {77, 77}};
constexpr IdRange kOldWithLayerAlways[] = {{97, 98}, {114, 114}, {116, 117}, {134, 139}};
constexpr IdRange kOldWithLayerOutsideLayerMode[] = {{115, 115}};
constexpr IdRange kRemapOldPens[] = {{97, 98}, {114, 116}, {134, 139}};
// The same as kDrawsTransparency without the scroll effects 47 to 54.
constexpr IdRange kForceLayerMode[] = {{55, 73}, {84, 87}, {99, 100}, {116, 117}, {132, 133}};
constexpr IdRange kPenShape[] = {{97, 98}, {114, 114}};
constexpr IdRange kScroll[] = {{47, 54}};
// Leaves out 0 to 46, 82, 83, 88 to 96, 105 to 110, 113 and 140.
constexpr IdRange kDrawsAnyStep[] = {{47, 81}, {84, 87}, {97, 104}, {111, 112}, {114, 139}};
// These get an alpha plane in fx_PrepareEffectLayer even when the picture has no alpha, unless it
// is a pen picture. DISSOLVE, 139, is not one of them.
constexpr IdRange kPixelEffect[] = {{115, 117}, {134, 138}};

// The position in this list is the FxSet value fx_InSet looks up, so the order must follow that
// enum. A set too many does not compile, but one missing at the end leaves an array of false flags
// without any message.
constexpr std::array<std::array<bool, kIdCount>, FXSET_COUNT> kSets = {
    Set(kMovesPicture),       Set(kNeverRandom),         Set(kDrawsTransparency),
    Set(kOldAlways),          Set(kOldOutsideLayerMode), Set(kOldInLayerMode),
    Set(kOldWithLayerAlways), Set(kOldWithLayerOutsideLayerMode), Set(kRemapOldPens),
    Set(kForceLayerMode),     Set(kPenShape),            Set(kScroll),
    Set(kDrawsAnyStep),       Set(kPixelEffect),
};

}  // namespace

// The list has no count: a row with a null name ends it. Names are not unique per number, as
// SCROLLLEFT and SCROLLWEST both mean 47, so a search from number to name finds the first of them.
const ConstantRow *fx_GetConstants()
{
    return kConstants;
}

// Takes the first range that contains the number: 60 lies in 55 to 69 and gives FXFAM_STRETCH.
// Negative numbers, 113 and anything from 140 up give FXFAM_NONE.
FxFamily fx_EffectFamily(int32_t effect)
{
    for (const FamilyRange &r : kFamilies)
        if (effect >= r.first && effect <= r.last)
            return r.family;
    return FXFAM_NONE;
}

// A family that is not listed counts as having no cleanup, so a new one that needs it must be
// added here.
bool fx_FamilyHasCleanup(FxFamily family)
{
    switch (family) {
    case FXFAM_SCROLL:
    case FXFAM_STRETCH:
    case FXFAM_FLOW:
    case FXFAM_PUZZLE:
    case FXFAM_ROLL:
    case FXFAM_CLOCKWIPE:
    case FXFAM_STAR:
    case FXFAM_STRANGEPUSH:
    case FXFAM_SUN:
    case FXFAM_CROSSFADE:
    case FXFAM_FADE:
    case FXFAM_PIXELZOOM:
    case FXFAM_WATER:
    case FXFAM_STRUDEL:
    case FXFAM_DISSOLVE:
        return true;
    default:
        return false;
    }
}

// Both values are checked before they are used as indexes, since the array access does no check of
// its own. Callers may therefore pass any number; one outside 0 to 140 is in no set.
bool fx_InSet(FxSet set, int32_t effect)
{
    if (set < 0 || set >= FXSET_COUNT || effect < 0 || effect >= kIdCount)
        return false;
    return kSets[size_t(set)][size_t(effect)];
}

// Swaps an effect with its opposite: opening and closing curtains, reveals from opposite sides,
// growing and shrinking rectangles. Applying it twice gives the first effect again. All others,
// the gates included, come back unchanged.
int32_t fx_MirrorEffect(int32_t effect)
{
    switch (effect) {
    case FX_VOPENCURTAIN: return FX_VCLOSECURTAIN;
    case FX_VCLOSECURTAIN: return FX_VOPENCURTAIN;
    case FX_HOPENCURTAIN: return FX_HCLOSECURTAIN;
    case FX_HCLOSECURTAIN: return FX_HOPENCURTAIN;
    case FX_REVEALLEFT: return FX_REVEALRIGHT;
    case FX_REVEALRIGHT: return FX_REVEALLEFT;
    case FX_REVEALTOP: return FX_REVEALBOTTOM;
    case FX_REVEALBOTTOM: return FX_REVEALTOP;
    default:
        break;
    }
    // Both rectangle groups list the centre and then the eight directions in the same order, so
    // one distance fits all nine pairs: 88 - 38 = 50 turns RECTNORTHEAST, 40, into
    // RECTBACKNORTHEAST, 90.
    constexpr int32_t kGrowToShrink = FX_RECTBACKCENTER - FX_RECTCENTER;
    if (effect >= FX_RECTCENTER && effect <= FX_RECTNORTHWEST)
        return effect + kGrowToShrink;
    if (effect >= FX_RECTBACKCENTER && effect <= FX_RECTBACKNORTHWEST)
        return effect - kGrowToShrink;
    return effect;
}

// Any layerMode other than 0 counts as layer mode. A push such as 78 gives true in both modes, the
// closing gate 75 only in layer mode, and CLOCKWIPE, 97, only outside it.
bool fx_NeedsOldPicture(int32_t effect, uint32_t layerMode)
{
    return fx_InSet(FXSET_OLDALWAYS, effect) ||
           fx_InSet(layerMode ? FXSET_OLDINLAYERMODE : FXSET_OLDOUTSIDELAYERMODE, effect);
}

// Only the crossfade 115 depends on the mode here, giving true outside layer mode; 97 gives true
// in both, unlike in fx_NeedsOldPicture.
bool fx_OldPictureWithLayer(int32_t effect, uint32_t layerMode)
{
    return fx_InSet(FXSET_OLDWITHLAYERALWAYS, effect) ||
           (!layerMode && fx_InSet(FXSET_OLDWITHLAYEROUTSIDELAYERMODE, effect));
}
