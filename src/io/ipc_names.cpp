// Bus names and object paths of message ports. libdbus aborts the process when handed a name or
// path that breaks its rules, so these checks stand before every call that takes one.
#include <cstring>

#include "io/ipc.h"

namespace {

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void ipc_FormBusName(const char *port, char out[IPC_NAME_SIZE])
{
    const size_t prefix = sizeof ipc_BusPrefix - 1;
    std::memcpy(out, ipc_BusPrefix, prefix);
    out[prefix] = '.';
    size_t n = std::strlen(port);
    if (n > IPC_NAME_SIZE - 2 - prefix)
        n = IPC_NAME_SIZE - 2 - prefix;
    std::memcpy(out + prefix + 1, port, n);
    out[prefix + 1 + n] = 0;
}

// A bus name allows "-" in its elements, an object path does not; a port's name must pass both,
// which leaves elements of letters, digits and "_" that do not start with a digit.
uint32_t ipc_IsValidPortBusName(const char *name)
{
    const size_t length = std::strlen(name);
    if (length == 0 || length > IPC_NAME_SIZE - 1)
        return 0;
    uint32_t elements = 0;
    const char *p = name;
    for (;;) {
        const char *start = p;
        while (isNameChar(*p))
            p++;
        if (p == start || (*start >= '0' && *start <= '9'))
            return 0;
        elements++;
        if (*p == 0)
            break;
        if (*p != '.')
            return 0;
        p++;
    }
    return elements >= 2;
}

void ipc_FormObjectPath(const char *busName, char out[IPC_NAME_SIZE + 1])
{
    size_t n = std::strlen(busName);
    if (n > IPC_NAME_SIZE - 1)
        n = IPC_NAME_SIZE - 1;
    out[0] = '/';
    for (size_t i = 0; i < n; i++)
        out[i + 1] = busName[i] == '.' ? '/' : busName[i];
    out[n + 1] = 0;
}
