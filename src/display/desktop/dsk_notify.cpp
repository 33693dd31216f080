// Desktop notifications through libnotify, opened at run time: a desktop without it still runs
// every applet, only its notifications fail. The few calls used are declared here by hand, so the
// build needs no libnotify headers.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "core/player/plr_context.h"
#include "core/util/util.h"
#include "display/desktop/dsk.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

constexpr const char *kGObjectLibrary = "libgobject-2.0.so.0";
constexpr const char *kNotifyLibrary = "libnotify.so.4";
constexpr const char *kDefaultAppName = "Marivelle";

// libnotify's urgency levels.
constexpr int32_t kUrgencyLow = 0;
constexpr int32_t kUrgencyNormal = 1;
constexpr int32_t kUrgencyCritical = 2;
// libnotify's timeout that leaves the expiry to the server.
constexpr int32_t kTimeoutDefault = -1;

using GObjectUnrefFn = void (*)(void *object);
using GTypeCheckInstanceCastFn = void *(*)(void *instance, uintptr_t type);
using NotifyInitFn = int (*)(const char *appName);
using NotifyUninitFn = void (*)();
using NotifyNotificationNewFn = void *(*)(const char *summary, const char *body, const char *icon);
using NotifyNotificationShowFn = int (*)(void *notification, void **error);
using NotifyNotificationSetTimeoutFn = void (*)(void *notification, int timeout);
using NotifyNotificationSetUrgencyFn = void (*)(void *notification, int urgency);

struct NotifyLayer {
    void *gobjectBase = nullptr;
    void *notifyBase = nullptr;
    GObjectUnrefFn objectUnref = nullptr;
    GTypeCheckInstanceCastFn typeCheckInstanceCast = nullptr;
    NotifyInitFn init = nullptr;
    NotifyUninitFn uninit = nullptr;
    NotifyNotificationNewFn notificationNew = nullptr;
    NotifyNotificationShowFn notificationShow = nullptr;
    NotifyNotificationSetTimeoutFn setTimeout = nullptr;
    NotifyNotificationSetUrgencyFn setUrgency = nullptr;
    uint32_t initialised = 0;
    uint32_t loadTried = 0;
};

NotifyLayer g_layer;
const char *g_gobjectName = kGObjectLibrary;
const char *g_notifyName = kNotifyLibrary;

// A missing function is named with the handle it was looked up in, as the other optional
// libraries' warnings are, whatever file that handle was opened from.
template <typename Fn>
void resolve(void *library, const char *handleName, const char *name, Fn *out)
{
    void *p = dlsym(library, name);
    if (!p)
        util_Print("WARNING: Library function %s not found in %s!\n", name, handleName);
    *out = reinterpret_cast<Fn>(p);
}

// The notification server takes UTF-8 only. 8-bit text is converted; UTF-8 text that is not valid
// (a script string may hold any bytes) has its broken sequences replaced, since GLib refuses such
// strings instead of sending them.
std::string toServerText(const char *text)
{
    if (!text)
        return std::string();
    const uint32_t len = static_cast<uint32_t>(std::strlen(text));
    if (chr_GetEncoding() != ENCODING_UTF8) {
        char *converted = chr_Latin1ToUtf8Dup(text, len);
        if (!converted)
            return std::string();
        std::string s(converted);
        chr_FreeString(converted);
        return s;
    }
    if (chr_Utf8Validate(text, len, nullptr))
        return std::string(text, len);
    std::string s(len, '\0');
    chr_Utf8Sanitize(text, s.data());
    return s;
}

const char *appletTitle()
{
    const AppletSettings *settings = aux_GetAppletSettings(nullptr);
    return settings && settings->title[0] ? settings->title : nullptr;
}

}  // namespace

void dsk_SetNotifyLibraryNames(const char *gobjectName, const char *notifyName)
{
    g_gobjectName = gobjectName ? gobjectName : kGObjectLibrary;
    g_notifyName = notifyName ? notifyName : kNotifyLibrary;
}

