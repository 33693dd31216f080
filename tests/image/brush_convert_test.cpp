// Objects turned into brushes by ConvertToBrush and GetBrushLink: what each copy carries, the
// vector option, the target id rules and the errors, with the brush list checked after failures.
#include <cstring>
#include <map>

#include "brush_fixture.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/palette/pal_standard.h"
#include "image/bgpic/bgpic.h"
#include "image/img.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

using brushtest::BrushLib;
using brushtest::Call;

namespace {

// A script argument as plain data, so that a table of cases can hold it. The kind decides which
// member push() reads: number for Number, fields for Options, entries for PathList, and none of
// them for Nil.
struct Arg {
    enum Kind { Number, Nil, Options, PathList } kind;
    double number = 0;
    std::vector<std::pair<std::string, double>> fields;
    std::vector<std::vector<std::pair<std::string, double>>> entries;  // a path list, from index 0
};
Arg num(double v) { return Arg{Arg::Number, v, {}, {}}; }
Arg nil() { return Arg{Arg::Nil, 0, {}, {}}; }
Arg opts(std::vector<std::pair<std::string, double>> f) { return Arg{Arg::Options, 0, std::move(f), {}}; }

struct ConvertBrushes : BrushLib {
    void TearDown() override
    {
        // BGPics are freed before the base teardown because freeing them takes L, which comes from
        // the base fixture.
        bgpic_FreeAll(L);
        BrushLib::TearDown();
    }
    // Leaves exactly one value on the VM stack for each kind, so the position of an Arg in a list
    // is the position of the argument in the command.
    void push(const Arg &a)
    {
        switch (a.kind) {
        case Arg::Number: vm_PushNumber(L, a.number); break;
        case Arg::Nil: vm_PushNil(L); break;
        case Arg::Options: pushOptions(a.fields); break;
        case Arg::PathList:
            vm_NewTable(L);
            for (size_t i = 0; i < a.entries.size(); i++) {
                pushOptions(a.entries[i]);
                // The entry just pushed is on top and the list lies below it at -2. Storing the
                // entry takes it off the stack, so the list is on top again for the next round.
                vm_RawSetIndex(L, -2, int32_t(i));
            }
            break;
        }
    }
    Call run(const char *command, const std::vector<Arg> &args)
    {
        return call(command, [&] {
            for (const Arg &a : args)
                push(a);
        });
    }
    // Walks the engine's own list instead of asking for ids, so a leftover brush shows up whatever
    // id or handle it has.
    int count()
    {
        int n = 0;
        for (ObjectNode *o = *brush_ListHead(); o; o = o->next)
            n++;
        return n;
    }
    // A 4 x 3 brush with an alpha channel that differs pixel by pixel.
    void makeAlphaBrush(int32_t id)
    {
        // Pixel i gets alpha i * 20 and colour 0x102030 * (i + 1): pixel 1 is 0x14204060 and pixel
        // 11 is 0xDCC18240. From pixel 7 on the word no longer fits a signed 32-bit integer, hence
        // the unsigned shift and the double. A failed ASSERT here leaves the helper but not the
        // test that called it.
        ASSERT_EQ(call("RGBArrayToBrush", [&] {
                      vm_PushNumber(L, id);
                      vm_NewTable(L);
                      for (int i = 0; i < 12; i++) {
                          vm_PushNumber(L, double(uint32_t(i * 20) << 24 | uint32_t(0x102030 * (i + 1) & 0xFFFFFF)));
                          vm_RawSetIndex(L, -2, i);
                      }
                      vm_PushNumber(L, 4);
                      vm_PushNumber(L, 3);
                      vm_PushNumber(L, ALPHACHANNEL);
                  }).returned,
                  0);
    }
};

// Counts the runs of drawBrush. It outlives a single test, so a test that reads it sets it to 0 or
// takes a difference.
int drawCalls = 0;
// The draw callback of a vector brush. Its table argument names the brush to draw by a pointer
// under "id", which is why the ObjectId carries a handle and the number 0. The fill 0x00336699 is
// read back by pixels() as 0xFF336699.
int drawBrush(VMState *L)
{
    drawCalls++;
    vm_PushCString(L, "id");
    vm_GetTable(L, 1);
    ObjectId id{0, vm_ToUserdata(L, -1)};
    vm_Pop(L, 1);
    BrushNode *b;
    if (brush_FindBrush(L, &id, &b, 0) == 0)
        gfx_FillBitmapRect(b->bitmaps.pixels, 0, 0, b->width, b->height, 0x00336699);
    return 0;
}

}  // namespace

