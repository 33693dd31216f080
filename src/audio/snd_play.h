// The playback engine: samples and musics started, paused and stopped on the channels of the
// table, for both back ends. ALSA channels are pushed by the mixer thread, a music's halves
// refilled by its feeder thread; an audio adapter pulls frames through snd_FillCallback from its
// own threads, a music's halves refilled by its server thread. Video soundtracks play from a ring
// that the video engine's audio thread fills (snd_external.cpp).
#pragma once

#include <cstdint>

#include "audio/snd_channel.h"

struct SoundStream;
struct VMState;

// ---------------------------------------------------------------------------------------------
// Script handlers

// "onsampleloop", "onsampleend", "onmusicend": sets the kind's flag; 0 when the name was one of
// them, else 1.
int32_t snd_SetEventHandler(const char *name, uint32_t installed);

// ---------------------------------------------------------------------------------------------
// Samples

// What a sample start derives from its frames, rate and time limit (time -1: none, times passes).
struct SampleTiming {
    int32_t loopMillis;
    int32_t loops;
    int32_t finalMillis;
    int32_t finalFrames;
};
SampleTiming snd_SampleTiming(uint32_t frames, uint32_t rate, int32_t time, int32_t times);

// Claims a channel (index -1: any free one) and starts the sample on it. 0, or the claim's code,
// ERR_ALLOCCHANNEL, or the ALSA start's. ALSA channels sound once the sound library calls
// snd_StartPreparedChannels for the command's samples.
int32_t snd_PlaySample(VMState *vm, SampleData *sample, const ObjectId *owner, uintptr_t, uintptr_t, uint32_t rate,
                       int32_t volume, int32_t pan, int32_t time, int32_t times, int32_t channel);

// ---------------------------------------------------------------------------------------------
// Musics

// Kind 1 plays a SoundStream, kind 2 a ModulePlayer (untimed module). 0, the
// FillMusicBuffer callback's error, the claim's code, ERR_MEM, ERR_SEMAPHORE, ERR_THREAD,
// ERR_ALLOCCHANNEL, ERR_OPENAUDIO, ERR_ALSAPCM, ERR_UNSUPPORTEDFEAT.
int32_t snd_PlayMusic(VMState *vm, uint32_t playerKind, void *player, const ObjectId *owner, int32_t loops,
                      int32_t firstLoop, int32_t volume, int32_t channel, void *musicObject);
// Stops (pause 0) or pauses (pause 1) the music that plays the player; the loops and frame
// outputs (may be NULL) are set only when it was playing. 0.
int32_t snd_StopMusic(uint32_t playerKind, void *player, uint32_t pause, int32_t *loops, uint32_t *frame);
// The per-back-end stop of a stream's channel: ends its worker threads, frees its buffers, keeps
// the position in the stream and clears the record.
void snd_StopMusicChannel(SoundStream *stream, int32_t index, uint32_t pause, uint32_t, int32_t *loops,
                          uint32_t *frame);
// The position arithmetic of a pause, elapsed being the time played since playStart: grows
// playedMillis and offset (offset kept within one pass) and gives the pass it is in (0 for a
// sound of no length).
int32_t snd_PausePosition(uint32_t totalFrames, uint32_t rate, uint32_t *playedMillis, TimeVal *offset,
                          const TimeVal *elapsed);
// The volume (0..64) of the channel that plays the player (index -1: whichever does).
void snd_SetMusicVolume(uint32_t playerKind, void *player, int32_t volume, int32_t index);
// Kind 1 reads the stream; kind 2 renders the module (all frames, end 0). 0 with the frames and
// the end flag.
int32_t snd_DecodeMusic(uint32_t playerKind, void *player, void *buffer, uint32_t frames, uint32_t *framesOut,
                        uint32_t *end);

