// The directory of tables every plug-in's init receives. All 17 tables exist with their full
// slot counts, so a plug-in may read any slot; a slot the player does not offer yet is NULL.
// The system table holds the hook, event-type, file-type and default-list services.
#include "plugins/plug.h"
#include "plugins/plugin_lib.h"

namespace {

constexpr uint32_t kSlots[PLUGINAPI_TABLES] = MVP_TABLE_SLOTS;

// Forwarders where the table's form differs from the host's function.
HookRecord *sysAddHook(uint32_t kind, PluginSlot function, void *userdata)
{
    return plug_AddHook(kind, function, userdata, 0);
}

uint32_t sysRegisterEventType(const char *name, uintptr_t value)
{
    return plug_RegisterEventType(name, 0, &value, 0);
}

uint32_t sysRegisterEventTypeEx(const char *name, uint32_t kind, const uintptr_t *values)
{
    return plug_RegisterEventType(name, kind, values, 0);
}

template <typename Fn>
PluginSlot slot(Fn fn)
{
    return reinterpret_cast<PluginSlot>(fn);
}

PluginSlot g_crt[kSlots[PLUGTABLE_CRT - 1]];
PluginSlot g_sys[kSlots[PLUGTABLE_SYS - 1]];
PluginSlot g_dos[kSlots[PLUGTABLE_DOS - 1]];
PluginSlot g_gfx[kSlots[PLUGTABLE_GFX - 1]];
PluginSlot g_audio[kSlots[PLUGTABLE_AUDIO - 1]];
PluginSlot g_requester[kSlots[PLUGTABLE_REQUESTER - 1]];
PluginSlot g_font[kSlots[PLUGTABLE_FONT - 1]];
PluginSlot g_freetype[kSlots[PLUGTABLE_FREETYPE - 1]];
PluginSlot g_vm[kSlots[PLUGTABLE_VM - 1]];
PluginSlot g_fontFiles[kSlots[PLUGTABLE_FONTFILES - 1]];
PluginSlot g_zlib[kSlots[PLUGTABLE_ZLIB - 1]];
PluginSlot g_jpeg[kSlots[PLUGTABLE_JPEG - 1]];
PluginSlot g_mgr[kSlots[PLUGTABLE_MGR - 1]];
PluginSlot g_util[kSlots[PLUGTABLE_UTIL - 1]];
PluginSlot g_unicode[kSlots[PLUGTABLE_UNICODE - 1]];
PluginSlot g_locale[kSlots[PLUGTABLE_LOCALE - 1]];
PluginSlot g_math[kSlots[PLUGTABLE_MATH - 1]];

PluginApi makeDirectory()
{
    g_sys[PLUGSYS_ADDHOOK] = slot(sysAddHook);
    g_sys[PLUGSYS_REGISTEREVENTTYPE] = slot(sysRegisterEventType);
    g_sys[PLUGSYS_ADDFILETYPE] = slot(plug_AddFileType);
    g_sys[PLUGSYS_REMOVEHOOK] = slot(plug_RemoveHook);
    g_sys[PLUGSYS_REMOVEHOOKRECORD] = slot(plug_RemoveHookRecord);
    g_sys[PLUGSYS_REGISTEREVENTTYPEEX] = slot(sysRegisterEventTypeEx);
    g_sys[PLUGSYS_ADDDEFAULTPLUGIN] = slot(plug_AddDefaultPlugin);
    g_sys[PLUGSYS_REMOVEDEFAULTPLUGIN] = slot(plug_RemoveDefaultPlugin);
    g_sys[PLUGSYS_SETCAPABILITYFLAGS] = slot(plug_SetCapabilityFlags);
    g_sys[PLUGSYS_UNREGISTEREVENTTYPE] = slot(plug_UnregisterEventType);
    return PluginApi{
        PLUGINAPI_VERSION,
        PLUGINAPI_REVISION,
        {g_crt, g_sys, g_dos, g_gfx, g_audio, g_requester, g_font, g_freetype, g_vm, g_fontFiles, g_zlib, g_jpeg, g_mgr,
         g_util, g_unicode, g_locale, g_math},
        nullptr,
    };
}

}  // namespace

const PluginApi *plug_GetApi()
{
    // Built once, at the first load; never changed afterwards.
    static const PluginApi directory = makeDirectory();
    return &directory;
}
