// The script library "requester": modal dialogs for scripts. Each handler reads its arguments
// (positional or, where allowed, an options table), marks the current display as showing a
// requester, asks through the dispatch operation and pushes the answer.
#include <cstring>
#include <memory>
#include <string>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/player/plr_libregistry.h"
#include "core/util/util.h"
#include "display/disp.h"
#include "display/requester/req_platform.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Size in bytes, with the ending NUL, of the path buffers here. splitPath copies between such
// buffers with no size argument for the folder part, so the remembered paths and the locals of
// FileRequest must keep this one size.
constexpr uint32_t kPathSize = 1024;
constexpr uint32_t kFontNameSize = 256;
constexpr uint32_t kPatternSize = 1024;

// The answers of the last successful FileRequest (folder and first file) and PathRequest; the
// next request without a path of its own starts there.
char g_lastFile[kPathSize];
// Kept apart from g_lastFile: a PathRequest answer does not move the start of the next
// FileRequest, nor the other way round. Both are static and so start out empty, which the handlers
// take as nothing remembered.
char g_lastFolder[kPathSize];

// The row of null pointers ends the table and must stay last. The PERMREQ values are single bits,
// so a script can add them up: 1 + 2 = 3 names the first two.
const ConstantRow kConstants[] = {
    {"REQ_NORMAL", nullptr, REQ_NORMAL},
    {"REQ_MULTISELECT", nullptr, REQ_MULTISELECT},
    {"REQ_SAVEMODE", nullptr, REQ_SAVEMODE},
    {"REQ_GALLERY", nullptr, REQ_GALLERY},
    {"REQ_CAMERA", nullptr, REQ_CAMERA},
    {"REQ_HIDEICONS", nullptr, REQ_HIDEICONS},
    {"REQICON_NONE", nullptr, REQICON_NONE},
    {"REQICON_INFORMATION", nullptr, REQICON_INFORMATION},
    {"REQICON_ERROR", nullptr, REQICON_ERROR},
    {"REQICON_WARNING", nullptr, REQICON_WARNING},
    {"REQICON_QUESTION", nullptr, REQICON_QUESTION},
    {"PERMREQ_READEXTERNAL", nullptr, 1},
    {"PERMREQ_WRITEEXTERNAL", nullptr, 2},
    {"PERMREQ_MANAGEEXTERNAL", nullptr, 4},
    {nullptr, nullptr, 0},
};

// Answers and string fields that come back as allocated text belong to the handler. Wrapping them
// in OsText frees them with os_Free on every return path; a null pointer is left alone by
// unique_ptr.
struct OsFree {
    void operator()(void *p) const { os_Free(p); }
};
using OsText = std::unique_ptr<char, OsFree>;

struct FilterListFree {
    void operator()(FileFilter *list) const { req_FreeFilterList(list); }
};
using FilterList = std::unique_ptr<FileFilter, FilterListFree>;

// While a requester is open its display does not switch between window and full screen; what
// was held down when it opened is forgotten when it closes.
struct RequesterFrame {
    // Initialised before the constructor body runs, so the flag is set on this very display. It
    // may be null when there is no display; the handlers then pass null on to the dispatch
    // operation.
    DisplayRecord *display = disp_GetCurrentDisplay();
    RequesterFrame()
    {
        if (display)
            display->input.requesterOpen = 1;
    }
    ~RequesterFrame()
    {
        if (display)
            display->input.requesterOpen = 0;
        // The current display is looked up again here instead of using the stored one, so the
        // input state reset is that of the display which is current at closing time.
        disp_ResetInputState(disp_GetCurrentDisplay());
    }
    RequesterFrame(const RequesterFrame &) = delete;
    RequesterFrame &operator=(const RequesterFrame &) = delete;
};

// Returns one of its sources without copying, so the text behind title or the applet settings must
// stay alive until the requester has returned. Without settings the result is an empty string, not
// null.
const char *orAppletTitle(VMState *L, const char *title)
{
    if (title[0])
        return title;
    const AppletSettings *settings = aux_GetAppletSettings(L);
    return settings ? settings->title : "";
}

