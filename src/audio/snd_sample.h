// The sound library's sample objects: the list of SampleNodes, the library's device state, and the
// sample operations the script commands and the other sound parts share (finding, freeing,
// rendering frames of a sample in another layout, mixing several into one).
#pragma once

#include <cstdint>

#include "audio/snd_channel.h"
#include "core/objects/obj.h"
#include "vm/aux/aux_args_conv.h"

struct VMState;

// A script sample (object type 2). The engine's record holds the frames; the node keeps what the
// script set for later starts.
struct SampleNode {
    ObjectNode header;
    SampleData *sample;  // owned
    int32_t volume;      // 0..64
    int32_t pitch;       // Hz
    uint32_t format;     // SampleFormat of the stored frames
    uint32_t size;       // bytes of PCM
    int32_t panning;     // 0..255
    uint32_t hardware;   // 0: processed, copied and saved, never played
    uintptr_t loader;    // 0 inbuilt, 1 native, else the PluginBase that read it
    char formatName[256];
};

// The library's state; main thread only.
struct SoundLibState {
    ObjectNode *samples;
    ObjectNode *musics;
    ObjectNode *musicStreams;
    uint32_t noSound;
    uint32_t forceSound;
    uint32_t audioOpen;
    uint32_t audioUnavailable;
    uint32_t inMusicCallback;
};
SoundLibState *snd_LibState();

// The lazy opening of the device before a command that needs it. 0 with *silent set when the
// command must do nothing (no sound wanted, or the device cannot be had without FORCESOUND);
// with FORCESOUND a failed open gives the engine's code.
int32_t snd_NeedAudio(VMState *L, uint32_t *silent);

// 0 with the node, ERR_FINDSAMPLE (the id as number argument), ERR_FINDARRAY for an automatic id.
int32_t snd_FindSample(const ObjectId *id, SampleNode **out);
// Unlinks the node, stops it on every channel and frees it: 0 or the find's code.
int32_t snd_FreeSampleById(VMState *L, const ObjectId *id);
void snd_FreeAllSamples(VMState *L);
// A number id's old sample goes (its error ignored), so that a new one can take the number.
void snd_FreeNumberedSample(VMState *L, const IntegerOrNil &id);
// Appends a node over the record (taken over) and pushes the handle for an automatic id. The
// results pushed (0 or 1), or -ERR_MEM with the record freed.
int32_t snd_AddSample(VMState *L, const IntegerOrNil &id, SampleData *sample, uint32_t hardware,
                      SampleNode **out);

// The layout of a script's sample format constant (MONO8 .. STEREO16), -1 for others.
int32_t snd_ScriptSampleFormat(int32_t scriptFormat);

// A window of a source sample as InsertSample and FillMusicBuffer read it.
struct SampleWindow {
    int32_t loop = 1;
    int32_t offset = 0;
    int32_t start = 0;
    int32_t end = 0;  // 0: the last frame
};
// Reads "loop", "offset", "start", "end" of the table at index into the window; a bad value is
// checked against the source by snd_RenderSampleFrames.
void snd_ReadSampleWindow(VMState *L, int32_t index, SampleWindow *w);
// Writes frames frames of bits 8 or 16, channels 1 or 2 (8-bit signed when signed8) from the
// window of the source. 0 or ERR_SMPRANGE for a window outside the source.
int32_t snd_RenderSampleFrames(const SampleData *source, const SampleWindow &w, void *out, uint32_t bits,
                               uint32_t signed8, uint32_t channels, uint32_t frames);

// One source of a mix.
struct MixSource {
    const SampleData *sample;
    double step;      // source frames per output frame
    double position;  // in source frames
    uint32_t threshold;
    int64_t length;   // -1: unlimited
    int32_t loop;
    double scale;
    int64_t contributed;  // frames given so far
};
// Mixes the sources into frames frames of a SampleFormat (stored form: 8-bit unsigned is written
// for formats 0 and 1, signed for 2 and 3, native 16-bit), clipping at 24 bits. The positions
// advance.
void snd_MixSources(MixSource *sources, uint32_t count, void *out, int32_t format, uint32_t frames);

// The signed value of a 16-bit sample of the record in native storage or not.
int32_t snd_SampleValue16(const SampleData *sample, uint64_t index);
