// The command-line tokeniser: arguments become option words, user arguments and the applet file.
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_options.h"
#include "core/player/plr_options_private.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

namespace {

// Includes the closing NUL, so at most 4095 characters of arguments fit.
constexpr size_t kLineSize = 4096;

// Arguments that are no options are quoted so that the blanks inside them survive tokenising.
// A line longer than the buffer is cut.
char *JoinArguments(int argc, char **argv)
{
    char *line = static_cast<char *>(os_Alloc(kLineSize, 1));
    if (!line)
        return nullptr;
    size_t used = 0;
    // Stops one byte short of the end, which keeps room for the NUL written after the loop.
    auto put = [&](const char *text) {
        while (*text && used + 1 < kLineSize)
            line[used++] = *text++;
    };
    for (int i = 1; i < argc && used + 1 < kLineSize; i++) {
        const char *arg = argv[i] ? argv[i] : "";
        if (i > 1)
            put(" ");
        // The arguments my app and -QUIET become "my app" -QUIET, with the quotes in the line. An
        // argument that starts with '-' stays bare so that the tokeniser sees it as an option.
        bool quote = arg[0] != '-';
        if (quote)
            put("\"");
        put(arg);
        if (quote)
            put("\"");
    }
    line[used] = 0;
    return line;
}

void NoteFailure(OptionFailure *failure, uint32_t id, const char *text)
{
    if (!failure)
        return;
    failure->optionId = id;
    failure->line = 0;
    util_StrCopy(failure->text, sizeof failure->text, text);
}

UserArg *AppendUserArg(PlayerContext *ctx, const char *name)
{
    UserArg *arg = static_cast<UserArg *>(os_Alloc(sizeof(UserArg), 1));
    if (!arg)
        return nullptr;
    arg->name = plropt::Dup(name);
    if (!arg->name) {
        os_Free(arg);
        return nullptr;
    }
    // Walking the links rather than the nodes lets an empty list and a filled one be handled
    // alike, and keeps the arguments in the order they were given.
    UserArg **tail = &ctx->userArgs;
    while (*tail)
        tail = &(*tail)->next;
    *tail = arg;
    return arg;
}

}  // namespace

int32_t plr_ParseCommandLine(int argc, char **argv, PlayerContext *ctx, OptionWord *optionValues,
                             uint32_t recognise, uint32_t appletOptional, char **line,
                             OptionFailure *failure)
{
    // Cleared before anything can fail, so the caller finds no stale words even when memory runs
    // out.
    std::memset(optionValues, 0, PLR_OPTION_WORDS * sizeof(OptionWord));
    char *buffer = JoinArguments(argc, argv);
    *line = buffer;
    if (!buffer)
        return ERR_MEM;

    // At most one of these two is set at a time. A dash word sets one of them or neither, and the
    // next plain or quoted token uses it up.
    const OptionRow *pendingOption = nullptr;  // a value option waiting for its value
    UserArg *pendingArg = nullptr;             // a user argument that may still take a value
    char *p = buffer;
    for (;;) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        if (*p == '-') {
            // A value option must be followed by its value, and a word starting with '-' counts as
            // the next option. A value such as -5 is therefore accepted only inside quotes.
            if (pendingOption) {
                NoteFailure(failure, pendingOption->id, pendingOption->name);
                return ERR_ARGS;
            }
            char *name = ++p;
            while (plropt::IsAsciiLetter(*p) || plropt::IsAsciiDigit(*p) || *p == '_')
                p++;
            // The character that ends the name is dropped, so "-NAME=value" works like "-NAME value".
            if (*p)
                *p++ = 0;
            pendingArg = nullptr;
            // With recognise 0 every dash word becomes a user argument, even one that names a
            // known option.
            const OptionRow *row = recognise ? plr_FindOption(name) : nullptr;
            if (row) {
                if (row->takesValue)
                    pendingOption = row;
                else
                    optionValues[row->id] = 1;
            } else {
                pendingArg = AppendUserArg(ctx, name);
                if (!pendingArg)
                    return ERR_MEM;
            }
            continue;
        }

        char *token;
        if (*p == '"') {
            token = ++p;
            // There is no escape character: the next quote ends the token, and blanks before it
            // belong to the token.
            char *close = std::strchr(p, '"');
            if (!close) {
                NoteFailure(failure, pendingOption ? pendingOption->id : 0, token);
                return ERR_ARGS;
            }
            *close = 0;
            p = close + 1;
        } else {
            token = p;
            while (*p && *p != ' ')
                p++;
            // The blank becomes the token's NUL and is stepped over. At the end of the line p
            // stays on the final NUL, so that the outer loop stops.
            if (*p)
                *p++ = 0;
        }

        // Order of claims on a token: a waiting option, then a waiting user argument, then the
        // applet. In "-foo app", with foo unknown, app becomes the value of foo and not the
        // applet.
        if (pendingOption) {
            optionValues[pendingOption->id] = reinterpret_cast<OptionWord>(token);
            pendingOption = nullptr;
        } else if (pendingArg) {
            // Copied, unlike an option value, so user arguments do not depend on the line buffer.
            pendingArg->value = plropt::Dup(token);
            if (!pendingArg->value)
                return ERR_MEM;
            pendingArg = nullptr;
        } else if (!optionValues[0]) {
            optionValues[0] = reinterpret_cast<OptionWord>(token);
        }
        // Any later plain word is dropped.
    }

    // The line ended while a value option was still waiting.
    if (pendingOption) {
        NoteFailure(failure, pendingOption->id, pendingOption->name);
        return ERR_ARGS;
    }
    if (appletOptional)
        return 0;
    const char *applet = plr_OptionText(optionValues, 0);
    if (!applet) {
        NoteFailure(failure, 0, "");
        return ERR_CONFIG;
    }
    util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, applet);
    util_StrCopy(ctx->appletArg, sizeof ctx->appletArg, applet);
    os_GetFullPath(applet, ctx->appletArgFullPath, sizeof ctx->appletArgFullPath);
    return 0;
}
