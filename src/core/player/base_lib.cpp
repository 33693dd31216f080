// The base library: End, ToString, IIf and the debug console.
#include "core/player/base_lib.h"

#include <cstdio>
#include <cstring>

#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_startup.h"
#include "core/util/util.h"
#include "vm/aux/aux.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm_const.h"

namespace {

// Script commands for ending a run, turning values into text, choosing between values, and debug
// and key input. Each one checks its argument count first, goes on with the state that check
// returns, and gives back a number of results or an error code. Console work goes through the
// hooks held here: while they are empty, the print commands do nothing and DebugPrompt answers
// with an empty string. base_Init registers the command table.
BaseConsoleHooks g_console = {};

// The version text keeps its fixed identification, build date included.
const ConstantRow kConstants[] = {
    {"MARIVELLE", "$VER: MarivellePlayer 11.0 (10.01.26) [Linux] [ppc] ", 0},
    {"MV_VERSION", nullptr, 11},
    {"MV_REVISION", nullptr, 0},
    {"NIL", nullptr, 0},
    {"STRING", nullptr, 3},
    {"LONG", nullptr, 1},
    {"FLOAT", nullptr, 11},
    {"DOUBLE", nullptr, 12},
    {"INTEGER", nullptr, 1},
    {"NUMBER", nullptr, 2},
    {"FUNCTION", nullptr, 5},
    {"TABLE", nullptr, 4},
    {"USERDATA", nullptr, 8},
    {"LIGHTUSERDATA", nullptr, 9},
    {"THREAD", nullptr, 10},
    {"BYTE", nullptr, 7},
    {"SHORT", nullptr, 6},
    {"WORD", nullptr, 6},
    {"BOOLEAN", nullptr, 13},
    {"VOID", nullptr, 14},
    {"ENCODING_ISO8859_1", nullptr, 0},
    {"ENCODING_RAW", nullptr, 0},
    {"ENCODING_UTF8", nullptr, 1},
    {"ENCODING_AMIGA", nullptr, 2},
    {"MV_LINUX", nullptr, 1},
    {nullptr, nullptr, 0},
};

// End([code])
int End(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // The script is left by an error return, so the exit code (0 if omitted) and the end request
    // are stored first.
    plr_SetEndExitCode(aux_OptInteger(L, 1, 0));
    vm_SetEndRequested(1);
    return ERR_USERABORT;
}

// text = ToString(value)
int ToString(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    base_PushValueText(L, 1);
    return 1;
}

// value = IIf(condition, a, b)
int IIf(VMState *L)
{
    L = aux_CheckArgs(L, 3, 3, 0, 0);
    bool truth;
    // Nil, 0 and the empty string are false. The string "0" is true because only its length
    // counts, and other types, booleans included, are an error.
    switch (vm_Type(L, 1)) {
    case VT_NIL:
        truth = false;
        break;
    case VT_NUMBER:
        truth = vm_ToNumber(L, 1) != 0;
        break;
    case VT_STRING:
        truth = vm_StringLength(L, 1) != 0;
        break;
    default:
        return ERR_WRONGDTYPE;
    }
    // Both values were evaluated before the call; this only picks stack slot 2 or 3.
    vm_PushValue(L, truth ? 2 : 3);
    return 1;
}

// DebugPrint(value, ...), DebugStr, DebugVal
// The console prints: into the current console window while the advanced console is on.
int DebugPrint(VMState *L)
{
    L = aux_CheckArgs(L, 1, -1, 0, 0);
    if (plr_Globals.noDebugOutput || !g_console.printArgs)
        return 0;
    return g_console.printArgs(L, 1, 0);
}

int DebugPrintNR(VMState *L)
{
    L = aux_CheckArgs(L, 1, -1, 0, 0);
    if (plr_Globals.noDebugOutput || !g_console.printArgs)
        return 0;
    // Differs from DebugPrint only in the second argument, 0 instead of 1.
    return g_console.printArgs(L, 0, 0);
}

// line = DebugPrompt(prompt)
int DebugPrompt(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // Checked before the quiet test, so a bad prompt is treated the same with debug output off.
    const char *prompt = aux_CheckString(L, 1, nullptr);
    if (plr_Globals.noDebugOutput || !g_console.readLine) {
        vm_PushCString(L, "");
        return 1;
    }
    return g_console.readLine(L, prompt, 0);
}

// DebugOutput(flag)
int DebugOutput(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    int32_t flag = aux_CheckInteger(L, 1);
    // The player and the VM each keep their own copy of the flag; set both together.
    plr_Globals.debugTrace = uint32_t(flag);
    vm_Words().callTraceOn = flag;
    return 0;
}

// WaitKey()
int WaitKey(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // Text still in the buffer, such as a prompt without a newline, would otherwise stay unseen
    // during the wait.
    std::fflush(stdout);
    os_WaitKeyPress();
    return 0;
}

// key = GetKey()
int GetKey(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // This leaves the terminal in raw mode, and a later WaitKey restores that same mode.
    int32_t key = os_GetKeyNoWait();
    if (key <= 0) {
        vm_PushCString(L, "");
        return 1;
    }
    char c = char(key);
    // One byte per call: a UTF-8 character of two bytes takes two calls.
    vm_PushStringLen(L, &c, 1);
    return 1;
}

}  // namespace

