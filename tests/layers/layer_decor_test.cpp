// Shadows, borders and filtered images of layers through the layer pass, their caches, moving
// layers and storing re-rendered images, on a real picture without an X server.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "display/disp_refresh.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_rect.h"
#include "gfx/gfx_types.h"
#include "layer_draw_fixture.h"
#include "vm/err/err_codes.h"

using namespace layertest;

namespace {

// Checks how layers look when they carry shadows, borders and filters, and how they move, against
// rectangles, colours and opacities worked out by hand. A test puts brushes in the brush list,
// builds layers from them without drawing, and then composes the picture, asks for bounds or moves
// a layer. Composing and asking for bounds fill the images cached in the layer's screen record,
// which several tests read directly. Moves and stored images are judged by the back buffer and the
// recorded window updates, both of which must be brought to a known state first.
constexpr uint32_t kRed = 0xFF0000;

// Adds layer and tag builders and picture comparison to the drawing fixture. The fixture's
// TearDown deletes the picture together with its layers, so a test frees a layer itself just when
// the next round needs a picture without it.
class Decor : public DrawTest {
protected:
    // Inserts the layer with LAYERINS_NODRAW, so nothing reaches the back buffer until a test
    // composes, refreshes or moves. The new layer comes back through an address passed as an
    // integer; it stays null if the insertion failed, which the expectation reports without
    // stopping the test.
    mvLayer *Layer(int32_t type, int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, DrawTags *tags,
                   int32_t sx = 0, int32_t sy = 0)
    {
        ObjectId oid{id, nullptr};
        mvLayer *made = nullptr;
        EXPECT_EQ(layer_AddImageLayer(L, type, &oid, sx, sy, x, y, w, h, nullptr, tags, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, -1, LAYERINS_NODRAW, reinterpret_cast<uintptr_t>(&made)),
                  0);
        return made;
    }

    // Direction counts in eighths of a turn, clockwise from 0 = up, so 3 is down-right and 4 is
    // straight down. Size is the distance moved, and radius is how far the blur reaches beyond the
    // silhouette.
    DrawTags Shadowed(int32_t direction, int32_t size, double radius, double sigma, uint32_t colour = 0x000000)
    {
        DrawTags t = Tags();
        t.shadow.enabled = 1;
        t.shadow.direction = direction;
        t.shadow.size = size;
        t.shadow.radius = radius;
        t.shadow.sigma = sigma;
        t.shadow.color = colour;
        return t;
    }

    DrawTags Bordered(int32_t size, uint32_t colour)
    {
        DrawTags t = Tags();
        t.border.enabled = 1;
        t.border.size = size;
        t.border.color = colour;
        return t;
    }

    // The box of the pixels that differ between two composed pictures (width 0 when none).
    static Rect Changed(EngineBitmap *a, EngineBitmap *b)
    {
        // The corners start inverted, so the first differing pixel sets all four. If none differs,
        // x1 stays at -1, which is the test for the empty result.
        int32_t x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                if (At(a, x, y) != At(b, x, y)) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
        // x1 and y1 are the last differing pixels, not one past them, hence the + 1: a single
        // pixel at 5,5 gives a box 1 wide and 1 high.
        return x1 < 0 ? Rect{0, 0, 0, 0} : Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }

    // The right and bottom edges are exclusive, so adjoining rectangles never both claim a pixel.
    static bool Inside(const Rect &r, int32_t x, int32_t y)
    {
        return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
    }

