// The main thread's control of a video engine: starting and stopping the threads, pause and
// resume, seeking, grabbing single pictures, moving and resizing the picture, volume and position.
#include <algorithm>
#include <cstring>

#include "audio/snd_channel.h"
#include "display/disp.h"
#include "video/veng.h"
#include "vm/err/err_codes.h"

namespace {

// How long pause waits for the threads: a thread that cannot answer (a decoder stuck inside a
// call) must not hold the main thread.
constexpr int32_t kPauseWaitMs = 1000;
// The polling step of the waits below; a full pause wait is 1000 / 10 = 100 rounds.
constexpr int32_t kStepMs = 10;

// The stop is requested before the signal is posted, so a thread woken by it finds the request
// already set. The caller's pointer is cleared, which makes a second call do nothing.
void stopThread(WorkerThread *&t, Mutex *mutex, SignalObject *signal)
{
    if (!t)
        return;
    os_RequestThreadStop(t);
    if (mutex && signal) {
        os_LockMutex(mutex);
        os_PostSignal(signal);
        os_UnlockMutex(mutex);
    }
    os_FreeThread(t);
    t = nullptr;
}

// The pointer is taken out under the lock and the signal freed after it, so a holder of the lock
// sees either a live signal or NULL. A queue without a lock was never set up.
void freeQueueSignal(PacketQueue *q)
{
    if (!q->lock)
        return;
    os_LockMutex(q->lock);
    SignalObject *signal = q->signal;
    q->signal = nullptr;
    os_UnlockMutex(q->lock);
    os_FreeSignal(signal);
}

// True from veng_Play to the end of veng_Stop, which also covers a paused and an ended video.
bool running(const VideoEngineState *s)
{
    return s->outputDisplay != nullptr;
}

// Decodes pictures until one is ready in the planes (sound packets skipped); false at the end.
bool decodeNextPicture(VideoEngineState *s, uint32_t *rgbTarget)
{
    for (;;) {
        MvpVideoPacketInfo info;
        const int32_t r = vdec_NextPacket(s->decoder, &info);
        if (r == -1)
            return false;
        // Only -1 is the end of the stream; other negative results are tried again after a short
        // sleep.
        if (r < 0) {
            os_Delay(1);
            continue;
        }
        if (info.stream != 0) {
            vdec_FreePacket(s->decoder, info.packet);
            continue;
        }
        // An RGB decoder writes straight into the target, whose rows carry the slack: 640 pixels
        // give (640 + 64) * 4 = 2816 bytes. Both words are set again for each packet, since the
        // decoder gets the arrays themselves and may change them.
        if (s->rgbOutput) {
            s->planes[0] = reinterpret_cast<uint8_t *>(rgbTarget);
            s->pitches[0] = uint32_t(s->sourceWidth + VENG_ROW_SLACK) * 4;
        }
        MvpVideoFrameInfo frame{s->planes, s->pitches, 0, 0, -1.0, -1.0};
        const int32_t code = vdec_DecodeVideo(s->decoder, info.packet, &frame);
        // The packet is freed whether or not it gave a picture; with any code but 0 the loop goes
        // on to the next one.
        vdec_FreePacket(s->decoder, info.packet);
        if (code == 0)
            return true;
    }
}

// Sized by the source picture, not by the shown size, so the buffer outlives a resize.
uint32_t *allocPicture(const VideoEngineState *s, uint32_t zero)
{
    return static_cast<uint32_t *>(os_Alloc(veng_BufferBytes(s->sourceWidth, s->sourceHeight), zero));
}

void resetClocks(VideoEngineState *s)
{
    s->audioRead = 0;
    s->audioFill = 0;
    s->audioClock = 0.0;
    s->videoClock = 0.0;
    s->clockDrift = 0.0;
}

}  // namespace

int32_t veng_AllocSlots(VideoEngineState *s)
{
    // The old slots go first and their pictures with them; a caller that still needs one must copy
    // it before. On failure both slots are left NULL.
    veng_FreeSlots(s);
    const uint32_t bytes = veng_BufferBytes(s->width, s->height);
    if (!bytes)
        return ERR_MEM;
    for (FrameSlot &slot : s->slots) {
        slot.pixels = static_cast<uint32_t *>(os_Alloc(bytes, 1));
        slot.pitch = s->width + VENG_ROW_SLACK;
        slot.due = 0.0;
        if (!slot.pixels) {
            veng_FreeSlots(s);
            return ERR_MEM;
        }
    }
    return 0;
}

