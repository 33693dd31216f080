// The slots the libraries fill for the applet container: one row per declared-object type and
// one slot per service. A slot holds a copy of what was registered, so an owner may register
// from a temporary.
#include "core/applet/apl_hooks.h"

#include "core/applet/apl_internal.h"

namespace {

// Static storage starts zeroed, so a slot nobody has filled reads the same as one emptied with
// NULL.
DeclaredTypeHooks g_rows[DECL_TYPECOUNT];
AplIconService g_icon;
AplPluginService g_plugins;
AplFontService g_fonts;
AplDisplayService g_displays;
AplImageCacheService g_imageCache;
AplPrefsSerializer g_prefsSerializer;

const DeclaredTypeHooks kEmptyRow{};

// Overwrites the whole slot; members the new value leaves null do not keep their earlier pointers.
template <typename T>
void fill(T &slot, const T *with)
{
    slot = with ? *with : T{};
}

}  // namespace

// Replaces the reader too, so a reader set separately must be installed after this call to
// survive. Types of 24 and above are ignored.
void apl_SetDeclaredTypeHooks(uint32_t type, const DeclaredTypeHooks *hooks)
{
    if (type < DECL_TYPECOUNT)
        fill(g_rows[type], hooks);
}

void apl_SetDeclaredTypeReader(uint32_t type, const DeclaredTypeReader *reader)
{
    if (type < DECL_TYPECOUNT)
        fill(g_rows[type].reader, reader);
}

void apl_SetIconService(const AplIconService *service)
{
    fill(g_icon, service);
}

void apl_SetPluginService(const AplPluginService *service)
{
    fill(g_plugins, service);
}

void apl_SetFontService(const AplFontService *service)
{
    fill(g_fonts, service);
}

void apl_SetDisplayService(const AplDisplayService *service)
{
    fill(g_displays, service);
}

void apl_SetImageCacheService(const AplImageCacheService *service)
{
    fill(g_imageCache, service);
}

void apl_SetPrefsSerializer(const AplPrefsSerializer *serializer)
{
    fill(g_prefsSerializer, serializer);
}

// Types 0 to 23 give their own row; 24 and above share the empty one, so callers need no range
// check but must still test each pointer before calling it.
const DeclaredTypeHooks &apl_DeclaredTypeRow(uint32_t type)
{
    return type < DECL_TYPECOUNT ? g_rows[type] : kEmptyRow;
}

// Returns the live slot, not a copy: a later registration shows through the reference.
const AplIconService &apl_IconService()
{
    return g_icon;
}

const AplPluginService &apl_PluginService()
{
    return g_plugins;
}

const AplFontService &apl_FontService()
{
    return g_fonts;
}

const AplDisplayService &apl_DisplayService()
{
    return g_displays;
}

const AplImageCacheService &apl_ImageCacheService()
{
    return g_imageCache;
}

const AplPrefsSerializer &apl_PrefsSerializer()
{
    return g_prefsSerializer;
}
