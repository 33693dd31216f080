// The dos library opened in a test's VM as the library walk opens it, beside the libraries whose
// commands take its file objects (memblock, serialize) and the object library (attributes); its
// commands called the way a script calls them, with real files in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/player/plr_encodings.h"
#include "core/player/plr_libregistry.h"
#include "io/dos.h"
#include "io/dos_engine.h"
#include "libs/mem.h"
#include "libs/serialize/serialize_lib.h"
#include "support/test_support.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace dostest {

inline const char *python()
{
    return "/usr/bin/python3";
}

// What a call gave: its code (0 when it ran through) and its results.
struct Result {
    int code = 0;
    std::vector<int> types;
    std::vector<double> nums;
    std::vector<std::string> strs;
    double num(size_t i = 0) const { return i < nums.size() ? nums[i] : -99999; }
    std::string str(size_t i = 0) const { return i < strs.size() ? strs[i] : "<none>"; }
    void *light = nullptr;  // the first light userdata result
};

class DosLib : public ::testing::Test {
protected:
    VMState *L = nullptr;
    mvtest::TempDir dir;
    DefaultEncodings savedEncodings{};
    Encoding savedMode = ENCODING_UTF8;

    void SetUp() override
    {
        savedMode = chr_GetEncoding();
        savedEncodings = *plr_GetDefaultEncodings();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "memblock", mem_GetConstants(), 0);
        vm_RegisterConstants(L, "dos", dos_GetConstants(), 0);
        for (auto init : {mem_Init, dos_Init, serialize_Init, obj_InitLibrary}) {
            vm_PushValue(L, VM_GLOBALSINDEX);
            ASSERT_EQ(init(L), 0);
            vm_SetTop(L, 0);
        }
    }
    void TearDown() override
    {
        dos_Shutdown(L);
        EXPECT_EQ(dos_Files, nullptr);
        serialize_Shutdown(L);
        mem_FreeAll(L);
        vm_CloseState(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        file_SetIOMode(IO_BUFFERED);
        dos_SetUseCarriageReturn(0);
        chr_SetEncoding(savedMode);
        *plr_GetDefaultEncodings() = savedEncodings;
    }

    // The default string encoding (and the mode that goes with it).
    void SetDefaultEncoding(int32_t e)
    {
        chr_SetEncoding(e == ENCODING_UTF8 ? ENCODING_UTF8 : ENCODING_ISO8859_1);
        plr_GetDefaultEncodings()->string = Encoding(e);
    }

    // Calls the command with what push pushes.
    Result Call(const char *name, const std::function<void()> &push)
    {
        Result r;
        vm_SetTop(L, 0);
        std::string lower(name);
        for (char &c : lower)
            c = char(chr_ByteToLower(uint8_t(c)));
        vm_PushCString(L, lower.c_str());
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << name;
        push();
        r.code = vm_PCall(L, vm_GetTop(L) - 1, -1, 0);
        if (r.code == 0) {
            for (int i = 1; i <= vm_GetTop(L); i++) {
                const int t = vm_Type(L, i);
                r.types.push_back(t);
                r.nums.push_back(t == VT_NUMBER ? vm_ToNumber(L, i) : 0);
                r.strs.push_back(t == VT_STRING ? std::string(vm_ToString(L, i), vm_StringLength(L, i)) : "");
                if (t == VT_LIGHTUSERDATA && !r.light)
                    r.light = vm_ToUserdata(L, i);
            }
        }
        vm_SetTop(L, 0);
        return r;
    }

    // Pushes numbers and strings as given: a std::string is a string, anything else a number.
    struct Arg {
        enum Kind { NUMBER, STRING, NIL, LIGHT } kind;
        double n = 0;
        std::string s;
        void *p = nullptr;
        Arg(double v) : kind(NUMBER), n(v) {}
        Arg(int v) : kind(NUMBER), n(v) {}
        Arg(const char *v) : kind(STRING), s(v) {}
        Arg(std::string v) : kind(STRING), s(std::move(v)) {}
        static Arg Nil()
        {
            Arg a(0);
            a.kind = NIL;
            return a;
        }
        static Arg Light(void *q)
        {
            Arg a(0);
            a.kind = LIGHT;
            a.p = q;
            return a;
        }
    };
    void PushArgs(const std::vector<Arg> &args)
    {
        for (const Arg &a : args) {
            switch (a.kind) {
            case Arg::NUMBER:
                vm_PushNumber(L, a.n);
                break;
            case Arg::STRING:
                vm_PushStringLen(L, a.s.data(), a.s.size());
                break;
            case Arg::NIL:
                vm_PushNil(L);
                break;
            case Arg::LIGHT:
                vm_PushLightUserdata(L, a.p);
                break;
            }
        }
    }
    Result Call(const char *name, const std::vector<Arg> &args)
    {
        return Call(name, [&] { PushArgs(args); });
    }
    // An options table with number fields after the arguments.
    Result CallOpts(const char *name, const std::vector<Arg> &args,
                    const std::vector<std::pair<const char *, double>> &options)
    {
        return Call(name, [&] {
            PushArgs(args);
            vm_NewTable(L);
            for (const auto &o : options) {
                vm_PushCString(L, o.first);
                vm_PushNumber(L, o.second);
                vm_SetTable(L, -3);
            }
        });
    }
    int Code(const char *name, const std::vector<Arg> &args) { return Call(name, args).code; }
    void Ok(const char *name, const std::vector<Arg> &args) { EXPECT_EQ(Code(name, args), 0) << name; }

    std::string Path(const std::string &name) const { return dir / name; }
    void Open(int id, const std::string &name, int mode = DOS_MODE_READ)
    {
        ASSERT_EQ(Code("OpenFile", {id, Path(name), mode}), 0) << name;
    }
    std::string Text(const std::string &name) const { return mvtest::readFile(Path(name)); }
    void Put(const std::string &name, const std::string &bytes) const { mvtest::writeFile(Path(name), bytes); }
};

inline std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Standard output of a Python program given as text (the program reads nothing).
inline std::string py(const std::string &program)
{
    const std::string file = "/tmp/mvdos_py_" + std::to_string(getpid()) + ".py";
    mvtest::writeFile(file, program);
    std::string out = mvtest::run(std::string(python()) + " " + file);
    std::remove(file.c_str());
    return out;
}

}  // namespace dostest
