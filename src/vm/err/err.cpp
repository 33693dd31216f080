// The error system: services, texts of codes, formatting, the error requester and raising.
#include "vm/err/err.h"

#include <stdio.h>
#include <string.h>

#include "vm/vm_do.h"

ErrorWords err_words = {{0}, 0, {'?', 0}, {'-', '-', '-', '-', 0}};

namespace {

// The run tags the error system reads (their numbers in the player core's tag lists).
constexpr uint32_t kTagErrorTrap = 3;
constexpr uint32_t kTagExitOnError = 4;
constexpr uint32_t kTagLineInfo = 5;

constexpr int32_t kMsgNone = 0;
constexpr int32_t kMsgUnknown = 91;
constexpr int32_t kMsgCurrentLine = 92;
constexpr int32_t kMsgFile = 194;
constexpr int32_t kMsgInFunction = 280;

const char kChunkPrefix[] = ":::chunk";
constexpr size_t kChunkPrefixLen = sizeof kChunkPrefix - 1;

// ---- default services ----

uint32_t err_DefaultGetRunTag(uint32_t tag)
{
    return tag == kTagExitOnError ? 1u : 0u;
}

const char *err_DefaultGetUserErrorText(int32_t)
{
    return nullptr;
}

const char *err_DefaultFindCommandName(const char *)
{
    return nullptr;
}

// The text forms only: prefix, a ':' before the '*', then the source up to the next '?'.
int32_t err_DefaultParseChunkName(const char *name, void **memory, uint32_t *offset, uint32_t *size, char *source,
                                  int32_t sourceSize, char *enclosing, int32_t enclosingSize, char *extension,
                                  int32_t extensionSize, MemoryFile **registered)
{
    (void)memory;
    (void)offset;
    (void)size;
    (void)registered;
    if (strncmp(name, kChunkPrefix, kChunkPrefixLen) != 0)
        return 0;
    const char *star = strchr(name + kChunkPrefixLen, '*');
    const char *colon = strchr(name + kChunkPrefixLen, ':');
    if (!star || !colon || colon > star)
        return 0;
    const char *question = strchr(star + 1, '?');
    if (!question)
        return 0;
    size_t n = size_t(question - (star + 1));
    if (source) {
        if (sourceSize <= 0 || n >= size_t(sourceSize))
            return 0;
        memcpy(source, star + 1, n);
        source[n] = '\0';
    }
    if (enclosing) {
        size_t e = strlen(question + 1);
        if (enclosingSize <= 0 || e >= size_t(enclosingSize))
            return 0;
        memcpy(enclosing, question + 1, e + 1);
    }
    if (extension && extensionSize > 0)
        extension[0] = '\0';
    return 1;
}

const char *err_DefaultFilePartEx(const char *name)
{
    static char chunkSource[1024];
    if (!name || strlen(name) < 2)
        return name;
    if (strncmp(name, kChunkPrefix, kChunkPrefixLen) == 0) {
        if (!err_DefaultParseChunkName(name, nullptr, nullptr, nullptr, chunkSource, sizeof chunkSource, nullptr, 0,
                                       nullptr, 0, nullptr))
            return name;
        name = chunkSource;
    }
    const char *slash = strrchr(name, '/');
    const char *back = strrchr(name, '\\');
    const char *last = slash > back ? slash : back;
    if (last)
        return last + 1;
    const char *colon = strchr(name, ':');
    return colon ? colon + 1 : name;
}

int32_t err_DefaultSystemRequest(VMState *, DisplayRecord *, const char *, const char *text, const char *, int32_t,
                                 uint32_t, int32_t *choice)
{
    fputs(text ? text : "", stderr);
    fputc('\n', stderr);
    fflush(stderr);
    if (choice)
        *choice = 0;
    return 0;
}

const void *err_DefaultNextIncludeRecord(VMState *, const void *, ErrIncludeRecord *)
{
    return nullptr;
}

const ErrorServices kDefaultServices = {
    err_DefaultGetRunTag,  err_DefaultGetUserErrorText, err_DefaultFindCommandName, err_DefaultFilePartEx,
    err_DefaultParseChunkName, err_DefaultSystemRequest, err_DefaultNextIncludeRecord,
};

ErrorServices err_services = kDefaultServices;

// ---- bounded output ----

struct TextOut {
    char *p;
    uint32_t left;  // room for characters, the terminator not counted