void veng_FreeSlots(VideoEngineState *s)
{
    for (FrameSlot &slot : s->slots) {
        os_Free(slot.pixels);
        // Other methods test this pointer to learn whether a slot can be used.
        slot.pixels = nullptr;
    }
}

// Prepares decoder, sound, queues, clocks and slots, and starts the threads last. Later steps run
// only while code is 0, and one exit at the end undoes them through veng_Stop; only a failing
// snd_OpenAudio returns directly, before anything was started.
int32_t veng_Play(VMState *vm, VideoEngine *engine, const ObjectId *videoId, DisplayRecord *display, int32_t x,
                  int32_t y, int32_t width, int32_t height, int32_t volume, uint32_t smooth, int32_t channel,
                  mvLayer *layer)
{
    VideoEngineState *s = engine->state;
    s->x = x;
    s->y = y;
    s->width = width;
    s->height = height;
    s->vm = vm;
    s->smooth = smooth;
    s->layer = layer;
    s->layerShown = layer ? 1 : 0;
    const bool sound = !s->noAudio;
    if (sound)
        if (int32_t code = snd_OpenAudio(vm))
            return code;
    int32_t code = 0;
    // A position was set while the video was stopped. For byte seeks the target is worked out from
    // the clock and the shown byte position, so both are reset before it is asked for.
    if (s->startPosition) {
        vdec_Rewind(s->decoder);
        resetClocks(s);
        s->shownBytePos = 0;
        if (vdec_Seek(s->decoder, veng_PositionToSeekTarget(s, s->startPosition), s->seekByBytes) != 0)
            code = ERR_SEEKRANGE;
    } else if (s->decoderMoved) {
        // A grab left the decoder somewhere else in the stream.
        vdec_Rewind(s->decoder);
    }
    s->startPosition = 0;
    s->videoId = videoId ? *videoId : ObjectId{};
    s->playedSinceGrab = 1;
    // From here running() is true, and only veng_Stop takes that back.
    s->outputDisplay = display;
    if (!code && sound) {
        s->audioRead = 0;
        s->audioFill = 0;
        // Without an adapter's own period the soundtrack is decoded in chunks of 1024 frames.
        s->periodFrames = 1024;
        s->volume = volume;
        // Two bytes per sample: a chunk of 1024 stereo frames is 4096 bytes.
        s->bytesPerFrame = s->channels == 2 ? 4 : 2;
        s->audio = SndVideoAudio{};
        s->audio.channels = s->channels;
        s->audio.rate = s->frequency;
        s->audio.volume = volume;
        s->audio.chunkFrames = s->periodFrames;
        s->audio.bytesPerFrame = s->bytesPerFrame;
        s->audio.owner = s->videoId;
        s->audio.channelChoice = channel;
        s->audio.channelIndex = -1;
        s->audio.engine = s;
        // The audio engine binds the channel to its ring when it claims it, so the ring is made
        // first; the audio server feeds it.
        if (!snd_CreateExternalStream(&s->audio, nullptr))
            code = ERR_MEM;
        else
            code = snd_ClaimVideoChannel(&s->audio);
    }
    if (!code && (veng_QueueInit(&s->videoQueue) || (sound && veng_QueueInit(&s->audioQueue))))
        code = ERR_SEMAPHORE;
    if (!code) {
        // No picture has been shown yet; veng_PositionToSeekTarget counts this value as byte 0.
        s->shownBytePos = uint32_t(-1);
        s->clockDrift = 0.0;
        s->lastPts = -10000.0;
        s->lastDelay = 0.0;
        s->slotCount = s->readSlot = s->writeSlot = 0;
        s->shownPts = 0.0;
        s->videoClock = 0.0;
        s->pendingAudioPacket = nullptr;
        s->audioStopped = 0;
        s->paused = 0;
        s->pauseRequest = 0;
        s->seekRequest = 0;
        s->seekTarget = 0;
        s->restartStage = 0;
        s->audioFlushStage = 0;
        s->endOfFile = 0;
        s->ended = 0;
        s->endPosition = 0;
        s->lastSlot = 0;
        s->seekedWhilePaused = 0;
        s->stoppedPosition = 0;
        s->refreshPasses = 0;
        s->refreshAlive = 0;
        s->frameTimer = veng_Now();
        s->skipStep = 1.0;
        s->skipCredit = 0.0;
        s->packetDone = 1;
        // The slots have to exist before the threads that fill and show them.
        code = veng_AllocSlots(s);
    }
    if (!code) {
        // Only the audio server asks for real-time scheduling; without the right it runs as the
        // others do.
        int32_t err = 0;
        s->videoServer = os_StartThread("Marivelle video server", veng_VideoServer, s, 0, 200000, 0, 0, &err);
        if (s->videoServer && sound)
            s->audioServer = os_StartThread("Marivelle audio server", veng_AudioServer, s, 0, 200000, 100, 0, &err);
        if (s->videoServer && (!sound || s->audioServer))
            s->decoderThread = os_StartThread("Marivelle video decoder", veng_DecoderThread, s, 0, 200000, 0, 0, &err);
        if (s->decoderThread)
            s->refreshThread = os_StartThread("Marivelle video refresh", veng_RefreshThread, s, 0, 16384, 0, 0, &err);
        // Each thread is started only if the ones before it were, so this last pointer stands for
        // all of them.
        if (!s->refreshThread)
            code = ERR_THREAD;
    }
    if (code) {
        veng_Stop(engine, display, 1);
        return code;
    }
    return 0;
}

