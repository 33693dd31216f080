// The dispatch operations of the requesters: an installed requester adapter that serves the kind
// gets the request, otherwise the platform's requester does. The adapter speaks flags and tag
// lists and hands back strings of its own, which are copied and then given back to it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "core/util/util.h"
#include "display/disp.h"
#include "display/requester/req_platform.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Ids in the message table for the button texts that buttonKind recognises besides the English
// ones. The first is compared as a whole button list, while the other three are single labels that
// joinMessages strings together.
constexpr int32_t kMsgOkCancel = 217;
constexpr int32_t kMsgCancel = 307;
constexpr int32_t kMsgYes = 338;
constexpr int32_t kMsgNo = 339;

// The plug-in that gets the requests, or null when the platform's requesters answer everything. It
// is a borrowed pointer: nothing here frees the record, so it has to stay valid while it is
// installed.
PluginBase *g_adapter = nullptr;

// The flags live in the plug-in's own record, not in a second global, so switching g_adapter
// switches the flags with it. That is why req_RestoreRequesterAdapter needs just the pointer.
uint32_t adapterFlags()
{
    return g_adapter ? static_cast<uint32_t>(g_adapter->words[PLUGWORD_REQUESTERADAPTERFLAGS]) : 0;
}

// Each dispatch operation asks this first. A true answer also proves that g_adapter is set, which
// adapterEntry relies on because it dereferences the pointer unchecked.
bool adapterServes(uint32_t kind)
{
    return g_adapter && (adapterFlags() & kind);
}

// Entry points are kept as plain words in the plug-in record, so the compiler cannot check the
// cast. The word index and the Fn type must name the same function; callers take Fn from
// RequesterAdapterInterface with decltype for that reason.
template <typename Fn>
Fn adapterEntry(uint32_t word)
{
    return reinterpret_cast<Fn>(g_adapter->words[word]);
}

// Strings from the adapter must go back through its own freeRequest, not os_Free, since they were
// not allocated by the host. An adapter without that entry simply gets no call.
void freeAdapterString(uint32_t kind, void *pointer)
{
    if (!pointer)
        return;
    auto freeRequest = adapterEntry<decltype(RequesterAdapterInterface::freeRequest)>(PLUGWORD_REQ_FREEREQUEST);
    if (freeRequest)
        freeRequest(kind, pointer);
}

// An adapter's out string, handed back to it when the copy is done, whatever happens between.
struct AdapterString {
    // The REQFREE_ value passed back with the string, telling the adapter which kind of request it
    // came from.
    uint32_t kind;
    char *text = nullptr;
    explicit AdapterString(uint32_t k) : kind(k) {}
    ~AdapterString() { freeAdapterString(kind, text); }
    // A copy would hand the same string back twice, once from each destructor.
    AdapterString(const AdapterString &) = delete;
    AdapterString &operator=(const AdapterString &) = delete;
};

// Tag 1 always, then the request's own tags; ended by tag 0.
struct TagList {
    std::vector<RequesterTag> tags;
    explicit TagList(uint32_t callerFlag) { tags.push_back({REQTAG_CALLER, callerFlag}); }
    void add(uintptr_t tag, uintptr_t value) { tags.push_back({tag, value}); }
    // Call this once, after the last add: it appends the end tag and returns a pointer into the
    // vector. A later add would land behind the end tag and could move the storage, leaving the
    // pointer dangling.
    const RequesterTag *done()
    {
        tags.push_back({REQTAG_END, 0});
        return tags.data();
    }
};

// Adapters get the platform's window handle instead of the host's display record; 0 stands for a
// request without a display.
uintptr_t displayHandle(DisplayRecord *display)
{
    return display ? display->input.platformHandle : 0;
}

// A null on either side counts as no match, so a message missing from the table cannot match a
// button list.
bool sameText(const char *a, const char *b)
{
    return a && b && chr_StrCaseCmp(a, b) == 0;
}

// Builds a button list in the form scripts use: three ids whose messages are "Yes", "No" and
// "Cancel" give "Yes|No|Cancel". A missing message contributes an empty text.
std::string joinMessages(std::initializer_list<int32_t> ids)
{
    std::string s;
    for (int32_t id : ids) {
        if (!s.empty())
            s += '|';
        const char *m = err_GetMessage(id);
        s += m ? m : "";
    }
    return s;
}

