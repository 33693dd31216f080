// A file adapter that keeps "mem:" files in memory, for the writers' tests: its writes can be
// refused past a byte limit or while a test says so, and its close can be told to fail, the way
// a network or archive adapter fails when its data cannot go out. Other names go to the
// player's own files.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "core/files/file.h"
#include "core/files/file_loaders.h"
#include "plugins/plug.h"

namespace memadapter {

struct Stream {
    std::string name, data;
    size_t pos = 0;
};
// The files closed so far, by name.
inline std::map<std::string, std::string> g_files;
inline size_t g_limit = SIZE_MAX;
inline bool g_refuse = false;
inline bool g_closeFails = false;

inline void *fopen_(const char *name, uint32_t, const FileTag *)
{
    if (std::strncmp(name, "mem:", 4) != 0)
        return nullptr;
    auto *s = new Stream;
    s->name = name;
    return s;
}
inline int32_t fclose_(void *stream)
{
    auto *s = static_cast<Stream *>(stream);
    g_files[s->name] = s->data;
    delete s;
    return g_closeFails ? 0 : 1;
}
inline uint32_t fwrite_(void *stream, const void *buf, uint32_t n)
{
    auto *s = static_cast<Stream *>(stream);
    if (g_refuse || s->pos + n > g_limit)
        return 0;
    if (s->pos + n > s->data.size())
        s->data.resize(s->pos + n);
    std::memcpy(&s->data[s->pos], buf, n);
    s->pos += n;
    return n;
}
inline int32_t fputc_(void *stream, int32_t c)
{
    const uint8_t b = static_cast<uint8_t>(c);
    return fwrite_(stream, &b, 1) == 1 ? c : -1;
}
inline uint32_t fread_(void *, void *, uint32_t)
{
    return 0;
}
inline int32_t fgetc_(void *)
{
    return -1;
}
// Answers the position before the move, as the file layer's adapters do.
inline int64_t fseek_(void *stream, int64_t offset, int32_t mode)
{
    auto *s = static_cast<Stream *>(stream);
    const int64_t old = static_cast<int64_t>(s->pos);
    const int64_t base = mode == SEEK_CURRENT ? old : mode == SEEK_END ? static_cast<int64_t>(s->data.size()) : 0;
    if (base + offset < 0 || base + offset > static_cast<int64_t>(s->data.size()))
        return -1;
    s->pos = static_cast<size_t>(base + offset);
    return old;
}
inline int32_t fflush_(void *, int32_t)
{
    return g_refuse ? 0 : 1;
}
inline int32_t feof_(void *stream)
{
    auto *s = static_cast<Stream *>(stream);
    return s->pos >= s->data.size();
}

struct Plugin {
    uintptr_t words[230] = {};
    PluginListEntry entry = {};
    template <class F>
    void set(int slot, F fn)
    {
        std::memcpy(&words[slot], &fn, sizeof fn);
    }
};
inline Plugin g_plugin;
inline std::map<LoaderSelection *, int> g_steps;

inline void walkInit(LoaderSelection *sel, const char *, uint32_t, uint32_t)
{
    std::memset(sel, 0, sizeof *sel);
    g_steps[sel] = 0;
}
// The adapter first, then the player's own files.
inline uint32_t walkNext(LoaderSelection *sel)
{
    switch (g_steps[sel]++) {
    case 0:
        g_plugin.entry.base = reinterpret_cast<PluginBase *>(g_plugin.words);
        sel->current = &g_plugin.entry;
        return LOADER_PLUGIN;
    case 1: return LOADER_INBUILT;
    default: return LOADER_EXHAUSTED;
    }
}
inline const FileAdapterWalk kWalk = {walkInit, walkNext};

// Installs the adapter with empty files and every switch off, for the object's lifetime.
struct Installed {
    Installed()
    {
        g_plugin.set(FILESLOT_FOPEN, &fopen_);
        g_plugin.set(FILESLOT_FCLOSE, &fclose_);
        g_plugin.set(FILESLOT_FREAD, &fread_);
        g_plugin.set(FILESLOT_FGETC, &fgetc_);
        g_plugin.set(FILESLOT_FWRITE, &fwrite_);
        g_plugin.set(FILESLOT_FPUTC, &fputc_);
        g_plugin.set(FILESLOT_FSEEK, &fseek_);
        g_plugin.set(FILESLOT_FFLUSH, &fflush_);
        g_plugin.set(FILESLOT_FEOF, &feof_);
        g_files.clear();
        g_limit = SIZE_MAX;
        g_refuse = g_closeFails = false;
        file_SetAdapterWalk(&kWalk);
    }
    ~Installed()
    {
        file_SetAdapterWalk(nullptr);
        g_steps.clear();
    }
};

}  // namespace memadapter
