// The directory of tables every plug-in's init receives. All 17 tables exist with their full
// slot counts, so a plug-in may read any slot; a slot the player does not offer is NULL. Each
// table's contents are defined by its own filling function (plug_api_tables.h).
#include "plugins/plug.h"
#include "plugins/plug_api_tables.h"

namespace {

constexpr uint32_t kSlots[PLUGINAPI_TABLES] = MVP_TABLE_SLOTS;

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
    plug_FillCrtTable(g_crt);
    plug_FillSysTable(g_sys);
    plug_FillDosTable(g_dos);
    plug_FillFreeTypeTable(g_freetype);
    plug_FillFontFiles(g_fontFiles);
    plug_FillZlibTable(g_zlib);
    plug_FillJpegTable(g_jpeg);
    plug_FillMgrTable(g_mgr);
    plug_FillUtilTable(g_util);
    plug_FillLocaleTable(g_locale);
    plug_FillMathTable(g_math);
    plug_FillGfxTable(g_gfx);
    plug_FillAudioTable(g_audio);
    plug_FillRequesterTable(g_requester);
    plug_FillFontTable(g_font);
    plug_FillVmTable(g_vm);
    plug_FillUnicodeTable(g_unicode);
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