// Takes everything down in dependency order: threads first, then the packets, signals and buffers
// they use, and the decoder's rewind at the end. It also serves a half-started veng_Play, since
// threads that are NULL are skipped.
int32_t veng_Stop(VideoEngine *engine, DisplayRecord *display, uint32_t resetLayer)
{
    VideoEngineState *s = engine->state;
    // Read while outputDisplay is still set; afterwards veng_GetPosition would only return this
    // same field.
    s->stoppedPosition = veng_GetPosition(engine);
    stopThread(s->refreshThread, s->refreshMutex, s->refreshSignal);
    stopThread(s->decoderThread, nullptr, nullptr);
    // This thread can be waiting for a free slot or for a packet, so after the stop request both
    // signals are posted.
    if (s->videoServer) {
        os_RequestThreadStop(s->videoServer);
        os_LockMutex(s->slotMutex);
        if (s->slotFreed)
            os_PostSignal(s->slotFreed);
        os_UnlockMutex(s->slotMutex);
        stopThread(s->videoServer, s->videoQueue.lock, s->videoQueue.signal);
    }
    stopThread(s->audioServer, s->audioQueue.lock, s->audioQueue.signal);
    // A packet the audio server had not finished; it can be freed only now that the thread is
    // gone.
    if (s->pendingAudioPacket) {
        vdec_FreePacket(s->decoder, s->pendingAudioPacket);
        s->pendingAudioPacket = nullptr;
    }
    s->packetDone = 1;
    if (s->audio.ring)
        snd_FreeExternalStream(s->audio.ring);
    if (s->audio.channel)
        snd_ClearChannel(s->audio.channel);
    s->audio.channel = nullptr;
    os_FreeSignal(s->refreshSignal);
    s->refreshSignal = nullptr;
    os_FreeSignal(s->slotFreed);
    s->slotFreed = nullptr;
    freeQueueSignal(&s->videoQueue);
    freeQueueSignal(&s->audioQueue);
    veng_FreeSlots(s);
    // The end picture belongs to this run. The pause and grab buffers are kept for the next one.
    os_Free(s->endFrame);
    s->endFrame = nullptr;
    // Must come before outputDisplay is cleared below, as that is the fallback when no display is
    // given.
    veng_DropPendingFrames(s, display ? display : s->outputDisplay);
    veng_QueueFlush(s, &s->audioQueue);
    veng_QueueFlush(s, &s->videoQueue);
    resetClocks(s);
    const int32_t code = vdec_Rewind(s->decoder);
    s->decoderMoved = 0;
    s->paused = 0;
    s->pauseRequest = 0;
    // A layer that is kept lets veng_Seek show pictures while the video is stopped.
    if (resetLayer) {
        s->layer = nullptr;
        s->layerShown = 0;
    }
    s->outputDisplay = nullptr;
    return code;
}

