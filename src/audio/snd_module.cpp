// The module player: building the player from a module image, mixing the four channels at twice
// the output rate, timed measurement and seeking, and the loader behind the sound streams.
#include "audio/snd_module.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "audio/snd_stream.h"
#include "core/files/file.h"
#include "core/os/os.h"

namespace {

// Turns a module image into 16-bit stereo by counting internal samples into ticks and ticks into
// rows. The header is parsed and the samples are addressed in place inside the image, while the
// notes are unpacked once into the block behind the player, so a reset can rebuild the whole play
// state from those two. Rendering, measuring and seeking all run through snd_ModuleMix, the latter
// two without output buffers, so the same row and effect logic decides what is heard, how long it
// lasts and where a seek lands. A player takes over its image and frees it with itself.
constexpr uint32_t kMeasureRate = 4800;
constexpr uint32_t kPlayRate = 48000;
constexpr uint32_t kSeekSecondRate = 96000;
// The tick length at 96000 Hz internal when no tempo effect has run.
constexpr uint32_t kDefaultSecondTick = 1920;

uint32_t be16(const uint8_t *p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// Scans all 128 order entries, even those past the song length, because the sample data begins
// behind every pattern the table names. A highest entry of 9 means 10 patterns.
uint32_t patternCount(const uint8_t *image)
{
    uint32_t most = 0;
    for (uint32_t i = 0; i < 128; ++i)
        most = std::max<uint32_t>(most, image[952 + i]);
    return most + 1;
}

// The size test comes in 64 bits so that the pattern bytes cannot wrap. Samples are not demanded
// here: startState shortens or silences the ones the image lacks.
bool longEnough(uint32_t size, uint32_t patterns)
{
    return size >= MOD_HEADERBYTES && uint64_t(size) >= MOD_HEADERBYTES + uint64_t(MOD_PATTERNBYTES) * patterns;
}

// Needs patternCount and patterns set, so it runs after startState. The bytes 01 AC 1C 20 become
// period 428 (0x1AC), sample 1, effect 12 and parameter 0x20: the sample number is split over the
// high halves of the first and third byte.
void convertPatterns(ModulePlayer *p)
{
    const uint8_t *src = p->image + MOD_HEADERBYTES;
    const uint32_t notes = uint32_t(p->patternCount) * MOD_ROWS * MOD_CHANNELS;
    for (uint32_t i = 0; i < notes; ++i, src += 4) {
        ModuleNote &n = p->patterns[i];
        n.period = int16_t((src[0] & 0x0F) << 8 | src[1]);
        n.sample = (src[0] & 0xF0) | (src[2] >> 4);
        n.effect = src[2] & 0x0F;
        n.param = src[3];
        n.paramHigh = src[3] >> 4;
        n.paramLow = src[3] & 0x0F;
    }
}

// Everything but the image, the patterns and the flags starts anew.
void startState(ModulePlayer *p, uint32_t rate)
{
    uint8_t *image = p->image;
    const uint32_t size = p->imageSize;
    ModuleNote *patterns = p->patterns;
    const uint32_t flags = p->flags;
    // Clears the counters, pending jump and filter memory in one go; the four fields saved above
    // are the ones that cannot be rebuilt from the image.
    std::memset(p, 0, sizeof *p);
    p->image = image;
    p->imageSize = size;
    p->patterns = patterns;
    p->flags = flags;
    p->patternCount = uint16_t(patternCount(image));
    for (uint32_t i = 0; i < MOD_CHANNELS; ++i) {
        // Zero would be a valid place in a sample, so silence is marked by -1.
        p->channels[i].position = -1;
        // Channels 1 and 2 sound on the left.
        p->channels[i].pan = (i == 1 || i == 2) ? 255 : 0;
    }
    p->internalRate = 2 * rate;
    p->masterGain = 256;
    snd_ModuleSetFilter(p, rate);
    std::memcpy(p->name, image, 20);
    p->songLength = std::min<uint16_t>(image[950], 128);
    const uint8_t *h = image + 20;
    for (uint32_t i = 0; i < MOD_SAMPLES; ++i, h += 30) {
        ModuleSample &s = p->samples[i];
        std::memcpy(s.name, h, 22);
        // The header counts 16-bit words: 1000 there is 2000 bytes, kept as 2000 x 16384. Widening
        // before the shift keeps large samples from overflowing.
        s.length = int64_t(be16(h + 22)) * 2 << MOD_FRACBITS;
        s.finetune = h[24] & 15;
        s.volume = h[25];
        s.loopStart = int64_t(be16(h + 26)) * 2 << MOD_FRACBITS;
        s.loopLength = int64_t(be16(h + 28)) * 2 << MOD_FRACBITS;
        s.loopEnd = s.loopStart + s.loopLength;
    }
    std::memcpy(p->order, image + 952, 128);
    uint64_t at = MOD_HEADERBYTES + uint64_t(MOD_PATTERNBYTES) * p->patternCount;
    for (ModuleSample &s : p->samples) {
        const uint64_t bytes = uint64_t(s.length >> MOD_FRACBITS);
        if (at >= size) {
            // Starts past the image: silent.
            s.data = nullptr;
            s.length = 0;
        } else {
            // A sample cut off by the image's end keeps the part that is there. Its loop end is
            // left as declared, so mixChannel also checks positions against the length.
            s.data = reinterpret_cast<const int8_t *>(image + at);
            if (at + bytes > size)
                s.length = int64_t(size - at) << MOD_FRACBITS;
        }
        // Advances by the declared size, not the shortened one, so later samples keep their true
        // offsets.
        at += bytes;
    }
    p->tempo = 125;
    p->speed = 6;
    // Tempo 125 is 50 ticks a second: 1920 internal samples at 96000 Hz. As tickSamples starts at
    // 0, the first row is read only after one full tick, 960 output frames in.
    p->samplesPerTick = p->internalRate / 50;
    p->nextPosition = p->nextRow = -1;
}

// Gives the channel's current value times its volume, then moves the position on; the fraction is
// dropped, with no interpolation. A sample that has run out sets the position to -1, which
// silences the channel until something sets a new one.
inline int32_t mixChannel(ModulePlayer *p, ModuleChannel &c, int64_t advance)
{
    if (c.position < 0 || !c.sample)
        return 0;
    const ModuleSample *s = &p->samples[c.sample - 1];
    // A loop of at most two bytes means no loop.
    if (s->loopLength <= (int64_t(2) << MOD_FRACBITS)) {
        if (c.position >= s->length) {
            c.position = -1;
            return 0;
        }
    } else if (c.position >= s->loopEnd) {
        // Back by whole loop lengths: one for a step inside the loop, more for the tenfold steps
        // of a seek.
        c.position -= s->loopLength * ((c.position - s->loopEnd) / s->loopLength + 1);
        // A queued sample takes over only when the running loop wraps, and keeps the wrapped
        // position; the check below then tests that position against the new sample's length.
        if (c.pendingSample) {
            c.sample = c.pendingSample;
            c.pendingSample = 0;
            s = &p->samples[c.sample - 1];
        }
    }
    if (c.position < 0 || c.position >= s->length || !s->data) {
        c.position = -1;
        return 0;
    }
    const int32_t v = int32_t(s->data[c.position >> MOD_FRACBITS]) * c.outVolume;
    c.position += advance;
    return v;
}

// Two equal first-order low-pass stages in a row. Each needs its previous input and output, hence
// four floats per side; y2 must be computed before state[2] is overwritten.
inline int32_t filterSide(float *state, float a0, float b1, int32_t x)
{
    const float in = float(x);
    const float y1 = (in + state[0]) * a0 + b1 * state[1];
    state[0] = in;
    state[1] = y1;
    const float y2 = (y1 + state[2]) * a0 + b1 * state[3];
    state[2] = y1;
    state[3] = y2;
    return int32_t(y2);
}

inline void store16(void *out, int32_t v)
{
    const int16_t s = int16_t(v);
    // memcpy lets the caller's buffer have any alignment.
    std::memcpy(out, &s, 2);
}

// The stream layer's side of a module stream.
uint32_t loaderOpen(SoundStream *s, FileHandle *, uint32_t timed)
{
    return snd_ModuleLoad(s, timed);
}

uint32_t loaderRead(SoundStream *s, void *buffer, uint32_t frames)
{
    return s->decoder ? snd_RenderModule(static_cast<ModulePlayer *>(s->decoder), buffer, frames) : 0;
}

void loaderSeek(SoundStream *s, uint32_t frame)
{
    if (s->decoder)
        snd_ModuleSeek(static_cast<ModulePlayer *>(s->decoder), frame);
}

void loaderClose(SoundStream *s)
{
    snd_ModuleFree(static_cast<ModulePlayer *>(s->decoder));
    // With the decoder cleared, a later read gives 0 frames and a later seek does nothing.
    s->decoder = nullptr;
}

void loaderFreePlayer(void *player)
{
    snd_ModuleFree(static_cast<ModulePlayer *>(player));
}

// Reads to the end without knowing the size, doubling the buffer from 64 KB. The caller owns the
// result; an empty file gives a buffer with size 0, which snd_ModuleInit then refuses.
uint8_t *readWhole(FileHandle *f, uint32_t *size)
{
    uint32_t capacity = 65536, used = 0;
    auto *buf = static_cast<uint8_t *>(os_Alloc(capacity, 0));
    if (!buf)
        return nullptr;
    for (;;) {
        if (used == capacity) {
            // Stops at a 2 GB buffer, since one more doubling would overflow the 32-bit capacity.
            if (capacity > (1u << 30)) {
                os_Free(buf);
                return nullptr;
            }
            auto *bigger = static_cast<uint8_t *>(os_Alloc(capacity * 2, 0));
            if (!bigger) {
                os_Free(buf);
                return nullptr;
            }
            std::memcpy(bigger, buf, used);
            os_Free(buf);
            buf = bigger;
            capacity *= 2;
        }
        const uint32_t got = file_Read(f, buf + used, capacity - used);
        if (!got)
            break;
        used += got;
    }
    *size = used;
    return buf;
}

}  // namespace

int32_t snd_ModuleStep(int32_t period, uint32_t rate)
{
    if (period <= 0)
        return 0;
    // Period 428 at 96000 Hz gives 821760 here and a step of 1427, about 8361 sample bytes a
    // second. A tiny rate can round the divisor to 0, which is caught below.
    const int64_t div = int64_t(period) * rate / 50;
    return div > 0 ? int32_t(1172874197LL / div) : 0;
}

// Called twice: first without a player for the size to allocate, then with that block. The image
// is only borrowed on failure, so the caller still has to free it.
uint32_t snd_ModuleInit(ModulePlayer *p, uint8_t *image, uint32_t size, uint32_t rate)
{
    if (!image || size < MOD_HEADERBYTES)
        return 0;
    const uint32_t patterns = patternCount(image);
    if (!longEnough(size, patterns))
        return 0;
    if (!p)
        return uint32_t(sizeof(ModulePlayer) + size_t(MOD_CONVERTEDPATTERN) * patterns);
    std::memset(p, 0, sizeof *p);
    p->image = image;
    p->imageSize = size;
    p->patterns = reinterpret_cast<ModuleNote *>(p + 1);
    // Set before startState, which carries the flags over.
    p->flags = MODFLAG_FILTERALLOWED;
    startState(p, rate);
    convertPatterns(p);
    return 1;
}

// The unpacked patterns are kept, so this costs no conversion. Clearing the end count along with
// the flag lets a stopped song play again.
void snd_ModuleReset(ModulePlayer *p, uint32_t rate)
{
    p->flags &= ~MODFLAG_ENDED;
    startState(p, rate);
}

void snd_ModuleSetFilter(ModulePlayer *p, uint32_t rate)
{
    const double t = std::atan(12566.370614359172 / double(rate ? rate : 1));
    const double b1 = (1 - t) / (1 + t);
    p->b1 = float(b1);
    // Gives each stage a gain of one for a constant input. At 48000 Hz b1 is about 0.592 and a0
    // about 0.204.
    p->a0 = float((1 - b1) / 2);
}

uint32_t snd_ModuleMix(ModulePlayer *p, void *left, void *right, uint32_t stride, uint32_t frames, uint32_t,
                       uint32_t, uint32_t)
{
    auto *outL = static_cast<uint8_t *>(left);
    auto *outR = static_cast<uint8_t *>(right);
    // While seeking the channels move at the second rate's steps, ten of them per internal sample,
    // so that what the seek leaves behind is what playing at full rate would have reached.
    const bool seeking = (p->flags & MODFLAG_SEEKING) != 0;
    // 96000 / 9600 = 10 during a seek.
    const int64_t factor = seeking && p->internalRate ? int64_t(p->secondRate / p->internalRate) : 1;
    int32_t pairL = 0, pairR = 0;
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        const bool stopMode = p->endCount > 0 && (p->flags & MODFLAG_STOPATEND);
        if (p->tickSamples >= p->samplesPerTick) {
            // The counter stays: a stopped song stays stopped, however often it is asked again.
            // A pattern delay on the song's last row is still that row: the song ends after it.
            if (stopMode && p->tick == 0 && !p->patternDelay)
                return i / 2;
            // Subtracting instead of zeroing carries over any excess when the tick has become
            // shorter than the count.
            p->tickSamples -= p->samplesPerTick;
            if (p->tick == 0) {
                // A delayed row runs its ticks again without being read: a delay of 2 makes it
                // last three times as long.
                if (p->patternDelay)
                    p->patternDelay -= 1;
                else
                    snd_ModuleReadRow(p);
                p->tick = p->speed;
            }
            // Counts down, so at speed 6 the effects see 5 on a row's first tick and 0 on its
            // last.
            p->tick -= 1;
            snd_ModuleTickEffects(p);
        }
        p->tickSamples += 1;
        int32_t l = 0, r = 0;
        for (ModuleChannel &c : p->channels) {
            const int32_t v = mixChannel(p, c, seeking ? c.secondStep * factor : c.step);
            l += v * c.pan;
            r += v * (255 - c.pan);
        }
        // Arithmetic shifts: the sums are signed.
        l >>= 7;
        r >>= 7;
        if (p->filterOn) {
            l = filterSide(p->filterState, p->a0, p->b1, l);
            r = filterSide(p->filterState + 4, p->a0, p->b1, r);
        }
        l = std::clamp(l, -32768, 32767);
        r = std::clamp(r, -32768, 32767);
        // Internal samples come in pairs: the even one is held, the odd one completes the output
        // frame.
        if (!(i & 1)) {
            pairL = l;
            pairR = r;
            continue;
        }
        if (outL) {
            // At the default gain of 256 the shift by 9 yields the mean of the pair: 1000 and 2000
            // give 1500.
            store16(outL, ((pairL + l) * p->masterGain) >> 9);
            outL += stride;
        }
        if (outR) {
            store16(outR, ((pairR + r) * p->masterGain) >> 9);
            outR += stride;
        }
    }
    return frames;
}

