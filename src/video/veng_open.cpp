// Opening a video: the loader walk over the video plug-ins and the platform's own decoders, the
// format words copied into a fresh engine state, probing, closing, and the decoder's words.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "core/files/file.h"
#include "core/files/file_loaders.h"
#include "formats/video/fmt_cdxl.h"
#include "gfx/transform/gfx_scale.h"
#include "plugins/plug.h"
#include "video/veng.h"
#include "video/vid_platform.h"
#include "vm/err/err_codes.h"

namespace {

// Looks up one entry of the decoder's function table and casts it to the pointer type the caller
// names. A missing decoder, a missing plug-in or an empty entry gives null, which callers take as
// "not offered". Nothing checks that Fn matches the function stored at that index.
template <typename Fn>
Fn word(const VideoDecoder *d, uint32_t index)
{
    return d && d->plugin ? reinterpret_cast<Fn>(d->plugin->words[index]) : nullptr;
}

// Releases a state at any stage of construction, so openPlugin can use it for its failures as well
// as veng_Close for a finished engine.
void freeState(VideoEngineState *s)
{
    if (!s)
        return;
    // The queues go while the decoder is still there, because packets are released through one of
    // the decoder's own words.
    veng_QueueFree(s, &s->audioQueue);
    veng_QueueFree(s, &s->videoQueue);
    if (s->decoder) {
        // The handle is null when the decoder refused the file; there is then nothing to close,
        // but the decoder record is still freed.
        if (auto close = word<PluginCloseVideoFn>(s->decoder, PLUGWORD_CLOSEVIDEO); close && s->decoder->handle)
            close(s->decoder->handle);
        os_Free(s->decoder);
    }
    veng_FreeSlots(s);
    os_Free(s->yuvTemp);
    gfx_FreeScaleTables(&s->scaleXCapacity, &s->scaleYCapacity, &s->scaleXTable, &s->scaleYTable);
    os_Free(s->grabBuffer);
    os_Free(s->rgbBuffer);
    os_Free(s->pauseBuffer);
    os_Free(s->endFrame);
    os_Free(s->audioBuffer);
    for (Mutex *m : {s->slotMutex, s->presentMutex, s->geometryMutex, s->refreshMutex, s->flushAckMutex})
        if (m)
            os_FreeMutex(m);
    os_FreeSignal(s->flushAck);
    // The state was built by placement new in memory from os_Alloc, so the destructor is called by
    // hand before the memory is given back.
    s->~VideoEngineState();
    os_Free(s);
}

// The built-in CDXL reader behind the same words a video plug-in fills, so the engine drives it
// as one more decoder.
void *cdxlOpen(const char *file, MvpVideoFormat *format)
{
    return cdxl_OpenVideo(file, format);
}
void cdxlClose(void *handle)
{
    cdxl_CloseVideo(static_cast<CdxlReader *>(handle));
}
int32_t cdxlNext(void *handle, MvpVideoPacketInfo *info)
{
    return cdxl_NextPacket(static_cast<CdxlReader *>(handle), info);
}
int32_t cdxlDecodeVideo(void *handle, void *packet, MvpVideoFrameInfo *info)
{
    return cdxl_DecodeVideoFrame(static_cast<CdxlReader *>(handle), static_cast<CdxlPacket *>(packet), info);
}
int32_t cdxlDecodeAudio(void *handle, void *packet, MvpAudioFrameInfo *info)
{
    return cdxl_DecodeAudioFrame(static_cast<CdxlReader *>(handle), static_cast<CdxlPacket *>(packet), info);
}
// Positions are milliseconds: the reader asks for no byte seeking.
int32_t cdxlSeek(void *handle, uint32_t position, uint32_t)
{
    return cdxl_SeekVideo(static_cast<CdxlReader *>(handle), position);
}
void cdxlFlushAudio(void *handle)
{
    cdxl_FlushAudio(static_cast<CdxlReader *>(handle));
}
// The second argument exists only to match the plug-in signature; vdec_FlushVideo passes 0 for it.
void cdxlFlushVideo(void *handle, uintptr_t)
{
    cdxl_FlushVideo(static_cast<CdxlReader *>(handle));
}
int32_t cdxlFrames(void *handle, uintptr_t)
{
    return cdxl_GetVideoFrames(static_cast<CdxlReader *>(handle));
}
const char *cdxlFormat(void *handle, uintptr_t)
{
    return cdxl_GetVideoFormat(static_cast<CdxlReader *>(handle));
}

// The table is filled once, on the first call, and the same address is returned from then on.
// Decoders may therefore keep the pointer without owning it. Words that are not set here stay
// zero, which word() reports as not offered.
PluginBase *inbuiltDecoder()
{
    static PluginBase base = [] {
        PluginBase b{};
        // Each function is stored as a plain integer and cast back by word(), so the compiler
        // cannot catch a wrong signature. A function added here must match the type its vdec_ or
        // veng_ caller uses.
        auto set = [&b](uint32_t word, auto fn) { b.words[word] = reinterpret_cast<uintptr_t>(fn); };
        set(PLUGWORD_OPENVIDEO, &cdxlOpen);
        set(PLUGWORD_CLOSEVIDEO, &cdxlClose);
        set(PLUGWORD_NEXTPACKET, &cdxlNext);
        set(PLUGWORD_FREEPACKET, &cdxl_FreePacket);
        set(PLUGWORD_DECODEVIDEOFRAME, &cdxlDecodeVideo);
        set(PLUGWORD_DECODEAUDIOFRAME, &cdxlDecodeAudio);
        set(PLUGWORD_SEEKVIDEO, &cdxlSeek);
        set(PLUGWORD_FLUSHAUDIO, &cdxlFlushAudio);
        set(PLUGWORD_FLUSHVIDEO, &cdxlFlushVideo);
        set(PLUGWORD_GETVIDEOFRAMES, &cdxlFrames);
        set(PLUGWORD_GETVIDEOFORMAT, &cdxlFormat);
        return b;
    }();
    return &base;
}

// The state of a decoder (a plug-in's words or the built-in reader's) that took the file, or
// NULL (the next loader is tried).
VideoEngineState *openPlugin(PluginBase *base, const char *file, const char *adapters, UserTag *userTags)
{
    // A table without an open function cannot supply a video, so it is turned down before anything
    // is allocated.
    auto open = reinterpret_cast<PluginOpenVideoFn>(base->words[PLUGWORD_OPENVIDEO]);
    if (!open)
        return nullptr;
    void *mem = os_Alloc(sizeof(VideoEngineState), 1);
    auto *decoder = static_cast<VideoDecoder *>(os_Alloc(sizeof(VideoDecoder), 1));
    if (!mem || !decoder) {
        os_Free(mem);
        os_Free(decoder);
        return nullptr;
    }
    auto *s = new (mem) VideoEngineState{};
    // The decoder is attached before the file is opened, so from here on freeState releases both
    // allocations on any failure.
    s->decoder = decoder;
    decoder->plugin = base;
    decoder->kind = 1;
    MvpVideoFormat format{};
    // The size fields start with marker values. If both still hold them after the open call, the
    // decoder has not reported a stream size.
    format.sizeHigh = MVP_VIDEO_SIZEHIGH_PRESET;
    format.sizeLow = MVP_VIDEO_SIZELOW_PRESET;
    format.adapter = adapters;
    format.userTags = userTags;
    decoder->handle = open(file, &format);
    if (!decoder->handle) {
        freeState(s);
        return nullptr;
    }
    // The source size stays as the decoder gave it, while width and height start out equal to it.
    s->sourceWidth = int32_t(format.width);
    s->sourceHeight = int32_t(format.height);
    s->width = s->sourceWidth;
    s->height = s->sourceHeight;
    s->duration = format.duration;
    s->channels = format.channels;
    s->frequency = format.frequency;
    s->timeBase = format.timeBase;
    s->seekByBytes = format.seekByBytes;
    s->byteRate = format.byteRate;
    s->rgbOutput = format.rgbOutput;
    s->canSeek = format.flags & MVP_VIDEO_CANSEEK;
    s->noAudio = format.channels == 0;
    const bool presets = format.sizeHigh == MVP_VIDEO_SIZEHIGH_PRESET && format.sizeLow == MVP_VIDEO_SIZELOW_PRESET;
    // The two halves form one 64-bit size: a high part of 1 and a low part of 0 give 4294967296
    // bytes.
    s->streamSize = presets ? VENG_UNKNOWN_SIZE : (uint64_t(format.sizeHigh) << 32) | format.sizeLow;
    // Seeking by bytes needs the file's length, so it is read from the file itself when the
    // decoder gave none. If the file cannot be opened here, the size stays unknown and the video
    // still opens.
    if (presets && s->seekByBytes) {
        if (FileHandle *f = file_Open(file, FILEMODE_READ | FILEMODE_ADAPTERS, adapters, userTags)) {
            s->streamSize = file_GetSize(f);
            file_Close(f);
        }
    }
    // Every buffer of a picture comes from the decoder's sizes: a size whose buffers cannot be
    // addressed is a file this loader does not take.
    const uint32_t pictureBytes = veng_BufferBytes(s->sourceWidth, s->sourceHeight);
    bool ok = pictureBytes != 0;
    if (ok) {
        s->slotMutex = os_CreateMutex();
        s->presentMutex = os_CreateMutex();
        s->geometryMutex = os_CreateMutex();
        s->refreshMutex = os_CreateMutex();
        s->flushAckMutex = os_CreateMutex();
        s->flushAck = os_CreateSignal();
        s->audioBuffer = static_cast<uint8_t *>(os_Alloc(VENG_AUDIOBUFFER_BYTES, 1));
        // One missing mutex, signal or buffer fails the whole open, so the rest of the engine does
        // not meet a half-equipped state.
        ok = s->slotMutex && s->presentMutex && s->geometryMutex && s->refreshMutex && s->flushAckMutex &&
             s->flushAck && s->audioBuffer;
    }
    if (ok && s->rgbOutput) {
        // Uses the size checked above, which includes the slack added to each row.
        s->rgbBuffer = static_cast<uint32_t *>(os_Alloc(pictureBytes, 1));
        ok = s->rgbBuffer != nullptr;
    }
    if (!ok) {
        // This also closes the decoder's handle, leaving the file free for the next loader.
        freeState(s);
        return nullptr;
    }
    return s;
}

// The platform's decoders see real files only: a file inside the applet or behind a file adapter
// is copied to a new file of the player's temporary folder first. false skips the loader.
bool nativeFileName(const char *file, const char *adapters, UserTag *userTags, char *tempName, int32_t tempSize,
                    const char **name)
{
    uint32_t isVirtual = 0;
    // A file that cannot be classified skips this loader instead of being taken for a real one.
    if (file_IsVirtualFile(file, adapters, userTags, &isVirtual) != 0)
        return false;
    *name = file;
    if (!isVirtual)
        return true;
    // Without a caller's buffer for the name, a virtual file cannot be copied, as nobody could
    // delete the copy later.
    if (!tempName || tempSize <= 0 || !file_MakeTempNameWithExt(tempName, tempSize, file))
        return false;
    // Claimed exclusively, so nothing else's file is written through a name made a moment ago.
    const int fd = ::open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The name is cleared because veng_Probe deletes whatever file is named here; left in
        // place, it could point at a file this code did not create.
        tempName[0] = 0;
        return false;
    }
    ::close(fd);
    if (file_CopyFile(file, adapters, userTags, tempName, nullptr) != 0) {
        // The claimed file already exists at this point, so a failed copy removes it before the
        // name is forgotten.
        os_DeleteFile(tempName);
        tempName[0] = 0;
        return false;
    }
    *name = tempName;
    return true;
}

}  // namespace