TEST_F(ConvertBrushes, BrushCopiesCarryEverything)
{
    makeAlphaBrush(1);
    BrushNode *src = find(1);
    const CycleRange ranges[2] = {{100, 1, 2, 5}, {200, 3, 7, 9}};
    int32_t n = 0;
    // The cycle table is put in by hand through the palette helper, which hands back its own table
    // and the entry count. The local array stays separate and serves as the expected value further
    // down.
    ASSERT_EQ(pal_CopyCycleTable(ranges, 2, &src->colourRanges, &n), 0);
    src->colourRangeCount = uint32_t(n);
    // Set by hand so that the check on the copy can tell a carried field from one left at zero.
    src->loader = 1;
    ASSERT_EQ(run("ConvertToBrush", {num(OBJ_BRUSH), num(1), num(2)}).returned, 0);
    BrushNode *copy = find(2);
    EXPECT_EQ(pixels(copy), pixels(src));
    EXPECT_EQ(plane(copy->bitmaps.alpha, 4, 3), plane(src->bitmaps.alpha, 4, 3));
    // Equal content at different addresses: each brush has planes of its own, so drawing into one
    // or freeing it does not touch the other.
    EXPECT_NE(copy->bitmaps.alpha, src->bitmaps.alpha);
    EXPECT_NE(copy->bitmaps.pixels, src->bitmaps.pixels);
    EXPECT_EQ(copy->depth, src->depth);
    EXPECT_EQ(copy->transparentColor, src->transparentColor);
    EXPECT_EQ(copy->loader, 1u);
    ASSERT_EQ(copy->colourRangeCount, 2u);
    ASSERT_NE(copy->colourRanges, src->colourRanges);
    EXPECT_EQ(std::memcmp(copy->colourRanges, ranges, sizeof ranges), 0);
    EXPECT_EQ(copy->imageType, uint32_t(IMAGETYPE_RASTER));

    // A palette brush keeps its pens, palette and transparent pen; the frame and selected
    // arguments of the numeric form do not matter for brushes.
    ASSERT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 3);
                  vm_PushNumber(L, 3);
                  vm_PushNumber(L, 2);
                  pushOptions({{"palette", PALETTE_CGA}, {"fillpen", 5}, {"transparentpen", 2}});
              }).returned,
              0);
    // The two trailing ones are the frame and selected arguments. The brush conversion must accept
    // them and still give the same result as the three-argument call.
    ASSERT_EQ(run("ConvertToBrush", {num(OBJ_BRUSH), num(3), num(4), num(1), num(1)}).returned, 0);
    BrushNode *pens = find(4), *pensSrc = find(3);
    EXPECT_EQ(plane(pens->bitmaps.pens, 3, 2), std::vector<uint8_t>(6, 5));
    // All 256 entries are compared, not just those the depth can reach, so the unused tail of the
    // palette has to be copied as well.
    EXPECT_EQ(std::vector<uint32_t>(pens->bitmaps.palette, pens->bitmaps.palette + 256),
              std::vector<uint32_t>(pensSrc->bitmaps.palette, pensSrc->bitmaps.palette + 256));
    EXPECT_NE(pens->bitmaps.palette, pensSrc->bitmaps.palette);
    EXPECT_EQ(pens->transparentColor, 2);
    EXPECT_EQ(pens->depth, pensSrc->depth);
}

TEST_F(ConvertBrushes, TargetIds)
{
    makeAlphaBrush(1);
    // nil asks for an automatic id, which is the result.
    const Call automatic = run("ConvertToBrush", {num(OBJ_BRUSH), num(1), nil()});
    ASSERT_EQ(automatic.returned, 0);
    ASSERT_EQ(automatic.results, 1);
    ASSERT_NE(automatic.handle, nullptr);
    // The result is a handle, not a number, so the brush is looked up through the pointer member
    // of ObjectId with the number left at 0.
    const ObjectId autoId{0, automatic.handle};
    EXPECT_EQ(attr(autoId, BRUSHATTR_WIDTH), 4);
    // A numeric target gives nothing back and replaces the brush of that id.
    ASSERT_EQ(call("CreateBrush", [&] {
                  // The old brush 7 is 9 pixels wide and the source 4, so a width of 4 afterwards
                  // proves the replacement.
                  vm_PushNumber(L, 7);
                  vm_PushNumber(L, 9);
                  vm_PushNumber(L, 9);
              }).returned,
              0);
    const Call replaced = run("ConvertToBrush", {num(OBJ_BRUSH), num(1), num(7)});
    EXPECT_EQ(replaced.returned, 0);
    EXPECT_EQ(replaced.results, 0);
    EXPECT_EQ(attr(7, BRUSHATTR_WIDTH), 4);
    // Three brushes: the source, the automatic one and number 7. A fourth would mean that the old
    // brush 7 was still in the list beside its replacement.
    EXPECT_EQ(count(), 3);
    // GetBrushLink takes the target first.
    const Call link = run("GetBrushLink", {nil(), num(OBJ_BRUSH), num(1)});
    ASSERT_EQ(link.returned, 0);
    EXPECT_NE(link.handle, nullptr);
    EXPECT_EQ(count(), 4);
}

