// What scripts learn about the player and the host: type numbers, the version table, special
// folders, free memory, and pointer arithmetic on addresses they were given.
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "libs/sys.h"
#include "plugins/plug.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

constexpr uint32_t kFolderSize = 4096;

struct FolderKey {
    const char *key;
    int32_t code;
};

// Every special folder scripts can ask for, in the order the table gets them.
constexpr FolderKey kFolders[] = {
    {"windows", SPECIALFOLDER_WINDOWS},
    {"programfiles", SPECIALFOLDER_PROGRAMFILES},
    {"appdata", SPECIALFOLDER_APPDATA},
    {"localappdata", SPECIALFOLDER_LOCALAPPDATA},
    {"commonappdata", SPECIALFOLDER_COMMONAPPDATA},
    {"mydocuments", SPECIALFOLDER_MYDOCUMENTS},
    {"userhome", SPECIALFOLDER_USERHOME},
    {"username", SPECIALFOLDER_USERNAME},
    {"preferences", SPECIALFOLDER_PREFERENCES},
    {"sdcard", SPECIALFOLDER_SDCARD},
    {"externalstorage", SPECIALFOLDER_EXTERNALSTORAGE},
    {"internalstorage", SPECIALFOLDER_INTERNALSTORAGE},
    {"appbundle", SPECIALFOLDER_APPBUNDLE},
    {"tempfiles", SPECIALFOLDER_TEMPFILES},
};

// The user's name: $USER, or the account database where the environment does not say (services
// and containers often run without USER).
bool userName(char *buffer, uint32_t size)
{
    if (os_GetSpecialFolder(SPECIALFOLDER_USERNAME, buffer, int32_t(size)))
        return true;
    const passwd *pw = getpwuid(getuid());
    if (!pw || !pw->pw_name || !pw->pw_name[0])
        return false;
    std::strncpy(buffer, pw->pw_name, size - 1);
    buffer[size - 1] = 0;
    return true;
}

}  // namespace

int32_t sys_ScriptType(VMState *L, int32_t index)
{
    switch (vm_Type(L, index)) {
    case VT_NIL:
        return 0;
    case VT_NUMBER:
        return 2;
    case VT_STRING:
        return 3;
    case VT_TABLE:
        return 4;
    case VT_FUNCTION:
        return 5;
    case VT_USERDATA:
        return 8;
    case VT_LIGHTUSERDATA:
        return 9;
    case VT_THREAD:
        return 10;
    default:
        return -1;
    }
}

int32_t sys_PushVersionTable(VMState *L)
{
    // The plug-in table first: when it fails, nothing is left behind.
    if (int32_t err = plug_GetPluginsTable(L))
        return err;
    vm_NewTable(L);
    aux_SetStringField(L, "application", "MarivellePlayer");
    aux_SetStringField(L, "version", "11.0");
    aux_SetStringField(L, "version_date", "10.01.26");
    aux_SetStringField(L, "kernel", "11.0");
    aux_SetStringField(L, "kernel_date", "10.01.26");
    aux_SetIntegerField(L, "beta", 0);
    // Scripts act on these, so they describe the machine the player runs on.
    aux_SetStringField(L, "platform", "Linux");
    aux_SetIntegerField(L, "bigendian", std::endian::native == std::endian::big ? 1 : 0);
    utsname host;
    aux_SetStringField(L, "cpu", uname(&host) == 0 ? host.machine : "");
    vm_PushCString(L, "plugins");
    vm_PushValue(L, -3);
    vm_SetTable(L, -3);
    vm_Remove(L, -2);
    return 0;
}

void sys_PushSystemInfo(VMState *L)
{
    vm_NewTable(L);
    char folder[kFolderSize];
    for (const FolderKey &f : kFolders) {
        bool known = f.code == SPECIALFOLDER_USERNAME ? userName(folder, sizeof folder)
                                                      : os_GetSpecialFolder(f.code, folder, int32_t(sizeof folder)) != 0;
        if (known)
            aux_SetStringField(L, f.key, folder);
    }
}

int32_t sys_GetMemoryInfo(int32_t type, double *bytes)
{
    // Both kinds of the original machine's memory are the one free memory here.
    if (type != 0 && type != 1)
        return ERR_WRONGUSAGE;
    *bytes = double(os_GetFreeMemory());
    return 0;
}

void *sys_OffsetPointer(void *pointer, int64_t n, uint32_t backward)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t d = static_cast<uintptr_t>(n);
    return reinterpret_cast<void *>(backward ? p - d : p + d);
}

int64_t sys_OffsetFromNumber(double n)
{
    if (std::isnan(n))
        return 0;
    if (n >= 9223372036854775807.0)
        return INT64_MAX;
    if (n <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(n);
}
