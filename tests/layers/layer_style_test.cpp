// Changes to one layer's look: its colour in every record, the pen swap of its pen plane, and the
// shape-style keys of an option table.
#include "layer_fixture.h"

#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_gradient.h"
#include "gfx/palette/pal.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"

using layertest::LayerTest;
using layertest::NewRecord;

// layer_ApplyColor has to reach all records of a layer, whether the slots point to three different
// ones or share one. With a shared record the loop below simply looks at the same one again.
TEST_F(LayerTest, AColourSetsTransparencyAndTheColourOfEachDistinctRecord)
{
    const struct {
        int32_t kind;
        bool distinct;  // three records of their own, else one shared
    } cases[] = {{OBJ_BOX, true}, {OBJ_POLYGON, false}, {OBJ_TEXTOUT, true}, {OBJ_PRINT, false}};
    for (const auto &c : cases) {
        mvLayer *l = Add(c.kind);
        if (c.distinct) {
            // Gives the second and third slots records of their own, so a colour written to the
            // first alone would be noticed.
            l->data[1] = NewRecord(c.kind);
            l->data[2] = NewRecord(c.kind);
        }
        // The top byte 0x80 becomes the transparency 128, and the low 24 bits, 0xFF0000, become
        // the colour of the record.
        layer_ApplyColor(l, 0x80FF0000u);
        EXPECT_EQ(l->transparency, 128u) << c.kind;
        for (LayerImage *rec : l->data) {
            // The record's real type follows from the layer's kind: the two text kinds keep the
            // colour inside their style, the shapes directly. The casts rely on the LayerImage
            // being at the start of both types.
            const uint32_t color = c.kind == OBJ_TEXTOUT || c.kind == OBJ_PRINT
                                       ? reinterpret_cast<TextDrawData *>(rec)->style.color
                                       : reinterpret_cast<ShapeDrawData *>(rec)->color;
            EXPECT_EQ(color, 0xFF0000u) << c.kind;
        }
        // A colour without a top byte keeps the transparency.
        layer_ApplyColor(l, 0x00FF00u);
        EXPECT_EQ(l->transparency, 128u) << c.kind;
    }
}

TEST_F(LayerTest, AColourReachesTheSourcePaletteAndTheOverrideOfABareAlphaImage)
{
    mvLayer *l = Add(OBJ_BRUSH);
    LayerImage *rec = l->data[0];
    // The image gets a palette of 256 entries of four bytes and an alpha channel but no pixels,
    // which is the case where the colour has to stand in for the missing image.
    rec->sourcePalette = static_cast<uint32_t *>(os_Alloc(256 * 4, 1));
    rec->source.alpha = gfx_AllocAlpha(4, 4, 1, nullptr, 0);
    ASSERT_NE(rec->source.alpha, nullptr);
    layer_ApplyColor(l, 0x123456u);
    // The colour goes to two places, the layer's override and entry 1 of the record's palette. It
    // has no top byte, so the transparency stays 0.
    EXPECT_EQ(l->paletteOverride.transparentPen, 0x123456);
    EXPECT_EQ(rec->sourcePalette[1], 0x123456u);
    EXPECT_EQ(l->transparency, 0u);
    // With pixels the image is no bare alpha channel.
    rec->source.pixels = gfx_AllocPixelBitmap(4, 4, 0, nullptr);
    ASSERT_NE(rec->source.pixels, nullptr);
    // Put back to -1 so that a second write would show; with pixels present the override must keep
    // this value.
    l->paletteOverride.transparentPen = -1;
    layer_ApplyColor(l, 0x654321u);
    EXPECT_EQ(l->paletteOverride.transparentPen, -1);
}

namespace {

// Copies the pen plane out row by row. Rows are bpr bytes apart, which need not equal the width,
// so they are addressed through bpr and any bytes between them are left out.
std::vector<uint8_t> ReadPens(EngineBitmap *pens)
{
    uint8_t *rows = nullptr;
    int32_t bpr = 0;
    // The row pointer is valid just between lock and unlock; the token identifies the lock to
    // release.
    const uintptr_t token = gfx_LockBitmap(pens, &rows, &bpr, 0);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < pens->height; ++y)
        for (int32_t x = 0; x < pens->width; ++x)
            out.push_back(rows[y * bpr + x]);
    gfx_UnlockBitmap(token);
    return out;
}

}  // namespace

