// The anim library as scripts call it: anims loaded from GIF and IFF ANIM files (checked
// against ImageMagick's and ffmpeg's decoding) and from still pictures, cut from brushes, copied,
// freed while layers show them, and the attributes they answer.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "brush_fixture.h"
#include "core/os/os.h"
#include "formats/anim_tools.h"
#include "formats/anim/fmt_anim.h"
#include "gfx/gfx_bitmap.h"
#include "image/anim.h"
#include "image/img.h"
#include "support/test_support.h"
#include "vm/vm_const.h"

namespace {

using brushtest::Call;

// 0xFFFFFFFF, that is -1 as an unsigned 32-bit word, as the number a script gets for "no
// transparent colour" or "no transparent pen".
constexpr double kNone = 4294967295.0;

// Layers that show anims: the nodes the test says are shown, copies the lookup makes for them.
struct FakeAnimLayers {
    // The hooks are plain functions, so they find the test's set through this pointer.
    static inline FakeAnimLayers *current = nullptr;
    std::set<void *> shown;
    // Stands in for a layer giving up the original before it is changed: if the node is shown, a
    // copy is made with the routine passed in and takes its place in the set. A node that is not
    // shown leaves copied null and answers 0.
    static int32_t detach(VMState *vm, int32_t, const ObjectId *, AnimCopyRoutine copy, void *node, void **copied)
    {
        *copied = nullptr;
        if (!current->shown.count(node))
            return 0;
        // When the copy fails, the error goes back and the layer keeps showing the original.
        if (int32_t e = copy(vm, node, copied))
            return e;
        current->shown.erase(node);
        current->shown.insert(*copied);
        return 0;
    }
    static uint32_t retarget(int32_t, const ObjectId *, void *object) { return current->shown.count(object) ? 1 : 0; }
    // Takes the handle in the id for the node's address, so it answers for anims looked up by
    // their automatic id.
    static uint32_t isUsed(int32_t, const ObjectId *id, const mvLayer *, void **, mvLayer **)
    {
        return current->shown.count(id->handle) ? 1 : 0;
    }
    void install()
    {
        current = this;
        // Static, because the library is given the address of this record and uses it after
        // install() has returned.
        static const AnimLayerHooks hooks{detach, retarget, isUsed};
        anim_SetLayerHooks(&hooks);
    }
};

struct AnimLib : brushtest::BrushLib {
    mvtest::TempDir dir;

    void SetUp() override
    {
        // The base fixture comes first: it provides the state L that everything below works on.
        brushtest::BrushLib::SetUp();
        vm_RegisterConstants(L, "anim", anim_GetConstants(), 0);
        // The globals table is on top of the stack while the library sets itself up; whatever is
        // left afterwards is dropped, so that each test starts with an empty stack.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(anim_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        // The anims go while L still exists, so before the base fixture's TearDown.
        anim_FreeAll(L);
        anim_SetLayerHooks(nullptr);
        brushtest::BrushLib::TearDown();
    }

    // Error output is not merged in unless the command asks for it, because several callers read
    // raw picture bytes from the result.
    static std::string sh(const std::string &cmd)
    {
        int status = -1;
        std::string out = mvtest::run(cmd, &status);
        EXPECT_EQ(status, 0) << cmd;
        return out;
    }

    // Three frames of 40 x 30, the second a small patch placed inside, with delays of 5, 7 and 9
    // hundredths.
    std::string gif3()
    {
        // The small second frame lies at (5, 4), so a reader that does not compose it onto the
        // first gives a wrong picture. The delays of frame i, from 0, are 5 + 2 * i hundredths,
        // which the tests use as a formula.
        const std::string path = dir / "three.gif";
        sh("convert -delay 5 -size 40x30 gradient:red-blue -delay 7 -page 40x30+5+4 -size 10x8 xc:yellow -delay 9 "
           "-page 40x30+0+0 -size 40x30 gradient:green-white '" + path + "' 2>&1");
        return path;
    }

    // ImageMagick's composed frames, 0xFFRRGGBB.
    std::vector<std::vector<uint32_t>> coalesced(const std::string &path, int w, int h)
    {
        const std::string raw = sh("convert '" + path + "' -coalesce rgb:-");
        std::vector<std::vector<uint32_t>> frames;
        // Three bytes a pixel: 40 x 30 takes 3600, so three frames are 10800 bytes of output. An
        // incomplete frame at the end is dropped by the loop's condition.
        const size_t per = size_t(w) * size_t(h) * 3;
        for (size_t at = 0; at + per <= raw.size(); at += per) {
            std::vector<uint32_t> f;
            // The casts to uint8_t matter where char is signed: without them a byte of 0x80 or
            // more would be extended with ones and spoil the channels above it.
            for (size_t i = 0; i < per; i += 3)
                f.push_back(0xFF000000u | uint32_t(uint8_t(raw[at + i])) << 16 |
                            uint32_t(uint8_t(raw[at + i + 1])) << 8 | uint8_t(raw[at + i + 2]));
            frames.push_back(f);
        }
        return frames;
    }

    // Calls LoadAnim or OpenAnim as a script would, with the id, the file name and the options. A
    // negative id passes nil, which asks for an automatic id; the result then carries the handle
    // to find the anim by.
    Call loadAnim(const char *command, double id, const std::string &file,
                  const std::vector<std::pair<std::string, double>> &numbers = {})
    {
        return call(command, [&] {
            if (id < 0)
                vm_PushNil(L);
            else
                vm_PushNumber(L, id);
            vm_PushCString(L, file.c_str());
            pushOptions(numbers);
        });
    }

    // The lookup also accepts anims that are kept alive only for the layers. On failure the test
    // is marked as failed and null is returned, so callers check before they go on.
    AnimNode *anim(const ObjectId &id)
    {
        AnimNode *a = nullptr;
        EXPECT_EQ(anim_FindAnim(L, &id, &a, LOOKUP_KEPTALIVE), 0);
        return a;
    }
    AnimNode *anim(int32_t id) { return anim(ObjectId{id, nullptr}); }