// The adapter's button kind: the literal texts and the message table's forms of them.
uint32_t buttonKind(const char *buttons)
{
    // No buttons at all means the default button, which the adapter knows as its plain OK kind.
    if (!buttons || !buttons[0] || sameText(buttons, "OK"))
        return REQSYS_OK;
    const char *okCancel = err_GetMessage(kMsgOkCancel);
    if (sameText(buttons, "OK|Cancel") || sameText(buttons, okCancel))
        return REQSYS_OKCANCEL;
    if (sameText(buttons, "Yes|No") || sameText(buttons, joinMessages({kMsgYes, kMsgNo}).c_str()))
        return REQSYS_YESNO;
    if (sameText(buttons, "Yes|No|Cancel") || sameText(buttons, joinMessages({kMsgYes, kMsgNo, kMsgCancel}).c_str()))
        return REQSYS_YESNOCANCEL;
    // Any other list is custom. The kind alone does not carry the labels, so req_DoSystemRequest
    // sends the list along in a tag.
    return REQSYS_CUSTOM;
}

// The result is combined with the button kind in one flags word. An unknown icon number adds no
// bit, which differs from REQICON_NONE with its explicit flag.
uint32_t iconBit(int32_t icon)
{
    switch (icon) {
    case REQICON_NONE:
        return REQSYS_ICONNONE;
    case REQICON_INFORMATION:
        return REQSYS_ICONINFORMATION;
    case REQICON_ERROR:
        return REQSYS_ICONERROR;
    case REQICON_WARNING:
        return REQSYS_ICONWARNING;
    case REQICON_QUESTION:
        return REQSYS_ICONQUESTION;
    default:
        return 0;
    }
}

// A pattern that filters: not empty, "*" or "#?".
bool patternFilters(const char *pattern)
{
    return pattern && pattern[0] && std::strcmp(pattern, "*") != 0 && std::strcmp(pattern, "#?") != 0;
}

// Copies exactly n bytes and adds the NUL itself, so the source need not end there;
// splitFileAnswer uses this to cut the directory off a longer path. Returns null when memory runs
// out.
char *allocCopy(const char *text, size_t n)
{
    char *copy = static_cast<char *>(os_Alloc(static_cast<uint32_t>(n + 1), 0));
    if (copy) {
        std::memcpy(copy, text, n);
        copy[n] = 0;
    }
    return copy;
}

// A text answer of the adapter as the host's own copy (none when cancelled); the adapter gets its
// string back either way.
int32_t copyAdapterText(uint32_t kind, char *answer, char **out)
{
    // Ownership is taken before anything can return, so the string goes back to the adapter even
    // when the copy fails.
    AdapterString owned(kind);
    owned.text = answer;
    if (!answer)
        return 0;
    *out = allocCopy(answer, std::strlen(answer));
    return *out ? 0 : ERR_MEM;
}

// The adapter's answer (one path, or with multiple selection a list ended by an empty one) as a
// FileRequestResult: the directory of the first path, then each path's file part.
int32_t splitFileAnswer(const char *answer, bool multiple, FileRequestResult *out)
{
    // The directory is the part of the first path before its file name, separator included.
    // "/tmp/a.txt" has its file part at offset 5, so dir becomes "/tmp/".
    const size_t dirLen = static_cast<size_t>(file_FilePart(answer) - answer);
    std::string files;
    uint32_t count = 0;
    // Paths lie back to back, each with its NUL, and an empty one ends the list. With a single
    // selection the loop must stop after the first path, because nothing promises a second NUL
    // behind it.
    for (const char *p = answer; *p; p += std::strlen(p) + 1) {
        files.append(file_FilePartEx(p));
        files.push_back(0);
        ++count;
        if (!multiple)
            break;
    }
    out->dir = allocCopy(answer, dirLen);
    // One byte more than the collected names: "a" and "b" take four bytes with their NULs, and the
    // fifth is an empty name that closes the list. The copy below does not write that byte, so it
    // depends on the allocation being cleared.
    out->files = static_cast<char *>(os_Alloc(static_cast<uint32_t>(files.size() + 1), 1));
    if (!out->dir || !out->files) {
        // Either allocation may have succeeded; this releases what there is and leaves the result
        // empty with ok 0.
        req_FreeFileResult(out);
        return ERR_MEM;
    }
    std::memcpy(out->files, files.data(), files.size());
    out->count = count;
    out->ok = 1;
    return 0;
}