// The bytes of a four-byte-per-pixel picture with VENG_ROW_SLACK extra pixels on each row, or 0
// when the size is not usable. Callers must treat 0 as a refusal, not as an empty buffer.
uint32_t veng_BufferBytes(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Calculated in 64 bits so the limit is tested on the true product. If width plus slack is
    // 32768, then 16384 rows need 2147483648 bytes, one above the limit, and give 0; 16383 rows
    // still fit.
    const uint64_t bytes = uint64_t(height) * 4 * (uint64_t(width) + VENG_ROW_SLACK);
    return bytes > 0x7FFFFFFFu ? 0 : uint32_t(bytes);
}

// Asks the loaders in turn until one takes the file. On success the caller owns the engine and
// releases it with veng_Close; on failure the engine pointer is null and the optional results are
// not written. A non-empty tempName afterwards names a copy the caller has to delete, whether or
// not the call succeeded.
int32_t veng_Open(const char *file, const char *loaders, const char *adapters, UserTag *userTags, char *tempName,
                  int32_t tempSize, VideoEngine **engine, int32_t *width, int32_t *height, uint32_t *duration,
                  uint32_t *canSeek, uintptr_t *loader)
{
    *engine = nullptr;
    // Cleared before the first return, so the caller can test the name after every outcome.
    if (tempName && tempSize > 0)
        tempName[0] = 0;
    auto *handle = static_cast<VideoEngine *>(os_Alloc(sizeof(VideoEngine), 1));
    if (!handle)
        return ERR_MEM;
    LoaderSelection sel;
    plug_InitLoaderSelection(&sel, loaders, PLUGINCAPS_VIDEO, 1);
    VideoEngineState *s = nullptr;
    // The state is tested before another loader is fetched, so the walk stops at the first one
    // that succeeds.
    for (uint32_t kind; !s && (kind = plug_NextLoader(&sel)) != LOADER_EXHAUSTED;) {
        if (kind == LOADER_PLUGIN && sel.current && sel.current->base) {
            s = openPlugin(sel.current->base, file, adapters, userTags);
            if (s)
                handle->kind = reinterpret_cast<uintptr_t>(sel.current->base);
            else
                file_SetErrorArg(file);
        } else if (kind == LOADER_INBUILT) {
            s = openPlugin(inbuiltDecoder(), file, adapters, userTags);
            if (s)
                handle->kind = 0;
            else
                file_SetErrorArg(file);
        } else if (kind == LOADER_NATIVE) {
            const char *name = file;
            if (!nativeFileName(file, adapters, userTags, tempName, tempSize, &name))
                continue;
            void *native = nullptr;
            int32_t w = 0, h = 0;
            // This platform's hook refuses every file; the copy stays named for the caller.
            (void)vid_PlatformOpenVideo(name, adapters, userTags, &native, &w, &h);
        }
    }
    if (!s) {
        os_Free(handle);
        // Tells a file that no loader accepted from one that is not there, so the error names the
        // right cause.
        const int32_t exists = file_Exists(file, adapters, userTags);
        file_SetErrorArg(file);
        return exists ? ERR_LOADVIDEO : ERR_READFILE;
    }
    // Engine and state point at each other; veng_Close frees the state first, then the engine.
    handle->state = s;
    s->handle = handle;
    *engine = handle;
    if (width)
        *width = s->sourceWidth;
    if (height)
        *height = s->sourceHeight;
    if (duration)
        *duration = s->duration;
    if (canSeek)
        *canSeek = s->canSeek;
    if (loader)
        *loader = handle->kind;
    return 0;
}