void base_PushValueText(VMState *L, int32_t index)
{
    // Later pushes would shift a relative index, so it is made absolute: with 3 values on the
    // stack, -1 becomes 3. Indices at or below VM_REGISTRYINDEX are not stack positions and stay
    // as they are.
    if (index < 0 && index > VM_REGISTRYINDEX)
        index = vm_GetTop(L) + index + 1;
    // A value's own __tostring wins over the built-in forms below.
    if (aux_CallMeta(L, index, "__tostring"))
        return;
    char text[64];
    switch (vm_Type(L, index)) {
    case VT_NIL:
    case VT_NONE:
        vm_PushCString(L, "Nil");
        return;
    case VT_BOOLEAN:
        vm_PushCString(L, vm_ToBoolean(L, index) ? "true" : "false");
        return;
    case VT_NUMBER:
        vm_NumberToText(vm_ToNumber(L, index), text);
        vm_PushCString(L, text);
        return;
    case VT_STRING:
        // Pushed as the value itself, so zero bytes inside the string survive.
        vm_PushValue(L, index);
        return;
    case VT_TABLE:
        std::snprintf(text, sizeof text, "Table: %p", vm_ToPointer(L, index));
        break;
    case VT_FUNCTION:
        std::snprintf(text, sizeof text, "Function: %p", vm_ToPointer(L, index));
        break;
    case VT_THREAD:
        std::snprintf(text, sizeof text, "Thread: %p", vm_ToPointer(L, index));
        break;
    case VT_LIGHTUSERDATA:
    case VT_USERDATA:
        std::snprintf(text, sizeof text, "UserData: %p", vm_ToUserdata(L, index));
        break;
    default:
        std::snprintf(text, sizeof text, "UserData: %p", vm_ToPointer(L, index));
        break;
    }
    vm_PushCString(L, text);
}

// Three names share DebugPrint. The null row ends the table and must stay last.
CommandRow base_Commands[] = {
    {"End", End},
    {"ToString", ToString},
    {"IIf", IIf},
    {"DebugPrint", DebugPrint},
    {"DebugStr", DebugPrint},
    {"DebugVal", DebugPrint},
    {"DebugPrintNR", DebugPrintNR},
    {"DebugPrompt", DebugPrompt},
    {"DebugOutput", DebugOutput},
    {"WaitKey", WaitKey},
    {"GetKey", GetKey},
    {nullptr, nullptr},
};

void base_SetConsoleHooks(const BaseConsoleHooks *hooks)
{
    // The struct is copied, so the caller's may go away; null removes all hooks.
    g_console = hooks ? *hooks : BaseConsoleHooks{};
}

const ConstantRow *base_GetConstants()
{
    return kConstants;
}

int32_t base_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, base_Commands, 0);
    return plr_RegisterLibraryName(base_Commands, "base");
}
