/* The all-capabilities plug-in: every entry point of the binary header's table is a stub that
 * returns its own word number, so a test can call each word of the loaded record and see that
 * it was looked up under the right name. Variants:
 *   PLAIN            plain names (InitPlugin, FEof) instead of prefixed ones (mvp_InitPlugin)
 *   -Dmvp_X=...      or, for PLAIN, -DX=...: renames symbol X away, so that it is missing
 *   CAPS=word        the capability word (default: all 26 capabilities)
 *   DIR_EXTENSIONS=n the directory adapter's extension word (default: every bit)
 *   TIMER_IN_INIT    installs itself as timer adapter in its init (system table slot 39)
 *   NEED_VERSION=v   the player version it asks for (default 11) */
#include "plugins/mvp_plugin.h"
#include "report.h"

#ifdef PLAIN
#define SYM(n) n
#else
#define SYM(n) mvp_##n
#endif

#ifndef CAPS
#define CAPS MVP_KNOWN_CAPABILITIES
#endif
#ifndef NEED_VERSION
#define NEED_VERSION 11
#endif
#ifndef DIR_EXTENSIONS
#define DIR_EXTENSIONS 0x3F
#endif

/* GetExtensions is a real function below, not a stub. */
#define mvp_GetExtensions stub_GetExtensions_unused
#define GetExtensions stub_GetExtensions_unused
#define STUB(cap, ext, word, name)                                                                 \
    intptr_t SYM(name)(void);                                                                      \
    intptr_t SYM(name)(void) { return word; }
MVP_ENTRY_POINTS(STUB)
#undef STUB
#undef GetExtensions
#undef mvp_GetExtensions

/* Each capability's extension word tells its bit index in its second byte; every extension bit
 * is set, so every extension entry point is looked up. */
uint32_t SYM(GetExtensions)(uint32_t capability, uint32_t reserved);
uint32_t SYM(GetExtensions)(uint32_t capability, uint32_t reserved)
{
    uint32_t n = 0;
    (void)reserved;
    if (capability == PLUGINCAPS_DIRADAPTER)
        return DIR_EXTENSIONS;
    while (capability > 1) {
        capability >>= 1;
        ++n;
    }
    return 0x3Fu | (n << 8);
}

int32_t SYM(InitPlugin)(PluginBase *base, const PluginApi *api, const char *path);
int32_t SYM(InitPlugin)(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)path;
    base->words[PLUGWORD_CAPABILITIES] = CAPS;
    base->words[PLUGWORD_VERSION] = 1;
    base->words[PLUGWORD_REVISION] = 2;
    base->words[PLUGWORD_NEEDVERSION] = NEED_VERSION;
    base->words[PLUGWORD_DISPLAYNAME] = (uintptr_t) "All capabilities";
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
#ifdef TIMER_IN_INIT
    {
        typedef int32_t (*SetAdapterFn)(PluginBase *, uint32_t);
        SetAdapterFn set = (SetAdapterFn)MVP_SLOT(api, PLUGTABLE_SYS, PLUGSYS_SETTIMERADAPTER);
        if (set && set(base, 0) == 0)
            report("timer", MVP_MODULE);
    }
#else
    (void)api;
#endif
    report("init", MVP_MODULE);
    return 1;
}

void SYM(ClosePlugin)(void);
void SYM(ClosePlugin)(void)
{
    report("close", MVP_MODULE);
}
