// The sound library's music commands: opening files and modules as musics, starting, pausing,
// resuming, stopping, seeking and closing them, their attributes, subsongs and module positions.
// The rules every start and stop shares live with the music objects (snd_musicnode.cpp).
#include "audio/sound_lib_music.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/snd_music.h"
#include "audio/snd_play.h"
#include "audio/snd_sample.h"
#include "audio/snd_stream.h"
#include "core/events/evt_handlers.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "plugins/plug.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_ops.h"

namespace {

// Attribute numbers that sound_MusicAttribute has a case for; another number ends there in
// ERR_UNKNOWNATTR.
enum MusicAttributeId : int32_t {
    ATTRTYPE = 9,
    ATTRNUMFRAMES = 11,
    ATTRDURATION = 14,
    ATTRPITCH = 15,
    ATTRPOSITION = 18,
    ATTRFORMAT = 19,
    ATTRBITRATE = 20,
    ATTRCANSEEK = 72,
    ATTRNUMSUBSONGS = 80,
    ATTRCURSUBSONG = 81,
    ATTRPLAYING = 83,
    ATTRPAUSED = 84,
    ATTRLOADER = 91,
};

SoundLibState &state()
{
    return *snd_LibState();
}

// Commands that test this return 0 with no results, so a script runs on silently without sound.
// They test it after reading their arguments, so a bad argument is still reported with sound off.
bool soundOff()
{
    return state().noSound || state().audioUnavailable;
}

ObjectId checkId(VMState *L, int32_t index)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return id;
}

// The number is the answer for most attributes; text is for those that answer with a string, such
// as the format name. Callers treat a position of -1 as not known to the player.
double musicInfo(const MusicNode *node, uint32_t what, const char **text = nullptr)
{
    return snd_StreamAttribute(what, node->kind, node->player, text);
}

// The music named by the argument at index, or (without one) the fallback; none is ERR_WRONGUSAGE.
// A music being saved or decoded is ERR_WRONGUSAGE too.
int32_t namedOr(VMState *L, int32_t index, MusicNode *fallback, MusicNode **out)
{
    // An explicit Nil takes the fallback just as a missing argument does.
    if (vm_Type(L, index) > VT_NIL) {
        const ObjectId id = checkId(L, index);
        if (int32_t e = snd_FindMusic(&id, out))
            return e;
        if ((*out)->state == MUSIC_SAVING || (*out)->state == MUSIC_DECODING)
            return ERR_WRONGUSAGE;
        return 0;
    }
    *out = fallback;
    return fallback ? 0 : ERR_WRONGUSAGE;
}

// The two name buffers hold nothing usable until readOpenOptions has run. Whoever declares the
// struct owns tags and must free them on every way out, until they are handed to a music node.
struct OpenOptions {
    char loaders[256];
    char adapters[256];
    int32_t timed = 0;
    UserTag *tags = nullptr;
};

// Fills in the default loader and adapter first, then lets the fields of the opts table replace
// them. An argument that is not a table is no error and leaves the defaults in force.
int32_t readOpenOptions(VMState *L, int32_t index, OpenOptions *o)
{
    plr_GetDefaultLoader(o->loaders, 2);
    plr_GetDefaultAdapter(o->adapters, PLR_ADAPTER_FILE);
    if (vm_Type(L, index) != VT_TABLE)
        return 0;
    aux_GetStringField(L, index, "loader", o->loaders, sizeof o->loaders, nullptr);
    aux_GetStringField(L, index, "adapter", o->adapters, sizeof o->adapters, nullptr);
    aux_GetIntegerField(L, index, "timedprotracker", &o->timed, nullptr);
    // Callers free o->tags when this fails too, so tags must stay either null or a list that can
    // be freed.
    return aux_GetUserTags(L, index, nullptr, nullptr, &o->tags);
}

// The size counts the terminator, so "abc" takes 4 bytes. The result is null when memory runs out,
// and the owner releases it with os_Free.
char *copyString(const char *s)
{
    const size_t n = std::strlen(s) + 1;
    auto *c = static_cast<char *>(os_Alloc(n, 0));
    if (c)
        std::memcpy(c, s, n);
    return c;
}

// The module the current music plays: 0 with it (NULL without a current music), ERR_WRONGUSAGE
// for a current stream.
int32_t currentModule(MusicNode **out)
{
    *out = snd_CurrentMusic();
    // *out is set even when the error is returned, so callers must look at the return value before
    // they use it as a module.
    if (*out && (*out)->kind != MUSICPLAYER_MODULE)
        return ERR_WRONGUSAGE;
    return 0;
}

