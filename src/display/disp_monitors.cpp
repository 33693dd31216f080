// The monitors a display may use and their screen modes: from a display adapter that lists
// them, else from the X server the display lives on.
#include <algorithm>
#include <cstring>

#include "core/os/os.h"
#include "display/disp.h"
#include "display/disp_geometry.h"
#include "display/x11/x11_conn.h"
#include "display/x11/x11_window.h"
#include "gfx/gfx_adapter.h"
#include "vm/err/err_codes.h"

namespace {

// What an adapter reported last; the X11 back end keeps its own copy in the connection.
X11MonitorList g_adapterMonitors{};

// Hands back the adapter even when the answer is false. Both the flag and the function are needed
// before the adapter is asked instead of the X server.
bool adapterListsMonitors(const DisplayAdapter **out)
{
    const DisplayAdapter *a = gfx_GetDisplayAdapter();
    *out = a;
    return a && (a->flags & DISPADAPTER_MONITORS) && a->GetMonitorInfo;
}

// Copies the adapter's array, four integers per monitor, into shared storage that the next call
// overwrites. Failure gives a count of 0 with a list pointer that is still valid.
int32_t adapterMonitors(const DisplayAdapter *a, DisplayRecord *d, const DisplayMonitor **list)
{
    void *array = nullptr;
    g_adapterMonitors.count = 0;
    *list = g_adapterMonitors.monitors;
    if (a->GetMonitorInfo(0, d ? d->monitor : 0, &array, 0) != 0 || !array)
        return 0;
    const auto *words = static_cast<const int32_t *>(array);
    int32_t n = 0;
    // A zero width or height ends the array; the bound keeps a longer one within the fixed
    // storage.
    for (; n < X11_MAXMONITORS; n++) {
        const int32_t *e = words + 4 * n;
        if (e[2] == 0 || e[3] == 0)
            break;
        g_adapterMonitors.monitors[n] = DisplayMonitor{e[0], e[1], e[2], e[3]};
    }
    g_adapterMonitors.count = n;
    if (a->FreeMonitorInfo)
        a->FreeMonitorInfo(0, array);
    return n;
}

// Edges that merely meet do not count: a window starting at x 1920 does not touch a monitor
// covering 0 to 1919, one starting at 1919 does. The sums are 64-bit so that large coordinates
// cannot overflow.
bool touches(const DisplayMonitor &m, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return int64_t(x) < int64_t(m.x) + m.width && int64_t(m.x) < int64_t(x) + width &&
           int64_t(y) < int64_t(m.y) + m.height && int64_t(m.y) < int64_t(y) + height;
}

}  // namespace

// The list belongs to the adapter copy or the X11 connection, so callers must not free it.
int32_t disp_GetMonitorList(DisplayRecord *display, const DisplayMonitor **list)
{
    const DisplayAdapter *a = nullptr;
    if (adapterListsMonitors(&a))
        return adapterMonitors(a, display, list);
    X11MonitorList *m = x11_GetMonitorList(display);
    *list = m->monitors;
    return m->count;
}

int32_t disp_CountMonitors(DisplayRecord *display)
{
    const DisplayMonitor *list = nullptr;
    return disp_GetMonitorList(display, &list);
}

// Meant for after a list came back empty: it tries the connection again to obtain a specific
// error, and falls back to ERR_MEM.
int32_t disp_MonitorListError(DisplayRecord *display)
{
    const DisplayAdapter *a = nullptr;
    if (adapterListsMonitors(&a))
        return ERR_MEM;
    // An unreachable server is the usual reason, and its own error says so.
    X11Connection *c = nullptr;
    if (int32_t e = x11_OpenConnection(display ? display->xServer : nullptr, &c))
        return e;
    return ERR_MEM;
}

// Picks the largest overlap. With two 1920-wide monitors side by side, a 400x300 window at x 1800
// covers 120x300 of the first and 280x300 of the second, so the answer is 1. Equal areas keep the
// lower index, and no overlap gives 0.
int32_t disp_FindBestMonitor(DisplayRecord *display, int32_t x, int32_t y, int32_t width, int32_t height)
{
    const DisplayMonitor *list;
    int32_t count = disp_GetMonitorList(display, &list);
    int64_t best = 0;
    int32_t bestIndex = 0;
    for (int32_t i = 0; i < count; i++) {
        const DisplayMonitor &m = list[i];
        int64_t w = std::min<int64_t>(int64_t(x) + width, int64_t(m.x) + m.width) - std::max(x, m.x);
        int64_t h = std::min<int64_t>(int64_t(y) + height, int64_t(m.y) + m.height) - std::max(y, m.y);
        if (w > 0 && h > 0 && w * h > best) {
            best = w * h;
            bestIndex = i;
        }
    }
    return bestIndex;
}

