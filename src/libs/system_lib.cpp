// The system library's commands and constants; the work is done by the engine in sys_*.cpp and
// the desktop layer in display/dsk_*.cpp.
#include "libs/system_lib.h"

#include <cstring>

#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_linehook.h"
#include "display/desktop/dsk.h"
#include "layers/layer.h"
#include "libs/sys.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm_const.h"

namespace {

// Turns script calls into calls of the engine, the desktop layer and the virtual machine. Apart
// from YieldCoroutine, a handler first passes its state to aux_CheckArgs, goes on with the state
// it gets back, and returns either the number of values it pushed or an error code. At start,
// sys_Init runs the engine's start routine, then hands the coroutine commands to the interpreter,
// then registers the command table. The constants must agree with the engine's numbers, since
// loader and adapter kinds index its lists, and a row of nulls ends the table.
const ConstantRow kConstants[] = {
    {"CHIPMEMORY", nullptr, 0},
    {"FASTMEMORY", nullptr, 1},
    {"BEEPSYSTEM", nullptr, 0},
    {"BEEPERROR", nullptr, 1},
    {"BEEPWARNING", nullptr, 2},
    {"BEEPQUESTION", nullptr, 3},
    {"BEEPINFORMATION", nullptr, 4},
    {"DURATION_LONG", nullptr, -2},
    {"DURATION_SHORT", nullptr, -1},
    {"CR_RUNNING", nullptr, SYS_CR_RUNNING},
    {"CR_SUSPENDED", nullptr, SYS_CR_SUSPENDED},
    {"CR_DEAD", nullptr, SYS_CR_DEAD},
    {"LOADER_IMAGE", nullptr, 0},
    {"LOADER_ANIM", nullptr, 1},
    {"LOADER_SOUND", nullptr, 2},
    {"LOADER_VIDEO", nullptr, 3},
    {"LOADER_ICON", nullptr, 4},
    {"LOADER_FONT", nullptr, 5},
    {"ADAPTER_FILE", nullptr, 0},
    {"ADAPTER_NETWORK", nullptr, 1},
    {"ADAPTER_SERIALIZE", nullptr, 2},
    {"VIEWMODE_ICONS", nullptr, 0},
    {"VIEWMODE_LIST", nullptr, 1},
    {nullptr, nullptr, 0},
};

// Notification timeouts that stand for the desktop's usual lengths, in milliseconds.
constexpr int32_t kDurationLong = -2;
// Both duration markers must equal the DURATION_ rows of the constant table, because
// ShowNotification compares the script's timeout with them.
constexpr int32_t kDurationShort = -1;
constexpr int32_t kDurationLongMs = 3500;
constexpr int32_t kDurationShortMs = 2000;
// Notification and folder positions that no option gave; read and not used on this platform.
constexpr int32_t kNoPosition = 200000;

// An options argument: absent or nil gives none, anything else must be a table.
bool optionsTable(VMState *L, int32_t index)
{
    // The type is tested before aux_CheckTable so that a missing or nil argument is no error.
    // Callers read fields only after a true result and otherwise keep their preset values.
    if (vm_Type(L, index) == VT_NONE || vm_Type(L, index) == VT_NIL)
        return false;
    aux_CheckTable(L, index);
    return true;
}

// free = GetMemoryInfo(type)
int GetMemoryInfo(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t type = aux_CheckInteger(L, 1);
    double bytes = 0;
    // An unknown memory type ends the command before anything is pushed, and the error code takes
    // the place of the result count.
    if (int32_t err = sys_GetMemoryInfo(type, &bytes))
        return err;
    vm_PushNumber(L, bytes);
    return 1;
}

// type = GetType(value)
int GetType(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    vm_PushNumber(L, sys_ScriptType(L, 1));
    return 1;
}

// kbInUse, kbThreshold = GCInfo()
int GCInfo(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, vm_GetGCCount(L));
    vm_PushNumber(L, vm_GetGCThreshold(L));
    return 2;
}

