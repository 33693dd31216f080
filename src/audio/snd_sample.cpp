// Sample objects of the sound library and the frame work on them that does not need the device:
// rendering a window of one sample in another layout and mixing several samples into one.
#include "audio/snd_sample.h"

#include <cmath>
#include <cstring>

#include "core/os/os.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

// Holds the samples in one linked list and turns their frames into other layouts. snd_AddSample
// appends a node over a finished SampleData, snd_FindSample looks it up, and freeing unlinks the
// node before freeNode releases its frames. Rendering and mixing both read through sourceFrame16,
// which brings 8-bit and 16-bit frames to one signed 16-bit pair that is narrowed again on
// writing. The list and the device flags share g_state, which is used without a lock, so calls
// must stay on one thread.
SoundLibState g_state;

constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

void appendNode(ObjectNode *node)
{
    ObjectNode **tail = &g_state.samples;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
}

void unlinkNode(ObjectNode *node)
{
    for (ObjectNode **p = &g_state.samples; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            node->next = nullptr;
            return;
        }
    }
}

void freeNode(VMState *L, SampleNode *node)
{
    // A channel may still be reading the frames, so the sample is stopped before its data goes.
    if (snd_IsAudioOpen())
        snd_StopSample(node->sample, -1);
    snd_FreeSampleData(node->sample);
    obj_FreeDataList(L, node->header.data);
    os_Free(node);
}

// A source frame as 16-bit signed values (left, right; right = left for mono).
inline void sourceFrame16(const SampleData *s, uint64_t frame, int32_t *left, int32_t *right)
{
    const uint64_t i = frame * s->channels;
    int32_t l, r;
    if (s->bits == 16) {
        l = snd_SampleValue16(s, i);
        r = s->channels == 2 ? snd_SampleValue16(s, i + 1) : l;
    } else {
        const uint8_t *p = static_cast<const uint8_t *>(s->data) + i;
        const bool isSigned = (s->flags & SAMPLEFLAG_SIGNED) != 0;
        // Both 8-bit forms end up centred on zero and scaled to 16 bits: unsigned 200 gives 72,
        // then 18432.
        l = isSigned ? int8_t(p[0]) : int32_t(p[0]) - 128;
        r = s->channels == 2 ? (isSigned ? int8_t(p[1]) : int32_t(p[1]) - 128) : l;
        l *= 256;
        r *= 256;
    }
    *left = l;
    *right = r;
}

void writeFrame(uint8_t *out, uint32_t bits, uint32_t signed8, uint32_t channels, int32_t left, int32_t right)
{
    if (bits == 16) {
        const int16_t v[2] = {int16_t(left), int16_t(right)};
        // With one channel only left is copied, so a stereo source rendered to mono keeps its left
        // side and drops the right.
        std::memcpy(out, v, channels * 2u);
        return;
    }
    // Narrowing divides toward zero (-1000 gives -3), never shifts.
    const int32_t v[2] = {left / 256, right / 256};
    for (uint32_t c = 0; c < channels; ++c)
        out[c] = uint8_t(signed8 ? v[c] : v[c] + 128);
}

}  // namespace

SoundLibState *snd_LibState()
{
    return &g_state;
}

int32_t snd_NeedAudio(VMState *L, uint32_t *silent)
{
    *silent = 0;
    if (g_state.noSound || g_state.audioUnavailable) {
        *silent = 1;
        return 0;
    }
    if (g_state.audioOpen)
        return 0;
    if (int32_t e = snd_OpenAudio(L)) {
        g_state.audioUnavailable = 1;
        if (g_state.forceSound)
            return e;
        *silent = 1;
        return 0;
    }
    g_state.audioOpen = 1;
    g_state.audioUnavailable = 0;
    return 0;
}

int32_t snd_FindSample(const ObjectId *id, SampleNode **out)
{
    *out = nullptr;
    for (ObjectNode *n = g_state.samples; n; n = n->next) {
        if (obj_NodeMatches(n, id)) {
            *out = reinterpret_cast<SampleNode *>(n);
            return 0;
        }
    }
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return ERR_FINDSAMPLE;
}

