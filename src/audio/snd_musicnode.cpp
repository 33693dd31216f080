// The sound library's music objects and the rules by which they start, pause and stop: the
// current music, the music paused last, the "singlemusic" switch, and the poll interval held
// while the script feeds a music from its "FillMusicBuffer" handler.
#include "audio/snd_music.h"

#include <cstring>

#include "audio/snd.h"
#include "audio/snd_play.h"
#include "audio/snd_sample.h"
#include "audio/snd_stream.h"
#include "core/events/evt_dispatch.h"
#include "core/events/evt_interval.h"
#include "core/os/os.h"
#include "core/player/plr_linehook.h"
#include "core/player/plr_runtags.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

// Borrowed pointers into the music list, which owns the nodes. forget() must clear them before a
// node is freed.
MusicNode *g_current;
MusicNode *g_lastPaused;
MusicNode *g_lastOpened;
// The script's state, for the poll interval given back when a callback music ends by itself.
VMState *g_vm;

// Returns the list head by reference, so that callers can relink the first node through it.
ObjectNode *&musics()
{
    return snd_LibState()->musics;
}

void unlinkNode(ObjectNode *node)
{
    // Walks the links and not the nodes, so removing the first node needs no special case. A node
    // that is not in the list is left untouched.
    for (ObjectNode **p = &musics(); *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            node->next = nullptr;
            return;
        }
    }
}

uint32_t millisSince(const TimeVal &start)
{
    TimeVal now;
    os_GetMonotonicClock(&now);
    os_TimeValSub(&now, &start);
    return now.sec * 1000u + now.usec / 1000u;
}

// Whether a callback music other than skip still plays.
bool callbackMusicPlays(const MusicNode *skip)
{
    for (ObjectNode *n = musics(); n; n = n->next) {
        const auto *m = reinterpret_cast<const MusicNode *>(n);
        // The caller's own node is skipped because its state may still be the old one while it
        // starts or stops.
        if (m != skip && m->callback && m->state == MUSIC_PLAYING)
            return true;
    }
    return false;
}

ObjectId idOf(const MusicNode *node)
{
    return ObjectId{node->header.id, node->header.handle};
}

void forget(const MusicNode *node)
{
    if (g_current == node)
        g_current = nullptr;
    if (g_lastPaused == node)
        g_lastPaused = nullptr;
    if (g_lastOpened == node)
        g_lastOpened = nullptr;
}

// The node must already be out of the list. The id is copied and the pending end callbacks are
// cancelled while the node still exists, so that no queued notice is left for a music that is
// gone.
void freeNode(VMState *L, MusicNode *node)
{
    if (node->player)
        snd_FreeMusicPlayer(node->kind, node->player);
    obj_FreeDataList(L, node->header.data);
    os_Free(node->fileName);
    aux_FreeUserTags(node->userTags);
    const ObjectId id = idOf(node);
    evt_CancelMusicEndCallbacks(&id);
    forget(node);
    os_Free(node);
}

int32_t readPlayOptions(VMState *L, int32_t index, MusicNode *node)
{
    // The passes go back to 1 at each play command, while volume and channel keep their earlier
    // values unless the table names them.
    node->times = 1;
    // Options count only when they are the topmost stack value; otherwise the defaults stand.
    if (index <= 0 || vm_GetTop(L) != index)
        return 0;
    if (vm_Type(L, index) == VT_TABLE) {
        int32_t volume = node->volume;
        // Held to 0..64, so 80 becomes 64 and -5 becomes 0.
        if (aux_GetIntegerField(L, index, "volume", &volume, nullptr))
            node->volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
        aux_GetIntegerField(L, index, "times", &node->times, nullptr);
        aux_GetIntegerField(L, index, "channel", &node->channel, nullptr);
    } else if (vm_Type(L, index) == VT_NUMBER) {
        node->times = vm_TruncInt32(vm_ToNumber(L, index));
    }
    return 0;
}

}  // namespace

int32_t snd_FindMusic(const ObjectId *id, MusicNode **out)
{
    *out = nullptr;
    for (ObjectNode *n = musics(); n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<MusicNode *>(n);
            return 0;
        }
    }
    // A handle and a numeric id fail with different codes, and only the numeric id is passed on as
    // the error's argument.
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDMUSIC;
}

