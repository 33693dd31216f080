// libFuzzer target over the pattern matcher: a fuzzed subject, pattern, init, encoding and
// replacement through PatternFindStrDirect, PatternFindStrShort, the iterator of PatternFindStr and
// PatternReplaceStr. Every call ends with its results or one of the matcher's listed errors.
#include <cstdlib>
#include <cstring>

#include "core/player/plr_encodings.h"
#include "libs/string/pattern.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

VMState *g_L = nullptr;

bool listed(int code)
{
    switch (code) {
    case 0:
    case ERR_MEM:
    case ERR_WRONGUSAGE:
    case ERR_STACK:
    case ERR_INVALIDUTF8ARG:
    case ERR_COMPLEXPATTERN:
    case ERR_ESCREPLACE:
    case ERR_INVREPLACE:
        return true;
    default:
        return code >= ERR_INVCAPIDX && code <= ERR_UNFINISHEDCAPTURE;
    }
}

// Calls handler with the values below the top as arguments: the code raised or returned.
int call(VMState *L, CommandHandler handler, int nargs)
{
    vm_PushCClosure(L, handler, 0);
    vm_Insert(L, -(nargs + 1));
    struct Job {
        int nargs;
        int returned;
    } job{nargs, 0};
    vm_PushLightUserdata(L, &job);
    vm_Insert(L, -(nargs + 2));
    vm_PushCClosure(L, [](VMState *S) -> int {
        auto *j = static_cast<Job *>(vm_ToUserdata(S, 1));
        vm_Remove(S, 1);
        j->returned = vm_Call(S, j->nargs, -1);
        return vm_GetTop(S);
    }, 0);
    vm_Insert(L, -(nargs + 3));
    const int raised = vm_PCall(L, nargs + 2, -1, 0);
    return raised ? raised : job.returned;
}

// The matcher backtracks with no bound but its nesting depth, as the pattern language is
// defined: every quantified item may try each position left, so q quantifiers over a subject of
// n characters cost up to about (n + 1) x C(n + q, q) matching steps, over all starting positions.
// That is exponential by nature (31 plus signs against fifteen "++" items: some 10^10 steps, far
// past the timeout), not a fault, so inputs whose bound passes kMaxSteps are left out.
constexpr double kMaxSteps = 2e6;

bool boundedWork(size_t subjectLength, const char *pattern, size_t patternLength)
{
    size_t q = 0;
    for (size_t i = 0; i < patternLength; i++)
        q += std::strchr("*+-?", pattern[i]) != nullptr && pattern[i] != 0;
    double steps = double(subjectLength + 1);
    for (size_t i = 1; i <= q && steps <= kMaxSteps; i++)
        steps = steps * double(subjectLength + i) / double(i);
    return steps <= kMaxSteps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    if (!g_L)
        g_L = vm_OpenState();
    VMState *L = g_L;
    const uint8_t mode = data[0], init = data[1];
    const size_t sl = data[2] % (size - 3 + 1);
    const size_t rest = size - 3 - sl;
    const size_t pl = rest ? data[3 % size] % (rest + 1) : 0;
    const char *s = reinterpret_cast<const char *>(data + 3);
    const char *p = s + sl;
    const char *r = p + pl;
    const size_t rl = rest - pl;
    const double enc = mode & 1 ? ENCODING_UTF8 : ENCODING_ISO8859_1;
    if (!boundedWork(sl, p, pl))
        return 0;
    vm_SetTop(L, 0);
    int code = 0;
    switch ((mode >> 1) & 3) {
    case 0:
    case 1:
        vm_PushStringLen(L, s, sl);
        vm_PushStringLen(L, p, pl);
        vm_PushNumber(L, init % (sl + 2));
        vm_PushNumber(L, enc);
        code = call(L, (mode >> 1) & 1 ? pat_FindStrShort : pat_FindStrDirect, 4);
        break;
    case 2: {
        vm_PushStringLen(L, s, sl);
        vm_PushStringLen(L, p, pl);
        vm_PushNumber(L, enc);
        code = call(L, pat_FindStr, 3);
        if (code == 0) {
            const int it = vm_GetTop(L);
            for (int k = 0; k < 64 && code == 0; k++) {
                vm_PushValue(L, it);
                if ((code = vm_PCall(L, 0, -1, 0)) == 0) {
                    const bool done = vm_GetTop(L) == it;
                    vm_SetTop(L, it);
                    if (done)
                        break;
                }
            }
        }
        break;
    }
    default:
        vm_PushStringLen(L, s, sl);
        vm_PushStringLen(L, p, pl);
        if (mode & 8)
            vm_PushNumber(L, init);
        else
            vm_PushStringLen(L, r, rl);
        vm_PushNumber(L, (mode >> 4) ? double(mode >> 4) : double(sl + 1));
        vm_PushNumber(L, enc);
        code = call(L, pat_ReplaceStr, 5);
        break;
    }
    if (!listed(code))
        abort();
    vm_SetTop(L, 0);
    return 0;
}
