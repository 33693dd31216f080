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
// Incremental sends in flight go on with the data they were asked for, unless the window closed.
void x11_DropClipboardData(X11Window *window);
// A PropertyNotify of any window on the connection, ours or another program's: 1 when it was a
// requestor taking a chunk of an incremental send (handled), 0 when the pump goes on with it.
int32_t x11_HandleSendProgress(Display *display, XPropertyEvent *event);
// Ends the incremental sends whose requestors stopped taking chunks; the pump calls it on every
// pass, so a requestor that stops reading never holds the player.
void x11_ExpireSends();
// How many incremental sends are in flight.
uint32_t x11_SendsInFlight();
// Asks the server to tell the window of every new owner of "CLIPBOARD" (XFixes), from which the
// pump posts ClipboardChange; nothing without the XFixes extension.
void x11_SelectClipboardChanges(X11Window *window);
// 1 while a clipboard read of this window waits for its data (its SelectionNotify belongs to
// the clipboard), 2 while an incremental transfer runs, else 0.
uint32_t x11_ClipboardTransferState(X11Window *window);

// A ClientMessage of one of the "XdndEnter", "XdndPosition", "XdndLeave", "XdndDrop" types:
// 1 when it was one of them (handled), 0 when the pump goes on with it.
int32_t x11_HandleDndMessage(VMState *vm, DisplayRecord *display, X11Window *window, XClientMessageEvent *message);
// A SelectionNotify of the "XdndSelection" selection: the data of the drop in progress when its
// target is the accepted drop type.
void x11_HandleDropData(VMState *vm, DisplayRecord *display, X11Window *window, XSelectionEvent *event);
// Any SelectionNotify to a display window: a drop's answer goes to the drop, whatever clipboard
// read runs meanwhile; everything else to the clipboard read in progress, if any.
void x11_HandleSelectionNotify(VMState *vm, DisplayRecord *display, X11Window *window, XEvent *event);

// Reads a whole property of the window's window, of any type: the data (free it with XFree)
// and its size in bytes, or NULL when there is none or it is empty. With isIncr given, an "INCR"
// property is left alone: *isIncr becomes 1 and the answer is NULL.
unsigned char *x11_ReadWindowProperty(X11Window *window, Atom property, uint32_t *size, uint32_t *isIncr);

// A dropped "text/uri-list" as the file list of an OnDropFile event: the names one after another,
// each ended by a NUL, then one more NUL. list holds at least size + 2 bytes; the answer is the
// bytes written. Nothing beyond the data is read.
uint32_t x11_BuildDropList(const unsigned char *data, uint32_t size, char *list);
// The name that ends at list[*position] (its NUL) into the script's character set, in place:
// where the next name starts. In ISO-8859-1 mode *position moves back by what the conversion
// saved.
char *x11_ConvertDropName(char *name, char *list, uint32_t *position);