    double animAttr(const ObjectId &id, int32_t attribute, int32_t frame = 0)
    {
        // GetAttribute's frame argument is the fourth on the stack.
        vm_SetTop(L, 0);
        // Builds the stack of a script's GetAttribute call. The second value can be 0 because the
        // anim is found through the ObjectId and not through the stack.
        vm_PushNumber(L, OBJ_ANIM);
        vm_PushNumber(L, 0);
        vm_PushNumber(L, attribute);
        // Frames count from 1 here, so 0 can stand for "not given", and the argument is then left
        // out altogether.
        if (frame)
            vm_PushNumber(L, frame);
        ObjectId oid = id;
        const int32_t r = anim_GetAttribute(L, attribute, &oid);
        EXPECT_EQ(r, 1) << attribute;
        // A count of 1 means that one result was pushed. The odd number after a failure keeps a
        // comparison with a real value from passing by accident.
        const double v = r == 1 ? vm_ToNumber(L, -1) : -12345;
        vm_SetTop(L, 0);
        return v;
    }
    double animAttr(int32_t id, int32_t attribute, int32_t frame = 0)
    {
        return animAttr(ObjectId{id, nullptr}, attribute, frame);
    }
    // The same call as animAttr(), but it hands back the return code itself, for the cases that
    // are meant to fail.
    int32_t animAttrCode(int32_t id, int32_t attribute, int32_t frame = 0)
    {
        vm_SetTop(L, 0);
        for (double v : {double(OBJ_ANIM), double(id), double(attribute)})
            vm_PushNumber(L, v);
        if (frame)
            vm_PushNumber(L, frame);
        ObjectId oid{id, nullptr};
        const int32_t r = anim_GetAttribute(L, attribute, &oid);
        vm_SetTop(L, 0);
        return r;
    }
    std::string animAttrString(int32_t id, int32_t attribute)
    {
        vm_SetTop(L, 0);
        ObjectId oid{id, nullptr};
        EXPECT_EQ(anim_GetAttribute(L, attribute, &oid), 1);
        // The text is copied before the stack is cleared, since the pointer belongs to the value
        // on it.
        std::string s = vm_ToString(L, -1) ? vm_ToString(L, -1) : "";
        vm_SetTop(L, 0);
        return s;
    }

    // Frame n (from 0) as 0xAARRGGBB through the frame service, freed here when it was new.
    std::vector<uint32_t> frame(AnimNode *a, int32_t n)
    {
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
        uint32_t *palette = nullptr;
        int32_t depth = 0, pen = 0;
        ImageHandle *image = nullptr;
        uint32_t isNew = 0;
        std::vector<uint32_t> out;
        // Asks for no copy, so a frame held in memory is lent and one read from disk is new. isNew
        // tells which.
        EXPECT_EQ(anim_GetFrameImage(L, a, n, 0, 0, &px, &mask, &alpha, &pens, &palette, &depth, &pen, &image, &isNew),
                  0);
        if (px) {
            // The array is made for the caller, so it is copied into the result and released with
            // os_Free.
            uint32_t *argb = gfx_BitmapToARGB(px, mask, alpha, a->width, a->height);
            out.assign(argb, argb + size_t(a->width) * size_t(a->height));
            os_Free(argb);
        } else if (pens && palette) {
            // A pen frame is turned into colours through its palette with full alpha; the
            // transparent pen plays no part, so the result compares directly with the tools' RGB
            // output.
            const std::vector<uint8_t> p = plane(pens, a->width, a->height);
            for (uint8_t v : p)
                out.push_back(0xFF000000u | (palette[v] & 0xFFFFFF));
        }
        // Only a new set is the caller's to free. A lent one still belongs to the anim, which
        // would be left with dead bitmaps.
        if (isNew) {
            gfx_FreeBitmapSet(&px, &mask, &alpha, &pens, &palette);
            img_Release(image);
        }
        return out;
    }

    // A pen brush of w x h whose pen at (x, y) is (x / 8 + y / 8 * 8) & 15, palette entry i = i * 0x0F0F0F.
    void penBrush(int32_t id, int32_t w, int32_t h)
    {
        ObjectId bid{id, nullptr};
        // All 256 entries exist, though the brush uses 16 pens at most. Entry 3, for example, is
        // 0x2D2D2D.
        std::vector<uint32_t> pal(256);
        for (int i = 0; i < 256; i++)
            pal[size_t(i)] = uint32_t(i) * 0x0F0F0Fu;
        BrushNode *b = nullptr;
        ASSERT_EQ(brush_CreateBrushObject(L, &bid, w, h, 0, -1, 0, 0, 0, 0, 0, 0, 4, pal.data(), nullptr, 0, nullptr,
                                          -1, -1, &b),
                  0);
        uint8_t *p;
        int32_t row;
        const uintptr_t t = gfx_LockBitmap(b->bitmaps.pens, &p, &row, 1);
        ASSERT_NE(t, 0u);
        // Rows are stepped by the bitmap's own row length, which may be more than w. Each 8 x 8
        // block has one pen: (24, 0) gives 3, (8, 8) gives 1 + 8 = 9.
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                p[size_t(y) * size_t(row) + size_t(x)] = uint8_t((x / 8 + y / 8 * 8) & 15);
        gfx_UnlockBitmap(t);
    }
    // A true-colour brush whose pixel at (x, y) is 0xFF000000 | x << 8 | y.
    void rgbBrush(int32_t id, int32_t w, int32_t h)
    {
        // The file stays in the test's directory under the brush's id, so tests can load it again
        // as a still picture.
        const std::string path = dir / ("rgb" + std::to_string(id) + ".png");
        std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                // Red is 0, green is x and blue is y, one byte each, so a pixel tells its place as
                // long as both coordinates are under 256.
                ppm += '\0';
                ppm += char(x);
                ppm += char(y);
            }
        mvtest::writeFile(dir / "in.ppm", ppm);
        sh("convert '" + dir / "in.ppm" + "' '" + path + "'");
        ASSERT_EQ(load(id, path).returned, 0);
    }
};

// The colour rgbBrush() puts at (x, y): at(100, 5) is 0xFF006405. Comparing a frame's corners with
// it shows where the frame was cut from.
uint32_t at(int32_t x, int32_t y)
{
    return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y);
}

