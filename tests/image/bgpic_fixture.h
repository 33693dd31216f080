// A VM with the bgpic library for the BGPic tests: commands called from assembled chunks with
// numbers, strings, nil and option tables as arguments, pictures made by PIL, and the layers
// replaced by a recording stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_runtags.h"
#include "display/disp.h"
#include "gfx/gfx.h"
#include "image/bgpic/bgpic.h"
#include "image/brush/brush.h"
#include "support/test_support.h"
#include "support/vm_script.h"
#include "vm/err/err.h"
#include "vm/vm.h"

namespace bgtest {

struct Nil {};
// Declared ahead because a Field pairs a key with an Arg while an Arg can itself hold Fields; the
// vector in the variant is what lets the two types refer to each other.
struct Arg;
using Field = std::pair<std::string, Arg>;
struct Arg {
    // Numbers of any width are kept as a double. A Field's value may be a number, a string, nil or
    // an Array; literal writes nil for anything else.
    std::variant<double, std::string, Nil, std::vector<Field>, std::vector<double>> v;
    Arg(double d) : v(d) {}
    Arg(int d) : v(double(d)) {}
    // Without this overload a uint32_t argument would be ambiguous, as it converts equally well to
    // double and to int.
    Arg(uint32_t d) : v(double(d)) {}
    Arg(const char *s) : v(std::string(s)) {}
    Arg(const std::string &s) : v(s) {}
    Arg(Nil n) : v(n) {}
    Arg(std::vector<Field> t) : v(std::move(t)) {}
    Arg(std::vector<double> a) : v(std::move(a)) {}
};
using Table = std::vector<Field>;
using Array = std::vector<double>;

// Seventeen significant digits bring a double back exactly, so 0xFFFFFF is written as 16777215.
// Strings are put between quotes without escaping, so an argument must not contain a quote or a
// backslash.
inline std::string literal(const Arg &a)
{
    if (auto *d = std::get_if<double>(&a.v)) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.17g", *d);
        return buf;
    }
    if (auto *s = std::get_if<std::string>(&a.v))
        return "\"" + *s + "\"";
    return "nil";
}

// The listing of cmd(args...) returning the call's error code and its one result.
inline std::string callListing(const std::string &cmd, const std::vector<Arg> &args)
{
    // The command goes to r0 and its arguments to r1 up to rn, which leaves r(n+1) as the first
    // free register. With three arguments temp is 4: an option's key is built in r4 and its value
    // in r5, and the next option uses the same registers again.
    std::string code = "function main source=\"t\" line=0\n  getglobal r0, \"" + cmd + "\"\n";
    const int n = int(args.size());
    int temp = n + 1;
    for (int i = 0; i < n; i++) {
        const std::string r = "r" + std::to_string(i + 1);
        const Arg &a = args[size_t(i)];
        if (auto *t = std::get_if<Table>(&a.v)) {
            code += "  newtable " + r + ", array=0, hash=" + std::to_string(t->size()) + "\n";
            for (const Field &f : *t) {
                code += "  loadconst r" + std::to_string(temp) + ", \"" + f.first + "\"\n";
                // An array inside an option table is built in the value register, so its own index
                // and element need two more registers, temp + 2 and temp + 3.
                if (auto *arr = std::get_if<Array>(&f.second.v)) {
                    code += "  newtable r" + std::to_string(temp + 1) + ", array=" + std::to_string(arr->size()) +
                            ", hash=0\n";
                    for (size_t k = 0; k < arr->size(); k++) {
                        code += "  loadconst r" + std::to_string(temp + 2) + ", " + std::to_string(k) + "\n";
                        code += "  loadconst r" + std::to_string(temp + 3) + ", " + literal((*arr)[k]) + "\n";
                        code += "  setindex r" + std::to_string(temp + 1) + ", r" + std::to_string(temp + 2) +
                                ", r" + std::to_string(temp + 3) + "\n";
                    }
                } else {
                    code += "  loadconst r" + std::to_string(temp + 1) + ", " + literal(f.second) + "\n";
                }
                code += "  setindex " + r + ", r" + std::to_string(temp) + ", r" + std::to_string(temp + 1) + "\n";
            }
        } else if (auto *arr = std::get_if<Array>(&a.v)) {
            code += "  newtable " + r + ", array=" + std::to_string(arr->size()) + ", hash=0\n";
            // Array elements are stored from index 0, not from 1.
            for (size_t k = 0; k < arr->size(); k++) {
                code += "  loadconst r" + std::to_string(temp) + ", " + std::to_string(k) + "\n";
                code += "  loadconst r" + std::to_string(temp + 1) + ", " + literal((*arr)[k]) + "\n";
                code += "  setindex " + r + ", r" + std::to_string(temp) + ", r" + std::to_string(temp + 1) + "\n";
            }
        } else if (std::holds_alternative<Nil>(a.v)) {
            code += "  loadnil " + r + ", " + r + "\n";
        } else {
            code += "  loadconst " + r + ", " + literal(a) + "\n";
        }
    }
    // Both results are asked for and returned, so after the run the error code lies at -2 and the
    // command's result at -1, where call expects them.
    code += "  callcode r0, args=" + std::to_string(n) + ", results=2\n  return r0, values=2\nend\n";
    return code;
}