    // Asking for the bounds also leaves a bordered layer's border plane in its screen record. Some
    // tests below call this for that effect and ignore the result.
    Rect Bounds(mvLayer *l, uint32_t flags = 0)
    {
        Rect r{};
        layer_GetLayerBounds(L, l, nullptr, flags, &r.x, &r.y, &r.width, &r.height);
        return r;
    }
};

// The shadow's rectangle in every direction and size: the image grown by the radius and moved
// by the size, and on the picture nothing changes outside it while each of its edges changes.
TEST_F(Decor, TheShadowLiesWhereItsDirectionAndSizePutIt)
{
    AddBrush(1, 12, 8, Filled(12, 8, kRed));
    // Offsets by direction with y growing downwards: index 0 is up, 2 right, 4 down and 6 left,
    // with the diagonals between them.
    const int32_t dxs[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    const int32_t dys[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    // Composed before any layer exists, so whatever differs from it later was put there by the one
    // layer of that round.
    EngineBitmap *plain = Compose();
    for (int32_t d = 0; d < 8; ++d)
        for (int32_t s : {1, 4, 10}) {
            DrawTags t = Shadowed(d, s, 2.0, 2.0, 0xFFFFFF);
            mvLayer *l = Layer(OBJ_BRUSH, 1, 26, 20, 12, 8, &t);
            // The radius of 2 widens the 12 x 8 image to 16 x 12. With direction 3 and size 4 the
            // shadow is at 28,22, and its union with the image at 26,20 is 18 x 14.
            const Rect shadow{26 - 2 + dxs[d] * s, 20 - 2 + dys[d] * s, 16, 12};
            Rect expect{26, 20, 12, 8};
            gfx_UnionRect(&expect.x, &expect.y, &expect.width, &expect.height, shadow.x, shadow.y, shadow.width,
                          shadow.height);
            const Rect b = Bounds(l);
            EXPECT_EQ(b.x, expect.x) << d << "/" << s;
            EXPECT_EQ(b.y, expect.y) << d << "/" << s;
            EXPECT_EQ(b.width, expect.width) << d << "/" << s;
            EXPECT_EQ(b.height, expect.height) << d << "/" << s;
            EngineBitmap *out = Compose();
            const Rect c = Changed(plain, out);
            EXPECT_EQ(c.x, expect.x) << d << "/" << s;
            EXPECT_EQ(c.y, expect.y) << d << "/" << s;
            EXPECT_EQ(c.width, expect.width) << d << "/" << s;
            EXPECT_EQ(c.height, expect.height) << d << "/" << s;
            // Without the shadow only the image changes the picture.
            EngineBitmap *bare = Compose(REDRAW_NOSHADOWS);
            const Rect ci = Changed(plain, bare);
            EXPECT_EQ(ci.x, 26);
            EXPECT_EQ(ci.width, 12);
            gfx_FreePixelBitmap(bare);
            gfx_FreePixelBitmap(out);
            // The layer is unlinked before its contents and then its record are freed, so the list
            // never points at freed memory. Without this removal the next round would compose two
            // layers and the changed box would be too large.
            util_Remove(&l->node);
            layer_FreeLayerContents(L, l);
            os_Free(l);
        }
    gfx_FreePixelBitmap(plain);
}

// The brush has neither mask nor alpha plane, so its silhouette is the full rectangle and the
// frame keeps square corners. Comparing every pixel also shows that the border has no soft rim and
// does not reach into the image.
TEST_F(Decor, ABorderOnAnOpaqueRectangleIsASolidFrameOfItsSize)
{
    AddBrush(1, 20, 10, Filled(20, 10, kRed));
    DrawTags t = Bordered(10, 0x00FF00);
    mvLayer *l = Layer(OBJ_BRUSH, 1, 22, 19, 20, 10, &t);
    // The 10 pixels count on both sides: 22 - 10 = 12 and 19 - 10 = 9 for the corner, 20 + 20 = 40
    // and 10 + 20 = 30 for the size.
    const Rect b = Bounds(l);
    EXPECT_EQ(b.x, 12);
    EXPECT_EQ(b.y, 9);
    EXPECT_EQ(b.width, 40);
    EXPECT_EQ(b.height, 30);
    EngineBitmap *out = Compose();
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t want = Inside(Rect{22, 19, 20, 10}, x, y) ? kRed
                                  : Inside(b, x, y)                  ? 0x00FF00
                                                                     : kBackground;
            ASSERT_EQ(At(out, x, y), want) << x << "," << y;
        }
    gfx_FreePixelBitmap(out);
}

// A masked silhouette grows into a hard-edged band; an alpha silhouette's band is smoothed again.
TEST_F(Decor, BordersOfMaskedAndAlphaBrushesFollowTheSilhouette)
{
    AddBrush(1, 20, 20, Filled(20, 20, kRed), MaskWith(20, 20, 5, 5, 10, 10));
    EngineBitmap *alpha = gfx_AllocAlpha(20, 20, 1, nullptr, 0);
    for (int32_t y = 5; y < 15; ++y)
        for (int32_t x = 5; x < 15; ++x)
            SetByte(alpha, x, y, 255);
    AddBrush(2, 20, 20, Filled(20, 20, kRed), nullptr, alpha);
    // A border of 6 makes the plane 20 + 2 * 6 = 32 on each side. Brush pixel 5 therefore lies at
    // plane pixel 11, which is where the covered square tested below begins.
    DrawTags t = Bordered(6, 0x00FF00);
    mvLayer *masked = Layer(OBJ_BRUSH, 1, 4, 4, 20, 20, &t);
    mvLayer *soft = Layer(OBJ_BRUSH, 2, 34, 4, 20, 20, &t);
    // Nothing is composed in this test; these two calls are what fills the borderAlpha planes read
    // next.
    Bounds(masked);
    Bounds(soft);
    LayerImage *m = masked->data[LAYERDATA_SCREEN], *s = soft->data[LAYERDATA_SCREEN];
    ASSERT_NE(m->borderAlpha, nullptr);
    ASSERT_NE(s->borderAlpha, nullptr);
    EXPECT_EQ(m->borderWidth, 32);
    EXPECT_EQ(m->borderHeight, 32);
    // Counts values strictly between 0 and 255. A hard band must have none, and a smoothed one
    // must have at least one.
    int32_t hardValues = 0, softValues = 0;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            const uint8_t hv = GetByte(m->borderAlpha, x, y), sv = GetByte(s->borderAlpha, x, y);
            hardValues += hv != 0 && hv != 255;
            softValues += sv != 0 && sv != 255;
            // The silhouette itself (6 + 5 .. 6 + 14) is covered; far corners are not.
            if (x >= 11 && x < 21 && y >= 11 && y < 21) {
                ASSERT_EQ(hv, 255) << x << "," << y;
                ASSERT_EQ(sv, 255) << x << "," << y;
            }
            // Both coordinates must be near an edge, which selects the four 3 x 3 corners. The
            // middle of an edge is left out, because the band may reach it.
            if ((x < 3 || x > 28) && (y < 3 || y > 28)) {
                ASSERT_EQ(hv, 0) << x << "," << y;
            }
        }
    EXPECT_EQ(hardValues, 0);
    EXPECT_GT(softValues, 0);
    // The band reaches out from the silhouette on each side, beyond the brush's own masked edge.
    EXPECT_EQ(GetByte(m->borderAlpha, 16, 8), 255);
    // The silhouette starts at plane pixel 11, so 8 lies 3 pixels outside it but still within the
    // band of 6.
    EXPECT_EQ(GetByte(m->borderAlpha, 8, 16), 255);
}

// The top byte 0x80 ends up in the coverage values, which drop from 255 to 127, and is removed
// from the stored colour. Keeping it in both places would leave the colour with bits that do not
// belong to a channel.
TEST_F(Decor, ABorderColoursTopByteScalesThePlane)
{
    AddBrush(1, 10, 10, Filled(10, 10, kRed));
    DrawTags t = Bordered(4, 0x8000FF00);
    mvLayer *l = Layer(OBJ_BRUSH, 1, 20, 20, 10, 10, &t);
    Bounds(l);
    LayerImage *rec = l->data[LAYERDATA_SCREEN];
    ASSERT_NE(rec->borderAlpha, nullptr);
    // The plane is 10 + 2 * 4 = 18 wide, so these are a corner and a point on the right edge, both
    // in the band and outside the image.
    EXPECT_EQ(GetByte(rec->borderAlpha, 0, 0), 127);
    EXPECT_EQ(GetByte(rec->borderAlpha, 17, 5), 127);
    EXPECT_EQ(rec->borderColor, 0x00FF00u);
}

// The opacities of shadow and border from the layer's transparency T, the opacity factor v, the
// shadow-follows flag and the opaque redraw.
TEST_F(Decor, ShadowAndBorderOpacitiesFollowTheirFormulas)
{
    // T is the layer's transparency and v the factor stored in both opacity fields. A v of 0 acts
    // as not set and leaves the result to T, whereas 1 is the lowest real step, since the factor
    // works with v - 1.
    struct Case {
        int32_t T;
        uint32_t v;
        uint32_t follow;
        uint32_t flags;
        int32_t shadowOpacity;  // what the shadow's inner area is mixed with
        int32_t borderOpacity;
    };
    // With v at 0, T = 100 leaves 255 - 100 = 155 for the border, and for the shadow as well once
    // it follows. REDRAW_OPAQUE brings both back to 255 whatever T and v say. In the row with v =
    // 129 the border gets 255 - 178 = 77.
    const Case cases[] = {
        {0, 0, 0, 0, 255, 255},
        {100, 0, 0, 0, 255, 155},
        {100, 0, 1, 0, 155, 155},
        {100, 0, 1, REDRAW_OPAQUE, 255, 255},
        // v = 129: o = 255 * 128 / 255 = 128; t = 255 - 128 * 155 / 255 = 178 (integer division).
        {100, 129, 1, 0, 128, 77},
        {100, 129, 0, REDRAW_OPAQUE, 255, 255},
        // v = 1 fades both out; v = 256 leaves both whole.
        {0, 1, 0, 0, 0, 0},
        {0, 256, 0, 0, 255, 255},
    };
    AddBrush(1, 8, 8, Filled(8, 8, kRed));
    for (const Case &c : cases) {
        // The large distance keeps the samples apart. The border covers rows 2 to 13, while the
        // shadow, moved down by 20, starts at row 21. Pixel 24,28 is therefore pure shadow over
        // background and 19,8 pure border over background.
        DrawTags t = Shadowed(4, 20, 1.0, 1.0, 0xFFFFFF);
        t.border.enabled = 1;
        t.border.size = 2;
        t.border.color = 0x00FF00;
        t.transparency = c.T;
        t.globalTransparency = int32_t(c.follow);
        mvLayer *l = Layer(OBJ_BRUSH, 1, 20, 4, 8, 8, &t);
        // The factors are set on the finished layer, before the first composition, because the
        // tags built above do not carry them.
        l->shadowOpacity = c.v;
        l->borderOpacity = c.v;
        EngineBitmap *out = Compose(c.flags);
        // The shadow lies 20 below; its inside is the full mask value there.
        const uint32_t shadow = At(out, 24, 28);
        const uint32_t border = At(out, 19, 8);
        // One level of tolerance per channel allows for a different rounding of the mix; a wrong
        // formula in the table would miss by far more.
        EXPECT_TRUE(Near(shadow, Mix(0xFFFFFF, kBackground, c.shadowOpacity), 1))
            << c.T << "/" << c.v << "/" << c.follow << std::hex << " " << shadow;
        EXPECT_TRUE(Near(border, Mix(0x00FF00, kBackground, c.borderOpacity), 1))
            << c.T << "/" << c.v << "/" << c.follow << std::hex << " " << border;
        gfx_FreePixelBitmap(out);
        util_Remove(&l->node);
        layer_FreeLayerContents(L, l);
        os_Free(l);
    }
}

// Each of the three redraw bits takes away its own part of the layer and nothing else.
TEST_F(Decor, RedrawBitsRemoveExactlyShadowBorderOrFilteredImage)
{
    AddBrush(1, 10, 10, Filled(10, 10, 0x102030));
    DrawTags t = Shadowed(3, 12, 1.0, 1.0, 0xFFFFFF);
    t.border.enabled = 1;
    t.border.size = 3;
    t.border.color = 0x00FF00;
    t.filters[FILTER_INVERT].enabled = 1;
    Layer(OBJ_BRUSH, 1, 10, 10, 10, 10, &t);
    // The border grows the image by 3 to 16 x 16 at 7,7. The shadow is cast by that bordered box,
    // not by the image: it grows by the radius of 1 to 18 x 18 and moves by 12 to 18,18.
    const Rect image{10, 10, 10, 10}, border{7, 7, 16, 16}, shadow{7 - 1 + 12, 7 - 1 + 12, 18, 18};
    EngineBitmap *all = Compose();
    EXPECT_EQ(At(all, 12, 12), 0xEFDFCFu);  // inverted
    EXPECT_EQ(At(all, 8, 8), 0x00FF00u);
    struct Bit {
        uint32_t flag;
        std::function<bool(int32_t, int32_t)> differs;
    };
    // Image and border cover the shadow, so removing it can only show outside the border box. The
    // border's entry also demands that nothing changes beyond that box, which means the shadow
    // must keep its bordered shape even when the border is not drawn.
    const Bit bits[] = {
        {REDRAW_NOSHADOWS, [&](int32_t x, int32_t y) { return Inside(shadow, x, y) && !Inside(border, x, y); }},
        {REDRAW_NOBORDERS, [&](int32_t x, int32_t y) { return Inside(border, x, y) && !Inside(image, x, y); }},
        {REDRAW_NOFILTERS, [&](int32_t x, int32_t y) { return Inside(image, x, y); }},
    };
    for (const Bit &b : bits) {
        EngineBitmap *out = Compose(b.flag);
        // Comparing two truth values catches both errors: a pixel that changes outside the
        // expected part, and one inside it that stays the same.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                ASSERT_EQ(At(out, x, y) != At(all, x, y), b.differs(x, y)) << std::hex << b.flag << " " << x << ","
                                                                           << y;
        gfx_FreePixelBitmap(out);
    }
    gfx_FreePixelBitmap(all);
}

// Follows the three cached images through their life: one build on first use, reuse afterwards, a
// separate drop for each flag, and one new build when they are next needed.
TEST_F(Decor, StyleImagesAreBuiltOnceAndDroppedOnlyByTheirOwnFlag)
{
    AddBrush(1, 10, 10, Filled(10, 10, 0x102030));
    DrawTags t = Shadowed(3, 4, 2.0, 1.0);
    t.border.enabled = 1;
    t.border.size = 3;
    t.filters[FILTER_INVERT].enabled = 1;
    mvLayer *l = Layer(OBJ_BRUSH, 1, 10, 10, 10, 10, &t);
    // The build counters are global and keep running across tests, so just their differences from
    // this copy mean anything.
    const LayerDecorCounts start = layer_DecorBuilds;
    EngineBitmap *first = Compose();
    EXPECT_EQ(layer_DecorBuilds.borders - start.borders, 1u);
    EXPECT_EQ(layer_DecorBuilds.shadows - start.shadows, 1u);
    EXPECT_EQ(layer_DecorBuilds.filtered - start.filtered, 1u);
    // Neither composing again nor asking for the bounds may build anew. A cache that is dropped on
    // each redraw would still give the right picture, and only the counters would reveal it.
    for (int i = 0; i < 100; ++i) {
        EngineBitmap *again = Compose();
        gfx_FreePixelBitmap(again);
        Bounds(l);
    }
    EXPECT_EQ(layer_DecorBuilds.borders - start.borders, 1u);
    EXPECT_EQ(layer_DecorBuilds.shadows - start.shadows, 1u);
    EXPECT_EQ(layer_DecorBuilds.filtered - start.filtered, 1u);
    gfx_FreePixelBitmap(first);

    LayerImage *rec = l->data[LAYERDATA_SCREEN];
    layer_RebuildStyleImages(l, LAYERSTYLE_SHADOW);
    EXPECT_EQ(rec->shadowMask, nullptr);
    EXPECT_NE(rec->borderAlpha, nullptr);
    EXPECT_NE(rec->filtered.pixels, nullptr);
    gfx_FreePixelBitmap(Compose(REDRAW_NOSHADOWS | REDRAW_NOBORDERS));
    layer_RebuildStyleImages(l, LAYERSTYLE_BORDER);
    EXPECT_EQ(rec->borderAlpha, nullptr);
    EXPECT_NE(rec->filtered.pixels, nullptr);
    // Inverting moves no pixel: the filtered image stays.
    layer_RebuildStyleImages(l, LAYERSTYLE_FILTERED);
    EXPECT_NE(rec->filtered.pixels, nullptr);
    // Set by hand to mark the filters as ones that move pixels. The same call that kept the
    // filtered image a moment ago must now drop it.
    l->geometricFilter = 1;
    layer_RebuildStyleImages(l, LAYERSTYLE_FILTERED);
    EXPECT_EQ(rec->filtered.pixels, nullptr);
    EngineBitmap *rebuilt = Compose();
    // Two is the first build plus one after the drops; a third would mean that an image was made
    // and thrown away in between.
    EXPECT_EQ(layer_DecorBuilds.borders - start.borders, 2u);
    EXPECT_EQ(layer_DecorBuilds.shadows - start.shadows, 2u);
    EXPECT_EQ(layer_DecorBuilds.filtered - start.filtered, 2u);
    gfx_FreePixelBitmap(rebuilt);
}

// The filtered image holds just the part of the brush that the layer shows. It must therefore be
// read from 0,0, while the unfiltered brush is read from the part's place at 6,3; using that
// offset for both would show the wrong pixels.
TEST_F(Decor, ABrushPartLayerShowsItsFilteredPartFromTheOrigin)
{
    AddBrush(1, 20, 20, Pattern(20, 20, 0x44));
    DrawTags t = Tags();
    t.filters[FILTER_INVERT].enabled = 1;
    mvLayer *l = Layer(OBJ_BRUSHPART, 1, 10, 8, 5, 4, &t, 6, 3);
    EngineBitmap *out = Compose();
    LayerImage *rec = l->data[LAYERDATA_SCREEN];
    ASSERT_NE(rec->filtered.pixels, nullptr);
    EXPECT_EQ(rec->filtered.pixels->width, 5);
    // The pattern encodes the source position, so a wrong offset shows up as a wrong colour. The
    // part's first pixel is 0x070444 in the brush and 0xF8FBBB once inverted; the mask removes the
    // top byte that ~ fills.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x)
            ASSERT_EQ(At(out, 10 + x, 8 + y), ~PatternAt(6 + x, 3 + y, 0x44) & 0xFFFFFF) << x << "," << y;
    gfx_FreePixelBitmap(out);
    // A filtered image that cannot be made leaves the unfiltered part on screen.
    layer_FreeFilteredImage(rec);
    // The output bitmap is made before the failure is armed. Compose cannot be used here, because
    // it allocates its own output and could take the failing allocation meant for the filtered
    // image.
    out = Filled(W, H, 0);
    RedrawOutput o{};
    o.pixels = out;
    o.boundsWidth = W;
    o.boundsHeight = H;
    os_FailNthAlloc(1);
    EXPECT_EQ(gfx_RedrawDisplayRect(L, display, &picture->target, &o, 0, 0, W, H, REDRAW_OUTPUTORIGIN), 0);
    // Disarmed before the checks, so that later allocations in this test work again.
    os_FailNthAlloc(0);
    EXPECT_EQ(rec->filtered.pixels, nullptr);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x)
            ASSERT_EQ(At(out, 10 + x, 8 + y), PatternAt(6 + x, 3 + y, 0x44)) << x << "," << y;
    gfx_FreePixelBitmap(out);
}

