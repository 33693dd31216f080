// Pieces of the applet container shared between its files.
#pragma once

#include <cstdint>

#include "core/applet/apl.h"
#include "core/applet/apl_hooks.h"

// One declared-object record of section 2, appended to the settings' list.
int32_t apl_ReadDeclaredObject(FileHandle *file, AppletSettings *settings, int32_t major, int32_t minor,
                               const char *container, uint32_t base);
// The applet asks for 8-bit strings (section 10 of version 6 or lower, section 35).
void apl_RecodeTo8Bit(VMState *L, PlayerContext *ctx, AppletSettings *settings);
// The text of a player message, fallback when the table has none.
const char *apl_MessageText(int id, const char *fallback);

// What the libraries registered (core/apl_hooks.h); zeroed slots where nothing is.
const DeclaredTypeHooks &apl_DeclaredTypeRow(uint32_t type);
const AplIconService &apl_IconService();
const AplPluginService &apl_PluginService();
const AplFontService &apl_FontService();
const AplDisplayService &apl_DisplayService();
const AplImageCacheService &apl_ImageCacheService();
const AplPrefsSerializer &apl_PrefsSerializer();
