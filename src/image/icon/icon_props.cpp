// The desktop-icon properties of icons: their kind, view, positions, stack size, default tool and
// tool types, read and changed by scripts. Tool types are kept as the raw strings an icon file
// holds (key=value, a disabled one in parentheses) and turned into {key, value, enabled} tables
// and back.
#include <cstring>
#include <string>

#include "core/os/os.h"
#include "image/icon.h"
#include "image/icon/icon_internal.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Tool types an icon holds at most: the 256th is refused.
constexpr int32_t kMaxToolTypes = 255;

// Read by GetIconProperties only: for other kinds "defaulttool" comes back as "".
// SetIconProperties stores the tool whatever the kind.
constexpr int32_t kTypeProject = 4;  // AMIGAICON_PROJECT: the only kind whose default tool is read back

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The copy comes from os_Alloc, NUL included, and is NULL when memory runs out. It becomes one
// entry of a tool-type list, which icon_FreeToolTypes releases, so no other allocator may be used
// here.
char *copyText(const std::string &text)
{
    auto *copy = static_cast<char *>(os_Alloc(uint32_t(text.size() + 1), 0));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Whether a key may begin a tool type: a letter or "_" once upper-cased in the script's
// character set.
bool keyStartsWell(const std::string &key)
{
    // An empty key is refused before key[0] is classified; this is also how parseToolType drops
    // entries such as "=10".
    if (key.empty())
        return false;
    if (chr_GetEncoding() == ENCODING_UTF8) {
        // In UTF-8 the first letter may take several bytes, so the whole character is decoded; the
        // byte branch below looks at key[0] alone.
        uint32_t pos = 0;
        const uint32_t c = chr_UniToUpper(chr_Utf8Decode(key.c_str(), &pos));
        return c == '_' || chr_UniIsAlpha(c);
    }
    const uint32_t c = chr_ByteToUpper(uint8_t(key[0]));
    return c == '_' || chr_ByteIsAlpha(c);
}

struct ToolType {
    std::string key, value;
    bool enabled = true;
};

// One raw tool type read as key, value and state; false when it is skipped.
bool parseToolType(const char *raw, ToolType *out)
{
    // Worked example: " (SPEED = 10 )" skips the blank, sees "(" and so is disabled, takes "SPEED"
    // up to the blank before "=", then reads "10 " up to ")" and trims it to "10".
    const char *p = raw;
    while (isBlank(*p))
        ++p;
    // Blank or empty entries are skipped, and so do not appear in the "tooltypes" table.
    if (!*p)
        return false;
    out->enabled = *p != '(';
    if (!out->enabled)
        ++p;
    const char *eq = std::strchr(p, '=');
    if (!eq) {
        // Without "=" the entry is a bare key. Stopping at ")" keeps the closing parenthesis of a
        // disabled one out of the key: "(QUIET)" gives "QUIET" with an empty value.
        const char *end = p;
        while (*end && !isBlank(*end) && *end != ')')
            ++end;
        out->key.assign(p, end);
        out->value.clear();
    } else {
        // The key ends at the first blank or at "=". A blank directly after "(" therefore gives an
        // empty key, and the entry is skipped.
        const char *end = p;
        while (end < eq && !isBlank(*end))
            ++end;
        out->key.assign(p, end);
        const char *v = eq + 1;
        while (isBlank(*v))
            ++v;
        if (*v == '"') {
            // A quoted value runs to the next quote, so it keeps its blanks and any ")" inside.
            // With no closing quote the rest of the string is the value.
            const char *close = std::strchr(v + 1, '"');
            out->value.assign(v + 1, close ? close : v + 1 + std::strlen(v + 1));
        } else {
            const char *stop = std::strchr(v, ')');
            size_t n = stop ? size_t(stop - v) : std::strlen(v);
            while (n > 0 && isBlank(v[n - 1]))
                --n;
            out->value.assign(v, n);
        }
    }
    return keyStartsWell(out->key);
}

// The table must be on the stack's top: after the key and the value are pushed it sits at -3.
void setNumber(VMState *L, const char *key, double value)
{
    vm_PushCString(L, key);
    vm_PushNumber(L, value);
    vm_SetTable(L, -3);
}

void setString(VMState *L, const char *key, const char *value)
{
    vm_PushCString(L, key);
    vm_PushCString(L, value);
    vm_SetTable(L, -3);
}

// Frees a list under construction on every early return. A finished list is handed over by setting
// the member to NULL first, so the destructor has nothing left to release.
struct ToolTypesFree {
    char **list;
    ~ToolTypesFree() { icon_FreeToolTypes(list); }
};

// The raw strings of "rawtooltypes" at the table on the stack's top: strings from index 0 up to
// the first Nil.
int32_t rawToolTypesFromTable(VMState *L, int32_t table, char ***out)
{
    *out = nullptr;
    // One slot more than the limit, and zeroed: the list's end is a NULL entry that is never
    // written explicitly, and a half-filled list can be freed at any moment.
    ToolTypesFree list{static_cast<char **>(os_Alloc((kMaxToolTypes + 1) * sizeof(char *), 1))};
    if (!list.list)
        return ERR_MEM;
    for (int32_t i = 0;; ++i) {
        // table must be an absolute stack index, since the pushed number would shift a negative
        // one.
        vm_PushNumber(L, i);
        vm_GetTable(L, table);
        const int32_t type = vm_Type(L, -1);
        if (type == VT_NIL) {
            vm_Pop(L, 1);
            break;
        }
        if (type != VT_STRING) {
            vm_Pop(L, 1);
            return ERR_STRINGEXPECTED;
        }
        // Tested after the Nil check, so exactly 255 strings pass: index 255 is then Nil and ends
        // the loop before this line.
        if (i >= kMaxToolTypes) {
            vm_Pop(L, 1);
            return ERR_INTERNAL;
        }
        list.list[i] = copyText(std::string(vm_ToString(L, -1), vm_StringLength(L, -1)));
        vm_Pop(L, 1);
        if (!list.list[i])
            return ERR_MEM;
    }
    *out = list.list;
    list.list = nullptr;
    return 0;
}

// A string field of a tool-type table: absent (Nil) gives "", a string or number its text.
int32_t toolTypeText(VMState *L, int32_t table, const char *key, std::string *out, bool *present)
{
    vm_PushCString(L, key);
    vm_GetTable(L, table);
    const int32_t type = vm_Type(L, -1);
    *present = type != VT_NIL;
    // The text is copied out before the value is popped from the stack. Numbers are accepted as
    // well, so value = 10 becomes "10"; other types give ERR_STRINGEXPECTED below.
    if (type == VT_STRING || type == VT_NUMBER) {
        const char *s = vm_ToString(L, -1);
        out->assign(s, vm_StringLength(L, -1));
    } else {
        out->clear();
    }
    vm_Pop(L, 1);
    return type == VT_NIL || type == VT_STRING || type == VT_NUMBER ? 0 : ERR_STRINGEXPECTED;
}

int32_t findIconArgument(VMState *L, IconNode **icon)
{
    // Icon files by name are desktop objects this platform has none of.
    if (vm_Type(L, 1) == VT_STRING)
        return ERR_UNSUPPORTEDFEAT;
    ObjectId id;
    aux_CheckObjectId(&id, L, 1);
    return icon_FindIcon(&id, icon);
}

}  // namespace

