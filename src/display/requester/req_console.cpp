// The console prompts that stand in for desktop dialogs: each prints its question on standard
// output and reads whole lines from standard input until it gets a valid answer. Texts from the
// script are printed as data, never as formats.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "display/console/con_console.h"
#include "display/requester/req_platform.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

constexpr size_t kLineSize = 1024;
constexpr size_t kAnswerSize = 128;

const char kInvalidChoice[] = "Invalid choice. Valid choices between 1 and %d, try again.\n";
const char kYourChoice[] = "Your choice: ";

FILE *g_input = nullptr;

// Reads one line into buffer without its line feed; a line longer than the buffer keeps what
// fits and the rest of it is dropped, so that it cannot answer the next question. A last line
// without a line feed counts as a line. false at the end of input (nothing read).
bool readLine(char *buffer, size_t size, size_t *length)
{
    FILE *in = g_input ? g_input : stdin;
    std::fflush(stdout);
    uint32_t previousRaw = 0;
    if (in == stdin)
        previousRaw = os_SetConsoleRawMode(0);
    size_t len = 0;
    bool any = false;
    {
        ConTimerSignalsHeld held;
        int c;
        while ((c = con_ReadInputByte(in)) != EOF) {
            any = true;
            if (c == '\n')
                break;
            if (len + 1 < size)
                buffer[len++] = static_cast<char>(c);
        }
    }
    if (in == stdin)
        os_SetConsoleRawMode(previousRaw);
    buffer[len] = 0;
    if (!any)
        return false;
    // The terminal speaks UTF-8; scripts in 8-bit mode get their own characters back.
    if (len && chr_GetEncoding() != ENCODING_UTF8) {
        if (char *latin = chr_Utf8ToLatin1Dup(buffer, static_cast<uint32_t>(len))) {
            util_StrCopy(buffer, static_cast<uint32_t>(size), latin);
            chr_FreeString(latin);
            len = std::strlen(buffer);
        }
    }
    *length = std::strlen(buffer);
    return true;
}

void printText(const char *text)
{
    util_Print("%s", text ? text : "");
}