// The argument at index is an options table: then it must be the last one.
int32_t tableForm(VMState *L, int32_t index, bool *isTable)
{
    *isTable = vm_Type(L, index) == VT_TABLE;
    // For example StringRequest(title$, body$, {...}, 5) has four arguments with the table at
    // index 3, so it fails here instead of having its last argument silently ignored.
    if (*isTable && vm_GetTop(L) > index)
        return ERR_TOOMANYARGS;
    return 0;
}

// Callers set g to REQ_DEFAULT_GEOMETRY first, so it holds usable values whichever of the four
// fields the table has. The table must be at stack index t.
void readGeometry(VMState *L, int32_t t, RequesterGeometry *g)
{
    aux_GetIntegerField(L, t, "x", &g->x, nullptr);
    aux_GetIntegerField(L, t, "y", &g->y, nullptr);
    aux_GetIntegerField(L, t, "width", &g->width, nullptr);
    aux_GetIntegerField(L, t, "height", &g->height, nullptr);
}

// A missing argument gives an empty string, which the callers read as "not given": an empty path,
// for instance, makes them fall back on the remembered one.
void copyArg(VMState *L, int32_t index, char *buffer, uint32_t size)
{
    buffer[0] = 0;
    if (vm_GetTop(L) >= index)
        util_StrCopy(buffer, size, aux_CheckString(L, index, nullptr));
}

// Paths written the other platform's way work here too.
void forwardSlashes(char *path)
{
    // Going byte by byte is enough for UTF-8 too: all bytes of a multi-byte character are 0x80 or
    // above, so none can be mistaken for a backslash.
    for (char *p = path; *p; ++p)
        if (*p == '\\')
            *p = '/';
}

// A text cut to at most count characters of the script's encoding.
void cutToCharacters(std::string *text, int32_t count)
{
    // Outside UTF-8 one character is one byte, so the count serves as the length. In UTF-8 it is
    // converted to the bytes those characters take, which keeps the cut from falling inside a
    // character.
    size_t bytes = static_cast<size_t>(count);
    if (chr_GetEncoding() == ENCODING_UTF8)
        bytes = static_cast<size_t>(chr_Utf8CharsToBytes(text->c_str(), count));
    // Only ever shortens: resize with a larger length would pad the text with NUL bytes.
    if (bytes < text->size())
        text->resize(bytes);
}

// Counts in the same unit that cutToCharacters cuts in, so StringRequest can compare the result
// with maxLength. A two-byte UTF-8 character counts as 1, while in another encoding the same two
// bytes count as 2.
uint32_t characterCount(const std::string &text)
{
    if (chr_GetEncoding() == ENCODING_UTF8)
        return chr_Utf8CountRange(text.data(), text.data() + text.size());
    return static_cast<uint32_t>(text.size());
}

// A decimal floating-point literal and nothing after it.
bool isDecimalNumber(const char *s)
{
    const char *p = s;
    if (*p == '+' || *p == '-')
        ++p;
    // One digit on either side of the point is enough, so "-.5" and "1." pass while "." and "+"
    // fail. Blanks are not skipped and hexadecimal is not known: " 1" has no digit at the start,
    // and "0x10" stops at the x.
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            ++p;
            digits = true;
        }
    }
    if (!digits)
        return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        // An exponent mark needs at least one digit after it: "2e10" passes, "2e" and "2e+" do
        // not.
        if (*p < '0' || *p > '9')
            return false;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    return *p == 0;
}

// The folder part of a path (up to and with its last separator) and its file part.
void splitPath(const char *full, char *dir, char *file)
{
    // part points into full, so the difference is the length of the folder part: "/data/a.png"
    // gives 6, dir becomes "/data/" and file "a.png". The folder is copied without a bound, so dir
    // must be at least as large as the buffer that holds full.
    const char *part = file_FilePart(full);
    const size_t dirLen = static_cast<size_t>(part - full);
    std::memcpy(dir, full, dirLen);
    dir[dirLen] = 0;
    util_StrCopy(file, kPathSize, part);
}

// ---- commands ----

