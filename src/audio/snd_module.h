// The Protracker module player: four-channel "M.K." modules (31 samples) rendered by a replayer of
// the system's own, as 16-bit stereo at an output rate and internally at twice that rate. Untimed
// players loop forever; timed ones (behind a SoundStream) stop at the song's end and can seek.
// snd_module.cpp loads, mixes and seeks; snd_module_fx.cpp reads rows and runs the tick effects.
#pragma once

#include <atomic>
#include <cstdint>

struct SoundStream;
struct FileHandle;

constexpr uint32_t MOD_SAMPLES = 31;
constexpr uint32_t MOD_CHANNELS = 4;
constexpr uint32_t MOD_ROWS = 64;
constexpr uint32_t MOD_HEADERBYTES = 1084;
constexpr uint32_t MOD_PATTERNBYTES = 1024;
// One converted pattern: 64 rows x 4 notes of 12 bytes.
constexpr uint32_t MOD_CONVERTEDPATTERN = MOD_ROWS * MOD_CHANNELS * 12;
// Positions count 1/16384 sample units.
constexpr int MOD_FRACBITS = 14;

// The player flags word.
enum ModuleFlag : uint32_t {
    MODFLAG_STOPATEND = 1,
    MODFLAG_FILTERALLOWED = 4,
    MODFLAG_ENDED = 8,  // the song reached its end or jumped back
    MODFLAG_SEEKING = 16,
};

// The channel flags word.
enum ModuleChannelFlag : int32_t {
    MODCHAN_SKIPPITCH = 1,  // the next pitch update is skipped: slides start on a row's second tick
    MODCHAN_TONEPORTA = 2,
};

struct ModuleSample {
    char name[22];
    const int8_t *data;  // into the module image
    // In bytes x 16384; 64-bit, since a loop end can reach 2 x 131070 x 16384.
    int64_t length;
    int64_t loopStart;
    int64_t loopLength;
    int64_t loopEnd;
    int32_t finetune;  // 0-15
    int32_t volume;    // the header's byte
};

struct ModuleNote {
    int16_t period;
    int32_t sample;
    uint8_t effect;
    uint8_t paramHigh;
    uint8_t paramLow;
    uint8_t param;
};
static_assert(sizeof(ModuleNote) == 12, "a converted note takes 12 bytes");

struct ModuleChannel {
    int32_t sample;      // 1-31, 0 none
    int32_t lastSample;  // the last sample number given
    int64_t position;    // -1 silent
    int32_t period;
    int32_t step;
    int32_t secondStep;  // at the second rate, in seek mode
    int32_t offsetMemory;
    int32_t slideDelta;
    int32_t volume;  // 0-63
    int32_t savedVolume;
    int32_t outVolume;
    int32_t volumeSlide;
    int32_t pan;  // 0 or 255
    int32_t finetune;
    int32_t flags;  // ModuleChannelFlag
    int32_t portaSpeed;
    int32_t portaTarget;
    int32_t outPeriod;
    int32_t retrigInterval;
    int32_t cutCounter;
    int32_t retrigCounter;  // also the note delay's
    int32_t arpeggio;
    int32_t notePeriod;
    int32_t vibratoSpeedMemory;
    int32_t vibratoDepth;
    int32_t vibratoSpeed;  // active; 0 with vibratoOn clear: none
    int32_t vibratoPos;
    int32_t tremoloSpeedMemory;
    int32_t tremoloDepth2;
    int32_t tremoloSpeed;
    int32_t tremoloPos;
    int32_t vibratoWave;
    int32_t tremoloWave;
    int32_t glissInvert;
    int32_t invertCounter;
    int32_t invertPos;
    int32_t pendingSample;
    int32_t loopStartRow;
    int32_t loopCount;
    int32_t loopState;
    int32_t vibratoOn;
    int32_t tremoloOn;
};