// op chooses what snd_ModulePosition reports: 2 for the song position, 1 for the pattern position.
// The script gets -1 when there is no current music.
int pushModulePosition(VMState *L, int32_t op)
{
    L = aux_CheckArgs(L, 0, 0, 0, 0);
    MusicNode *m;
    if (int32_t e = currentModule(&m))
        return e;
    vm_PushNumber(L, m ? snd_ModulePosition(m->kind, static_cast<ModulePlayer *>(m->player), op, 0) : -1);
    return 1;
}

// Polls until the position chosen by op reaches pos. The test is "at or past", so waiting for 5
// when the module is already at 7 returns at once, and a position skipped between two polls still
// ends the wait.
int waitModulePosition(VMState *L, int32_t op)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const int32_t pos = aux_CheckInteger(L, 1);
    // Tested before the music is looked up, so a forbidden wait is an error even when there would
    // be nothing to wait for.
    if (evt_GetModalForbidden())
        return ERR_FORBIDMODAL;
    MusicNode *m;
    if (int32_t e = currentModule(&m))
        return e;
    if (!m)
        return 0;
    for (;;) {
        uint32_t result = 0;
        // A nonzero return means the wait must end now; result then becomes the command's own
        // return value.
        if (aux_HandleEvents(L, 2, nullptr, &result))
            return int32_t(result);
        // An event handler may have stopped or freed the music.
        if (snd_CurrentMusic() != m)
            return 0;
        // m may be dereferenced here because the check above has just found it to be the current
        // music still; keep that check between the event handling and this line.
        if (pos <= snd_ModulePosition(m->kind, static_cast<ModulePlayer *>(m->player), op, 0))
            return 0;
        os_Delay(10);
    }
}

// The stream of the music's file opened again at subsong n (1-based): the old one stopped and
// closed on success.
int32_t reopenSubsong(VMState *L, MusicNode *node, uint32_t n)
{
    uint32_t kind = 0, seekable = 0, subsongs = 0;
    void *player = nullptr;
    // The new stream is opened before the old one is touched, so a failure leaves the music as it
    // was. Subsongs count from 0 here and from 1 in the node: n = 3 asks for index 2. The loader
    // name, adapter and tags kept by OpenMusic make the file open the same way again.
    if (int32_t e = snd_OpenMusicStream(node->fileName, plug_GetLoaderName(node->loader), node->adapter,
                                        node->userTags, n - 1, node->timedProtracker, &kind, &player, &seekable,
                                        &subsongs, nullptr))
        return e;
    // Playback has to end before the player it uses is freed below.
    if (node->state == MUSIC_PLAYING || node->state == MUSIC_PAUSED)
        snd_StopOrPauseMusic(L, node, 0);
    snd_FreeMusicPlayer(node->kind, node->player);
    node->player = player;
    node->kind = kind;
    node->canSeek = seekable;
    node->pass = 1;
    node->resume = 0;
    node->curSubsong = n;
    return 0;
}

}  // namespace