TEST_F(AnimLib, ConstantsAndTypes)
{
    const std::pair<const char *, double> rows[] = {
        {"DEFAULTSPEED", -4},        {"ANIM", 4},           {"ANIMSTREAM", 52},       {"ATTRWIDTH", 0},
        {"ATTRHEIGHT", 1},           {"ATTRHASMASK", 16},   {"ATTRHASALPHA", 17},     {"ATTRNUMFRAMES", 11},
        {"ATTRTRANSPARENTCOLOR", 5}, {"ATTRTRANSPARENTPEN", 105}, {"ATTRFRAMEDELAY", 37}, {"ATTRPALETTE", 104},
        {"ATTRDEPTH", 103},          {"ATTRLOADER", 91},    {"ATTRTYPE", 9},          {"ATTRFORMAT", 19},
        {"ANMFMT_GIF", 0},           {"ANMFMT_MJPEG", 1},   {"ANMFMT_IFF", 2},        {"DEINTERLACE_DEFAULT", 0},
        {"DEINTERLACE_DOUBLE", 1},   {"ANIMTYPE_RASTER", 0}, {"ANIMTYPE_VECTOR", 1},
    };
    size_t n = 0;
    // The table ends at the row without a name. The count has to match before the loop below may
    // use one index for both tables, and the order of the rows is checked with it.
    for (const ConstantRow *r = anim_GetConstants(); r->name; r++)
        n++;
    ASSERT_EQ(n, std::size(rows));
    for (size_t i = 0; i < n; i++) {
        EXPECT_STREQ(anim_GetConstants()[i].name, rows[i].first);
        EXPECT_EQ(anim_GetConstants()[i].number, rows[i].second) << rows[i].first;
    }
    const ObjectTypeRecord *anims = nullptr, *streams = nullptr;
    // The registry is a linked list shared by the object types, so the two wanted records are
    // picked out by their ids.
    for (const ObjectTypeRecord *r = obj_GetTypeRegistry(); r; r = r->next) {
        if (r->typeId == OBJ_ANIM)
            anims = r;
        if (r->typeId == OBJ_ANIMSTREAM)
            streams = r;
    }
    ASSERT_NE(anims, nullptr);
    ASSERT_NE(streams, nullptr);
    EXPECT_STREQ(anims->name, "Anims");
    EXPECT_NE(anims->getAttribute, nullptr);
    EXPECT_STREQ(streams->name, "Anim streams");
    // Streams are registered as a type but answer no attributes.
    EXPECT_EQ(streams->getAttribute, nullptr);
}

TEST_F(AnimLib, GifFramesEqualImageMagicksInMemoryAndFromDisk)
{
    const std::string gif = gif3();
    const auto want = coalesced(gif, 40, 30);
    ASSERT_EQ(want.size(), 3u);
    const std::string gifsicleInfo = sh("gifsicle --info '" + gif + "'");
    // Both commands use id 1, so the second pass also replaces the anim of the first.
    for (const char *command : {"LoadAnim", "OpenAnim"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(loadAnim(command, 1, gif).returned, 0);
        AnimNode *a = anim(1);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->diskBased, std::strcmp(command, "OpenAnim") == 0 ? 1u : 0u);
        EXPECT_EQ(animAttr(1, ANIMATTR_NUMFRAMES), 3);
        EXPECT_EQ(animAttr(1, ANIMATTR_WIDTH), 40);
        EXPECT_EQ(animAttr(1, ANIMATTR_HEIGHT), 30);
        EXPECT_EQ(animAttrString(1, ANIMATTR_LOADER), "inbuilt");
        EXPECT_EQ(animAttrString(1, ANIMATTR_FORMAT), "GIF ANIM");
        for (int32_t i = 0; i < 3; i++) {
            EXPECT_EQ(frame(a, i), want[size_t(i)]) << "frame " << i;
            // gifsicle reports hundredths; the anim holds milliseconds.
            EXPECT_EQ(animAttr(1, ANIMATTR_FRAMEDELAY, i + 1), (5 + 2 * i) * 10);
            // For the second frame i is 1: gifsicle prints 0.07s and the anim has to answer (5 +
            // 2) * 10 = 70 milliseconds.
            EXPECT_NE(gifsicleInfo.find("delay 0.0" + std::to_string(5 + 2 * i) + "s"), std::string::npos);
            EXPECT_EQ(animAttr(1, ANIMATTR_DEPTH, i + 1), 24);
        }
    }
}

TEST_F(AnimLib, PaletteLoadsGivePenFramesWithTheFilesColours)
{
    // One colour table for every frame, so that the composed frames are pens of it.
    const std::string gif = dir / "global.gif";
    sh("convert '" + gif3() + "' +map '" + gif + "'");
    // Makes sure of the premise: with a colour table of its own in any frame, the test would not
    // be about shared pens.
    ASSERT_EQ(sh("gifsicle --info '" + gif + "'").find("local color table"), std::string::npos);
    const auto want = coalesced(gif, 40, 30);
    ASSERT_EQ(loadAnim("LoadAnim", 1, gif, {{"loadpalette", 1}}).returned, 0);
    AnimNode *a = anim(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->paletteAnim, 1u);
    for (int32_t i = 0; i < 3; i++) {
        // Pens and a palette, and no RGB pixels: frame() therefore takes its palette branch below,
        // and the colours are still those ImageMagick shows.
        EXPECT_NE(a->frames[i].pens, nullptr);
        EXPECT_EQ(a->frames[i].pixels, nullptr);
        EXPECT_NE(a->frames[i].palette, nullptr);
        EXPECT_EQ(frame(a, i), want[size_t(i)]) << "frame " << i;
        // For a pen frame the depth is the number of bits in a pen, so 1 to 8, where the RGB loads
        // above answered 24.
        EXPECT_GE(animAttr(1, ANIMATTR_DEPTH, i + 1), 1);
        EXPECT_LE(animAttr(1, ANIMATTR_DEPTH, i + 1), 8);
    }
    // The other kind's transparency reads "none".
    EXPECT_EQ(animAttr(1, ANIMATTR_TRANSPARENTCOLOR), kNone);
    ASSERT_EQ(loadAnim("LoadAnim", 2, gif).returned, 0);
    EXPECT_EQ(animAttr(2, ANIMATTR_TRANSPARENTPEN), kNone);
    EXPECT_EQ(animAttr(2, ANIMATTR_TRANSPARENTCOLOR), kNone);  // no colour was asked for
}