// CollectGarbage([threshold])
int CollectGarbage(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // Without an argument the threshold is 0. The purge below asks for LAYER_PURGE_ALL whatever
    // threshold was given.
    const int32_t threshold = aux_OptInteger(L, 1, 0);
    vm_SetGCThreshold(L, threshold);
    layer_PurgeKeptAlive(L, LAYER_PURGE_ALL);
    return 0;
}

// t = GetVersion()
int GetVersion(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    // On an error sys_PushVersionTable has pushed nothing, so the code can be returned without
    // tidying the stack.
    if (int32_t err = sys_PushVersionTable(L))
        return err;
    return 1;
}

// value = GetConstant("#NAME")
int GetConstant(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *name = aux_CheckString(L, 1, nullptr);
    const char *text = nullptr;
    double number = 0;
    if (int32_t err = aux_ResolveConstant(L, name, nullptr, &text, &number))
        return err;
    // A constant resolves to either text or a number. The text pointer stays null for a number, so
    // it decides which value is pushed.
    if (text)
        vm_PushCString(L, text);
    else
        vm_PushNumber(L, number);
    return 1;
}

// OpenURL(url)
int OpenURL(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *url = aux_CheckString(L, 1, nullptr);
    // The desktop layer's code is the command's own result: 0 means success with no values for the
    // script.
    return dsk_OpenURL(url);
}

// flag = IsNil(value)
int IsNil(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    vm_PushNumber(L, vm_Type(L, 1) == VT_NIL ? 1 : 0);
    return 1;
}

// t = GetSystemInfo()
int GetSystemInfo(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    sys_PushSystemInfo(L);
    return 1;
}

// LegacyControl(option, value)
int LegacyControl(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    uint32_t len = 0;
    const char *option = aux_CheckString(L, 1, &len);
    // The lookup stops at the first zero byte, so the lengths are compared first. "singlemusic"
    // followed by a zero byte and an "x" has length 13 but strlen 11, and counts as unknown
    // instead of matching.
    const int32_t which = std::strlen(option) == len ? sys_FindLegacyOption(option) : SYS_LEGACY_UNKNOWN;
    if (which == SYS_LEGACY_UNKNOWN) {
        // The error text needs the name of the rejected option, so it is stored before the code is
        // returned.
        err_SetStringArg(option);
        return ERR_UNKNOWNTAG;
    }
    // The requester switch of old scripts is accepted whatever its value.
    if (which != SYS_LEGACY_LEGACYREQUESTERS)
        sys_SetLegacyOption(which, aux_CheckInteger(L, 2));
    return 0;
}

// DisableLineHook(), EnableLineHook()
int DisableLineHook(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    plr_SetLineHookDisabled(1);
    return 0;
}

int EnableLineHook(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    // The flag says whether the hook is disabled, so 0 turns it on and the 1 in DisableLineHook
    // turns it off.
    plr_SetLineHookDisabled(0);
    return 0;
}

// p = IncreasePointer(p, n), p = DecreasePointer(p, n)
int movePointer(VMState *L, uint32_t backward)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    void *pointer = aux_CheckUserdata(L, 1);
    // The number is cut toward zero and held within 64 bits before the address is moved. An n of
    // 2.9 moves by 2 bytes and -2.9 by -2, so increasing by a negative number moves the pointer
    // back.
    const int64_t n = sys_OffsetFromNumber(aux_CheckNumber(L, 2));
    vm_PushLightUserdata(L, sys_OffsetPointer(pointer, n, backward));
    return 1;
}

int IncreasePointer(VMState *L)
{
    return movePointer(L, 0);
}

int DecreasePointer(VMState *L)
{
    return movePointer(L, 1);
}

// Beep([type])
int Beep(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 8, 0);
    // The kind of sound is read for old scripts; the terminal has one bell.
    aux_OptInteger(L, 1, 0);
    os_Beep();
    return 0;
}