void veng_Pause(VideoEngine *engine)
{
    VideoEngineState *s = engine->state;
    if (!running(s) || s->paused)
        return;
    s->pauseBufferPitch = s->sourceWidth + VENG_ROW_SLACK;
    // The buffer is made at the first pause and kept. Without it the video simply goes on playing.
    if (!s->pauseBuffer && !(s->pauseBuffer = allocPicture(s, 1)))
        return;
    // Old answers must be gone before the request is set, or the wait would end at once.
    for (auto &ack : s->pauseAcks)
        ack = 0;
    s->seekedWhilePaused = 0;
    s->pauseRequest = 1;
    // The video server answers after storing one more picture, or at once when none is coming;
    // the wait is bounded all the same.
    for (int32_t waited = 0; waited < kPauseWaitMs; waited += kStepMs) {
        if (s->pauseAcks[0] && s->pauseAcks[1] && s->pauseAcks[2])
            break;
        os_Delay(kStepMs);
    }
    // The pause takes effect here even when the wait ran out with threads still silent.
    if (!s->paused) {
        s->pauseRequest = 0;
        s->paused = 1;
    }
    // A picture queued before the pause would otherwise still appear after it.
    veng_DropPendingFrames(s, s->outputDisplay);
}

void veng_Resume(VideoEngine *engine)
{
    VideoEngineState *s = engine->state;
    if (!running(s) || !s->paused)
        return;
    const double now = veng_Now();
    // Moves the frame timer on by the length of the pause, so the pictures do not look late. With
    // a drift of -88, a shown time of 12 and now at 130, it moves by -88 + 130 - 12 = 30 seconds.
    // This needs the old drift, which is replaced below.
    s->frameTimer = s->frameTimer + (s->clockDrift + now - s->shownPts);
    s->seekedWhilePaused = 0;
    // Set before paused is cleared, so a thread that sees the pause end also finds the request.
    // The wait below lasts until the request is cleared, or one second.
    s->resumeRequest = 1;
    s->paused = 0;
    s->clockDrift = s->shownPts - now;
    for (int32_t waited = 0; s->resumeRequest && waited < kPauseWaitMs; waited += kStepMs)
        os_Delay(kStepMs);
}

// Without byte seeks the target is the time itself. With them it is estimated from a known pair of
// time and byte position and the byte rate: from 10000 ms at byte 2000000, with 150000 bytes a
// second, 14000 ms gives 2600000.
uint32_t veng_PositionToSeekTarget(VideoEngineState *s, uint32_t ms)
{
    if (!s->seekByBytes)
        return ms;
    double referenceMs, referenceBytes;
    // At the end of the file the whole stream is the reference: its duration and its size.
    if (s->endOfFile && s->streamSize != VENG_UNKNOWN_SIZE) {
        referenceMs = s->duration;
        referenceBytes = double(s->streamSize);
    } else {
        referenceMs = veng_Clock(s) * 1000.0;
        referenceBytes = s->shownBytePos == uint32_t(-1) ? 0.0 : double(s->shownBytePos.load());
    }
    const double target = referenceBytes + double(s->byteRate) * (double(ms) - double(int64_t(referenceMs))) / 1000.0;
    // Written as a negation so that a NaN also gives 0. The upper bound keeps the conversion to 32
    // bits in range.
    if (!(target > 0.0))
        return 0;
    return target >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(target);
}