MusicNode *snd_NewMusicNode()
{
    // Zeroed memory already means stopped, no player, any channel and no time played; only the
    // fields whose default is not 0 are set below.
    auto *node = static_cast<MusicNode *>(os_Alloc(sizeof(MusicNode), 1));
    if (!node)
        return nullptr;
    node->header.type = OBJ_MUSIC;
    node->volume = 64;
    node->times = 1;
    node->pass = 1;
    node->numSubsongs = 1;
    node->curSubsong = 1;
    return node;
}

int32_t snd_AddMusic(VMState *L, const IntegerOrNil &id, MusicNode *node)
{
    node->header.id = id.isNil ? 0 : id.value;
    // For an automatic id the node's own address serves as the handle, and it is pushed for the
    // script. The return value is the number of results pushed.
    node->header.handle = id.isNil ? node : nullptr;
    ObjectNode **tail = &musics();
    while (*tail)
        tail = &(*tail)->next;
    *tail = &node->header;
    if (!id.isNil)
        return 0;
    vm_PushLightUserdata(L, node);
    return 1;
}

int32_t snd_FreeMusic(VMState *L, const ObjectId *id)
{
    MusicNode *node;
    if (snd_FindMusic(id, &node))
        return 0;
    // Both refusals come before anything is changed, so a refused music stays whole and listed.
    if (node->state == MUSIC_SAVING)
        return ERR_OBJINUSE;
    if (node->callback && node->state == MUSIC_PLAYING && snd_LibState()->inMusicCallback)
        return ERR_NOCALLBACK;
    if (node->state == MUSIC_PLAYING)
        snd_StopOrPauseMusic(L, node, 0);
    unlinkNode(&node->header);
    freeNode(L, node);
    return 0;
}

void snd_FreeAllMusics(VMState *L)
{
    while (ObjectNode *n = musics()) {
        auto *node = reinterpret_cast<MusicNode *>(n);
        musics() = n->next;
        // Stops the engine directly, since snd_StopOrPauseMusic would refuse inside a music
        // callback. The pass and resume word are not wanted, as the node is freed next.
        if (node->state == MUSIC_PLAYING || node->state == MUSIC_PAUSED)
            snd_StopMusic(node->kind, node->player, 0, nullptr, nullptr);
        freeNode(L, node);
    }
    g_current = g_lastPaused = g_lastOpened = nullptr;
}

int32_t snd_PlayMusicNode(VMState *L, MusicNode *node, int32_t optsIndex)
{
    // This comes before the state checks. If the node is itself the current music, it is stopped
    // here and then starts afresh instead of failing with ERR_MUSPLAYING.
    if ((plr_GetLegacyFlags()->singleMusic || !apl_CheckVersion(6, 0)) && g_current)
        snd_StopOrPauseMusic(L, g_current, 0);
    if (node->state == MUSIC_PLAYING)
        return ERR_MUSPLAYING;
    if (node->state == MUSIC_PAUSED)
        return ERR_MUSPAUSED;
    if (int32_t e = readPlayOptions(L, optsIndex, node))
        return e;
    return snd_StartMusic(L, node);
}

int32_t snd_StartMusic(VMState *L, MusicNode *node)
{
    SoundLibState &s = *snd_LibState();
    if (s.inMusicCallback)
        return ERR_NOCALLBACK;
    g_vm = L;
    const ObjectId id = idOf(node);
    // The node counts channels from 1 with 0 for any, so the engine receives -1 for any. The saved
    // pass goes along too; a stop has put it back to 1.
    if (int32_t e = snd_PlayMusic(L, node->kind, node->player, &id, node->times, node->pass, node->volume,
                                  node->channel - 1, node))
        return e;
    g_lastPaused = nullptr;
    g_current = node;
    // The poll interval is held once for all callback musics together: the first to start acquires
    // it and the last to stop releases it.
    if (node->callback && !callbackMusicPlays(node)) {
        if (int32_t e = evt_AcquirePollInterval(L, 0))
            return e;
    }
    node->state = MUSIC_PLAYING;
    node->ended = 0;
    os_GetMonotonicClock(&node->startTime);
    return 0;
}

