// The plugin script library: GetPlugins, DisablePlugin, EnablePlugin, LoadPlugin and HavePlugin,
// the capability and file-type constants, and the file types each plug-in publishes.
#include "plugins/plugin_lib.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_libregistry.h"
#include "core/util/util.h"
#include "plugins/plug.h"
#include "plugins/plug_api.h"
#include "plugins/plug_manager.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace {

// Serves script commands by looking up nodes in plug_PluginList and reading or changing the word
// array of a plug-in's base. Names are first brought into the form the lookup expects: LoadPlugin
// and HavePlugin search by file name, DisablePlugin and EnablePlugin by module name. GetPlugins
// turns the list into a table, including the file types that plug_AddFileType chained to each
// plug-in and that plug_FreeFileTypes releases. plugin_InitLibrary makes the commands known to the
// script. The name buffers all have this size, and the helpers that fill them assume it.
constexpr uint32_t kNameSize = 1024;

// Capabilities are single bits, from 1 up to 33554432 (1 << 25), and can be combined and tested
// with a mask, as can the FILETYPEFLAGS_ values. The FILETYPE_ values are plain numbers to compare
// for equality. The row of nulls ends the table.
const ConstantRow kConstants[] = {
    {"PLUGINCAPS_CONVERT", nullptr, 1},
    {"PLUGINCAPS_LIBRARY", nullptr, 2},
    {"PLUGINCAPS_IMAGE", nullptr, 4},
    {"PLUGINCAPS_ANIM", nullptr, 8},
    {"PLUGINCAPS_SOUND", nullptr, 16},
    {"PLUGINCAPS_VECTOR", nullptr, 32},
    {"PLUGINCAPS_VIDEO", nullptr, 64},
    {"PLUGINCAPS_SAVEIMAGE", nullptr, 128},
    {"PLUGINCAPS_SAVEANIM", nullptr, 256},
    {"PLUGINCAPS_SAVESAMPLE", nullptr, 512},
    {"PLUGINCAPS_REQUIRE", nullptr, 1024},
    {"PLUGINCAPS_DISPLAYADAPTER", nullptr, 2048},
    {"PLUGINCAPS_TIMERADAPTER", nullptr, 4096},
    {"PLUGINCAPS_REQUESTERADAPTER", nullptr, 8192},
    {"PLUGINCAPS_FILEADAPTER", nullptr, 16384},
    {"PLUGINCAPS_DIRADAPTER", nullptr, 32768},
    {"PLUGINCAPS_AUDIOADAPTER", nullptr, 65536},
    {"PLUGINCAPS_EXTENSION", nullptr, 131072},
    {"PLUGINCAPS_NETWORKADAPTER", nullptr, 262144},
    {"PLUGINCAPS_SERIALIZE", nullptr, 524288},
    {"PLUGINCAPS_ICON", nullptr, 1048576},
    {"PLUGINCAPS_SAVEICON", nullptr, 2097152},
    {"PLUGINCAPS_IPCADAPTER", nullptr, 4194304},
    {"PLUGINCAPS_FONT", nullptr, 8388608},
    {"PLUGINCAPS_FILESYSADAPTER", nullptr, 16777216},
    {"PLUGINCAPS_CLIPBOARDADAPTER", nullptr, 33554432},
    {"FILETYPE_IMAGE", nullptr, FILETYPE_IMAGE},
    {"FILETYPE_ANIM", nullptr, FILETYPE_ANIM},
    {"FILETYPE_SOUND", nullptr, FILETYPE_SOUND},
    {"FILETYPE_VIDEO", nullptr, FILETYPE_VIDEO},
    {"FILETYPE_ICON", nullptr, FILETYPE_ICON},
    {"FILETYPE_FONT", nullptr, FILETYPE_FONT},
    {"FILETYPEFLAGS_SAVE", nullptr, FILETYPEFLAGS_SAVE},
    {"FILETYPEFLAGS_ALPHA", nullptr, FILETYPEFLAGS_ALPHA},
    {"FILETYPEFLAGS_QUALITY", nullptr, FILETYPEFLAGS_QUALITY},
    {"FILETYPEFLAGS_FPS", nullptr, FILETYPEFLAGS_FPS},
    {nullptr, nullptr, 0},
};

// The length test keeps the pointer inside the string for names shorter than four characters.
bool endsWithMvp(const char *name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".mvp") == 0;
}