// Works in three ways: a stopped video without a layer only remembers the position, a playing one
// leaves the seek to its threads, and a paused, ended or stopped layer video has the new picture
// decoded and shown right here.
int32_t veng_Seek(VideoEngine *engine, uint32_t position)
{
    VideoEngineState *s = engine->state;
    const bool playing = running(s);
    if (playing && !s->ended && !s->paused) {
        // The threads finish the previous seek first.
        while (!s->endOfFile && (s->restartStage || s->audioFlushStage || s->refreshPasses < 10))
            os_Delay(kStepMs);
    }
    if (!playing && !s->layer) {
        s->startPosition = position;
        s->stoppedPosition = position;
        s->decoderMoved = 0;
        return 0;
    }
    DisplayRecord *display = s->outputDisplay;
    const bool stoppedLayer = !playing;
    // A stopped video has no slots, so slot 0 is made for this one picture and freed again below.
    if (stoppedLayer) {
        s->slots[0].pixels = static_cast<uint32_t *>(os_Alloc(veng_BufferBytes(s->width, s->height), 1));
        if (!s->slots[0].pixels)
            return ERR_MEM;
        s->slots[0].pitch = s->width + VENG_ROW_SLACK;
        s->lastSlot = 0;
        display = disp_FindVideoDisplay(s->layer);
        if (!display) {
            veng_FreeSlots(s);
            return ERR_INTERNAL;
        }
    }
    // Worked out before any flag is set, because the threads need the target once they see the
    // request.
    s->seekTarget = veng_PositionToSeekTarget(s, position);
    if (playing && !s->ended) {
        s->audioFlushStage = 1;
        s->restartStage = 1;
        // Set last, after the target and both stages. A paused video gets the flags too, but goes
        // on to show its picture below.
        s->seekRequest = 1;
        if (!s->paused) {
            veng_DropPendingFrames(s, display);
            s->decoderMoved = 0;
            return 0;
        }
    }
    // Paused, ended, or a stopped layer video: the picture at the target now.
    vdec_Seek(s->decoder, s->seekTarget, s->seekByBytes);
    // The decoder must drop what it kept from before the jump, or the next picture would build on
    // it.
    vdec_FlushVideo(s->decoder);
    if (!s->noAudio)
        vdec_FlushAudio(s->decoder);
    FrameSlot &slot = s->slots[s->lastSlot];
    // An RGB picture at its own size can be decoded straight into the slot; otherwise it passes
    // through veng_StoreFrame, which brings it to the shown size.
    const bool direct = s->rgbOutput && s->width == s->sourceWidth && s->height == s->sourceHeight;
    if (slot.pixels && decodeNextPicture(s, direct ? slot.pixels : s->rgbBuffer)) {
        // The decoder's pitch counts bytes, the slot's counts pixels: 2816 becomes 704.
        if (direct)
            slot.pitch = int32_t(s->pitches[0] / 4);
        else
            veng_StoreFrame(&slot, s, 0);
        os_LockMutex(s->geometryMutex);
        veng_PresentFrame(display, &slot, s, 0);
        os_UnlockMutex(s->geometryMutex);
        if (s->paused && s->pauseBuffer) {
            // The kept picture must follow the seek, since a resize during the pause is scaled
            // from it.
            s->pauseBufferPitch = s->sourceWidth + VENG_ROW_SLACK;
            veng_SourcePicture(s, s->pauseBuffer, s->pauseBufferPitch);
        } else if (s->ended && !s->paused) {
            uint32_t *frame = allocPicture(s, 1);
            if (!frame)
                return ERR_MEM;
            // The old end picture is given up only once its replacement has been allocated.
            os_Free(s->endFrame);
            s->endFrame = frame;
            s->endFrameWidth = s->sourceWidth;
            s->endFrameHeight = s->sourceHeight;
            s->endFramePitch = s->sourceWidth + VENG_ROW_SLACK;
            veng_SourcePicture(s, frame, s->endFramePitch);
        }
    }
    if (stoppedLayer)
        veng_FreeSlots(s);
    if (s->paused) {
        // veng_GetPosition reports this until veng_Resume clears the mark.
        s->pausedSeekPosition = position;
        s->seekedWhilePaused = 1;
    } else {
        // For an ended video this is the position reported from now on; a stopped layer video only
        // needs the start position for the next veng_Play.
        if (!stoppedLayer)
            s->endPosition = position;
        s->startPosition = position;
    }
    if (!s->layer)
        veng_DropPendingFrames(s, display);
    s->decoderMoved = 0;
    return 0;
}