uint32_t snd_RenderModule(ModulePlayer *p, void *buffer, uint32_t frames)
{
    // The acquire makes the position and row written before a releasing store of the flag visible
    // here. A position past the song falls back to 0 and the row wraps at 64. Only the place
    // changes; sounding notes and the tick count carry on.
    if (std::atomic_ref<uint8_t>(p->jumpPending).load(std::memory_order_acquire)) {
        snd_ModuleSetPlace(p, p->jumpPosition < p->songLength ? p->jumpPosition : 0, uint8_t(p->jumpRow & 63));
        std::atomic_ref<uint8_t>(p->jumpPending).store(0, std::memory_order_relaxed);
    }
    auto *b = static_cast<uint8_t *>(buffer);
    return snd_ModuleMix(p, b, b ? b + 2 : nullptr, 4, frames, 0, 16, 2);
}

// Runs in blocks of one second; a short block means the song stopped or the cap was reached. Three
// full blocks and 1200 frames give 15600, so 156000 frames at 48000 Hz. The stop flag stays set
// afterwards.
uint32_t snd_ModuleMeasure(ModulePlayer *p, uint32_t capFrames)
{
    p->flags |= MODFLAG_STOPATEND;
    snd_ModuleReset(p, kMeasureRate);
    uint64_t counted = 0;
    for (;;) {
        uint32_t want = kMeasureRate;
        if (capFrames && counted + want > capFrames)
            want = uint32_t(capFrames - counted);
        const uint32_t got = want ? snd_ModuleMix(p, nullptr, nullptr, 4, want, 0, 16, 2) : 0;
        counted += got;
        if (got < kMeasureRate || (capFrames && counted >= capFrames))
            break;
    }
    const uint64_t frames = counted * 10;
    return frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(frames);
}