// Layers that show parts of BGPics, as the layers library would keep them: a set of ids.
struct LayerStandIn {
    // An entry matches on id and handle together: a numbered picture is {1, nullptr}, one with an
    // automatic id is {0, node}.
    static inline std::vector<std::pair<int32_t, void *>> shown;  // ids of the pictures layers show
    static inline std::vector<int32_t> types;                     // the types the BGPic code asked with
    static inline int32_t copies = 0;
    // Overwritten by the next successful copy and not reset in SetUp, so it means something only
    // once copies has risen in the running test.
    static inline void *lastCopy = nullptr;
    static bool has(const ObjectId *id)
    {
        for (auto &s : shown)
            if (s.first == id->id && s.second == id->handle)
                return true;
        return false;
    }
    // Copies the picture through the routine it is handed, but only if a layer shows it. The entry
    // in shown keeps the old id, so the copy itself does not count as shown afterwards.
    static int32_t detach(VMState *vm, int32_t type, const ObjectId *id, BGPicCopyRoutine copy, void *node,
                          void **copied)
    {
        types.push_back(type);
        *copied = nullptr;
        if (!has(id))
            return 0;
        // A failed copy is passed on as the error and is not counted.
        if (int32_t e = copy(vm, node, copied))
            return e;
        copies++;
        lastCopy = *copied;
        return 0;
    }
    // Moves the first entry that shows the object to its new id and returns how many entries
    // changed, 0 or 1. The object's header must still carry the old id when this is called.
    static uint32_t retarget(int32_t type, const ObjectId *newId, void *object)
    {
        types.push_back(type);
        auto *b = static_cast<BGPicNode *>(object);
        for (auto &s : shown)
            if (s.first == b->header.id && s.second == b->header.handle) {
                s = {newId->id, newId->handle};
                return 1;
            }
        return 0;
    }
    static uint32_t isUsed(int32_t type, const ObjectId *id, const mvLayer *, void **, mvLayer **)
    {
        types.push_back(type);
        return has(id) ? 1 : 0;
    }
    // A fixed number that the BGPICATTR_LAYERS case expects to get back.
    static int32_t count(BGPicNode *) { return 3; }
    // Static, so the pointer given to bgpic_SetLayerHooks stays valid for the whole run.
    static constexpr BGPicLayerHooks hooks{detach, retarget, isUsed, count};
};

struct BGPicLib : ::testing::Test {
    VMState *L = nullptr;
    void SetUp() override
    {
        gfx_SetDisplayAdapter(nullptr);
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        // The library is set up with the globals table on the stack top; the listings later fetch
        // the commands with getglobal.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(bgpic_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        // These are static and outlive a test, so entries left by the one before are dropped
        // before the hooks go in.
        LayerStandIn::shown.clear();
        LayerStandIn::types.clear();
        LayerStandIn::copies = 0;
        bgpic_SetLayerHooks(&LayerStandIn::hooks);
    }
    void TearDown() override
    {
        bgpic_SetLayerHooks(nullptr);
        disp_SetCurrentOutput(nullptr);
        disp_SetCurrentDisplay(nullptr);
        plr_ResetRunTags();
        bgpic_FreeAll(L);
        vm_CloseState(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        gfx_SetDisplayAdapter(nullptr);
    }
    // cmd(args...): 0 or the error code it returned or raised; the result is left on the stack top.
    int32_t call(const std::string &cmd, const std::vector<Arg> &args)
    {
        // Starting from an empty stack keeps results of earlier calls away from the two values
        // read here. A raised error returns before the stack is read.
        vm_SetTop(L, 0);
        if (int32_t e = mvtest::RunListing(L, callListing(cmd, args)))
            return e;
        return int32_t(vm_ToNumber(L, -2));
    }
    // The text of the error cmd(args...) returns, its argument filled in.
    std::string message(const std::string &cmd, const std::vector<Arg> &args)
    {
        // Text is looked up for positive codes only; a call that succeeds gives an empty string.
        const int32_t code = call(cmd, args);
        char text[256] = "";
        if (code > 0)
            err_GetErrorText(code, text, sizeof text);
        return text;
    }
    // The lookup's error is dropped, so a missing picture comes back as null. With no flags a
    // kept-alive picture is not found either.
    BGPicNode *pic(int32_t id)
    {
        ObjectId oid{id, nullptr};
        BGPicNode *b = nullptr;
        bgpic_FindBGPic(L, &oid, &b, 0);
        return b;
    }
    double attr(int32_t id, int32_t attribute)
    {
        ObjectId oid{id, nullptr};
        vm_SetTop(L, 0);
        // A return of 1 means the value was pushed; anything else gives -12345, which no test
        // expects as an attribute.
        if (bgpic_GetAttribute(L, attribute, &oid) != 1)
            return -12345;
        return vm_ToNumber(L, -1);
    }
};

// Colours of a pixel bitmap, row by row (0x00RRGGBB).
inline std::vector<uint32_t> colours(EngineBitmap *pixels, int32_t w, int32_t h)
{
    // The top byte is masked off, so the comparison is of red, green and blue alone.
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            out.push_back(gfx_ReadPixel(pixels, x, y, 0) & 0xFFFFFFu);
    return out;
}

inline std::vector<uint32_t> pens(EngineBitmap *plane, int32_t w, int32_t h)
{
    std::vector<uint32_t> out;
    uint8_t *p;
    int32_t row;
    // The rows of a plane may be longer than its width, so pixels are addressed through the row
    // length the lock reports. A failed lock gives an empty vector.
    const uintptr_t token = gfx_LockBitmap(plane, &p, &row, 0);
    if (!token)
        return out;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            out.push_back(p[y * row + x]);
    gfx_UnlockBitmap(token);
    return out;
}

}  // namespace bgtest