// choice = SystemRequest(title$, body$, buttons$[, icon])
int SystemRequest(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const char *title = orAppletTitle(L, aux_CheckString(L, 1, nullptr));
    const char *body = aux_CheckString(L, 2, nullptr);
    const char *buttons = aux_CheckString(L, 3, nullptr);
    const int32_t icon = aux_OptInteger(L, 4, REQICON_NONE);
    int32_t choice = 0;
    int32_t err;
    {
        // The inner scope ends the frame as soon as the dispatch operation returns, so the display
        // is released before an error is returned or an answer pushed. The other requesters are
        // built the same way.
        RequesterFrame frame;
        err = req_DoSystemRequest(L, frame.display, title, body, buttons, icon, 1, &choice);
    }
    // A requester ended by the user's abort still has a choice to report.
    if (err && err != ERR_USERABORT)
        return err;
    vm_PushNumber(L, choice);
    return 1;
}

// text$, ok = StringRequest(title$, body$[, default$, type, maxlen, password]) or (title$, body$, table)
int StringRequest(VMState *L)
{
    L = aux_CheckArgs(L, 2, 6, 0, 0);
    const char *title = orAppletTitle(L, aux_CheckString(L, 1, nullptr));
    const char *body = aux_CheckString(L, 2, nullptr);
    bool isTable = false;
    if (int32_t err = tableForm(L, 3, &isTable))
        return err;
    std::string defaultText;
    bool hasDefault = false;
    int32_t type = REQ_STRING_ALL, maxLength = 0, password = 0;
    RequesterGeometry geometry = REQ_DEFAULT_GEOMETRY;
    if (isTable) {
        // Looks the field up only to learn whether it exists, then takes it off the stack again.
        // That keeps a missing text, handed on as null, apart from an empty one, handed on as "".
        vm_PushCString(L, "text");
        vm_GetTable(L, 3);
        hasDefault = vm_Type(L, -1) != VT_NIL;
        vm_Pop(L, 1);
        if (hasDefault) {
            char *text = nullptr;
            uint32_t length = 0;
            if (!aux_GetStringFieldAlloc(L, 3, "text", &text, &length, 0, nullptr))
                return ERR_MEM;
            OsText owned(text);
            defaultText.assign(text, length);
        }
        aux_GetIntegerField(L, 3, "type", &type, nullptr);
        aux_GetIntegerField(L, 3, "maxlength", &maxLength, nullptr);
        aux_GetIntegerField(L, 3, "password", &password, nullptr);
        readGeometry(L, 3, &geometry);
    } else {
        if (vm_GetTop(L) >= 3) {
            uint32_t length = 0;
            const char *text = aux_CheckString(L, 3, &length);
            defaultText.assign(text, length);
            hasDefault = true;
        }
        type = aux_OptInteger(L, 4, REQ_STRING_ALL);
        maxLength = aux_OptInteger(L, 5, 0);
        password = aux_OptInteger(L, 6, 0);
    }
    // A negative length has to be refused before the comparison below, where the cast to unsigned
    // would turn it into a huge limit. A maxLength of 0 means no limit and skips the cut.
    if ((type != REQ_STRING_ALL && type != REQ_STRING_NUMERICAL) || maxLength < 0)
        return ERR_WRONGUSAGE;
    // The cut comes before the number check, so it is the shortened text that must be a number:
    // "12.5e3" with a maxLength of 5 becomes "12.5e" and is refused in a numerical requester.
    if (hasDefault && maxLength > 0 && characterCount(defaultText) > static_cast<uint32_t>(maxLength))
        cutToCharacters(&defaultText, maxLength);
    // An empty default is no number, but it is no text to check either: the entry starts empty.
    if (hasDefault && type == REQ_STRING_NUMERICAL && !defaultText.empty() && !isDecimalNumber(defaultText.c_str()))
        return ERR_WRONGUSAGE;
    char *answer = nullptr;
    int32_t err;
    {
        RequesterFrame frame;
        err = req_DoStringRequest(L, frame.display, title, body, hasDefault ? defaultText.c_str() : nullptr, type,
                                  maxLength, password ? 1 : 0, &geometry, 1, &answer);
    }
    // Takes ownership before the error check, so an answer that came along with an error is freed
    // as well.
    OsText owned(answer);
    if (err)
        return err;
    // The second result tells two empty texts apart: a cancelled requester (null answer) gives ""
    // and 0, an entry confirmed while empty gives "" and 1.
    vm_PushCString(L, answer ? answer : "");
    vm_PushNumber(L, answer ? 1 : 0);
    return 2;
}