    void put(const char *s, size_t n)
    {
        if (n > left)
            n = left;
        memcpy(p, s, n);
        p += n;
        left -= uint32_t(n);
    }
    void put(const char *s) { put(s, strlen(s)); }
};

enum class TextKind {
    Table,       // a text of the message table: formatted, "%%" reads as one "%", when it holds "%s" or "%d"
    UserText,    // defined by a script or plug-in: only "%s" and "%d" mean anything
    ErrorString, // the string argument itself: only "%d" is filled, "%s" would repeat the text
};

// Fills the placeholders of a message without ever handing the text to printf as a format.
void err_FormatText(char *buffer, uint32_t size, const char *text, TextKind kind, const char *stringArg,
                    int32_t numberArg)
{
    TextOut out{buffer, size - 1};
    for (const char *s = text; *s;) {
        const char *percent = strchr(s, '%');
        if (percent == nullptr) {
            out.put(s);
            break;
        }
        out.put(s, size_t(percent - s));
        char next = percent[1];
        if (next == 's' && kind != TextKind::ErrorString) {
            out.put(stringArg);
            s = percent + 2;
        } else if (next == 'd') {
            char number[16];
            snprintf(number, sizeof number, "%d", int(numberArg));
            out.put(number);
            s = percent + 2;
        } else if (next == '%' && kind == TextKind::Table) {
            out.put("%", 1);
            s = percent + 2;
        } else if (next != '\0' && kind != TextKind::Table) {
            // A sequence that is no placeholder stays whole, so its second character is never
            // read as the start of one ("%%d" is not "%" followed by a number).
            out.put(percent, 2);
            s = percent + 2;
        } else {
            out.put("%", 1);
            s = percent + 1;
        }
    }
    *out.p = '\0';
}

bool err_UsesFilePart(int32_t code)
{
    switch (code) {
    case 1044: case 1045: case 1065: case 1170: case 1356: case 1357: case 1358:
    case 1403: case 1450: case 1574: case 1611: case 1643:
        return true;
    default:
        return false;
    }
}

const char *err_TableText(int32_t code)
{
    for (unsigned i = 0; i < err_MessageCount; i++)
        if (err_MessageTable[i].errorCode == code) {
            const char *text = err_GetMessage(err_MessageTable[i].messageId);
            return text ? text : err_GetMessage(kMsgUnknown);
        }
    return err_GetMessage(kMsgUnknown);
}

// The text may lie inside out (a part of the string argument stored again).
void err_CopyBounded(char *out, size_t size, const char *text)
{
    size_t n = strlen(text);
    if (n > size - 1)
        n = size - 1;
    memmove(out, text, n);
    out[n] = '\0';
}

} // namespace

void err_SetServices(const ErrorServices *services)
{
    err_services = kDefaultServices;
    if (services == nullptr)
        return;
    if (services->getRunTag)
        err_services.getRunTag = services->getRunTag;
    if (services->getUserErrorText)
        err_services.getUserErrorText = services->getUserErrorText;
    if (services->findCommandName)
        err_services.findCommandName = services->findCommandName;
    if (services->filePartEx)
        err_services.filePartEx = services->filePartEx;
    if (services->parseChunkName)
        err_services.parseChunkName = services->parseChunkName;
    if (services->systemRequest)
        err_services.systemRequest = services->systemRequest;
    if (services->nextIncludeRecord)
        err_services.nextIncludeRecord = services->nextIncludeRecord;
}

const ErrorServices &err_Services()
{
    return err_services;
}

const char *err_GetMessage(int32_t messageId)
{
    for (unsigned i = 0; i < err_MessageCount; i++)
        if (err_MessageTable[i].messageId == messageId)
            return err_MessageTable[i].text;
    return nullptr;
}

void err_SetStringArg(const char *text)
{
    err_CopyBounded(err_words.stringArg, sizeof err_words.stringArg, text ? text : "");
}

void err_SetNumberArg(int32_t number)
{
    err_words.numberArg = number;
}

