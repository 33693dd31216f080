// Preferences kept between runs: one file per applet, named by its identifier, in the user's
// preferences folder. Saving writes a new file beside the old one and renames it over it, so a
// save that fails leaves the previous preferences as they were; loading reads into a copy of the
// script's table and hands the entries over only when the whole file was read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/applet/apl_internal.h"
#include "core/applet/app_lib.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/util/util.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

constexpr uint8_t kPrefsMagic[4] = {'P', 'R', 'F', 'S'};

struct Handle {
    FileHandle *h = nullptr;
    ~Handle()
    {
        if (h)
            file_Close(h);
    }
};

// Copies every entry of the table at from into the table at to.
void copyEntries(VMState *L, int32_t from, int32_t to)
{
    vm_PushNil(L);
    while (vm_Next(L, from)) {
        vm_PushValue(L, -2);
        vm_Insert(L, -2);
        vm_SetTable(L, to);
    }
}

int32_t absIndex(VMState *L, int32_t index)
{
    return index < 0 && index > VM_REGISTRYINDEX ? vm_GetTop(L) + index + 1 : index;
}

// The serialize library lends its serializers (core/apl_hooks.h); without it no serializer of
// any name is found, the built-in one included.
int32_t noSerializer(const char *name)
{
    err_SetStringArg(name ? name : "");
    return ERR_FINDPLUGIN;
}

bool isInbuilt(const AplPrefsSerializer &ser, const char *name)
{
    return ser.isInbuilt && ser.isInbuilt(name);
}

}  // namespace

int32_t apl_IsUsableIdentifier(const char *id)
{
    if (!id || !id[0])
        return 0;
    bool onlyDots = true;
    for (const char *p = id; *p; p++) {
        const uint8_t c = static_cast<uint8_t>(*p);
        // A separator would leave the folder (the file layer may read "\\" as one), and control
        // characters name nothing a user could find again.
        if (c == '/' || c == '\\' || c < 32 || c == 127)
            return 0;
        if (c != '.')
            onlyDots = false;
    }
    if (onlyDots || std::strstr(id, ".."))
        return 0;
    return 1;
}

int32_t apl_GetPrefsPath(VMState *L, char *buffer, uint32_t size, uint32_t createFolders)
{
    (void)createFolders;
    const AppletSettings *settings = aux_GetAppletSettings(L);
    const char *id = settings ? settings->identifier : "";
    if (!apl_IsUsableIdentifier(id))
        return ERR_WRONGUSAGE;
    char folder[4096];
    if (!os_GetPrefsFolder(folder, sizeof folder)) {
        // No home folder (or none that can hold ours): the path it would have, under the real
        // home when there is one, so the user can find what stands in the way.
        const char *home = std::getenv("HOME");
        char path[4096];
        std::snprintf(path, sizeof path, "%s/.marivelle-kit/preferences/%s", home && home[0] ? home : "$HOME", id);
        err_SetStringArg(path);
        return ERR_WRITEFILE;
    }
    if (!util_StrCopy(buffer, size, folder) || !file_AddPart(buffer, id, size)) {
        err_SetStringArg(id);
        return ERR_WRITEFILE;
    }
    return 0;
}

int32_t apl_WritePrefs(VMState *L, int32_t index, const char *serializerName, UserTag *userTags)
{
    index = absIndex(L, index);
    char path[4096];
    if (int32_t err = apl_GetPrefsPath(L, path, sizeof path, 1))
        return err;
    // A new file of our own beside the old one.
    char temp[4096 + 16];
    std::snprintf(temp, sizeof temp, "%s.XXXXXX", path);
    int fd = mkstemp(temp);
    if (fd < 0) {
        err_SetStringArg(path);
        return ERR_WRITEFILE;
    }
    close(fd);
    int32_t err = 0;
    {
        Handle f;
        f.h = file_Open(temp, FILEMODE_WRITE | FILEMODE_UTF8NAME, nullptr, nullptr);
        if (!f.h) {
            unlink(temp);
            err_SetStringArg(path);
            return ERR_WRITEFILE;
        }
        const AplPrefsSerializer &ser = apl_PrefsSerializer();
        if (isInbuilt(ser, serializerName)) {
            if (file_Write(f.h, kPrefsMagic, 4) != 4)
                err = ERR_WRITE;
            else
                err = ser.writeItems(L, index, f.h);
        } else if (ser.writeWith) {
            err = ser.writeWith(L, index, serializerName, userTags, f.h);
        } else {
            err = noSerializer(serializerName);
        }
        if (!err && file_Flush(f.h, 0) == 0)
            err = ERR_WRITE;
        if (file_Close(f.h) == 0 && !err)
            err = ERR_WRITE;
        f.h = nullptr;
    }
    if (err) {
        unlink(temp);
        return err;
    }
    if (rename(temp, path) != 0) {
        unlink(temp);
        err_SetStringArg(path);
        return ERR_WRITEFILE;
    }
    return 0;
}

int32_t apl_ReadPrefs(VMState *L, int32_t index, const char *serializerName, UserTag *userTags)
{
    index = absIndex(L, index);
    char path[4096];
    if (int32_t err = apl_GetPrefsPath(L, path, sizeof path, 1)) {
        if (err == ERR_WRITEFILE) {
            // Without a preferences folder there is no file yet.
            return ERR_READFILE;
        }
        return err;
    }
    Handle f;
    f.h = file_Open(path, FILEMODE_READ | FILEMODE_UTF8NAME, nullptr, nullptr);
    if (!f.h) {
        err_SetStringArg(path);
        return ERR_READFILE;
    }
    const int32_t top = vm_GetTop(L);
    if (!vm_CheckStack(L, 4))
        return ERR_STACK;
    // A copy of the script's table takes what the file holds.
    vm_NewTable(L);
    const int32_t copy = vm_GetTop(L);
    copyEntries(L, index, copy);
    uint8_t magic[4];
    const bool prfs = file_Read(f.h, magic, 4) == 4 && std::memcmp(magic, kPrefsMagic, 4) == 0;
    const AplPrefsSerializer &ser = apl_PrefsSerializer();
    int32_t err;
    if (prfs && isInbuilt(ser, serializerName)) {
        err = ser.readItems(L, f.h);
    } else if (file_Seek(f.h, 0, SEEK_BEGINNING) < 0) {
        err = ERR_SEEKFILE;
    } else if (isInbuilt(ser, serializerName)) {
        err = ser.readItems(L, f.h);
    } else if (ser.readWith) {
        err = ser.readWith(L, serializerName, userTags, f.h);
    } else {
        err = noSerializer(serializerName);
    }
    if (err) {
        vm_SetTop(L, top);
        return err;
    }
    copyEntries(L, copy, index);
    vm_SetTop(L, top);
    return 0;
}

int32_t apl_DeletePrefs(VMState *L)
{
    char path[4096];
    int32_t err = apl_GetPrefsPath(L, path, sizeof path, 0);
    if (err == ERR_WRONGUSAGE)
        return err;
    if (!err)
        unlink(path);
    return 0;
}