// Reads the "filters" list of FileRequest's options: a FileFilter per table element.
int32_t readFilterList(VMState *L, int32_t list, FileFilter **out)
{
    // Elements are read from index 0 up to the first nil, so a gap ends the list: with elements 0,
    // 1 and 3 the last one is not read. On an error, the filters added so far stay in *out for the
    // caller to free.
    for (int32_t i = 0;; ++i) {
        vm_RawGetIndex(L, list, i);
        const ValueType type = vm_Type(L, -1);
        if (type == VT_NIL) {
            vm_Pop(L, 1);
            return 0;
        }
        if (type != VT_TABLE) {
            vm_Pop(L, 1);
            return ERR_TABLEORNIL;
        }
        const int32_t entry = vm_GetTop(L);
        char *description = nullptr, *filter = nullptr, *mimetype = nullptr;
        uint32_t hasDescription = 0, hasFilter = 0;
        int32_t hide = 0;
        aux_GetStringFieldAlloc(L, entry, "description", &description, nullptr, 0, &hasDescription);
        OsText ownedDescription(description);
        aux_GetStringFieldAlloc(L, entry, "filter", &filter, nullptr, 0, &hasFilter);
        OsText ownedFilter(filter);
        aux_GetStringFieldAlloc(L, entry, "mimetype", &mimetype, nullptr, 0, nullptr);
        OsText ownedMimetype(mimetype);
        aux_GetIntegerField(L, entry, "hidefilter", &hide, nullptr);
        // The element is dropped before the fields are checked, so the error returns below leave
        // the stack as it was. The strings read from it are allocations of their own and stay
        // valid.
        vm_Pop(L, 1);
        if (!hasDescription) {
            err_SetStringArg("Description");
            return ERR_MISSINGFIELD;
        }
        if (!hasFilter) {
            err_SetStringArg("filter");
            return ERR_MISSINGFIELD;
        }
        // The three strings are freed at the end of this turn of the loop, so the list must not
        // keep these pointers.
        if (int32_t err = req_AddFileFilter(out, description, filter, mimetype, hide))
            return err;
    }
}