TEST_F(LayerTest, ReplacingAPenSwapsWithTheTransparentPen)
{
    // The plane starts as 0 1 2 over 3 1 0. Replacing 1 by 2 with 0 transparent gives 0 2 2 over 3
    // 2 0. With 2 itself transparent, the old 2 has to become 1, giving 0 2 1 over 3 2 0;
    // otherwise the pixels that were transparent and those that were pen 1 could no longer be told
    // apart.
    const struct {
        int32_t oldPen, newPen, transparent;
        std::vector<uint8_t> after;
    } cases[] = {
        {1, 2, 0, {0, 2, 2, 3, 2, 0}},  // 1 becomes 2, the 2 already there stays
        {1, 2, 2, {0, 2, 1, 3, 2, 0}},  // the new pen is transparent: the two swap
        {5, 2, 0, {0, 1, 2, 3, 1, 0}},  // no pixel of the old pen
    };
    for (const auto &c : cases) {
        LayerImage rec{};
        rec.source.pens = gfx_AllocPenPlane(3, 2, 1);
        ASSERT_NE(rec.source.pens, nullptr);
        {
            uint8_t *rows = nullptr;
            int32_t bpr = 0;
            const uintptr_t token = gfx_LockBitmap(rec.source.pens, &rows, &bpr, 1);
            const uint8_t start[] = {0, 1, 2, 3, 1, 0};
            // Index i goes to row i / 3 and column i % 3, so i = 4 is row 1, column 1, written at
            // offset bpr + 1.
            for (int i = 0; i < 6; ++i)
                rows[(i / 3) * bpr + i % 3] = start[i];
            gfx_UnlockBitmap(token);
        }
        layer_ReplacePen(&rec, c.oldPen, c.newPen, c.transparent);
        EXPECT_EQ(ReadPens(rec.source.pens), c.after) << c.oldPen << "->" << c.newPen;
        // The record lives on the stack, so its image data is freed and not the record itself.
        layer_FreeImageData(L, &rec);
    }
    LayerImage none{};
    layer_ReplacePen(&none, 1, 2, 0);  // no pen plane: nothing to do
}

TEST_F(LayerTest, ShapeStyleFieldsRoundTripAndSwitchTheLayersShadowAndBorder)
{
    mvLayer *l = Add(OBJ_BOX);
    ShapeStyle style;
    gfx_InitialShapeStyle(&style);
    // Three stops mark the gradient as extended, so the 0 checked after the read shows that the
    // new colours dropped them.
    style.gradient.stopCount = 3;
    vm_NewTable(L);
    aux_SetUnsignedField(L, "formstyle", SHADOW | EDGE | ANTIALIAS | BOLD);
    aux_SetIntegerField(L, "fillstyle", FILLGRADIENT);
    aux_SetUnsignedField(L, "gradientstyle", LINEAR);
    aux_SetIntegerField(L, "gradientangle", 45);
    aux_SetUnsignedField(L, "gradientstartcolor", 0x102030);
    aux_SetUnsignedField(L, "gradientendcolor", 0x405060);
    ObjectId tex{7, nullptr};
    aux_SetObjectIdField(L, "texturebrush", &tex);
    aux_SetIntegerField(L, "texturex", 3);
    aux_SetIntegerField(L, "texturey", 4);
    uint32_t changed = 0;
    // The table is at stack index 1. SHADOW and EDGE are not kept in the style: they switch on the
    // layer's shadow and border and are taken out of formStyle, while ANTIALIAS and BOLD stay
    // there. The switching is what sets changed.
    ASSERT_EQ(layer_ReadShapeStyleFields(L, l, 1, &style, 0, &changed), 0);
    // The reader must leave the stack balanced, with just the option table on it.
    EXPECT_EQ(vm_GetTop(L), 1);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(l->shadow.enabled, 1u);
    EXPECT_EQ(l->border.enabled, 1u);
    EXPECT_EQ(style.formStyle & (SHADOW | EDGE), 0u);
    EXPECT_EQ(style.formStyle & (ANTIALIAS | BOLD), ANTIALIAS | BOLD);
    // A new start or end colour drops the colour table of an extended gradient.
    EXPECT_EQ(style.gradient.stopCount, 0);

    // This second table lands at index 2, above the option table, and is the one
    // layer_PushShapeStyle fills.
    vm_NewTable(L);
    layer_PushShapeStyle(L, &style);
    const struct {
        const char *key;
        double value;
    } expect[] = {
        {"formstyle", double(style.formStyle)}, {"fillstyle", FILLGRADIENT}, {"gradientstyle", LINEAR},
        {"gradientangle", 45}, {"gradientstartcolor", 0x102030}, {"gradientendcolor", 0x405060},
        {"texturebrush", 7}, {"texturex", 3}, {"texturey", 4},
    };
    for (const auto &e : expect) {
        vm_PushCString(L, e.key);
        // The lookup replaces the pushed key by its value, so one pop per round restores the
        // stack.
        vm_GetTable(L, 2);
        EXPECT_EQ(vm_ToNumber(L, -1), e.value) << e.key;
        vm_Pop(L, 1);
    }
    // What was pushed reads back into the same style.
    ShapeStyle again;
    gfx_InitialShapeStyle(&again);
    // Cleared so that the form style compared below can have come from nowhere but the table.
    again.formStyle = 0;
    uint32_t changedAgain = 0;
    ASSERT_EQ(layer_ReadShapeStyleFields(L, l, 2, &again, 0, &changedAgain), 0);
    // The pushed form style no longer holds SHADOW or EDGE, and their absence does not switch
    // anything off: the layer keeps both, and nothing counts as changed.
    EXPECT_EQ(changedAgain, 0u);
    EXPECT_EQ(again.formStyle, style.formStyle);
    EXPECT_EQ(again.fillStyle, style.fillStyle);
    EXPECT_EQ(again.gradient.angle, style.gradient.angle);
    EXPECT_EQ(again.gradient.endColor, style.gradient.endColor);
    EXPECT_EQ(again.textureBrush.id, 7);
    EXPECT_EQ(again.textureY, 4);
    vm_SetTop(L, 0);

    // "formstyleclear" switches them off again and clears the other bits; NORMAL replaces all.
    vm_NewTable(L);
    aux_SetUnsignedField(L, "formstyleclear", SHADOW | BOLD);
    // The flag still holds 1 from the first read, so it is cleared before it can prove anything.
    changed = 0;
    // The style still has ANTIALIAS and BOLD from the first read. Clearing SHADOW and BOLD turns
    // the layer's shadow off and removes the BOLD bit; the border and ANTIALIAS, which were not
    // named, remain.
    ASSERT_EQ(layer_ReadShapeStyleFields(L, l, 1, &style, 0, &changed), 0);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(l->shadow.enabled, 0u);
    EXPECT_EQ(l->border.enabled, 1u);
    EXPECT_EQ(style.formStyle & BOLD, 0u);
    EXPECT_EQ(style.formStyle & ANTIALIAS, ANTIALIAS);
    vm_SetTop(L, 0);
    vm_NewTable(L);
    aux_SetUnsignedField(L, "formstyle", NORMAL);
    ASSERT_EQ(layer_ReadShapeStyleFields(L, l, 1, &style, 0, &changed), 0);
    EXPECT_EQ(style.formStyle, NORMAL);
    vm_SetTop(L, 0);
}

