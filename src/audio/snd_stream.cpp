// Sound streams: the loader walk over plug-ins and the built-in readers, reading and positioning
// per decoder kind, custom streams fed from the script's queue, and whole sounds as samples.
#include "audio/snd_stream.h"

#include <cstring>

#include "audio/snd_file.h"
#include "audio/snd_pcm.h"
#include "core/files/file.h"
#include "core/files/file_loaders.h"
#include "plugins/mvp_plugin.h"
#include "plugins/plug.h"
#include "vm/err/err_codes.h"

namespace {

// Opens sound files as SoundStream records and serves reads, seeks, names and closing by the
// stream's kind. Opening walks the selected loaders until one accepts the file; kind then picks
// the wave or IFF reader, the plug-in's entries or the module loader. Custom streams have no file:
// snd_QueueStreamBuffer appends buffers under queueLock and reading uses them up in order. Samples
// are made by opening a stream, reading it to its end and closing it, while musics keep the stream
// or take over a module player. Whoever receives a stream must end it with snd_CloseStream.
constexpr bool kBigHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
// A Protracker module's signature lies at 1080, so the head read covers it.
constexpr uint32_t kHeadBytes = 1084;

SndModuleLoader g_moduleLoader{};  // set by the module player at start-up

// A plug-in's functions sit in its base as an array of words. Fn must be the type that belongs to
// the word, since the cast checks nothing, and the result can be null, so callers test it before
// the call.
template <typename Fn>
Fn entry(const void *decoder, uint32_t word)
{
    const auto *base = static_cast<const PluginBase *>(decoder);
    return reinterpret_cast<Fn>(base->words[word]);
}

// Repeats the read because one call may give fewer bytes than asked; a short file returns a
// smaller count, which the signature tests look at.
uint32_t readHead(FileHandle *f, uint8_t *head)
{
    uint32_t got = 0;
    while (got < kHeadBytes) {
        const uint32_t r = file_Read(f, head + got, kHeadBytes - got);
        if (!r)
            break;
        got += r;
    }
    return got;
}

bool openInbuilt(SoundStream *s, const char *name, const char *adapterList, UserTag *userTags, uint32_t timed)
{
    FileHandle *f = file_Open(name, FILEMODE_READ | FILEMODE_ADAPTERS, adapterList, userTags);
    if (!f)
        return false;
    uint8_t head[kHeadBytes] = {};
    const uint32_t got = readHead(f, head);
    s->file = f;
    bool ok = false;
    // IFF and RIFF files start with a four-byte group name and a four-byte size, then the form
    // type, hence the compare at 8 and the minimum of 12 bytes.
    if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "8SVX", 4) == 0) {
        ok = fmt_OpenIffStream(s, 0) != 0;
        s->kind = SNDSTREAM_IFF;
    } else if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "16SV", 4) == 0) {
        ok = fmt_OpenIffStream(s, 1) != 0;
        s->kind = SNDSTREAM_IFF;
    } else if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        ok = fmt_OpenWaveStream(s) != 0;
        s->kind = SNDSTREAM_WAVE;
    } else if (got == kHeadBytes && std::memcmp(head + 1080, "M.K.", 4) == 0 && g_moduleLoader.open &&
               file_Seek(f, 0, SEEK_BEGINNING) >= 0) {
        ok = g_moduleLoader.open(s, f, timed) != 0;
        s->kind = SNDSTREAM_MODULE;
    }
    // On refusal the stream goes back without a file, so the loader walk can offer it to the next
    // loader.
    if (!ok) {
        if (s->kind == SNDSTREAM_IFF)
            fmt_CloseIffStream(s);
        file_Close(f);
        s->file = nullptr;
    }
    return ok;
}

