// Where the event pump hands selection and drag-and-drop traffic to the clipboard and drop code.
// The pump decides which event goes where; these functions do the protocol work.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

struct VMState;
struct DisplayRecord;
struct X11Window;

// A SelectionNotify while a clipboard read runs, or a PropertyNotify (new value) of the transfer
// property while an incremental transfer runs.
void x11_HandleClipboardData(X11Window *window, XEvent *event);
// A SelectionRequest: serve what the window owns.
void x11_ServeSelectionRequest(X11Window *window, XSelectionRequestEvent *request);
// A SelectionClear, and a window closing: drop what the window served and an unfinished read.
void x11_DropClipboardData(X11Window *window);
// 1 while a clipboard read of this window waits for its data (its SelectionNotify belongs to
// the clipboard), 2 while an incremental transfer runs, else 0.
uint32_t x11_ClipboardTransferState(X11Window *window);

// A ClientMessage of one of the "XdndEnter", "XdndPosition", "XdndLeave", "XdndDrop" types:
// 1 when it was one of them (handled), 0 when the pump goes on with it.
int32_t x11_HandleDndMessage(VMState *vm, DisplayRecord *display, X11Window *window, XClientMessageEvent *message);
// A SelectionNotify whose target is the accepted drop type (no clipboard read running).
void x11_HandleDropData(VMState *vm, DisplayRecord *display, X11Window *window, XSelectionEvent *event);