// The number a line starts with, as the prompts read choices and sizes.
int32_t leadingNumber(const char *line)
{
    long v = std::strtol(line, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Characters of a text in the script's encoding.
uint32_t characterCount(const char *text, size_t bytes)
{
    if (chr_GetEncoding() == ENCODING_UTF8)
        return chr_Utf8CountRange(text, text + bytes);
    return static_cast<uint32_t>(bytes);
}

bool onlyDigits(const char *text)
{
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char *copyText(const char *text)
{
    size_t n = std::strlen(text);
    char *copy = static_cast<char *>(os_Alloc(static_cast<uint32_t>(n + 1), 0));
    if (copy) {
        std::memcpy(copy, text, n);
        copy[n] = 0;
    }
    return copy;
}

// Reads a choice between 1 and count; an empty line answers 0 when emptyAllowed, else it is an
// invalid choice like any other. -1 at the end of input.
int32_t askChoice(int32_t count, bool emptyAllowed)
{
    char line[kLineSize];
    size_t len = 0;
    printText(kYourChoice);
    for (;;) {
        if (!readLine(line, sizeof line, &len))
            return -1;
        if (len == 0 && emptyAllowed)
            return 0;
        int32_t n = len ? leadingNumber(line) : 0;
        if (n >= 1 && n <= count)
            return n;
        util_Print(kInvalidChoice, count);
        printText(kYourChoice);
    }
}

}  // namespace

void req_SetConsoleInput(FILE *input)
{
    g_input = input;
}

int32_t req_ConsoleSystemRequest(const char *body, const char *buttons, int32_t *choice)
{
    *choice = 0;
    printText(body);
    printText("\n");
    if (!buttons || !std::strchr(buttons, '|'))
        return 0;
    char labels[kLineSize];
    util_StrCopy(labels, sizeof labels, buttons);
    int32_t count = 0;
    char *label = labels;
    while (label) {
        char *bar = std::strchr(label, '|');
        if (bar)
            *bar = 0;
        if (!*label)
            break;
        util_Print("(%d) %s\n", ++count, label);
        label = bar ? bar + 1 : nullptr;
    }
    // A text that starts with "|" offers nothing to choose; waiting for a valid number would
    // never end.
    if (count == 0)
        return 0;
    int32_t n = askChoice(count, false);
    // The last button answers 0, as the rightmost button of a dialog does; so does the end of
    // input, like closing the dialog.
    *choice = n <= 0 || n == count ? 0 : n;
    return 0;
}

int32_t req_ConsoleListRequest(const char *body, const char *choices, int32_t *choice)
{
    *choice = -1;
    printText(body);
    printText("\n");
    int32_t count = 0;
    for (const char *c = choices; c && *c; c += std::strlen(c) + 1)
        util_Print("(%d) %s\n", ++count, c);
    int32_t n = askChoice(count, true);
    *choice = n > 0 ? n - 1 : -1;
    return 0;
}

int32_t req_ConsoleStringRequest(const char *body, int32_t type, int32_t maxLength, char **out)
{
    *out = nullptr;
    char line[kLineSize];
    size_t len = 0;
    util_Print("%s: ", body ? body : "");
    for (;;) {
        if (!readLine(line, sizeof line, &len))
            return 0;
        if (maxLength > 0 && characterCount(line, len) > static_cast<uint32_t>(maxLength)) {
            util_Print("String too long, %d characters max. Try again.\n", maxLength);
        } else if (type == REQ_STRING_NUMERICAL && !onlyDigits(line)) {
            printText("Only numbers accepted, try again.\n");
        } else {
            break;
        }
        util_Print("%s: ", body ? body : "");
    }
    *out = copyText(line);
    return *out ? 0 : ERR_MEM;
}

int32_t req_ConsoleFontRequest(FontRequestResult *out)
{
    char line[kLineSize];
    size_t len = 0;
    printText("Enter font name: ");
    if (!readLine(out->family, sizeof out->family, &len) || len == 0) {
        out->family[0] = 0;
        return 0;
    }
    printText("Enter font size: ");
    for (;;) {
        if (!readLine(line, sizeof line, &len)) {
            // The end of input cancels the whole request, the name included.
            out->family[0] = 0;
            return 0;
        }
        if (line[0] >= '0' && line[0] <= '9')
            break;
        printText("Error. Invalid size specified.\n");
        printText("Enter font size: ");
    }
    out->size = leadingNumber(line);
    return 0;
}

int32_t req_ConsoleColorRequest(int32_t *colour)
{
    *colour = -1;
    char line[kLineSize];
    size_t len = 0;
    printText("Enter RGB color in a hexadecimal notation: ");
    for (;;) {
        if (!readLine(line, sizeof line, &len) || len == 0)
            return 0;
        // Exactly "#" and six characters before the line feed; anything else on the line (a
        // carriage return included) makes it invalid.
        if (line[0] != '#') {
            printText("Error. Color must be prefixed with a '#' character.\n");
        } else if (len != 7 || !isHexDigit(line[1]) || !isHexDigit(line[2]) || !isHexDigit(line[3]) ||
                   !isHexDigit(line[4]) || !isHexDigit(line[5]) || !isHexDigit(line[6])) {
            printText("Error. Color must use be 6 characters (two per red, green, blue).\n");
        } else {
            *colour = static_cast<int32_t>(std::strtol(line + 1, nullptr, 16));
            return 0;
        }
        printText("Enter RGB color in a hexadecimal notation: ");
    }
}

int32_t req_ConsoleAskPath(const char *title, int32_t mode, char *buffer, uint32_t wantFolder)
{
    const char *shown = title ? title : "";
    const bool save = mode == REQ_SAVEMODE;
    size_t len = 0;
    for (;;) {
        util_Print("%s: ", shown);
        if (!readLine(buffer, kLineSize, &len) || len == 0) {
            buffer[0] = '\n';
            buffer[1] = 0;
            return 0;
        }
        FileInfo info{};
        bool exists = false;
        if (FileLock *lock = file_Lock(buffer, FILELOCK_READ, nullptr, nullptr)) {
            exists = file_ExamineLock(lock, &info) == 0;
            file_UnLock(lock);
        }
        if (!exists) {
            if (save)
                return 1;
            util_Print("%s does not exist, try again.\n", buffer);
            continue;
        }
        if (wantFolder && !info.isDirectory) {
            util_Print("%s is not a directory, try again.\n", buffer);
            continue;
        }
        if (!wantFolder && info.isDirectory) {
            util_Print("%s is a directory, try again.\n", buffer);
            continue;
        }
        if (!save)
            return 1;
        util_Print("%s does already exist. Overwrite? (y/n) ", buffer);
        char answer[kAnswerSize];
        if (!readLine(answer, sizeof answer, &len)) {
            buffer[0] = '\n';
            buffer[1] = 0;
            return 0;
        }
        if (answer[0] == 'y' || answer[0] == 'Y')
            return 1;
    }
}

int32_t req_ConsoleFileRequest(const char *title, int32_t mode, FileRequestResult *out)
{
    *out = FileRequestResult{};
    char name[kLineSize];
    // Multiple selection is not offered here: one name, in the request's mode.
    if (!req_ConsoleAskPath(title, mode & ~REQ_MULTISELECT, name, 0))
        return 0;
    const char *part = file_FilePart(name);
    const size_t dirLen = static_cast<size_t>(part - name);
    const char *filePart = file_FilePartEx(name);
    const size_t fileLen = std::strlen(filePart);
    out->dir = static_cast<char *>(os_Alloc(static_cast<uint32_t>(dirLen + 1), 0));
    out->files = static_cast<char *>(os_Alloc(static_cast<uint32_t>(fileLen + 2), 1));
    if (!out->dir || !out->files) {
        req_FreeFileResult(out);
        return ERR_MEM;
    }
    std::memcpy(out->dir, name, dirLen);
    out->dir[dirLen] = 0;
    std::memcpy(out->files, filePart, fileLen);
    out->count = 1;
    out->ok = 1;
    return 0;
}

int32_t req_ConsolePathRequest(const char *title, int32_t mode, char **out)
{
    *out = nullptr;
    char name[kLineSize];
    if (!req_ConsoleAskPath(title, mode, name, 1))
        return 0;
    *out = copyText(name);
    return *out ? 0 : ERR_MEM;
}