int32_t dsk_LoadNotify()
{
    g_layer.loadTried = 1;
    if (g_layer.gobjectBase || g_layer.notifyBase)
        return 0;
    g_layer.gobjectBase = dlopen(g_gobjectName, RTLD_LAZY);
    if (g_layer.gobjectBase) {
        resolve(g_layer.gobjectBase, "gobject_base", "g_object_unref", &g_layer.objectUnref);
        resolve(g_layer.gobjectBase, "gobject_base", "g_type_check_instance_cast", &g_layer.typeCheckInstanceCast);
    }
    g_layer.notifyBase = dlopen(g_notifyName, RTLD_LAZY);
    if (g_layer.notifyBase) {
        resolve(g_layer.notifyBase, "notify_base", "notify_init", &g_layer.init);
        resolve(g_layer.notifyBase, "notify_base", "notify_uninit", &g_layer.uninit);
        resolve(g_layer.notifyBase, "notify_base", "notify_notification_new", &g_layer.notificationNew);
        resolve(g_layer.notifyBase, "notify_base", "notify_notification_show", &g_layer.notificationShow);
        resolve(g_layer.notifyBase, "notify_base", "notify_notification_set_timeout", &g_layer.setTimeout);
        resolve(g_layer.notifyBase, "notify_base", "notify_notification_set_urgency", &g_layer.setUrgency);
    }
    return 0;
}

uint32_t dsk_NotifyAvailable()
{
    // Without any of these a notification cannot be made, shown and let go; the timeout and the
    // urgency are left out when only their setters are missing.
    return g_layer.notifyBase && g_layer.objectUnref && g_layer.init && g_layer.notificationNew &&
                   g_layer.notificationShow
               ? 1
               : 0;
}

void dsk_UnloadNotify()
{
    if (g_layer.initialised && g_layer.uninit)
        g_layer.uninit();
    // GObject, GIO and GLib stay mapped whatever is closed here (they cannot be unloaded), so the
    // bus threads libnotify started keep their code.
    if (g_layer.notifyBase)
        dlclose(g_layer.notifyBase);
    if (g_layer.gobjectBase)
        dlclose(g_layer.gobjectBase);
    g_layer = NotifyLayer{};
}

int32_t dsk_ShowNotification(const char *title, const char *text, int32_t iconKind, int32_t timeout)
{
    // The libraries (and the GObject and GIO stack under libnotify) are opened by the first
    // notification of a run.
    if (!g_layer.loadTried)
        dsk_LoadNotify();
    if (!dsk_NotifyAvailable()) {
        err_SetStringArg("libnotify");
        return ERR_OPENLIB;
    }
    const std::string summary = toServerText(title);
    const std::string body = toServerText(text);
    if (!g_layer.initialised) {
        const char *name = appletTitle();
        const std::string appName = name ? toServerText(name) : std::string(kDefaultAppName);
        if (!g_layer.init(appName.c_str()))
            return ERR_MEM;
        g_layer.initialised = 1;
    }
    const char *icon = nullptr;
    int32_t urgency = kUrgencyLow;
    switch (iconKind) {
    case DSK_ICON_INFORMATION:
        icon = "dialog-information";
        urgency = kUrgencyLow;
        break;
    case DSK_ICON_ERROR:
        icon = "dialog-error";
        urgency = kUrgencyCritical;
        break;
    case DSK_ICON_WARNING:
        icon = "dialog-warning";
        urgency = kUrgencyNormal;
        break;
    default:
        break;
    }
    void *notification = g_layer.notificationNew(summary.c_str(), body.c_str(), icon);
    if (!notification)
        return ERR_MEM;
    if (g_layer.setTimeout)
        g_layer.setTimeout(notification, timeout == 0 ? kTimeoutDefault : timeout);
    if (g_layer.setUrgency)
        g_layer.setUrgency(notification, urgency);
    // A server that is not there or refuses is not the script's error.
    g_layer.notificationShow(notification, nullptr);
    g_layer.objectUnref(notification);
    return 0;
}