TEST_F(ConvertBrushes, Errors)
{
    makeAlphaBrush(1);
    // One failing call. inMessage is text the error message must contain, such as the missing id
    // or the quoted field name; with nullptr the message is not looked at.
    struct Case {
        const char *name;
        const char *command;
        std::vector<Arg> args;
        int32_t error;
        const char *inMessage;
    };
    Arg emptyList{Arg::PathList, 0, {}, {}};
    // Entry 0 is valid and entry 1 lacks its id, so the error comes from the second entry and
    // shows that reading goes on past the first.
    Arg noId{Arg::PathList, 0, {}, {{{"id", 1}}, {{"x", 3}}}};
    Arg pathWithoutList = opts({{"frame", 1}});
    const std::vector<Case> cases = {
        {"brush onto itself", "ConvertToBrush", {num(OBJ_BRUSH), num(1), num(1)}, ERR_WRONGUSAGE, nullptr},
        {"type above 59", "ConvertToBrush", {num(60), num(1), num(2)}, ERR_WRONGUSAGE, nullptr},
        {"type not in the table", "ConvertToBrush", {num(2), num(1), num(2)}, ERR_WRONGUSAGE, nullptr},
        {"missing brush", "ConvertToBrush", {num(OBJ_BRUSH), num(5), num(2)}, ERR_FINDBRUSH, "5"},
        {"missing BGPic", "ConvertToBrush", {num(OBJ_BGPIC), num(5), num(2)}, ERR_FINDBGPIC, "5"},
        {"missing anim", "ConvertToBrush", {num(OBJ_ANIM), num(5), num(2)}, ERR_FINDANIM, nullptr},
        {"missing text object", "ConvertToBrush", {num(OBJ_TEXTOBJECT), num(5), num(2)}, ERR_FINDTEXTOBJECT, nullptr},
        {"missing sprite", "ConvertToBrush", {num(OBJ_SPRITE), num(5), num(2)}, ERR_FINDSPRITE, nullptr},
        {"missing icon", "ConvertToBrush", {num(OBJ_ICON), num(5), num(2)}, ERR_FINDICON, nullptr},
        {"layers off", "ConvertToBrush", {num(OBJ_LAYER), num(1), num(2)}, ERR_NOLAYERS, nullptr},
        {"layers off, link", "GetBrushLink", {num(2), num(OBJ_LAYER), num(1)}, ERR_NOLAYERS, nullptr},
        {"empty path list", "ConvertToBrush", {num(OBJ_VECTORPATH), num(0), num(2), emptyList}, ERR_EMPTYTABLE,
         nullptr},
        {"entry without id", "ConvertToBrush", {num(OBJ_VECTORPATH), num(0), num(2), noId}, ERR_MISSINGFIELD,
         "\"id\""},
        {"options without path", "ConvertToBrush", {num(OBJ_VECTORPATH), num(0), num(2), pathWithoutList},
         ERR_TABEXPECTED2, "\"path\""},
        {"link to a missing brush", "GetBrushLink", {num(2), num(OBJ_BRUSH), num(9)}, ERR_FINDBRUSH, nullptr},
    };
    // Brush 1 is the single brush throughout. A count of 1 after each case shows that neither a
    // half-made target nor a temporary brush is left, and the cases may run in any order.
    for (const Case &c : cases) {
        const Call r = run(c.command, c.args);
        EXPECT_EQ(r.returned, c.error) << c.name;
        if (c.inMessage) {
            EXPECT_NE(r.message.find(c.inMessage), std::string::npos) << c.name << ": " << r.message;
        }
        EXPECT_EQ(count(), 1) << c.name;
    }
    // The count alone could not tell which brush survived. This matters most for the case that
    // converts brush 1 onto itself, where replacing the target first would destroy the source.
    EXPECT_NE(find(1), nullptr) << "the source stays";

    // An entry of a path list that is no table.
    const Call notTable = call("ConvertToBrush", [&] {
        vm_PushNumber(L, OBJ_VECTORPATH);
        vm_PushNumber(L, 0);
        vm_PushNumber(L, 2);
        vm_NewTable(L);
        pushOptions({{"id", 1}});
        vm_RawSetIndex(L, -2, 0);
        vm_PushNumber(L, 4);
        vm_RawSetIndex(L, -2, 1);
    });
    EXPECT_EQ(notTable.returned, ERR_TABEXPECTED3);
    // A bad type is reported before the source argument is looked at.
    const Call badType = call("ConvertToBrush", [&] {
        vm_PushNumber(L, 61);
        // A string where an id belongs would be an argument error if it were read. The returned
        // ERR_WRONGUSAGE with raised at 0 shows that the type check comes first.
        vm_PushCString(L, "no id");
        vm_PushNumber(L, 2);
    });
    EXPECT_EQ(badType.returned, ERR_WRONGUSAGE);
    EXPECT_EQ(badType.raised, 0);
    // The list under "path" of an options table is read like the list itself.
    const Call underPath = call("ConvertToBrush", [&] {
        vm_PushNumber(L, OBJ_VECTORPATH);
        vm_PushNumber(L, 0);
        vm_PushNumber(L, 2);
        vm_NewTable(L);
        vm_PushCString(L, "path");
        vm_NewTable(L);
        vm_SetTable(L, -3);
    });
    EXPECT_EQ(underPath.returned, ERR_EMPTYTABLE);
}

