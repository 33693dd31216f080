// The pen commands run from assembled chunks in a VM of the test, on palette objects, brushes and
// background pictures of the stand-in lists and on display records the test links into the
// display list; redraws of changed pictures are recorded through the worker's trace.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "gfx/gfx_fixture.h"
#include "gfx/gfx_select.h"
#include "gfx/palette/pal.h"
#include "gfx/palette/pal_ops.h"
#include "gfx/palette/pal_standard.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "support/vm_script.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace pentest {

// One argument of a command: listing lines that leave it in register %r (r20 and up are free
// for nested tables).
struct Arg {
    // %r stands for the argument's own register; listingOf puts in the number once the argument's
    // position is known.
    std::string code;
};

inline Arg num(double v)
{
    char t[64];
    // 17 significant digits are enough for a double to survive the trip through text unchanged.
    snprintf(t, sizeof t, "%.17g", v);
    return Arg{std::string("  loadconst %r, ") + t + "\n"};
}

inline Arg str(const std::string &s)
{
    // The text goes between the quotes as it stands, so pass text that needs no escaping.
    return Arg{"  loadconst %r, \"" + s + "\"\n"};
}

// An options table of number fields.
inline Arg opts(const std::vector<std::pair<std::string, double>> &fields)
{
    std::string c = "  newtable %r, array=0, hash=8\n";
    for (const auto &f : fields) {
        char t[64];
        snprintf(t, sizeof t, "%.17g", f.second);
        c += "  setindex %r, \"" + f.first + "\", " + t + "\n";
    }
    return Arg{c};
}

// A table of cycle ranges {low, high} from index 0.
inline Arg ranges(const std::vector<std::pair<int, int>> &list)
{
    // Each range is built in r20 and stored in the outer table before the next newtable reuses the
    // register. ranges({{1, 3}}) gives one entry at index 0 with low 1, high 3 and the fixed rate
    // 7.
    std::string c = "  newtable %r, array=8, hash=0\n";
    for (size_t i = 0; i < list.size(); i++) {
        c += "  newtable r20, array=0, hash=4\n";
        c += "  setindex r20, \"low\", " + std::to_string(list[i].first) + "\n";
        c += "  setindex r20, \"high\", " + std::to_string(list[i].second) + "\n";
        c += "  setindex r20, \"rate\", 7\n";
        c += "  setindex %r, " + std::to_string(i) + ", r20\n";
    }
    return Arg{c};
}

// What a command gave: its code and the first result (NaN when none).
struct Ran {
    // Starts at -1 so that a listing that fails to run is not taken for a command that returned 0.
    int32_t code = -1;
    double value = NAN;
};

// The list is a static inside an inline function, so all users in the program share one list. It
// outlives a single test, which is why SetUp empties it.
inline std::vector<std::pair<DisplayRecord *, int32_t>> &refreshes()
{
    static std::vector<std::pair<DisplayRecord *, int32_t>> list;
    return list;
}

inline void recordRefresh(DisplayRecord *d, int32_t kind)
{
    refreshes().push_back({d, kind});
}

// Holds the VM and the objects a test makes. The three vectors record what the factory methods
// below create, and TearDown frees from them, so a new kind of object needs a place here as well.
struct PenCommands : ::testing::Test {
    VMState *L = nullptr;
    std::vector<BrushNode *> brushes;
    std::vector<BGPicNode *> pictures;
    std::vector<DisplayRecord *> displays;
    int32_t savedMode = 0;

