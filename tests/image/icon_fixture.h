// The icon library as scripts call it: a VM with the icon, brush and object libraries, commands
// run from assembled chunks (applet version 8.0 unless a test says otherwise), and brushes made
// from known pixels.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_argb.h"
#include "image/brush/brush.h"
#include "image/icon.h"
#include "image/img.h"
#include "support/vm_script.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace icontest {

// A field value of an entry table or an option table.
using Value = std::variant<double, std::string>;
using Fields = std::vector<std::pair<std::string, Value>>;

// One argument of a command: listing lines that leave it in register %r (r20 and up hold the
// nested tables while they are filled).
struct Arg {
    std::string code;
};

inline std::string literal(const Value &v)
{
    if (const double *d = std::get_if<double>(&v)) {
        char t[64];
        snprintf(t, sizeof t, "%.17g", *d);
        return t;
    }
    return "\"" + std::get<std::string>(v) + "\"";
}

inline Arg num(double v)
{
    return Arg{"  loadconst %r, " + literal(v) + "\n"};
}

inline Arg str(const std::string &s)
{
    return Arg{"  loadconst %r, " + literal(s) + "\n"};
}

inline Arg nil()
{
    return Arg{"  loadnil %r, %r\n"};
}

// A handle kept in the global "h<n>".
inline Arg global(const std::string &name)
{
    return Arg{"  getglobal %r, \"" + name + "\"\n"};
}

inline Arg table(const Fields &fields)
{
    std::string c = "  newtable %r, array=0, hash=8\n";
    for (const auto &[k, v] : fields)
        c += "  setindex %r, \"" + k + "\", " + literal(v) + "\n";
    return Arg{c};
}

// A list of entry tables from index 0; an element given as a number stands for itself.
inline Arg entries(const std::vector<std::variant<Fields, double>> &list)
{
    std::string c = "  newtable %r, array=8, hash=0\n";
    for (size_t i = 0; i < list.size(); ++i) {
        if (const double *d = std::get_if<double>(&list[i])) {
            c += "  setindex %r, " + std::to_string(i) + ", " + literal(*d) + "\n";
            continue;
        }
        c += "  newtable r20, array=0, hash=8\n";
        for (const auto &[k, v] : std::get<Fields>(list[i]))
            c += "  setindex r20, \"" + k + "\", " + literal(v) + "\n";
        c += "  setindex %r, " + std::to_string(i) + ", r20\n";
    }
    return Arg{c};
}

// What a command gave through the code-returning call: its code and first result.
struct Ran {
    int32_t code = -1;
    double value = NAN;
    void *handle = nullptr;
    bool table = false;
};

// The applet version the version check lets through.
inline int32_t &AppletMajor()
{
    static int32_t major = 8;
    return major;
}

inline int32_t VersionCheck(int32_t major, int32_t minor)
{
    if (major < AppletMajor() || (major == AppletMajor() && minor <= 0))
        return 1;
    err_SetStringArg("8.0");
    return 0;
}