// Unlike disp_FindBestMonitor, the last monitor touched wins, however small the overlap; none
// gives 0.
int32_t disp_FindMonitorOfWindow(DisplayRecord *d)
{
    const DisplayMonitor *list;
    const int32_t count = disp_GetMonitorList(d, &list);
    int32_t found = 0;
    for (int32_t i = 0; i < count; i++)
        if (touches(list[i], d->input.x, d->input.y, d->input.width, d->input.height))
            found = i;
    return found;
}

// Leaving full screen is allowed whatever other displays do. Entering is refused while another
// open display, backfills aside, is full screen on the monitor this window touches.
uint32_t disp_MayToggleFullscreen(DisplayRecord *d)
{
    if (!d || d->backfillDisplay || d->resourceMonitor)
        return 0;
    if (d->input.fullscreen || d->fullscreenScale || d->fakeFullscreen)
        return 1;
    const int32_t monitor = disp_FindMonitorOfWindow(d);
    for (ObjectNode *n = *disp_DisplayListHead(); n; n = n->next) {
        auto *other = reinterpret_cast<DisplayRecord *>(n);
        if (other == d || other->backfillDisplay || other->input.state == DISPSTATE_CLOSED)
            continue;
        if ((other->input.fullscreen || other->fullscreenScale || other->fakeFullscreen) && other->monitor == monitor)
            return 0;
    }
    return 1;
}

// On success the caller owns the array and releases it with os_Free. On failure out is null and
// count is 0.
int32_t disp_GetDisplayModes(DisplayRecord *d, DisplayModeInfo **out, int32_t *count)
{
    *out = nullptr;
    *count = 0;
    DisplayModeInfo *modes = nullptr;
    int32_t n = 0;
    const DisplayAdapter *a = nullptr;
    if (adapterListsMonitors(&a)) {
        void *array = nullptr;
        if (a->GetMonitorInfo(1, d ? d->monitor : 0, &array, 0) != 0 || !array)
            return ERR_NODISPMODES;
        const auto *words = static_cast<const int32_t *>(array);
        // The adapter's modes are groups of three integers, ended by a zero width or height.
        while (words[3 * n] != 0 && words[3 * n + 1] != 0)
            n++;
        if (n > 0)
            modes = static_cast<DisplayModeInfo *>(os_Alloc(sizeof(DisplayModeInfo) * size_t(n), 0));
        // A failed allocation skips the copy instead of returning, so the adapter still gets its
        // array back first.
        for (int32_t i = 0; modes && i < n; i++)
            modes[i] = DisplayModeInfo{words[3 * i], words[3 * i + 1], uintptr_t(uint32_t(words[3 * i + 2]))};
        if (a->FreeMonitorInfo)
            a->FreeMonitorInfo(1, array);
        if (n == 0)
            return ERR_NODISPMODES;
        if (!modes)
            return ERR_MEM;
    } else {
        // The first call only asks how many entries to make room for. The second may report
        // another number, so the count is held to the room allocated.
        const int32_t room = x11_GetScreenModes(d, nullptr);
        if (room < 1)
            return ERR_NODISPMODES;
        auto *entries = static_cast<ScreenModeEntry *>(os_Alloc(sizeof(ScreenModeEntry) * size_t(room), 0));
        if (!entries)
            return ERR_MEM;
        n = std::min(x11_GetScreenModes(d, entries), room);
        if (n > 0)
            modes = static_cast<DisplayModeInfo *>(os_Alloc(sizeof(DisplayModeInfo) * size_t(n), 0));
        for (int32_t i = 0; modes && i < n; i++)
            modes[i] = DisplayModeInfo{entries[i].width, entries[i].height, uintptr_t(entries[i].refresh)};
        os_Free(entries);
        if (n < 1)
            return ERR_NODISPMODES;
        if (!modes)
            return ERR_MEM;
    }
    // Stable, so that modes of one size keep the order the system listed them in.
    std::stable_sort(modes, modes + n, [](const DisplayModeInfo &p, const DisplayModeInfo &q) {
        return p.width != q.width ? p.width < q.width : p.height < q.height;
    });
    *out = modes;
    *count = n;
    return 0;
}
