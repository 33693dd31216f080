// libFuzzer target over Eval: a fuzzed expression with a small table of variables, and the
// nodeclare and mapvariables switches from the first byte. Every call ends with a number or one
// of Eval's listed errors.
#include <cstdlib>
#include <cstring>
#include <string>

#include "libs/string/eval.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

VMState *g_L = nullptr;

bool listed(int32_t code)
{
    switch (code) {
    case 0:
    case ERR_MEM:
    case ERR_SYNTAXERROR:
    case ERR_VALUEEXPECTED:
    case ERR_WRONGUSAGE:
    case ERR_ZERODIVISION:
    case ERR_TABEXPECTED:
    case ERR_UNMPARENTHESES:
    case ERR_WRONGOPCST:
    case ERR_NUMBEREXPECTED:
    case ERR_STACK:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (!g_L) {
        g_L = vm_OpenState();
        // Globals that mapvariables may read: a number, a string and a table.
        vm_PushCString(g_L, "g");
        vm_PushNumber(g_L, 5);
        vm_SetTable(g_L, VM_GLOBALSINDEX);
        vm_PushCString(g_L, "s");
        vm_PushCString(g_L, "5");
        vm_SetTable(g_L, VM_GLOBALSINDEX);
    }
    EvalOptions options;
    options.names = {"x", "xy", "_a$!", "andy"};
    options.values = {3, -1.5, 1e300, 0};
    options.nodeclare = data[0] & 1;
    options.mapvariables = (data[0] >> 1) & 1;
    // Script strings always have a zero byte behind them; so does this copy.
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    double v = 0;
    const int32_t code = eval_Expression(g_L, text.c_str(), text.size(),
                                         (data[0] & 4) ? &options : nullptr, &v);
    if (!listed(code))
        abort();
    vm_SetTop(g_L, 0);
    return 0;
}