struct IconLib : ::testing::Test {
    VMState *L = nullptr;

    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "icon", icon_GetConstants(), 0);
        vm_RegisterConstants(L, "brush", brush_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(icon_InitLibrary(L), 0);
        ASSERT_EQ(brush_InitLibrary(L), 0);
        ASSERT_EQ(obj_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        file_SetErrorArgSink(err_SetStringArg);
        AppletMajor() = 8;
        aux_SetVersionCheck(VersionCheck);
    }
    void TearDown() override
    {
        aux_SetVersionCheck(nullptr);
        file_SetErrorArgSink(nullptr);
        icon_FreeAll(L);
        brush_FreeAll(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        vm_CloseState(L);
    }

    static std::string listingOf(const std::string &command, const std::vector<Arg> &args, const char *call)
    {
        std::string listing = "function main source=\"t\" line=0\n  getglobal r0, \"" + command + "\"\n";
        for (size_t i = 0; i < args.size(); i++) {
            std::string c = args[i].code;
            const std::string reg = "r" + std::to_string(i + 1);
            for (size_t p; (p = c.find("%r")) != std::string::npos;)
                c.replace(p, 2, reg);
            listing += c;
        }
        return listing + "  " + call + " r0, args=" + std::to_string(args.size()) +
               ", results=2\n  return r0, values=2\nend\n";
    }

    // Runs the command through the code-returning call; a table result stays on the stack top
    // when keepTable is set.
    Ran run(const std::string &command, const std::vector<Arg> &args = {}, bool keepTable = false)
    {
        const std::string listing = listingOf(command, args, "callcode");
        vm_SetTop(L, 0);
        Ran r;
        const int status = mvtest::RunListing(L, listing);
        EXPECT_EQ(status, 0) << listing;
        if (status != 0)
            return r;
        r.code = int32_t(vm_ToNumber(L, 1));
        if (vm_Type(L, 2) == VT_NUMBER)
            r.value = vm_ToNumber(L, 2);
        if (vm_Type(L, 2) == VT_LIGHTUSERDATA)
            r.handle = vm_ToUserdata(L, 2);
        r.table = vm_Type(L, 2) == VT_TABLE;
        if (keepTable && r.table) {
            vm_Remove(L, 1);
            return r;
        }
        vm_SetTop(L, 0);
        return r;
    }

    int32_t code(const std::string &command, const std::vector<Arg> &args = {}) { return run(command, args).code; }

    // The error a plain call raises (0 when none).
    int32_t raised(const std::string &command, const std::vector<Arg> &args = {})
    {
        vm_SetTop(L, 0);
        const int status = mvtest::RunListing(L, listingOf(command, args, "call"));
        vm_SetTop(L, 0);
        return status;
    }

    double attr(int32_t id, int32_t attribute, std::vector<Arg> more = {}, int32_t *codeOut = nullptr)
    {
        std::vector<Arg> args{num(OBJ_ICON), num(id), num(attribute)};
        args.insert(args.end(), more.begin(), more.end());
        const Ran r = run("getattribute", args);
        if (codeOut)
            *codeOut = r.code;
        else
            EXPECT_EQ(r.code, 0) << "attribute " << attribute;
        return r.value;
    }

    // A 32-bit brush of the words (row after row) with its alpha channel.
    BrushNode *argbBrush(int32_t id, int32_t w, int32_t h, const std::vector<uint32_t> &argb)
    {
        EngineBitmap *px = nullptr, *mask = nullptr, *alpha = nullptr;
        EXPECT_EQ(gfx_CreateBitmapsFromARGB(argb.data(), -1, w, h, w, 0, 8, nullptr, &px, &mask, &alpha), 0);
        ObjectId oid{id, nullptr};
        BrushNode *b = nullptr;
        EXPECT_EQ(brush_AllocNode(&oid, IMAGETYPE_RASTER, w, h, w, 0, nullptr, px, -1, mask, alpha, nullptr, 32,
                                  nullptr, nullptr, nullptr, 0, nullptr, &b),
                  0);
        return b;
    }

    // A 32-bit brush whose pixel i is base + i, all opaque.
    BrushNode *brush(int32_t id, int32_t w, int32_t h, uint32_t base = 0x100000)
    {
        std::vector<uint32_t> argb(size_t(w) * h);
        for (size_t i = 0; i < argb.size(); ++i)
            argb[i] = 0xFF000000u | ((base + uint32_t(i)) & 0xFFFFFF);
        return argbBrush(id, w, h, argb);
    }

    // A palette brush of depth whose pen i is i modulo 2^depth, colours i * 0x010203.
    BrushNode *penBrush(int32_t id, int32_t w, int32_t h, int32_t depth, int32_t transparentPen)
    {
        EngineBitmap *pens = gfx_AllocPenPlane(w, h, 1);
        uint8_t *p;
        int32_t row;
        const uintptr_t t = gfx_LockBitmap(pens, &p, &row, 1);
        EXPECT_NE(t, 0u);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                p[y * row + x] = uint8_t((y * w + x) & ((1 << depth) - 1));
        gfx_UnlockBitmap(t);
        auto *palette = static_cast<uint32_t *>(os_Alloc(1024, 1));
        for (uint32_t i = 0; i < 256; ++i)
            palette[i] = (i * 0x010203u) & 0xFFFFFF;
        ObjectId oid{id, nullptr};
        BrushNode *b = nullptr;
        EXPECT_EQ(brush_AllocNode(&oid, IMAGETYPE_RASTER, w, h, w, 0, nullptr, nullptr, transparentPen, nullptr,
                                  nullptr, pens, depth, palette, nullptr, nullptr, 0, nullptr, &b),
                  0);
        return b;
    }

    // A vector brush of w x h: its picture is a handle of its own (never drawn by these tests).
    BrushNode *vectorBrush(int32_t id, int32_t w, int32_t h)
    {
        ImageHandle *image = img_CreateImage(IMGKIND_CALLBACKS, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             w, h, nullptr, nullptr, nullptr);
        EXPECT_NE(image, nullptr);
        ObjectId oid{id, nullptr};
        BrushNode *b = nullptr;
        EXPECT_EQ(brush_AllocNode(&oid, IMAGETYPE_VECTOR, w, h, w, 0, image, nullptr, -1, nullptr, nullptr, nullptr,
                                  32, nullptr, nullptr, nullptr, 0, nullptr, &b),
                  0);
        return b;
    }

    IconNode *find(int32_t id)
    {
        const ObjectId oid{id, nullptr};
        IconNode *icon = nullptr;
        icon_FindIcon(&oid, &icon);
        return icon;
    }
};

// The output of a shell command (its exit status in *status when given).
inline std::string Shell(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

// A fresh folder under the build tree for a test's files.
inline std::string TempDir(const char *name)
{
    std::string dir = std::string(MV_BINARY_DIR) + "/icon-test-" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

}  // namespace icontest