// OpenMusic(id | Nil, file [, opts])
int sound_OpenMusic(VMState *L)
{
    // Until the node is filled in, this function owns the tags, the player and the name copy, so
    // every early return has to free what exists by then.
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, 1);
    const std::string file = aux_CheckFileName(L, 2, 0, nullptr);
    uint32_t silent = 0;
    if (int32_t e = snd_NeedAudio(L, &silent))
        return e;
    // Silent mode succeeds without opening the file, so no music is added under the id.
    if (silent)
        return 0;
    OpenOptions o;
    if (int32_t e = readOpenOptions(L, 3, &o)) {
        aux_FreeUserTags(o.tags);
        return e;
    }
    // A music already using the id is closed before the new file is opened. If that opening then
    // fails, the old music is gone all the same.
    if (!id.isNil) {
        const ObjectId old{id.value, nullptr};
        if (int32_t e = snd_FreeMusic(L, &old)) {
            aux_FreeUserTags(o.tags);
            return e;
        }
    }
    // Set before the file is opened, so that an error from opening it can name the file.
    err_SetStringArg(file.c_str());
    uint32_t kind = 0, seekable = 0, subsongs = 0;
    void *player = nullptr, *decoder = nullptr;
    if (int32_t e = snd_OpenMusicStream(file.c_str(), o.loaders, o.adapters, o.tags, 0, uint32_t(o.timed != 0),
                                        &kind, &player, &seekable, &subsongs, &decoder)) {
        aux_FreeUserTags(o.tags);
        return e;
    }
    MusicNode *node = snd_NewMusicNode();
    char *name = copyString(file.c_str());
    // Nothing else knows the player or the tags yet, so they are released here together with
    // whichever of the two allocations succeeded.
    if (!node || !name) {
        os_Free(node);
        os_Free(name);
        snd_FreeMusicPlayer(kind, player);
        aux_FreeUserTags(o.tags);
        return ERR_MEM;
    }
    // From here the node holds the name and the tags, which must therefore not be freed here any
    // more. File name, loader, adapter, tags and timing flag are kept because reopenSubsong needs
    // them to open the file again.
    node->fileName = name;
    node->player = player;
    node->kind = kind;
    node->canSeek = seekable;
    node->numSubsongs = subsongs;
    node->timedProtracker = uint32_t(o.timed != 0);
    // Kept as an integer; plug_GetLoaderName turns it back into a name for reopenSubsong and
    // ATTRLOADER.
    node->loader = reinterpret_cast<uintptr_t>(decoder);
    std::snprintf(node->adapter, sizeof node->adapter, "%s", o.adapters);
    node->userTags = o.tags;
    snd_SetLastOpenedMusic(node);
    return snd_AddMusic(L, id, node);
}

// CloseMusic(id)
int sound_CloseMusic(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkId(L, 1);
    if (soundOff())
        return 0;
    return snd_FreeMusic(L, &id);
}

// PlayMusic(id [, times | opts])
int sound_PlayMusic(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const ObjectId id = checkId(L, 1);
    if (soundOff())
        return 0;
    MusicNode *node;
    if (int32_t e = snd_FindMusic(&id, &node))
        return e;
    if (node->state == MUSIC_SAVING || node->state == MUSIC_DECODING)
        return ERR_WRONGUSAGE;
    // The 2 is the index of the optional times or opts argument; PlaySubsong passes 3 because its
    // arguments start with n.
    return snd_PlayMusicNode(L, node, 2);
}

// StopMusic([id]), PauseMusic([id])
int stopOrPause(VMState *L, uint32_t pause)
{
    // Shared body of StopMusic (pause 0) and PauseMusic (pause 1). Without an id it acts on the
    // current music, and having none is ERR_WRONGUSAGE unless sound is off.
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    if (soundOff())
        return 0;
    MusicNode *node;
    if (int32_t e = namedOr(L, 1, snd_CurrentMusic(), &node))
        return e;
    return snd_StopOrPauseMusic(L, node, pause);
}

int sound_StopMusic(VMState *L)
{
    return stopOrPause(L, 0);
}

int sound_PauseMusic(VMState *L)
{
    return stopOrPause(L, 1);
}

// ResumeMusic([id])
int sound_ResumeMusic(VMState *L)
{
    L = aux_CheckArgs(L, 0, 1, 0, 0);
    if (soundOff())
        return 0;
    MusicNode *node;
    // Unlike stop and pause, the fallback is the music paused last, not the current one, so
    // namedOr is not given the job.
    if (vm_Type(L, 1) > VT_NIL) {
        const ObjectId id = checkId(L, 1);
        if (int32_t e = snd_FindMusic(&id, &node))
            return e;
    } else if (!(node = snd_LastPausedMusic())) {
        return ERR_WRONGUSAGE;
    }
    // Applies to the remembered music as well as a named one: either must be in the paused state
    // at this moment.
    if (node->state != MUSIC_PAUSED)
        return ERR_MUSNOTPAUSED;
    return snd_StartMusic(L, node);
}