void err_GetErrorText(int32_t code, char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    const char *text;
    TextKind kind = TextKind::Table;
    if (code == ERR_OPENFONT || code == ERR_ERRORCALLED) {
        text = err_words.stringArg;
        kind = TextKind::ErrorString;
    } else if (code == 0) {
        text = err_GetMessage(kMsgNone);
    } else if (code < 1000) {
        text = err_GetMessage(kMsgUnknown);
    } else if (code < ERR_FIRSTUSER) {
        text = err_TableText(code);
    } else {
        text = err_services.getUserErrorText(code);
        if (text)
            kind = TextKind::UserText;
        else
            text = err_GetMessage(kMsgUnknown);
    }

    const char *stringArg = err_words.stringArg;
    if (kind != TextKind::ErrorString && strstr(text, "%s")) {
        if (strncmp(err_words.stringArg, kChunkPrefix, kChunkPrefixLen) == 0) {
            // The chunk name gives way, in the argument itself, to the name of the file it stands for.
            char source[ERRWORDS_ARGSIZE];
            const char *part = "unknown";
            if (err_services.parseChunkName(err_words.stringArg, nullptr, nullptr, nullptr, source, sizeof source,
                                            nullptr, 0, nullptr, 0, nullptr))
                part = err_services.filePartEx(source);
            char copy[ERRWORDS_ARGSIZE];
            err_CopyBounded(copy, sizeof copy, part ? part : "unknown");
            err_SetStringArg(copy);
        } else if (err_UsesFilePart(code)) {
            stringArg = err_services.filePartEx(err_words.stringArg);
            if (stringArg == nullptr)
                stringArg = err_words.stringArg;
        }
    }
    // A table text without a placeholder is not formatted at all: it is shown exactly as the
    // table holds it, "%%" included.
    if (kind == TextKind::Table && !strstr(text, "%s") && !strstr(text, "%d")) {
        err_CopyBounded(buffer, size, text);
        return;
    }
    // The text may be the string argument itself; format from a copy.
    char textCopy[ERRWORDS_ARGSIZE];
    if (text == err_words.stringArg) {
        err_CopyBounded(textCopy, sizeof textCopy, text);
        text = textCopy;
    }
    err_FormatText(buffer, size, text, kind, stringArg, err_words.numberArg);
}

char *err_FormatError(VMState *L, int32_t code, char *buffer, uint32_t size, const char **file, int32_t *line)
{
    err_GetErrorText(code, buffer, size);
    if (file || line) {
        bool lineInfo = err_services.getRunTag(kTagLineInfo) != 0;
        if (file)
            *file = lineInfo ? err_GetCurrentFile(L) : nullptr;
        if (line)
            *line = lineInfo ? err_GetCurrentLine(L) : 0;
    }
    return buffer;
}

void err_ResetLocation()
{
    strcpy(err_words.currentFunction, "----");
    vm_Words().currentLine = -1;
}

int32_t err_ShowErrorRequester(VMState *L, const char *text, int32_t plain, int32_t kind)
{
    if (text == nullptr)
        text = "";
    char body[1024];
    if (plain || err_services.getRunTag(kTagLineInfo) == 0) {
        err_CopyBounded(body, sizeof body, text);
    } else {
        const char *file = err_services.filePartEx(err_GetCurrentFile(L));
        int32_t line = err_GetCurrentLine(L);
        // Our own format; the texts go in as arguments only. snprintf cuts at 1023 characters.
        if (strcmp(err_words.currentFunction, "----") != 0)
            snprintf(body, sizeof body, "%s\n%s: %s (%s: %d - %s: %s)", text, err_GetMessage(kMsgFile),
                     file ? file : "", err_GetMessage(kMsgCurrentLine), int(line), err_GetMessage(kMsgInFunction),
                     err_words.currentFunction);
        else
            snprintf(body, sizeof body, "%s\n%s: %s (%s: %d)", text, err_GetMessage(kMsgFile), file ? file : "",
                     err_GetMessage(kMsgCurrentLine), int(line));
    }
    int32_t choice = 0;
    return err_services.systemRequest(L, nullptr, "MarivellePlayer", body, nullptr, kind, 0, &choice);
}

int32_t err_Raise(VMState *L, int32_t code)
{
    VMProcessWords &w = vm_Words();
    w.lastErrorCode = code;
    bool exitOnError = err_services.getRunTag(kTagExitOnError) != 0;
    if (err_services.getRunTag(kTagErrorTrap) == 0) {
        if (!exitOnError) {
            err_ResetLocation();
            return 0;
        }
        err_RecordLocation(L);
        vm_SetEndRequested(1);
        vm_Throw(L, code);
    }
    // Inside a trapped call the script goes on after the callback, so no end is requested.
    if (!exitOnError)
        return 0;
    err_RecordLocation(L);
    vm_Throw(L, code);
}