bool openPlugin(SoundStream *s, PluginBase *base, const char *name, const char *adapterList, UserTag *userTags,
                uint32_t subsong)
{
    auto open = entry<PluginOpenStreamFn>(base, PLUGWORD_OPENSTREAM);
    if (!open)
        return false;
    // The record works both ways: subsong, adapters and tags go in as the request, and the plug-in
    // answers with layout, length and flags in the same record.
    MvpSoundStreamInfo info{};
    info.subsong = subsong;
    info.subsongs = 1;
    info.adapter = adapterList;
    info.userTags = userTags;
    void *handle = open(name, &info);
    if (!handle)
        return false;
    s->file = handle;
    s->decoder = base;
    s->kind = SNDSTREAM_PLUGIN;
    s->channels = info.channels;
    s->bits = info.bits;
    s->rate = info.rate;
    s->bytesPerFrame = info.channels * info.bits / 8;
    s->flags = info.flags & (MVP_SOUNDSTREAM_BIGENDIAN | MVP_SOUNDSTREAM_SIGNED);
    // 16-bit frames leave the stream in the host's order whatever order the plug-in gives.
    if (info.bits == 16) {
        const bool big = (info.flags & MVP_SOUNDSTREAM_BIGENDIAN) != 0;
        // A big-endian plug-in on a little-endian host sets swap16; snd_ReadStream then swaps each
        // block, which is what makes the native flags below true.
        s->swap16 = big != kBigHost ? 1 : 0;
        s->flags = SAMPLEFLAGS_NATIVE16;
    }
    s->seekable = (info.flags & MVP_SOUNDSTREAM_CANSEEK) ? 1 : 0;
    s->subsongs = info.subsongs;
    if (info.flags & MVP_SOUNDSTREAM_UNKNOWNLENGTH) {
        // With totalFrames 0 the sound cannot be loaded as a sample and reports duration -1; only
        // lengthFrames gets an assumed length.
        s->totalFrames = 0;
        s->totalBytes = 0;
        s->lengthFrames = int64_t(info.rate) * SNDSTREAM_UNKNOWNSECONDS;
    } else {
        s->totalFrames = info.frames;
        s->totalBytes = uint64_t(s->bytesPerFrame) * info.frames;
        s->lengthFrames = info.frames;
    }
    s->unitBytes = s->bytesPerFrame;
    s->unitFrames = 1;
    return true;
}

void freeQueue(SoundStream *s)
{
    for (SoundQueueBuffer *b = s->queueHead; b;) {
        SoundQueueBuffer *next = b->next;
        os_Free(b->frames);
        os_Free(b);
        b = next;
    }
    s->queueHead = s->queueTail = nullptr;
}

// Copies from the first unconsumed buffer onwards until the request is full. With buffers of 100
// and 50 frames, a read of 120 uses up the first and leaves the second at position 20. Used
// buffers are only marked consumed; the read itself frees none of them.
uint32_t readCustom(SoundStream *s, void *buffer, uint32_t frames, uint32_t *end)
{
    const uint32_t bpf = s->queueFrameBytes;
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < frames) {
        // The lock covers the walk along the links, which snd_QueueStreamBuffer may be extending;
        // the copying runs outside it.
        os_LockMutex(s->queueLock);
        SoundQueueBuffer *b = s->queueHead;
        while (b && b->consumed)
            b = b->next;
        os_UnlockMutex(s->queueLock);
        if (!b) {
            // Nothing queued: silence, and the stream goes on.
            const bool signed8 = s->queueFormat == SAMPLEFMT_MONO8S || s->queueFormat == SAMPLEFMT_STEREO8S;
            const int fill = s->queueBits == 8 && !signed8 ? 128 : 0;
            std::memset(out + uint64_t(done) * bpf, fill, uint64_t(frames - done) * bpf);
            // The silence counts as delivered frames, so the caller sees a full read and no end.
            done = frames;
            break;
        }
        // A buffer without frames marks the end of the stream. It is not consumed, so later reads
        // end here too.
        if (!b->frames) {
            *end = 1;
            break;
        }
        const uint32_t left = b->count - b->position;
        const uint32_t n = frames - done < left ? frames - done : left;
        std::memcpy(out + uint64_t(done) * bpf, static_cast<const uint8_t *>(b->frames) + uint64_t(b->position) * bpf,
                    uint64_t(n) * bpf);
        done += n;
        b->position += n;
        // A buffer of count 0 copies nothing and is marked consumed at once, which keeps the loop
        // moving.
        if (b->position >= b->count)
            b->consumed = 1;
    }
    return done;
}

}  // namespace

void snd_SetModuleLoader(const SndModuleLoader *loader)
{
    // The loader's entries are copied. Null clears them, after which openInbuilt no longer accepts
    // modules.
    g_moduleLoader = loader ? *loader : SndModuleLoader{};
}

