// Layers on a real background picture without an X server: a VM, one display record that the
// test builds as the current display (layers on), showing a picture of 320 x 200, and layers the
// test links into the picture's list as the insertion pipeline will.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "image/bgpic/bgpic.h"
#include "layers/layer.h"
#include "layers/layer_button.h"
#include "layers/layer_display.h"
#include "layers/layer_model.h"
#include "text/txt.h"
#include "vm/aux_helpers_test.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace layertest {

// The size of a kind's data record.
inline uint32_t RecordSize(int32_t kind)
{
    switch (kind) {
    case OBJ_ANIM: return sizeof(AnimLayerData);
    case OBJ_TEXTOUT:
    case OBJ_PRINT: return sizeof(TextDrawData);
    case OBJ_BOX:
    case OBJ_CIRCLE:
    case OBJ_ELLIPSE:
    case OBJ_LINE:
    case OBJ_POLYGON:
    case OBJ_ARC: return sizeof(ShapeDrawData);
    case OBJ_VECTORPATH: return sizeof(PathDrawData);
    case OBJ_MERGED: return sizeof(MergedLayerData);
    default: return sizeof(LayerImage);
    }
}

inline LayerImage *NewRecord(int32_t kind, int32_t x = 0, int32_t y = 0, int32_t w = 10, int32_t h = 10)
{
    auto *rec = static_cast<LayerImage *>(os_Alloc(RecordSize(kind), 1));
    rec->screenX = rec->x = x;
    rec->screenY = rec->y = y;
    rec->screenWidth = rec->sourceWidth = w;
    rec->screenHeight = rec->sourceHeight = h;
    rec->borderTransparentPen = -1;
    return rec;
}

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedEncoding = chr_GetEncoding();
        chr_SetEncoding(ENCODING_UTF8);
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        ObjectId did{1, nullptr};
        display = disp_NewDisplayRecord(&did);
        ASSERT_NE(display, nullptr);
        picture = NewPicture(1);
        ASSERT_NE(picture, nullptr);
        display->bgpic = picture;
        display->layersOn = 1;
        disp_SetCurrentDisplay(display);
        disp_SetCurrentOutput(&picture->target);
    }

    void TearDown() override
    {
        os_FailNthAlloc(0);
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        // Deleting the picture frees its layers.
        if (picture)
            bgpic_DeleteBGPic(L, picture);
        os_Free(display);
        vm_CloseState(L);
        chr_SetEncoding(savedEncoding);
    }

    BGPicNode *NewPicture(int32_t id)
    {
        ObjectId pid{id, nullptr};
        BGPicNode *pic = nullptr;
        EXPECT_EQ(bgpic_AllocNode(&pid, 0, 320, 200, 320, nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr,
                                  32, nullptr, nullptr, nullptr, 0, "", &pic),
                  0);
        return pic;
    }

    // A layer of the kind with one data record in all three slots, at the front of the picture.
    mvLayer *Add(int32_t kind, const char *name = nullptr, int32_t x = 0, int32_t y = 0, int32_t w = 10,
                 int32_t h = 10, BGPicNode *pic = nullptr)
    {
        auto *layer = static_cast<mvLayer *>(os_Alloc(sizeof(mvLayer), 1));
        layer->type = kind;
        layer->paletteOverride.transparentPen = -1;
        LayerImage *rec = NewRecord(kind, x, y, w, h);
        for (LayerImage *&slot : layer->data)
            slot = rec;
        if (name) {
            layer->name = static_cast<char *>(os_Alloc(static_cast<uint32_t>(std::strlen(name) + 1), 0));
            std::strcpy(layer->name, name);
        }
        util_AddTail(&(pic ? pic : picture)->target.layers, &layer->node);
        return layer;
    }

    // n box layers named l1 .. ln.
    std::vector<mvLayer *> AddNamed(int n)
    {
        std::vector<mvLayer *> out;
        for (int i = 1; i <= n; ++i)
            out.push_back(Add(OBJ_BOX, ("l" + std::to_string(i)).c_str()));
        return out;
    }

    // Unlinks and frees one layer, as a removal does.
    void Remove(mvLayer *layer)
    {
        util_Remove(&layer->node);
        layer_FreeLayerContents(L, layer);
        os_Free(layer);
    }

    RenderTarget *Target() { return &picture->target; }

    // The names of the picture's layers, back to front.
    std::string Order()
    {
        std::string s;
        for (int32_t i = 1; mvLayer *l = layer_GetNthLayer(Target(), i); ++i)
            s += layer_GetName(l);
        return s;
    }

    // Runs body in a protected call with the values push() leaves as its arguments: the raised
    // error code, 0 when it ran through. The error's text goes to *text.
    int Protected(const std::function<void(VMState *)> &push, const std::function<void(VMState *)> &body,
                  std::string *text = nullptr)
    {
        current = &body;
        vm_PushCClosure(L, Trampoline, 0);
        const int base = vm_GetTop(L);
        if (push)
            push(L);
        const int status = vm_PCall(L, vm_GetTop(L) - base, 0, 0);
        if (status && text)
            *text = aux_test::ErrorText(status);
        vm_SetTop(L, 0);
        current = nullptr;
        return status;
    }

    VMState *L = nullptr;
    DisplayRecord *display = nullptr;
    BGPicNode *picture = nullptr;

private:
    static int Trampoline(VMState *S)
    {
        (*current)(S);
        return 0;
    }
    static inline const std::function<void(VMState *)> *current = nullptr;
    Encoding savedEncoding = ENCODING_UTF8;
};

}  // namespace layertest
