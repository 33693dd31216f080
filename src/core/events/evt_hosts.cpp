// The services of the display layer and the plug-in host as the event system sees them, with
// the headless stand-in that serves until a display layer installs itself.
#include <atomic>

#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "vm/vm.h"

// Routes the event system's questions about displays, plug-in event types and quitting through
// pointers that other subsystems install. Helpers fetch the current layer table on each call and
// give null or 0 when the entry they need is missing. The end-requested word and the first error
// code are shared between threads, so they are read and written atomically.
int32_t evt_HeadlessWait(VMState *, uint32_t)
{
    return os_WaitForWakeup();
}

int32_t evt_HeadlessHandle(VMState *vm, uint32_t, uint32_t, uint32_t *code)
{
    if (code)
        *code = 0;
    os_DrainWakePipe(vm);
    return evt_EndRequested() ? 1 : 0;
}

namespace {

// Initialisers are positional: waitEvents and handleEvents are the fifth and sixth entries. A
// field added before them in EvtDisplayLayer needs a matching nullptr here.
const EvtDisplayLayer kHeadless = {
    nullptr, nullptr, nullptr, nullptr, evt_HeadlessWait, evt_HeadlessHandle, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

std::atomic<const EvtDisplayLayer *> g_layer{&kHeadless};
// Holds the address of the list head, not the head itself, so a record later put in front is found
// without publishing again.
std::atomic<EventTypeRecord **> g_eventTypes{nullptr};

int g_ownEndWord = 0;
std::atomic<int *> g_endWord{&g_ownEndWord};

}  // namespace

void evt_SetDisplayLayer(const EvtDisplayLayer *layer)
{
    // Only the pointer is stored, so the table must outlive its use. The release store pairs with
    // the acquire load in evt_GetDisplayLayer.
    g_layer.store(layer ? layer : &kHeadless, std::memory_order_release);
}

const EvtDisplayLayer *evt_GetDisplayLayer()
{
    return g_layer.load(std::memory_order_acquire);
}

EvtDisplayInput *evt_DisplayInput(DisplayRecord *display)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    return display && l->input ? l->input(display) : nullptr;
}

DisplayRecord *evt_FirstDisplay()
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    return l->firstDisplay ? l->firstDisplay() : nullptr;
}

DisplayRecord *evt_FindDisplayByHandle(uintptr_t handle)
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (!l->firstDisplay || !l->nextDisplay || !l->input)
        return nullptr;
    for (DisplayRecord *d = l->firstDisplay(); d; d = l->nextDisplay(d)) {
        EvtDisplayInput *in = l->input(d);
        if (in && in->platformHandle == handle)
            return d;
    }
    return nullptr;
}

uint32_t evt_AdapterInstalled()
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    return l->adapterInstalled ? l->adapterInstalled() : 0;
}

void evt_SetEventTypeList(EventTypeRecord **head)
{
    g_eventTypes.store(head, std::memory_order_release);
}

EventTypeRecord *evt_FirstEventType()
{
    EventTypeRecord **head = g_eventTypes.load(std::memory_order_acquire);
    return head ? *head : nullptr;
}

EventTypeRecord *evt_FindEventType(uint32_t id)
{
    // Records with removed set are returned too; this search does not check that field.
    for (EventTypeRecord *t = evt_FirstEventType(); t; t = t->next)
        if (t->id == id)
            return t;
    return nullptr;
}

// Quit requests come from any thread while the interpreter polls the word: atomic accesses.
void evt_SetEndRequested(uint32_t on)
{
    __atomic_store_n(g_endWord.load(std::memory_order_acquire), on ? 1 : 0, __ATOMIC_SEQ_CST);
    // A busy script loop stops before its next instruction, also while its line hook waits
    // for attention.
    if (on)
        vm_RaiseAttention(VM_ATTN_END);
}

uint32_t evt_EndRequested()
{
    return __atomic_load_n(g_endWord.load(std::memory_order_acquire), __ATOMIC_SEQ_CST) != 0;
}

void evt_SetEndRequestedWord(int *word)
{
    // Only the pointer changes: evt_EndRequested then reports whatever the new word already holds.
    g_endWord.store(word ? word : &g_ownEndWord, std::memory_order_release);
}

namespace {
std::atomic<int32_t> g_endError{0};
}  // namespace

void evt_RequestEndWithError(int32_t code)
{
    int32_t none = 0;
    // Succeeds only while the code is 0: after 5 is stored, a later 7 leaves 5 in place. It
    // precedes the end request so that whoever sees the request also finds the code.
    g_endError.compare_exchange_strong(none, code);
    evt_SetEndRequested(1);
}

int32_t evt_EndError()
{
    return g_endError.load();
}

void evt_ClearEndError()
{
    g_endError.store(0);
}

namespace {
// Overlays the start of every script object, so field order and sizes must match the registry's
// node header.
struct NodeHeader {
    uint32_t type;
    int32_t id;
    void *handle;
};
}  // namespace

ObjectId evt_NodeObjectId(const void *node)
{
    if (!node)
        return ObjectId{0, nullptr};
    const auto *h = static_cast<const NodeHeader *>(node);
    return ObjectId{h->id, h->handle};
}
