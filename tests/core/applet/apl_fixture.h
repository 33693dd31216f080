// A player's worth of state for the applet-container tests: a VM, the two blocks, the player's
// applet words reset before and after, the folder and string mode restored.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "display/disp_declared.h"
#include "mvasm/mvasm.h"
#include "core/util/pack_fixture.h"
#include "vm/chr.h"
#include "vm/vm_state.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace apltest {

using Bytes = std::vector<uint8_t>;

// Sends the high byte first, the order the applet format uses: 800 is 0x0320 and goes out as 03
// 20.
inline void PutU16(Bytes &v, uint16_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
inline void PutU32(Bytes &v, uint32_t x) { packtest::PutU32(v, x); }
// The terminator is the only mark of the end, so text with a NUL inside would be read back short.
// An empty string leaves a single 0, which the list sections use as their end mark.
inline void PutStr(Bytes &v, const std::string &s)
{
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
}
// Length first and no terminator. The length is cut to 16 bits, so the text must stay below 65536
// bytes.
inline void PutShort(Bytes &v, const std::string &s)
{
    PutU16(v, uint16_t(s.size()));
    v.insert(v.end(), s.begin(), s.end());
}
// The bits go through memcpy, then out as two words with the high one first: 2.5 begins with 40 04
// and six zero bytes follow.
inline void PutF64(Bytes &v, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    PutU32(v, uint32_t(bits >> 32));
    PutU32(v, uint32_t(bits));
}

inline mvasm::AppletSection Sec(uint8_t id, const Bytes &data = {})
{
    return mvasm::SectionRaw(id, data);
}

inline Bytes Chunk()
{
    return mvasm::AssembleOrThrow("return\n").bytes;
}

class AppletTest : public packtest::TempDirTest {
public:
    // The bytes a ChunkName stands for.
    static Bytes ReadName(const char *name)
    {
        // A name that does not open gives empty bytes, so a comparison with expected data fails
        // instead of crashing.
        FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
        if (!h)
            return {};
        Bytes out(size_t(file_GetSize(h)));
        // Shrinks the result to what was really read, so a short read shows up as a difference in
        // size.
        out.resize(file_Read(h, out.data(), uint32_t(out.size())));
        file_Close(h);
        return out;
    }

protected:
    VMState *L = nullptr;
    PlayerContext *ctx = nullptr;
    AppletSettings *settings = nullptr;
    char startDir[PATH_MAX] = {0};
    Encoding startEncoding = ENCODING_UTF8;

    // These words belong to the process, not to a test. SetUp and TearDown both call this, so a
    // test neither inherits nor leaves any of them.
    static void ResetGlobals()
    {
        apl_ReleaseUnpackedApplet();
        file_DeleteFilesAtExit();
        apl_RemoveTempFolder();
        plr_FreeAppIconNames();
        for (int i = 0; i < 20; i++)
            plr_GetAppIconTable()[i].flag = 0;
        os_Free(plr_Globals.appletPreviousDir);
        // Cleared after the free because this function runs twice per test and must not free the
        // same string again.
        plr_Globals.appletPreviousDir = nullptr;
        plr_Globals.isJoined = 0;
        plr_Globals.joinedOffset = 0;
        plr_Globals.appletSection21 = 0;
    }

    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_NE(getcwd(startDir, sizeof startDir), nullptr);
        startEncoding = chr_GetEncoding();
        plr_SetRunTags(nullptr, RUNTAG_QUIET, 1u, 0u);
        ResetGlobals();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        ctx = static_cast<PlayerContext *>(os_Alloc(sizeof(PlayerContext), 1));
        settings = static_cast<AppletSettings *>(os_Alloc(sizeof(AppletSettings), 1));
        apl_InitSettings(settings);
        apl_InitDisplayOptions(settings);
        // The display library lends the parser the default display's sections and the
        // declared displays, as it does from its start in a whole run.
        disp_RegisterAppletHooks();
    }

    void TearDown() override
    {
        // Goes before the VM is closed. With 0 nothing here frees the block afterwards, unlike
        // ctx; a test that wants to load again into the same block passes 1.
        apl_FreeSettings(settings, 0);
        disp_UnregisterAppletHooks();
        os_Free(ctx);
        if (L)
            vm_CloseState(L);
        ResetGlobals();
        chr_SetEncoding(startEncoding);
        // Empty when getcwd failed in SetUp, and then there is no folder to go back to.
        if (startDir[0]) {
            EXPECT_EQ(chdir(startDir), 0);
        }
        plr_SetRunTags(nullptr, RUNTAG_QUIET, 0u, 0u);
        TempDirTest::TearDown();
    }

    // Writes the applet and loads it as start-up does.
    int32_t Load(const Bytes &applet, const std::string &name = "test.mva")
    {
        // Each call overwrites the file of that name in the test's temporary folder and points ctx
        // at it, so one test can load several applets in turn.
        packtest::WriteAll(Path(name), applet);
        util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, Path(name).c_str());
        return apl_LoadApplet(L, ctx, settings);
    }

    int32_t LoadWith(const mvasm::AppletOptions &o) { return Load(mvasm::WriteApplet(Chunk(), o)); }

    // registry[table][key], or nil.
    const VMValue *Registry(const char *table, const char *key)
    {
        // Two lookups, registry then table. With a null key, or when the first value is not a
        // table, the first value itself comes back; RegistryString("script", nullptr) reads a
        // plain registry string that way.
        VMTable *reg = vm_AsTable(&L->global->registry);
        VMValue k;
        vm_SetObject(&k, VT_STRING, vm_NewCString(L, table));
        const VMValue *t = vm_TableGet(reg, &k);
        if (!key || t->tag != VT_TABLE)
            return t;
        vm_SetObject(&k, VT_STRING, vm_NewCString(L, key));
        return vm_TableGet(vm_AsTable(t), &k);
    }

    std::string RegistryString(const char *table, const char *key)
    {
        const VMValue *v = Registry(table, key);
        return v->tag == VT_STRING ? std::string(vm_StringData(vm_AsString(v)), vm_AsString(v)->length) : "<none>";
    }

};

}  // namespace apltest