// Moves: the target coordinates, the flags and where the area goes.
TEST_F(Decor, MovesFollowTheirCoordinatesAndFlags)
{
    AddBrush(1, 6, 4, Filled(6, 4, kRed));
    struct Case {
        int32_t x, y;
        uint32_t flags;
        int32_t wantX, wantY;
        Rect area;  // the output rectangle (empty with flag 1)
    };
    // 100000 keeps a coordinate and values near it are offsets: 100005 gives 20 + 5 = 25 and 99997
    // gives 10 - 3 = 7. 105000 is already a plain position. Flag 2 makes x relative (20 + 3 = 23)
    // and flag 4 makes y relative (10 - 3 = 7), while the other coordinate stays absolute.
    const Case cases[] = {
        {100000, 100000, 0, 20, 10, {20, 10, 6, 4}},
        {100005, 100000, 0, 25, 10, {20, 10, 11, 4}},
        {99995, 99997, 0, 15, 7, {15, 7, 11, 7}},
        {105000, 10, 0, 105000, 10, {20, 10, 104986, 4}},
        {30, 30, 1, 30, 30, {0, 0, 0, 0}},
        {3, 0, 2, 23, 0, {20, 0, 9, 14}},
        {0, -3, 4, 0, 7, {0, 7, 26, 7}},
        {2, 2, 8, 2, 2, {2, 2, 24, 12}},
    };
    for (const Case &c : cases) {
        mvLayer *l = Layer(OBJ_BRUSH, 1, 20, 10, 6, 4, nullptr);
        // An empty rectangle adds nothing to the union. If it counted as a point at 0,0, the
        // reported areas would all begin there.
        Rect out{0, 0, 0, 0};
        EXPECT_EQ(layer_RedrawLayerArea(L, l, &out, c.x, c.y, c.flags, nullptr), 0);
        const LayerImage *rec = l->data[LAYERDATA_SCREEN];
        EXPECT_EQ(rec->screenX, c.wantX) << c.x << "," << c.y << " " << c.flags;
        EXPECT_EQ(rec->screenY, c.wantY) << c.x << "," << c.y << " " << c.flags;
        // The area is the box around the old and the new place. Moving from 20,10 to 15,7 with a 6
        // x 4 image spans 15 to 26 and 7 to 14, thus 11 x 7. Flag 1 moves the layer but leaves the
        // rectangle empty.
        EXPECT_EQ(out.x, c.area.x) << c.x << "," << c.y << " " << c.flags;
        EXPECT_EQ(out.y, c.area.y) << c.x << "," << c.y << " " << c.flags;
        EXPECT_EQ(out.width, c.area.width) << c.x << "," << c.y << " " << c.flags;
        EXPECT_EQ(out.height, c.area.height) << c.x << "," << c.y << " " << c.flags;
        // Flag 8 changes the screen position, but the layer's own x is not held to the target
        // then. The row that keeps both coordinates is left out as well.
        if (!(c.flags & 8) && !(c.x == 100000 && c.y == 100000)) {
            EXPECT_EQ(rec->x, c.wantX);
        }
        util_Remove(&l->node);
        layer_FreeLayerContents(L, l);
        os_Free(l);
    }
}