// The player state. It lives in one block with its converted patterns behind it; a render copy
// is the fixed part alone and shares the patterns and the image of the player it was copied from.
struct ModulePlayer {
    char name[20];
    uint16_t patternCount;
    uint16_t songLength;
    ModuleSample samples[MOD_SAMPLES];
    ModuleNote *patterns;
    uint8_t order[128];
    ModuleChannel channels[MOD_CHANNELS];
    uint32_t flags;  // ModuleFlag
    uint32_t internalRate;
    uint32_t secondRate;
    int32_t masterGain;
    uint8_t position;
    uint8_t row;
    uint8_t speed;
    uint8_t tempo;
    uint32_t samplesPerTick;
    uint32_t secondSamplesPerTick;
    uint32_t tickSamples;
    uint8_t tick;
    uint8_t patternDelay;
    uint8_t breakRow;
    uint8_t filterOn;
    uint32_t endCount;
    float a0;
    float b1;
    float filterState[8];
    uint8_t *image;  // owned by the player (not by a render copy)
    uint32_t imageSize;
    uint8_t jumpPending;
    uint8_t jumpPosition;
    uint8_t jumpRow;
    // What the row just read asks of the next one: a position (-1 the next) and a row (-1 none).
    int32_t nextPosition;
    int32_t nextRow;
};

// With player NULL: the bytes a player for the image needs; else builds it (1). 0 for an image
// shorter than its patterns, in both forms.
uint32_t snd_ModuleInit(ModulePlayer *player, uint8_t *image, uint32_t size, uint32_t rate);
// Starts again from the player's own image at the rate; the flags stay (but bit 3).
void snd_ModuleReset(ModulePlayer *player, uint32_t rate);
void snd_ModuleSetFilter(ModulePlayer *player, uint32_t rate);
// Renders up to frames frames (NULL outputs: only advances) and returns how many; fewer when a
// player that stops at the end reached it. The bits, the channel count and the word are not looked
// at: always 16-bit stereo.
uint32_t snd_ModuleMix(ModulePlayer *player, void *left, void *right, uint32_t stride, uint32_t frames, uint32_t,
                       uint32_t bits, uint32_t channels);
// Applies a pending jump and renders 16-bit stereo frames.
uint32_t snd_RenderModule(ModulePlayer *player, void *buffer, uint32_t frames);
// Moves to a frame at 48000 Hz.
void snd_ModuleSeek(ModulePlayer *player, uint32_t frame);
// Renders without output at 4800 Hz until the song stops, at most capFrames output frames at that
// rate (0: no cap), and gives the frames counted x 10. The player is left at its end.
uint32_t snd_ModuleMeasure(ModulePlayer *player, uint32_t capFrames);
// Loads the module behind a stream whose file is at its start; 1 or 0.
uint32_t snd_ModuleLoad(SoundStream *stream, uint32_t timed);
// Builds a player from an image (taken on success, os_Alloc'd); NULL when it is refused.
ModulePlayer *snd_ModuleFromImage(uint8_t *image, uint32_t size, uint32_t flags);
void snd_ModuleFree(ModulePlayer *player);
// The render copy: the fixed part, sharing patterns and image; NULL when memory is short.
ModulePlayer *snd_ModuleCopy(const ModulePlayer *player);
// Installs the loader into the stream layer.
void snd_InstallModuleLoader();

// Step (1/16384 sample units per internal sample) for a period at a rate; 0 for no period.
int32_t snd_ModuleStep(int32_t period, uint32_t rate);

// snd_module_fx.cpp
void snd_ModuleReadRow(ModulePlayer *player);
void snd_ModuleTickEffects(ModulePlayer *player);
// The standard period table, 16 finetune rows x 36 notes (rows 8-15 finetunes -8 to -1).
extern const int16_t kModPeriods[16][36];

// The song position and row, which the script reads while the mixer or an adapter's thread plays.
inline void snd_ModuleSetPlace(ModulePlayer *p, uint8_t position, uint8_t row)
{
    std::atomic_ref<uint8_t>(p->position).store(position, std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(p->row).store(row, std::memory_order_relaxed);
}

inline uint8_t snd_ModuleReadPlace(ModulePlayer *p, bool row)
{
    return std::atomic_ref<uint8_t>(row ? p->row : p->position).load(std::memory_order_relaxed);
}