int32_t snd_StopOrPauseMusic(VMState *L, MusicNode *node, uint32_t pause)
{
    if (snd_LibState()->inMusicCallback)
        return ERR_NOCALLBACK;
    // Kept because the state is overwritten below, while the rewind and the poll interval depend
    // on what it was.
    const uint32_t was = node->state;
    int32_t pass = node->pass;
    uint32_t resume = node->resume;
    // The engine writes its pass and resume word back, which a pause keeps for the next start and
    // a stop resets below.
    snd_StopMusic(node->kind, node->player, pause, &pass, &resume);
    node->pass = pass;
    node->resume = resume;
    int32_t code = 0;
    if (pause) {
        // Adds up over several pauses: 2 seconds played, then 3 more, gives 5000.
        node->elapsed += millisSince(node->startTime);
    } else {
        node->resume = 0;
        node->pass = 1;
        node->elapsed = 0;
        node->channel = 0;
        // A paused stream still stands where it was paused, so a stop has to rewind it for the
        // next play.
        if (was == MUSIC_PAUSED && node->kind == MUSICPLAYER_STREAM)
            snd_SeekMusic(node->kind, static_cast<SoundStream *>(node->player), 0);
    }
    // Only the latest pause is remembered, and a stop of any music clears it.
    g_lastPaused = pause ? node : nullptr;
    if (g_current == node)
        g_current = nullptr;
    node->state = pause ? MUSIC_PAUSED : MUSIC_STOPPED;
    if (node->callback && was == MUSIC_PLAYING && !callbackMusicPlays(node))
        evt_ReleasePollInterval(L, 0);
    return code;
}

int32_t snd_StopOrPauseMusicById(VMState *L, const ObjectId *id, uint32_t pause)
{
    MusicNode *node;
    if (int32_t e = snd_FindMusic(id, &node))
        return e;
    return snd_StopOrPauseMusic(L, node, pause);
}

MusicNode *snd_CurrentMusic()
{
    return g_current;
}

MusicNode *snd_LastPausedMusic()
{
    return g_lastPaused;
}

void snd_SetLastPausedMusic(MusicNode *node)
{
    g_lastPaused = node;
}

void snd_SetLastOpenedMusic(MusicNode *node)
{
    g_lastOpened = node;
}

uint32_t snd_LastMusicIsModule()
{
    const MusicNode *m = g_lastOpened;
    // forget() clears the pointer when that music is freed, and the answer is then 0.
    if (!m)
        return 0;
    if (m->kind == MUSICPLAYER_MODULE)
        return 1;
    return static_cast<const SoundStream *>(m->player)->kind == SNDSTREAM_MODULE;
}

// The engine saw the music end by itself (the device poll, main thread).
void snd_MusicStopped(void *musicObject)
{
    // The pointer is only compared with the listed nodes and never followed, so a notice for a
    // music already freed does nothing.
    for (ObjectNode *n = musics(); n; n = n->next) {
        auto *node = reinterpret_cast<MusicNode *>(n);
        if (node != musicObject)
            continue;
        // Repeats the bookkeeping of a stop without calling the engine, which has already
        // finished. The channel and the last paused music are left as they are.
        const uint32_t was = node->state;
        node->state = MUSIC_STOPPED;
        node->pass = 1;
        node->resume = 0;
        node->elapsed = 0;
        if (g_current == node)
            g_current = nullptr;
        // No script state is passed in here, so the one saved by the last snd_StartMusic is used.
        if (node->callback && was == MUSIC_PLAYING && !callbackMusicPlays(node))
            evt_ReleasePollInterval(g_vm, 0);
        return;
    }
}

int32_t snd_SetMusicEnded(ObjectId *music)
{
    MusicNode *node;
    // A music freed before its notice arrives is no error.
    if (snd_FindMusic(music, &node) == 0)
        node->ended = 1;
    return 0;
}

void snd_SetInMusicCallback(uint32_t flag)
{
    // While this is set, starting, stopping and pausing any music fail with ERR_NOCALLBACK.
    snd_LibState()->inMusicCallback = flag;
}