// Checks the order of the three destinations: a given rectangle wins over a given list, and only
// when both are null is the window refreshed at once. In the first two cases the caller has to
// redraw the area later.
TEST_F(Decor, TheMovedAreaGoesToTheRectangleElseTheListElseTheWindow)
{
    AddBrush(1, 6, 4, Filled(6, 4, kRed));
    mvLayer *l = Layer(OBJ_BRUSH, 1, 20, 10, 6, 4, nullptr);
    // Starts non-empty to show that a move extends the rectangle instead of replacing it: 0 to 4
    // joined with 20 to 28 gives a width of 28.
    Rect out{0, 0, 4, 4};
    DirtyRectList list{};
    windowUpdates.clear();
    EXPECT_EQ(layer_RedrawLayerArea(L, l, &out, 22, 10, 0, &list), 0);
    EXPECT_EQ(out.x, 0);
    EXPECT_EQ(out.width, 28);
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(windowUpdates.empty());
    EXPECT_EQ(layer_RedrawLayerArea(L, l, nullptr, 24, 10, 0, &list), 0);
    EXPECT_EQ(list.count, 1);
    EXPECT_TRUE(windowUpdates.empty());
    // The list itself is on the stack, but its entries were allocated when the area was added, so
    // they are freed here.
    os_Free(list.entries);
    EXPECT_EQ(layer_RedrawLayerArea(L, l, nullptr, 26, 10, 0, nullptr), 0);
    ASSERT_FALSE(windowUpdates.empty());
    // The layer now covers 26 to 31 and has left 24 and 25. The back buffer starts out as zeros,
    // so finding the background colour at 24 proves that the vacated strip was really redrawn.
    EXPECT_EQ(Back(26, 10), kRed);
    EXPECT_EQ(Back(24, 10), kBackground);
}