// ShowNotification(title, text[, options])
int ShowNotification(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 8, 0);
    const char *title = aux_CheckString(L, 1, nullptr);
    const char *text = aux_CheckString(L, 2, nullptr);
    int32_t icon = 0, timeout = 0, noSound = 0, x = kNoPosition, y = kNoPosition;
    if (optionsTable(L, 3)) {
        // Fields are read into variables that already hold the defaults used when no options table
        // is given. Only icon and timeout are passed on to the desktop layer.
        aux_GetIntegerField(L, 3, "icon", &icon, nullptr);
        aux_GetIntegerField(L, 3, "timeout", &timeout, nullptr);
        aux_GetIntegerField(L, 3, "nosound", &noSound, nullptr);
        aux_GetIntegerField(L, 3, "x", &x, nullptr);
        aux_GetIntegerField(L, 3, "y", &y, nullptr);
    }
    // An empty title is replaced by the one from the applet's settings. Where there are no
    // settings, the empty title is passed on.
    if (!title[0]) {
        const AppletSettings *settings = aux_GetAppletSettings(L);
        if (settings)
            title = settings->title;
    }
    // The markers become milliseconds here: -2 gives 3500 and -1 gives 2000. Other values pass
    // unchanged, so 1500 stays 1500 and the default 0 stays 0.
    if (timeout == kDurationLong)
        timeout = kDurationLongMs;
    else if (timeout == kDurationShort)
        timeout = kDurationShortMs;
    return dsk_ShowNotification(title, text, icon, timeout);
}

// SetDefaultEncoding(text[, string])
int SetDefaultEncoding(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const int32_t text = aux_CheckInteger(L, 1);
    // A missing string encoding becomes -1, which tells the engine to leave the current one alone.
    // SetDefaultEncoding(1) therefore changes the text encoding only.
    const int32_t string = aux_OptInteger(L, 2, -1);
    return sys_SetDefaultEncoding(text, string);
}

// SetDefaultAdapter(kind, list), SetDefaultLoader(kind, list)
int SetDefaultAdapter(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t kind = aux_CheckInteger(L, 1);
    const char *list = aux_CheckString(L, 2, nullptr);
    // The engine checks the range of kind, so an adapter kind of 3 comes back as ERR_WRONGUSAGE
    // and the stored lists stay as they were.
    return sys_SetDefaultAdapter(kind, list);
}

int SetDefaultLoader(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const int32_t kind = aux_CheckInteger(L, 1);
    const char *list = aux_CheckString(L, 2, nullptr);
    return sys_SetDefaultLoader(kind, list);
}

// text, string = GetDefaultEncoding()
int GetDefaultEncoding(VMState *L)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    int32_t text = 0, string = 0;
    sys_GetDefaultEncoding(&text, &string);
    vm_PushNumber(L, text);
    vm_PushNumber(L, string);
    return 2;
}

// list = GetDefaultAdapter(kind), list = GetDefaultLoader(kind)
int GetDefaultAdapter(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t kind = aux_CheckInteger(L, 1);
    // The engine call takes no size, so the buffer must have the full SYS_LIST_SIZE bytes. It is
    // read only when the call returns 0, as a kind out of range leaves it unfilled.
    char list[SYS_LIST_SIZE];
    if (int32_t err = sys_GetDefaultAdapter(kind, list))
        return err;
    vm_PushCString(L, list);
    return 1;
}

int GetDefaultLoader(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t kind = aux_CheckInteger(L, 1);
    char list[SYS_LIST_SIZE];
    if (int32_t err = sys_GetDefaultLoader(kind, list))
        return err;
    vm_PushCString(L, list);
    return 1;
}

// ShowDirectory(path[, options])
int ShowDirectory(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const char *path = aux_CheckString(L, 1, nullptr);
    // Without options everything is shown, in view mode 0, which is VIEWMODE_ICONS.
    int32_t showAll = 1, viewMode = 0;
    if (optionsTable(L, 2)) {
        aux_GetIntegerField(L, 2, "showall", &showAll, nullptr);
        aux_GetIntegerField(L, 2, "viewmode", &viewMode, nullptr);
    }
    return dsk_ShowDirectory(path, showAll, viewMode);
}