// path$ or table = FileRequest(title$[, pattern$, mode, path$, file$]) or (title$, table)
int FileRequest(VMState *L)
{
    L = aux_CheckArgs(L, 1, 5, 0, 0);
    const char *title = aux_CheckString(L, 1, nullptr);
    bool isTable = false;
    if (int32_t err = tableForm(L, 2, &isTable))
        return err;
    int32_t mode = REQ_NORMAL;
    char path[kPathSize] = "", file[kPathSize] = "";
    char pattern[kPatternSize + 1] = "";
    bool hasPattern = false;
    RequesterGeometry geometry = REQ_DEFAULT_GEOMETRY;
    FileFilter *filterHead = nullptr;
    FilterList filters;
    if (isTable) {
        aux_GetIntegerField(L, 2, "mode", &mode, nullptr);
        readGeometry(L, 2, &geometry);
        aux_GetStringField(L, 2, "path", path, sizeof path, nullptr);
        aux_GetStringField(L, 2, "file", file, sizeof file, nullptr);
        vm_PushCString(L, "filters");
        vm_GetTable(L, 2);
        const int32_t field = vm_GetTop(L);
        const bool filterTable = vm_Type(L, field) == VT_TABLE;
        if (filterTable) {
            int32_t err = readFilterList(L, field, &filterHead);
            // Ownership is taken before err is looked at: after a failure in the middle of the
            // list, filterHead may already hold earlier entries that have to be freed.
            filters.reset(filterHead);
            if (err)
                return err;
        }
        vm_Pop(L, 1);
        // A "filters" field that is no table is read as a pattern string instead, the same thing
        // the positional form takes as its second argument. A request therefore has a filter list
        // or a pattern, not both.
        if (!filterTable) {
            uint32_t found = 0;
            aux_GetStringField(L, 2, "filters", pattern, sizeof pattern, &found);
            hasPattern = found != 0;
        }
    } else {
        if (vm_GetTop(L) >= 2) {
            util_StrCopy(pattern, sizeof pattern, aux_CheckString(L, 2, nullptr));
            hasPattern = true;
        }
        mode = aux_OptInteger(L, 3, REQ_NORMAL);
        copyArg(L, 4, path, sizeof path);
        copyArg(L, 5, file, sizeof file);
    }
    // The icon flag is a bit added to the mode. It is taken out before the check below, which
    // compares whole values: REQ_SAVEMODE with REQ_HIDEICONS passes as plain REQ_SAVEMODE.
    const uint32_t hideIcons = (mode & REQ_HIDEICONS) ? 1 : 0;
    mode &= ~REQ_HIDEICONS;
    if (mode != REQ_NORMAL && mode != REQ_MULTISELECT && mode != REQ_SAVEMODE)
        return ERR_WRONGUSAGE;
    forwardSlashes(path);
    // The remembered file is used only when the script gave neither folder nor file; a given file
    // name alone is kept and the folder stays empty.
    if (!path[0] && !file[0] && g_lastFile[0])
        splitPath(g_lastFile, path, file);
    FileRequestResult result{};
    int32_t err;
    {
        RequesterFrame frame;
        err = req_DoFileRequest(L, frame.display, title, hasPattern ? pattern : nullptr, mode, path, file,
                                filters.get(), hideIcons, &geometry, 1, &result);
    }
    // Declared right after the request and before any return, so the folder and name list in
    // result are freed on the error, cancel and success paths alike.
    struct ResultFree {
        FileRequestResult *r;
        ~ResultFree() { req_FreeFileResult(r); }
    } resultFree{&result};
    if (err)
        return err;
    const bool multiple = mode == REQ_MULTISELECT;
    // A cancel keeps the form of the mode's answer: "" for a single file, and for multiple
    // selection a table whose element 0 is "".
    if (!result.ok) {
        if (!multiple) {
            vm_PushCString(L, "");
            return 1;
        }
        vm_NewTable(L);
        vm_PushCString(L, "");
        vm_RawSetIndex(L, -2, 0);
        return 1;
    }
    char full[kPathSize];
    if (multiple)
        vm_NewTable(L);
    // files holds the names back to back, each ended by a NUL, so the step is the name's length
    // plus one. With "a.png", "b.png" and a count of 2, the second name starts at offset 6. The
    // count, not a closing empty name, ends the loop.
    const char *name = result.files;
    for (uint32_t i = 0; i < result.count; ++i, name += std::strlen(name) + 1) {
        util_StrCopy(full, sizeof full, result.dir);
        file_AddPart(full, name, sizeof full);
        if (i == 0)
            util_StrCopy(g_lastFile, sizeof g_lastFile, full);
        vm_PushCString(L, full);
        if (!multiple)
            return 1;
        vm_RawSetIndex(L, -2, static_cast<int>(i));
    }
    // The table ends with an empty string: two files fill elements 0 and 1, and element 2 is "". A
    // script can loop until it meets the empty name, which also covers the cancelled case.
    vm_PushCString(L, "");
    vm_RawSetIndex(L, -2, static_cast<int>(result.count));
    return 1;
}

// path$ = PathRequest(title$[, mode, path$]) or (title$, table)
int PathRequest(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const char *title = aux_CheckString(L, 1, nullptr);
    bool isTable = false;
    if (int32_t err = tableForm(L, 2, &isTable))
        return err;
    int32_t mode = REQ_NORMAL;
    char path[kPathSize] = "";
    RequesterGeometry geometry = REQ_DEFAULT_GEOMETRY;
    if (isTable) {
        aux_GetIntegerField(L, 2, "mode", &mode, nullptr);
        readGeometry(L, 2, &geometry);
        aux_GetStringField(L, 2, "path", path, sizeof path, nullptr);
    } else {
        mode = aux_OptInteger(L, 2, REQ_NORMAL);
        copyArg(L, 3, path, sizeof path);
    }
    if (mode != REQ_NORMAL && mode != REQ_SAVEMODE)
        return ERR_WRONGUSAGE;
    forwardSlashes(path);
    // Before the first successful PathRequest, and after req_ResetState, the remembered folder is
    // empty too, so path then stays empty.
    if (!path[0])
        util_StrCopy(path, sizeof path, g_lastFolder);
    char *answer = nullptr;
    int32_t err;
    {
        RequesterFrame frame;
        err = req_DoPathRequest(L, frame.display, title, mode, path, &geometry, 1, &answer);
    }
    OsText owned(answer);
    if (err)
        return err;
    // A cancelled request has a null answer and leaves the remembered folder as it was.
    if (answer)
        util_StrCopy(g_lastFolder, sizeof g_lastFolder, answer);
    vm_PushCString(L, answer ? answer : "");
    return 1;
}