// Replays from the start, since channel state depends on all the rows before. Frame 48123 takes
// 4812 frames at a tenth of the rate, then 3 at full rate.
void snd_ModuleSeek(ModulePlayer *p, uint32_t frame)
{
    if (frame == 0) {
        snd_ModuleReset(p, kPlayRate);
        return;
    }
    snd_ModuleReset(p, kMeasureRate);
    // Must follow the reset, which zeroes the second rate.
    p->secondRate = kSeekSecondRate;
    p->flags |= MODFLAG_SEEKING;
    p->secondSamplesPerTick = 0;
    snd_ModuleMix(p, nullptr, nullptr, 4, frame / 10, 0, 16, 2);
    // The count within the tick was in 9600 Hz samples: 100 of them are 1000 at 96000 Hz.
    p->tickSamples *= 10;
    p->flags &= ~MODFLAG_SEEKING;
    p->internalRate = kSeekSecondRate;
    p->samplesPerTick = p->secondSamplesPerTick ? p->secondSamplesPerTick : kDefaultSecondTick;
    snd_ModuleSetFilter(p, kPlayRate);
    for (ModuleChannel &c : p->channels)
        c.step = c.secondStep;
    // A tenth of the rate reaches whole tens of frames; the rest is played out at full rate.
    if (frame % 10)
        snd_ModuleMix(p, nullptr, nullptr, 4, frame % 10, 0, 16, 2);
}