// The number after the given bar of "family|size|colour" (0 when there is none).
int32_t fontField(const char *answer, int bar)
{
    // Steps past one bar per round. For "Arial|12|255", bar 1 leaves p at "12|255", where strtol
    // stops at the next bar and gives 12; bar 2 gives 255. If a bar is missing, p turns null and
    // the answer is 0.
    const char *p = answer;
    for (int i = 0; i < bar && p; ++i) {
        p = std::strchr(p, '|');
        if (p)
            ++p;
    }
    return p ? static_cast<int32_t>(std::strtol(p, nullptr, 10)) : 0;
}

void decodeFontStyle(uint32_t style, FontRequestResult *out)
{
    // Indexed by bit number, with the same weight values as req_FontStyleNames: style 0x80 is bit
    // 7 and gives 200, the value of "Bold". The lowest set bit wins. With none set, the weight
    // stays at the 80 from req_ClearFontResult.
    static const int32_t weights[] = {0, 40, 50, 75, 80, 100, 180, 200, 205, 210, 215};
    for (uint32_t bit = 0; bit < 11; ++bit) {
        if (style & (1u << bit)) {
            out->weight = weights[bit];
            break;
        }
    }
    // Three bits above the weights select the slant, matching Roman, Italic and Oblique in the
    // name table. The first match wins, and without one the cleared value 0 remains.
    if (style & 0x800)
        out->slant = 0;
    else if (style & 0x1000)
        out->slant = 100;
    else if (style & 0x2000)
        out->slant = 110;
    out->underline = (style & REQFONT_UNDERLINE) ? 1 : 0;
    out->strikeout = (style & REQFONT_STRIKEOUT) ? 1 : 0;
    out->bold = (style & REQFONT_BOLD) ? 1 : 0;
    out->italic = (style & REQFONT_ITALIC) ? 1 : 0;
}

}  // namespace

// Synonyms share a value, so going from value to name gives several candidates and the order
// decides which comes first: for weight 80 that is "Normal", before "Regular". A changed value
// here must also be changed in decodeFontStyle.
const FontStyleName req_FontStyleNames[REQ_FONTSTYLE_COUNT] = {
    {"Thin", 0, 0},          {"Extralight", 0, 40},  {"Extra-light", 0, 40}, {"Ultralight", 0, 40},
    {"Ultra-light", 0, 40},  {"Light", 0, 50},       {"Book", 0, 75},        {"Normal", 0, 80},
    {"Regular", 0, 80},      {"Medium", 0, 100},     {"Semibold", 0, 180},   {"Semi-bold", 0, 180},
    {"Semi", 0, 180},        {"Demibold", 0, 180},   {"Demi-bold", 0, 180},  {"Demi", 0, 180},
    {"Bold", 0, 200},        {"Extrabold", 0, 205},  {"Extra-bold", 0, 205}, {"Ultrabold", 0, 205},
    {"Ultra-bold", 0, 205},  {"Heavy", 0, 210},      {"Black", 0, 210},      {"Extrablack", 0, 215},
    {"Extra-black", 0, 215}, {"Ultrablack", 0, 215}, {"Ultra-black", 0, 215}, {"Roman", 1, 0},
    {"Italic", 1, 100},      {"Oblique", 1, 110},
};

