// The "windows" library: the registry and shell shortcuts exist only on Windows. Its constants
// stay so that scripts naming the registry roots still compile and run up to the first call.
#include "core/player/plr_libregistry.h"
#include "io/dos.h"
#include "io/stub_libs.h"
#include "vm/aux/aux.h"
#include "vm/vm_const.h"

namespace {

// The object type number a registry key would have; no such objects are ever made here.
constexpr double kRegistryKeyType = 66;

const ConstantRow kConstants[] = {
    {"REGISTRYKEY", nullptr, kRegistryKeyType},
    {"HKEY_CLASSES_ROOT", nullptr, 0},
    {"HKEY_CURRENT_CONFIG", nullptr, 1},
    {"HKEY_LOCAL_MACHINE", nullptr, 2},
    {"HKEY_USERS", nullptr, 3},
    {"HKEY_CURRENT_USER", nullptr, 4},
    {nullptr, nullptr, 0},
};

}  // namespace

CommandRow windows_Commands[] = {
    {"ReadRegistryKey", stub_Unsupported},
    {"WriteRegistryKey", stub_Unsupported},
    {"CreateRegistryKey", stub_Unsupported},
    {"OpenRegistryKey", stub_Unsupported},
    {"CloseRegistryKey", stub_Unsupported},
    {"NextRegistryKeyEntry", stub_Unsupported},
    {"CreateShortcut", stub_Unsupported},
    {"GetShortcutPath", stub_Unsupported},
    {nullptr, nullptr},
};

const ConstantRow *windows_GetConstants()
{
    return kConstants;
}

int32_t windows_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, windows_Commands, 0);
    return plr_RegisterLibraryName(windows_Commands, "windows");
}

void windows_Shutdown(VMState *) {}