ModulePlayer *snd_ModuleFromImage(uint8_t *image, uint32_t size, uint32_t flags)
{
    const uint32_t need = snd_ModuleInit(nullptr, image, size, kPlayRate);
    if (!need)
        return nullptr;
    auto *p = static_cast<ModulePlayer *>(os_Alloc(need, 1));
    if (!p)
        return nullptr;
    snd_ModuleInit(p, image, size, kPlayRate);
    // Replaces the flags snd_ModuleInit set, so the caller's choice alone decides on the filter
    // and the stop.
    p->flags = flags;
    return p;
}

uint32_t snd_ModuleLoad(SoundStream *s, uint32_t timed)
{
    auto *f = static_cast<FileHandle *>(s->file);
    if (!f || file_Seek(f, 0, SEEK_BEGINNING) < 0)
        return 0;
    uint32_t size = 0;
    uint8_t *image = readWhole(f, &size);
    if (!image)
        return 0;
    // From here a successful player owns the image; only a refusal leaves it to be freed here.
    ModulePlayer *p = snd_ModuleFromImage(image, size, timed ? MODFLAG_FILTERALLOWED | MODFLAG_STOPATEND : 0);
    if (!p) {
        os_Free(image);
        return 0;
    }
    s->bits = 16;
    s->channels = 2;
    s->bytesPerFrame = 4;
    s->rate = kPlayRate;
    // The engine's 16-bit PCM is native, whatever byte order the stream once named.
    s->flags = SAMPLEFLAGS_NATIVE16;
    s->format = SAMPLEFMT_STEREO16;
    s->unitBytes = 4;
    s->unitFrames = 1;
    s->subsongs = 1;
    s->subsong = 0;
    s->seekable = timed ? 1 : 0;
    if (timed) {
        // A song whose pattern loops never end would measure forever: stop where the length
        // can no longer be told (about 24.8 hours).
        const uint32_t frames = snd_ModuleMeasure(p, 0xFFFFFFFFu / 10);
        s->totalFrames = frames;
        s->lengthFrames = frames;
        s->totalBytes = uint64_t(frames) * 4;
    } else {
        s->lengthFrames = int64_t(kPlayRate) * SNDSTREAM_UNKNOWNSECONDS;
    }
    // Measuring leaves the player at the song's end and at 4800 Hz, so it is rewound at the play
    // rate before the stream gets it.
    snd_ModuleReset(p, kPlayRate);
    s->decoder = p;
    return 1;
}

// Not for a render copy: its image pointer is the original's, which would be freed under it.
void snd_ModuleFree(ModulePlayer *p)
{
    if (!p)
        return;
    os_Free(p->image);
    os_Free(p);
}

// The copy's patterns and sample data still lie in the original's memory, so the original must
// outlive it.
ModulePlayer *snd_ModuleCopy(const ModulePlayer *p)
{
    auto *copy = static_cast<ModulePlayer *>(os_Alloc(sizeof(ModulePlayer), 0));
    if (copy)
        std::memcpy(copy, p, sizeof *copy);
    return copy;
}

void snd_InstallModuleLoader()
{
    // Static, so the address handed over stays valid after the call.
    static const SndModuleLoader loader{loaderOpen, loaderRead, loaderSeek, loaderClose, loaderFreePlayer};
    snd_SetModuleLoader(&loader);
}