int32_t req_AddFileFilter(FileFilter **list, const char *description, const char *filter, const char *mimetype,
                          int32_t hideFilter)
{
    // The node's next is not set below, so the end of the list relies on this allocation being
    // cleared.
    auto *node = static_cast<FileFilter *>(os_Alloc(sizeof(FileFilter), 1));
    if (!node)
        return ERR_MEM;
    node->description = allocCopy(description ? description : "", std::strlen(description ? description : ""));
    node->filter = allocCopy(filter ? filter : "", std::strlen(filter ? filter : ""));
    node->mimetype = mimetype ? allocCopy(mimetype, std::strlen(mimetype)) : nullptr;
    node->hideFilter = hideFilter;
    // Walks to the last next pointer so filters keep the order in which they were added; with an
    // empty list, tail is the caller's own list pointer.
    FileFilter **tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    // Checked after linking on purpose: a node with a failed copy already belongs to the list, and
    // the caller's req_FreeFilterList releases it with the rest.
    if (!node->description || !node->filter || (mimetype && !node->mimetype))
        return ERR_MEM;
    return 0;
}

void req_FreeFilterList(FileFilter *list)
{
    while (list) {
        // Read before the node is freed, since list->next is gone afterwards.
        FileFilter *next = list->next;
        os_Free(list->description);
        os_Free(list->filter);
        os_Free(list->mimetype);
        os_Free(list);
        list = next;
    }
}

// Also resets the struct, so no freed pointers, count or ok flag stay behind in it.
void req_FreeFileResult(FileRequestResult *result)
{
    os_Free(result->dir);
    os_Free(result->files);
    *result = FileRequestResult{};
}

void req_ClearFontResult(FontRequestResult *out)
{
    *out = FontRequestResult{};
    out->weight = 80;
    out->slant = 0;
}

// ---- the adapter ----

int32_t req_SetRequesterAdapter(PluginBase *base, uint32_t flags)
{
    // The check comes before any change, so a refused plug-in leaves the present adapter and its
    // flags as they were.
    if (int32_t err = plr_CheckAdapterInstall(base, PLUGINCAPS_REQUESTERADAPTER, g_adapter, adapterFlags()))
        return err;
    base->words[PLUGWORD_REQUESTERADAPTERFLAGS] = flags;
    g_adapter = base;
    return 0;
}

PluginBase *req_GetRequesterAdapter()
{
    return g_adapter;
}

void req_RestoreRequesterAdapter(PluginBase *base)
{
    g_adapter = base;
}

// ---- dispatch ----

int32_t req_DoSystemRequest(VMState *L, DisplayRecord *display, const char *title, const char *text,
                            const char *buttons, int32_t iconKind, uint32_t flags, int32_t *choice)
{
    if (!adapterServes(REQADAPTER_SYSTEM))
        return req_PlatformSystemRequest(L, display, title, text, buttons, iconKind, flags, choice);
    // The button list is reduced to a kind the adapter knows, and the original text is sent only
    // for a custom one.
    const uint32_t kind = buttonKind(buttons);
    TagList tags(flags);
    if (kind == REQSYS_CUSTOM)
        tags.add(REQTAG_SYSTEM_BUTTONS, reinterpret_cast<uintptr_t>(buttons));
    auto entry = adapterEntry<decltype(RequesterAdapterInterface::systemRequest)>(PLUGWORD_REQ_SYSTEMREQUEST);
    int32_t answer = 0;
    // The answer goes into a local first, so *choice is written only when the adapter succeeds.
    if (int32_t err = entry(displayHandle(display), title, text, kind | iconBit(iconKind), &answer, tags.done()))
        return err;
    *choice = answer;
    return 0;
}

