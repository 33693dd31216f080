// A small map from a 64-bit key to a pointer, for finding timer objects by how scripts name
// them without walking their lists: open addressing with linear probing and backward-shift
// deletion, no allocation failure thrown (a failed growth is reported to the caller).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/os/os.h"

struct EvtIdMap {
    struct Slot {
        uint64_t key;   // 0: empty
        void *value;
    };
    Slot *slots = nullptr;
    uint32_t mask = 0;  // capacity - 1 (a power of two), 0 when there are no slots
    uint32_t count = 0;
};

// The key of an ObjectId: the handle of an automatic id (a pointer, even and non-zero), or the
// number made odd.
inline uint64_t evt_IdKey(int32_t id, const void *handle)
{
    if (handle)
        return reinterpret_cast<uintptr_t>(handle);
    return (uint64_t(uint32_t(id)) << 1) | 1u;
}

inline uint32_t evt_IdMapHash(uint64_t key)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return uint32_t(key);
}

inline void *evt_IdMapFind(const EvtIdMap *m, uint64_t key)
{
    if (!m->slots)
        return nullptr;
    for (uint32_t i = evt_IdMapHash(key) & m->mask;; i = (i + 1) & m->mask) {
        if (m->slots[i].key == key)
            return m->slots[i].value;
        if (m->slots[i].key == 0)
            return nullptr;
    }
}

// false when the map could not grow (out of memory); the map is then unchanged.
inline bool evt_IdMapPut(EvtIdMap *m, uint64_t key, void *value)
{
    if (!m->slots || (m->count + 1) * 4 > (m->mask + 1) * 3) {
        uint32_t cap = m->slots ? (m->mask + 1) * 2 : 16;
        auto *fresh = static_cast<EvtIdMap::Slot *>(os_Alloc(sizeof(EvtIdMap::Slot) * cap, 1));
        if (!fresh)
            return false;
        for (uint32_t j = 0; m->slots && j <= m->mask; j++) {
            if (m->slots[j].key == 0)
                continue;
            uint32_t i = evt_IdMapHash(m->slots[j].key) & (cap - 1);
            while (fresh[i].key != 0)
                i = (i + 1) & (cap - 1);
            fresh[i] = m->slots[j];
        }
        os_Free(m->slots);
        m->slots = fresh;
        m->mask = cap - 1;
    }
    uint32_t i = evt_IdMapHash(key) & m->mask;
    while (m->slots[i].key != 0 && m->slots[i].key != key)
        i = (i + 1) & m->mask;
    if (m->slots[i].key == 0)
        m->count++;
    m->slots[i].key = key;
    m->slots[i].value = value;
    return true;
}

inline void evt_IdMapRemove(EvtIdMap *m, uint64_t key)
{
    if (!m->slots)
        return;
    uint32_t i = evt_IdMapHash(key) & m->mask;
    while (m->slots[i].key != key) {
        if (m->slots[i].key == 0)
            return;
        i = (i + 1) & m->mask;
    }
    // Backward shift: every later entry of the run that may move into the hole moves.
    for (uint32_t j = (i + 1) & m->mask; m->slots[j].key != 0; j = (j + 1) & m->mask) {
        uint32_t home = evt_IdMapHash(m->slots[j].key) & m->mask;
        bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!between) {
            m->slots[i] = m->slots[j];
            i = j;
        }
    }
    m->slots[i].key = 0;
    m->slots[i].value = nullptr;
    m->count--;
}

inline void evt_IdMapFree(EvtIdMap *m)
{
    os_Free(m->slots);
    *m = EvtIdMap{};
}