// Returns a NULL-terminated list the caller owns, or NULL with *error set. Elements are read from
// index 0, and the first one that is not a table ends the list without an error, unlike the raw
// variant, which refuses wrong types.
char **icon_ToolTypesFromTable(VMState *L, int32_t tableIndex, int32_t *error)
{
    *error = 0;
    // Made absolute because the loop pushes values. With five values on the stack, -1 becomes 5
    // and keeps naming the table.
    if (tableIndex < 0)
        tableIndex = vm_GetTop(L) + 1 + tableIndex;
    ToolTypesFree list{static_cast<char **>(os_Alloc((kMaxToolTypes + 1) * sizeof(char *), 1))};
    if (!list.list) {
        *error = ERR_MEM;
        return nullptr;
    }
    for (int32_t i = 0;; ++i) {
        vm_PushNumber(L, i);
        vm_GetTable(L, tableIndex);
        if (vm_Type(L, -1) != VT_TABLE) {
            vm_Pop(L, 1);
            break;
        }
        if (i >= kMaxToolTypes) {
            vm_Pop(L, 1);
            *error = ERR_INTERNAL;
            return nullptr;
        }
        const int32_t element = vm_GetTop(L);
        vm_PushCString(L, "key");
        vm_GetTable(L, element);
        // The key has to be a real string, so a number is refused here although "value" takes one.
        const bool keyIsString = vm_Type(L, -1) == VT_STRING;
        std::string key = keyIsString ? std::string(vm_ToString(L, -1), vm_StringLength(L, -1)) : std::string();
        vm_Pop(L, 1);
        std::string value;
        bool present = false;
        int32_t e = keyIsString ? toolTypeText(L, element, "value", &value, &present) : ERR_STRINGEXPECTED;
        // Starts as 1, the value for an entry that has no "enabled" field.
        double enabled = 1;
        uint32_t found = 0;
        if (!e)
            aux_GetNumberField(L, element, "enabled", &enabled, &found);
        // The element is popped before the error test, so both outcomes leave the stack as it was
        // at the start of the round.
        vm_Pop(L, 1);
        if (e) {
            *error = e;
            return nullptr;
        }
        // The inverse of parseToolType: key "SPEED" with value "10" gives "SPEED=10", or
        // "(SPEED=10)" when disabled. An empty value drops the "=" too, leaving the bare key.
        std::string raw = value.empty() ? key : key + "=" + value;
        if (enabled == 0)
            raw = "(" + raw + ")";
        if (!(list.list[i] = copyText(raw))) {
            *error = ERR_MEM;
            return nullptr;
        }
    }
    char **made = list.list;
    list.list = nullptr;
    return made;
}