// A layer moved away and back, anchored in its middle, lands on the rectangle it was drawn with.
TEST_F(Decor, AnAnchoredLayerMovedAwayAndBackLandsWhereItWasDrawn)
{
    AddBrush(1, 7, 5, Filled(7, 5, kRed));
    ObjectId oid{1, nullptr};
    DrawTransform tr = gfx_DefaultTransform;
    // Half of 7 x 5 is cut to 3 and 2, so position 30,20 puts the corner at 27,18. Inserting and
    // moving must round the same way, or the layer would drift by a pixel on each trip.
    tr.anchorX = tr.anchorY = 0.5;
    mvLayer *l = nullptr;
    ASSERT_EQ(layer_AddImageLayer(L, OBJ_BRUSH, &oid, 0, 0, 30, 20, 7, 5, &tr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, -1, LAYERINS_NODRAW, reinterpret_cast<uintptr_t>(&l)),
              0);
    const LayerImage *rec = l->data[LAYERDATA_SCREEN];
    const int32_t x0 = rec->screenX, y0 = rec->screenY;
    EXPECT_EQ(x0, 27);
    EXPECT_EQ(y0, 18);
    ASSERT_EQ(layer_RedrawLayerArea(L, l, nullptr, 10, 12, 0, nullptr), 0);
    EXPECT_EQ(rec->screenX, 7);
    EXPECT_EQ(rec->screenY, 10);
    ASSERT_EQ(layer_RedrawLayerArea(L, l, nullptr, 30, 20, 0, nullptr), 0);
    EXPECT_EQ(rec->screenX, x0);
    EXPECT_EQ(rec->screenY, y0);
    // Ignoring the anchor names the top-left corner; a special position resolves with the anchor.
    ASSERT_EQ(layer_MoveLayerTo(L, l, nullptr, 4, 6, 1, 1, LAYERMOVE_IGNOREANCHOR), 0);
    EXPECT_EQ(rec->screenX, 4);
    EXPECT_EQ(rec->screenY, 6);
    // CENTER places the whole rectangle: (64 - 7) / 2 = 28 and (48 - 5) / 2 = 21. Taking the
    // anchor off once more would land at 25,19.
    ASSERT_EQ(layer_MoveLayerTo(L, l, nullptr, CENTER, CENTER, 1, 1, 0), 0);
    EXPECT_EQ(rec->screenX, (W - 7) / 2);
    EXPECT_EQ(rec->screenY, (H - 5) / 2);
}

