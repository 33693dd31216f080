// Linked files: the compiler stores files that a script names into the applet; the script keeps
// using the source names, and file-loading commands turn them into the piece of the applet.
#include "core/applet/apl_linked.h"

#include <cstring>
#include <string>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"

namespace {

constexpr char kFontPrefix[] = "::font:";
constexpr size_t kFontPrefixLen = sizeof kFontPrefix - 1;

bool endsWithNoCase(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && chr_StrCaseCmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool isFontRecord(const LinkedFile *lf)
{
    return chr_StrNCaseCmp(lf->name, kFontPrefix, kFontPrefixLen) == 0;
}

std::string asPath(const char *name)
{
    std::string s(name);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// Offsets count from the applet's start: in the program file that is the joined offset; an
// unpacked copy (memory or temporary file) starts at 0.
uint32_t appletBase(const char *container)
{
    const bool unpacked = file_IsChunkName(container) ||
                          (plr_Globals.appletTempFile && std::strcmp(container, plr_Globals.appletTempFile) == 0);
    return plr_Globals.isJoined && !unpacked ? plr_Globals.joinedOffset : 0;
}

char g_resolved[1024];

} // namespace

const char *apl_ResolveLinkedFile(VMState *L, const char *name, uint32_t fontMode, uint32_t *isFontEntry)
{
    if (isFontEntry)
        *isFontEntry = 0;
    AppletSettings *settings = aux_GetAppletSettings(L);
    if (!name || !settings || !settings->linkedFiles)
        return name;

    std::string lookup(name);
    if (fontMode == 1 && lookup.size() > 4) {
        if (endsWithNoCase(lookup, ".ttf") || endsWithNoCase(lookup, ".otf"))
            fontMode = 0;
        else if (lookup.size() > 5 && endsWithNoCase(lookup, ".font"))
            lookup.resize(lookup.size() - 5);
    }
    const std::string path = fontMode == 0 ? asPath(lookup.c_str()) : std::string();

    const LinkedFile *match = nullptr;
    for (const LinkedFile *lf = settings->linkedFiles; lf && !match; lf = lf->next) {
        const bool font = isFontRecord(lf);
        if (fontMode == 0 && !font && chr_StrCaseCmp(asPath(lf->name).c_str(), path.c_str()) == 0)
            match = lf;
        else if (fontMode == 1 && font && chr_StrCaseCmp(lf->name + kFontPrefixLen, lookup.c_str()) == 0)
            match = lf;
    }
    if (!match)
        return name;

    const bool font = isFontRecord(match);
    const char *source = font ? match->name + kFontPrefixLen : match->name;
    const char *container = match->container;
    if (!container[0]) {
        PlayerContext *ctx = aux_GetPlayerContext(L);
        container = ctx ? ctx->appletPath : "";
    }
    // Built aside first: a name that does not fit leaves the previous answer intact.
    char built[sizeof g_resolved];
    if (!file_MakeChunkName(source, built, sizeof built, nullptr, match->offset, static_cast<uint32_t>(match->size),
                            static_cast<int32_t>(appletBase(container)), container))
        return name;
    std::memcpy(g_resolved, built, sizeof g_resolved);
    if (isFontEntry)
        *isFontEntry = font ? 1 : 0;
    return g_resolved;
}
