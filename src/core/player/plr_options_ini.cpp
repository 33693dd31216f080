// The .ini file beside a joined applet: KEY = VALUE lines that set options or add user arguments.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/file.h"
#include "core/player/plr_options.h"
#include "core/os/os.h"
#include "core/player/plr_options_private.h"
#include "core/util/util.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

// A key of exactly 127 characters is still accepted.
constexpr size_t kMaxKey = 127;

bool IsKeyChar(unsigned char c)
{
    return plropt::IsAsciiLetter(c) || plropt::IsAsciiDigit(c) || c == '_';
}

// "true", "yes", "on" or a non-zero decimal integer.
bool IsTrue(const char *v)
{
    if (plropt::EqualNoCase(v, "true") || plropt::EqualNoCase(v, "yes") || plropt::EqualNoCase(v, "on"))
        return true;
    // An optional sign and then digits up to the end of the text: "-1" and "010" are true, while
    // "00", "" and "1x" are false.
    const char *q = v;
    if (*q == '-' || *q == '+')
        q++;
    if (!plropt::IsAsciiDigit(*q))
        return false;
    bool nonZero = false;
    for (; plropt::IsAsciiDigit(*q); q++)
        nonZero |= *q != '0';
    return !*q && nonZero;
}

int32_t SyntaxError(OptionFailure *failure, uint32_t line, const char *entry)
{
    if (failure) {
        failure->optionId = 0;
        failure->line = line;
        // The entry still runs on into the rest of the file, so it is cut at the end of its line
        // and then to the size of the record.
        size_t n = std::strcspn(entry, "\r\n");
        if (n >= sizeof failure->text)
            n = sizeof failure->text - 1;
        std::memcpy(failure->text, entry, n);
        failure->text[n] = 0;
    }
    return ERR_INISYNTAX;
}

int32_t AddUserArg(PlayerContext *ctx, const char *name, const char *value)
{
    UserArg *arg = static_cast<UserArg *>(os_Alloc(sizeof(UserArg), 1));
    if (!arg)
        return ERR_MEM;
    arg->name = plropt::Dup(name);
    arg->value = plropt::Dup(value);
    // The argument joins the list only when both copies exist, so the list never holds a
    // half-filled node from here.
    if (!arg->name || !arg->value) {
        os_Free(arg->name);
        os_Free(arg->value);
        os_Free(arg);
        return ERR_MEM;
    }
    UserArg **tail = &ctx->userArgs;
    while (*tail)
        tail = &(*tail)->next;
    *tail = arg;
    return 0;
}

}  // namespace

void plr_GetIniPath(const char *appletPath, char *out, uint32_t size)
{
    util_StrCopy(out, size, appletPath);
    // The file part ends at the last '/', '\\' or ':', as everywhere else in the file layer.
    char *file = out + (file_FilePart(out) - out);
    // Searching from the file part keeps a dot in a folder name from counting: "/a.b/app" becomes
    // "/a.b/app.ini", and "/a.b/app.x" gives the same path.
    char *dot = std::strrchr(file, '.');
    if (dot)
        *dot = 0;
    util_StrCat(out, size, ".ini");
}

int32_t plr_ParseIniText(char *text, OptionWord *optionValues, PlayerContext *ctx, OptionFailure *failure)
{
    char *p = text;
    uint32_t line = 1;
    for (;;) {
        // Newlines are counted here and where an unquoted value swallows its own, so that line
        // matches the entry being read.
        while (*p == '\r' || *p == '\n' || *p == '\t' || *p == ' ') {
            if (*p == '\n')
                line++;
            p++;
        }
        if (!*p)
            break;
        // Section headers are skipped just like comments, so the same key under two headers is the
        // same option. The newline is left for the loop above to count.
        if (*p == '#' || *p == '[') {
            while (*p && *p != '\n')
                p++;
            continue;
        }

        char *entry = p;
        if (!plropt::IsAsciiLetter(*p))
            return SyntaxError(failure, line, entry);
        char *key = p;
        while (IsKeyChar(*p))
            p++;
        char *keyEnd = p;
        if (static_cast<size_t>(keyEnd - key) > kMaxKey)
            return SyntaxError(failure, line, entry);
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p != '=')
            return SyntaxError(failure, line, entry);
        p++;
        while (*p == ' ' || *p == '\t')
            p++;

        char *value;
        if (*p == '"') {
            value = ++p;
            // A quoted value must close on its own line. Blanks inside the quotes are kept, and
            // whatever follows the closing quote is read as a new entry.
            while (*p && *p != '"' && *p != '\r' && *p != '\n')
                p++;
            if (*p != '"')
                return SyntaxError(failure, line, entry);
            *p++ = 0;
        } else {
            value = p;
            while (*p && *p != '\r' && *p != '\n')
                p++;
            char *end = p;
            // Trailing blanks are trimmed but a '#' is kept, since comments are recognised only
            // where an entry could start.
            while (end > value && (end[-1] == ' ' || end[-1] == '\t'))
                end--;
            // Count the newline and step past it before the NUL is written. Without trailing
            // blanks the NUL lands on that very character, and p would then see the end of the
            // text and stop early.
            if (*p == '\n')
                line++;
            if (*p)
                p++;
            *end = 0;
        }
        *keyEnd = 0;

        // The key is ended only after the whole entry has parsed, so a syntax error can still show
        // the line uncut.
        const OptionRow *row = plr_FindOption(key);
        if (row) {
            // A value replaces one from the command line, and a later line replaces an earlier
            // one. Unknown keys are appended as user arguments each time instead.
            if (row->takesValue)
                optionValues[row->id] = reinterpret_cast<OptionWord>(value);
            else
                optionValues[row->id] = IsTrue(value) ? 1 : 0;  // also clears a command-line flag
        } else if (int32_t err = AddUserArg(ctx, key, value)) {
            return err;
        }
    }
    return 0;
}

int32_t plr_ReadIniFile(const char *path, OptionWord *optionValues, PlayerContext *ctx, char **text,
                        OptionFailure *failure)
{
    *text = nullptr;
    char *buffer = nullptr;
    size_t size = 0;
    if (int32_t err = plropt::ReadWholeFile(path, &buffer, &size))
        return err;
    if (!buffer)
        return 0;

    static const char kBom[] = "\xEF\xBB\xBF";
    // Moving size - 2 bytes takes the text and its NUL: with size 10, seven characters and the NUL
    // make 8.
    if (size > 2 && std::memcmp(buffer, kBom, 3) == 0) {
        // Text that is not valid UTF-8 is taken as Latin-1 and converted into a new buffer, which
        // replaces the one read.
        std::memmove(buffer, buffer + 3, size - 2);  // with the closing NUL
    } else if (!chr_Utf8Validate(buffer, static_cast<uint32_t>(std::strlen(buffer)), nullptr)) {
        char *converted = chr_Latin1ToUtf8Dup(buffer, 0);
        os_Free(buffer);
        if (!converted)
            return ERR_TEXTCONVERT;
        buffer = converted;
    }
    *text = buffer;
    // *text is already set at this point, so the caller can release the buffer even when parsing
    // fails.
    return plr_ParseIniText(buffer, optionValues, ctx, failure);
}
