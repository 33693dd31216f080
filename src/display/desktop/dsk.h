// The desktop services of the system library: notifications through libnotify, which is opened at
// run time and may be missing, and opening folders, documents and URLs with the desktop's opener
// program. Main thread only.
#pragma once

#include <cstdint>

// Icon kinds of a notification: the REQICON_ values of the requester library.
enum DskIconKind : int32_t {
    DSK_ICON_INFORMATION = 1,
    DSK_ICON_ERROR = 2,
    DSK_ICON_WARNING = 3,
};

// Opens "libgobject-2.0.so.0" and "libnotify.so.4" and resolves the functions notifications need;
// a function missing from a library that opened prints a warning line. Always 0: without the
// libraries only notifications fail. The first dsk_ShowNotification calls it.
int32_t dsk_LoadNotify();
// notify_uninit when notify_init ran, then closes whatever libraries are open.
void dsk_UnloadNotify();
// Shows one notification: 0, ERR_OPENLIB with "libnotify" when the library cannot be loaded, or
// ERR_MEM when libnotify cannot start or make the notification. The timeout is in milliseconds;
// 0 leaves the expiry to the notification server. title and text are in the script's encoding;
// the caller has replaced an empty title already.
int32_t dsk_ShowNotification(const char *title, const char *text, int32_t iconKind, int32_t timeout);

// Start the opener program with the path or URL as its only argument, no shell in between, and
// wait for it; what the opener does is not reported. Both return 0. showAll and viewMode are not
// used on this platform.
int32_t dsk_ShowDirectory(const char *path, int32_t showAll, int32_t viewMode);
int32_t dsk_OpenURL(const char *url);

// For tests: the library file names dsk_LoadNotify opens (NULL restores the real ones), and
// whether notifications are usable after it ran.
void dsk_SetNotifyLibraryNames(const char *gobjectName, const char *notifyName);
uint32_t dsk_NotifyAvailable();
