// Option lookup, the lists made from option values, and the helpers the option sources share.
#include "core/player/plr_options.h"

#include <cstring>

#include "core/os/os.h"
#include "core/player/plr_options_private.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

PlayerGlobals plr_Globals = {nullptr, 0, 0, 0, 0, 0, -1};

const OptionRow *plr_FindOption(const char *name)
{
    // The scan takes the first row whose name matches, so a second row with the same name would
    // never be reached.
    for (const OptionRow &row : plr_OptionTable)
        if (plropt::EqualNoCase(row.name, name))
            return &row;
    return nullptr;
}

void plr_FreeOptionText(char *text)
{
    os_Free(text);
}

void plr_FreeUserArgs(PlayerContext *ctx)
{
    UserArg *arg = ctx->userArgs;
    while (arg) {
        // The link is read before the node that holds it is released.
        UserArg *next = arg->next;
        os_Free(arg->name);
        os_Free(arg->value);
        os_Free(arg);
        arg = next;
    }
    ctx->userArgs = nullptr;
}

void plr_FreeOptionLists(PlayerContext *ctx)
{
    os_Free(ctx->requirePluginsList);
    os_Free(ctx->requireTags);
    os_Free(ctx->skipPluginsList);
    // Applying options frees the old list before it stores a new one, so a stale pointer left here
    // would be freed twice.
    ctx->requirePluginsList = nullptr;
    ctx->requireTags = nullptr;
    ctx->skipPluginsList = nullptr;
}

char *util_SplitBarList(const char *text)
{
    size_t n = std::strlen(text);
    // Two bytes more than the text: "a|b" takes five, a NUL b NUL NUL, and an empty text gives
    // just the two NULs.
    char *list = static_cast<char *>(os_Alloc(static_cast<uint32_t>(n + 2), 1));
    if (!list)
        return nullptr;
    for (size_t i = 0; i < n; i++)
        list[i] = text[i] == '|' ? 0 : text[i];
    return list;  // zero-filled, so both closing NULs are there
}
