// The event registry: what the subsystems above the core bring to the event system. A
// subsystem fills one record of function pointers and registers it in its slot at start-up (in
// its library init, or the composition root does it at the point of the sequence where the
// service is first needed), and empties the slot at shutdown before it shuts down itself.
// A slot may stay empty and every entry may be NULL: the event system then answers as if the
// subsystem had nothing to report (no music wants data, no network object has news, opening a
// message port fails as without the message bus).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/events/evt_types.h"
#include "core/player/plugin_caps.h"

struct VMState;
struct DisplayRecord;
struct MenuItem;

// The slots. The first three hold the event sources in the order the dispatcher polls them:
// music needing data on step 1, the program records behind the thread messages of step 3, the
// network objects on step 5. The slots the dispatcher does not poll follow.
enum EvtHostSlot : uint32_t {
    EVT_HOST_SOUND = 0,
    EVT_HOST_PROGRAMS = 1,
    EVT_HOST_NETWORK = 2,
    EVT_HOST_VIDEO = 3,
    EVT_HOST_PORTS = 4,
    EVT_HOST_PLUGINS = 5,
    EVT_HOST_MENUS = 6,
    EVT_HOST_DIALOGS = 7,
    EVT_HOST_COUNT = 8,
};

// The sound library.
struct EvtSoundHost {
    static constexpr uint32_t slot = EVT_HOST_SOUND;
    // Step 1: the samples a FillMusicBuffer-fed stream wants (0 when none), its music and count.
    int32_t (*musicNeedingData)(ObjectId *music, int32_t *count);
    // An OnMusicEnd callback of the music is about to run.
    int32_t (*setMusicEnded)(ObjectId *music);
    // 1 while a FillMusicBuffer handler runs, 0 once it returned.
    void (*setInMusicCallback)(uint32_t flag);
    // Which end events the script has global handlers for: when one of "onsampleloop",
    // "onsampleend" and "onmusicend" changed, all three are told in that order.
    void (*setEndEventWanted)(const char *name, uint32_t installed);
    // The device poll's part: channels that finished playing are released.
    void (*releaseFinishedChannels)();
};

// The video library: told ("onvideoend") when the global handler is installed or removed.
struct EvtVideoHost {
    static constexpr uint32_t slot = EVT_HOST_VIDEO;
    void (*setEndEventWanted)(const char *name, uint32_t installed);
};

// The network library: its object lists, walked on step 5 while the global handler that an
// object's news would go to is installed, and the polls of one object.
struct EvtNetworkHost {
    static constexpr uint32_t slot = EVT_HOST_NETWORK;
    void *(*firstUdp)();
    void *(*nextUdp)(void *udp);
    void *(*firstServer)();
    void *(*nextServer)(void *server);
    void *(*firstClient)();
    void *(*nextClient)(void *client);
    // 1 once when the UDP object has received data not yet reported.
    int32_t (*pollUDPData)(void *udp);
    // 1 and the new client object when a connection was accepted, else 0.
    int32_t (*pollAccept)(void *server, void **client);
    // 1 once when the connection has unread data.
    int32_t (*pollReceive)(void *client);
    // 1 once when the peer closed the connection.
    int32_t (*pollDisconnect)(void *client);
};

// What a running-program record tells the dispatcher.
struct EvtProgramInfo {
    const char *program;
    const char *args;
    uint32_t reportFinished;  // 0: RunFinished reporting was switched off for it
    uint32_t wantReturnCode;
    int32_t returnCode;
    uint32_t rawOutput;
    int32_t userdata;         // registry reference, -1 none
};

// The program runner (the dos library): the records behind RunFinished and RunOutput.
struct EvtProgramHost {
    static constexpr uint32_t slot = EVT_HOST_PROGRAMS;
    void (*info)(void *program, EvtProgramInfo *out);
    // Unlinks the record from the process list and frees it, once no callback needs it.
    void (*freeProgram)(VMState *vm, void *program);
};

// The message ports (the message bus back end). Without them opening a port or sending fails
// with ERR_OPENLIB, as when the bus library is missing.
struct EvtPortHost {
    static constexpr uint32_t slot = EVT_HOST_PORTS;
    // The event library's start and the last step of its free-all.
    int32_t (*loadLibrary)();
    void (*unloadLibrary)();
    // 0 or an error code.
    int32_t (*createPort)(const char *name);
    void (*freePort)();
    int32_t (*sendMessage)(const char *portName, const char *text);
};

// The plug-in host.
struct EvtPluginHost {
    static constexpr uint32_t slot = EVT_HOST_PLUGINS;
    // Offers a hook event to the plug-ins' hooks of that kind; 0 when none answers.
    uint32_t (*callHooks)(VMState *vm, uint32_t kind, uintptr_t arg1, uintptr_t arg2);
};

// The menu library: a selection a display adapter reports (plug-in event 14) becomes an
// OnMenuSelect of the display.
struct EvtMenuHost {
    static constexpr uint32_t slot = EVT_HOST_MENUS;
    // evt_PostInputEvent's answer, 0 when nothing was posted.
    int32_t (*postSelect)(DisplayRecord *display, const MenuItem *item, uint32_t selected);
};

// The desktop dialog layer: its libraries are loaded as the last step of os_PlatformInit (or, with
// no load entry, at the layer's first use) and closed as the first of os_PlatformShutdown.
struct EvtDialogHost {
    static constexpr uint32_t slot = EVT_HOST_DIALOGS;
    int32_t (*load)();
    void (*unload)();
};

// The table; read and written through the functions below. A registered record must stay
// valid until its slot is emptied.
extern std::atomic<const void *> evt_HostSlots[EVT_HOST_COUNT];

// NULL empties the slot.
template <typename Host>
inline void evt_RegisterHost(const Host *host)
{
    evt_HostSlots[Host::slot].store(host, std::memory_order_release);
}

template <typename Host>
inline void evt_UnregisterHost()
{
    evt_HostSlots[Host::slot].store(nullptr, std::memory_order_release);
}

// The record in the slot, NULL while it is empty.
template <typename Host>
inline const Host *evt_Host()
{
    return static_cast<const Host *>(evt_HostSlots[Host::slot].load(std::memory_order_acquire));
}

// Reporting on, no names and no userdata without a program runner (or for a NULL record).
void evt_GetProgramInfo(void *program, EvtProgramInfo *out);
