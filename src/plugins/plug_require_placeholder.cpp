// Requiring a plug-in while the plug-in host cannot load any: no plug-in is ever loaded, so a
// request is answered as the manager answers one for a plug-in it finds nowhere. The issue that
// builds the plug-in host replaces this file.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/file.h"
#include "core/util.h"
#include "plugins/plug_require.h"
#include "vm/err.h"

int32_t plug_RequirePlugin(VMState *, PlayerContext *, const char *name, int32_t version, int32_t revision,
                           uint32_t flags, UserTag *, uint32_t *out)
{
    if (out)
        *out = 0;
    // Acting only on a plug-in that is already loaded, or tolerating a failed load: nothing
    // to do, as no plug-in is loaded and none can be.
    if (flags & (PLUGLOAD_IFLOADED | PLUGLOAD_TOLERATE))
        return 0;
    char cut[256];
    util_StrCopy(cut, sizeof cut, file_FilePart(name ? name : ""));
    const size_t n = std::strlen(cut);
    if (n >= 4 && strcasecmp(cut + n - 4, ".mvp") == 0)
        cut[n - 4] = 0;
    util_StrCat(cut, sizeof cut, ".mvp");
    char arg[ERRWORDS_ARGSIZE];
    if (version == 0 && revision == 0)
        util_StrCopy(arg, sizeof arg, cut);
    else
        std::snprintf(arg, sizeof arg, "%s %d.%d", cut, version, revision);
    err_SetStringArg(arg);
    return ERR_REQUIREPLUGIN;
}
