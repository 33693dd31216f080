// Pictures in real windows: an Xvfb of the test's own at the depth it asks for, display records and
// background pictures made by the test (the picture list's stand-in), windows opened through the
// X11 back end, and the window's pixels read back through a client connection of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_dbuf.h"
#include "display/disp_refresh.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_image.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_copy.h"
#include "gfx/pixel/gfx_plane.h"
#include "gfx/gfx_target.h"
#include "gfx/os_pixmap.h"
#include "image/bgpic/bgpic.h"
#include "support/xserver.h"
#include "video/vid_display.h"

namespace mvtest {

// What a test put on the screen: a background picture of pixels or pens.
struct Picture {
    BGPicNode node{};
    uint32_t palette[256]{};
};

struct PutRecord {
    DisplayRecord *display;
    int32_t x, y, width, height;
    std::array<int32_t, 4> Rect() const { return {x, y, width, height}; }
};

class RefreshTest : public ::testing::Test {
protected:
    std::string savedDisplay;
    bool hadDisplay = false;
    XServer *server = nullptr;
    XServer ownServer;
    std::vector<DisplayRecord *> displays;
    std::vector<Picture *> pictures;
    Display *peer = nullptr;
    static std::vector<PutRecord> puts;

    static void RecordPut(DisplayRecord *d, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        puts.push_back(PutRecord{d, x, y, w, h});
    }

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        hadDisplay = d != nullptr;
        savedDisplay = d ? d : "";
        os_SetDisplayFormat(-1);
        x11_SetNoPointerPolling(1);
        ASSERT_EQ(disp_StartList(), 0);
        ASSERT_EQ(x11_Init(), 0);
        puts.clear();
        x11_SetPutTrace(RecordPut);
    }

    // Makes the X server of that depth the default; false when none could start.
    bool UseServer(int depth = 24)
    {
        if (!ownServer.Start(depth, 1280, 1024))
            return false;
        server = &ownServer;
        server->MakeDefault();
        peer = XOpenDisplay(server->name.c_str());
        return peer != nullptr;
    }