// SeekMusic(id, ms)
int sound_SeekMusic(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const ObjectId id = checkId(L, 1);
    const int32_t ms = aux_CheckInteger(L, 2);
    if (soundOff())
        return 0;
    MusicNode *node;
    if (int32_t e = snd_FindMusic(&id, &node))
        return e;
    if (node->state == MUSIC_SAVING)
        return ERR_WRONGUSAGE;
    // The module player moves only by song positions (PlaySubsong).
    if (!node->canSeek || node->kind != MUSICPLAYER_STREAM)
        return ERR_SEEKFORMAT;
    // The end itself is out of range: with a duration of 5000, 4999 is accepted and 5000 is
    // refused. A duration of zero or less refuses every position.
    if (ms < 0 || double(ms) >= musicInfo(node, MUSICATTR_DURATION))
        return ERR_SEEKRANGE;
    const bool playing = node->state == MUSIC_PLAYING;
    // Read before the pause below, which can change which music counts as paused last.
    MusicNode *lastPaused = snd_LastPausedMusic();
    if (playing) {
        if (int32_t e = snd_StopOrPauseMusic(L, node, 1))
            return e;
    }
    snd_SeekMusic(node->kind, static_cast<SoundStream *>(node->player), uint32_t(ms));
    // ATTRPOSITION counts from elapsed when the player reports no position, so it has to follow
    // the seek.
    node->elapsed = uint32_t(ms);
    if (!playing)
        return 0;
    // The pause is only the seek's: the music paused last stays what it was.
    const int32_t e = snd_StartMusic(L, node);
    // Put back whether or not the restart worked.
    snd_SetLastPausedMusic(lastPaused);
    return e;
}

// SetMusicVolume(id, volume)
int sound_SetMusicVolume(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const ObjectId id = checkId(L, 1);
    int32_t volume;
    // A string may be a percentage of the full volume 64, so "50%" gives 32; a number is taken as
    // the volume itself.
    if (vm_Type(L, 2) == VT_STRING)
        volume = vm_TruncInt32(aux_CheckSizeOrPercent(L, 2, 64, 0, nullptr));
    else
        volume = aux_CheckInteger(L, 2);
    if (soundOff())
        return 0;
    MusicNode *node;
    if (int32_t e = snd_FindMusic(&id, &node))
        return e;
    // Out-of-range values are clamped, not refused: -5 becomes 0 and 100 becomes 64.
    node->volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
    snd_SetMusicVolume(node->kind, node->player, node->volume, -1);
    return 0;
}

// IsMusic(file [, opts]) -> 1 | 0, format name
int sound_IsMusic(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const std::string file = aux_CheckFileName(L, 1, 0, nullptr);
    OpenOptions o;
    const int32_t e = readOpenOptions(L, 2, &o);
    // The tags are freed on this path as well, since reading the options can fail after some were
    // made.
    if (e) {
        aux_FreeUserTags(o.tags);
        return e;
    }
    char name[256] = "";
    const uint32_t is = snd_IsMusicFile(file.c_str(), o.loaders, o.adapters, o.tags, name, sizeof name);
    aux_FreeUserTags(o.tags);
    vm_PushNumber(L, is);
    // A file that is no music gives one result, 0; otherwise the format name follows as a second.
    if (!is)
        return 1;
    vm_PushCString(L, name);
    return 2;
}

// IsMusicPlaying(id) -> 1 | 0
int sound_IsMusicPlaying(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkId(L, 1);
    MusicNode *node;
    if (int32_t e = snd_FindMusic(&id, &node))
        return e;
    // A music that has run to its end counts as not playing even while its state is still
    // MUSIC_PLAYING. ATTRPLAYING looks at the state alone, so the two can differ.
    vm_PushNumber(L, node->state == MUSIC_PLAYING && !node->ended);
    return 1;
}

// WaitMusicEnd(id)
int sound_WaitMusicEnd(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkId(L, 1);
    if (evt_GetModalForbidden())
        return ERR_FORBIDMODAL;
    // Comes before the lookup, so without open audio even an unknown id is no error.
    if (!state().audioOpen)
        return 0;
    MusicNode *node;
    if (int32_t e = snd_FindMusic(&id, &node))
        return e;
    // The wait also ends when the music is paused or stopped, as its state is then no longer
    // MUSIC_PLAYING. The node is looked up again by id in each round, so the condition does not
    // read one that a handler has closed.
    while (node->state == MUSIC_PLAYING && !node->ended) {
        uint32_t result = 0;
        if (aux_HandleEvents(L, 2, nullptr, &result))
            return int32_t(result);
        // An event handler may have closed the music.
        if (snd_FindMusic(&id, &node))
            return 0;
        // Keeps the loop from spinning at full speed between two looks at the music.
        os_Delay(10);
    }
    return 0;
}

int sound_GetSongPosition(VMState *L)
{
    return pushModulePosition(L, 2);
}

int sound_GetPatternPosition(VMState *L)
{
    return pushModulePosition(L, 1);
}

int sound_WaitSongPosition(VMState *L)
{
    return waitModulePosition(L, 2);
}

int sound_WaitPatternPosition(VMState *L)
{
    return waitModulePosition(L, 1);
}