    void SetUp() override
    {
        gfx_SetDisplayAdapter(nullptr);
        // The palette source is global state, so it is put back to the display here as well as in
        // TearDown. A test that selects nothing therefore works on the current display.
        pal_CurrentSource = PaletteSource{OBJ_DISPLAY, {0, nullptr}};
        pal_LegacyGetPen = 0;
        savedMode = pal_PaletteMode;
        // Emptied before the trace is installed, so the list holds the refreshes since this SetUp,
        // those caused by a test's own preparations included.
        refreshes().clear();
        pal_SetRefreshTrace(recordRefresh);
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "palette", pal_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(pal_Init(L), 0);
        vm_SetTop(L, 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(offscreen_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }

    void TearDown() override
    {
        // A selection still redirected away from the display is ended first, while the display,
        // its target objects and the VM still exist.
        if (DisplayRecord *d = disp_GetCurrentDisplay())
            if (d->selection.targetType != SELTARGET_DISPLAY)
                gfx_EndSelection(L, d, 1);
        // The current display, the current output and the list head point into records that the
        // loop below frees, so they are cleared beforehand.
        disp_SetCurrentDisplay(nullptr);
        disp_SetCurrentOutput(nullptr);
        *disp_DisplayListHead() = nullptr;
        for (DisplayRecord *d : displays) {
            // The selection of a double-buffered display points to this same plane, so it is freed
            // through doubleBuffer alone.
            if (d->doubleBuffer.pens)
                gfx_FreePenPlane(d->doubleBuffer.pens);
            os_Free(d->selectionTarget);
            gfx_FreeCollectedLayers(d);
            os_Free(d);
        }
        os_Free(gfx_SpareDisplay()->selectionTarget);
        // The spare display is not freed here, so its pointer must be cleared or the next test
        // would find freed memory.
        gfx_SpareDisplay()->selectionTarget = nullptr;
        for (BrushNode *b : brushes) {
            // The node leaves the global brush list before it is deleted, so the list doesn't keep
            // a dangling link.
            brush_RemoveNode(b);
            gfx_FreeBitmapSetSlots(&b->bitmaps);
            os_Free(b->colourRanges);
            delete b;
        }
        for (BGPicNode *p : pictures) {
            bgpic_RemoveNode(p);
            // A picture may have pens or pixels, so both slots are tested before freeing.
            if (p->target.source.pens)
                gfx_FreePenPlane(p->target.source.pens);
            if (p->target.source.pixels)
                gfx_FreePixelBitmap(p->target.source.pixels);
            os_Free(p->target.palette);
            os_Free(p->colourRanges);
            delete p;
        }
        // Needs the VM, so it comes before vm_CloseState.
        pal_FreeAllPalettes(L);
        vm_CloseState(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        pal_SetRefreshTrace(nullptr);
        pal_CurrentSource = PaletteSource{OBJ_DISPLAY, {0, nullptr}};
        pal_LegacyGetPen = 0;
        pal_PaletteMode = savedMode;
        gfx_SetDisplayAdapter(nullptr);
    }

    // Writes a chunk that loads the command into r0 and argument i into r(i + 1), calls it and
    // returns r0 and r1. With two arguments the call line ends in args=2, results=2. Nested tables
    // use r20, so an argument list has to end below that register.
    static std::string listingOf(const std::string &command, const std::vector<Arg> &args, const char *call)
    {
        std::string listing = "function main source=\"t\" line=0\n  getglobal r0, \"" + command + "\"\n";
        for (size_t i = 0; i < args.size(); i++) {
            std::string c = args[i].code;
            const std::string reg = "r" + std::to_string(i + 1);
            // Replaces each %r of the argument, searching from the start again; the register name
            // contains no %r, so the loop ends.
            for (size_t p; (p = c.find("%r")) != std::string::npos;)
                c.replace(p, 2, reg);
            listing += c;
        }
        return listing + "  " + call + " r0, args=" + std::to_string(args.size()) +
               ", results=2\n  return r0, values=2\nend\n";
    }

    // The error the command raises through the plain call (0 when it raises none).
    int32_t raised(const std::string &command, const std::vector<Arg> &args = {})
    {
        vm_SetTop(L, 0);
        // With the plain call an error of the command ends the chunk, so the status of the listing
        // is the error itself.
        const int status = mvtest::RunListing(L, listingOf(command, args, "call"));
        vm_SetTop(L, 0);
        return status;
    }

    // Runs the command through the code-returning call.
    Ran run(const std::string &command, const std::vector<Arg> &args = {})
    {
        // With callcode the command's code arrives in r0 and its first result in r1, which are
        // stack indexes 1 and 2 after the return. The listing itself is therefore expected to
        // succeed even when the command fails.
        const std::string listing = listingOf(command, args, "callcode");
        vm_SetTop(L, 0);
        Ran r;
        const int status = mvtest::RunListing(L, listing);
        EXPECT_EQ(status, 0) << listing;
        if (status != 0)
            return r;
        r.code = int32_t(vm_ToNumber(L, 1));
        // A result that is not a number, nil for example, leaves value at NaN, the mark for no
        // result.
        if (vm_Type(L, 2) == VT_NUMBER)
            r.value = vm_ToNumber(L, 2);
        vm_SetTop(L, 0);
        return r;
    }

    int32_t code(const std::string &command, const std::vector<Arg> &args = {}) { return run(command, args).code; }

    static uint32_t *newPalette(uint32_t step)
    {
        // 1024 bytes hold 256 colours of 4 bytes. Pen i gets i * step cut to 24 bits: step
        // 0x010203 gives pen 3 the colour 0x030609.
        auto *p = static_cast<uint32_t *>(os_Alloc(1024, 1));
        for (int32_t i = 0; i < 256; i++)
            p[i] = (uint32_t(i) * step) & 0xFFFFFF;
        return p;
    }

    // A pen plane of w x h holding the bytes row after row, and the bytes of one.
    static EngineBitmap *pensOf(int32_t w, int32_t h, const std::vector<uint8_t> &bytes)
    {
        return gfxtest::planeWith(BITMAP_PENS, w, h, bytes);
    }
    static std::vector<uint8_t> bytesOf(EngineBitmap *bm, int32_t w, int32_t h) { return gfxtest::planeBytes(bm, w, h); }

    static std::vector<uint8_t> counting(int32_t n)
    {
        std::vector<uint8_t> v;
        for (int32_t i = 0; i < n; i++)
            v.push_back(uint8_t(i));
        return v;
    }

    // A palette brush: pens 0, 1, 2 ... row after row, colours i * 0x010203.
    BrushNode *brush(int32_t id, int32_t w, int32_t h, int32_t depth, std::vector<uint8_t> pens = {})
    {
        // Made with new and freed with delete in TearDown; the braces zero the fields not set
        // below.
        auto *b = new BrushNode{};
        b->header.id = id;
        b->width = w;
        b->height = h;
        b->depth = depth;
        b->transparentColor = -1;
        // Without given pens a 4 x 2 brush has 0 1 2 3 in its first row and 4 5 6 7 in its second.
        b->bitmaps.pens = pensOf(w, h, pens.empty() ? counting(w * h) : pens);
        b->bitmaps.palette = newPalette(0x010203);
        // Linking the brush into the global list is what lets a command find it by its id.
        brush_AppendNode(b);
        brushes.push_back(b);
        return b;
    }

    // A true-colour brush.
    BrushNode *rgbBrush(int32_t id, int32_t w, int32_t h)
    {
        auto *b = new BrushNode{};
        b->header.id = id;
        b->width = w;
        b->height = h;
        b->depth = 24;
        b->transparentColor = -1;
        // This brush has a pixel bitmap and neither pens nor palette.
        b->bitmaps.pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        brush_AppendNode(b);
        brushes.push_back(b);
        return b;
    }

    // A palette picture of the list: pens 0, 1, 2 ..., colours i * 0x030201.
    BGPicNode *picture(int32_t id, int32_t w, int32_t h, int32_t depth, bool listed = true)
    {
        auto *p = new BGPicNode{};
        // The target takes the pen plane as its source; TearDown frees it through
        // target.source.pens.
        gfx_InitRenderTarget(&p->target, OBJ_BGPIC, p, 0, nullptr, nullptr, nullptr, nullptr,
                             pensOf(w, h, counting(w * h)), w, h, depth, 1);
        p->target.owner = ObjectId{id, nullptr};
        p->target.palette = newPalette(0x030201);
        p->header.id = id;
        p->transparentColor = -1;
        if (listed)
            bgpic_AppendNode(p);
        // An unlisted picture is recorded too, so TearDown frees it all the same.
        pictures.push_back(p);
        return p;
    }

    // A display showing the picture, linked into the display list; current when asked.
    DisplayRecord *display(int32_t id, BGPicNode *pic, bool current)
    {
        auto *d = static_cast<DisplayRecord *>(os_Alloc(sizeof(DisplayRecord), 1));
        d->header.type = OBJ_DISPLAY;
        d->header.id = id;
        d->selection.targetType = SELTARGET_DISPLAY;
        d->bgpic = pic;
        d->palettePicture = pic && pic->target.palette ? 1 : 0;
        d->input.state = DISPSTATE_OPEN;
        // Walks the links rather than the nodes, so appending to an empty list needs no special
        // case.
        ObjectNode **tail = disp_DisplayListHead();
        while (*tail)
            tail = &(*tail)->next;
        *tail = &d->header;
        displays.push_back(d);
        // A current display needs a picture, since the picture's render target becomes the current
        // output. Otherwise pic may be null.
        if (current) {
            disp_SetCurrentDisplay(d);
            disp_SetCurrentOutput(&pic->target);
        }
        return d;
    }

    // Double buffering on the display as BeginDoubleBuffer leaves a palette display: a pen plane
    // at the picture's size as the output.
    void doubleBuffer(DisplayRecord *d, uint8_t fill)
    {
        // The picture must be set on the display already, as its size, palette and depth are used
        // here.
        const RenderTarget &t = d->bgpic->target;
        d->doubleBuffer.pens = pensOf(t.sourceWidth, t.sourceHeight,
                                      std::vector<uint8_t>(size_t(t.sourceWidth * t.sourceHeight), fill));
        d->doubleBuffering = 1;
        d->selection.targetType = ALPHACHANNEL;
        d->selection.pens = d->doubleBuffer.pens;
        // The palette is shared with the picture, not copied, so a colour changed through the
        // double buffer appears in the picture's palette. The pens are separate.
        d->selection.palette = t.palette;
        d->selection.depth = t.depth;
    }

    PaletteNode *palette(int32_t id, int32_t depth, uint32_t step, int32_t transparentPen = -1)
    {
        uint32_t colors[256];
        for (int32_t i = 0; i < 256; i++)
            colors[i] = (uint32_t(i) * step) & 0xFFFFFF;
        IntegerOrNil nid{id, 0};
        EXPECT_EQ(pal_AddPalette(&nid, colors, depth, transparentPen, nullptr, 0, 0, nullptr), 0);
        ObjectId oid{id, nullptr};
        PaletteNode *n = nullptr;
        // The new node is looked up by its id, and the caller gets a pointer to the listed node
        // itself, through which later changes can be read.
        EXPECT_EQ(pal_FindPalette(&oid, &n), 0);
        return n;
    }
};

}  // namespace pentest