// Random moves of decorated, transparent layers leave no trails: after each move the shown
// picture equals a full composition.
TEST_F(Decor, SeededMovesOfDecoratedLayersLeaveNoTrails)
{
    AddBrush(1, 8, 6, Filled(8, 6, kRed));
    AddBrush(2, 6, 6, Filled(6, 6, 0x3050F0), MaskWith(6, 6, 1, 1, 4, 4));
    std::vector<mvLayer *> layers;
    // The fixed seed repeats the same sequence on each run, so the move number in a failure
    // message is enough to find the failing step.
    std::mt19937 rng(1234);
    for (int i = 0; i < 10; ++i) {
        // The remainders mix all directions, border sizes and three transparencies over two
        // brushes, one of them masked. Translucent parts matter most: blending them a second time
        // over their old pixels, instead of starting from the background, gives a different
        // colour.
        DrawTags t = Shadowed(i % 8, 1 + i % 4, 1.0 + i % 3, 1.0, 0x000000);
        t.border.enabled = i % 2;
        t.border.size = 1 + i % 3;
        t.border.color = 0x00FF00 + uint32_t(i);
        t.transparency = (i % 3) * 60;
        t.globalTransparency = i % 2;
        layers.push_back(Layer(OBJ_BRUSH, 1 + i % 2, int32_t(rng() % 50), int32_t(rng() % 36), i % 2 ? 6 : 8, 6, &t));
    }
    // Fills the back buffer once. A move refreshes just its own area, so without this the
    // untouched rest would still be zero and the first comparison would fail.
    ASSERT_EQ(gfx_RefreshOutputRect(L, 0, 0, W, H), 0);
    for (int move = 0; move < 200; ++move) {
        mvLayer *l = layers[rng() % layers.size()];
        // Targets run from -10 to 59 and from -8 to 47, so layers also hang over the edges of the
        // picture and the areas have to be clipped.
        const int32_t x = int32_t(rng() % 70) - 10, y = int32_t(rng() % 56) - 8;
        ASSERT_EQ(layer_RedrawLayerArea(L, l, nullptr, x, y, 0, nullptr), 0);
        EngineBitmap *full = Compose();
        for (int32_t yy = 0; yy < H; ++yy)
            for (int32_t xx = 0; xx < W; ++xx)
                ASSERT_EQ(Back(xx, yy), At(full, xx, yy)) << "move " << move << " at " << xx << "," << yy;
        gfx_FreePixelBitmap(full);
    }
}