TEST_F(AnimLib, TransparencyOfTheFileAsPenOrMask)
{
    // Two frames with a transparent background colour.
    const std::string gif = dir / "transparent.gif";
    // Each frame has a coloured rectangle on nothing, so the corner pixel is see-through in the
    // first frame and pixel (4, 4) is solid red.
    sh("convert -size 20x10 xc:none -fill red -draw 'rectangle 2,2 8,6' xc:none -fill blue -draw 'rectangle 10,2 "
       "16,8' -set delay 10 '" + gif + "'");
    ASSERT_EQ(loadAnim("LoadAnim", 1, gif, {{"loadpalette", 1}, {"loadtransparency", 1}}).returned, 0);
    AnimNode *a = anim(1);
    ASSERT_NE(a, nullptr);
    // Which pen the file uses is up to the encoder, so the test only asks that there is one and
    // that the attribute gives the same.
    const int32_t pen = a->frames[0].transparentPen;
    EXPECT_GE(pen, 0);
    EXPECT_EQ(animAttr(1, ANIMATTR_TRANSPARENTPEN), pen);
    ASSERT_EQ(loadAnim("LoadAnim", 2, gif, {{"loadtransparency", 1}}).returned, 0);
    AnimNode *b = anim(2);
    ASSERT_NE(b, nullptr);
    // The transparency of an RGB load lies in the alpha bytes: it becomes an alpha channel.
    const auto f = frame(b, 0);
    // 20 x 10 pixels. The size is asserted because single pixels are indexed below.
    ASSERT_EQ(f.size(), 200u);
    EXPECT_EQ(f[0] >> 24, 0u);
    // Index 4 * 20 + 4 = 84 is pixel (4, 4), inside the rectangle from (2, 2) to (8, 6).
    EXPECT_EQ(f[size_t(4) * 20 + 4], 0xFFFF0000u);
    EXPECT_EQ(animAttr(2, ANIMATTR_HASALPHA), 1);
}

TEST_F(AnimLib, StillPicturesGiveOneFrameOrAGrid)
{
    rgbBrush(9, 128, 64);  // also writes rgb9.png
    const std::string png = dir / "rgb9.png";
    const Call whole = loadAnim("LoadAnim", -1, png);
    ASSERT_EQ(whole.returned, 0);
    ASSERT_NE(whole.handle, nullptr);
    // Without a number the anim is named by its handle, in the second part of the id.
    const ObjectId wid{0, whole.handle};
    EXPECT_EQ(animAttr(wid, ANIMATTR_NUMFRAMES), 1);
    EXPECT_EQ(animAttr(wid, ANIMATTR_WIDTH), 128);
    // Without a frame size the whole picture is the one frame; index 5 * 128 + 100 is pixel (100,
    // 5).
    EXPECT_EQ(frame(anim(wid), 0)[size_t(5) * 128 + 100], at(100, 5));

    ASSERT_EQ(loadAnim("LoadAnim", 2, png, {{"width", 32}, {"height", 32}, {"frames", 8}, {"fpr", 4}}).returned, 0);
    AnimNode *g = anim(2);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->frameCount, 8);
    for (int32_t k = 0; k < 8; k++) {
        const auto f = frame(g, k);
        // Frames run along the rows first, four to a row: frame 5 has column 1 and row 1, so it
        // starts at (32, 32).
        const int32_t x0 = (k % 4) * 32, y0 = (k / 4) * 32;
        ASSERT_EQ(f.size(), 32u * 32u);
        EXPECT_EQ(f[0], at(x0, y0)) << k;
        // The last pixel of the cell, so that a wrong size or row length shows as well as a wrong
        // start.
        EXPECT_EQ(f[size_t(31) * 32 + 31], at(x0 + 31, y0 + 31)) << k;
    }
}

TEST_F(AnimLib, LoadErrors)
{
    const std::string gif = gif3();
    mvtest::writeFile(dir / "junk.bin", mvtest::randomBytes(600, 7));
    const std::string png = dir / "p.png";
    sh("convert -size 16x16 xc:red '" + png + "'");
    // A 16-colour picture in two frames.
    const std::string gif16 = dir / "sixteen.gif";
    sh("convert -seed 1 -size 16x16 plasma:fractal -seed 2 -size 16x16 plasma:fractal +dither -colors 16 '" + gif16 +
       "'");
    // Mostly options that exclude each other, or that belong to the other kind of load. The last
    // rows are limits: pen 16 is one past the pens 0 to 15 of the 16-colour file, and a picture of
    // 16 x 16 cannot give frames of 32 x 32.
    struct Row {
        const char *file;
        std::vector<std::pair<std::string, double>> options;
        int32_t code;
    } rows[] = {
        {"three.gif", {{"transparency", 0xFF0000}, {"loadpalette", 1}}, ERR_WRONGUSAGE},
        {"three.gif", {{"transparentpen", 2}}, ERR_WRONGUSAGE},
        {"three.gif", {{"loadtransparency", 1}, {"transparency", 0xFF}}, ERR_WRONGUSAGE},
        {"three.gif", {{"loadtransparency", 1}, {"loadpalette", 1}, {"transparentpen", 1}}, ERR_WRONGUSAGE},
        {"three.gif", {{"loadalpha", 1}, {"loadpalette", 1}}, ERR_WRONGUSAGE},
        {"three.gif", {{"loadalpha", 1}, {"loadtransparency", 1}}, ERR_WRONGUSAGE},
        {"three.gif", {{"fromdisk", 1}, {"frames", 3}}, ERR_WRONGUSAGE},
        {"three.gif", {{"loadalpha", 1}, {"transparency", 0xFF}}, ERR_MASKNALPHA},
        {"junk.bin", {}, ERR_OPENANIM2},
        {"sixteen.gif", {{"loadpalette", 1}, {"transparentpen", 16}}, ERR_PENRANGE},
        {"p.png", {{"width", 32}, {"height", 32}, {"frames", 2}}, ERR_BRUSHSIZE},
    };
    for (const Row &r : rows) {
        const Call c = loadAnim("LoadAnim", 1, dir / r.file, r.options);
        EXPECT_EQ(c.returned, r.code) << r.file << " " << r.options.size();
        // No anim was loaded before, so an empty list shows that the half-made object was taken
        // out again.
        EXPECT_EQ(*anim_ListHead(), nullptr) << "nothing is left of a failed load";
    }
    const Call c = loadAnim("LoadAnim", 1, dir / "junk.bin");
    EXPECT_NE(c.message.find("junk.bin"), std::string::npos) << c.message;
    // The same pen is in range for a load that keeps all 16.
    EXPECT_EQ(loadAnim("LoadAnim", 1, gif16, {{"loadpalette", 1}, {"transparentpen", 15}}).returned, 0);
}