int32_t snd_FreeSampleById(VMState *L, const ObjectId *id)
{
    SampleNode *node;
    if (int32_t e = snd_FindSample(id, &node))
        return e;
    unlinkNode(&node->header);
    freeNode(L, node);
    return 0;
}

void snd_FreeAllSamples(VMState *L)
{
    while (ObjectNode *n = g_state.samples) {
        // The head moves on before the node is freed, so the list does not point at freed memory
        // while freeNode runs.
        g_state.samples = n->next;
        freeNode(L, reinterpret_cast<SampleNode *>(n));
    }
}

void snd_FreeNumberedSample(VMState *L, const IntegerOrNil &id)
{
    if (id.isNil)
        return;
    const ObjectId old{id.value, nullptr};
    snd_FreeSampleById(L, &old);
}

int32_t snd_AddSample(VMState *L, const IntegerOrNil &id, SampleData *sample, uint32_t hardware, SampleNode **out)
{
    auto *node = static_cast<SampleNode *>(os_Alloc(sizeof(SampleNode), 1));
    if (!node) {
        snd_FreeSampleData(sample);
        return -ERR_MEM;
    }
    node->header.type = OBJ_SAMPLE;
    node->header.id = id.isNil ? 0 : id.value;
    // An automatic id is the node's own address, the same pointer pushed below as light userdata,
    // so it is unique while the node lives.
    node->header.handle = id.isNil ? node : nullptr;
    node->sample = sample;
    node->volume = 64;
    node->panning = 128;
    node->pitch = int32_t(sample->rate);
    node->format = sample->format;
    node->size = sample->frames * sample->bytesPerFrame;
    node->hardware = hardware;
    appendNode(&node->header);
    if (out)
        *out = node;
    if (!id.isNil)
        return 0;
    vm_PushLightUserdata(L, node);
    return 1;
}

int32_t snd_ScriptSampleFormat(int32_t scriptFormat)
{
    // SampleFormat keeps stereo in its low bit (see snd_MixSources), so script values cannot be
    // passed straight through: script 1 is mono, yet an odd SampleFormat is stereo.
    switch (scriptFormat) {
    case 0: return SAMPLEFMT_MONO8S;
    case 1: return SAMPLEFMT_MONO16;
    case 2: return SAMPLEFMT_STEREO8S;
    case 3: return SAMPLEFMT_STEREO16;
    default: return -1;
    }
}

int32_t snd_SampleValue16(const SampleData *sample, uint64_t index)
{
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(sample->data) + index * 2, 2);
    // Bytes are swapped only when the record's order differs from the host's: 0x3412 as loaded
    // then becomes 0x1234.
    if ((snd_IsBigEndianSample(sample) != 0) != kHostBigEndian)
        v = uint16_t(v << 8 | v >> 8);
    return int16_t(v);
}

// ---------------------------------------------------------------------------------------------
// Rendering a window

void snd_ReadSampleWindow(VMState *L, int32_t index, SampleWindow *w)
{
    aux_GetIntegerField(L, index, "loop", &w->loop, nullptr);
    aux_GetIntegerField(L, index, "offset", &w->offset, nullptr);
    aux_GetIntegerField(L, index, "start", &w->start, nullptr);
    aux_GetIntegerField(L, index, "end", &w->end, nullptr);
}

