/* A library and require plug-in for the plug-in manager. What it is asked to do goes to the
 * report file (report.h). Its commands call the VM through the directory's VM table (slots 0
 * vm_GetTop, 2 vm_PushValue, 21 vm_PushNumber, 23 vm_PushCString) when those slots are filled.
 * Variants:
 *   BASE="name"      the base table of its commands (default: the globals); "name:" methods
 *   MULTI            two libraries: the first into the globals, the second into BASE
 *   DEFERRED         library extension bit 2: registered once it is required
 *   UPVALUES         its commands get two upvalues, 7 and "up" (extension bit 8)
 *   VERSION=v, REVISION=r   its version (default 2.0)
 *   NOLIBRARY        a require plug-in only
 *   FILEADAPTER      also a file adapter (entry points that open nothing)
 *   REQUEST=w        what RequirePlugin writes into the request word (default 0)
 *   TEXTS            display name, author, description in ISO 8859-1 and UTF-8, no url
 *   FILETYPES        publishes two file types */
#include <string.h>

#include "plugins/mvp_plugin.h"
#include "report.h"

#ifndef VERSION
#define VERSION 2
#endif
#ifndef REVISION
#define REVISION 0
#endif
#ifndef REQUEST
#define REQUEST 0
#endif
#ifdef NOLIBRARY
#define LIB_CAPS 0
#else
#define LIB_CAPS PLUGINCAPS_LIBRARY
#endif
#ifdef FILEADAPTER
#define FILE_CAPS PLUGINCAPS_FILEADAPTER
#else
#define FILE_CAPS 0
#endif

typedef int (*GetTopFn)(struct VMState *);
typedef void (*PushValueFn)(struct VMState *, int);
typedef void (*PushNumberFn)(struct VMState *, double);
typedef void (*PushStringFn)(struct VMState *, const char *);

static const PluginApi *g_api;

#ifndef NOLIBRARY
static PluginSlot vmSlot(int slot)
{
    return g_api ? MVP_SLOT(g_api, PLUGTABLE_VM, slot) : NULL;
}
#endif

#ifndef NOLIBRARY
/* Pushes its name, then its upvalues; reports the call. */
static int command(struct VMState *vm, const char *name)
{
    PushStringFn pushString = (PushStringFn)vmSlot(23);
    PushValueFn pushValue = (PushValueFn)vmSlot(2);
    report("call", name);
    if (!pushString || !pushValue)
        return 0;
    pushString(vm, name);
#ifdef UPVALUES
    pushValue(vm, MVP_UPVALUEINDEX(1));
    pushValue(vm, MVP_UPVALUEINDEX(2));
    return 3;
#else
    (void)pushValue;
    return 1;
#endif
}

static int ping(struct VMState *vm)
{
    return command(vm, "ping");
}

static int pong(struct VMState *vm)
{
    return command(vm, "pong");
}

static const MvpCommandRow g_commands[] = {
    {"Ping", ping}, {"Skipped", NULL}, {"PONG", pong}, {NULL, NULL}};
static const MvpConstantRow g_constants[] = {
    {"LIBTEST_ANSWER", NULL, 42}, {"LIBTEST_WORD", "text", 0}, {NULL, NULL, 0}};

#ifdef MULTI
static int g_current;
#endif

const char *mvp_GetBaseTable(void);
const char *mvp_GetBaseTable(void)
{
#ifdef BASE
#ifdef MULTI
    if (g_current == 0)
        return NULL;
#endif
    return BASE;
#else
    return NULL;
#endif
}

#ifdef MULTI
int32_t mvp_GetLibraryCount(void);
int32_t mvp_GetLibraryCount(void)
{
    return 2;
}

void mvp_SetCurrentLibrary(int32_t index);
void mvp_SetCurrentLibrary(int32_t index)
{
    g_current = index;
}
#endif

const MvpCommandRow *mvp_GetCommands(void);
const MvpCommandRow *mvp_GetCommands(void)
{
    return g_commands;
}

const MvpConstantRow *mvp_GetConstants(void);
const MvpConstantRow *mvp_GetConstants(void)
{
    return g_constants;
}