TEST_F(AnimLib, AnExplicitIdIsFreedBeforeLoading)
{
    const std::string gif = gif3();
    ASSERT_EQ(loadAnim("LoadAnim", 1, gif).returned, 0);
    // The load fails because the file is missing, but the old anim 1 is already gone by then, as
    // the lookup below shows. A failed load does not bring the former object back.
    EXPECT_EQ(loadAnim("LoadAnim", 1, dir / "missing.gif").returned != 0, true);
    AnimNode *a = nullptr;
    const ObjectId id{1, nullptr};
    EXPECT_EQ(anim_FindAnim(L, &id, &a, 0), ERR_FINDANIM);
}

// An IFF ANIM of n frames of 16 x 8 pens, written by the animation writer; frame k has pen k + 1
// in its column k.
std::string writeIff(const std::string &path, int n)
{
    AnimStream *s = nullptr;
    EXPECT_EQ(fmt_CreateAnimWriter(path.c_str(), nullptr, nullptr, ANMFMT_IFF, 16, 8, 90, 25, &s), 0);
    std::vector<uint32_t> palette(256);
    // The factors are odd, so each channel takes 256 different values and no two pens share a
    // colour. Pen 1, for example, is 0x255B0D.
    for (int i = 0; i < 256; i++)
        palette[size_t(i)] = uint32_t(i * 37 % 256) << 16 | uint32_t(i * 91 % 256) << 8 | uint32_t(i * 13 % 256);
    for (int k = 0; k < n; k++) {
        std::vector<uint8_t> pens(16 * 8, 0);
        // Frame 2 has pen 3 down column 2 and pen 0 elsewhere. n must not pass 16, the width, or
        // the index would run into the next row.
        for (int y = 0; y < 8; y++)
            pens[size_t(y) * 16 + size_t(k)] = uint8_t(k + 1);
        animtest::PenPlane p(16, 8, pens);
        EXPECT_EQ(fmt_WriteAnimFrame(s, nullptr, nullptr, nullptr, p.plane, palette.data(), 4, 4, -1, 100, 0, -1, 0),
                  0);
    }
    // Closing finishes the file, so it has to come before anyone loads the path that is returned.
    EXPECT_EQ(fmt_CloseAnimWriter(s), 0);
    return path;
}