    void TearDown() override
    {
        x11_SetPutTrace(nullptr);
        *vid_VideoListHead() = nullptr;
        disp_SetCurrentDisplay(nullptr);
        disp_SetCurrentOutput(nullptr);
        for (DisplayRecord *d : displays)
            x11_CloseWindow(d);
        *disp_DisplayListHead() = nullptr;
        for (DisplayRecord *d : displays) {
            disp_FreeDisplayContents(nullptr, d, 1);
            os_Free(d);
        }
        displays.clear();
        for (Picture *p : pictures) {
            bgpic_RemoveNode(&p->node);
            TargetBitmaps &s = p->node.target.shown;
            gfx_FreeBitmapSet(&s.pixels, &s.mask, &s.alpha, &s.pens, nullptr);
            delete p;
        }
        pictures.clear();
        disp_FreeScaleCaches();
        disp_SetVWaitSwitch(0);
        disp_SetFPSLimit(60);
        disp_SetFrameClock(nullptr);
        x11_Shutdown();
        x11_SetNoPointerPolling(0);
        os_SetDisplayFormat(-1);
        if (peer)
            XCloseDisplay(peer);
        peer = nullptr;
        ownServer.Stop();
        if (hadDisplay)
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // Puts the picture on the list the lookups walk.
    Picture *Register(Picture *p, EngineBitmap *pixels, EngineBitmap *pens, int32_t w, int32_t h, int32_t depth)
    {
        const ObjectId id{int32_t(pictures.size() + 1), nullptr};
        gfx_InitRenderTarget(&p->node.target, OBJ_BGPIC, &p->node, 0, &id, pixels, nullptr, nullptr, pens, w, h, depth,
                             1);
        p->node.target.palette = p->palette;
        p->node.header.type = OBJ_BGPIC;
        p->node.header.id = id.id;
        p->node.transparentColor = -1;
        bgpic_AppendNode(&p->node);
        pictures.push_back(p);
        return p;
    }

    // A true-colour picture of the size filled with the colour (or with the words given).
    Picture *MakePicture(int32_t w, int32_t h, uint32_t color, const uint32_t *words = nullptr)
    {
        auto *p = new Picture{};
        EngineBitmap *pixels = gfx_AllocPixelBitmap(w, h, 0, nullptr);
        EXPECT_NE(pixels, nullptr);
        gfx_FillBitmapRect(pixels, 0, 0, w, h, color);
        if (words)
            gfx_WriteARGBPixels(words, 0, 0, w * 4, pixels, 0, 0, w, h);
        return Register(p, pixels, nullptr, w, h, 24);
    }

    // A palette picture: pens set to pen, the palette given.
    Picture *MakePenPicture(int32_t w, int32_t h, uint8_t pen, const std::vector<uint32_t> &colors)
    {
        auto *p = new Picture{};
        for (size_t i = 0; i < colors.size() && i < 256; i++)
            p->palette[i] = colors[i];
        EngineBitmap *pens = gfx_AllocPenPlane(w, h, 1);
        EXPECT_NE(pens, nullptr);
        gfx_FillPlaneRect(pens, 0, 0, w, h, pen);
        return Register(p, nullptr, pens, w, h, 8);
    }

    // A display showing the picture in a window of the picture's size plus the margins, at the
    // top left of the screen; opened (state 1) unless open is false.
    DisplayRecord *MakeDisplay(Picture *p, int32_t left = 0, int32_t top = 0, int32_t right = 0, int32_t bottom = 0,
                               bool open = true, EngineBitmap *alpha = nullptr)
    {
        return MakeDisplayOf(&p->node, left, top, right, bottom, open, alpha);
    }

    // The same for a picture of the picture list's own making.
    DisplayRecord *MakeDisplayOf(BGPicNode *picture, int32_t left = 0, int32_t top = 0, int32_t right = 0,
                                 int32_t bottom = 0, bool open = true, EngineBitmap *alpha = nullptr)
    {
        const ObjectId id{int32_t(displays.size() + 1), nullptr};
        DisplayRecord *d = disp_NewDisplayRecord(&id);
        EXPECT_NE(d, nullptr);
        EXPECT_EQ(x11_AllocWindowRecord(nullptr, d), 0);
        d->input.x = 0;
        d->input.y = 0;
        d->input.width = picture->target.shownWidth + left + right;
        d->input.height = picture->target.shownHeight + top + bottom;
        d->marginLeft = left;
        d->marginTop = top;
        d->marginRight = right;
        d->marginBottom = bottom;
        d->flags = DISPF_BORDERLESS;
        d->bgpic = picture;
        d->palettePicture = picture->target.shown.pens != nullptr;
        disp_LinkDisplay(d);
        displays.push_back(d);
        EXPECT_EQ(disp_AllocBuffers(d, picture), 0);
        if (open) {
            EXPECT_EQ(x11_OpenWindow(d, 0, nullptr, alpha), 0);
            d->input.state = DISPSTATE_OPEN;
        }
        disp_SetCurrentDisplay(d);
        disp_SetCurrentOutput(&picture->target);
        return d;
    }

    // Makes the display scaled (keeps the picture, the window takes the scaled size).
    void Scale(DisplayRecord *d, int32_t w, int32_t h)
    {
        d->input.autoScale = 1;
        d->flags |= DISPF_SCALEAUTO;
        d->scaledWidth = w;
        d->scaledHeight = h;
        d->input.width = w;
        d->input.height = h;
        x11_MoveResizeWindow(d);
        Sync(d);
    }

    static X11Window *Win(DisplayRecord *d) { return reinterpret_cast<X11Window *>(d->input.platformHandle); }

    // Everything the player sent has reached the server.
    static void Sync(DisplayRecord *d)
    {
        if (X11Window *w = Win(d); w && w->display)
            XSync(w->display, False);
    }

    // The window's pixel values, as another client reads them.
    std::vector<unsigned long> Read(DisplayRecord *d, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        Sync(d);
        std::vector<unsigned long> out;
        XImage *image = XGetImage(peer, Win(d)->window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!image)
            return out;
        for (int32_t j = 0; j < h; j++)
            for (int32_t i = 0; i < w; i++)
                out.push_back(XGetPixel(image, i, j));
        XDestroyImage(image);
        return out;
    }

    unsigned long At(DisplayRecord *d, int32_t x, int32_t y)
    {
        auto v = Read(d, x, y, 1, 1);
        return v.empty() ? ~0ul : v[0] & (Win(d)->depth == 32 ? 0xFFFFFFFFul : 0xFFFFFFul);
    }

    // Paints the whole window in a colour from another client, so that what the player leaves
    // alone shows.
    void Paint(DisplayRecord *d, unsigned long pixel)
    {
        Sync(d);
        GC gc = XCreateGC(peer, Win(d)->window, 0, nullptr);
        XSetForeground(peer, gc, pixel);
        XFillRectangle(peer, Win(d)->window, gc, 0, 0, unsigned(d->input.width), unsigned(d->input.height));
        XFreeGC(peer, gc);
        XSync(peer, False);
    }
};

inline std::vector<PutRecord> RefreshTest::puts;

}  // namespace mvtest
