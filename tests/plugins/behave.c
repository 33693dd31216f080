/* A plug-in whose init does what a variant asks, for the loader's checks, hooks, event types and
 * loader lists. By default it is a require plug-in named after its file. Variants:
 *   NO_INIT, NO_CLOSE     leave out the init or the close entry point
 *   INIT_RESULT=r         what init returns (default 1)
 *   MODULE_NAME="x"       the module name it reports (default: its file name)
 *   NEED_VERSION=v, NEED_REVISION=r   the player version it asks for (default 11.0)
 *   CAPS=word             the capability word (default PLUGINCAPS_REQUIRE)
 *   IMAGE                 an image plug-in (stub entry points that refuse every file)
 *   KEEP_OUT              with IMAGE: extension bit 1, so it stays out of the default list
 *   SELECT_FLAGS=f        with IMAGE: its image selection flag word
 *   ADD_DEFAULT=cap       adds itself to that capability's default list in init
 *   LINE_HOOK_CODE=c      registers a line hook that answers c from its LINE_HOOK_AFTER-th call
 *   HOOK                  registers a hook of kind 2 in init
 *   EVENT_TYPE="name"     registers an event type of kind 1 whose free function lies here */
#include "plugins/mvp_plugin.h"
#include "report.h"

#ifndef MODULE_NAME
#define MODULE_NAME MVP_MODULE
#endif
#ifndef INIT_RESULT
#define INIT_RESULT 1
#endif
#ifndef NEED_VERSION
#define NEED_VERSION 11
#endif
#ifndef NEED_REVISION
#define NEED_REVISION 0
#endif
#ifndef LINE_HOOK_AFTER
#define LINE_HOOK_AFTER 1
#endif

#ifdef IMAGE
#define IMAGE_CAPS (PLUGINCAPS_IMAGE | PLUGINCAPS_EXTENSION)
#else
#define IMAGE_CAPS 0
#endif
#ifndef CAPS
#define CAPS (PLUGINCAPS_REQUIRE | IMAGE_CAPS)
#endif

int32_t mvp_RequirePlugin(void);
int32_t mvp_RequirePlugin(void)
{
    return 1;
}

#ifdef IMAGE
uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved);
uint32_t mvp_GetExtensions(uint32_t capability, uint32_t reserved)
{
    (void)reserved;
#ifdef KEEP_OUT
    return capability == PLUGINCAPS_IMAGE ? MVP_EXT_NODEFAULTLIST : 0;
#else
    (void)capability;
    return 0;
#endif
}

int32_t mvp_IsImage(const char *name, LoadedImageInfo *info);
int32_t mvp_IsImage(const char *name, LoadedImageInfo *info)
{
    (void)name;
    (void)info;
    return 0;
}

void *mvp_LoadImage(const char *name, LoadedImageInfo *info);
void *mvp_LoadImage(const char *name, LoadedImageInfo *info)
{
    (void)name;
    (void)info;
    report("loadimage", MODULE_NAME);
    return NULL;
}

uint32_t *mvp_GetImage(void *handle, LoadedImageInfo *info);
uint32_t *mvp_GetImage(void *handle, LoadedImageInfo *info)
{
    (void)handle;
    (void)info;
    return NULL;
}

void mvp_FreeImage(void *handle);
void mvp_FreeImage(void *handle)
{
    (void)handle;
}

int32_t mvp_TransformImage(void *handle, const double *transform, int32_t width, int32_t height);
int32_t mvp_TransformImage(void *handle, const double *transform, int32_t width, int32_t height)
{
    (void)handle;
    (void)transform;
    (void)width;
    (void)height;
    return 0;
}
#endif

#ifdef LINE_HOOK_CODE
static uint32_t lineHook(struct VMState *vm, void *userdata)
{
    int *calls = (int *)userdata;
    (void)vm;
    return ++*calls >= LINE_HOOK_AFTER ? (uint32_t)LINE_HOOK_CODE : 0u;
}
static int g_lineCalls;
#endif

#ifdef HOOK
static void valueHook(uintptr_t value, void *userdata)
{
    (void)value;
    (void)userdata;
}
#endif

#ifdef EVENT_TYPE
static int32_t pushEvent(struct VMState *vm, uint32_t type, void *data, uint32_t timeNow)
{
    (void)vm;
    (void)type;
    (void)data;
    (void)timeNow;
    return -1;
}
static void freeEvent(struct VMState *vm, uint32_t type, void *data)
{
    (void)vm;
    (void)type;
    free(data);
}
#endif

#ifndef NO_INIT
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path);
int32_t mvp_InitPlugin(PluginBase *base, const PluginApi *api, const char *path)
{
    (void)path;
    (void)api;
    base->words[PLUGWORD_CAPABILITIES] = CAPS;
    base->words[PLUGWORD_VERSION] = 2;
    base->words[PLUGWORD_REVISION] = 0;
    base->words[PLUGWORD_NEEDVERSION] = (uintptr_t)(intptr_t)NEED_VERSION;
    base->words[PLUGWORD_NEEDREVISION] = (uintptr_t)(intptr_t)NEED_REVISION;
    base->words[PLUGWORD_MODULENAME] = (uintptr_t)MODULE_NAME;
#ifdef SELECT_FLAGS
    ((PluginSetCapabilityFlagsFn)MVP_SLOT(api, PLUGTABLE_SYS, PLUGSYS_SETCAPABILITYFLAGS))(base, PLUGINCAPS_IMAGE,
                                                                                        SELECT_FLAGS);
#endif
#ifdef ADD_DEFAULT
    ((PluginAddDefaultFn)MVP_SLOT(api, PLUGTABLE_SYS, PLUGSYS_ADDDEFAULTPLUGIN))(base, ADD_DEFAULT);
#endif
#ifdef LINE_HOOK_CODE
    ((PluginAddHookFn)MVP_SLOT(api, PLUGTABLE_SYS, PLUGSYS_ADDHOOK))(MVP_HOOK_LINE, (PluginSlot)lineHook,
                                                                   &g_lineCalls);
#endif
#ifdef HOOK
    ((PluginAddHookFn)MVP_SLOT(api, PLUGTABLE_SYS, PLUGSYS_ADDHOOK))(MVP_HOOK_VALUE, (PluginSlot)valueHook, NULL);
#endif
#ifdef EVENT_TYPE
    {
        uintptr_t values[3] = {(uintptr_t)pushEvent, 0, (uintptr_t)freeEvent};
        uint32_t id = ((PluginRegisterEventTypeExFn)MVP_SLOT(api, PLUGTABLE_SYS, PLUGSYS_REGISTEREVENTTYPEEX))(
            EVENT_TYPE, 1, values);
        if (id)
            report("eventtype", MODULE_NAME);
    }
#endif
    report("init", MODULE_NAME);
    return INIT_RESULT;
}
#endif

#ifndef NO_CLOSE
void mvp_ClosePlugin(void);
void mvp_ClosePlugin(void)
{
    report("close", MODULE_NAME);
}
#endif
