// Requesters of the desktop: message requesters with a set of buttons.
#pragma once

#include <cstdint>

struct VMState;
struct DisplayRecord;

// Shows a message requester with the given buttons (a "|"-separated list such as "OK|Cancel";
// NULL shows the default button) and icon kind 0-4, on the display when one is given; through a
// requester-adapter plug-in when one is installed, else through the platform's requester. The
// number of the chosen button goes to *choice. Returns 0 or an error code.
int32_t req_DoSystemRequest(VMState *L, DisplayRecord *display, const char *title, const char *text,
                            const char *buttons, int32_t iconKind, uint32_t flags, int32_t *choice);