// Leaves one new table on the stack, empty when toolTypes is NULL.
void icon_PushToolTypes(VMState *L, char **toolTypes)
{
    vm_NewTable(L);
    int32_t n = 0;
    for (char **t = toolTypes; t && *t; ++t) {
        ToolType parsed;
        if (!parseToolType(*t, &parsed))
            continue;
        // n counts accepted entries only. When one is skipped, later indices no longer match those
        // in "rawtooltypes", which lists every string.
        vm_PushNumber(L, n++);
        vm_NewTable(L);
        setString(L, "key", parsed.key.c_str());
        setString(L, "value", parsed.value.c_str());
        setNumber(L, "enabled", parsed.enabled ? 1 : 0);
        vm_SetTable(L, -3);
    }
}

// GetIconProperties(id)
int icon_CmdGetIconProperties(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    IconNode *icon;
    if (int32_t e = findIconArgument(L, &icon))
        return e;
    vm_NewTable(L);
    setNumber(L, "type", icon->type);
    setNumber(L, "viewmode", icon->viewMode);
    setNumber(L, "viewall", icon->viewAll);
    setNumber(L, "iconx", icon->iconX);
    setNumber(L, "icony", icon->iconY);
    setNumber(L, "drawerx", icon->drawerX);
    setNumber(L, "drawery", icon->drawerY);
    setNumber(L, "drawerwidth", icon->drawerWidth);
    setNumber(L, "drawerheight", icon->drawerHeight);
    setNumber(L, "stacksize", icon->stackSize);
    setString(L, "defaulttool", icon->type == kTypeProject && icon->defaultTool ? icon->defaultTool : "");
    vm_PushCString(L, "tooltypes");
    icon_PushToolTypes(L, icon->toolTypes);
    vm_SetTable(L, -3);
    vm_PushCString(L, "rawtooltypes");
    vm_NewTable(L);
    int32_t n = 0;
    for (char **t = icon->toolTypes; t && *t; ++t) {
        vm_PushNumber(L, n++);
        vm_PushCString(L, *t);
        vm_SetTable(L, -3);
    }
    vm_SetTable(L, -3);
    vm_PushCString(L, "images");
    vm_NewTable(L);
    n = 0;
    for (const IconEntry *e = icon->entries; e; e = e->next) {
        vm_PushNumber(L, n++);
        vm_NewTable(L);
        setNumber(L, "width", e->width);
        setNumber(L, "height", e->height);
        setNumber(L, "standard", e->standard);
        // A second frame is reported when the entry has data for its selected state.
        setNumber(L, "frames", e->selected.data ? 2 : 1);
        vm_SetTable(L, -3);
    }
    vm_SetTable(L, -3);
    return 1;
}

