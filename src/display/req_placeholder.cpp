// Until the requester library exists, a requester's text goes to standard error and the default
// button counts as chosen.
#include "display/req.h"

#include <cstdio>

int32_t req_DoSystemRequest(VMState *L, DisplayRecord *display, const char *title, const char *text,
                            const char *buttons, int32_t iconKind, uint32_t flags, int32_t *choice)
{
    (void)L;
    (void)display;
    (void)title;
    (void)buttons;
    (void)iconKind;
    (void)flags;
    std::fputs(text ? text : "", stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (choice)
        *choice = 0;
    return 0;
}
