// Requiring a plug-in (LoadPlugin and the applet's declared plug-ins): found by module name or
// loaded, its version checked, its library registered, its RequirePlugin entry point called
// once. Nothing else lives in this file, so that a test program can put its own in its place.
#include "plugins/plug_require.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/files/file.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "plugins/plug_api.h"
#include "plugins/plug_manager.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// The line break before the first plug-in that a request loads, once per run.
bool g_lineBroken = false;

// Matches the name the plug-in gives itself, not its file name, so a plug-in loaded from
// "_foo.mvp" is found as "foo" if that is its module name. Nodes without a base or a name are
// passed over.
PluginNode *findByModule(const char *module)
{
    for (PluginNode *n = plug_PluginList; n; n = n->next) {
        const PluginBase *base = n->handle ? n->handle->base : nullptr;
        const char *name = base ? reinterpret_cast<const char *>(base->words[PLUGWORD_MODULENAME]) : nullptr;
        if (name && chr_StrCaseCmp(name, module) == 0)
            return n;
    }
    return nullptr;
}

// Gives the value to return for an unmet requirement. Under TOLERATE that is 0, so callers can
// return it directly. Otherwise the error text gets "foo.mvp 2.1", or just "foo.mvp" when no
// version was asked for.
int32_t requirementError(const char *module, int32_t version, int32_t revision, uint32_t flags)
{
    if (flags & PLUGLOAD_TOLERATE)
        return 0;
    char file[300];
    util_StrCopy(file, sizeof file, module);
    util_StrCat(file, sizeof file, ".mvp");
    char argument[400];
    if (version == 0 && revision == 0)
        util_StrCopy(argument, sizeof argument, file);
    else
        std::snprintf(argument, sizeof argument, "%s %d.%d", file, version, revision);
    err_SetStringArg(argument);
    return ERR_REQUIREPLUGIN;
}

}  // namespace

int32_t plug_RequirePlugin(VMState *L, PlayerContext *, const char *name, int32_t version, int32_t revision,
                           uint32_t flags, UserTag *userTags, uint32_t *result)
{
    if (result)
        *result = 0;
    char module[256];
    // Reduces the request to a module name: "dir/Foo.MVP" becomes "Foo". The load further down
    // still gets the full name, so a path is kept.
    util_StrCopy(module, sizeof module, file_FilePart(name ? name : ""));
    const size_t length = std::strlen(module);
    if (length >= 4 && strcasecmp(module + length - 4, ".mvp") == 0)
        module[length - 4] = 0;

    PluginNode *node = findByModule(module);
    if (!node) {
        // Both bits must be set. IFLOADED alone still tries to load and only forgives a failure.
        if ((flags & (PLUGLOAD_IFLOADED | PLUGLOAD_APPLET)) == (PLUGLOAD_IFLOADED | PLUGLOAD_APPLET))
            return 0;
        if (flags & PLUGLOAD_NOLOAD)
            return requirementError(module, version, revision, flags);
        if (!g_lineBroken) {
            g_lineBroken = true;
            plr_PrintProgress("\n", nullptr, 0);
        }
        // The loader's own error is not passed on: it becomes 0 or the requirement error.
        if (plug_LoadPlugin(L, name, flags, &node)) {
            plr_PrintFailed();
            if (flags & PLUGLOAD_IFLOADED)
                return 0;
            return requirementError(module, version, revision, flags);
        }
        flags |= PLUGLOAD_JUSTLOADED;
    }

    PluginBase *base = node->handle->base;
    const auto have = int32_t(intptr_t(base->words[PLUGWORD_VERSION]));
    const auto haveRevision = int32_t(intptr_t(base->words[PLUGWORD_REVISION]));
    // The revision counts only between equal versions. For a request of 2.5, a plug-in 2.3 is too
    // old and 3.0 is accepted.
    if (have < version || (have == version && haveRevision < revision))
        return requirementError(module, version, revision, flags);

    if (node->capabilities & PLUGINCAPS_LIBRARY) {
        int32_t err = 0;
        // A deferred library was left alone by plug_LoadPlugin and is registered here, with its
        // constants. Any other library needs this only if it was loaded earlier, perhaps with
        // fewer flags; plug_RegisterLibrary skips the steps already done.
        if (base->words[PLUGWORD_EXTENSIONS + 1] & MVP_LIBEXT_DEFERRED) {
            flags |= PLUGLOAD_CONSTANTS;
            err = plug_RegisterLibrary(L, node, flags);
        } else if (!(flags & PLUGLOAD_JUSTLOADED)) {
            err = plug_RegisterLibrary(L, node, flags);
        }
        if (err)
            return err;
    }
    if (flags & PLUGLOAD_NOREQUIRECALL)
        return 0;
    if (!(node->capabilities & PLUGINCAPS_REQUIRE))
        return 0;
    if (flags & PLUGLOAD_SKIPREQUIRE)
        return 0;
    if ((flags & PLUGLOAD_NOLOAD) && !(node->capabilities & (PLUGINCAPS_FILEADAPTER | PLUGINCAPS_DIRADAPTER)))
        return 0;
    if (node->required)
        return 0;
    // At most two entries are filled, so the last one stays zero.
    MvpTag tags[3] = {};
    int i = 0;
    if (result)
        tags[i++] = {MVP_REQUIRETAG_RESULT, reinterpret_cast<uintptr_t>(result)};
    if (userTags)
        tags[i++] = {MVP_REQUIRETAG_USERTAGS, reinterpret_cast<uintptr_t>(userTags)};
    const auto require = reinterpret_cast<PluginRequireFn>(base->words[PLUGWORD_REQUIREPLUGIN]);
    const int32_t answer = require ? require(L, version, revision, 0, tags) : 0;
    // Marked after the call whatever the answer was, so a plug-in that reports an error is not
    // asked again.
    node->required = 1;
    base->words[PLUGWORD_REQUIRED] = 1;
    return answer;
}
