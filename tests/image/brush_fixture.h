// The brush library as scripts call it: a VM with the library (and the object library for
// GetAttribute) registered, calls that report a raised error and a returned code apart, the
// pixels of a brush read back through the engine, and a stand-in for the layers' three hooks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_runtags.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/gfx_declared.h"
#include "image/brush/brush.h"
#include "img_fixtures.h"
#include "support/command_call.h"
#include "vm/err/err.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace brushtest {

struct Call {
    int raised = 0;
    int returned = 0;
    int results = 0;
    void *handle = nullptr;
    double number = 0;
    std::string message;
};

// Layers that show brushes: the ids the test says are shown, copies the lookup makes for them.
struct FakeLayers {
    static inline FakeLayers *current = nullptr;
    std::set<void *> shown;  // nodes a layer shows
    std::vector<void *> copies;
    int detachCalls = 0;

    static int32_t detach(VMState *vm, int32_t, const ObjectId *, BrushCopyRoutine copy, void *node, void **copied)
    {
        current->detachCalls++;
        *copied = nullptr;
        if (!current->shown.count(node))
            return 0;
        if (int32_t e = copy(vm, node, copied))
            return e;
        // The layers now show the copy.
        current->shown.erase(node);
        current->shown.insert(*copied);
        current->copies.push_back(*copied);
        return 0;
    }
    static uint32_t retarget(int32_t, const ObjectId *, void *object) { return current->shown.count(object) ? 1 : 0; }
    static uint32_t isUsed(int32_t, const ObjectId *id, const mvLayer *, void **, mvLayer **)
    {
        return current->shown.count(id->handle) ? 1 : 0;
    }
    void install()
    {
        current = this;
        static const BrushLayerHooks hooks{detach, retarget, isUsed};
        brush_SetLayerHooks(&hooks);
    }
};

struct BrushLib : ::testing::Test {
    VMState *L = nullptr;

    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "brush", brush_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(brush_InitLibrary(L), 0);
        ASSERT_EQ(obj_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        // As the player does: file names of loader errors become the messages' arguments.
        file_SetErrorArgSink(err_SetStringArg);
    }
    void TearDown() override
    {
        plr_SetRunTags(L, RUNTAG_PRELOADING, 0u, 0u);
        file_SetErrorArgSink(nullptr);
        brush_FreeAll(L);
        brush_SetLayerHooks(nullptr);
        gfx_FreeImageCache();
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        vm_CloseState(L);
    }

    // Calls the command with the arguments push() leaves on the stack.
    Call call(const char *name, const std::function<void()> &push)
    {
        const mvtest::CommandStatus st = mvtest::CallCommand(L, name, push);
        Call r;
        r.raised = st.raised;
        r.returned = st.returned;
        r.results = st.results;
        if (r.returned) {
            char text[1024];
            err_GetErrorText(r.returned, text, sizeof text);
            r.message = text;
        }
        if (r.results >= 1 && vm_Type(L, 1) == VT_LIGHTUSERDATA)
            r.handle = vm_ToUserdata(L, 1);
        if (r.results >= 1 && vm_Type(L, 1) == VT_NUMBER)
            r.number = vm_ToNumber(L, 1);
        vm_SetTop(L, 0);
        return r;
    }

    // Pushes a table of number fields and string fields.
    void pushOptions(const std::vector<std::pair<std::string, double>> &numbers,
                     const std::vector<std::pair<std::string, std::string>> &strings = {})
    {
        vm_NewTable(L);
        for (const auto &[k, v] : numbers) {
            vm_PushCString(L, k.c_str());
            vm_PushNumber(L, v);
            vm_SetTable(L, -3);
        }
        for (const auto &[k, v] : strings) {
            vm_PushCString(L, k.c_str());
            vm_PushCString(L, v.c_str());
            vm_SetTable(L, -3);
        }
    }

    Call load(double id, const std::string &file, const std::vector<std::pair<std::string, double>> &numbers = {},
              const std::vector<std::pair<std::string, std::string>> &strings = {})
    {
        return call("LoadBrush", [&] {
            vm_PushNumber(L, id);
            vm_PushCString(L, file.c_str());
            pushOptions(numbers, strings);
        });
    }

    BrushNode *find(int32_t id, uint32_t flags = LOOKUP_KEPTALIVE | LOOKUP_ALLOWHARDWARE)
    {
        const ObjectId oid{id, nullptr};
        BrushNode *n = nullptr;
        EXPECT_EQ(brush_FindBrush(L, &oid, &n, flags), 0) << id;
        return n;
    }

    // The attribute through the function registered with the object type.
    double attr(const ObjectId &id, int32_t attribute)
    {
        ObjectId oid = id;
        EXPECT_EQ(brush_GetAttribute(L, attribute, &oid), 1) << attribute;
        const double v = vm_ToNumber(L, -1);
        vm_SetTop(L, 0);
        return v;
    }
    double attr(int32_t id, int32_t attribute) { return attr(ObjectId{id, nullptr}, attribute); }
    std::string attrString(int32_t id, int32_t attribute)
    {
        ObjectId oid{id, nullptr};
        EXPECT_EQ(brush_GetAttribute(L, attribute, &oid), 1) << attribute;
        std::string s = vm_ToString(L, -1) ? vm_ToString(L, -1) : "";
        vm_SetTop(L, 0);
        return s;
    }

    // The brush's pixels as 0xAARRGGBB, the alpha from its mask or alpha channel.
    static std::vector<uint32_t> pixels(BrushNode *b)
    {
        std::vector<uint32_t> out;
        uint32_t *argb = gfx_BitmapToARGB(b->bitmaps.pixels, b->bitmaps.mask, b->bitmaps.alpha, b->width, b->height);
        if (!argb)
            return out;
        out.assign(argb, argb + size_t(b->width) * size_t(b->height));
        os_Free(argb);
        return out;
    }
    // The bytes of a plane (alpha channel or pen plane), row after row without padding.
    static std::vector<uint8_t> plane(EngineBitmap *bitmap, int32_t w, int32_t h)
    {
        std::vector<uint8_t> out;
        uint8_t *p;
        int32_t row;
        const uintptr_t token = gfx_LockBitmap(bitmap, &p, &row, 0);
        if (!token)
            return out;
        for (int32_t y = 0; y < h; y++)
            out.insert(out.end(), p + size_t(y) * size_t(row), p + size_t(y) * size_t(row) + size_t(w));
        gfx_UnlockBitmap(token);
        return out;
    }
};

}  // namespace brushtest