int32_t mvp_InitLibrary(struct VMState *vm);
int32_t mvp_InitLibrary(struct VMState *vm)
{
    PushNumberFn pushNumber = (PushNumberFn)vmSlot(21);
    /* Left on the stack: the manager puts the top back. */
    if (pushNumber)
        pushNumber(vm, 99);
    report("initlibrary", MVP_MODULE);
    return 0;
}

void mvp_FreeLibrary(struct VMState *vm);
void mvp_FreeLibrary(struct VMState *vm)
{
    /* The VM still answers: a closed one would be a use after free. */
    GetTopFn getTop = (GetTopFn)vmSlot(0);
    if (getTop)
        (void)getTop(vm);
    report("freelibrary", MVP_MODULE);
}

#ifdef UPVALUES
int32_t mvp_PushUpvalues(struct VMState *vm);
int32_t mvp_PushUpvalues(struct VMState *vm)
{
    PushNumberFn pushNumber = (PushNumberFn)vmSlot(21);
    PushStringFn pushString = (PushStringFn)vmSlot(23);
    if (!pushNumber || !pushString)
        return 0;
    pushNumber(vm, 7);
    pushString(vm, "up");
    return 2;
}
#endif
#endif

uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved);
uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved)
{
    uint32_t word = 0;
    (void)reserved;
    if (capability != PLUGINCAPS_LIBRARY)
        return 0;
#ifdef DEFERRED
    word |= MVP_LIBEXT_DEFERRED;
#endif
#ifdef UPVALUES
    word |= 8;
#endif
#ifdef MULTI
    word |= 1;
#endif
    return word;
}

int32_t mvp_RequirePlugin(struct VMState *vm, int32_t version, int32_t revision, uintptr_t zero, const MvpTag *tags);
int32_t mvp_RequirePlugin(struct VMState *vm, int32_t version, int32_t revision, uintptr_t zero, const MvpTag *tags)
{
    char line[64];
    int usertags = 0;
    (void)vm;
    (void)zero;
    for (; tags && tags->tag; tags++) {
        if (tags->tag == MVP_REQUIRETAG_RESULT)
            *(uint32_t *)tags->value = REQUEST;
        if (tags->tag == MVP_REQUIRETAG_USERTAGS)
            usertags = 1;
    }
    snprintf(line, sizeof line, "%s %d.%d%s", MVP_MODULE, (int)version, (int)revision, usertags ? " tags" : "");
    report("require", line);
    return 0;
}

#ifdef FILEADAPTER
#define NOTHING(name)                                                                              \
    intptr_t mvp_##name(void);                                                                     \
    intptr_t mvp_##name(void) { return 0; }
NOTHING(FOpen) NOTHING(FClose) NOTHING(FRead) NOTHING(FGetC) NOTHING(FWrite) NOTHING(FPutC)
NOTHING(FSeek) NOTHING(FFlush) NOTHING(FEof) NOTHING(FStat) NOTHING(Stat)
#endif

int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)path;
    g_api = api;
    base->words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_REQUIRE | PLUGINCAPS_EXTENSION | LIB_CAPS | FILE_CAPS;
    base->words[PLUGWORD_VERSION] = VERSION;
    base->words[PLUGWORD_REVISION] = REVISION;
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MVP_MODULE;
#ifdef TEXTS
    base->words[PLUGWORD_DISPLAYNAME] = (uintptr_t) "Caf\xe9";         /* ISO 8859-1 */
    base->words[PLUGWORD_AUTHOR] = (uintptr_t) "Caf\xc3\xa9";          /* UTF-8 */
    base->words[PLUGWORD_DATE] = (uintptr_t) "";
#endif
#ifdef FILETYPES
    {
        PluginAddFileTypeFn add = (PluginAddFileTypeFn)MVP_SLOT(api, PLUGTABLE_SYS, PLUGSYS_ADDFILETYPE);
        add(base, 0, "Test picture", "image/x-test", "tst|tpic", 77, 1);
        add(base, 2, "Test sound", NULL, "tsnd", 88, 2);
    }
#endif
    report("init", MVP_MODULE);
    return 1;
}

void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
    report("close", MVP_MODULE);
}
