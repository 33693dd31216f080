// The font table and the embedded fonts of the plug-in interface. The embedded fonts are data
// words, not functions: plug-ins open the read-only bytes with FT_New_Memory_Face.
#include "plugins/plug_api_tables.h"
#include "text/font_catalogue.h"
#include "text/ttf.h"

void plug_FillFontFiles(PluginSlot *t)
{
    // Data words in a table of slots: the pointers and the sizes travel as pointer-sized words.
    t[PLUGFONT_SANS] = reinterpret_cast<PluginSlot>(const_cast<uint8_t *>(ttf_VeraSans));
    t[PLUGFONT_MONO] = reinterpret_cast<PluginSlot>(const_cast<uint8_t *>(ttf_VeraMono));
    t[PLUGFONT_SERIF] = reinterpret_cast<PluginSlot>(const_cast<uint8_t *>(ttf_VeraSerif));
    t[PLUGFONT_SIZES + 0] = reinterpret_cast<PluginSlot>(static_cast<uintptr_t>(sizeof ttf_VeraSans));
    t[PLUGFONT_SIZES + 1] = reinterpret_cast<PluginSlot>(static_cast<uintptr_t>(sizeof ttf_VeraMono));
    t[PLUGFONT_SIZES + 2] = reinterpret_cast<PluginSlot>(static_cast<uintptr_t>(sizeof ttf_VeraSerif));
}

void plug_FillFontTable(PluginSlot *t)
{
    t[0] = plug_Slot(font_PluginFontLookup);
}