TEST_F(ConvertBrushes, AFailureFreesItsCopiesAndLeavesTheListAlone)
{
    makeAlphaBrush(1);
    BrushNode *src = find(1);
    // Gives the source a cycle table, so that copying it is one of the steps the loop below can
    // make fail.
    const CycleRange ranges[1] = {{100, 1, 2, 5}};
    int32_t n = 0;
    ASSERT_EQ(pal_CopyCycleTable(ranges, 1, &src->colourRanges, &n), 0);
    src->colourRangeCount = uint32_t(n);
    ASSERT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 1);
              }).returned,
              0);
    // Each allocation of the conversion fails in turn; the old brush 2 is gone then, nothing else.
    bool succeeded = false;
    // Round n lets the n-th allocation fail. The loop ends at the first round in which the
    // conversion succeeds; if that does not happen within 63 rounds, the check after the loop
    // reports it.
    for (uint32_t n = 1; n < 64 && !succeeded; n++) {
        os_FailNthAlloc(n);
        const Call r = run("ConvertToBrush", {num(OBJ_BRUSH), num(1), num(2)});
        // Switched off before anything is checked, as the checks may allocate too and must not be
        // the ones to fail.
        os_FailNthAlloc(0);
        if (r.returned == 0) {
            succeeded = true;
            break;
        }
        // Brush 1 alone remains. The first failing round has already removed the old brush 2, and
        // later rounds start without one, so the count is the same in each.
        EXPECT_EQ(count(), 1) << n;
        BrushNode *b = nullptr;
        const ObjectId two{2, nullptr};
        EXPECT_NE(brush_FindBrush(L, &two, &b, 0), 0) << n;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(pixels(find(2)), pixels(find(1)));
}

