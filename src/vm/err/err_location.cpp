// Where an error happened: the walk over the running calls that fills the error location, and
// the file and line as the user sees them. The levels, sources, lines and names come from the
// VM's debug information (vm_GetStack / vm_GetInfo), so an error names a function exactly as the
// call trace and the debug hook do.
#include <string.h>

#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/vm_const.h"

namespace {

void err_Copy(char *out, size_t size, const char *text)
{
    size_t n = strlen(text);
    if (n > size - 1)
        n = size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

bool err_IsApplet(const char *script)
{
    return script && strcmp(script, ":none:") == 0;
}

// The first include record of the current source whose lines hold the current line.
bool err_FindIncludeRecord(VMState *L, ErrIncludeRecord *found)
{
    const char *source = err_words.currentSource;
    if (strcmp(source, "?") == 0)
        source = "";
    int32_t line = vm_Words().currentLine;
    ErrIncludeRecord r;
    for (const void *h = err_Services().nextIncludeRecord(L, nullptr, &r); h;
         h = err_Services().nextIncludeRecord(L, h, &r)) {
        if (r.chunkName && strcmp(r.chunkName, source) == 0 && r.firstLine <= line && line <= r.lastLine) {
            *found = r;
            return true;
        }
    }
    return false;
}

} // namespace

void err_RecordLocation(VMState *L)
{
    bool sourceCopied = false;
    DebugRecord info;
    for (int level = 0; vm_GetStack(L, level, &info); level++) {
        bool wantName = strcmp(err_words.currentFunction, "----") == 0;
        vm_GetInfo(L, wantName ? "Sln" : "Sl", &info);
        if (!sourceCopied && info.source[0] != '=' && info.source[0] != '?') {
            err_Copy(err_words.currentSource, sizeof err_words.currentSource, info.source);
            sourceCopied = true;
        }
        if (wantName) {
            if (strcmp(info.what, "C") == 0) {
                if (info.name) {
                    const char *spelling = err_Services().findCommandName(info.name);
                    err_Copy(err_words.currentFunction, sizeof err_words.currentFunction,
                             spelling ? spelling : info.name);
                }
            } else if (info.namewhat[0] == '\0') {
                // The main chunk, and a call that a tail call replaced.
                err_Copy(err_words.currentFunction, sizeof err_words.currentFunction, "<<unnamed>>");
            } else {
                err_Copy(err_words.currentFunction, sizeof err_words.currentFunction,
                         info.name ? info.name : "anonymous");
            }
        }
        if (level == 1 && vm_Words().currentLine == -1)
            vm_Words().currentLine = info.currentLine;
    }
}

const char *err_GetCurrentFile(VMState *L)
{
    const char *script = vm_GetRegistryString(L, "script");
    if (script == nullptr)
        return "---";
    if (!err_IsApplet(script))
        return script;
    ErrIncludeRecord r;
    if (err_FindIncludeRecord(L, &r) && r.sourceFile)
        return r.sourceFile;
    return "---";
}

int32_t err_GetCurrentLine(VMState *L)
{
    const char *script = vm_GetRegistryString(L, "script");
    int32_t line = vm_Words().currentLine;
    if (err_IsApplet(script)) {
        ErrIncludeRecord r;
        if (!err_FindIncludeRecord(L, &r))
            return -1;
        return line + r.sourceFirstLine + 1 - r.firstLine;
    }
    double begin = vm_GetRegistryNumber(L, "beginline");
    int32_t beginLine = begin >= -2147483648.0 && begin < 2147483648.0 ? int32_t(begin) : 0;
    int32_t result = line + 1 - beginLine;
    if (script) {
        ErrIncludeRecord r;
        for (const void *h = err_Services().nextIncludeRecord(L, nullptr, &r); h;
             h = err_Services().nextIncludeRecord(L, h, &r))
            if (r.sourceFile && chr_StrCaseCmp(r.sourceFile, script) == 0)
                result += r.lastLine - r.firstLine;
    }
    return result;
}