// co = CreateCoroutine(f)
int CreateCoroutine(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    aux_CheckFunction(L, 1);
    // The function is at index 1, and the engine leaves the new coroutine on top of the stack as
    // the single result.
    sys_CreateCoroutine(L, 1);
    return 1;
}

// ... = ResumeCoroutine(co, ...)
int ResumeCoroutine(VMState *L)
{
    L = aux_CheckArgs(L, 1, -1, 0, 0);
    // The conversion is tried first, and the argument check with its error is needed only when it
    // gives null.
    VMState *co = vm_ToThread(L, 1);
    if (!co)
        aux_CheckThread(L, 1);
    int32_t results = 0;
    // The coroutine itself is the first argument and is not handed over: ResumeCoroutine(co, 5, 6)
    // has a top of 3 and passes 2 values. On success the yielded or returned values are already on
    // the stack, so their count is the result.
    if (int32_t err = sys_ResumeCoroutine(L, co, vm_GetTop(L) - 1, &results))
        return err;
    return results;
}

// ... = YieldCoroutine(...): the values given to the next resume are its results.
int YieldCoroutine(VMState *L)
{
    // The whole stack is yielded, so any number of values is accepted, including none.
    return vm_Yield(L, vm_GetTop(L));
}

// status = GetCoroutineStatus(co)
int GetCoroutineStatus(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    // The check comes before the conversion because sys_CoroutineStatus uses the coroutine without
    // testing for null.
    aux_CheckThread(L, 1);
    vm_PushNumber(L, sys_CoroutineStatus(L, vm_ToThread(L, 1)));
    return 1;
}

}  // namespace

// The row of nulls marks the end. ResumeCoroutine and YieldCoroutine must stay the same functions
// that sys_InstallCoroutineSwitch hands to the interpreter.
CommandRow sys_Commands[] = {
    {"GetMemoryInfo", GetMemoryInfo},
    {"GetType", GetType},
    {"GCInfo", GCInfo},
    {"CollectGarbage", CollectGarbage},
    {"GetVersion", GetVersion},
    {"GetConstant", GetConstant},
    {"OpenURL", OpenURL},
    {"IsNil", IsNil},
    {"GetSystemInfo", GetSystemInfo},
    {"LegacyControl", LegacyControl},
    {"DisableLineHook", DisableLineHook},
    {"EnableLineHook", EnableLineHook},
    {"IncreasePointer", IncreasePointer},
    {"DecreasePointer", DecreasePointer},
    {"Beep", Beep},
    {"ShowNotification", ShowNotification},
    {"SetDefaultEncoding", SetDefaultEncoding},
    {"SetDefaultAdapter", SetDefaultAdapter},
    {"SetDefaultLoader", SetDefaultLoader},
    {"GetDefaultEncoding", GetDefaultEncoding},
    {"GetDefaultAdapter", GetDefaultAdapter},
    {"GetDefaultLoader", GetDefaultLoader},
    {"ShowDirectory", ShowDirectory},
    {"CreateCoroutine", CreateCoroutine},
    {"ResumeCoroutine", ResumeCoroutine},
    {"YieldCoroutine", YieldCoroutine},
    {"GetCoroutineStatus", GetCoroutineStatus},
    {nullptr, nullptr},
};

const ConstantRow *sys_GetConstants()
{
    return kConstants;
}

// Lives in this file because both handlers are in the unnamed namespace and cannot be named from
// outside it.
void sys_InstallCoroutineSwitch()
{
    sys_InstallCoroutineCommands(ResumeCoroutine, YieldCoroutine);
}

// An error from the engine's start returns before any command is registered. Otherwise the result
// is that of registering the library name, which is tied to the same command table.
int32_t sys_Init(VMState *L)
{
    if (int32_t err = sys_StartEngine())
        return err;
    sys_InstallCoroutineSwitch();
    aux_RegisterCommands(L, nullptr, sys_Commands, 0);
    return plr_RegisterLibraryName(sys_Commands, "system");
}