// PlaySubsong(n [, id, times | opts])
int sound_PlaySubsong(VMState *L)
{
    L = aux_CheckArgs(L, 1, 3, 0, 0);
    const int32_t n = aux_CheckInteger(L, 1);
    MusicNode *node;
    if (int32_t e = namedOr(L, 2, snd_CurrentMusic(), &node))
        return e;
    // For a module n is a song position, set through op 0, and its range is not checked here. For
    // a stream it is a subsong from 1 to numSubsongs: with 3 subsongs, 0 and 4 are refused.
    if (node->kind == MUSICPLAYER_MODULE) {
        snd_ModulePosition(node->kind, static_cast<ModulePlayer *>(node->player), 0, n);
    } else {
        if (n < 1 || uint32_t(n) > node->numSubsongs)
            return ERR_WRONGUSAGE;
        // The subsong already loaded needs no reopening; stopping it lets the start below begin it
        // afresh.
        if (uint32_t(n) == node->curSubsong) {
            if (node->state == MUSIC_PLAYING || node->state == MUSIC_PAUSED)
                if (int32_t e = snd_StopOrPauseMusic(L, node, 0))
                    return e;
        } else if (int32_t e = reopenSubsong(L, node, uint32_t(n))) {
            return e;
        }
    }
    // A module that was playing simply carries on from its new position. A stream was stopped on
    // either path above and goes on to be started.
    if (node->state == MUSIC_PLAYING)
        return 0;
    return snd_PlayMusicNode(L, node, 3);
}

// Pushes one value and returns 1, or returns an error code with nothing pushed.
int32_t sound_MusicAttribute(VMState *L, int32_t attribute, ObjectId *object)
{
    MusicNode *node;
    if (int32_t e = snd_FindMusic(object, &node))
        return e;
    switch (attribute) {
    case ATTRTYPE: {
        // Indexed by the player's format number: format 4 gives type 1 and format 5 gives type 3.
        // The range test keeps the index inside the six entries, and anything outside gives -1.
        static constexpr int32_t kTypes[] = {0, 2, 0, 2, 1, 3};
        const double f = musicInfo(node, MUSICATTR_FORMAT);
        vm_PushNumber(L, f >= 0 && f < 6 ? kTypes[int32_t(f)] : -1);
        return 1;
    }
    case ATTRNUMFRAMES: vm_PushNumber(L, musicInfo(node, MUSICATTR_FRAMES)); return 1;
    case ATTRDURATION: vm_PushNumber(L, musicInfo(node, MUSICATTR_DURATION)); return 1;
    case ATTRPITCH: vm_PushNumber(L, musicInfo(node, MUSICATTR_RATE)); return 1;
    case ATTRPOSITION: {
        double ms = musicInfo(node, MUSICATTR_POSITION);
        // Without a position from the player, the time is worked out from elapsed plus, while
        // playing, the time since startTime. With elapsed 2000 and a start 1.5 seconds ago this is
        // 2000 + 1000 + 500 = 3500. A paused or stopped music reports elapsed alone.
        if (ms == -1) {
            ms = node->elapsed;
            if (node->state == MUSIC_PLAYING) {
                TimeVal now;
                // startTime is subtracted from this reading, so both have to come from the same
                // clock.
                os_GetMonotonicClock(&now);
                os_TimeValSub(&now, &node->startTime);
                ms += double(now.sec) * 1000 + now.usec / 1000;
            }
        }
        vm_PushNumber(L, ms);
        return 1;
    }
    case ATTRFORMAT: {
        // Preset to empty and tested for null afterwards, so a player that gives no format name
        // yields an empty string.
        const char *text = "";
        musicInfo(node, MUSICATTR_FORMATNAME, &text);
        vm_PushCString(L, text ? text : "");
        return 1;
    }
    case ATTRBITRATE: vm_PushNumber(L, musicInfo(node, MUSICATTR_BITRATE)); return 1;
    case ATTRCANSEEK: vm_PushNumber(L, node->canSeek); return 1;
    case ATTRNUMSUBSONGS: vm_PushNumber(L, node->numSubsongs); return 1;
    case ATTRCURSUBSONG: vm_PushNumber(L, node->curSubsong); return 1;
    case ATTRPLAYING: vm_PushNumber(L, node->state == MUSIC_PLAYING); return 1;
    case ATTRPAUSED: vm_PushNumber(L, node->state == MUSIC_PAUSED); return 1;
    case ATTRLOADER: vm_PushCString(L, plug_GetLoaderName(node->loader)); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}