// The font's name: the family, then every name of its weight and of its slant.
std::string fontName(const FontRequestResult &font)
{
    std::string name = font.family;
    // All rows are tried without stopping at the first match, so a value listed under two names
    // adds both. A weight of 80 and a slant of 0 add nothing: such a font is named by its family
    // alone.
    for (const FontStyleName &row : req_FontStyleNames) {
        const bool weightRow = row.kind == 0 && font.weight != 80 && row.value == font.weight;
        const bool slantRow = row.kind == 1 && font.slant != 0 && row.value == font.slant;
        if (weightRow || slantRow) {
            name += ' ';
            name += row.name;
        }
    }
    if (name.size() > kPathSize - 1)
        name.resize(kPathSize - 1);
    return name;
}

// table = FontRequest(title$[, font$, size]) or (title$, table)
int FontRequest(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const char *title = aux_CheckString(L, 1, nullptr);
    bool isTable = false;
    if (int32_t err = tableForm(L, 2, &isTable))
        return err;
    char font[kFontNameSize] = "";
    int32_t size = 0;
    RequesterGeometry geometry = REQ_DEFAULT_GEOMETRY;
    if (isTable) {
        aux_GetIntegerField(L, 2, "size", &size, nullptr);
        readGeometry(L, 2, &geometry);
        aux_GetStringField(L, 2, "font", font, sizeof font, nullptr);
    } else {
        copyArg(L, 2, font, sizeof font);
        size = aux_OptInteger(L, 3, 0);
    }
    FontRequestResult result;
    int32_t err;
    {
        RequesterFrame frame;
        err = req_DoFontRequest(L, frame.display, title, font, size, &geometry, 1, &result);
    }
    if (err)
        return err;
    const bool chosen = result.family[0] != 0;
    // An empty family marks that no font was chosen. The script still gets a table with all its
    // fields, and recognises the cancel by the empty name.
    const std::string name = chosen ? fontName(result) : std::string();
    vm_NewTable(L);
    aux_SetStringField(L, "name", name.c_str());
    aux_SetStringField(L, "family", result.family);
    aux_SetIntegerField(L, "size", result.size);
    aux_SetIntegerField(L, "weight", result.weight);
    aux_SetIntegerField(L, "slant", result.slant);
    aux_SetIntegerField(L, "underline", static_cast<int32_t>(result.underline));
    aux_SetIntegerField(L, "strikeout", static_cast<int32_t>(result.strikeout));
    aux_SetIntegerField(L, "bold", static_cast<int32_t>(result.bold));
    aux_SetIntegerField(L, "italic", static_cast<int32_t>(result.italic));
    aux_SetUnsignedField(L, "color", result.color);
    return 1;
}