// HavePlugin and LoadPlugin take file names: ".mvp" is added unless the name has it.
void fileNameForm(const char *name, char *out)
{
    util_StrCopy(out, kNameSize, name);
    // "foo" becomes "foo.mvp" and "FOO.MVP" stays as it is. A bare ".mvp" counts as a name without
    // the ending and becomes ".mvp.mvp".
    if (std::strlen(out) <= 4 || !endsWithMvp(out))
        util_StrCat(out, kNameSize, ".mvp");
}

// DisablePlugin and EnablePlugin take module names: a trailing ".mvp" is cut.
void moduleNameForm(const char *name, char *out)
{
    util_StrCopy(out, kNameSize, name);
    const size_t n = std::strlen(out);
    // "foo.mvp" becomes "foo"; a bare ".mvp" is kept, as cutting it would leave an empty name.
    if (n > 4 && endsWithMvp(out))
        out[n - 4] = 0;
}

// Compares the whole name without regard to case, so a folder in front prevents a match;
// LoadPlugin cuts it off before calling.
PluginNode *findByFile(const char *fileName)
{
    for (PluginNode *n = plug_PluginList; n; n = n->next)
        if (chr_StrCaseCmp(n->name, fileName) == 0)
            return n;
    return nullptr;
}

// A node is returned only if it has a handle, a base and a module name. setDisabled relies on this
// when it follows those pointers unchecked.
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

// A plug-in's text in the script's character set.
void pushConverted(VMState *L, const char *text)
{
    const uint32_t length = uint32_t(std::strlen(text));
    const bool utf8 = chr_Utf8Validate(text, length, nullptr) != 0;
    char *converted = nullptr;
    // Converts only when the text and the script's encoding differ. Without a conversion, or when
    // it yields null, the text is pushed as it stands.
    if (chr_GetEncoding() == ENCODING_UTF8 && !utf8)
        converted = chr_Latin1ToUtf8Dup(text, length);
    else if (chr_GetEncoding() == ENCODING_ISO8859_1 && utf8)
        converted = chr_Utf8ToLatin1Dup(text, length);
    vm_PushCString(L, converted ? converted : text);
    chr_FreeString(converted);
}

void setTextField(VMState *L, const char *key, const char *text, bool emptyWhenNull)
{
    // A null text either leaves the key out of the table or gives an empty string, as the caller
    // chooses.
    if (!text && !emptyWhenNull)
        return;
    vm_PushCString(L, key);
    pushConverted(L, text ? text : "");
    // Key and value lie on top of the stack, so the table being filled is at -3. It must be on top
    // when this function is called.
    vm_SetTable(L, -3);
}

const char *word(const PluginBase *base, uint32_t w)
{
    return reinterpret_cast<const char *>(base->words[w]);
}

// Leaves the new table on the stack for the caller to store. Entries are numbered from 0, in the
// order the plug-in added its types.
void pushFileTypes(VMState *L, const PluginBase *base)
{
    vm_NewTable(L);
    int32_t index = 0;
    for (auto *t = reinterpret_cast<const FileTypeRecord *>(base->words[PLUGWORD_FILETYPES]); t; t = t->next) {
        vm_PushNumber(L, index++);
        vm_NewTable(L);
        aux_SetNumberField(L, "type", t->type);
        aux_SetStringField(L, "name", t->name ? t->name : "");
        aux_SetStringField(L, "extensions", t->extensions ? t->extensions : "");
        aux_SetStringField(L, "mimetype", t->mimetype ? t->mimetype : "");
        aux_SetNumberField(L, "formatid", t->formatid);
        aux_SetNumberField(L, "flags", t->flags);
        vm_SetTable(L, -3);
    }
}

// A path whose file or folder other users may write is no plug-in of this user.
bool writableByOthers(const char *path)
{
    std::string folder(path);
    const size_t slash = folder.find_last_of('/');
    // "a/b.mvp" gives the folder "a", "/b.mvp" gives "/", and a name without a slash gives ".".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    struct stat st;
    // A path that stat cannot read counts as not writable, so a missing file is not refused here
    // but goes on to the load.
    for (const std::string &p : {std::string(path), folder})
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWOTH))
            return true;
    return false;
}

// ---- commands ------------------------------------------------------------------------------------

int GetPlugins(VMState *L)
{
    // The returned state replaces L, and everything after it must use that one.
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    if (int32_t err = plug_GetPluginsTable(L))
        return err;
    return 1;
}