TEST_F(LayerTest, StyleFieldsCopyAndANewLayersPaletteModeFollowsThePicture)
{
    mvLayer *from = Add(OBJ_BOX);
    // The name tells the layer apart and is no part of its look, so the copy must leave it alone.
    mvLayer *to = Add(OBJ_BOX, "keep");
    from->hidden = 1;
    from->transparency = 77;
    from->shadow.enabled = 1;
    from->shadowOpacity = 9;
    from->border.size = 5;
    from->borderOpacity = 3;
    from->filters[FILTER_SWIRL].enabled = 1;
    from->geometricFilter = 1;
    from->paletteMode = PALETTEMODE_REMAP;
    from->drawPen = 4;
    from->ditherMode = DITHERMODE_FLOYDSTEINBERG;
    // The destination comes first, the source second.
    layer_CopyStyleFields(to, from);
    EXPECT_EQ(to->hidden, 1u);
    EXPECT_EQ(to->transparency, 77u);
    EXPECT_EQ(to->shadow.enabled, 1u);
    EXPECT_EQ(to->shadowOpacity, 9u);
    EXPECT_EQ(to->border.size, 5);
    EXPECT_EQ(to->borderOpacity, 3u);
    EXPECT_EQ(to->filters[FILTER_SWIRL].enabled, 1);
    EXPECT_EQ(to->geometricFilter, 1u);
    EXPECT_EQ(to->paletteMode, PALETTEMODE_REMAP);
    EXPECT_EQ(to->drawPen, 4);
    EXPECT_EQ(to->ditherMode, DITHERMODE_FLOYDSTEINBERG);
    EXPECT_STREQ(to->name, "keep");

    // The mode is a global that outlives this test, so it is saved here and restored at the end.
    const int32_t saved = pal_PaletteMode;
    uint32_t palette[256] = {};
    // The global mode is followed with one exception: pen mode needs a picture with a palette, so
    // without one the layer gets the remap mode instead.
    const struct {
        int32_t global;
        bool pens;
        int32_t mode;
    } cases[] = {{PALETTEMODE_REMAP, true, PALETTEMODE_REMAP},
                 {PALETTEMODE_PEN, true, PALETTEMODE_PEN},
                 {PALETTEMODE_PEN, false, PALETTEMODE_REMAP}};
    for (const auto &c : cases) {
        pal_PaletteMode = c.global;
        // The function takes no arguments; it finds the palette through the picture that is the
        // current output.
        picture->target.palette = c.pens ? palette : nullptr;
        EXPECT_EQ(layer_ChoosePaletteMode(), c.mode);
    }
    // The palette is an array on this test's stack, so the picture must let go of it before the
    // teardown.
    picture->target.palette = nullptr;
    pal_PaletteMode = saved;
}