// index = ListRequest(title$, body$, choices[, active]) or (title$, body$, choices, table)
int ListRequest(VMState *L)
{
    L = aux_CheckArgs(L, 3, 4, 0, 0);
    const char *title = orAppletTitle(L, aux_CheckString(L, 1, nullptr));
    const char *body = aux_CheckString(L, 2, nullptr);
    aux_CheckTable(L, 3);
    bool isTable = false;
    if (int32_t err = tableForm(L, 4, &isTable))
        return err;
    int32_t active = -1;
    RequesterGeometry geometry = REQ_DEFAULT_GEOMETRY;
    if (isTable) {
        aux_GetIntegerField(L, 4, "active", &active, nullptr);
        readGeometry(L, 4, &geometry);
    } else {
        active = aux_OptInteger(L, 4, -1);
    }
    // One buffer of NUL-terminated choices ended by an empty one: an empty choice becomes a
    // blank so that it cannot end the list early.
    std::string choices;
    int32_t count = 0;
    for (;; ++count) {
        // Choices count from 0 and end at the first nil, the same numbering that active uses.
        vm_RawGetIndex(L, 3, count);
        const ValueType type = vm_Type(L, -1);
        if (type == VT_NIL) {
            vm_Pop(L, 1);
            break;
        }
        if (type != VT_STRING && type != VT_NUMBER) {
            vm_Pop(L, 1);
            return ERR_WRONGUSAGE;
        }
        const char *text = vm_ToString(L, -1);
        // The text is copied into the buffer before its value is popped. The choices "A", "" and
        // "B" are stored as "A", NUL, blank, NUL, "B", NUL, and the push after the loop adds the
        // closing NUL.
        choices += text[0] ? text : " ";
        choices.push_back(0);
        vm_Pop(L, 1);
    }
    if (count == 0)
        return ERR_WRONGUSAGE;
    choices.push_back(0);
    // -1 stands for no preselected entry, and an index outside the list is turned into it instead
    // of being an error: with three choices, 0 to 2 are kept and 3 becomes -1.
    if (active < -1 || active >= count)
        active = -1;
    int32_t choice = -1;
    int32_t err;
    {
        RequesterFrame frame;
        err = req_DoListRequest(L, frame.display, title, body, choices.c_str(), active, &geometry, 1, &choice);
    }
    if (err)
        return err;
    vm_PushNumber(L, choice);
    return 1;
}

// colour = ColorRequest(title$[, colour]) or (title$, table)
int ColorRequest(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const char *title = orAppletTitle(L, aux_CheckString(L, 1, nullptr));
    bool isTable = false;
    if (int32_t err = tableForm(L, 2, &isTable))
        return err;
    int32_t colour = -1;
    RequesterGeometry geometry = REQ_DEFAULT_GEOMETRY;
    if (isTable) {
        aux_GetIntegerField(L, 2, "color", &colour, nullptr);
        readGeometry(L, 2, &geometry);
    } else {
        colour = aux_OptInteger(L, 2, -1);
    }
    // Stays -1 unless the dispatch operation stores a colour, so -1 is what a script sees when
    // none was picked.
    int32_t chosen = -1;
    int32_t err;
    {
        RequesterFrame frame;
        err = req_DoColorRequest(L, frame.display, title, colour, &geometry, 1, &chosen);
    }
    if (err)
        return err;
    vm_PushNumber(L, chosen);
    return 1;
}

// Gallery, camera and permission requests exist on other platforms only.
int Unsupported(VMState *L)
{
    L = aux_CheckArgs(L, 0, -1, 0, 0);
    return ERR_UNSUPPORTEDFEAT;
}

}  // namespace

// Each row pairs the name scripts call with its handler, and the null row ends the table. A
// handler returns the number of values it pushed, or an error code.
CommandRow req_Commands[] = {
    {"SystemRequest", SystemRequest},
    {"StringRequest", StringRequest},
    {"FileRequest", FileRequest},
    {"PathRequest", PathRequest},
    {"FontRequest", FontRequest},
    {"ListRequest", ListRequest},
    {"ColorRequest", ColorRequest},
    {"ImageRequest", Unsupported},
    {"PermissionRequest", Unsupported},
    {nullptr, nullptr},
};

const ConstantRow *req_GetConstants()
{
    return kConstants;
}

int32_t req_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, req_Commands, 0);
    // The dialog libraries wait for the first dialog.
    return plr_RegisterLibraryName(req_Commands, "requester");
}

// Stops the dialog thread before the libraries are closed. When no dialog was ever asked for,
// nothing was loaded and the call returns at once.
void req_Shutdown(VMState *)
{
    req_UnloadGtk();
}

// Clears both remembered answers, so the next FileRequest or PathRequest without a path starts as
// if none had been made before.
void req_ResetState()
{
    req_ForgetAdapter();
    g_lastFile[0] = 0;
    g_lastFolder[0] = 0;
}