// Changes one word of the record and unloads nothing. plug_SelectPlugin and addNamedPlugin pass by
// a plug-in whose word is set, and enabling makes it eligible again.
int setDisabled(VMState *L, uintptr_t disabled)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    char module[kNameSize];
    moduleNameForm(aux_CheckString(L, 1, nullptr), module);
    PluginNode *node = findByModule(module);
    if (!node) {
        err_SetStringArg(module);
        return ERR_FINDPLUGIN;
    }
    node->handle->base->words[PLUGWORD_DISABLED] = disabled;
    return 0;
}

int DisablePlugin(VMState *L)
{
    return setDisabled(L, 1);
}

int EnablePlugin(VMState *L)
{
    return setDisabled(L, 0);
}

int LoadPlugin(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const char *given = aux_CheckString(L, 1, nullptr);
    int32_t version = 0, revision = 0, skip = 0;
    UserTag *tags = nullptr;
    if (vm_GetTop(L) >= 2) {
        aux_CheckTable(L, 2);
        aux_GetIntegerField(L, 2, "version", &version, nullptr);
        aux_GetIntegerField(L, 2, "revision", &revision, nullptr);
        aux_GetIntegerField(L, 2, "skiprequire", &skip, nullptr);
        // The fields read above are listed as known when the table is searched for user tags. From
        // here on each way out has to free the tags.
        const char *known[] = {"version", "revision", "skiprequire", nullptr};
        if (int32_t err = aux_GetUserTags(L, 2, nullptr, known, &tags))
            return err;
    }
    char name[kNameSize];
    fileNameForm(given, name);
    uint32_t flags = PLUGLOAD_LIBRARY | PLUGLOAD_CONSTANTS | PLUGLOAD_JUSTLOADED;
    // A plug-in that is loaded but not yet required goes on to plug_RequirePlugin. One already
    // required, or any loaded one when skiprequire is given, is refused as a doublet.
    if (const PluginNode *loaded = findByFile(file_FilePart(name))) {
        if (skip || loaded->required) {
            aux_FreeUserTags(tags);
            err_SetStringArg(name);
            return ERR_PLUGINDOUBLET;
        }
    } else {
        if (skip)
            flags |= PLUGLOAD_SKIPREQUIRE;
        // The pointers differ only when the name has a folder part. The check applies to such
        // explicit paths; a bare file name goes straight to plug_RequirePlugin.
        if (file_FilePart(name) != name && writableByOthers(name)) {
            aux_FreeUserTags(tags);
            err_SetStringArg(name);
            return ERR_LOADPLUGIN;
        }
    }
    uint32_t result = 0;
    const int32_t err =
        plug_RequirePlugin(L, aux_GetPlayerContext(L), name, version, revision, flags, tags, &result);
    // Reached on success and on failure alike, so the tags are freed before the error is handed
    // back.
    aux_FreeUserTags(tags);
    return err;
}

int HavePlugin(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    char name[kNameSize];
    fileNameForm(aux_CheckString(L, 1, nullptr), name);
    const int32_t version = aux_OptInteger(L, 2, 0);
    const int32_t revision = aux_OptInteger(L, 3, 0);
    int32_t have = 0;
    if (const PluginNode *node = findByFile(name)) {
        const PluginBase *base = node->handle->base;
        const auto v = int32_t(intptr_t(base->words[PLUGWORD_VERSION]));
        const auto r = int32_t(intptr_t(base->words[PLUGWORD_REVISION]));
        // The revision counts only between equal versions. With 2.1 loaded, a request for 2.0 or
        // 1.5 is met, while 2.3 or 3.0 is not. Omitted arguments are 0.
        have = v > version || (v == version && r >= revision) ? 1 : 0;
    }
    // Two values are pushed, and the returned count has to agree with that.
    vm_PushNumber(L, have);
    vm_PushNumber(L, have);
    return 2;
}

CommandRow kCommands[] = {
    {"GetPlugins", GetPlugins},
    {"DisablePlugin", DisablePlugin},
    {"EnablePlugin", EnablePlugin},
    {"LoadPlugin", LoadPlugin},
    {"HavePlugin", HavePlugin},
    {nullptr, nullptr},
};

}  // namespace

