// A VM with the vectorpath library, commands called the way the code-returning call of scripts
// calls them, and what the tests read back: a path's raw stream and the items it iterates as.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "draw/path.h"
#include "gfx/gfx_style.h"
#include "support/command_call.h"
#include "vm/vm.h"

namespace pathtest {

using Options = std::vector<std::pair<std::string, double>>;
struct Nil {};
using Arg = std::variant<double, Nil, std::string, void *, Options>;

// Expected stream bytes, written out here in the host's order a byte at a time.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes &raw(uint64_t v, int n)
    {
        for (int i = 0; i < n; i++) {
            const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (n - 1 - i);
            b.push_back(uint8_t(v >> shift));
        }
        return *this;
    }
    Bytes &u32(uint32_t v) { return raw(v, 4); }
    Bytes &f64(double v) { return raw(std::bit_cast<uint64_t>(v), 8); }
    Bytes &ptr(const void *p) { return raw(uint64_t(reinterpret_cast<uintptr_t>(p)), int(sizeof(void *))); }
    Bytes &text(const std::string &s, uint32_t area)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.resize(b.size() + (area - s.size()), 0);
        return *this;
    }
};

struct PathLib : ::testing::Test {
    VMState *L = nullptr;

    void SetUp() override
    {
        gfx_ResetDrawStyles();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(vectorpath_Init(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        path_FreeAll(L);
        vm_CloseState(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        gfx_ResetDrawStyles();
    }

    void push(const Arg &a)
    {
        if (auto *d = std::get_if<double>(&a))
            vm_PushNumber(L, *d);
        else if (std::holds_alternative<Nil>(a))
            vm_PushNil(L);
        else if (auto *s = std::get_if<std::string>(&a))
            vm_PushStringLen(L, s->data(), s->size());
        else if (auto *p = std::get_if<void *>(&a))
            vm_PushLightUserdata(L, *p);
        else {
            vm_NewTable(L);
            for (const auto &[k, v] : std::get<Options>(a)) {
                vm_PushCString(L, k.c_str());
                vm_PushNumber(L, v);
                vm_SetTable(L, -3);
            }
        }
    }

    // The command's status; its results stay on the stack from index 1 (the caller clears).
    mvtest::CommandStatus call(const char *name, const std::vector<Arg> &args = {})
    {
        vm_SetTop(L, 0);
        return mvtest::CallCommand(L, name, [&] {
            for (const Arg &a : args)
                push(a);
        });
    }
    // The code the command returned (0 when it ran through); a raised error fails the test.
    int code(const char *name, const std::vector<Arg> &args = {})
    {
        const mvtest::CommandStatus s = call(name, args);
        EXPECT_EQ(s.raised, 0) << name;
        return s.returned;
    }

    VectorPath *path(const ObjectId &id)
    {
        VectorPath *p = nullptr;
        path_FindPath(&id, &p);
        return p;
    }
    VectorPath *path(int32_t id) { return path(ObjectId{id, nullptr}); }

    // The used bytes and the ending kind word.
    std::vector<uint8_t> stream(int32_t id)
    {
        VectorPath *p = path(id);
        if (!p || !p->stream)
            return {};
        return std::vector<uint8_t>(p->stream, p->end + 4);
    }

    int32_t pathCount()
    {
        int32_t n = 0;
        for (ObjectNode *node = path_List; node; node = node->next)
            n++;
        return n;
    }

    // A table at the index as "key=value" lines in key order, nested tables as "{...}".
    std::string describe(int index)
    {
        std::vector<std::pair<std::string, std::string>> rows;
        const int t = index < 0 ? vm_GetTop(L) + index + 1 : index;
        vm_PushNil(L);
        while (vm_Next(L, t)) {
            std::string key;
            if (vm_Type(L, -2) == VT_NUMBER)
                key = std::to_string(int(vm_ToNumber(L, -2)));
            else
                key = vm_ToString(L, -2);
            std::string value;
            if (vm_Type(L, -1) == VT_TABLE) {
                value = "{" + describe(-1) + "}";
            } else if (vm_Type(L, -1) == VT_STRING) {
                value = "\"" + std::string(vm_ToString(L, -1), vm_StringLength(L, -1)) + "\"";
            } else {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", vm_ToNumber(L, -1));
                value = buf;
            }
            rows.emplace_back(key, value);
            vm_Pop(L, 1);
        }
        std::sort(rows.begin(), rows.end());
        std::string s;
        for (const auto &[k, v] : rows)
            s += (s.empty() ? "" : " ") + k + "=" + v;
        return s;
    }

    // PathItems' iterator for the path, kept in a global so that commands may run between steps.
    void startItems(const Arg &id)
    {
        const mvtest::CommandStatus s = call("PathItems", {id});
        ASSERT_EQ(s.raised, 0);
        ASSERT_EQ(s.returned, 0);
        ASSERT_EQ(vm_Type(L, 1), VT_FUNCTION);
        vm_PushCString(L, "test_items");
        vm_PushValue(L, 1);
        vm_SetTable(L, VM_GLOBALSINDEX);
        vm_SetTop(L, 0);
    }
    // One step of the iterator: the element's description, or "end" when it returns nothing.
    std::string nextItem()
    {
        vm_SetTop(L, 0);
        vm_PushCString(L, "test_items");
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_PCall(L, 0, -1, 0), 0);
        if (vm_GetTop(L) == 0)
            return "end";
        EXPECT_EQ(vm_Type(L, 1), VT_TABLE);
        const std::string s = describe(1);
        vm_SetTop(L, 0);
        return s;
    }
    std::vector<std::string> allItems(const Arg &id)
    {
        startItems(id);
        std::vector<std::string> out;
        for (std::string s; (s = nextItem()) != "end";)
            out.push_back(s);
        vm_SetTop(L, 0);
        return out;
    }
};

}  // namespace pathtest