// Answers 1 or 0 by really opening the video and closing it again, so it costs as much as an open.
int32_t veng_Probe(const char *file, const char *loaders, const char *adapters, UserTag *userTags)
{
    char temp[1024];
    VideoEngine *engine = nullptr;
    const int32_t code = veng_Open(file, loaders, adapters, userTags, temp, sizeof temp, &engine, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    if (code == 0)
        veng_Close(engine);
    // Runs after the close, and also after a failed open, since a loader that was passed over may
    // have left its copy behind.
    if (temp[0])
        os_DeleteFile(temp);
    return code == 0 ? 1 : 0;
}

void veng_Close(VideoEngine *engine)
{
    if (!engine)
        return;
    freeState(engine->state);
    os_Free(engine);
}

// ---------------------------------------------------------------------------------------------
// The decoder's words

int32_t vdec_NextPacket(VideoDecoder *d, MvpVideoPacketInfo *info)
{
    *info = MvpVideoPacketInfo{};
    auto next = word<PluginNextPacketFn>(d, PLUGWORD_NEXTPACKET);
    // A decoder without this word looks like one at the end of its stream, so a loop such as the
    // one in veng_Dump ends instead of waiting.
    return next ? next(d->handle, info) : -1;
}

void vdec_FreePacket(VideoDecoder *d, void *packet)
{
    // Lets callers pass on the packet field of a cleared info without checking it.
    if (!packet)
        return;
    if (auto free = word<PluginFreePacketFn>(d, PLUGWORD_FREEPACKET))
        free(packet);
}

int32_t vdec_DecodeVideo(VideoDecoder *d, void *packet, MvpVideoFrameInfo *info)
{
    auto decode = word<PluginDecodeVideoFrameFn>(d, PLUGWORD_DECODEVIDEOFRAME);
    // 0 means a picture was decoded; veng_Dump skips the packet on any other value, including this
    // -1.
    return decode ? decode(d->handle, packet, info) : -1;
}

int32_t vdec_DecodeAudio(VideoDecoder *d, void *packet, MvpAudioFrameInfo *info)
{
    auto decode = word<PluginDecodeAudioFrameFn>(d, PLUGWORD_DECODEAUDIOFRAME);
    // Reporting no bytes and a finished packet makes loops that drain the sound, such as
    // dumpSound, stop after one round.
    if (!decode) {
        info->produced = 0;
        info->finished = 1;
        return -1;
    }
    return decode(d->handle, packet, info);
}

// The position's unit depends on byBytes, and a decoder may ignore that flag, as the CDXL reader
// does. -1 means the decoder offers no seeking.
int32_t vdec_Seek(VideoDecoder *d, uint32_t position, uint32_t byBytes)
{
    auto seek = word<PluginSeekVideoFn>(d, PLUGWORD_SEEKVIDEO);
    return seek ? seek(d->handle, position, byBytes) : -1;
}

void vdec_FlushVideo(VideoDecoder *d)
{
    if (auto flush = word<PluginFlushVideoFn>(d, PLUGWORD_FLUSHVIDEO))
        flush(d->handle, 0);
}

void vdec_FlushAudio(VideoDecoder *d)
{
    if (auto flush = word<PluginFlushAudioFn>(d, PLUGWORD_FLUSHAUDIO))
        flush(d->handle);
}

int32_t vdec_Rewind(VideoDecoder *d)
{
    // Position 0 is the start in bytes and in milliseconds alike, so the flag does no harm to a
    // reader that counts time. Both flushes follow even if the seek fails, and only the seek's
    // code is returned.
    const int32_t code = vdec_Seek(d, 0, 1);
    vdec_FlushVideo(d);
    vdec_FlushAudio(d);
    return code;
}

// 0 also stands for a decoder that offers no frame count, so it does not prove the video is empty.
int32_t veng_GetFrameCount(VideoEngine *engine)
{
    auto frames = word<PluginGetVideoFramesFn>(engine->state->decoder, PLUGWORD_GETVIDEOFRAMES);
    return frames ? frames(engine->state->decoder->handle, 0) : 0;
}

const char *veng_GetFormatName(VideoEngine *engine)
{
    auto name = word<PluginGetVideoFormatFn>(engine->state->decoder, PLUGWORD_GETVIDEOFORMAT);
    const char *text = name ? name(engine->state->decoder->handle, 0) : nullptr;
    // The result is never null: a missing word and a null answer both become an empty text.
    return text ? text : "";
}
