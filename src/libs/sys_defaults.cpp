// The player-wide settings the system library changes: compatibility switches, the default
// loader and adapter lists that the libraries read through plr_GetDefaultLoader and
// plr_GetDefaultAdapter, and the default encodings.
#include <strings.h>

#include <cstring>

#include "core/player/plr_encodings.h"
#include "core/player/plr_runtags.h"
#include "core/player/plr_startup.h"
#include "core/util/util.h"
#include "display/desktop/dsk.h"
#include "libs/sys.h"
#include "vm/err/err_codes.h"

namespace {

// Holds the switches and default settings that scripts can change for the whole player. The
// malibukludge switch is a plain global here, while the other legacy flags, the loader and adapter
// lists and the encodings sit in structures reached through the player core, which the setters
// write and the getters read back. The list setters check the kind first because it indexes an
// array directly. The start routine sets singlemusic to 1, and the shutdown routine unloads the
// notification library.
int32_t g_malibuKludge = 0;

// A name's position is its SysLegacyOption number, so the order must match the enum:
// "malibukludge" at index 3 is SYS_LEGACY_MALIBUKLUDGE.
constexpr const char *kLegacyOptions[] = {"linebasedshapes", "singlemusic", "legacyrequesters", "malibukludge"};

bool isEncoding(int32_t e)
{
    return e == ENCODING_ISO8859_1 || e == ENCODING_UTF8;
}

}  // namespace

int32_t sys_FindLegacyOption(const char *name)
{
    for (int32_t i = 0; i < int32_t(sizeof kLegacyOptions / sizeof kLegacyOptions[0]); i++)
        if (strcasecmp(name, kLegacyOptions[i]) == 0)
            return i;
    return SYS_LEGACY_UNKNOWN;
}

void sys_SetLegacyOption(int32_t option, int32_t value)
{
    LegacyFlags *flags = plr_GetLegacyFlags();
    switch (option) {
    case SYS_LEGACY_LINEBASEDSHAPES:
        flags->lineBasedShapes = value;
        break;
    case SYS_LEGACY_SINGLEMUSIC:
        flags->singleMusic = value;
        break;
    case SYS_LEGACY_MALIBUKLUDGE:
        g_malibuKludge = value;
        break;
    default:
        break;  // "legacyrequesters" is accepted for old scripts and changes nothing
    }
}

int32_t sys_GetMalibuKludge()
{
    return g_malibuKludge;
}

int32_t sys_SetDefaultLoader(int32_t kind, const char *list)
{
    if (kind < 0 || kind >= SYS_LOADER_KINDS)
        return ERR_WRONGUSAGE;
    // A null list is stored as an empty one. The size includes the terminator, so a list of 300
    // bytes keeps its first 255.
    util_StrCopy(plr_Run.defaultLoaders[kind], SYS_LIST_SIZE, list ? list : "");
    return 0;
}

int32_t sys_SetDefaultAdapter(int32_t kind, const char *list)
{
    if (kind < 0 || kind >= SYS_ADAPTER_KINDS)
        return ERR_WRONGUSAGE;
    util_StrCopy(plr_Run.defaultAdapters[kind], SYS_LIST_SIZE, list ? list : "");
    return 0;
}

int32_t sys_GetDefaultLoader(int32_t kind, char *buffer)
{
    if (kind < 0 || kind >= SYS_LOADER_KINDS)
        return ERR_WRONGUSAGE;
    plr_GetDefaultLoader(buffer, uint32_t(kind));
    return 0;
}

int32_t sys_GetDefaultAdapter(int32_t kind, char *buffer)
{
    if (kind < 0 || kind >= SYS_ADAPTER_KINDS)
        return ERR_WRONGUSAGE;
    plr_GetDefaultAdapter(buffer, uint32_t(kind));
    return 0;
}

int32_t sys_SetDefaultEncoding(int32_t text, int32_t string)
{
    if (!isEncoding(text))
        return ERR_BADENCODING;
    DefaultEncodings *defaults = plr_GetDefaultEncodings();
    defaults->text = text;
    // -1 has to be caught before isEncoding, which would reject it. The text encoding is already
    // stored here, so an error from the string encoding leaves the new text encoding in force.
    if (string == -1)
        return 0;
    if (!isEncoding(string))
        return ERR_BADENCODING;
    defaults->string = string;
    return 0;
}

void sys_GetDefaultEncoding(int32_t *text, int32_t *string)
{
    const DefaultEncodings *defaults = plr_GetDefaultEncodings();
    *text = defaults->text;
    *string = defaults->string;
}

int32_t sys_StartEngine()
{
    // libnotify is opened by the first notification (dsk_ShowNotification).
    // One music at a time unless the script says otherwise.
    plr_GetLegacyFlags()->singleMusic = 1;
    return 0;
}

void sys_Shutdown(VMState *)
{
    dsk_UnloadNotify();
}
