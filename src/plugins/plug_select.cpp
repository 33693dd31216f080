// Loader selection: the walk over a "|"-separated loader list, the ten default plug-in lists that
// the keyword "plugin" stands for, the selection flag words with which a plug-in keeps out of
// automatic selection, and the small lookups over the plug-in list. The walk is also what the
// file layer uses for its adapters (core/file_loaders.h), installed at start-up.
#include <strings.h>

#include <cstring>

#include "core/os/os.h"
#include "plugins/plug.h"
#include "vm/err/err_codes.h"

namespace {

// Turns a loader list into a sequence of answers: plug_InitLoaderSelection prepares a
// LoaderSelection, and plug_NextLoader then returns one loader kind per call until
// LOADER_EXHAUSTED. The position lives in the caller's selection, while the plug-ins to choose
// from come from g_defaultLists, one chain per capability. plug_AddDefaultPlugin fills those
// chains, and a loader list that names a loaded plug-in can add to them during the walk. Freeing a
// chain entry leaves the plug-in record it points to untouched.
constexpr const char *kDefaultLoaderList = "plugin|inbuilt|native";
constexpr size_t kTokenMax = 255;

// The capabilities with a default list, with the word of their selection flags.
struct DefaultListRow {
    uint32_t capability;
    uint32_t selectionWord;
};
// A row's position here is also its index in g_defaultLists. rowOf compares for equality, so a
// mask of two capabilities, or one without a row, has no default list.
constexpr DefaultListRow kDefaultLists[] = {
    {PLUGINCAPS_IMAGE, PLUGWORD_SELECT_IMAGE},
    {PLUGINCAPS_ANIM, PLUGWORD_SELECT_ANIM},
    {PLUGINCAPS_SOUND, PLUGWORD_SELECT_SOUND},
    {PLUGINCAPS_VIDEO, PLUGWORD_SELECT_VIDEO},
    {PLUGINCAPS_FILEADAPTER, PLUGWORD_SELECT_FILEADAPTER},
    {PLUGINCAPS_DIRADAPTER, PLUGWORD_SELECT_DIRADAPTER},
    {PLUGINCAPS_NETWORKADAPTER, PLUGWORD_SELECT_NETWORKADAPTER},
    {PLUGINCAPS_ICON, PLUGWORD_SELECT_ICON},
    {PLUGINCAPS_FONT, PLUGWORD_SELECT_FONT},
    {PLUGINCAPS_FILESYSADAPTER, PLUGWORD_SELECT_FILESYSADAPTER},
};
constexpr size_t kListCount = sizeof kDefaultLists / sizeof kDefaultLists[0];

PluginListEntry *g_defaultLists[kListCount] = {};  // main thread

const DefaultListRow *rowOf(uint32_t capability)
{
    for (const DefaultListRow &r : kDefaultLists)
        if (r.capability == capability)
            return &r;
    return nullptr;
}

// Gives the address of the head, not the first entry, so that callers can append to an empty chain
// or unlink its first entry. Null means the capability has no list.
PluginListEntry **headOf(uint32_t capability)
{
    const DefaultListRow *r = rowOf(capability);
    return r ? &g_defaultLists[r - kDefaultLists] : nullptr;
}

bool isDefaultToken(const char *text)
{
    return !text || !text[0] || strcasecmp(text, "default") == 0;
}

const char *moduleName(const PluginBase *base)
{
    return reinterpret_cast<const char *>(base->words[PLUGWORD_MODULENAME]);
}

PluginBase *baseOf(const PluginNode *node)
{
    return node->handle ? node->handle->base : nullptr;
}

bool inList(const PluginListEntry *e, const PluginBase *base)
{
    for (; e; e = e->next)
        if (e->base == base)
            return true;
    return false;
}

// A loader list names a loaded plug-in with the capability: it joins the default list, marked as
// one that joined only by being named, so that "plugin" alone keeps passing it by.
void addNamedPlugin(const LoaderSelection *sel, const char *token)
{
    PluginListEntry **head = headOf(sel->capability);
    if (!head)
        return;
    for (PluginNode *n = plug_PluginList; n; n = n->next) {
        PluginBase *b = baseOf(n);
        if (!b || b->words[PLUGWORD_DISABLED] || !moduleName(b) || strcasecmp(moduleName(b), token) != 0)
            continue;
        // The mark is set only when this call appended the entry. A plug-in that was in the list
        // before keeps its mark as it was, and one without the capability is left alone.
        if ((b->words[PLUGWORD_CAPABILITIES] & sel->capability) && !inList(*head, b) &&
            plug_ListAppend(head, b) == 0)
            b->words[PLUGWORD_NAMEDONLY] = 1;
        return;
    }
}

constexpr FileLoaderHost kFileLoaderHost = {
    plug_InitLoaderSelection,
    plug_NextLoader,
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names

int32_t plug_LoaderListAllows(const char *list, const char *loaderName, uint32_t flag)
{
    return file_LoaderListAllows(list, loaderName, flag);
}

const char *plug_GetLoaderName(uintptr_t loader)
{
    return file_LoaderName(loader);
}

int32_t plug_IsBuiltinLoaderName(const char *name)
{
    return isDefaultToken(name) || strcasecmp(name, "inbuilt") == 0 || strcasecmp(name, "native") == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// The walk

void plug_InitLoaderSelection(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t excludeMask)
{
    // Clears includeNamedOnly and resume too, so a caller that wants named-only plug-ins must set
    // the field after this call.
    std::memset(sel, 0, sizeof *sel);
    sel->capability = capability;
    sel->excludeMask = excludeMask;
    if (isDefaultToken(list)) {
        std::strcpy(sel->defaultList, kDefaultLoaderList);
        // The cursor points into the selection itself, so a copied LoaderSelection would go on
        // reading the original.
        sel->cursor = sel->defaultList;
    } else {
        // The list is not copied: the caller's string must outlive the walk.
        sel->cursor = list;
    }
}

uint32_t plug_SelectPlugin(LoaderSelection *sel, PluginListEntry *entry, const char *token)
{
    const DefaultListRow *row = rowOf(sel->capability);
    const bool named = !isDefaultToken(token);
    for (PluginListEntry *e = entry; e; e = e->next) {
        const PluginBase *b = e->base;
        if (!b || b->words[PLUGWORD_DISABLED])
            continue;
        // A plug-in whose selection flags meet the exclude mask is passed by, unless its
        // PLUGWORD_REQUIRED word is set.
        if (row && (b->words[row->selectionWord] & sel->excludeMask) && !b->words[PLUGWORD_REQUIRED])
            continue;
        const char *name = moduleName(b);
        if (!plug_LoaderListAllows(token, name, 1))
            continue;
        // A plug-in marked as named-only needs includeNamedOnly or a token that is no default word
        // and allows its name with flag 0.
        if (sel->includeNamedOnly || !b->words[PLUGWORD_NAMEDONLY] || (named && plug_LoaderListAllows(token, name, 0))) {
            sel->current = e;
            // Only the token "plugin" can yield several plug-ins, one per call; another token
            // stops at its first match. A null next entry simply means there is nothing to resume.
            if (token && strcasecmp(token, "plugin") == 0)
                sel->resume = e->next;
            return LOADER_PLUGIN;
        }
    }
    return LOADER_EXHAUSTED;
}

// With "plugin|inbuilt|native" and two matching plug-ins, successive calls give LOADER_PLUGIN
// twice, then LOADER_INBUILT, LOADER_NATIVE and LOADER_EXHAUSTED. The resume entry is a plain
// pointer into the default list, so that entry must not be removed between calls.
uint32_t plug_NextLoader(LoaderSelection *sel)
{
    if (PluginListEntry *from = sel->resume) {
        // Cleared before the search, which sets it again on a match; if nothing matches, the walk
        // goes on with the next token.
        sel->resume = nullptr;
        if (plug_SelectPlugin(sel, from, "plugin") == LOADER_PLUGIN)
            return LOADER_PLUGIN;
    }
    uint32_t result = LOADER_EXHAUSTED;
    while (result == LOADER_EXHAUSTED && !sel->atEnd && sel->cursor) {
        const char *bar = std::strchr(sel->cursor, '|');
        const size_t length = bar ? static_cast<size_t>(bar - sel->cursor) : std::strlen(sel->cursor);
        // Set before the token is handled, so the last token is still tried and the loop ends
        // after it.
        if (!bar)
            sel->atEnd = 1;
        char token[kTokenMax + 1];
        const size_t keep = length < kTokenMax ? length : kTokenMax;
        std::memcpy(token, sel->cursor, keep);
        token[keep] = 0;
        if (strcasecmp(token, "inbuilt") == 0) {
            result = LOADER_INBUILT;
        } else if (strcasecmp(token, "native") == 0) {
            result = LOADER_NATIVE;
        } else {
            // Must come before the selection below, which searches only the default list and would
            // miss a plug-in not yet on it.
            if (!isDefaultToken(token) && strcasecmp(token, "plugin") != 0)
                addNamedPlugin(sel, token);
            result = plug_SelectPlugin(sel, plug_GetDefaultList(sel->capability), token);
        }
        if (bar)
            sel->cursor = bar + 1;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Default lists

PluginListEntry *plug_GetDefaultList(uint32_t capability)
{
    PluginListEntry **head = headOf(capability);
    return head ? *head : nullptr;
}

int32_t plug_AddDefaultPlugin(PluginBase *base, uint32_t capability)
{
    PluginListEntry **head = headOf(capability);
    if (!head || !base)
        return ERR_WRONGUSAGE;
    return plug_ListAppend(head, base);
}

void plug_RemoveDefaultPlugin(PluginBase *base, uint32_t capability)
{
    PluginListEntry **head = headOf(capability);
    if (!head)
        return;
    // p stays in place after an unlink, so neighbouring entries for the same plug-in are removed
    // as well.
    for (PluginListEntry **p = head; *p;) {
        PluginListEntry *e = *p;
        if (e->base == base) {
            *p = e->next;
            os_Free(e);
        } else {
            p = &e->next;
        }
    }
}

int32_t plug_SetCapabilityFlags(PluginBase *base, uint32_t capability, uint32_t flags)
{
    if (const DefaultListRow *row = rowOf(capability); row && base)
        base->words[row->selectionWord] = flags;
    return 0;
}

int32_t plug_ListAppend(PluginListEntry **head, PluginBase *base)
{
    auto *e = static_cast<PluginListEntry *>(os_Alloc(sizeof(PluginListEntry), 1));
    if (!e)
        return ERR_MEM;
    e->base = base;
    // Appending at the end keeps the order of adding, which is the order in which the walk offers
    // plug-ins.
    while (*head)
        head = &(*head)->next;
    *head = e;
    return 0;
}

// For chains built entry by entry with plug_ListAppend. The result of plug_GetPluginList is one
// block and must not be passed here.
void plug_FreeList(PluginListEntry **head)
{
    while (PluginListEntry *e = *head) {
        *head = e->next;
        os_Free(e);
    }
}

void plug_FreeDefaultLists()
{
    for (PluginListEntry *&head : g_defaultLists)
        plug_FreeList(&head);
}

// ---------------------------------------------------------------------------------------------
// The plug-in list

PluginNode *plug_FindPluginNode(const PluginBase *base)
{
    // The test of base keeps a null argument from matching a node without a handle, whose baseOf
    // is null too.
    for (PluginNode *n = plug_PluginList; n; n = n->next)
        if (base && baseOf(n) == base)
            return n;
    return nullptr;
}

PluginListEntry *plug_GetPluginList()
{
    uint32_t count = 0;
    for (PluginNode *n = plug_PluginList; n; n = n->next)
        ++count;
    if (!count)
        return nullptr;
    // All entries share one allocation, so the caller frees the returned pointer once. An entry's
    // base is null where the node has no handle.
    auto *chain = static_cast<PluginListEntry *>(os_Alloc(count * static_cast<uint32_t>(sizeof(PluginListEntry)), 1));
    if (!chain)
        return nullptr;
    uint32_t i = 0;
    for (PluginNode *n = plug_PluginList; n; n = n->next, ++i) {
        chain[i].base = baseOf(n);
        chain[i].next = i + 1 < count ? &chain[i + 1] : nullptr;
    }
    return chain;
}

// ---------------------------------------------------------------------------------------------
// The file layer's walk

void plug_InstallFileLoaderHost()
{
    file_SetLoaderHost(&kFileLoaderHost);
}

void plug_RemoveFileLoaderHost()
{
    file_SetLoaderHost(nullptr);
}
