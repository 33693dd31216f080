// The library registry and the user-defined error texts.
#include "core/player/plr_libregistry.h"

#include <cstring>
#include <new>

#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

namespace {

// Main-thread state, filled at start-up (and by plug-ins), freed at shutdown.
struct LibraryRegistry {
    // Both lists hang on one head pointer and are walked through next until null. A null head is
    // the ordinary empty list, so lookups before start-up just find nothing.
    LibraryRegistryEntry *first = nullptr;
    StringNode *userErrors = nullptr;
};
LibraryRegistry registry;

}  // namespace

int32_t plr_RegisterLibraryName(CommandRow *commands, const char *name)
{
    void *mem = os_Alloc(sizeof(LibraryRegistryEntry), 1);
    if (!mem)
        return ERR_MEM;
    // The braces zero the new entry, so its next is null and ends the list that it joins.
    auto *entry = new (mem) LibraryRegistryEntry{};
    entry->commands = commands;
    util_StrCopy(entry->name, sizeof entry->name, name ? name : "");
    // Walking the address of each link makes an empty list and a filled one the same case: the
    // final assignment writes either the head or the last entry's next.
    LibraryRegistryEntry **link = &registry.first;
    while (*link)
        link = &(*link)->next;
    *link = entry;
    return ERR_NONE;
}

void plr_FreeLibraryRegistry()
{
    registry.first = static_cast<LibraryRegistryEntry *>(util_FreeList(registry.first));
    registry.userErrors = static_cast<StringNode *>(util_FreeList(registry.userErrors));
}

const LibraryRegistryEntry *plr_GetLibraryRegistry()
{
    return registry.first;
}

const char *plr_FindLibraryName(const CommandRow *commands)
{
    // Tables are matched by address, not content, so two empty tables still give different names.
    for (const LibraryRegistryEntry *e = registry.first; e; e = e->next)
        if (e->commands == commands)
            return e->name;
    return nullptr;
}

int32_t err_RegisterUserError(const char *text)
{
    // The number of texts already stored becomes the new text's position: with two stored, the
    // third gets ERR_FIRSTUSER + 2.
    int32_t n = 0;
    for (const StringNode *s = registry.userErrors; s; s = s->next)
        ++n;
    int32_t rc = util_AddStringNode(&registry.userErrors, text ? text : "");
    if (rc != ERR_NONE)
        return rc;
    return ERR_FIRSTUSER + n;
}

const char *plr_GetUserErrorText(int32_t code)
{
    if (code < ERR_FIRSTUSER)
        return nullptr;
    // A code is a position in the list, so texts must never be reordered or removed singly.
    // ERR_FIRSTUSER + 2 steps past two nodes and returns the third; a code beyond the last text
    // runs off the list and gives null.
    int32_t n = code - ERR_FIRSTUSER;
    for (const StringNode *s = registry.userErrors; s; s = s->next, --n)
        if (n == 0)
            return s->text;
    return nullptr;
}
