// The error library: scripts raise errors, test assertions, read the last error, choose between
// stopping and carrying on after errors, and install a function that runs instead of stopping.
#include "vm/err/err_lib.h"

#include <vector>

#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// The run tags this library changes; the player core keeps them.
constexpr uint32_t kTagErrorTrap = 3;
constexpr uint32_t kTagExitOnError = 4;

ErrorLibServices g_services{};
int32_t g_handlerRef = AUX_REFNIL;

void setRunTag(VMState *L, uint32_t tag, uint32_t value)
{
    if (g_services.setRunTags)
        g_services.setRunTags(L, tag, value, uint32_t(0));
}

// Error(message): the message is the error's whole text, shown as it is.
int Error(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    err_SetStringArg(aux_CheckString(L, 1, nullptr));
    return ERR_ERRORCALLED;
}

// value = Assert(value). Only nil and the number 0 fail: an empty string passes, unlike the
// script's truth rule.
int Assert(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    if (g_services.noDebugOutput && *g_services.noDebugOutput)
        return 0;
    int t = vm_Type(L, 1);
    if (t == VT_NIL || (t == VT_NUMBER && vm_ToNumber(L, 1) == 0))
        return ERR_ASSERTFAILED;
    vm_PushValue(L, 1);
    return 1;
}

// ExitOnError(on): 0 lets the script go on after errors, which then only set the last error code.
int ExitOnError(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    setRunTag(L, kTagExitOnError, uint32_t(aux_CheckInteger(L, 1)));
    return 0;
}

// text = GetErrorName(code), the placeholder filled from the current error arguments.
int GetErrorName(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t code = aux_CheckInteger(L, 1);
    char text[ERRWORDS_TEXTSIZE];
    err_GetErrorText(code, text, sizeof text);
    vm_PushCString(L, text);
    return 1;
}

// RaiseOnError(function): any other value removes the handler.
int RaiseOnError(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    if (g_handlerRef != AUX_REFNIL)
        aux_ReleaseRef(L, VM_REGISTRYINDEX, g_handlerRef);
    g_handlerRef = AUX_REFNIL;
    if (vm_Type(L, 1) == VT_FUNCTION) {
        vm_PushValue(L, 1);
        g_handlerRef = aux_Ref(L, VM_REGISTRYINDEX);
    }
    return 0;
}

} // namespace

int err_GetLastErrorCommand(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, vm_Words().lastErrorCode);
    return 1;
}

CommandRow err_Commands[] = {
    {"Assert", Assert},
    {"Error", Error},
    {"ExitOnError", ExitOnError},
    {"GetErrorName", GetErrorName},
    {"GetLastError", err_GetLastErrorCommand},
    {"RaiseOnError", RaiseOnError},
    {nullptr, nullptr},
};

void err_SetLibServices(const ErrorLibServices *services)
{
    g_services = services ? *services : ErrorLibServices{};
}

const ConstantRow *err_GetConstants()
{
    // Built once from the generated name list, so the constants can never drift from the codes.
    static const std::vector<ConstantRow> rows = [] {
        std::vector<ConstantRow> r;
        r.reserve(err_ConstantCount + 1);
        for (unsigned i = 0; i < err_ConstantCount; i++)
            r.push_back(ConstantRow{err_ConstantNames[i].name, nullptr, double(err_ConstantNames[i].code)});
        r.push_back(ConstantRow{nullptr, nullptr, 0});
        return r;
    }();
    return rows.data();
}

int32_t err_InitLibrary(VMState *L)
{
    aux_RegisterCommands(L, nullptr, err_Commands, 0);
    if (g_services.registerLibraryName)
        g_services.registerLibraryName(err_Commands, "error");
    return 0;
}

int32_t err_ErrorHandlerRef()
{
    return g_handlerRef;
}

int32_t err_CallErrorHandler(VMState *L, int32_t code)
{
    if (g_handlerRef == AUX_REFNIL)
        return code;
    err_RecordLocation(L);
    char text[ERRWORDS_TEXTSIZE];
    err_GetErrorText(code, text, sizeof text);
    vm_CheckStack(L, 5);
    vm_RawGetIndex(L, VM_REGISTRYINDEX, g_handlerRef);
    vm_PushNumber(L, code);
    vm_PushCString(L, text);
    vm_PushCString(L, err_Words().currentFunction);
    vm_PushNumber(L, err_GetCurrentLine(L));
    err_ResetLocation();
    // Inside the trapped call a failing command throws to this protected call instead of ending
    // the script, and the handler is not called again for it.
    setRunTag(L, kTagErrorTrap, 1);
    int32_t r = vm_PCall(L, 4, 0, 0);
    setRunTag(L, kTagErrorTrap, 0);
    return r;
}

void err_FreeErrorHandler(VMState *L)
{
    if (g_handlerRef != AUX_REFNIL && L)
        aux_ReleaseRef(L, VM_REGISTRYINDEX, g_handlerRef);
    g_handlerRef = AUX_REFNIL;
}