int32_t veng_GrabFrame(VideoEngine *engine, uint32_t position, uint32_t mode, uint32_t accuracy, uint32_t keepPosition,
                       uint32_t **pixels, int32_t *width, int32_t *height, int32_t *perRow)
{
    VideoEngineState *s = engine->state;
    // grabCount is the number of pictures decoded so far, so going forward just continues. After
    // picture 7 it is 8: asking for 7 again decodes nothing, while asking for 5 (8 > 6) starts
    // over.
    if (s->playedSinceGrab || s->grabCount > position + 1) {
        vdec_Rewind(s->decoder);
        s->playedSinceGrab = 0;
        s->grabCount = 0;
    }
    // The caller gets a pointer to this buffer, not a copy; the engine keeps it, and the next grab
    // that decodes overwrites it.
    if (!s->grabBuffer && !(s->grabBuffer = allocPicture(s, 1)))
        return ERR_MEM;
    uint32_t wanted;  // pictures to count from the rewind or the seek
    if (mode == 1) {
        vdec_Rewind(s->decoder);
        resetClocks(s);
        const uint32_t target = veng_PositionToSeekTarget(s, position);
        if (vdec_Seek(s->decoder, target, s->seekByBytes) != 0)
            return ERR_SEEKRANGE;
        s->grabCount = 0;
        // Mode 1 counts from the seek: an accuracy of 3 decodes four pictures and returns the
        // last, a target of 0 decodes two.
        wanted = (target == 0 ? 1 : accuracy) + 1;
    } else {
        wanted = position + 1;
    }
    bool decoded = false;
    while (s->grabCount < wanted) {
        if (!decodeNextPicture(s, s->grabBuffer))
            return ERR_VIDEOFRAME;
        s->grabCount++;
        decoded = true;
    }
    // Runs only after a decode, because a buffer already packed would be spoilt by a second pass.
    // With 640 pixels in rows of 704, row 1 moves from pixel 704 to 640; source and destination
    // overlap, hence memmove, and going downwards leaves the unread rows intact.
    if (decoded && !s->rgbOutput)
        veng_YuvToArgb(s, s->grabBuffer, s->sourceWidth, s->sourceHeight, s->sourceWidth);
    else if (decoded && s->pitches[0] != uint32_t(s->sourceWidth) * 4)
        // The decoder wrote rows of its own pitch: packed to the width the caller reads.
        for (int32_t row = 1; row < s->sourceHeight; ++row)
            std::memmove(s->grabBuffer + int64_t(row) * s->sourceWidth,
                         s->grabBuffer + int64_t(row) * (s->pitches[0] / 4), size_t(s->sourceWidth) * 4);
    // Makes the next veng_Play rewind first.
    if (!keepPosition)
        s->decoderMoved = 1;
    *pixels = s->grabBuffer;
    *width = s->sourceWidth;
    *height = s->sourceHeight;
    *perRow = s->sourceWidth;
    return 0;
}