// Fills frames frames of a music half at dst from the channel's stream, rewinding (play clock
// kept) at the end of a pass before the last and counting the pass in `loop`. The frames
// written; *final becomes 1 when the last pass ended inside them.
uint32_t snd_FillMusicHalf(AudioChannel *ch, void *dst, uint32_t frames, uint32_t *final);

// ---------------------------------------------------------------------------------------------
// Untimed modules (snd_module_play.cpp)

// ALSA: for a claimed channel whose module is set: the render copy, the one-second ring filled
// ahead, the stream opened and prepared; state 3. 0, ERR_MEM, ERR_OPENAUDIO, ERR_ALSAPCM.
int32_t snd_StartModuleChannel(int32_t index);
// ALSA: closes the stream, frees the ring and the render copy, clears the record.
void snd_StopModuleChannel(ModulePlayer *module, int32_t index);
// The mixer's side, ALSA mutex held: a pending jump of the position copy is applied and the render
// copy and the ring follow it.
void snd_FollowModuleJump(AudioChannel *ch);
// The mixer took frames from the ring at position: they are rendered anew and the position copy
// is advanced to heardFrames, the frames that have become audible since the start.
void snd_FeedModuleFrames(AudioChannel *ch, uint32_t taken, int64_t heardFrames);
// Op 1 the row, op 2 the song position of a module that plays on a channel (-1 when none plays
// it); op 0 schedules a jump to song position value, row 0, taken at the module's next render;
// other ops 0. The kind is not looked at.
int32_t snd_ModulePosition(uint32_t playerKind, ModulePlayer *module, int32_t op, int32_t value);

// ---------------------------------------------------------------------------------------------
// ALSA musics (snd_feeder.cpp)

// What the feeder threads are called in the system's task list.
#define SND_FEEDER_THREAD_NAME "music feeder"

// Opens and fills the first half, starts the feeder when more is to come; state 4 on success.
int32_t snd_StartMusicChannelAlsa(AudioChannel *ch);
// The feeder's lock is tried, not waited for: 1 when the request was taken, else 0 (retry).
int32_t snd_RequestFill(AudioChannel *ch);
// Ends the feeder thread (when one runs) and destroys its lock and condition.
void snd_StopFeeder(AudioChannel *ch);
// One mixer pass over a music channel (state 4), a module channel (state 3, snd_mixer.cpp) and a
// video channel (state 5), ALSA mutex held.
void snd_FeedMusicChannel(AudioChannel *ch, void *scratch);
void snd_FeedExternalChannel(AudioChannel *ch, void *scratch);
void snd_FeedModuleChannel(AudioChannel *ch, void *status, void *scratch);

// ---------------------------------------------------------------------------------------------
// Audio adapters (snd_adapter.cpp)

// The pull function handed to AllocAudioChannel: fills frames frames at buffer for the channel
// record given at the allocation and returns how many it delivered.
uint32_t snd_FillCallback(uintptr_t device, uintptr_t channelWord, void *buffer, uint32_t frames, void *channel);
using AudioFillFn = uint32_t (*)(uintptr_t, uintptr_t, void *, uint32_t, void *);
using AudioAllocChannelFn = void *(*)(uintptr_t device, uint32_t format, uint32_t rate, uint32_t volume,
                                      AudioFillFn fill, uintptr_t reserved, void *channel, uintptr_t reserved2);
// The adapter's channel for a claimed record: its handle, NULL when it gave none.
void *snd_AllocAdapterChannel(AudioChannel *ch, int32_t format, uint32_t rate, int32_t volume);
void snd_FreeAdapterChannel(AudioChannel *ch);
// Fills the first half, starts the server thread and allocates the adapter's channel; state 4.
int32_t snd_StartMusicChannelAdapter(AudioChannel *ch);
// Posts the server's signal under serverMutex, after asking it to stop when stop is set.
void snd_SignalServer(AudioChannel *ch, uint32_t stop);
// Signals with stop, joins and frees the thread, clears `server`.
void snd_StopServer(AudioChannel *ch);
