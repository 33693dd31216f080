// The "amiga" library: ARexx, AmigaGuide, Ringhio, application messages, public screens,
// Commodities keys and assigns exist only on AmigaOS. GetAssignPaths is the one command with an
// answer, an empty table, so that scripts that walk the assigns of a volume simply find none.
#include "core/player/plr_libregistry.h"
#include "io/dos.h"
#include "io/stub_libs.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

int cmdGetAssignPaths(VMState *L)
{
    aux_CheckArgs(L, 1, 1, 0, 0);
    vm_NewTable(L);
    return 1;
}

}  // namespace

int stub_Unsupported(VMState *)
{
    return ERR_UNSUPPORTEDFEAT;
}

CommandRow amiga_Commands[] = {
    {"SendRexxCommand", stub_Unsupported},
    {"RunRexxScript", stub_Unsupported},
    {"CreateRexxPort", stub_Unsupported},
    {"HaveRexxPort", stub_Unsupported},
    {"OpenAmigaGuide", stub_Unsupported},
    {"CloseAmigaGuide", stub_Unsupported},
    {"ShowRinghioMessage", stub_Unsupported},
    {"GetApplicationList", stub_Unsupported},
    {"SendApplicationMessage", stub_Unsupported},
    {"GetPubScreens", stub_Unsupported},
    {"ShowScreen", stub_Unsupported},
    {"HideScreen", stub_Unsupported},
    {"SetScreenTitle", stub_Unsupported},
    {"GetFrontScreen", stub_Unsupported},
    {"GetAssignPaths", cmdGetAssignPaths},
    {"SetCXKey", stub_Unsupported},
    {nullptr, nullptr},
};

int32_t amiga_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, amiga_Commands, 0);
    return plr_RegisterLibraryName(amiga_Commands, "amiga");
}

void amiga_Shutdown(VMState *) {}