int32_t snd_RenderSampleFrames(const SampleData *source, const SampleWindow &w, void *out, uint32_t bits,
                               uint32_t signed8, uint32_t channels, uint32_t frames)
{
    // A start at or past a given end is refused, but with end 0 a start at or beyond the source's
    // frame count passes, gives length 0 and renders as silence.
    if (w.offset < 0 || w.start < 0 || w.end < 0 || (w.end != 0 && w.start >= w.end))
        return ERR_SMPRANGE;
    const uint32_t end = w.end ? uint32_t(w.end) : source->frames;
    if (end > source->frames)
        return ERR_SMPRANGE;
    const uint32_t start = uint32_t(w.start);
    const uint64_t length = end > start ? end - start : 0;
    // The position is relative to start. For start 100, end 300 and offset 450 the length is 200;
    // looping folds 450 to 50, so the first output is source frame 150, while without loop all
    // output is silent.
    uint64_t position = uint64_t(w.offset);
    auto *o = static_cast<uint8_t *>(out);
    const uint32_t outBytes = channels * (bits / 8);
    bool silent = length == 0;
    for (uint32_t n = 0; n < frames; ++n, o += outBytes) {
        if (!silent && position >= length) {
            if (w.loop)
                position %= length;
            else
                silent = true;
        }
        // Silence passes through writeFrame as 0 too, so unsigned 8-bit output gets 128.
        int32_t left = 0, right = 0;
        if (!silent) {
            sourceFrame16(source, start + position, &left, &right);
            ++position;
        }
        writeFrame(o, bits, signed8, channels, left, right);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Mixing

void snd_MixSources(MixSource *sources, uint32_t count, void *out, int32_t format, uint32_t frames)
{
    // These tests rest on the numbering of SampleFormat: odd values are stereo, and the 16-bit
    // formats come after the 8-bit ones.
    const bool stereo = format & 1;
    const bool sixteen = format >= SAMPLEFMT_MONO16;
    const bool unsigned8 = format == SAMPLEFMT_MONO8U || format == SAMPLEFMT_STEREO8U;
    auto *o8 = static_cast<uint8_t *>(out);
    auto *o16 = static_cast<int16_t *>(out);
    for (uint32_t n = 0; n < frames; ++n) {
        int64_t left = 0, right = 0;
        for (uint32_t k = 0; k < count; ++k) {
            MixSource &s = sources[k];
            const SampleData *d = s.sample;
            // A source adds nothing before output frame threshold, counted from the start of this
            // call, or once it has given length frames. Skipping leaves its position and
            // contributed count as they were.
            if (n < s.threshold || (s.length >= 0 && s.contributed >= s.length) || d->frames == 0)
                continue;
            // The fraction is cut off without interpolation: from position 0 a step of 0.5 uses
            // each source frame twice. When looping, only the index is folded; position itself
            // keeps growing.
            uint64_t index = uint64_t(s.position);
            if (index >= d->frames) {
                if (!s.loop)
                    continue;
                index %= d->frames;
            }
            int32_t l, r;
            sourceFrame16(d, index, &l, &r);
            // Values are widened to 24 bits so that scaling keeps finer steps. The sums may pass
            // the 24-bit range while sources are added and are clipped once, after the last
            // source.
            int64_t vl = int64_t(l) * 256, vr = int64_t(r) * 256;
            if (s.scale != 1.0) {
                vl = int64_t(std::trunc(double(vl) * s.scale));
                vr = int64_t(std::trunc(double(vr) * s.scale));
            }
            left += vl;
            right += vr;
            s.position += s.step;
            ++s.contributed;
        }
        left = left < -8388608 ? -8388608 : left > 8388607 ? 8388607 : left;
        right = right < -8388608 ? -8388608 : right > 8388607 ? 8388607 : right;
        if (sixteen) {
            if (stereo) {
                o16[2 * n] = int16_t(left >> 8);
                o16[2 * n + 1] = int16_t(right >> 8);
            } else {
                // Mono output is the mean of both sides: 8 bits of the shift go back to 16-bit
                // range and one halves the sum. Left 256000 and right 0 give 500.
                o16[n] = int16_t((left + right) >> 9);
            }
        } else {
            const int32_t bias = unsigned8 ? 128 : 0;
            if (stereo) {
                o8[2 * n] = uint8_t((left >> 16) + bias);
                o8[2 * n + 1] = uint8_t((right >> 16) + bias);
            } else {
                o8[n] = uint8_t(((left + right) >> 17) + bias);
            }
        }
    }
}