void veng_SetGeometry(VideoEngine *engine, DisplayRecord *display, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t smooth)
{
    VideoEngineState *s = engine->state;
    s->smooth = smooth;
    // A mere move leaves the slots valid, so only the position changes, under the lock.
    if (width == s->width && height == s->height) {
        os_LockMutex(s->geometryMutex);
        s->x = x;
        s->y = y;
        os_UnlockMutex(s->geometryMutex);
        veng_DropPendingFrames(s, display);
        return;
    }
    const bool live = running(s) && !s->paused && !s->ended;
    if (live) {
        // Held until the new slots exist, so a return added in between would have to release it.
        // It is taken before refreshMutex, the order all threads must keep.
        os_LockMutex(s->presentMutex);
        os_LockMutex(s->refreshMutex);
        os_PostSignal(s->refreshSignal);
        os_UnlockMutex(s->refreshMutex);
        os_LockMutex(s->flushAckMutex);
        // Waits in steps of 100 ms until the woken refresh thread acknowledges.
        while (os_WaitSignalTimeout(s->flushAck, s->flushAckMutex, nullptr, 100) != 0 && s->refreshThread) {
        }
        os_UnlockMutex(s->flushAckMutex);
    }
    const int32_t last = s->lastSlot;
    // The slots are about to be freed, so the last picture of an ended video is saved first.
    // s->width and s->height still hold the old size here, which is the size of that slot.
    if (running(s) && s->ended && !s->endFrame && s->slots[last].pixels) {
        const uint32_t bytes = veng_BufferBytes(s->width, s->height);
        if ((s->endFrame = static_cast<uint32_t *>(os_Alloc(bytes, 0)))) {
            std::memcpy(s->endFrame, s->slots[last].pixels, bytes);
            s->endFrameWidth = s->width;
            s->endFrameHeight = s->height;
            s->endFramePitch = s->slots[last].pitch;
        }
    }
    // The refresh thread reads the slots only under geometryMutex.
    os_LockMutex(s->geometryMutex);
    s->x = x;
    s->y = y;
    s->width = width;
    s->height = height;
    // A stopped video has no slots; veng_Play makes them at the size stored above.
    if (running(s))
        veng_AllocSlots(s);
    os_UnlockMutex(s->geometryMutex);
    if (live) {
        os_UnlockMutex(s->presentMutex);
        veng_DropPendingFrames(s, display);
        return;
    }
    if (!running(s))
        return;
    // Paused or ended: the picture kept at the pause (or the end) at the new size, shown by the
    // display's next redraw.
    const uint32_t *picture = s->paused ? s->pauseBuffer : s->endFrame;
    const int32_t pw = s->paused ? s->sourceWidth : s->endFrameWidth;
    const int32_t ph = s->paused ? s->sourceHeight : s->endFrameHeight;
    const int32_t pitch = s->paused ? s->pauseBufferPitch : s->endFramePitch;
    FrameSlot &slot = s->slots[last];
    if (picture && slot.pixels) {
        // The rows are packed to the width without slack, which fits because the slot was
        // allocated with 64 more pixels per row.
        slot.pitch = width;
        if (pw == width && ph == height)
            for (int32_t row = 0; row < height; ++row)
                std::memcpy(slot.pixels + int64_t(row) * width, picture + int64_t(row) * pitch, size_t(width) * 4);
        else
            veng_ScaleArgb(s, picture, pw, ph, pitch, slot.pixels, width, height, width, smooth);
    }
    veng_DropPendingFrames(s, display);
}

void veng_SetVolume(VideoEngine *engine, int32_t volume, int32_t)
{
    VideoEngineState *s = engine->state;
    // Stored even when there is no channel to pass it to. The channel argument is not used.
    s->volume = volume;
    if (!s->noAudio && s->audio.channel)
        snd_SetChannelVolumeWord(s->audio.channel, volume);
}

// The order of the tests matters: running() also holds for paused and ended videos, whose fixed
// positions must win over the clock.
uint32_t veng_GetPosition(VideoEngine *engine)
{
    VideoEngineState *s = engine->state;
    if (!running(s))
        return s->stoppedPosition;
    if (s->paused && s->seekedWhilePaused)
        return s->pausedSeekPosition;
    if (s->ended)
        return s->endPosition;
    const double clock = veng_Clock(s) * 1000.0;
    // A clock below zero must not reach the unsigned conversion; 12.5 seconds gives 12500.
    return clock > 0.0 ? uint32_t(clock) : 0;
}

void veng_SetLayer(VideoEngine *engine, mvLayer *layer)
{
    engine->state->layer = layer;
    // Has to change together with layer, since the display's pending list reads this word instead
    // of the pointer.
    engine->state->layerShown = layer ? 1 : 0;
}

mvLayer *veng_GetLayer(VideoEngine *engine)
{
    return engine->state->layer;
}

void veng_SetSprite(VideoEngine *engine, void *sprite)
{
    engine->state->spriteEntry = sprite;
}

void veng_RedrawFrame(VideoEngine *engine)
{
    VideoEngineState *s = engine->state;
    if (!running(s))
        return;
    // Keeps position, size and slots from changing while the picture is shown. The final 0
    // presents it at once instead of queueing it.
    os_LockMutex(s->geometryMutex);
    veng_PresentFrame(s->outputDisplay, &s->slots[s->lastSlot], s, 0);
    os_UnlockMutex(s->geometryMutex);
}