int32_t req_DoFileRequest(VMState *L, DisplayRecord *display, const char *title, const char *pattern, int32_t mode,
                          const char *path, const char *file, const FileFilter *filters, uint32_t hideIcons,
                          const RequesterGeometry *geometry, uint32_t callerFlag, FileRequestResult *out)
{
    *out = FileRequestResult{};
    // The platform requester gets everything, while the adapter path below does not pass on
    // hideIcons, geometry or the filters' MIME types.
    if (!adapterServes(REQADAPTER_FILE))
        return req_PlatformFileRequest(L, display, title, pattern, mode, path, file, filters, hideIcons, geometry,
                                       callerFlag, out);
    // The adapter has its own filter struct, so the list is rebuilt in a vector. It borrows the
    // strings of the original filters, and both must outlive the call to entry.
    std::vector<AdapterFileFilter> list;
    for (const FileFilter *f = filters; f; f = f->next)
        list.push_back({nullptr, f->description, f->filter, f->hideFilter ? 1u : 0u});
    // Linked in a second pass because push_back may move the elements, which would break pointers
    // taken earlier. Writing i + 1 < size() also keeps an empty list from wrapping around, as
    // size() - 1 would.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        list[i].next = &list[i + 1];
    TagList tags(callerFlag);
    // A filter list takes precedence over the pattern, and a pattern that matches everything is
    // left out.
    if (!list.empty())
        tags.add(REQTAG_FILE_FILTERS, reinterpret_cast<uintptr_t>(list.data()));
    else if (patternFilters(pattern))
        tags.add(REQTAG_FILE_PATTERN, reinterpret_cast<uintptr_t>(pattern));
    if (path && path[0])
        tags.add(REQTAG_FILE_PATH, reinterpret_cast<uintptr_t>(path));
    if (file && file[0])
        tags.add(REQTAG_FILE_FILE, reinterpret_cast<uintptr_t>(file));
    const uint32_t modeFlags = mode == REQ_MULTISELECT ? uint32_t(REQFILE_MULTISELECT)
                               : mode == REQ_SAVEMODE  ? uint32_t(REQFILE_SAVE)
                                                       : 0u;
    auto entry = adapterEntry<decltype(RequesterAdapterInterface::fileRequest)>(PLUGWORD_REQ_FILEREQUEST);
    char *answer = nullptr;
    if (int32_t err = entry(displayHandle(display), title, modeFlags, &answer, tags.done()))
        return err;
    // Holds the string until splitFileAnswer has made its copies: the return value is computed
    // first, and then the destructor gives the string back.
    AdapterString owned(REQFREE_FILE);
    owned.text = answer;
    if (!answer)
        return 0;
    return splitFileAnswer(answer, mode == REQ_MULTISELECT, out);
}

int32_t req_DoPathRequest(VMState *L, DisplayRecord *display, const char *title, int32_t mode, const char *path,
                          const RequesterGeometry *geometry, uint32_t callerFlag, char **out)
{
    *out = nullptr;
    if (!adapterServes(REQADAPTER_PATH))
        return req_PlatformPathRequest(L, display, title, mode, path, geometry, callerFlag, out);
    // Only a non-empty start path is sent, and the mode shrinks to a single save flag in the call
    // below.
    TagList tags(callerFlag);
    if (path && path[0])
        tags.add(REQTAG_PATH_PATH, reinterpret_cast<uintptr_t>(path));
    auto entry = adapterEntry<decltype(RequesterAdapterInterface::pathRequest)>(PLUGWORD_REQ_PATHREQUEST);
    char *answer = nullptr;
    if (int32_t err = entry(displayHandle(display), title, mode == REQ_SAVEMODE ? 1 : 0, &answer, tags.done()))
        return err;
    return copyAdapterText(REQFREE_PATH, answer, out);
}

int32_t req_DoStringRequest(VMState *L, DisplayRecord *display, const char *title, const char *body,
                            const char *defaultText, int32_t type, int32_t maxLength, uint32_t password,
                            const RequesterGeometry *geometry, uint32_t callerFlag, char **out)
{
    *out = nullptr;
    if (!adapterServes(REQADAPTER_STRING))
        return req_PlatformStringRequest(L, display, title, body, defaultText, type, maxLength, password, geometry,
                                         callerFlag, out);
    TagList tags(callerFlag);
    // Unlike the paths, an empty default text is still sent; only null means there is none.
    if (defaultText)
        tags.add(REQTAG_STRING_DEFAULT, reinterpret_cast<uintptr_t>(defaultText));
    if (maxLength > 0)
        tags.add(REQTAG_STRING_MAXLENGTH, static_cast<uintptr_t>(maxLength));
    const uint32_t flags = (type == REQ_STRING_NUMERICAL ? REQSTRING_NUMERICAL : 0u) | (password ? REQSTRING_PASSWORD : 0u);
    auto entry = adapterEntry<decltype(RequesterAdapterInterface::stringRequest)>(PLUGWORD_REQ_STRINGREQUEST);
    char *answer = nullptr;
    if (int32_t err = entry(displayHandle(display), title, body, flags, &answer, tags.done()))
        return err;
    return copyAdapterText(REQFREE_STRING, answer, out);
}

