// The sound library's musics: the list of MusicNodes (files streamed through the loaders, untimed
// Protracker modules, musics fed by the script), the current and last paused music, and the start
// and stop rules every music command shares.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"
#include "core/os/os.h"
#include "vm/aux/aux_args_conv.h"

struct VMState;
struct UserTag;

enum MusicNodeState : uint32_t {
    MUSIC_STOPPED = 0,
    MUSIC_PLAYING = 1,
    MUSIC_PAUSED = 2,
    MUSIC_SAVING = 3,
    MUSIC_DECODING = 4,
};

// A script music (object type 33).
struct MusicNode {
    ObjectNode header;
    char *fileName;   // owned; NULL for a callback music
    void *player;     // the engine's SoundStream (kind 1) or ModulePlayer (kind 2); owned
    uint32_t kind;    // MusicPlayerKind
    uint32_t state;   // MusicNodeState
    int32_t volume;   // 0..64
    int32_t times;    // passes asked for by the last play command
    int32_t pass;     // the engine's pass counter, written back at a stop or pause
    uint32_t resume;  // the engine's resume word, written back with the pass
    uint32_t callback;
    uint32_t canSeek;
    uint32_t numSubsongs;
    uint32_t curSubsong;  // 1-based
    int32_t channel;      // 1-based channel of the last play command, 0 any
    uint32_t ended;       // its end notice reached the script
    uint32_t timedProtracker;
    uintptr_t loader;     // 0 for the built-in readers, else the serving PluginBase
    char adapter[256];
    TimeVal startTime;
    uint32_t elapsed;     // milliseconds played before the last start
    UserTag *userTags;    // owned; kept to reopen the file for another subsong
};

// 0 with the node, ERR_FINDMUSIC (the id as number argument) or ERR_FINDARRAY.
int32_t snd_FindMusic(const ObjectId *id, MusicNode **out);
// Appends the node (taken over) and pushes the handle for an automatic id: the results pushed.
int32_t snd_AddMusic(VMState *L, const IntegerOrNil &id, MusicNode *node);
// A new zeroed node with the defaults of a music just opened; NULL when out of memory.
MusicNode *snd_NewMusicNode();
// Frees the music of the id; a missing one is no error. 0, ERR_OBJINUSE (being saved),
// ERR_NOCALLBACK (a playing callback music inside the callback), or the stop's error.
int32_t snd_FreeMusic(VMState *L, const ObjectId *id);
// Every music and its engine player, at shutdown.
void snd_FreeAllMusics(VMState *L);

// Starts the node: the "singlemusic" stop of the current music, the state checks, the options at
// optsIndex (a table, a number of passes, or nothing), then snd_StartMusic. 0 or an error code.
int32_t snd_PlayMusicNode(VMState *L, MusicNode *node, int32_t optsIndex);
// The engine start with the node's pass, volume and channel; the node becomes current.
int32_t snd_StartMusic(VMState *L, MusicNode *node);
// Stops (pause 0) or pauses (pause 1) the node. 0, ERR_NOCALLBACK or the rewind's error.
int32_t snd_StopOrPauseMusic(VMState *L, MusicNode *node, uint32_t pause);
// The stop or pause of a music by its id (the channel commands). 0 or the find's or stop's error.
int32_t snd_StopOrPauseMusicById(VMState *L, const ObjectId *id, uint32_t pause);

MusicNode *snd_CurrentMusic();
MusicNode *snd_LastPausedMusic();
void snd_SetLastPausedMusic(MusicNode *node);
// 1 when the music opened last is a Protracker module (played by the module player or decoded
// from a Protracker file as a stream).
uint32_t snd_LastMusicIsModule();
void snd_SetLastOpenedMusic(MusicNode *node);

// The dispatcher's hooks.
int32_t snd_SetMusicEnded(ObjectId *music);
void snd_SetInMusicCallback(uint32_t flag);
