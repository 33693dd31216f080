// The sound library: its constants, its object types and the sample commands. The samples' frames
// live in the engine's records; the commands check and convert what scripts hand in and call the
// engine, opening the audio device at the first command that needs it.
#include <cmath>
#include <cstring>
#include <memory>

#include "audio/snd.h"
#include "audio/snd_music.h"
#include "audio/snd_pcm.h"
#include "audio/snd_play.h"
#include "audio/snd_sample.h"
#include "audio/snd_stream.h"
#include "audio/snd_writer.h"
#include "audio/sound_lib_music.h"
#include "core/events/evt_handlers.h"
#include "core/events/evt_registry.h"
#include "core/os/os.h"
#include "core/player/plr_context.h"
#include "core/player/plr_libregistry.h"
#include "core/player/plr_startup.h"
#include "gfx/gfx_position.h"
#include "io/dos.h"
#include "io/dos_engine.h"
#include "libs/mem.h"
#include "plugins/plug.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"
#include "vm/vm_ops.h"

namespace {

// Carries out the script commands for samples and registers them together with the music commands,
// the constants and the object types. A command checks its arguments, finds the sample's node by
// id and works on the node's settings or on its frame record; a new sample is built in a locally
// owned buffer and then handed to the engine's list. Commands return the number of pushed results
// or a positive error code. They share one state record, whose audioOpen word tells whether
// channels may be asked about anything. sound_Init fills that record before commands are
// registered, and snd_FreeAll takes everything down again.
enum SampleAttribute : int32_t {
    ATTRTYPE = 9,
    ATTRNUMFRAMES = 11,
    ATTRDURATION = 14,
    ATTRPITCH = 15,
    ATTRPOSITION = 18,
    ATTRFORMAT = 19,
    ATTRHARDWARE = 73,
    ATTRPLAYING = 83,
    ATTRLOADER = 91,
};

// The lowest pitch a sample may be created, mixed, set or started with; anything below gives
// ERR_LOWFREQ.
constexpr int32_t kMinPitch = 256;

SoundLibState &state()
{
    return *snd_LibState();
}

// Frees the tags on every return path of a command. It must not be copied, since both copies would
// free the same list.
struct UserTagsOwner {
    UserTag *tags = nullptr;
    ~UserTagsOwner() { aux_FreeUserTags(tags); }
};

// Holds frames until a sample record takes them. Calling release() after that success is what
// keeps the destructor from freeing memory the sample now owns; on an early return the frames go
// with the owner.
struct BufferOwner {
    void *data = nullptr;
    ~BufferOwner() { os_Free(data); }
    void *release()
    {
        void *d = data;
        data = nullptr;
        return d;
    }
};

ObjectId checkId(VMState *L, int32_t index)
{
    ObjectId id;
    aux_CheckObjectId(&id, L, index);
    return id;
}

IntegerOrNil checkIdOrNil(VMState *L, int32_t index)
{
    IntegerOrNil id;
    aux_GetIntegerOrNil(&id, L, index);
    return id;
}

int32_t clampInt(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The named positions are matched before clamping. Other numbers are taken on the 0 to 255 scale,
// so 300 becomes 255 and -5 becomes 0.
int32_t panningValue(int32_t v)
{
    switch (v) {
    case LEFT: return 0;
    case RIGHT: return 255;
    case CENTER: return 128;
    default: return clampInt(v, 0, 255);
    }
}

// The byte count of frames of a format, refused when it does not fit the allocator's 32 bits.
int32_t frameBytes(uint64_t frames, int32_t format, uint32_t *bytes)
{
    // The product is taken in 64 bits before the limit is tested: 0x40000000 frames of 16-bit
    // stereo need 4 GiB, which 32 bits would turn into 0, and are refused here.
    const uint64_t n = frames * snd_BytesPerFrame(format);
    if (n > UINT32_MAX - 1)
        return ERR_MEM;
    *bytes = uint32_t(n);
    return 0;
}

// An empty sample still gets one byte, so NULL means nothing but a lack of memory. The memory
// comes zeroed, and readPcmTable relies on that for tables that end early.
void *allocFrames(uint32_t bytes)
{
    return os_Alloc(bytes ? bytes : 1, 1);
}

// Without an options table, or without the field in it, the default stands. A number other than 0
// becomes 1.
uint32_t hardwareOption(VMState *L, int32_t index, uint32_t def)
{
    if (vm_Type(L, index) != VT_TABLE)
        return def;
    int32_t v = int32_t(def);
    aux_GetIntegerField(L, index, "hardware", &v, nullptr);
    return v != 0;
}

// A new sample over the frames of the buffer (taken over on success): the results pushed, or an
// error code.
int32_t addFrames(VMState *L, const IntegerOrNil &id, BufferOwner *buffer, uint32_t frames, int32_t pitch,
                  int32_t format, uint32_t hardware)
{
    SampleData *sample = nullptr;
    if (int32_t e = snd_WrapSampleData(buffer->data, frames, uint32_t(pitch), format, &sample, nullptr))
        return e;
    // Ownership has passed to the record, so the buffer must let go before anything else can fail.
    // A failed wrap returns above this line and leaves the frames to the owner.
    buffer->release();
    const int32_t n = snd_AddSample(L, id, sample, hardware, nullptr);
    // snd_AddSample reports errors as negative codes, while commands return them as positive ones.
    return n < 0 ? -n : n;
}

// The reader lists and user tags of LoadSample's and IsSample's options (the defaults without).
struct LoadOptions {
    char loaders[256];
    char adapters[256];
    UserTagsOwner tags;
};

int32_t readLoadOptions(VMState *L, int32_t index, LoadOptions *o)
{
    // The defaults go in first and the table's fields overwrite them, so an option that is left
    // out keeps the player's default list.
    plr_GetDefaultLoader(o->loaders, 2);
    plr_GetDefaultAdapter(o->adapters, PLR_ADAPTER_FILE);
    if (vm_Type(L, index) != VT_TABLE)
        return 0;
    aux_GetStringField(L, index, "loader", o->loaders, sizeof o->loaders, nullptr);
    aux_GetStringField(L, index, "adapter", o->adapters, sizeof o->adapters, nullptr);
    return aux_GetUserTags(L, index, nullptr, nullptr, &o->tags.tags);
}

// ---------------------------------------------------------------------------------------------
// Loading

// LoadSample(id | Nil, file [, opts])
int cmdLoadSample(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const IntegerOrNil id = checkIdOrNil(L, 1);
    const std::string file = aux_CheckFileName(L, 2, 0, nullptr);
    uint32_t silent = 0;
    if (int32_t e = snd_NeedAudio(L, &silent))
        return e;
    // When the library is silent the command succeeds without a sample and pushes nothing, even
    // when the id was Nil.
    if (silent)
        return 0;
    const uint32_t hardware = hardwareOption(L, 3, 1);
    LoadOptions o;
    if (int32_t e = readLoadOptions(L, 3, &o))
        return e;
    // The old sample under this number goes before the file is read, so a load that fails leaves
    // the number without a sample.
    snd_FreeNumberedSample(L, id);
    err_SetStringArg(file.c_str());
    SampleData *sample = nullptr;
    uint32_t bytes = 0, rate = 0;
    int32_t format = 0;
    void *decoder = nullptr;
    char formatName[256] = "";
    if (int32_t e = snd_LoadSampleFile(file.c_str(), o.loaders, o.adapters, o.tags.tags, &sample, &bytes, &rate,
                                       &format, &decoder, formatName))
        return e;
    SampleNode *node = nullptr;
    const int32_t n = snd_AddSample(L, id, sample, hardware, &node);
    if (n < 0)
        return -n;
    // The node exists only after the sample was added, so what the loader reported is stored
    // afterwards. The copy takes the size of the node's field, which therefore must not exceed the
    // 256 bytes of the local buffer.
    node->loader = reinterpret_cast<uintptr_t>(decoder);
    std::memcpy(node->formatName, formatName, sizeof node->formatName);
    node->formatName[sizeof node->formatName - 1] = 0;
    return n;
}

// IsSample(file [, opts]) -> 1 | 0
int cmdIsSample(VMState *L)
{
    L = aux_CheckArgs(L, 1, 2, 0, 0);
    const std::string file = aux_CheckFileName(L, 1, 0, nullptr);
    LoadOptions o;
    if (int32_t e = readLoadOptions(L, 2, &o))
        return e;
    // Needs no audio device: the file is only opened and examined as a stream, so the answer is
    // the same in silent operation.
    vm_PushNumber(L, snd_IsSampleFile(file.c_str(), o.loaders, o.adapters, o.tags.tags));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Creating

// The PCM values of the data table from index 0: frames x channels numbers, stored as signed bytes
// or native 16-bit words. A value that is not a number ends the data: it and the rest are zero.
int32_t readPcmTable(VMState *L, int32_t table, int32_t format, uint32_t *frames, BufferOwner *buffer)
{
    // Odd format numbers are stereo and the 16-bit ones come last, so format 5 is 16-bit stereo
    // and format 2 is 8-bit mono.
    const uint32_t channels = (format & 1) ? 2 : 1;
    const bool sixteen = format >= SAMPLEFMT_MONO16;
    // Without a frame count the table is measured from index 0 to the first nil. The values must
    // fill whole frames: 8 values make 4 stereo frames, while 7 are refused, as is an empty table.
    if (*frames == 0) {
        uint32_t count = 0;
        for (;; ++count) {
            vm_RawGetIndex(L, table, int(count));
            const bool nil = vm_Type(L, -1) == VT_NIL;
            vm_Pop(L, 1);
            if (nil)
                break;
        }
        if (count == 0 || count % channels)
            return ERR_WRONGUSAGE;
        *frames = count / channels;
    }
    uint32_t bytes = 0;
    if (int32_t e = frameBytes(*frames, format, &bytes))
        return e;
    buffer->data = allocFrames(bytes);
    if (!buffer->data)
        return ERR_MEM;
    const uint64_t values = uint64_t(*frames) * channels;
    const int32_t lo = sixteen ? -32768 : -128, hi = sixteen ? 32767 : 127;
    auto *b8 = static_cast<int8_t *>(buffer->data);
    auto *b16 = static_cast<int16_t *>(buffer->data);
    // Table indices are signed 32-bit numbers, so the loop also stops at their limit instead of
    // casting a larger count to a negative index.
    for (uint64_t i = 0; i < values && i <= INT32_MAX; ++i) {
        vm_RawGetIndex(L, table, int(i));
        const bool number = vm_Type(L, -1) == VT_NUMBER;
        const double v = number ? vm_ToNumber(L, -1) : 0;
        vm_Pop(L, 1);
        if (!number)
            break;  // the buffer is zeroed from here on
        // The range test is negated so that NaN fails it too and does not reach the integer casts.
        // Fractions are cut toward zero afterwards: -1.7 is stored as -1, while 127.5 is already
        // out of range for 8 bits.
        if (!(v >= lo && v <= hi))
            return ERR_SMPRANGE;
        if (sixteen)
            b16[i] = int16_t(v);
        else
            b8[i] = int8_t(v);
    }
    return 0;
}

// The bytes of a "file" or "memory" source, big-endian 16-bit unless swap.
int32_t readRawSource(VMState *L, int32_t table, const char *source, int32_t format, uint32_t frames,
                      BufferOwner *buffer)
{
    // Unlike a table, a raw source is not measured here, so the script has to name the number of
    // frames.
    if (frames == 0)
        return ERR_WRONGUSAGE;
    ObjectId obj{};
    uint32_t found = 0;
    aux_GetObjectIdField(L, table, "id", &obj, &found);
    if (!found)
        return ERR_WRONGUSAGE;
    uint32_t bytes = 0;
    if (int32_t e = frameBytes(frames, format, &bytes))
        return e;
    if (std::strcmp(source, "file") == 0) {
        FileObject *f = nullptr;
        if (int32_t e = dos_FindFile(&obj, &f))
            return e;
        if (f->scriptMode == DOS_MODE_WRITE)
            return ERR_WRITEONLY;
        buffer->data = allocFrames(bytes);
        if (!buffer->data)
            return ERR_MEM;
        // Nothing is sought here, so reading starts where the script's file stands. A short read
        // is an error and does not make a shorter sample; the owner then frees the buffer.
        if (dos_ReadBlock(f, buffer->data, bytes) != bytes)
            return ERR_READ;
    } else {
        int32_t offset = 0;
        aux_GetIntegerField(L, table, "offset", &offset, nullptr);
        if (offset < 0)
            return ERR_WRONGUSAGE;
        MemBlock *block = nullptr;
        if (int32_t e = mem_FindBlock(&obj, &block))
            return e;
        // Both numbers come from the script: their sum is taken in 64 bits.
        if (block->size > 0 && uint64_t(offset) + bytes > uint64_t(block->size))
            return ERR_MEMRANGE;
        buffer->data = allocFrames(bytes);
        if (!buffer->data)
            return ERR_MEM;
        std::memcpy(buffer->data, block->data + offset, bytes);
    }
    if (format >= SAMPLEFMT_MONO16) {
        int32_t swap = 0;
        aux_GetIntegerField(L, table, "swap", &swap, nullptr);
        const uint64_t count = bytes / 2;
        if (swap)
            snd_SwapLittleToNative16(buffer->data, count);
        else
            snd_SwapBigToNative16(buffer->data, count);
    }
    return 0;
}

// CreateSample(id | Nil, data, pitch [, format, frames, opts])
int cmdCreateSample(VMState *L)
{
    L = aux_CheckArgs(L, 3, 6, 0, 0);
    const IntegerOrNil id = checkIdOrNil(L, 1);
    aux_CheckTable(L, 2);
    const int32_t pitch = aux_CheckInteger(L, 3);
    if (pitch < kMinPitch)
        return ERR_LOWFREQ;
    // Scripts number the formats differently from the engine: STEREO16 is 3 in the constants
    // below, but 5 as a SampleFormat. A negative result marks a number that has no format.
    const int32_t format = snd_ScriptSampleFormat(aux_OptInteger(L, 4, 0));
    const int32_t framesArg = aux_OptInteger(L, 5, 0);
    if (format < 0 || framesArg < 0)
        return ERR_WRONGUSAGE;
    uint32_t silent = 0;
    if (int32_t e = snd_NeedAudio(L, &silent))
        return e;
    if (silent)
        return 0;
    const uint32_t hardware = hardwareOption(L, 6, 1);
    // Argument errors found up to here leave the old sample in place; once it is freed, an error
    // in the data table leaves the number without one.
    snd_FreeNumberedSample(L, id);
    // A data table without a "source" field is read as PCM values. The name is lowered before it
    // is compared, so its case does not matter.
    char source[16] = "pcm";
    aux_GetStringField(L, 2, "source", source, sizeof source, nullptr);
    chr_StrToLower(source);
    uint32_t frames = uint32_t(framesArg);
    BufferOwner buffer;
    int32_t e;
    if (std::strcmp(source, "pcm") == 0)
        e = readPcmTable(L, 2, format, &frames, &buffer);
    else if (std::strcmp(source, "file") == 0 || std::strcmp(source, "memory") == 0)
        e = readRawSource(L, 2, source, format, frames, &buffer);
    else
        e = ERR_WRONGUSAGE;
    if (e)
        return e;
    // Frames in a signed 8-bit format are made unsigned in place when the record takes them over,
    // so -128 is stored as 0 and 127 as 255.
    return addFrames(L, id, &buffer, frames, pitch, format, hardware);
}

// ---------------------------------------------------------------------------------------------
// Freeing, playing and the stored settings

// FreeSample(id)
int cmdFreeSample(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkId(L, 1);
    if (state().noSound || state().audioUnavailable)
        return 0;
    return snd_FreeSampleById(L, &id);
}

// -1 stands for a value that was not given. Volume, pitch and panning then come from the sample's
// node, while channel 0 means that no channel was named.
struct PlayRequest {
    ObjectId id;
    int32_t times = 1;
    int32_t time = -1;
    int32_t volume = -1;
    int32_t pitch = -1;
    int32_t panning = -1;
    int32_t channel = 0;
};

int32_t readPlayRequest(VMState *L, int32_t index, PlayRequest *r)
{
    r->id = checkId(L, index);
    const int32_t arg = index + 1;
    if (vm_Type(L, arg) == VT_NONE)
        return 0;
    // A plain value in place of the table is the repeat count, and the other settings keep their
    // defaults.
    if (vm_Type(L, arg) != VT_TABLE) {
        r->times = aux_OptInteger(L, arg, 1);
        return 0;
    }
    uint32_t found = 0;
    // A time that is given must be at least 1, so a script cannot pass in the -1 that marks it as
    // absent.
    if (aux_GetIntegerField(L, arg, "time", &r->time, &found) && r->time < 1)
        return ERR_WRONGUSAGE;
    if (aux_GetIntegerField(L, arg, "volume", &r->volume, nullptr))
        r->volume = clampInt(r->volume, 0, 64);
    if (aux_GetIntegerField(L, arg, "panning", &r->panning, nullptr))
        r->panning = panningValue(r->panning);
    // A repeat count wins over a time: with time 500 and times 3 the time is dropped and the
    // sample is asked for three repeats.
    if (aux_GetIntegerField(L, arg, "times", &r->times, nullptr))
        r->time = -1;
    aux_GetIntegerField(L, arg, "pitch", &r->pitch, nullptr);
    aux_GetIntegerField(L, arg, "channel", &r->channel, nullptr);
    return 0;
}

// PlaySample(id1 [, times | opts1, id2, times | opts2 ...]): up to four samples, started together.
int cmdPlaySample(VMState *L)
{
    L = aux_CheckArgs(L, 1, -1, 0, 0);
    if (state().noSound || state().audioUnavailable)
        return 0;
    const int32_t args = vm_GetTop(L);
    // The last pair may lack its second half, hence the rounding up: 1 or 2 arguments make one
    // pair, 7 or 8 make four, and 9 are refused.
    const int32_t pairs = (args + 1) / 2;
    if (pairs > 4)
        return ERR_WRONGUSAGE;
    int32_t result = 0;
    for (int32_t p = 0; p < pairs && !result; ++p) {
        PlayRequest r;
        if ((result = readPlayRequest(L, 1 + 2 * p, &r)))
            break;
        SampleNode *node;
        if ((result = snd_FindSample(&r.id, &node)))
            break;
        // Only samples made with the hardware option can be played; the others hold frames to
        // read, mix or save.
        if (!node->hardware) {
            result = ERR_NOHWSAMPLE;
            break;
        }
        // The effective pitch is tested, whether it comes from the options or from the node. A
        // negative pitch option counts as not given.
        const int32_t pitch = r.pitch >= 0 ? r.pitch : node->pitch;
        if (pitch < kMinPitch) {
            result = ERR_LOWFREQ;
            break;
        }
        // A sample made without the device (mixed, copied) opens it at its first start.
        uint32_t silent = 0;
        // A silent library ends the loop with result 0, so the command succeeds without a sound.
        if ((result = snd_NeedAudio(L, &silent)) || silent)
            break;
        // Scripts count channels from 1 and the engine from 0, so channel 1 is passed as 0 and an
        // unnamed channel as -1.
        result = snd_PlaySample(L, node->sample, &r.id, 0, 0, uint32_t(pitch), r.volume >= 0 ? r.volume : node->volume,
                                r.panning >= 0 ? r.panning : node->panning, r.time, r.times, r.channel - 1);
    }
    // What was prepared before a failing pair still sounds, as it would have with a later error.
    if (state().audioOpen)
        snd_StartPreparedChannels();
    return result;
}

// StopSample(id)
int cmdStopSample(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkId(L, 1);
    // With the device closed nothing can be playing, so the command returns before the id is
    // looked up and an unknown sample is no error.
    if (!state().audioOpen)
        return 0;
    SampleNode *node;
    if (int32_t e = snd_FindSample(&id, &node))
        return e;
    snd_StopSample(node->sample, -1);
    return 0;
}

enum SampleSetting { SET_VOLUME, SET_PITCH, SET_PANNING };

// The common body of SetVolume, SetPitch and SetPanning. The value is stored in the node, where
// later starts find it, and is also passed on for channels that play the sample now.
int setSampleAttr(VMState *L, SampleSetting what)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const ObjectId id = checkId(L, 1);
    int32_t value;
    // Volume alone may be a string with a percentage, measured against the full volume of 64, so
    // 50% gives 32.
    if (what == SET_VOLUME && vm_Type(L, 2) == VT_STRING)
        value = vm_TruncInt32(aux_CheckSizeOrPercent(L, 2, 64, 0, nullptr));
    else
        value = aux_CheckInteger(L, 2);
    if (!state().audioOpen)
        return 0;
    SampleNode *node;
    if (int32_t e = snd_FindSample(&id, &node))
        return e;
    // Stays -1 unless the pitch is what is being set, so changing the volume or panning does not
    // send the stored pitch to a channel that was started with one of its own.
    int32_t pitch = -1;
    switch (what) {
    case SET_PITCH:
        // Tested before anything is stored, so a refused pitch leaves the node as it was.
        if (value < kMinPitch)
            return ERR_LOWFREQ;
        node->pitch = pitch = value;
        break;
    case SET_VOLUME: node->volume = clampInt(value, 0, 64); break;
    case SET_PANNING: node->panning = panningValue(value); break;
    }
    snd_SetSampleVolume(node->sample, pitch, node->volume, node->panning, -1);
    return 0;
}

int cmdSetVolume(VMState *L) { return setSampleAttr(L, SET_VOLUME); }
int cmdSetPitch(VMState *L) { return setSampleAttr(L, SET_PITCH); }
int cmdSetPanning(VMState *L) { return setSampleAttr(L, SET_PANNING); }

// IsSamplePlaying(id) -> 1 | 0
int cmdIsSamplePlaying(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkId(L, 1);
    // A sample that is gone is an error even while the device is closed.
    SampleNode *node;
    if (int32_t e = snd_FindSample(&id, &node))
        return e;
    vm_PushNumber(L, state().audioOpen ? snd_IsSamplePlaying(node->sample) : 0);
    return 1;
}

// WaitSampleEnd(id)
int cmdWaitSampleEnd(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkId(L, 1);
    // A waiting command runs the event loop inside itself, so it is refused while modal waits are
    // forbidden, whether or not the sample is playing.
    if (evt_GetModalForbidden())
        return ERR_FORBIDMODAL;
    if (!state().audioOpen)
        return 0;
    SampleNode *node;
    if (int32_t e = snd_FindSample(&id, &node))
        return e;
    // Polls with a pause of 10 ms and handles events in between, so script callbacks keep running.
    // When event handling asks to stop, its code is returned at once. The node found before the
    // events is not used after them.
    while (snd_IsSamplePlaying(node->sample)) {
        uint32_t result = 0;
        if (aux_HandleEvents(L, 2, nullptr, &result))
            return int32_t(result);
        // An event handler may have freed the sample.
        if (snd_FindSample(&id, &node))
            return 0;
        os_Delay(10);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Frames

// GetSampleData(id) -> values, frames
int cmdGetSampleData(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const ObjectId id = checkId(L, 1);
    SampleNode *node;
    if (int32_t e = snd_FindSample(&id, &node))
        return e;
    const SampleData *s = node->sample;
    const uint64_t values = uint64_t(s->frames) * s->channels;
    vm_NewTableSized(L, values > INT32_MAX ? INT32_MAX : int(values), 0);
    const auto *b = static_cast<const uint8_t *>(s->data);
    const bool isSigned8 = (s->flags & SAMPLEFLAG_SIGNED) != 0;
    for (uint64_t i = 0; i < values && i <= INT32_MAX; ++i) {
        int32_t v;
        // Values come out in the signed ranges and from index 0, as the PCM table of CreateSample
        // expects them. For unsigned bytes 128 is the middle: 0 gives -128, 128 gives 0 and 255
        // gives 127.
        if (s->bits == 16)
            v = snd_SampleValue16(s, i);
        else
            v = isSigned8 ? int8_t(b[i]) : int32_t(b[i]) - 128;
        vm_PushNumber(L, v);
        vm_RawSetIndex(L, -2, int(i));
    }
    vm_PushNumber(L, node->size / snd_BytesPerFrame(int32_t(node->format)));
    return 2;
}

// CopySample(src, id | Nil [, opts])
int cmdCopySample(VMState *L)
{
    L = aux_CheckArgs(L, 2, 3, 0, 0);
    const ObjectId src = checkId(L, 1);
    const IntegerOrNil id = checkIdOrNil(L, 2);
    SampleNode *node;
    if (int32_t e = snd_FindSample(&src, &node))
        return e;
    // A copy inherits the source's hardware setting unless the options say otherwise.
    const uint32_t hardware = hardwareOption(L, 3, node->hardware);
    // Freeing the target number below would also free the source, so equal numbers are refused. A
    // source named by a handle has no number to compare.
    if (!id.isNil && !src.handle && id.value == src.id)
        return ERR_WRONGUSAGE;
    snd_FreeNumberedSample(L, id);
    // The source may have been the freed one only when the ids were equal, refused above.
    SampleData *copy = nullptr;
    if (int32_t e = snd_CopySampleData(node->sample, &copy))
        return e;
    ObjectDataEntry *data = nullptr;
    // The attached data is copied before the sample joins the list, so a failure here has only the
    // copied frames to undo.
    if (int32_t e = obj_CopyDataList(L, node->header.data, &data)) {
        snd_FreeSampleData(copy);
        return e;
    }
    SampleNode *made = nullptr;
    const int32_t n = snd_AddSample(L, id, copy, hardware, &made);
    if (n < 0) {
        // The copied list belongs to no node yet, so nothing else would free it.
        obj_FreeDataList(L, data);
        return -n;
    }
    // snd_AddSample was given only the frames and the hardware setting, so everything else is
    // carried over by hand. A new node field that copies should share needs its own line here.
    made->header.data = data;
    made->volume = node->volume;
    made->pitch = node->pitch;
    made->panning = node->panning;
    made->loader = node->loader;
    std::memcpy(made->formatName, node->formatName, sizeof made->formatName);
    return n;
}

// InsertSample(src, dst, pos [, count, opts])
int cmdInsertSample(VMState *L)
{
    L = aux_CheckArgs(L, 3, 5, 0, 0);
    const ObjectId src = checkId(L, 1);
    const ObjectId dst = checkId(L, 2);
    const int32_t posArg = aux_CheckInteger(L, 3);
    const int32_t count = aux_OptInteger(L, 4, 0);
    // The target's buffer is replaced while the source is read, so a sample cannot be inserted
    // into itself.
    if (src.id == dst.id && src.handle == dst.handle)
        return ERR_WRONGUSAGE;
    SampleNode *from, *to;
    if (int32_t e = snd_FindSample(&src, &from))
        return e;
    if (int32_t e = snd_FindSample(&dst, &to))
        return e;
    // A channel that plays the target reads the buffer that is replaced below, so the target must
    // be at rest. The source is only read and may keep playing.
    if (state().audioOpen && snd_IsSamplePlaying(to->sample))
        return ERR_MODIFYPSMP;
    SampleWindow w;
    if (vm_Type(L, 5) == VT_TABLE)
        snd_ReadSampleWindow(L, 5, &w);
    SampleData *d = to->sample;
    // A count of 0 or less means the whole source, and a larger one is cut to it: with 100 source
    // frames, 0 gives 100, 40 gives 40 and 500 gives 100.
    uint32_t inserted = from->sample->frames;
    if (count > 0 && uint32_t(count) < inserted)
        inserted = uint32_t(count);
    // A position outside the target is moved to its nearest end: -5 inserts at the front, and one
    // past the last frame appends.
    const uint32_t pos = uint32_t(clampInt(posArg, 0, int32_t(d->frames)));
    uint32_t bytes = 0;
    if (int32_t e = frameBytes(uint64_t(d->frames) + inserted, int32_t(d->format), &bytes))
        return e;
    BufferOwner buffer;
    buffer.data = allocFrames(bytes);
    if (!buffer.data)
        return ERR_MEM;
    const uint32_t bpf = d->bytesPerFrame;
    auto *out = static_cast<uint8_t *>(buffer.data);
    // The result is built in three parts in a new buffer. Inserting 4 frames at position 3 of a
    // 10-frame target copies 3 frames, renders the 4 new ones and copies the remaining 7, which
    // makes 14.
    std::memcpy(out, d->data, size_t(pos) * bpf);
    const uint32_t signed8 = (d->flags & SAMPLEFLAG_SIGNED) != 0;
    // The source is rendered in the target's depth, sign and channel count, so the two formats may
    // differ. If this fails the target is still untouched and the owner frees the new buffer.
    if (int32_t e = snd_RenderSampleFrames(from->sample, w, out + size_t(pos) * bpf, d->bits, signed8, d->channels,
                                           inserted))
        return e;
    std::memcpy(out + (size_t(pos) + inserted) * bpf, static_cast<uint8_t *>(d->data) + size_t(pos) * bpf,
                size_t(d->frames - pos) * bpf);
    snd_ReplaceSampleBuffer(d, buffer.release(), d->frames + inserted, d->rate);
    // The node keeps its own byte count, from which saving and the frame attributes work, so it
    // has to follow the new buffer.
    to->size = bytes;
    return 0;
}

// MixSample(id | Nil, frames, pitch, format, src1, opts1 [, src2, opts2 ...])
int cmdMixSample(VMState *L)
{
    L = aux_CheckArgs(L, 6, -1, 0, 0);
    const IntegerOrNil id = checkIdOrNil(L, 1);
    const int32_t framesArg = aux_CheckInteger(L, 2);
    const int32_t pitch = aux_CheckInteger(L, 3);
    const int32_t format = snd_ScriptSampleFormat(aux_CheckInteger(L, 4));
    const int32_t args = vm_GetTop(L);
    // Sources come in pairs after four fixed arguments: 6 arguments make one source and 8 make
    // two, while 7 are refused.
    if ((args - 4) % 2 || format < 0 || framesArg < 0)
        return ERR_WRONGUSAGE;
    if (pitch < kMinPitch)
        return ERR_LOWFREQ;
    // The target number is freed before the sources are looked up, so a sample cannot be a source
    // of the mix that takes over its number.
    snd_FreeNumberedSample(L, id);
    const uint32_t count = uint32_t(args - 4) / 2;
    std::unique_ptr<MixSource[]> sources(new MixSource[count]);
    uint32_t hardware = 1;
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t at = 5 + int32_t(k) * 2;
        const ObjectId src = checkId(L, at);
        SampleNode *node;
        if (int32_t e = snd_FindSample(&src, &node))
            return e;
        aux_CheckTable(L, at + 1);
        double srcPitch = node->pitch, offset = 0, scale = 1.0;
        uint32_t threshold = 0;
        int32_t length = -1, loop = 1;
        aux_GetNumberField(L, at + 1, "pitch", &srcPitch, nullptr);
        // Written as a negated test so that NaN is refused together with values below 1; the
        // offset test below works the same way.
        if (!(srcPitch >= 1.0))
            return ERR_WRONGUSAGE;
        aux_GetNumberField(L, at + 1, "offset", &offset, nullptr);
        if (!(offset >= 0))
            return ERR_SMPRANGE;
        aux_GetUnsignedField(L, at + 1, "threshold", &threshold, nullptr);
        aux_GetIntegerField(L, at + 1, "length", &length, nullptr);
        aux_GetIntegerField(L, at + 1, "loop", &loop, nullptr);
        aux_GetNumberField(L, at + 1, "scale", &scale, nullptr);
        // The result has a single hardware setting, and it is read from the first source's options
        // alone.
        if (k == 0)
            hardware = hardwareOption(L, at + 1, 1);
        // The ratio is the step through the source for each output frame: a source pitch of 44100
        // in a mix at 22050 gives 2.0. Negative lengths are all folded into -1, the mark for a
        // length that was not given.
        sources[k] = MixSource{node->sample, srcPitch / pitch, offset, threshold, length < 0 ? -1 : length,
                               loop, scale, 0};
    }
    uint32_t bytes = 0;
    if (int32_t e = frameBytes(uint32_t(framesArg), format, &bytes))
        return e;
    BufferOwner buffer;
    buffer.data = allocFrames(bytes);
    if (!buffer.data)
        return ERR_MEM;
    snd_MixSources(sources.get(), count, buffer.data, format, uint32_t(framesArg));
    // The pitch of the mix becomes the new sample's rate, the same one the source steps were
    // calculated against.
    return addFrames(L, id, &buffer, uint32_t(framesArg), pitch, format, hardware);
}

// SaveSample(id, file [, format, opts])
int cmdSaveSample(VMState *L)
{
    L = aux_CheckArgs(L, 2, 4, 0, 0);
    const ObjectId id = checkId(L, 1);
    const std::string file = aux_CheckFileName(L, 2, 0, nullptr);
    const int32_t format = aux_OptInteger(L, 3, SNDFMT_WAVE);
    int32_t bitRate = -1, quality = -1;
    char adapters[256];
    plr_GetDefaultAdapter(adapters, PLR_ADAPTER_FILE);
    UserTagsOwner tags;
    if (vm_Type(L, 4) == VT_TABLE) {
        aux_GetIntegerField(L, 4, "bitrate", &bitRate, nullptr);
        aux_GetIntegerField(L, 4, "quality", &quality, nullptr);
        aux_GetStringField(L, 4, "adapter", adapters, sizeof adapters, nullptr);
        if (int32_t e = aux_GetUserTags(L, 4, nullptr, nullptr, &tags.tags))
            return e;
    }
    SampleNode *node;
    if (int32_t e = snd_FindSample(&id, &node))
        return e;
    const SampleData *s = node->sample;
    // Only the two unsigned 8-bit formats go without the signed flag; 16-bit frames count as
    // signed. The flags describe the frames in memory, and the writer uses them to choose its
    // conversion.
    uint32_t flags = s->format == SAMPLEFMT_MONO8U || s->format == SAMPLEFMT_STEREO8U ? 0u : uint32_t(SAMPLEFLAG_SIGNED);
    if (s->bits == 16 && snd_IsBigEndianSample(s))
        flags |= SAMPLEFLAG_BIGENDIAN;
    SoundWriter *writer = nullptr;
    // The file gets the node's current pitch as its rate, so an earlier SetPitch shows in the
    // saved sound. The whole sound goes out in one write, hence no request for streaming.
    if (int32_t e = snd_CreateSoundWriter(file.c_str(), adapters, tags.tags, uint32_t(format), uint32_t(node->pitch),
                                          s->channels, s->bits, bitRate, quality, 0, flags, &writer))
        return e;
    const int32_t e = snd_WriteSound(writer, s->data, node->size);
    // The writer is closed even after a failed write, since nothing else would free it or its
    // file. The write's error is reported first because it came first.
    const int32_t closed = snd_CloseSoundWriter(writer);
    return e ? e : closed;
}

// ---------------------------------------------------------------------------------------------
// Attributes

int32_t sampleAttribute(VMState *L, int32_t attribute, ObjectId *object)
{
    SampleNode *node;
    if (int32_t e = snd_FindSample(object, &node))
        return e;
    // Derived from the byte count, so it agrees with the frame count GetSampleData returns.
    const uint32_t frames = node->size / snd_BytesPerFrame(int32_t(node->format));
    switch (attribute) {
    case ATTRTYPE: {
        // Turns engine formats into the script's constants: 5 becomes 3 (STEREO16) and 4 becomes 1
        // (MONO16). Signed and unsigned 8-bit formats share a number, since scripts see no
        // difference between them.
        static constexpr int32_t kTypes[] = {0, 2, 0, 2, 1, 3};
        vm_PushNumber(L, node->format < 6 ? kTypes[node->format] : -1);
        return 1;
    }
    case ATTRNUMFRAMES: vm_PushNumber(L, frames); return 1;
    case ATTRDURATION:
        // The product is taken in 64 bits because a few million frames times 1000 no longer fit in
        // 32. 22050 frames at a pitch of 44100 give 500 ms, and SetPitch changes the answer. A
        // pitch of 0 gives 0 instead of a division by zero.
        vm_PushNumber(L, node->pitch > 0 ? double(uint64_t(frames) * 1000 / uint32_t(node->pitch)) : 0);
        return 1;
    case ATTRPITCH: vm_PushNumber(L, node->pitch); return 1;
    case ATTRPOSITION: {
        // Both values stay -1 while the device is closed. This attribute pushes two results, the
        // position and the loops, so it returns 2.
        int32_t millis = -1, loops = -1;
        if (state().audioOpen)
            snd_GetSamplePosition(node->sample, &millis, &loops);
        vm_PushNumber(L, millis);
        vm_PushNumber(L, loops);
        return 2;
    }
    case ATTRFORMAT: vm_PushCString(L, node->formatName); return 1;
    case ATTRHARDWARE: vm_PushNumber(L, node->hardware); return 1;
    case ATTRPLAYING: vm_PushNumber(L, state().audioOpen ? snd_IsSamplePlaying(node->sample) : 0); return 1;
    case ATTRLOADER: vm_PushCString(L, plug_GetLoaderName(node->loader)); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// ---------------------------------------------------------------------------------------------
// The tables

// The sample and music rows, in the library's order; the channel and device commands join them
// in their places.
CommandRow kCommands[] = {
    {"FreeSample", cmdFreeSample},
    {"LoadSample", cmdLoadSample},
    {"GetPatternPosition", sound_GetPatternPosition},
    {"GetSongPosition", sound_GetSongPosition},
    {"PlaySubsong", sound_PlaySubsong},
    {"WaitPatternPosition", sound_WaitPatternPosition},
    {"WaitSongPosition", sound_WaitSongPosition},
    {"WaitSampleEnd", cmdWaitSampleEnd},
    {"IsSamplePlaying", cmdIsSamplePlaying},
    {"SetVolume", cmdSetVolume},
    {"SetPitch", cmdSetPitch},
    {"SetPanning", cmdSetPanning},
    {"StopSample", cmdStopSample},
    {"PlaySample", cmdPlaySample},
    {"IsSample", cmdIsSample},
    {"CreateSample", cmdCreateSample},
    {"OpenMusic", sound_OpenMusic},
    {"CloseMusic", sound_CloseMusic},
    {"PlayMusic", sound_PlayMusic},
    {"StopMusic", sound_StopMusic},
    {"PauseMusic", sound_PauseMusic},
    {"ResumeMusic", sound_ResumeMusic},
    {"SeekMusic", sound_SeekMusic},
    {"SetMusicVolume", sound_SetMusicVolume},
    {"IsMusic", sound_IsMusic},
    {"IsMusicPlaying", sound_IsMusicPlaying},
    {"PlayModule", sound_PlayMusic},
    {"StopModule", sound_StopMusic},
    {"PauseModule", sound_PauseMusic},
    {"ResumeModule", sound_ResumeMusic},
    {"LoadModule", sound_OpenMusic},
    {"FreeModule", sound_CloseMusic},
    {"IsModule", sound_IsMusic},
    {"SaveSample", cmdSaveSample},
    {"GetSampleData", cmdGetSampleData},
    {"MixSample", cmdMixSample},
    {"CopySample", cmdCopySample},
    {"InsertSample", cmdInsertSample},
    {"WaitMusicEnd", sound_WaitMusicEnd},
    {nullptr, nullptr},
};

// sampleAttribute answers the attributes that stand here by name; those given as plain numbers are
// unknown to it. The row of NULLs ends the table.
const ConstantRow kConstants[] = {
    {"SAMPLE", nullptr, OBJ_SAMPLE},
    {"MUSIC", nullptr, OBJ_MUSIC},
    {"MUSICSTREAM", nullptr, OBJ_MUSICSTREAM},
    {"ATTRCANSEEK", nullptr, 72},
    {"ATTRNUMSUBSONGS", nullptr, 80},
    {"ATTRCURSUBSONG", nullptr, 81},
    {"ATTRPLAYING", nullptr, ATTRPLAYING},
    {"ATTRPAUSED", nullptr, 84},
    {"ATTRLOADER", nullptr, ATTRLOADER},
    {"ATTRDURATION", nullptr, ATTRDURATION},
    {"ATTRPOSITION", nullptr, ATTRPOSITION},
    {"ATTRBITRATE", nullptr, 20},
    {"ATTRTYPE", nullptr, ATTRTYPE},
    {"ATTRPITCH", nullptr, ATTRPITCH},
    {"ATTRNUMFRAMES", nullptr, ATTRNUMFRAMES},
    {"ATTRFORMAT", nullptr, ATTRFORMAT},
    {"ATTRHARDWARE", nullptr, ATTRHARDWARE},
    {"MONO16", nullptr, 1},
    {"STEREO16", nullptr, 3},
    {"MONO8", nullptr, 0},
    {"STEREO8", nullptr, 2},
    {"SMPFMT_WAVE", nullptr, 0},
    {"SNDFMT_WAVE", nullptr, SNDFMT_WAVE},
    {"SNDFMT_SVX", nullptr, SNDFMT_SVX},
    {nullptr, nullptr, 0},
};

// The functions through which event handling reaches the sound library. The host is registered as
// the last step of sound_Init and removed as the first step of snd_FreeAll.
constexpr EvtSoundHost kSoundHost = {nullptr, snd_SetMusicEnded, snd_SetInMusicCallback, snd_SetEndEventWanted,
                                     snd_ReleaseFinishedChannels};

}  // namespace

const ConstantRow *sound_GetConstants()
{
    return kConstants;
}

int32_t sound_Init(VMState *L)
{
    SoundLibState &s = state();
    // Drops whatever an earlier run left in the record. It has to come before the player's
    // settings are copied in and before the audio layer starts, or their values would be lost.
    s = SoundLibState{};
    if (const PlayerContext *ctx = aux_GetPlayerContext(L)) {
        s.noSound = ctx->noSound;
        s.forceSound = ctx->forceSound;
    }
    if (int32_t e = snd_InitAudio(L))
        return e;
    aux_RegisterCommands(L, nullptr, kCommands, 0);
    if (int32_t e = plr_RegisterLibraryName(kCommands, "sound"))
        return e;
    // The type is registered with the address of the list in the state record, so that record must
    // stay where it is while the types are in use. Music streams register without an attribute
    // function.
    if (int32_t e = obj_RegisterType(OBJ_SAMPLE, "Samples", &s.samples, sampleAttribute, nullptr, nullptr))
        return e;
    if (int32_t e = obj_RegisterType(OBJ_MUSIC, "Musics", &s.musics, sound_MusicAttribute, nullptr, nullptr))
        return e;
    if (int32_t e = obj_RegisterType(OBJ_MUSICSTREAM, "Music streams", &s.musicStreams, nullptr, nullptr, nullptr))
        return e;
    evt_RegisterHost(&kSoundHost);
    return 0;
}

void snd_StopAllPlayback(VMState *L)
{
    if (snd_IsAudioOpen())
        snd_StopAllChannels(L);
}

// The order matters: the event host goes first so that no event calls into a library being taken
// down, musics and samples go while the device is still there, and only then is the device closed
// and the audio layer freed. Clearing audioOpen last makes later commands see a closed device.
void snd_FreeAll(VMState *L)
{
    evt_UnregisterHost<EvtSoundHost>();
    snd_FreeAllMusics(L);
    snd_FreeAllSamples(L);
    snd_CloseAudio();
    snd_FreeAudio();
    state().audioOpen = 0;
}