// Replacing the image may change position and size together, so the refresh has to cover what the
// old image leaves as well as what the new one needs.
TEST_F(Decor, AStoredImageRefreshesTheBoxOfOldAndNewRectangles)
{
    AddBrush(1, 6, 4, Filled(6, 4, kRed));
    mvLayer *l = Layer(OBJ_BRUSH, 1, 20, 10, 6, 4, nullptr);
    LayerImage *rec = l->data[LAYERDATA_SCREEN];
    ASSERT_EQ(gfx_RefreshOutputRect(L, 0, 0, W, H), 0);
    windowUpdates.clear();
    ASSERT_EQ(layer_UpdateLayerImage(L, l, nullptr, 24, 6, 3, 9, 1, 2, Filled(3, 9, 0x0000FF), nullptr, nullptr,
                                     nullptr, nullptr, -1, 0),
              0);
    EXPECT_EQ(rec->screenX, 24);
    EXPECT_EQ(rec->screenWidth, 3);
    EXPECT_EQ(rec->imageOffsetX, 1);
    ASSERT_FALSE(windowUpdates.empty());
    // The refresh may arrive as several window updates, so they are joined before being compared
    // with the expected box.
    Rect box{windowUpdates[0].dx, windowUpdates[0].dy, windowUpdates[0].width, windowUpdates[0].height};
    for (const WindowUpdate &u : windowUpdates)
        gfx_UnionRect(&box.x, &box.y, &box.width, &box.height, u.dx, u.dy, u.width, u.height);
    // x from 20, width max(6, 3) + 24 - 20; y from 6, height max(4, 9) + 10 - 6.
    EXPECT_EQ(box.x, 20);
    EXPECT_EQ(box.y, 6);
    EXPECT_EQ(box.width, 10);
    EXPECT_EQ(box.height, 13);
    // 25,14 lies in the last row of the new image, which only the taller size reaches; 21,11
    // belonged to the old one alone and must be background again.
    EXPECT_EQ(Back(25, 14), 0x0000FFu);
    EXPECT_EQ(Back(21, 11), kBackground);
    // A hidden layer and a pending one take the image and refresh nothing.
    for (uint32_t pending : {0u, 1u}) {
        // Just one of the two conditions holds in each round: first the layer is hidden, then it
        // is visible but pending. Each must hold back the refresh by itself.
        l->hidden = !pending;
        l->selectionPending = pending;
        windowUpdates.clear();
        ASSERT_EQ(layer_UpdateLayerImage(L, l, nullptr, 2, 2, 4, 4, 0, 0, Filled(4, 4, 0x00FF00), nullptr, nullptr,
                                         nullptr, nullptr, -1, 0),
                  0);
        EXPECT_TRUE(windowUpdates.empty());
        EXPECT_EQ(rec->screenX, 2);
    }
}