TEST_F(AnimLib, IffAnimFramesEqualFfmpegsAndLoopFramesAreDropped)
{
    const std::string iff = writeIff(dir / "six.anim", 6);
    ASSERT_EQ(loadAnim("LoadAnim", 1, iff).returned, 0);
    AnimNode *a = anim(1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->frameCount, 6);
    // Passing the frames through keeps ffmpeg from repeating or dropping some to hold a steady
    // rate, so its frame k is the file's frame k.
    const std::string raw = sh("ffmpeg -v error -i '" + iff + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    ASSERT_GE(raw.size(), size_t(16 * 8 * 3));
    // ffmpeg may give another number of frames than 6, so only those that both have are compared;
    // the check above makes sure that there is at least one.
    const size_t ffFrames = raw.size() / (16 * 8 * 3);
    for (size_t k = 0; k < ffFrames && k < 6; k++) {
        const auto f = frame(a, int32_t(k));
        for (size_t i = 0; i < f.size(); i++) {
            // A frame is 16 * 8 * 3 = 384 bytes, so pixel 10 of frame 2 starts at 768 + 30 = 798.
            const size_t o = k * 16 * 8 * 3 + i * 3;
            const uint32_t want = 0xFF000000u | uint32_t(uint8_t(raw[o])) << 16 | uint32_t(uint8_t(raw[o + 1])) << 8 |
                                  uint8_t(raw[o + 2]);
            ASSERT_EQ(f[i], want) << "frame " << k << " pixel " << i;
        }
    }
    // The option takes two frames off an IFF ANIM, so 6 become 4, and an anim of two would have
    // none left, which is an error. For a GIF it changes nothing.
    ASSERT_EQ(loadAnim("LoadAnim", 2, iff, {{"skiploopframes", 1}}).returned, 0);
    EXPECT_EQ(animAttr(2, ANIMATTR_NUMFRAMES), 4);
    EXPECT_EQ(loadAnim("LoadAnim", 3, writeIff(dir / "two.anim", 2), {{"skiploopframes", 1}}).returned,
              ERR_WRONGUSAGE);
    ASSERT_EQ(loadAnim("LoadAnim", 4, gif3(), {{"skiploopframes", 1}}).returned, 0);
    EXPECT_EQ(animAttr(4, ANIMATTR_NUMFRAMES), 3);
}

TEST_F(AnimLib, IsAnimAndLoadAnimFrame)
{
    const std::string one = dir / "one.gif";
    sh("convert -size 8x8 xc:red '" + one + "'");
    const std::string gif = gif3();
    // A GIF with a single picture does not count as an anim, and a missing file answers 0 too
    // instead of raising an error.
    const std::pair<std::string, double> rows[] = {{one, 0}, {gif, 1}, {dir / "missing.gif", 0}};
    for (const auto &[file, want] : rows) {
        const Call c = call("IsAnim", [&] { vm_PushCString(L, file.c_str()); });
        EXPECT_EQ(c.returned, 0);
        EXPECT_EQ(c.number, want) << file;
    }
    // Frame -1 asks for the last frame, and nil for an automatic brush id.
    const Call last = call("LoadAnimFrame", [&] {
        vm_PushNil(L);
        vm_PushNumber(L, -1);
        vm_PushCString(L, gif.c_str());
    });
    ASSERT_EQ(last.returned, 0);
    ASSERT_NE(last.handle, nullptr);
    BrushNode *b = nullptr;
    const ObjectId bid{0, last.handle};
    ASSERT_EQ(brush_FindBrush(L, &bid, &b, 0), 0);
    // The brush holds the composed picture, here the third, at index 2.
    EXPECT_EQ(pixels(b), coalesced(gif, 40, 30)[2]);
    const Call zero = call("LoadAnimFrame", [&] {
        vm_PushNumber(L, 3);
        vm_PushNumber(L, 0);
        vm_PushCString(L, gif.c_str());
    });
    // Frames count from 1 in this command, so 0 is out of range.
    EXPECT_EQ(zero.returned, ERR_ANIMFRAME);
}

TEST_F(AnimLib, CreateAnimCutsAGridFromABrush)
{
    rgbBrush(1, 64, 96);
    // The numbers after the brush are the frame's width and height, the number of frames and the
    // frames in a row, then optionally the x and y at which the grid starts.
    auto create = [&](double id, double brush, std::vector<double> args) {
        return call("CreateAnim", [&] {
            vm_PushNumber(L, id);
            vm_PushNumber(L, brush);
            for (double v : args)
                vm_PushNumber(L, v);
        });
    };
    ASSERT_EQ(create(1, 1, {32, 32, 5, 2}).returned, 0);
    AnimNode *a = anim(1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->frameCount, 5);
    // Five frames, two to a row, fill three rows of the 64 x 96 brush, the last one only half.
    const int32_t corners[5][2] = {{0, 0}, {32, 0}, {0, 32}, {32, 32}, {0, 64}};
    for (int32_t k = 0; k < 5; k++) {
        const auto f = frame(a, k);
        EXPECT_EQ(f[0], at(corners[k][0], corners[k][1])) << k;
        EXPECT_EQ(f[size_t(31) * 32 + 31], at(corners[k][0] + 31, corners[k][1] + 31)) << k;
        EXPECT_EQ(animAttr(1, ANIMATTR_FRAMEDELAY, k + 1), 0);
    }
    rgbBrush(2, 64, 64);
    // With 0 frames to a row all of them lie side by side, so the third starts at x = 2 * 16 = 32.
    ASSERT_EQ(create(3, 1, {16, 16, 3, 0}).returned, 0);  // all in one row
    EXPECT_EQ(frame(anim(3), 2)[0], at(32, 0));
    // The size errors worked out: brush 2 is 64 high, but five frames in rows of two need 3 * 32 =
    // 96; and from x 1 two columns reach to 1 + 64 = 65 in a brush 64 wide.
    struct Row {
        double brush;
        std::vector<double> args;
        int32_t code;
    } rows[] = {
        {2, {32, 32, 5, 2}, ERR_BRUSHSIZE},
        {1, {32, 32, 5, 2, -1, 0}, ERR_NEGCOORDS},
        {1, {32, 32, 3, 2, 1, 0}, ERR_BRUSHSIZE},  // two full columns from x 1 do not fit
        {1, {0, 32, 1, 1}, ERR_WRONGUSAGE},
        {1, {32, 32, 0, 1}, ERR_WRONGUSAGE},
        {7, {32, 32, 1, 1}, ERR_FINDBRUSH},
    };
    for (const Row &r : rows)
        EXPECT_EQ(create(4, r.brush, r.args).returned, r.code) << r.brush << " " << r.args.size();

    penBrush(5, 32, 16);
    // One row of four blocks, so frame k is cut at (8 * k, 0), where penBrush() put pen k.
    ASSERT_EQ(create(5, 5, {8, 8, 4, 4}).returned, 0);
    AnimNode *p = anim(5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->paletteAnim, 1u);
    for (int32_t k = 0; k < 4; k++) {
        const AnimFrame &f = p->frames[k];
        ASSERT_NE(f.pens, nullptr);
        ASSERT_NE(f.palette, nullptr);
        EXPECT_EQ(f.depth, 4);
        EXPECT_EQ(plane(f.pens, 8, 8)[0], uint8_t(k));
        // Each frame must have a palette array of its own; a shared one would be freed once for
        // each frame that points at it.
        for (int32_t j = 0; j < k; j++)
            EXPECT_NE(f.palette, p->frames[j].palette);
        EXPECT_EQ(f.palette[3], 3 * 0x0F0F0Fu);
    }
}

TEST_F(AnimLib, CopiesAreIndependent)
{
    const std::string gif = gif3();
    ASSERT_EQ(loadAnim("LoadAnim", 1, gif).returned, 0);
    const Call same = call("CopyAnim", [&] {
        vm_PushNumber(L, 1);
        vm_PushNumber(L, 1);
    });
    // Source and target are the same anim, which has to be refused: an explicit target is freed
    // first, and the source would go with it.
    EXPECT_EQ(same.returned, ERR_WRONGUSAGE);
    const Call copy = call("CopyAnim", [&] {
        vm_PushNumber(L, 1);
        vm_PushNil(L);
    });
    ASSERT_EQ(copy.returned, 0);
    ASSERT_NE(copy.handle, nullptr);
    AnimNode *c = anim(ObjectId{0, copy.handle});
    const auto want = coalesced(gif, 40, 30);
    // Different bitmaps, not a second reference to the same ones.
    for (int32_t i = 0; i < 3; i++)
        EXPECT_NE(c->frames[i].pixels, anim(1)->frames[i].pixels);
    // The source goes before the copy is read, so anything the copy still shared with it would
    // show up now.
    EXPECT_EQ(call("FreeAnim", [&] { vm_PushNumber(L, 1); }).returned, 0);
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_EQ(frame(c, i), want[size_t(i)]);
        EXPECT_EQ(anim_GetFrameDelay(c, i), (5 + 2 * i) * 10);
    }

    // A disk anim's copy reads through a stream of its own.
    ASSERT_EQ(loadAnim("OpenAnim", 2, gif).returned, 0);
    ASSERT_EQ(call("CopyAnim", [&] {
                  vm_PushNumber(L, 2);
                  vm_PushNumber(L, 3);
              }).returned,
              0);
    AnimNode *d = anim(3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->diskBased, 1u);
    // With a common stream, closing anim 2 below would take the file away from the copy.
    EXPECT_NE(d->stream, anim(2)->stream);
    EXPECT_EQ(call("CloseAnim", [&] { vm_PushNumber(L, 2); }).returned, 0);
    for (int32_t i = 0; i < 3; i++)
        EXPECT_EQ(frame(d, i), want[size_t(i)]);
}