TEST_F(ConvertBrushes, VectorOptionSharesAScriptDrawnPicture)
{
    drawCalls = 0;
    ASSERT_EQ(call("CreateBrush", [&] {
                  vm_PushNumber(L, 1);
                  vm_PushNumber(L, 5);
                  vm_PushNumber(L, 3);
                  vm_NewTable(L);
                  vm_PushCString(L, "callback");
                  vm_PushCClosure(L, drawBrush, 0);
                  vm_SetTable(L, -3);
              }).returned,
              0);
    BrushNode *src = find(1);
    ASSERT_EQ(src->imageType, uint32_t(IMAGETYPE_VECTOR));
    ImageHandle *image = src->image;
    // The count is taken as a baseline, so the checks below speak of references gained and not of
    // how many the engine holds for one brush.
    const int32_t refs = image->refCount;

    ASSERT_EQ(run("ConvertToBrush", {num(OBJ_BRUSH), num(1), num(2), opts({{"vector", 1}})}).returned, 0);
    BrushNode *vec = find(2);
    EXPECT_EQ(vec->imageType, uint32_t(IMAGETYPE_VECTOR));
    // The same handle, not an equal one: the vector copy takes one more reference to the picture
    // and makes no second picture.
    EXPECT_EQ(vec->image, image);
    EXPECT_EQ(image->refCount, refs + 1);
    EXPECT_EQ(pixels(vec), std::vector<uint32_t>(15, 0xFF336699u));

    // Without the option, and through GetBrushLink, the copy is raster.
    ASSERT_EQ(run("ConvertToBrush", {num(OBJ_BRUSH), num(1), num(3), opts({{"frame", 1}})}).returned, 0);
    EXPECT_EQ(find(3)->imageType, uint32_t(IMAGETYPE_RASTER));
    EXPECT_EQ(find(3)->image, nullptr);
    ASSERT_EQ(run("GetBrushLink", {num(4), num(OBJ_BRUSH), num(1)}).returned, 0);
    EXPECT_EQ(find(4)->imageType, uint32_t(IMAGETYPE_RASTER));
    EXPECT_EQ(pixels(find(4)), std::vector<uint32_t>(15, 0xFF336699u));
    // Still one more than at the start: the raster copies 3 and 4 took pixels and hold no
    // reference to the picture.
    EXPECT_EQ(image->refCount, refs + 1);

    // The vector copy outlives its source and is drawn anew at another size.
    const ObjectId one{1, nullptr};
    // Frees the brush the picture was made for. The reference held by brush 2 has to keep the
    // picture and its callback usable for the drawing below.
    ASSERT_EQ(brush_FreeBrush(L, &one, 1), 0);
    const int before = drawCalls;
    // Scales both axes by 2, so the 5 x 3 picture comes out as 10 x 6. The callback must run
    // exactly once more, which shows a fresh drawing and not scaled pixels.
    const double twice[4] = {2, 0, 0, 2};
    EngineBitmap *px = nullptr, *mk = nullptr, *al = nullptr, *pp = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(vec->image->renderBitmaps(vec->image->loaderHandle, twice, &px, &mk, &al, &pp, &w, &h), 0);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(drawCalls, before + 1);
    // The rendered planes belong to the caller, so the test frees them itself.
    gfx_FreeBitmapSet(&px, &mk, &al, &pp, nullptr);
}

TEST_F(ConvertBrushes, BGPicsBecomeRasterBrushesOfTheCurrentSet)
{
    ObjectId pic{1, nullptr};
    BGPicNode *bg = nullptr;
    ASSERT_EQ(bgpic_CreateFilledBGPic(&pic, 6, 2, 0x00FF8000, nullptr, 0, -1, nullptr, 0, &bg), 0);
    const CycleRange ranges[1] = {{10, 1, 0, 3}};
    int32_t n = 0;
    ASSERT_EQ(pal_CopyCycleTable(ranges, 1, &bg->colourRanges, &n), 0);
    bg->colourRangeCount = uint32_t(n);
    // The loader of a BGPic is a pointer while that of a brush is a number. The value 1 is carried
    // over as the number 1.
    bg->loader = reinterpret_cast<void *>(uintptr_t{1});
    // Both rounds expect the same raster brush: the vector option is accepted for this BGPic but
    // has no effect. Each round asks for an automatic id, so the second does not replace the
    // first.
    for (const Arg &last : {opts({{"vector", 1}}), opts({})}) {
        const Call r = run("ConvertToBrush", {num(OBJ_BGPIC), num(1), nil(), last});
        ASSERT_EQ(r.returned, 0);
        const ObjectId made{0, r.handle};
        BrushNode *b = nullptr;
        ASSERT_EQ(brush_FindBrush(L, &made, &b, 0), 0);
        EXPECT_EQ(b->imageType, uint32_t(IMAGETYPE_RASTER));
        EXPECT_EQ(b->width, 6);
        EXPECT_EQ(b->height, 2);
        EXPECT_EQ(pixels(b), std::vector<uint32_t>(12, 0xFFFF8000u));
        EXPECT_EQ(b->colourRangeCount, 1u);
        EXPECT_EQ(b->loader, 1u);
        // The brush has pixels of its own instead of pointing into the picture's current set,
        // which the BGPic goes on using.
        EXPECT_NE(b->bitmaps.pixels, bg->target.scaled.pixels);
    }
    // GetBrushLink converts BGPics too.
    ASSERT_EQ(run("GetBrushLink", {num(9), num(OBJ_BGPIC), num(1)}).returned, 0);
    EXPECT_EQ(pixels(find(9)), std::vector<uint32_t>(12, 0xFFFF8000u));
}
