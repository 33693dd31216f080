// Preloading tests: applets with declared objects written by the assembler, and test commands
// registered under the libraries' command names that record how they were called.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "apl_fixture.h"
#include "core/applet/apl_preload.h"
#include "gfx/gfx_declared.h"
#include "support/vm_script.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"

namespace preloadtest {

using apltest::Bytes;
using apltest::PutStr;
using apltest::PutU32;

// One declaration of section 2; its name and data are placed behind the script.
struct Decl {
    uint8_t type = 0;
    uint32_t id = 0;
    std::string name{};
    Bytes data{};  // linked into the applet when not empty
    uint32_t extra1 = 0, extra2 = 0, line = 0;
    std::string loader{}, adapter{};
    std::vector<std::pair<std::string, std::string>> tags{};  // string tags
    Bytes typePart{};
};

// A plain applet (version 11) declaring the objects, with further sections before section 2, and
// the compiled script (one that only returns by default).
inline Bytes DeclaringApplet(const std::vector<Decl> &decls, const std::vector<mvasm::AppletSection> &more = {},
                             const Bytes &script = apltest::Chunk())
{
    auto build = [&](uint32_t tailStart) {
        Bytes records, tail;
        PutU32(records, uint32_t(decls.size()));
        for (const Decl &d : decls) {
            const uint32_t nameOffset = tailStart + uint32_t(tail.size());
            tail.insert(tail.end(), d.name.begin(), d.name.end());
            const uint32_t dataOffset = tailStart + uint32_t(tail.size());
            tail.insert(tail.end(), d.data.begin(), d.data.end());
            records.push_back(d.type);
            for (uint32_t w : {d.id, d.name.empty() ? 0u : nameOffset, uint32_t(d.name.size()),
                               d.data.empty() ? 0u : dataOffset, uint32_t(d.data.size()), d.extra1, d.extra2, d.line})
                PutU32(records, w);
            PutStr(records, d.loader);
            PutStr(records, d.adapter);
            PutU32(records, uint32_t(d.tags.size()));
            for (const auto &[k, v] : d.tags) {
                PutU32(records, uint32_t(k.size() + 1 + v.size() + 1));
                PutStr(records, k);
                records.push_back(1);
                PutStr(records, v);
            }
            records.insert(records.end(), d.typePart.begin(), d.typePart.end());
        }
        mvasm::AppletOptions o;
        o.sections = more;
        o.sections.push_back(mvasm::SectionRaw(2, records));
        o.after_script = tail;
        return std::make_pair(mvasm::WriteApplet(script, o), tail.size());
    };
    auto [probe, tailSize] = build(0);
    return build(uint32_t(probe.size() - tailSize)).first;
}

// What a test command saw when preloading called it.
struct Call {
    std::string command;
    std::vector<std::string> args;  // numbers as %g, strings quoted, tables as {k=v,...} by key
    std::string data;               // the bytes a ChunkName file argument stands for, read then
    uint32_t quiet = 0, preloading = 0, lineInfo = 0;
    std::string function;
    int32_t line = 0;
};

inline std::vector<Call> g_calls;
inline std::map<std::string, int32_t> g_fail;  // command -> code it returns; -1: it raises
inline bool g_retainOnOpenMusic = false;

inline std::string Describe(VMState *L, int index)
{
    switch (vm_Type(L, index)) {
    case VT_NUMBER: {
        char b[64];
        std::snprintf(b, sizeof b, "%g", vm_ToNumber(L, index));
        return b;
    }
    case VT_STRING:
        return "\"" + std::string(vm_ToString(L, index), vm_StringLength(L, index)) + "\"";
    case VT_TABLE: {
        if (index < 0)
            index = vm_GetTop(L) + 1 + index;
        std::vector<std::string> fields;
        vm_PushNil(L);
        while (vm_Next(L, index)) {
            vm_PushValue(L, -2);
            std::string key = vm_ToString(L, -1);
            vm_Pop(L, 1);
            fields.push_back(key + "=" + Describe(L, vm_GetTop(L)));
            vm_Pop(L, 1);
        }
        std::sort(fields.begin(), fields.end());
        std::string out = "{";
        for (size_t i = 0; i < fields.size(); i++)
            out += (i ? "," : "") + fields[i];
        return out + "}";
    }
    default:
        return vm_TypeName(vm_Type(L, index));
    }
}

inline int32_t Record(VMState *L, const char *command)
{
    Call c;
    c.command = command;
    for (int i = 1; i <= vm_GetTop(L); i++)
        c.args.push_back(Describe(L, i));
    if (vm_GetTop(L) >= 2 && vm_Type(L, 2) == VT_STRING && file_IsChunkName(vm_ToString(L, 2)))
        c.data = [&] {
            Bytes b = apltest::AppletTest::ReadName(vm_ToString(L, 2));
            return std::string(b.begin(), b.end());
        }();
    c.quiet = plr_GetRunTag(RUNTAG_QUIET);
    c.preloading = plr_GetRunTag(RUNTAG_PRELOADING);
    c.lineInfo = plr_GetRunTag(RUNTAG_LINEINFO);
    c.function = err_Words().currentFunction;
    c.line = vm_Words().currentLine;
    g_calls.push_back(c);
    if (g_retainOnOpenMusic && c.command == "openmusic")
        apl_RetainUnpackedApplet();
    auto f = g_fail.find(command);
    if (f == g_fail.end())
        return 0;
    if (f->second == -1) {
        vm_PushCString(L, "not a number");
        aux_CheckInteger(L, vm_GetTop(L));  // raises
    }
    return f->second;
}

template <int N>
int Recorder(VMState *L);

inline constexpr const char *kCommands[] = {"loadbgpic",  "loadbrush",    "loadanim",     "loadsprite",
                                            "openmusic",  "loadsample",   "loadicon",     "loadpalette",
                                            "openvideo",  "createbutton", "createkeydown"};

template <int N>
int Recorder(VMState *L)
{
    return Record(L, kCommands[N]);
}

// Every applet has a display 1, so every preload ends with a createdisplay: its calls are kept
// apart from the objects'.
inline std::vector<Call> g_displayCalls;

inline int DisplayRecorder(VMState *L)
{
    const int32_t code = Record(L, "createdisplay");
    g_displayCalls.push_back(g_calls.back());
    g_calls.pop_back();
    return code;
}

class PreloadTest : public apltest::AppletTest {
protected:
    void SetUp() override
    {
        AppletTest::SetUp();
        g_calls.clear();
        g_displayCalls.clear();
        g_fail.clear();
        g_retainOnOpenMusic = false;
        err_ResetLocation();
        // The graphics core realises the declared images and keeps their cache, as it does from
        // its start in a whole run.
        gfx_RegisterAppletHooks();
        // Image declarations carry a part of their library's; these stand-ins read none.
        static const DeclaredTypeReader none{[](FileHandle *, DeclaredObject *, int32_t, int32_t, const char *,
                                                uint32_t) -> int32_t { return 0; },
                                             nullptr};
        for (uint32_t t : {DECL_BGPIC, DECL_BRUSH, DECL_ANIM, DECL_SPRITE})
            apl_SetDeclaredTypeReader(t, &none);
        static const CommandRow rows[] = {
            {"LoadBGPic", Recorder<0>},    {"LoadBrush", Recorder<1>},     {"LoadAnim", Recorder<2>},
            {"LoadSprite", Recorder<3>},   {"OpenMusic", Recorder<4>},     {"LoadSample", Recorder<5>},
            {"LoadIcon", Recorder<6>},     {"LoadPalette", Recorder<7>},   {"OpenVideo", Recorder<8>},
            {"CreateButton", Recorder<9>}, {"CreateKeyDown", Recorder<10>}, {"CreateDisplay", DisplayRecorder},
            {nullptr, nullptr}};
        mvtest::RegisterGlobalCommands(L, rows);
        vm_SetTop(L, 0);
    }

    void TearDown() override
    {
        for (uint32_t t : {DECL_BGPIC, DECL_BRUSH, DECL_ANIM, DECL_SPRITE})
            apl_SetDeclaredTypeReader(t, nullptr);
        gfx_UnregisterAppletHooks();
        plr_SetRunTags(nullptr, RUNTAG_PRELOADING, 0u, RUNTAG_LINEINFO, 0u, 0u);
        plr_SetCanInstallAdapter(0);
        plr_Globals.noDebugOutput = 0;
        err_ResetLocation();
        AppletTest::TearDown();
    }

    int32_t Preload() { return apl_PreloadObjects(L, ctx, settings); }
};

}  // namespace preloadtest