// SetIconProperties(id, properties): the fields in a fixed order, stopping at the first bad one
// with those before it kept.
int icon_CmdSetIconProperties(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    IconNode *icon;
    if (int32_t e = findIconArgument(L, &icon))
        return e;
    aux_CheckTable(L, 2);
    // Shared by the two range-checked fields: each is validated here first and stored in the icon
    // only when it is in range.
    int32_t value = 0;
    if (aux_GetIntegerField(L, 2, "type", &value, nullptr)) {
        if (value < 1 || value > 7)
            return ERR_WRONGUSAGE;
        icon->type = value;
    }
    if (aux_GetIntegerField(L, 2, "viewmode", &value, nullptr)) {
        if (value < 1 || value > 5)
            return ERR_WRONGUSAGE;
        icon->viewMode = value;
    }
    // These fields are written straight into the icon with no range check.
    aux_GetIntegerField(L, 2, "viewall", &icon->viewAll, nullptr);
    aux_GetIntegerField(L, 2, "iconx", &icon->iconX, nullptr);
    aux_GetIntegerField(L, 2, "icony", &icon->iconY, nullptr);
    aux_GetIntegerField(L, 2, "drawerx", &icon->drawerX, nullptr);
    aux_GetIntegerField(L, 2, "drawery", &icon->drawerY, nullptr);
    aux_GetIntegerField(L, 2, "drawerwidth", &icon->drawerWidth, nullptr);
    aux_GetIntegerField(L, 2, "drawerheight", &icon->drawerHeight, nullptr);
    aux_GetIntegerField(L, 2, "stacksize", &icon->stackSize, nullptr);
    char *tool = nullptr;
    uint32_t found = 0;
    aux_GetStringFieldAlloc(L, 2, "defaulttool", &tool, nullptr, 0, &found);
    // found tells an absent field from a failed allocation: only a field that is there but has no
    // copy is ERR_MEM. The old tool is freed once its replacement exists.
    if (found) {
        if (!tool)
            return ERR_MEM;
        os_Free(icon->defaultTool);
        icon->defaultTool = tool;
    }
    // With both fields given, "rawtooltypes" comes second and replaces the list just made from
    // "tooltypes".
    for (const char *key : {"tooltypes", "rawtooltypes"}) {
        vm_PushCString(L, key);
        vm_GetTable(L, 2);
        const int32_t type = vm_Type(L, -1);
        if (type == VT_NIL) {
            vm_Pop(L, 1);
            continue;
        }
        if (type != VT_TABLE) {
            vm_Pop(L, 1);
            err_SetStringArg(key);
            return ERR_TABEXPECTED2;
        }
        char **list = nullptr;
        int32_t e = 0;
        // The first letter is enough to tell the two keys apart.
        if (key[0] == 't')
            list = icon_ToolTypesFromTable(L, -1, &e);
        else
            e = rawToolTypesFromTable(L, vm_GetTop(L), &list);
        vm_Pop(L, 1);
        if (e)
            return e;
        // The old list is freed only after the new one was built in full, so a bad table leaves
        // the icon's tool types as they were.
        icon_FreeToolTypes(icon->toolTypes);
        icon->toolTypes = list;
    }
    return 0;
}