// A new image drops the filtered copy and renews the transformed planes at the new size.
TEST_F(Decor, AStoredImageDropsDerivedImages)
{
    AddBrush(1, 6, 4, Filled(6, 4, kRed));
    DrawTags t = Tags();
    t.filters[FILTER_INVERT].enabled = 1;
    mvLayer *l = Layer(OBJ_BRUSH, 1, 20, 10, 6, 4, &t);
    LayerImage *rec = l->data[LAYERDATA_SCREEN];
    // Composed only to get the filtered image built; the picture itself is not needed.
    gfx_FreePixelBitmap(Compose());
    ASSERT_NE(rec->filtered.pixels, nullptr);
    // Planted by hand, since this layer has no transformation that would make one. It gives the
    // update an old 6 x 4 plane to renew at 9 x 7.
    rec->transformed.pixels = gfx_AllocPixelBitmap(6, 4, 1, nullptr);
    // LAYERUPDATE_NOREFRESH keeps a redraw from building a new filtered image before the check
    // that the old one is gone.
    ASSERT_EQ(layer_UpdateLayerImage(L, l, nullptr, 20, 10, 9, 7, 0, 0, Filled(9, 7, 0x0000FF), nullptr, nullptr,
                                     nullptr, nullptr, -1, LAYERUPDATE_NOREFRESH),
              0);
    EXPECT_EQ(rec->filtered.pixels, nullptr);
    ASSERT_NE(rec->transformed.pixels, nullptr);
    EXPECT_EQ(rec->transformed.pixels->width, 9);
    EXPECT_EQ(rec->transformed.pixels->height, 7);
    // Only planes that were there are renewed: no pen plane existed, so none may appear.
    EXPECT_EQ(rec->transformed.pens, nullptr);
}

}  // namespace

namespace {

// The soft edge of a shadow beside PIL's Gaussian blur of the same silhouette. PIL approximates
// the Gaussian with box passes and does not cut its tails at the radius, so a few levels apart is
// the same edge.
TEST_F(Decor, AShadowsSoftEdgeMatchesAGaussianBlurOfTheSilhouette)
{
    constexpr int32_t kW = 40, kH = 30, kPad = 6;
    AddBrush(1, kW, kH, Filled(kW, kH, kRed));
    // Distance and direction do not matter here, because the mask is compared in its own
    // coordinates. The radius of 6 is three times the sigma of 2, so little of the Gaussian is cut
    // off.
    DrawTags t = Shadowed(3, 4, double(kPad), 2.0);
    mvLayer *l = Layer(OBJ_BRUSH, 1, 4, 4, kW, kH, &t);
    gfx_FreePixelBitmap(Compose());
    EngineBitmap *plane = l->data[LAYERDATA_SCREEN]->shadowMask;
    ASSERT_NE(plane, nullptr);
    // The mask is the silhouette with the radius added on each side: 52 x 42. The picture written
    // for PIL uses the same margin, so both can be compared pixel by pixel.
    const int32_t pw = kW + 2 * kPad, ph = kH + 2 * kPad;
    const std::string dir = ::testing::TempDir();
    const std::string in = dir + "/mv_shadow_in.pgm", out = dir + "/mv_shadow_out.pgm";
    {
        // Written as binary PGM: a short text header, then one byte per pixel, 255 inside the
        // silhouette and 0 in the margin.
        FILE *f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "P5\n%d %d\n255\n", pw, ph);
        for (int32_t y = 0; y < ph; ++y)
            for (int32_t x = 0; x < pw; ++x)
                std::fputc(x >= kPad && x < kPad + kW && y >= kPad && y < kPad + kH ? 255 : 0, f);
        std::fclose(f);
    }
    const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image, ImageFilter; "
                            "Image.open('" + in + "').filter(ImageFilter.GaussianBlur(2)).save('" + out + "')\"";
    // Needs Python with PIL at this path. If either is absent the test fails here; it does not
    // skip.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FILE *f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int w = 0, h = 0, maxv = 0;
    ASSERT_EQ(std::fscanf(f, "P5 %d %d %d", &w, &h, &maxv), 3);
    // Takes exactly the one separator byte after the header. Letting fscanf skip white space
    // instead could swallow pixels whose values happen to be white space characters.
    std::fgetc(f);
    ASSERT_EQ(w, pw);
    ASSERT_EQ(h, ph);
    int worst = 0;
    for (int32_t y = 0; y < ph; ++y)
        for (int32_t x = 0; x < pw; ++x) {
            const int theirs = std::fgetc(f);
            // Keeps the largest difference instead of an average, so a single bad spot on the edge
            // is enough to fail the limit of 4 levels.
            worst = std::max(worst, std::abs(int(GetByte(plane, x, y)) - theirs));
        }
    std::fclose(f);
    std::remove(in.c_str());
    std::remove(out.c_str());
    EXPECT_LE(worst, 4);
    // The inside stays whole and the far corner empty.
    EXPECT_EQ(GetByte(plane, pw / 2, ph / 2), 255);
    EXPECT_EQ(GetByte(plane, 0, 0), 0);
}

}  // namespace