// Offers one stream record to loader after loader. On success the caller owns the stream; if none
// accepts, the record is freed, *stream stays null and the name is set as the error argument.
int32_t snd_OpenSoundStream(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags,
                            uint32_t subsong, uint32_t timed, uint32_t forMusic, SoundStream **stream,
                            void **decoder)
{
    *stream = nullptr;
    if (decoder)
        *decoder = nullptr;
    auto *s = static_cast<SoundStream *>(os_Alloc(sizeof(SoundStream), 1));
    if (!s)
        return ERR_MEM;
    s->seekable = 1;
    s->subsongs = 1;
    // Subsongs are stored counting from 1, so the caller's 0 becomes 1; a plug-in gets the
    // caller's number unchanged.
    s->subsong = subsong + 1;
    s->forMusic = forMusic;
    bool opened = false;
    LoaderSelection sel;
    plug_InitLoaderSelection(&sel, loaderList, PLUGINCAPS_SOUND, 1);
    for (uint32_t loader; !opened && (loader = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;) {
        if (loader == LOADER_INBUILT)
            opened = openInbuilt(s, name, adapterList, userTags, timed);
        else if (loader == LOADER_PLUGIN && sel.current && sel.current->base)
            opened = openPlugin(s, sel.current->base, name, adapterList, userTags, subsong);
        // This platform has no native decoder of its own.
    }
    if (!opened) {
        os_Free(s);
        const int32_t exists = file_Exists(name, adapterList, userTags);
        file_SetErrorArg(name);
        // A file that exists but that no loader took gives ERR_OPENSOUND2; one that cannot be
        // found gives ERR_READFILE.
        return exists ? ERR_OPENSOUND2 : ERR_READFILE;
    }
    s->format = snd_MakeSampleFormat(s->channels, s->bits, s->flags);
    *stream = s;
    if (decoder)
        *decoder = s->kind == SNDSTREAM_PLUGIN ? s->decoder : nullptr;
    return 0;
}

void snd_CloseStream(SoundStream *s)
{
    if (!s)
        return;
    switch (s->kind) {
    case SNDSTREAM_WAVE: fmt_CloseWaveStream(s); break;
    case SNDSTREAM_IFF: fmt_CloseIffStream(s); break;
    case SNDSTREAM_PLUGIN:
        if (auto close = entry<PluginCloseStreamFn>(s->decoder, PLUGWORD_CLOSESTREAM))
            close(s->file);
        s->file = nullptr;
        break;
    case SNDSTREAM_CUSTOM:
        freeQueue(s);
        os_FreeMutex(s->queueLock);
        break;
    case SNDSTREAM_MODULE:
        if (g_moduleLoader.close)
            g_moduleLoader.close(s);
        break;
    default: break;
    }
    // Only these kinds keep a FileHandle in file. A plug-in keeps its own handle there, which its
    // close entry has been given, and a custom stream has none. The file goes after the reader's
    // own close, which still gets the stream with its file set.
    if (s->kind == SNDSTREAM_WAVE || s->kind == SNDSTREAM_IFF || s->kind == SNDSTREAM_MODULE)
        file_Close(static_cast<FileHandle *>(s->file));
    os_Free(s);
}

const char *snd_StreamFormatName(const SoundStream *s)
{
    switch (s->kind) {
    case SNDSTREAM_WAVE: return fmt_WaveFormatName();
    case SNDSTREAM_IFF: return fmt_IffFormatName(s);
    case SNDSTREAM_PLUGIN: {
        auto name = entry<PluginGetSoundFormatNameFn>(s->decoder, PLUGWORD_GETSOUNDFORMATNAME);
        const char *text = name ? name(s->file) : nullptr;
        return text ? text : "";
    }
    case SNDSTREAM_CUSTOM: return "Custom stream";
    case SNDSTREAM_MODULE: return "Protracker";
    default: return "";
    }
}

// Returns frames, not bytes. A block can be shorter than asked before the end is reached, so a
// caller that wants everything loops until the end flag or 0. The running frame and the size of
// the last block are updated here for plug-in, custom and module streams, but not for wave and
// IFF.
uint32_t snd_ReadStream(SoundStream *s, void *buffer, uint32_t frames, uint32_t *end)
{
    uint32_t ended = 0;
    uint32_t got = 0;
    switch (s->kind) {
    case SNDSTREAM_WAVE: got = fmt_ReadWaveStream(s, buffer, frames, &ended); break;
    case SNDSTREAM_IFF: got = fmt_ReadIffStream(s, buffer, frames, &ended); break;
    case SNDSTREAM_PLUGIN: {
        auto read = entry<PluginStreamSamplesFn>(s->decoder, PLUGWORD_STREAMSAMPLES);
        MvpSoundReadBlock block{buffer, frames, 0, 0};
        got = read ? read(s->file, &block, frames, &ended) : 0;
        // The swap and the frame count below rely on got staying within the buffer.
        if (got > frames)
            got = frames;
        // A plug-in can report the end through the block or through the extra argument; either
        // counts.
        if (block.end)
            ended = 1;
        if (s->swap16)
            snd_Swap16(buffer, uint64_t(got) * s->channels);
        s->frame += got;
        s->lastFrames = got;
        s->lastBytes = got * s->bytesPerFrame;
        break;
    }
    case SNDSTREAM_CUSTOM:
        got = readCustom(s, buffer, frames, &ended);
        s->frame += got;
        s->lastFrames = got;
        s->lastBytes = got * s->queueFrameBytes;
        break;
    case SNDSTREAM_MODULE:
        got = g_moduleLoader.read ? g_moduleLoader.read(s, buffer, frames) : 0;
        // The module read has no end flag, so a short block is taken as the end; without a read
        // entry the stream therefore ends at once.
        ended = got < frames ? 1 : 0;
        s->frame += got;
        s->lastFrames = got;
        s->lastBytes = got * s->bytesPerFrame;
        break;
    default: ended = 1; break;
    }
    if (end)
        *end = ended;
    return got;
}

void snd_SeekStreamFrames(SoundStream *s, uint32_t frame)
{
    switch (s->kind) {
    case SNDSTREAM_WAVE: fmt_SeekWaveStream(s, frame); break;
    case SNDSTREAM_IFF: fmt_SeekIffStream(s, frame); break;
    case SNDSTREAM_PLUGIN:
        // A plug-in that cannot seek is still asked to go back to frame 0; other targets are
        // ignored and frame keeps its value.
        if (s->seekable || frame == 0) {
            if (auto seek = entry<PluginSeekStreamFn>(s->decoder, PLUGWORD_SEEKSTREAM))
                seek(s->file, frame);
            s->frame = frame;
        }
        break;
    case SNDSTREAM_MODULE:
        if (g_moduleLoader.seek)
            g_moduleLoader.seek(s, frame);
        s->frame = frame;
        break;
    default: break;
    }
}

void snd_SeekStream(SoundStream *s, uint32_t frame)
{
    snd_SeekStreamFrames(s, frame);
    const uint32_t rate = s->rate ? s->rate : 1;
    s->offset.sec = frame / rate;
    // Frame 66150 at 44100 Hz gives 1 s and 500000 microseconds. The product 22050 * 1000000 does
    // not fit 32 bits, hence the wider step.
    s->offset.usec = uint32_t(uint64_t(frame % rate) * 1000000 / rate);
    // While playStart is zero, position() reports the offset alone.
    s->playStart = TimeVal{};
}

// ---------------------------------------------------------------------------------------------
// Queries and samples

uint32_t snd_IsSampleFile(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags)
{
    SoundStream *s = nullptr;
    if (snd_OpenSoundStream(name, loaderList, adapterList, userTags, 0, 0, 0, &s, nullptr))
        return 0;
    // Opening is not enough for a sample: the length must be known, the same test that gives
    // ERR_STREAMASSAMPLE on loading.
    const uint32_t whole = s->totalFrames && s->bytesPerFrame && s->bits ? 1 : 0;
    snd_CloseStream(s);
    return whole;
}

uint32_t snd_IsMusicFile(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags,
                         char *buf, uint32_t size)
{
    SoundStream *s = nullptr;
    if (snd_OpenSoundStream(name, loaderList, adapterList, userTags, 0, 0, 1, &s, nullptr))
        return 0;
    if (buf && size) {
        std::strncpy(buf, snd_StreamFormatName(s), size - 1);
        buf[size - 1] = 0;
    }
    snd_CloseStream(s);
    return 1;
}

// Checks the stream before allocating, reads it whole and hands out a record that holds the
// buffer. Apart from *sample and formatName, the outputs are written only on success.
int32_t snd_LoadSampleFile(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags,
                           SampleData **sample, uint32_t *bytes, uint32_t *rate, int32_t *format, void **decoder,
                           char *formatName)
{
    *sample = nullptr;
    if (formatName)
        formatName[0] = 0;
    SoundStream *s = nullptr;
    void *plugin = nullptr;
    if (int32_t err = snd_OpenSoundStream(name, loaderList, adapterList, userTags, 0, 0, 0, &s, &plugin))
        return err;
    int32_t err = 0;
    if (!s->totalFrames || !s->bytesPerFrame || !s->bits)
        err = ERR_STREAMASSAMPLE;
    else if (s->bits != 8 && s->bits != 16)
        err = ERR_8OR16BITONLY;
    else if (s->totalBytes > UINT32_MAX)
        err = ERR_MEM;
    void *data = nullptr;
    SampleData *out = nullptr;
    if (!err) {
        // The cast loses nothing, as totals beyond UINT32_MAX were refused above.
        data = os_Alloc(uint32_t(s->totalBytes), 0);
        out = static_cast<SampleData *>(os_Alloc(sizeof(SampleData), 1));
        if (!data || !out)
            err = ERR_MEM;
    }
    if (err) {
        os_Free(data);
        os_Free(out);
        snd_CloseStream(s);
        return err;
    }
    // A file shorter than its headers say gives the frames it holds, never the buffer's old bytes.
    uint32_t frames = 0;
    // If the headers promise 1000 frames and the data ends after 600, the record and *bytes are
    // set for 600 while the buffer keeps its full size.
    for (uint32_t ended = 0; frames < s->totalFrames && !ended;) {
        const uint32_t got = snd_ReadStream(s, static_cast<uint8_t *>(data) + uint64_t(frames) * s->bytesPerFrame,
                                            s->totalFrames - frames, &ended);
        if (!got)
            break;
        frames += got;
    }
    out->data = data;
    out->bits = s->bits;
    out->bytesPerFrame = s->bytesPerFrame;
    out->channels = s->channels;
    out->flags = s->flags;
    out->frames = frames;
    out->format = uint32_t(s->format);
    out->rate = s->rate;
    *sample = out;
    if (bytes)
        *bytes = frames * s->bytesPerFrame;
    if (rate)
        *rate = s->rate;
    if (format)
        *format = s->format;
    if (decoder)
        *decoder = plugin;
    if (formatName) {
        // The caller's buffer must hold 256 bytes, as SampleNode::formatName does. The name is
        // taken before the close because snd_StreamFormatName reads the stream.
        std::strncpy(formatName, snd_StreamFormatName(s), 255);
        formatName[255] = 0;
    }
    snd_CloseStream(s);
    return 0;
}

int32_t snd_WrapSampleData(void *data, uint32_t frames, uint32_t rate, int32_t format, SampleData **sample,
                           int32_t *storedFormat)
{
    *sample = nullptr;
    // Allocated before the bytes are touched, so after ERR_MEM the caller still has its data
    // unchanged; on success the record points at that same buffer, not at a copy.
    auto *out = static_cast<SampleData *>(os_Alloc(sizeof(SampleData), 1));
    if (!out)
        return ERR_MEM;
    const uint32_t bpf = snd_BytesPerFrame(format);
    if (format == SAMPLEFMT_MONO8S || format == SAMPLEFMT_STEREO8S) {
        // Signed 8-bit data is converted in the caller's buffer to the unsigned form the record is
        // stored in, and storedFormat reports the changed format.
        snd_FlipSign8(data, uint64_t(frames) * bpf);
        format = format == SAMPLEFMT_MONO8S ? SAMPLEFMT_MONO8U : SAMPLEFMT_STEREO8U;
    }
    out->data = data;
    out->bits = format == SAMPLEFMT_MONO16 || format == SAMPLEFMT_STEREO16 ? 16 : 8;
    out->bytesPerFrame = bpf;
    out->channels = format == SAMPLEFMT_STEREO8U || format == SAMPLEFMT_STEREO16 ? 2 : 1;
    out->flags = out->bits == 16 ? SAMPLEFLAGS_NATIVE16 : 0;
    out->frames = frames;
    out->format = uint32_t(format);
    out->rate = rate;
    *sample = out;
    if (storedFormat)
        *storedFormat = format;
    return 0;
}

int32_t snd_CopySampleData(const SampleData *sample, SampleData **copy)
{
    *copy = nullptr;
    const uint64_t bytes = uint64_t(sample->frames) * sample->bytesPerFrame;
    if (bytes > UINT32_MAX)
        return ERR_MEM;
    auto *out = static_cast<SampleData *>(os_Alloc(sizeof(SampleData), 0));
    // An empty sample still asks for one byte, so a null pointer here can only mean that the
    // allocation failed.
    void *data = os_Alloc(uint32_t(bytes ? bytes : 1), 0);
    if (!out || !data) {
        os_Free(out);
        os_Free(data);
        return ERR_MEM;
    }
    *out = *sample;
    if (bytes)
        std::memcpy(data, sample->data, bytes);
    // The struct copy brought the source's data pointer along; without this line both records
    // would refer to the same frames.
    out->data = data;
    *copy = out;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Custom streams

int32_t snd_CreateCustomStream(VMState *vm, uint32_t rate, int32_t format, SoundStream **stream)
{
    *stream = nullptr;
    auto *s = static_cast<SoundStream *>(os_Alloc(sizeof(SoundStream), 1));
    if (!s)
        return ERR_MEM;
    switch (format) {
    case SAMPLEFMT_STEREO16: s->channels = 2, s->bits = 16; break;
    case SAMPLEFMT_STEREO8S: s->channels = 2, s->bits = 8; break;
    case SAMPLEFMT_MONO16: s->channels = 1, s->bits = 16; break;
    default: s->channels = 1, s->bits = 8; break;
    }
    // 8-bit streams carry no signed flag, so their queued frames count as unsigned even when a
    // signed format was asked for.
    s->flags = s->bits == 16 ? SAMPLEFLAGS_NATIVE16 : 0;
    s->rate = rate;
    s->bytesPerFrame = s->channels * s->bits / 8;
    s->unitBytes = s->bytesPerFrame;
    s->unitFrames = 1;
    // A custom stream has no known length, since the script can go on queueing.
    s->lengthFrames = -1;
    s->kind = SNDSTREAM_CUSTOM;
    s->format = snd_MakeSampleFormat(s->channels, s->bits, s->flags);
    s->subsongs = 1;
    s->subsong = 1;
    s->creator = vm;
    s->queueRate = rate;
    s->queueBits = s->bits;
    s->queueChannels = s->channels;
    s->queueFrameBytes = s->bytesPerFrame;
    s->queueFormat = s->format;
    s->queueLock = os_CreateMutex();
    if (!s->queueLock) {
        os_Free(s);
        return ERR_SEMAPHORE;
    }
    *stream = s;
    return 0;
}

// Takes frames over in either case: they are freed here when the buffer record cannot be had,
// otherwise by freeQueue. Null frames queue the end mark that readCustom looks for.
int32_t snd_QueueStreamBuffer(SoundStream *s, void *frames, uint32_t count)
{
    auto *b = static_cast<SoundQueueBuffer *>(os_Alloc(sizeof(SoundQueueBuffer), 1));
    if (!b) {
        os_Free(frames);
        return ERR_MEM;
    }
    b->frames = frames;
    b->count = count;
    // The record is filled in before it is linked, so a reader walking under the lock does not
    // meet a half-finished one.
    os_LockMutex(s->queueLock);
    if (s->queueTail)
        s->queueTail->next = b;
    else
        s->queueHead = b;
    s->queueTail = b;
    os_UnlockMutex(s->queueLock);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Musics

int32_t snd_OpenMusicStream(const char *name, const char *loaderList, const char *adapterList, UserTag *userTags,
                            uint32_t subsong, uint32_t timed, uint32_t *playerKind, void **player,
                            uint32_t *seekable, uint32_t *subsongs, void **decoder)
{
    *player = nullptr;
    SoundStream *s = nullptr;
    if (int32_t err = snd_OpenSoundStream(name, loaderList, adapterList, userTags, subsong, timed, 1, &s, decoder))
        return err;
    if (seekable)
        *seekable = s->seekable;
    if (subsongs)
        *subsongs = s->subsongs;
    if (s->kind == SNDSTREAM_MODULE && !timed) {
        // The module player plays it by itself: it leaves the stream, which goes.
        *playerKind = MUSICPLAYER_MODULE;
        *player = s->decoder;
        // Cleared so that the close below finds no player on the stream; the player now belongs to
        // the caller and goes through snd_FreeMusicPlayer.
        s->decoder = nullptr;
        snd_CloseStream(s);
        return 0;
    }
    *playerKind = MUSICPLAYER_STREAM;
    *player = s;
    return 0;
}

void snd_FreeMusicPlayer(uint32_t playerKind, void *player)
{
    // playerKind must be the one snd_OpenMusicStream gave, since it alone tells what player points
    // to.
    if (playerKind == MUSICPLAYER_STREAM)
        snd_CloseStream(static_cast<SoundStream *>(player));
    else if (playerKind == MUSICPLAYER_MODULE && player && g_moduleLoader.freePlayer)
        g_moduleLoader.freePlayer(player);
}

void snd_SeekMusic(uint32_t, SoundStream *s, uint32_t millis)
{
    // 1500 ms at 44100 Hz is frame 66150. At that rate the product passes 32 bits after about 97
    // seconds, hence the 64-bit step.
    snd_SeekStream(s, uint32_t(uint64_t(millis) * s->rate / 1000));
}

namespace {

int64_t millisOf(const TimeVal &t)
{
    return int64_t(t.sec) * 1000 + t.usec / 1000;
}

// Whether a channel plays the stream with its last half already handed to the device.
bool lastHalfQueued(const SoundStream *s)
{
    Mutex *lock = snd_GetTableMutex();
    if (lock)
        os_LockMutex(lock);
    bool queued = false;
    const bool adapter = snd_GetActiveAudioAdapter() != nullptr;
    for (int32_t i = 0; i < snd_GetChannelCount() && !queued; ++i) {
        AudioChannel *ch = snd_GetChannel(i);
        // With an audio adapter the queued final half shows in finalHalfFrames, without one in
        // endState.
        if (ch && ch->music == s)
            queued = adapter ? ch->finalHalfFrames != 0 : ch->endState != 0;
    }
    if (lock)
        os_UnlockMutex(lock);
    return queued;
}

double position(const SoundStream *s)
{
    int64_t ms = millisOf(s->offset);
    // A zero playStart means the clock is not running, so the position stays at offset. Otherwise
    // the time since playStart is added, so the result follows the clock and not the frames read
    // ahead.
    if (s->playStart.sec || s->playStart.usec) {
        TimeVal now{};
        os_GetMonotonicClock(&now);
        ms += millisOf(now) - millisOf(s->playStart);
    }
    // An unknown length leaves duration 0, which switches the folding below off. With a duration
    // of 60000 ms, a looped 125000 ms becomes 5000.
    const int64_t duration = s->rate ? int64_t(uint64_t(s->totalFrames) * 1000 / s->rate) : 0;
    // Past the end the music either ends (its last half is queued) or has looped.
    if (duration > 0 && ms > duration)
        ms = lastHalfQueued(s) ? duration : ms % duration;
    return double(ms);
}

}  // namespace

double snd_StreamAttribute(uint32_t attribute, uint32_t playerKind, void *player, const char **text)
{
    // A module player is not a SoundStream, so it is answered completely here, with fixed values,
    // before the cast below.
    if (playerKind == MUSICPLAYER_MODULE) {
        switch (attribute) {
        case MUSICATTR_FORMAT: return SAMPLEFMT_STEREO16;
        case MUSICATTR_FORMATNAME:
            if (text)
                *text = "Protracker";
            return 0;
        case MUSICATTR_RATE: return 48000;
        case MUSICATTR_FRAMES: return 0;
        default: return -1;
        }
    }
    const auto *s = static_cast<const SoundStream *>(player);
    switch (attribute) {
    case MUSICATTR_DURATION:
        return s->totalFrames && s->rate ? double(uint64_t(s->totalFrames) * 1000 / s->rate) : -1;
    case MUSICATTR_POSITION: return position(s);
    case MUSICATTR_FORMATNAME:
        if (text)
            *text = snd_StreamFormatName(s);
        return 0;
    case MUSICATTR_FORMAT: return snd_MakeSampleFormat(s->channels, s->bits, s->flags);
    case MUSICATTR_RATE: return s->rate;
    case MUSICATTR_BITRATE:
        if (s->bitRate)
            return s->bitRate;
        // The integer division comes first and drops the remainder: 4 bytes per frame at 44100 Hz
        // give 176400, then 172, then 1376.
        return s->bytesPerFrame && s->bits ? double(uint64_t(s->bytesPerFrame) * s->rate / 1024 * 8) : 0;
    // The address of the field itself goes out as a number; a double holds whole numbers up to
    // 2^53 exactly.
    case MUSICATTR_CUSTOMBLOCK: return double(reinterpret_cast<uintptr_t>(&s->creator));
    case MUSICATTR_FLAGS: return s->flags;
    case MUSICATTR_FRAMES: return s->totalFrames;
    default: return 0;
    }
}
