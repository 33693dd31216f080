// The font manager's lookup for plug-ins: the catalogue's search with the plug-in's arguments.
// A non-NULL filter asks for fonts that are files of their own, which a plug-in can hand to any
// engine without knowing where a face starts inside a bigger file.
#include "text/font_catalogue.h"

const char *font_PluginFontLookup(const char *name, int32_t weight, int32_t slant, const void *filter,
                                  int32_t *offset, int32_t *size, uint32_t *isTemporary)
{
    return font_FindSystemFont(name, weight, slant, filter ? 1u : 0u, offset, size, isTemporary);
}