TEST_F(AnimLib, FrameImagesAreLentOrGiven)
{
    const std::string gif = gif3();
    ASSERT_EQ(loadAnim("LoadAnim", 1, gif).returned, 0);
    ASSERT_EQ(loadAnim("OpenAnim", 2, gif).returned, 0);
    AnimNode *mem = anim(1), *disk = anim(2);
    EngineBitmap *px = nullptr;
    // Starts as neither 0 nor 1, so the check shows that the call has written it.
    uint32_t isNew = 9;
    ASSERT_EQ(anim_GetFrameImage(L, mem, 1, 0, 0, &px, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &isNew),
              0);
    // Without a copy the anim lends its own bitmap, and the caller must not free it.
    EXPECT_EQ(px, mem->frames[1].pixels);
    EXPECT_EQ(isNew, 0u);
    for (AnimNode *a : {mem, disk}) {
        // The memory anim needs the copy argument to give a new bitmap. The disk anim gives one
        // without it, as it keeps no frames to lend.
        const int32_t copy = a == mem ? 1 : 0;
        ASSERT_EQ(anim_GetFrameImage(L, a, 1, copy, 0, &px, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, &isNew),
                  0);
        EXPECT_EQ(isNew, 1u);
        EXPECT_NE(px, mem->frames[1].pixels);
        gfx_FreePixelBitmap(px);  // the caller's: ASan reports a leak or a double free otherwise
    }
    // This service counts from 0, so 3 is the first index past the three frames.
    EXPECT_EQ(anim_GetFrameImage(L, disk, 3, 0, 0, &px, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &isNew),
              ERR_ANIMFRAME);
}

TEST_F(AnimLib, DiskFramesAnswerForTheFrameAsked)
{
    // Frame 1 has 2 colours, frame 2 many: a palette load reports each frame's own depth.
    const std::string gif = dir / "depths.gif";
    sh("convert -size 16x16 xc:red -size 16x16 xc:blue -fill white -draw 'point 1,1' -size 16x16 "
       "gradient:black-white -colors 200 '" + gif + "'");
    // The loaded anim holds every frame and serves as the measure for the opened one, which has to
    // read a frame to know about it.
    ASSERT_EQ(loadAnim("LoadAnim", 1, gif, {{"loadpalette", 1}}).returned, 0);
    ASSERT_EQ(loadAnim("OpenAnim", 2, gif, {{"loadpalette", 1}}).returned, 0);
    // Jumping back and forth, and not in order, shows an answer that was left over from the frame
    // read before.
    for (int32_t f : {3, 1, 2, 3}) {
        EXPECT_EQ(animAttr(2, ANIMATTR_DEPTH, f), animAttr(1, ANIMATTR_DEPTH, f)) << f;
        EXPECT_EQ(animAttr(2, ANIMATTR_TRANSPARENTPEN, f), animAttr(1, ANIMATTR_TRANSPARENTPEN, f)) << f;
    }
}

TEST_F(AnimLib, FreeingAndLookups)
{
    const std::string gif = gif3();
    const Call missing = call("FreeAnim", [&] { vm_PushNumber(L, 7); });
    EXPECT_EQ(missing.returned, ERR_FINDANIM);
    EXPECT_EQ(missing.message, "Could not find anim 7!");
    const Call automatic = loadAnim("LoadAnim", -1, gif);
    ASSERT_NE(automatic.handle, nullptr);
    EXPECT_EQ(call("FreeAnim", [&] { vm_PushLightUserdata(L, automatic.handle); }).returned, 0);
    // A number that is not found gives ERR_FINDANIM, an automatic id gives ERR_FINDARRAY. The old
    // handle is only compared with the list, as the object behind it is gone.
    EXPECT_EQ(call("FreeAnim", [&] { vm_PushLightUserdata(L, automatic.handle); }).returned, ERR_FINDARRAY);

    // An anim a layer shows stays under its automatic id until no layer uses it.
    FakeAnimLayers layers;
    layers.install();
    ASSERT_EQ(loadAnim("LoadAnim", 1, gif).returned, 0);
    AnimNode *shown = anim(1);
    layers.shown.insert(shown);
    // The script's command succeeds, although the layer still needs the anim.
    EXPECT_EQ(call("FreeAnim", [&] { vm_PushNumber(L, 1); }).returned, 0);
    AnimNode *none = nullptr;
    // After the free, the same object is known by its address only. A plain lookup does not find
    // it; LOOKUP_KEPTALIVE has to be given.
    const ObjectId one{1, nullptr}, hidden{0, shown};
    EXPECT_EQ(anim_FindAnim(L, &one, &none, LOOKUP_KEPTALIVE), ERR_FINDANIM);
    EXPECT_EQ(anim_FindAnim(L, &hidden, &none, 0), ERR_FINDARRAY);
    ASSERT_EQ(anim_FindAnim(L, &hidden, &none, LOOKUP_KEPTALIVE), 0);
    EXPECT_EQ(none, shown);
    // The layer still shows it, so this first pass leaves it in the list; the second, with nothing
    // shown, removes it.
    anim_FreeUnusedKeptAlive(L);
    EXPECT_EQ(*anim_ListHead(), &shown->header);
    layers.shown.clear();
    anim_FreeUnusedKeptAlive(L);
    EXPECT_EQ(*anim_ListHead(), nullptr);

    // A modifying lookup gives the layers a kept-alive copy first, and fails on a locked anim.
    ASSERT_EQ(loadAnim("LoadAnim", 2, gif).returned, 0);
    AnimNode *a = anim(2);
    layers.shown.insert(a);
    const ObjectId two{2, nullptr};
    AnimNode *found = nullptr;
    ASSERT_EQ(anim_FindAnim(L, &two, &found, LOOKUP_MODIFY), 0);
    // The script keeps its own object, ready to be changed, and the layer goes on with a copy of
    // the old state.
    EXPECT_EQ(found, a);
    ASSERT_EQ(layers.shown.size(), 1u);
    auto *layerCopy = static_cast<AnimNode *>(*layers.shown.begin());
    EXPECT_NE(layerCopy, a);
    EXPECT_EQ(layerCopy->keptAlive, 1u);
    // A lock has to stop each way of changing or losing the anim: a modifying lookup, freeing it,
    // and loading another under its id.
    a->locked = 1;
    EXPECT_EQ(anim_FindAnim(L, &two, &found, LOOKUP_MODIFY), ERR_LOCKEDOBJ);
    EXPECT_EQ(call("FreeAnim", [&] { vm_PushNumber(L, 2); }).returned, ERR_LOCKEDOBJ);
    EXPECT_EQ(loadAnim("LoadAnim", 2, gif).returned, ERR_LOCKEDOBJ);
    a->locked = 0;
}

