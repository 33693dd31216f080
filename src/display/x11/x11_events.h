// The X11 event pump's own services beside the entry points in x11_conn.h: the budget state and
// the hooks test builds watch it through.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

// 1 while the last pump stopped on its time budget with events still queued.
uint32_t x11_EventsLeftOver();
void x11_SetEventsLeftOver(uint32_t on);

// Test builds see every X event the pump takes, before it is handled, and NULL once the batch
// of a call is read, before its follow-ups run (a NULL trace: nobody watches).
void x11_SetEventTrace(void (*trace)(const XEvent *event));