int32_t req_DoListRequest(VMState *L, DisplayRecord *display, const char *title, const char *body,
                          const char *choices, int32_t active, const RequesterGeometry *geometry, uint32_t callerFlag,
                          int32_t *choice)
{
    *choice = -1;
    if (!adapterServes(REQADAPTER_LIST))
        return req_PlatformListRequest(L, display, title, body, choices, active, geometry, callerFlag, choice);
    TagList tags(callerFlag);
    // -1 means no entry is preselected and sends no tag. Entry 0 is a real choice, so it is sent.
    if (active != -1)
        tags.add(REQTAG_LIST_ACTIVE, static_cast<uintptr_t>(static_cast<intptr_t>(active)));
    auto entry = adapterEntry<decltype(RequesterAdapterInterface::listRequest)>(PLUGWORD_REQ_LISTREQUEST);
    int32_t answer = -1;
    if (int32_t err = entry(displayHandle(display), title, body, choices, 0, &answer, tags.done()))
        return err;
    *choice = answer;
    return 0;
}

int32_t req_DoFontRequest(VMState *L, DisplayRecord *display, const char *title, const char *fontName, int32_t size,
                          const RequesterGeometry *geometry, uint32_t callerFlag, FontRequestResult *out)
{
    // Done before either route, so a cancelled or failed request leaves an empty family, and
    // decodeFontStyle can rely on the default weight and slant.
    req_ClearFontResult(out);
    if (!adapterServes(REQADAPTER_FONT))
        return req_PlatformFontRequest(L, display, title, fontName, size, geometry, callerFlag, out);
    TagList tags(callerFlag);
    if (fontName && fontName[0])
        tags.add(REQTAG_FONT_NAME, reinterpret_cast<uintptr_t>(fontName));
    if (size != 0)
        tags.add(REQTAG_FONT_SIZE, static_cast<uintptr_t>(static_cast<intptr_t>(size)));
    auto entry = adapterEntry<decltype(RequesterAdapterInterface::fontRequest)>(PLUGWORD_REQ_FONTREQUEST);
    char *answer = nullptr;
    uint32_t style = 0;
    if (int32_t err = entry(displayHandle(display), title, 0, &answer, &style, tags.done()))
        return err;
    AdapterString owned(REQFREE_FONT);
    owned.text = answer;
    if (!answer)
        return 0;
    // The answer has the form "family|size|colour". Without any bar the whole text is the family,
    // and size and colour become 0.
    const char *bar = std::strchr(answer, '|');
    size_t familyLen = bar ? static_cast<size_t>(bar - answer) : std::strlen(answer);
    // Family names are cut to 255 bytes, leaving room for the NUL in the 256-byte field.
    if (familyLen > sizeof out->family - 1)
        familyLen = sizeof out->family - 1;
    std::memcpy(out->family, answer, familyLen);
    out->family[familyLen] = 0;
    out->size = fontField(answer, 1);
    out->color = static_cast<uint32_t>(fontField(answer, 2));
    decodeFontStyle(style, out);
    return 0;
}

int32_t req_DoColorRequest(VMState *L, DisplayRecord *display, const char *title, int32_t initialColour,
                           const RequesterGeometry *geometry, uint32_t callerFlag, int32_t *colour)
{
    *colour = -1;
    if (!adapterServes(REQADAPTER_COLOR))
        return req_PlatformColorRequest(L, display, title, initialColour, geometry, callerFlag, colour);
    TagList tags(callerFlag);
    // -1 means no initial colour. Black is 0 and must still be sent, so the test cannot be for
    // zero.
    if (initialColour != -1)
        tags.add(REQTAG_COLOR_INITIAL, static_cast<uintptr_t>(static_cast<intptr_t>(initialColour)));
    auto entry = adapterEntry<decltype(RequesterAdapterInterface::colorRequest)>(PLUGWORD_REQ_COLORREQUEST);
    int32_t answer = -1;
    if (int32_t err = entry(displayHandle(display), title, 0, &answer, tags.done()))
        return err;
    *colour = answer;
    return 0;
}

// Drops just the pointer, without calling the plug-in or touching its flags word; later requests
// go to the platform.
void req_ForgetAdapter()
{
    g_adapter = nullptr;
}