// Leaves the finished table on the stack, which GetPlugins hands on as its single result.
int32_t plug_GetPluginsTable(VMState *L)
{
    vm_NewTable(L);
    int32_t index = 0;
    for (const PluginNode *n = plug_PluginList; n; n = n->next) {
        const PluginBase *base = n->handle ? n->handle->base : nullptr;
        // Skipped before index is raised, so the numbering from 0 has no gaps.
        if (!base)
            continue;
        vm_PushNumber(L, index++);
        vm_NewTable(L);
        // The pointer-sized word is narrowed to a signed 32-bit value before it becomes a script
        // number; capabilities are narrowed to unsigned instead.
        aux_SetNumberField(L, "version", double(int32_t(intptr_t(base->words[PLUGWORD_VERSION]))));
        aux_SetNumberField(L, "revision", double(int32_t(intptr_t(base->words[PLUGWORD_REVISION]))));
        aux_SetNumberField(L, "capabilities", double(uint32_t(base->words[PLUGWORD_CAPABILITIES])));
        setTextField(L, "name", word(base, PLUGWORD_DISPLAYNAME), false);
        setTextField(L, "author", word(base, PLUGWORD_AUTHOR), false);
        setTextField(L, "description", word(base, PLUGWORD_DESCRIPTION), false);
        setTextField(L, "copyright", word(base, PLUGWORD_COPYRIGHT), false);
        setTextField(L, "url", word(base, PLUGWORD_URL), true);
        setTextField(L, "date", word(base, PLUGWORD_DATE), true);
        setTextField(L, "settings", word(base, PLUGWORD_SETTINGS), true);
        setTextField(L, "helpfile", word(base, PLUGWORD_HELPFILE), true);
        const char *module = word(base, PLUGWORD_MODULENAME);
        aux_SetStringField(L, "modulename", module ? module : "");
        aux_SetNumberField(L, "disabled", double(base->words[PLUGWORD_DISABLED]));
        aux_SetStringField(L, "path", n->path);
        vm_PushCString(L, "filetypes");
        // The first vm_SetTable below stores the file types in the plug-in's table, the second
        // stores that table under its index in the outer one. Their order follows the stack.
        pushFileTypes(L, base);
        vm_SetTable(L, -3);
        vm_SetTable(L, -3);
    }
    return 0;
}

int32_t plug_AddFileType(PluginBase *base, uint32_t type, const char *name, const char *mimetype,
                         const char *extensions, uint32_t formatid, uint32_t flags)
{
    if (!base)
        return 0;
    // Sizes include the terminators. "PNG", "image/png" and "png" take 4 + 10 + 4 = 18 bytes
    // behind the record. A null name or extension list is stored as an empty string of one byte, a
    // null MIME type takes no space.
    const size_t nameSize = std::strlen(name ? name : "") + 1;
    const size_t mimeSize = mimetype ? std::strlen(mimetype) + 1 : 0;
    const size_t extSize = std::strlen(extensions ? extensions : "") + 1;
    auto *record = static_cast<FileTypeRecord *>(
        os_Alloc(uint32_t(sizeof(FileTypeRecord) + nameSize + mimeSize + extSize), 1));
    if (!record)
        return 0;
    // The texts start right behind the record, so the record's pointers point into its own block
    // and must not be freed singly.
    char *text = reinterpret_cast<char *>(record + 1);
    record->type = type;
    record->name = text;
    std::memcpy(text, name ? name : "", nameSize);
    text += nameSize;
    if (mimetype) {
        record->mimetype = text;
        std::memcpy(text, mimetype, mimeSize);
        text += mimeSize;
    }
    record->extensions = text;
    std::memcpy(text, extensions ? extensions : "", extSize);
    // A format id given without the save flag is dropped.
    record->formatid = (flags & FILETYPEFLAGS_SAVE) ? formatid : 0;
    record->flags = flags;
    // The word itself serves as the head pointer, so the first record needs no special case. The
    // record's next is not written here: the end of the list rests on the allocation being
    // cleared.
    auto **tail = reinterpret_cast<FileTypeRecord **>(&base->words[PLUGWORD_FILETYPES]);
    while (*tail)
        tail = &(*tail)->next;
    *tail = record;
    return 1;
}

void plug_FreeFileTypes(PluginBase *base)
{
    auto *record = reinterpret_cast<FileTypeRecord *>(base->words[PLUGWORD_FILETYPES]);
    while (record) {
        // Read before the record is freed, as next lies in the freed block; the same call releases
        // the texts.
        FileTypeRecord *next = record->next;
        os_Free(record);
        record = next;
    }
    // Leaves an empty list, so a second call finds nothing to free and new types can be added.
    base->words[PLUGWORD_FILETYPES] = 0;
}

int32_t plugin_InitLibrary(VMState *L)
{
    // The library walk pushed the globals: the commands go there.
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    plug_InstallPreloadService();
    return plr_RegisterLibraryName(kCommands, "plugin");
}

const ConstantRow *plugin_GetConstants()
{
    return kConstants;
}