TEST_F(AnimLib, FrameDelaysAndAttributeErrors)
{
    rgbBrush(1, 64, 32);
    ASSERT_EQ(call("CreateAnim", [&] {
                  for (double v : {1.0, 1.0, 32.0, 32.0, 2.0, 2.0})
                      vm_PushNumber(L, v);
              }).returned,
              0);
    auto setDelay = [&](double frame, double delay) {
        return call("SetAnimFrameDelay", [&] {
                   vm_PushNumber(L, 1);
                   vm_PushNumber(L, frame);
                   vm_PushNumber(L, delay);
               })
            .returned;
    };
    // Frames are 1 and 2 here, so 0 and 3 are the values just outside. A negative delay is a usage
    // error, not a frame error.
    const std::tuple<double, double, int32_t> rows[] = {
        {0, 100, ERR_ANIMFRAME}, {3, 100, ERR_ANIMFRAME}, {1, -1, ERR_WRONGUSAGE}, {2, 250, 0}};
    for (const auto &[f, d, code] : rows)
        EXPECT_EQ(setDelay(f, d), code) << f << " " << d;
    // Setting the second frame's delay leaves the first at the 0 that CreateAnim gave it.
    EXPECT_EQ(animAttr(1, ANIMATTR_FRAMEDELAY, 1), 0);
    EXPECT_EQ(animAttr(1, ANIMATTR_FRAMEDELAY, 2), 250);
    EXPECT_EQ(animAttr(1, ANIMATTR_TRANSPARENTPEN), kNone);
    for (int32_t attribute : {2, 50, 106, -1})
        EXPECT_EQ(animAttrCode(1, attribute), ERR_UNKNOWNATTR) << attribute;
    // A known attribute for a frame that does not exist gives the frame error and not the
    // attribute error.
    EXPECT_EQ(animAttrCode(1, ANIMATTR_DEPTH, 3), ERR_ANIMFRAME);
}

TEST_F(AnimLib, PreloadedFramesWaitForTheDisplay)
{
    const std::string gif = gif3();
    // The run tag is on during the load only; it makes the library keep decoded pixels without
    // building engine bitmaps.
    plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
    ASSERT_EQ(loadAnim("LoadAnim", 1, gif).returned, 0);
    plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
    AnimNode *a = anim(1);
    ASSERT_NE(a, nullptr);
    // The stream stays with the anim until the bitmaps have been built, although this is a memory
    // anim.
    EXPECT_NE(a->stream, nullptr);
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_NE(a->frames[i].pendingPixels, nullptr);
        EXPECT_EQ(a->frames[i].pixels, nullptr);
    }
    // Turns the pending pixels of the waiting anims into bitmaps. Afterwards pixels and stream are
    // gone, and the frames and delays are those of an ordinary load.
    ASSERT_EQ(anim_RebuildFrameBitmaps(L), 0);
    EXPECT_EQ(a->stream, nullptr);
    const auto want = coalesced(gif, 40, 30);
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_EQ(a->frames[i].pendingPixels, nullptr);
        EXPECT_EQ(a->frames[i].depth, 24);
        EXPECT_EQ(frame(a, i), want[size_t(i)]);
        EXPECT_EQ(anim_GetFrameDelay(a, i), (5 + 2 * i) * 10);
    }
}

TEST_F(AnimLib, PreloadedPicturesShareOneLoadThroughTheCache)
{
    rgbBrush(9, 64, 32);
    const std::string png = dir / "rgb9.png";
    plr_SetRunTags(L, RUNTAG_PRELOADING, 1u, 0u);
    const Call first = call("LoadAnim", [&] {
        vm_PushNumber(L, 1);
        vm_PushCString(L, png.c_str());
        // The first load leaves its decoded picture in the cache under the given name, and the
        // second asks for it by that name.
        pushOptions({{"width", 32}, {"height", 32}, {"frames", 2}}, {{"__cache", png}});
    });
    // The second names a file that is not there: its picture comes from the cache.
    const Call second = call("LoadAnim", [&] {
        vm_PushNumber(L, 2);
        vm_PushCString(L, (dir / "gone.png").c_str());
        pushOptions({}, {{"__cachedload", png}});
    });
    // Turned off before the first ASSERT, which would leave the function with the tag still set.
    plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
    ASSERT_EQ(first.returned, 0);
    ASSERT_EQ(second.returned, 0);
    EXPECT_EQ(gfx_ImageCacheCount(), 1);
    AnimNode *a = anim(1), *b = anim(2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->frames[1].pendingPixels, nullptr);
    EXPECT_NE(b->frames[0].pendingPixels, nullptr);
    ASSERT_EQ(anim_RebuildFrameBitmaps(L), 0);
    // Two cuts of one picture: the first anim has it as two frames, so its second starts at x 32;
    // the second anim has it whole, 64 x 32, with (63, 31) as the last pixel.
    EXPECT_EQ(frame(a, 1)[0], at(32, 0));
    EXPECT_EQ(frame(b, 0)[size_t(31) * 64 + 63], at(63, 31));
    EXPECT_EQ(b->frames[0].depth, 24);
}

}  // namespace
