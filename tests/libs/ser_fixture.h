// Shared pieces of the serialisation tests: a VM, tables described in a canonical text that an
// independent Python reader can produce too, real files, and a recording serializer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "io/dos.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "libs/serialize/ser.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "support/test_support.h"
#include "support/vm_script.h"
#include "vm/vm.h"

namespace sertest {

// Debian's interpreter, with its own standard modules.
inline const char *python()
{
    return "/usr/bin/python3";
}

struct Vm {
    VMState *L;
    Vm() : L(vm_OpenState()) {}
    ~Vm() { vm_CloseState(L); }
    operator VMState *() const { return L; }
};

inline std::string hex(const void *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

inline std::string numberText(double d)
{
    if (std::isnan(d))
        return "n:nan";
    uint64_t u;
    std::memcpy(&u, &d, 8);
    uint8_t be[8];
    for (int i = 7; i >= 0; i--, u >>= 8)
        be[i] = uint8_t(u);
    return "n:" + hex(be, 8);
}

// The canonical text of the value at index: numbers by their bits (NaN as one), strings by their
// bytes, tables as their entries sorted; the Python side writes the same.
inline std::string canon(VMState *L, int index)
{
    if (index < 0 && index > VM_REGISTRYINDEX)
        index = vm_GetTop(L) + index + 1;
    switch (vm_Type(L, index)) {
    case VT_NUMBER:
        return numberText(vm_ToNumber(L, index));
    case VT_STRING:
        return "s:" + hex(vm_ToString(L, index), vm_StringLength(L, index));
    case VT_TABLE: {
        std::vector<std::string> items;
        vm_PushNil(L);
        while (vm_Next(L, index)) {
            std::string v = canon(L, -1);
            std::string k = canon(L, -2);
            items.push_back(k + "=" + v);
            vm_Pop(L, 1);
        }
        std::sort(items.begin(), items.end());
        std::string s = "{";
        for (size_t i = 0; i < items.size(); i++)
            s += (i ? "," : "") + items[i];
        return s + "}";
    }
    case VT_FUNCTION:
        return "f";
    default:
        return std::string("?") + vm_TypeName(vm_Type(L, index));
    }
}

// t[key] = value helpers for the table on the stack top.
inline void setNumber(VMState *L, double key, double value)
{
    vm_PushNumber(L, key);
    vm_PushNumber(L, value);
    vm_SetTable(L, -3);
}
inline void setString(VMState *L, const std::string &key, const std::string &value)
{
    vm_PushStringLen(L, key.data(), key.size());
    vm_PushStringLen(L, value.data(), value.size());
    vm_SetTable(L, -3);
}

// A random table: number and string keys, numbers with -0 and NaN, strings with zero bytes,
// nested tables.
inline void pushRandomTable(VMState *L, std::mt19937 &gen, int depth)
{
    vm_NewTable(L);
    int n = int(gen() % 12);
    for (int i = 0; i < n; i++) {
        // Key.
        if (gen() % 2) {
            double k;
            switch (gen() % 4) {
            case 0: k = double(gen() % 10); break;
            case 1: k = -0.5 * double(gen() % 100); break;
            case 2: k = double(int32_t(gen())) / 7.0; break;
            default: k = 1e300 * double(gen() % 3 + 1);
            }
            if (k == 0)
                k = 0;  // a -0 key is the key 0
            vm_PushNumber(L, k);
        } else {
            std::string k = mvtest::randomBytes(gen() % 20, unsigned(gen()));
            vm_PushStringLen(L, k.data(), k.size());
        }
        // Value.
        switch (gen() % (depth > 0 ? 5 : 4)) {
        case 0: vm_PushNumber(L, double(int32_t(gen())) * 1.25); break;
        case 1: {
            const double specials[] = {-0.0, NAN, INFINITY, -INFINITY, 5e-324, 1.7976931348623157e308};
            vm_PushNumber(L, specials[gen() % 6]);
            break;
        }
        case 2: {
            std::string v = mvtest::randomBytes(gen() % 40, unsigned(gen()));
            vm_PushStringLen(L, v.data(), v.size());
            break;
        }
        case 3: {
            std::string v(gen() % 3, '\0');
            v += "text";
            vm_PushStringLen(L, v.data(), v.size());
            break;
        }
        default:
            pushRandomTable(L, gen, depth - 1);
        }
        vm_SetTable(L, -3);
    }
}

// A real file for the engine's file paths.
struct File {
    FileHandle *h = nullptr;
    File(const std::string &path, uint32_t mode) : h(file_Open(path.c_str(), mode, nullptr, nullptr)) {}
    ~File() { close(); }
    void close()
    {
        if (h)
            file_Close(h);
        h = nullptr;
    }
};

// Serializes the table at index in the built-in form into a string ("MVT0" and the stream).
inline int32_t toMemory(VMState *L, int index, std::string *out)
{
    MemorySink sink{nullptr, 0, 0};
    int32_t err = ser_SerializeTable(L, index, 0, -1, -1, "inbuilt", 0, 0, 0, nullptr, &sink);
    if (!err)
        out->assign(reinterpret_cast<const char *>(sink.data), sink.used);
    std::free(sink.data);
    return err;
}

inline int32_t fromMemory(VMState *L, const std::string &bytes, const char *adapter = "inbuilt")
{
    SerReadCursor c{reinterpret_cast<const uint8_t *>(bytes.data()),
                    reinterpret_cast<const uint8_t *>(bytes.data()) + bytes.size()};
    return ser_DeserializeTable(L, 0, -1, -1, adapter, 0, 0, 0, nullptr, &c);
}

// A serializer record linked into the test: it records what the walker hands it and can be told
// to fail.
struct Recorded {
    std::string key;    // canonical text of the key item
    uint32_t type;
    uint32_t size;
    uint32_t flags;     // of the key
    uint32_t valueFlags;
    std::string value;  // number or string text
};

struct RecorderState {
    std::vector<SerializerTag> tags;
    std::vector<Recorded> items;
    int failAt = -1;        // SerializeItem number that fails
    int freeResult = 1;
    int inits = 0, frees = 0;
    bool initFails = false;
    // Items that DeserializeItem hands out, in order; the last sets done.
    std::vector<std::pair<SerializedItem, SerializedItem>> feed;
    size_t fed = 0;
};

inline RecorderState g_recorder;

inline void *recInit(SerializerReadFn, SerializerWriteFn, void *, const SerializerTag *tags)
{
    g_recorder.inits++;
    g_recorder.tags.clear();
    for (const SerializerTag *t = tags; t->tag; t++)
        g_recorder.tags.push_back(*t);
    return g_recorder.initFails ? nullptr : &g_recorder;
}

inline int32_t recFree(void *)
{
    g_recorder.frees++;
    return g_recorder.freeResult;
}

inline std::string itemText(const SerializedItem *i)
{
    if (i->type == SERTYPE_NUMBER) {
        double d;
        std::memcpy(&d, i->data, 8);
        char b[64];
        std::snprintf(b, sizeof b, "%.17g", d);
        return b;
    }
    if (i->type == SERTYPE_STRING)
        return std::string(static_cast<const char *>(i->data), i->size);
    if (i->type == SERTYPE_FUNCTION)
        return "chunk:" + std::to_string(i->size);
    return "";
}

inline int32_t recItem(void *, const SerializedItem *key, const SerializedItem *value, uintptr_t)
{
    if (int(g_recorder.items.size()) == g_recorder.failAt)
        return 0;
    g_recorder.items.push_back({itemText(key), value->type, value->size, key->flags, value->flags, itemText(value)});
    return 1;
}

inline int32_t recDeserialize(void *, SerializedItem *key, SerializedItem *value, int32_t *done, uintptr_t)
{
    if (g_recorder.fed >= g_recorder.feed.size())
        return 0;
    auto &p = g_recorder.feed[g_recorder.fed++];
    *key = p.first;
    *value = p.second;
    *done = g_recorder.fed == g_recorder.feed.size() ? 1 : 0;
    return 1;
}

// The record in the plug-in list under a module name, removed again when the object goes.
struct LinkedSerializer {
    PluginBase base{};
    PluginHandle handle{};
    PluginNode node{};
    explicit LinkedSerializer(const char *moduleName)
    {
        g_recorder = RecorderState{};
        base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_SERIALIZE;
        base.words[PLUGWORD_MODULENAME] = reinterpret_cast<uintptr_t>(moduleName);
        base.words[PLUGWORD_INITSERIALIZER] = reinterpret_cast<uintptr_t>(&recInit);
        base.words[PLUGWORD_FREESERIALIZER] = reinterpret_cast<uintptr_t>(&recFree);
        base.words[PLUGWORD_SERIALIZEITEM] = reinterpret_cast<uintptr_t>(&recItem);
        base.words[PLUGWORD_DESERIALIZEITEM] = reinterpret_cast<uintptr_t>(&recDeserialize);
        handle.base = &base;
        handle.capabilities = PLUGINCAPS_SERIALIZE;
        node.handle = &handle;
        node.capabilities = PLUGINCAPS_SERIALIZE;
        node.next = plug_PluginList;
        plug_PluginList = &node;
    }
    ~LinkedSerializer()
    {
        for (PluginNode **p = &plug_PluginList; *p; p = &(*p)->next)
            if (*p == &node) {
                *p = node.next;
                break;
            }
    }
};

}  // namespace sertest
