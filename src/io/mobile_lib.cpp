// The "mobile" library: toasts, selectors, vibration, the Java runtime and the on-screen keyboard
// exist only on mobile systems. Assets are ordinary files on this platform, so GetAsset hands the
// name back for the file commands to open.
#include "core/player/plr_libregistry.h"
#include "io/stub_libs.h"
#include "vm/aux/aux.h"
#include "vm/vm.h"

namespace {

int cmdGetAsset(VMState *L)
{
    aux_CheckArgs(L, 1, 1, 0, 0);
    uint32_t length = 0;
    const char *name = aux_CheckString(L, 1, &length);
    vm_PushStringLen(L, name, length);
    return 1;
}

}  // namespace

CommandRow mobile_Commands[] = {
    {"ShowToast", stub_Unsupported},
    {"PerformSelector", stub_Unsupported},
    {"Vibrate", stub_Unsupported},
    {"CallJavaMethod", stub_Unsupported},
    {"ShowKeyboard", stub_Unsupported},
    {"HideKeyboard", stub_Unsupported},
    {"GetAsset", cmdGetAsset},
    {nullptr, nullptr},
};

int32_t mobile_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, mobile_Commands, 0);
    return plr_RegisterLibraryName(mobile_Commands, "mobile");
}
