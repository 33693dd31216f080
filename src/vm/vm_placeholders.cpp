// Stand-ins for services that later pieces of the VM build. Each is the neutral answer.
#include "vm/vm_placeholders.h"

#include <stdio.h>
#include <string.h>

#include "vm/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"

// Error system: no location is recorded yet.
void err_RecordLocation(VMState *L)
{
    (void)L;
}

// Collector: nothing is marked or freed yet; the threshold moves on so that the checks
// of the allocation points stay cheap, and the shrink rules run as at the end of a cycle.
void vm_CollectGarbage(VMState *L)
{
    vm_GcCheckSizes(L);
    L->global->threshold = 2 * L->global->bytesInUse;
}

// Error system: the arguments are kept; the text is the table's message with them filled in,
// without the file-name rules of the real formatter.
namespace {
char placeholderStringArg[1024];
int32_t placeholderNumberArg;
} // namespace

void err_SetStringArg(const char *text)
{
    size_t n = strnlen(text, sizeof placeholderStringArg - 1);
    memcpy(placeholderStringArg, text, n);
    placeholderStringArg[n] = '\0';
}

void err_SetNumberArg(int32_t n)
{
    placeholderNumberArg = n;
}

void err_GetErrorText(int code, char *buffer, uint32_t size)
{
    if (size == 0)
        return;
    const char *text = "Unknown error code!";
    for (unsigned i = 0; i < err_MessageCount; i++)
        if (err_MessageTable[i].errorCode == code)
            text = err_MessageTable[i].text;
    const char *s = strstr(text, "%s");
    const char *d = strstr(text, "%d");
    if (s)
        snprintf(buffer, size, "%.*s%s%s", int(s - text), text, placeholderStringArg, s + 2);
    else if (d)
        snprintf(buffer, size, "%.*s%d%s", int(d - text), text, int(placeholderNumberArg), d + 2);
    else
        snprintf(buffer, size, "%s", text);
}

// Error system: ExitOnError on, no trapped call: every raise is thrown.
int err_Raise(VMState *L, int code)
{
    vm_Words().lastErrorCode = code;
    vm_RaiseError(L, code);
}
