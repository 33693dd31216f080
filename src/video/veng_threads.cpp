// The running half of the video engine: the packet queues, the decoder thread, the video server
// that decodes pictures into the two-slot ring, the refresh thread that hands them to the display
// when they are due, the soundtrack's reader and its server, and the clocks that pace them.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/events/evt_queue.h"
#include "display/disp.h"
#include "display/disp_refresh.h"
#include "gfx/gfx_bitmap.h"
#include "gfx/pixel/gfx_yuv.h"
#include "gfx/transform/gfx_scale.h"
#include "video/veng.h"
#include "vm/err/err_codes.h"

namespace {

// The decoder reads ahead until either queue holds this much.
constexpr int32_t kAudioQueueLimit = 81920;
// The decoder thread tests with <=, so a queue may pass its limit by the last packet read. The
// picture limit is 16 times the sound limit, and one full queue is enough to stop reading for
// both.
constexpr int32_t kVideoQueueLimit = 1310720;

// One flag for all engines. noteEnd reads it at the moment a video ends, so a change does not
// affect an end already noted.
std::atomic<uint32_t> g_endMessageWanted{0};

// Each thread body here calls this first: it turns the start argument into the thread, enters it,
// and takes the engine from the thread's user data.
VideoEngineState *stateOf(void *arg, WorkerThread **thread)
{
    WorkerThread *t = os_ThreadFromStartArg(arg);
    os_ThreadEnter(t);
    *thread = t;
    return static_cast<VideoEngineState *>(os_GetThreadUserData(t));
}

// The sum may be out of date as soon as the lock is dropped, which is good enough for a read-ahead
// limit. The queue must already have its lock.
int32_t queueBytes(PacketQueue *q)
{
    os_LockMutex(q->lock);
    const int32_t bytes = q->bytes;
    os_UnlockMutex(q->lock);
    return bytes;
}

// Nothing queued and nothing taken that is still being worked on.
bool queueEmpty(PacketQueue *q)
{
    // noteEnd asks about both queues, and one that has no lock must not hold back the end.
    if (!q->lock)
        return true;
    os_LockMutex(q->lock);
    const bool empty = q->tail == nullptr && !q->held;
    os_UnlockMutex(q->lock);
    return empty;
}

// Sets the end mark but does not clear it; a flush or a new init does that. The signal is posted
// even without an end, so a waiting reader looks at its queue again.
void markEnd(PacketQueue *q, uint32_t endOfFile)
{
    os_LockMutex(q->lock);
    if (endOfFile)
        q->endOfStream = 1;
    if (q->signal)
        os_PostSignal(q->signal);
    os_UnlockMutex(q->lock);
}

// Takes the head; 0 when the queue stayed empty for waitMs (waitMs < 0: until something comes).
// With hold the queue counts as busy until release.
int32_t popWithin(WorkerThread *thread, PacketQueue *q, void **packet, double *pts, uint32_t stopAtEnd, int32_t waitMs,
                  uint32_t hold = 0)
{
    os_LockMutex(q->lock);
    for (;;) {
        // Packets come before the end mark and the stop request, so what is queued is handed out
        // before -2 or -1 is returned.
        if (QueuedPacket *item = q->head) {
            // Set under the same lock that unlinks the packet, so queueEmpty cannot catch a moment
            // when it is neither queued nor held.
            q->held = hold;
            q->head = item->next;
            if (!q->head)
                q->tail = nullptr;
            q->bytes -= int32_t(item->size);
            os_UnlockMutex(q->lock);
            *packet = item->packet;
            *pts = item->pts;
            // Only the list node is freed here. The packet passes to the caller, who has to give
            // it back to the decoder.
            os_Free(item);
            return 1;
        }
        if (stopAtEnd && q->endOfStream) {
            os_UnlockMutex(q->lock);
            return -2;
        }
        if (thread && os_ThreadStopRequested(thread)) {
            os_UnlockMutex(q->lock);
            return -1;
        }
        // The consumer's server creates the signal. Until then there is nothing to wait on, so
        // even an unlimited wait returns 0.
        if (!q->signal) {
            os_UnlockMutex(q->lock);
            return 0;
        }
        // The stop request posts the signal too; the bound only guards a post that raced it.
        const int32_t ms = waitMs < 0 ? 50 : waitMs;
        if (os_WaitSignalTimeout(q->signal, q->lock, thread, ms) != 0 && waitMs >= 0) {
            os_UnlockMutex(q->lock);
            return 0;
        }
        // After one wake-up the next wait gets 0 ms, so posts that bring no packet, such as those
        // of markEnd, do not start the full wait again.
        if (waitMs >= 0)
            waitMs = 0;
    }
}

// Ends the hold that popWithin set; from then on queueEmpty looks at the list alone.
void release(PacketQueue *q)
{
    os_LockMutex(q->lock);
    q->held = 0;
    os_UnlockMutex(q->lock);
}

// The time passed in must come from the monotonic clock too, as lastPresent does.
double elapsedSince(const TimeVal &then)
{
    return veng_Now() - (double(then.sec) + double(then.usec) / 1000000.0);
}

}  // namespace

// Seconds on the monotonic clock: 12 s and 500000 us give 12.5. The value is good for differences
// and due times, not for the time of day.
double veng_Now()
{
    TimeVal now{};
    os_GetMonotonicClock(&now);
    return double(now.sec) + double(now.usec) / 1000000.0;
}

// With sound, audioClock stands at the end of the decoded buffer, so the bytes not yet read are
// taken off as time. At 44100 Hz stereo a second is 176400 bytes, and 17640 bytes waiting put the
// clock 0.1 s back.
double veng_Clock(VideoEngineState *s)
{
    if (!s->noAudio) {
        const double perSecond = double(s->channels) * double(s->frequency) * 2.0;
        const double waiting = double(s->audioFill.load() - s->audioRead.load());
        return s->audioClock.load() - (perSecond > 0 ? waiting / perSecond : 0.0);
    }
    if (s->paused)
        return s->shownPts;
    // presentDue sets clockDrift to the picture's pts minus the time of showing, so this sum
    // starts at that pts and runs on with real time.
    return s->clockDrift + veng_Now();
}

void veng_SetEndMessageWanted(uint32_t wanted)
{
    g_endMessageWanted = wanted ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Packet queues

int32_t veng_QueueInit(PacketQueue *q)
{
    // The list is dropped without being freed, so a queue in use must be flushed first. An
    // existing lock is kept, which means q->lock has to be null or a valid mutex on entry.
    q->head = q->tail = nullptr;
    q->bytes = 0;
    q->signal = nullptr;
    q->endOfStream = 0;
    q->held = 0;
    if (!q->lock)
        q->lock = os_CreateMutex();
    return q->lock ? 0 : ERR_SEMAPHORE;
}

// On success the queue owns the packet; on ERR_MEM it stays with the caller. A null packet of size
// 0 is the marker that tells a server to flush its decoder after a seek.
int32_t veng_QueuePush(PacketQueue *q, void *packet, uint32_t size, double pts)
{
    auto *item = static_cast<QueuedPacket *>(os_Alloc(sizeof(QueuedPacket), 1));
    if (!item)
        return ERR_MEM;
    item->packet = packet;
    item->size = size;
    item->pts = pts;
    os_LockMutex(q->lock);
    if (q->tail)
        q->tail->next = item;
    else
        q->head = item;
    q->tail = item;
    q->bytes += int32_t(size);
    if (q->signal)
        os_PostSignal(q->signal);
    os_UnlockMutex(q->lock);
    return 0;
}

// Waits without a limit and does not mark the queue as held, so a packet taken this way no longer
// counts in queueEmpty.
int32_t veng_QueuePop(WorkerThread *thread, PacketQueue *q, void **packet, double *pts, uint32_t stopAtEnd)
{
    return popWithin(thread, q, packet, pts, stopAtEnd, -1);
}

void veng_QueueFlush(VideoEngineState *s, PacketQueue *q)
{
    if (!q->lock)
        return;
    os_LockMutex(q->lock);
    // The whole list is detached under the lock and freed after it, so other threads are not kept
    // waiting while the decoder frees packets. A packet already taken stays held.
    QueuedPacket *item = q->head;
    q->head = q->tail = nullptr;
    q->bytes = 0;
    // After a seek back from the end more packets follow, so the old end mark must not reach the
    // readers.
    q->endOfStream = 0;
    os_UnlockMutex(q->lock);
    while (item) {
        QueuedPacket *next = item->next;
        vdec_FreePacket(s->decoder, item->packet);
        os_Free(item);
        item = next;
    }
}

// No thread may still use the queue, as its lock goes away. The null lock lets a later flush
// return at once and makes queueEmpty report true.
void veng_QueueFree(VideoEngineState *s, PacketQueue *q)
{
    veng_QueueFlush(s, q);
    if (q->lock)
        os_FreeMutex(q->lock);
    q->lock = nullptr;
}

// Returns 0 when the time ran out, 1 for a stop request and 2 for the signal. The stop is tested
// before and after the wait, so it wins when both arrive together.
int32_t veng_TimedWait(int32_t ms, SignalObject *signal, Mutex *mutex, WorkerThread *thread)
{
    os_LockMutex(mutex);
    int32_t result = 0;
    if (thread && os_ThreadStopRequested(thread))
        result = 1;
    else if (os_WaitSignalTimeout(signal, mutex, thread, ms) == 0)
        result = 2;
    if (thread && os_ThreadStopRequested(thread))
        result = 1;
    os_UnlockMutex(mutex);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Pictures

void veng_YuvToArgb(VideoEngineState *s, uint32_t *destination, int32_t width, int32_t height, int32_t perRow)
{
    const int32_t strides[3] = {int32_t(s->pitches[0]), int32_t(s->pitches[1]), int32_t(s->pitches[2])};
    YuvJob job{};
    job.planes = s->planes;
    job.strides = strides;
    job.destination = reinterpret_cast<uint8_t *>(destination);
    job.sourceWidth = s->sourceWidth;
    job.sourceHeight = s->sourceHeight;
    job.destinationWidth = width;
    job.destinationHeight = height;
    job.destinationPerRow = perRow;
    job.format = PIXFMT_NATIVE;
    job.bytesPerPixel = 4;
    // At source size the plain converter is enough; any other size is scaled during the
    // conversion, without the smoothing of veng_ScaleArgb.
    if (width == s->sourceWidth && height == s->sourceHeight)
        gfx_YuvToRgb(&job);
    else
        gfx_YuvToRgbScaled(&job);
}

// The row lengths are in pixels, not bytes, and may be longer than the picture is wide.
void veng_ScaleArgb(VideoEngineState *s, const uint32_t *source, int32_t sw, int32_t sh, int32_t sourcePerRow,
                    uint32_t *destination, int32_t dw, int32_t dh, int32_t destinationPerRow, uint32_t smooth)
{
    ScaleJob job{};
    job.pixelSource = reinterpret_cast<const uint8_t *>(source);
    job.pixelDestination = reinterpret_cast<uint8_t *>(destination);
    job.sourceWidth = sw;
    job.sourceHeight = sh;
    job.destinationWidth = dw;
    job.destinationHeight = dh;
    job.pixelSourcePerRow = sourcePerRow;
    job.pixelDestinationPerRow = destinationPerRow;
    job.format = PIXFMT_NATIVE;
    job.bytesPerPixel = 4;
    if (smooth) {
        // The tables stay with the engine for the next picture. If they cannot be had, the picture
        // is scaled without smoothing instead of being lost.
        if (gfx_EnsureScaleTables(dw, dh, &s->scaleXCapacity, &s->scaleYCapacity, &s->scaleXTable,
                                  &s->scaleYTable) != 0)
            smooth = 0;
        job.xTable = s->scaleXTable;
        job.yTable = s->scaleYTable;
    }
    job.smooth = smooth;
    gfx_ScaleRows(&job);
}

void veng_SourcePicture(VideoEngineState *s, uint32_t *destination, int32_t perRow)
{
    if (s->rgbOutput) {
        // The decoder's pitch is in bytes, while perRow counts pixels. The rows are copied one by
        // one because the two lengths may differ.
        const int32_t sourcePerRow = int32_t(s->pitches[0] / 4);
        for (int32_t row = 0; row < s->sourceHeight; ++row)
            std::memcpy(destination + int64_t(row) * perRow,
                        reinterpret_cast<const uint32_t *>(s->planes[0]) + int64_t(row) * sourcePerRow,
                        size_t(s->sourceWidth) * 4);
    } else {
        veng_YuvToArgb(s, destination, s->sourceWidth, s->sourceHeight, perRow);
    }
}

// Brings the decoded picture to the size of the engine's rectangle and leaves it in the slot.
// Readers must use slot->pitch, in pixels, because it differs between the paths below.
void veng_StoreFrame(FrameSlot *slot, VideoEngineState *s, uint32_t swap)
{
    const bool sameSize = s->width == s->sourceWidth && s->height == s->sourceHeight;
    if (s->rgbOutput) {
        const int32_t sourcePerRow = int32_t(s->pitches[0] / 4);
        // Swapping the pointers spares a copy: the slot keeps the decoded pixels and its old
        // memory takes the next picture. Both buffers therefore need room for rows with the slack.
        // The test on planes[0] makes sure the picture really lies in rgbBuffer.
        if (sameSize && swap && s->planes[0] == reinterpret_cast<uint8_t *>(s->rgbBuffer)) {
            std::swap(slot->pixels, s->rgbBuffer);
            slot->pitch = sourcePerRow;
        } else {
            slot->pitch = s->width + VENG_ROW_SLACK;
            veng_ScaleArgb(s, reinterpret_cast<const uint32_t *>(s->planes[0]), s->sourceWidth, s->sourceHeight,
                      sourcePerRow, slot->pixels, s->width, s->height, slot->pitch, s->smooth);
        }
        return;
    }
    slot->pitch = s->width;
    if (sameSize || !s->smooth) {
        veng_YuvToArgb(s, slot->pixels, s->width, s->height, slot->pitch);
        return;
    }
    // Smooth scaling needs ARGB input, so the picture is first converted at source size into this
    // buffer, which is kept for later pictures. Without memory for it, the unsmoothed conversion
    // steps in.
    if (!s->yuvTemp) {
        s->yuvTemp = static_cast<uint32_t *>(os_Alloc(uint32_t(s->sourceWidth) * uint32_t(s->sourceHeight) * 4, 0));
        if (!s->yuvTemp) {
            veng_YuvToArgb(s, slot->pixels, s->width, s->height, slot->pitch);
            return;
        }
    }
    veng_YuvToArgb(s, s->yuvTemp, s->sourceWidth, s->sourceHeight, s->sourceWidth);
    veng_ScaleArgb(s, s->yuvTemp, s->sourceWidth, s->sourceHeight, s->sourceWidth, slot->pixels, s->width, s->height,
              slot->pitch, 1);
}

void veng_DisplaySize(DisplayRecord *display, int32_t *width, int32_t *height)
{
    *width = display->input.width - display->marginLeft - display->marginRight;
    *height = display->input.height - display->marginTop - display->marginBottom;
}

// Cuts the rectangle to the display and tells how far into the picture the visible part starts. On
// a display 100 wide, x = -30 and width = 200 give sourceX = 30, x = 0 and width 170, then 100.
// Fully outside, the size becomes zero or negative, which the caller must check.
void veng_ClipRect(int32_t displayWidth, int32_t displayHeight, int32_t *x, int32_t *y, int32_t *width,
                   int32_t *height, int32_t *sourceX, int32_t *sourceY)
{
    *sourceX = *sourceY = 0;
    if (*x < 0) {
        *sourceX = -*x;
        *width += *x;
        *x = 0;
    }
    if (*y < 0) {
        *sourceY = -*y;
        *height += *y;
        *y = 0;
    }
    *width = std::min(*width, displayWidth - *x);
    *height = std::min(*height, displayHeight - *y);
}

// Copies a slot into a new bitmap and either draws it at once or queues it for the main loop. A
// layer gets the picture at source size and unclipped; otherwise it is placed and clipped on the
// display.
void veng_PresentFrame(DisplayRecord *display, FrameSlot *slot, VideoEngineState *s, uint32_t queued)
{
    if (s->hidden || !display || !slot->pixels)
        return;
    int32_t x = 0, y = 0, width = s->sourceWidth, height = s->sourceHeight, sx = 0, sy = 0;
    if (!s->layer) {
        int32_t dw, dh;
        veng_DisplaySize(display, &dw, &dh);
        x = s->x;
        y = s->y;
        width = s->width;
        height = s->height;
        veng_ClipRect(dw, dh, &x, &y, &width, &height, &sx, &sy);
    }
    if (width <= 0 || height <= 0)
        return;
    EngineBitmap *bitmap = gfx_AllocPixelBitmap(width, height, 0, nullptr);
    if (!bitmap)
        return;
    PixelAccess access{};
    if (!gfx_BeginPixelAccess(bitmap, 0, &access)) {
        gfx_FreePixelBitmap(bitmap);
        return;
    }
    // Starts at the first visible pixel: with sy = 10, a pitch of 640 and sx = 30 that is pixel
    // 6430 of the slot.
    veng_ConvertPixels(slot->pixels + int64_t(sy) * slot->pitch + sx, access.pixels, width, height, slot->pitch,
                       access.pixelsPerRow, access.format);
    gfx_EndPixelAccess(&access);
    // Drawing directly leaves nobody else holding the bitmap, so it is freed here. A queued bitmap
    // goes to the display together with its node.
    if (!queued && !s->layer) {
        disp_RefreshRectAlpha(bitmap, 0, 0, display, x, y, width, height);
        gfx_FreePixelBitmap(bitmap);
        return;
    }
    auto *node = static_cast<PendingRefresh *>(os_Alloc(sizeof(PendingRefresh), 1));
    if (!node) {
        gfx_FreePixelBitmap(bitmap);
        return;
    }
    node->video = s;
    node->target = &s->spriteEntry;
    node->frame = bitmap;
    node->x = x;
    node->y = y;
    node->width = width;
    node->height = height;
    node->layerData = s->layer ? &s->layerShown : nullptr;
    // The display replaces an older picture of this engine and wakes the main loop.
    disp_QueuePendingRefresh(display, node);
    sched_yield();
}

void veng_DropPendingFrames(VideoEngineState *s, DisplayRecord *display)
{
    if (!display)
        return;
    // The nodes are moved to a local list under the lock and freed afterwards, which keeps the
    // lock short. The other engines' pictures stay queued.
    ListHeader dropped;
    util_NewList(&dropped);
    os_LockMutex(&display->pendingRefreshLock);
    for (ListNode *n = util_FirstNode(&display->pendingRefresh); n;) {
        // Fetched first, because moving the node to the other list changes its links.
        ListNode *next = util_NextNode(n);
        if (reinterpret_cast<PendingRefresh *>(n)->video == s) {
            util_Remove(n);
            util_AddTail(&dropped, n);
        }
        n = next;
    }
    os_UnlockMutex(&display->pendingRefreshLock);
    while (ListNode *n = util_RemHead(&dropped)) {
        auto *p = reinterpret_cast<PendingRefresh *>(n);
        if (p->frame)
            gfx_FreePixelBitmap(p->frame);
        os_Free(p);
    }
}

// ---------------------------------------------------------------------------------------------
// The decoder thread

void *veng_DecoderThread(void *arg)
{
    WorkerThread *t;
    VideoEngineState *s = stateOf(arg, &t);
    os_ThreadStarted(t);
    const bool sound = !s->noAudio;
    while (!os_ThreadStopRequested(t)) {
        // A seek asked for during a pause is left alone by this thread until the pause is over.
        if (s->seekRequest && !s->paused) {
            vdec_Seek(s->decoder, s->seekTarget, s->seekByBytes);
            if (sound) {
                // The order matters: seek, empty the queue, then push the null marker. The server
                // thus flushes its decoder before it meets the first packet from the new position,
                // and no old packet lies behind the marker.
                veng_QueueFlush(s, &s->audioQueue);
                veng_QueuePush(&s->audioQueue, nullptr, 0, 0.0);
            }
            veng_QueueFlush(s, &s->videoQueue);
            veng_QueuePush(&s->videoQueue, nullptr, 0, 0.0);
            s->endOfFile = 0;
            // Cleared last, so whoever sees the request gone also finds the queues renewed and the
            // end mark reset.
            s->seekRequest = 0;
        }
        const bool room = (!sound || queueBytes(&s->audioQueue) <= kAudioQueueLimit) &&
                          queueBytes(&s->videoQueue) <= kVideoQueueLimit;
        if (room && !s->endOfFile && !s->paused) {
            MvpVideoPacketInfo info;
            const int32_t r = vdec_NextPacket(s->decoder, &info);
            // -1 is the end of the file, and reading stops until a seek clears endOfFile. Other
            // negative results are tried again.
            if (r == -1) {
                s->endOfFile = 1;
            } else if (r < 0) {
                // Nothing now: ask again a moment later.
                os_Delay(1);
            } else if (info.stream != 0) {
                // Stream 0 is the picture. Packets of other streams arrive even when no sound is
                // played, and then have to be given back at once.
                if (sound)
                    veng_QueuePush(&s->audioQueue, info.packet, info.size, info.pts);
                else
                    vdec_FreePacket(s->decoder, info.packet);
            } else {
                if (veng_QueuePush(&s->videoQueue, info.packet, info.size, info.pts) != 0)
                    vdec_FreePacket(s->decoder, info.packet);
            }
            continue;
        }
        // Reached when there is nothing to read now: a full queue, the end, or a pause. The end
        // mark is repeated on each such pass.
        if (sound)
            markEnd(&s->audioQueue, s->endOfFile);
        markEnd(&s->videoQueue, s->endOfFile);
        // Set between two reads, so the acknowledgement means this thread has stopped fetching
        // packets for the pause. Index 0 belongs to the video server and 1 to the refresh thread.
        if (s->paused)
            s->pauseAcks[2] = 1;
        os_Delay(10);
    }
    os_WaitThreadRelease(t);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The video server

namespace {

// The picture shown at a pause that no further picture follows (the end of the stream, or a
// stream that stalls): the last stored slot, brought back to source size.
void pauseWithoutPicture(VideoEngineState *s)
{
    os_LockMutex(s->slotMutex);
    // With pictures in the ring, the newest is the slot before writeSlot: writeSlot 0 gives slot
    // 1. With an empty ring, the one last shown is taken.
    const int32_t index = s->slotCount > 0 ? (s->writeSlot + 1) % 2 : s->lastSlot.load();
    os_UnlockMutex(s->slotMutex);
    FrameSlot &slot = s->slots[index];
    if (s->pauseBuffer && slot.pixels)
        veng_ScaleArgb(s, slot.pixels, s->width, s->height, slot.pitch, s->pauseBuffer, s->sourceWidth, s->sourceHeight,
                  s->pauseBufferPitch, 0);
    s->pauseRequest = 0;
    s->paused = 1;
}

// Waits until at most keep slots are taken; false when the thread is asked to stop.
bool waitForSlots(VideoEngineState *s, WorkerThread *t, int32_t keep)
{
    // Call with slotMutex held, since slotCount is tested under it. The wait is cut into 20 ms
    // pieces so that a stop request is noticed even without a post.
    while (s->slotCount > keep) {
        if (os_ThreadStopRequested(t))
            return false;
        os_WaitSignalTimeout(s->slotFreed, s->slotMutex, t, 20);
    }
    return !os_ThreadStopRequested(t);
}

}  // namespace

void *veng_VideoServer(void *arg)
{
    WorkerThread *t;
    VideoEngineState *s = stateOf(arg, &t);
    // The decoder thread may already be pushing and reads the signal under this lock, so it is set
    // under the lock too.
    os_LockMutex(s->videoQueue.lock);
    s->videoQueue.signal = os_CreateSignal();
    os_UnlockMutex(s->videoQueue.lock);
    s->slotFreed = os_CreateSignal();
    if (!s->videoQueue.signal || !s->slotFreed) {
        os_SetThreadResult(t, 1, ERR_THREAD);
        os_WaitThreadRelease(t);
        return nullptr;
    }
    os_ThreadStarted(t);
    for (;;) {
        while (s->paused) {
            s->pauseAcks[0] = 1;
            if (os_ThreadStopRequested(t))
                goto done;
            os_Delay(10);
        }
        s->resumeRequest = 0;
        void *packet = nullptr;
        double queuedPts = 0.0;
        // The end of the stream is not told while a picture is still on its way to the ring:
        // the packet taken counts as queued until the next one is asked for.
        release(&s->videoQueue);
        // The short wait lets the loop come back to a pause request when no packets arrive.
        const int32_t got = popWithin(t, &s->videoQueue, &packet, &queuedPts, 0, 10, 1);
        if (got < 0)
            break;
        if (got == 0) {
            // No picture is coming now: a pause asked meanwhile is acknowledged all the same.
            if (s->pauseRequest)
                pauseWithoutPicture(s);
            continue;
        }
        if (!packet) {
            vdec_FlushVideo(s->decoder);
            os_LockMutex(s->slotMutex);
            // A due time of 0 has already passed, so the refresh thread takes the old pictures out
            // quickly, and the wait below ends when the ring is empty.
            s->slots[0].due = 0.0;
            s->slots[1].due = 0.0;
            const bool alive = waitForSlots(s, t, 0);
            s->shownBytePos = uint32_t(-1);
            os_UnlockMutex(s->slotMutex);
            if (!alive)
                break;
            s->lastDelay = 0.0;
            // The far-off value makes the first delay after a seek implausible: a stamp of 5.0
            // gives 10005, so lastDelay, now 0, is used and the picture is due at once.
            s->lastPts = -10000.0;
            s->skipCredit = 0.0;
            s->skipStep = 1.0;
            // Stage 2 waits for the first new picture, storing it makes this 3, and showing it
            // makes it 0.
            s->restartStage = 2;
            s->frameTimer = veng_Now();
            continue;
        }
        if (s->rgbOutput) {
            // Set again for each packet, because veng_StoreFrame may have swapped rgbBuffer with a
            // slot.
            s->planes[0] = reinterpret_cast<uint8_t *>(s->rgbBuffer);
            s->pitches[0] = uint32_t(s->sourceWidth + VENG_ROW_SLACK) * 4;
        }
        MvpVideoFrameInfo frame{s->planes, s->pitches, 0, 0, -1.0, -1.0};
        if (vdec_DecodeVideo(s->decoder, packet, &frame) != 0) {
            vdec_FreePacket(s->decoder, packet);
            continue;
        }
        // -1.0 means that the stamp is absent. When pts and dts are both missing, 0.0 is replaced
        // below by videoClock, the time foreseen for this picture.
        double stamp = frame.pts != -1.0 ? frame.pts : frame.dts != -1.0 ? frame.dts : 0.0;
        s->skipCredit += 1.0;
        // Skips pictures evenly when showing falls behind. With skipStep 1.25 a credit of 1.0 is
        // skipped, the next reaches 2.0 and is stored, leaving 0.75, then 0.5, 0.25 and 0: one
        // picture in five is left out. It has been decoded by then, as later pictures may build on
        // it.
        if (s->skipCredit < s->skipStep) {
            vdec_FreePacket(s->decoder, packet);
            continue;
        }
        s->skipCredit -= std::max(s->skipStep.load(), 1.0);
        // Held until the picture is in the ring with its due time, so a thread that takes this
        // mutex does not meet a half stored picture.
        os_LockMutex(s->presentMutex);
        if (stamp == 0.0)
            stamp = s->videoClock;
        // The time foreseen for the next picture. With timeBase 0.04 and repeat 1 it lies 0.06 s
        // after this one.
        s->videoClock = stamp + s->timeBase + frame.repeat * s->timeBase * 0.5;
        os_LockMutex(s->slotMutex);
        // A full ring with nothing being shown means decoding is ahead, so skipping is eased by 5
        // percent, down to 0.95 at the least. presentDue raises it by 5 percent for each late
        // picture.
        if (s->slotCount > 1 && !s->presenting)
            s->skipStep = std::max(s->skipStep * 0.95, 0.95);
        const bool alive = waitForSlots(s, t, 1);
        const int32_t index = s->writeSlot;
        os_UnlockMutex(s->slotMutex);
        if (!alive) {
            os_UnlockMutex(s->presentMutex);
            vdec_FreePacket(s->decoder, packet);
            break;
        }
        FrameSlot &slot = s->slots[index];
        // The picture in hand becomes the pause picture, at source size. It still goes into the
        // ring below, so the refresh thread shows it too.
        if (s->pauseRequest && s->pauseBuffer) {
            veng_SourcePicture(s, s->pauseBuffer, s->pauseBufferPitch);
            s->pauseRequest = 0;
            s->paused = 1;
        }
        veng_StoreFrame(&slot, s, 1);
        slot.pts = stamp;
        slot.bytePos = frame.bytePos;
        double delay = stamp - s->lastPts;
        // A step backwards, a standstill or a jump of 10 s or more is no usable distance between
        // pictures, so the last good one is repeated.
        if (delay <= 0.0 || delay >= 10.0)
            delay = s->lastDelay;
        else
            s->lastDelay = delay;
        s->lastPts = stamp;
        if (!s->noAudio) {
            const double reference = s->paused ? s->shownPts.load() : s->clockDrift + veng_Now();
            const double diff = reference - veng_Clock(s);
            // Sound leads and the pictures follow. With a delay of 0.04, pictures 0.1 s behind the
            // sound get delay 0, and pictures 0.1 s ahead get 0.08. Smaller differences than the
            // delay (at least 0.01) are left alone, and so are those of 10 s or more.
            if (std::fabs(diff) < 10.0) {
                const double threshold = std::max(delay, 0.01);
                if (diff <= -threshold)
                    delay = 0.0;
                else if (diff >= threshold)
                    delay = 2.0 * delay;
            }
        }
        // Due times add up from one another instead of starting from the present moment, so the
        // time spent decoding does not stretch the pace.
        s->frameTimer = s->frameTimer + delay;
        slot.due = s->frameTimer.load();
        os_LockMutex(s->slotMutex);
        // The slot is counted only after its pixels, pts and due time are complete, because the
        // refresh thread reads any slot that is counted.
        s->writeSlot = (s->writeSlot + 1) % 2;
        s->slotCount++;
        os_UnlockMutex(s->slotMutex);
        uint32_t stage = 2;
        s->restartStage.compare_exchange_strong(stage, 3);
        os_UnlockMutex(s->presentMutex);
        sched_yield();
        vdec_FreePacket(s->decoder, packet);
    }
done:
    os_WaitThreadRelease(t);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The refresh thread

namespace {

// Shows or drops the oldest picture. Its slot can be read without slotMutex because it stays
// counted until the end, and the server does not write into a counted slot.
void presentDue(VideoEngineState *s, double now)
{
    os_LockMutex(s->slotMutex);
    const int32_t index = s->readSlot;
    const bool two = s->slotCount == 2;
    os_UnlockMutex(s->slotMutex);
    FrameSlot &slot = s->slots[index];
    s->shownPts = slot.pts;
    s->presenting = 1;
    s->shownBytePos = slot.bytePos;
    s->clockDrift = slot.pts - now;
    uint32_t stage = 3;
    s->restartStage.compare_exchange_strong(stage, 0);
    // When the next picture comes due. With one picture in the ring it is foreseen from
    // videoClock: due 100.00, pts 5.00 and videoClock 5.04 give 100.04.
    const double next = two ? s->slots[(index + 1) % 2].due.load() : slot.due + s->videoClock - slot.pts;
    bool drop = false;
    // Past that time this picture is late. It is dropped if its successor is already waiting or
    // the delay exceeds half a second.
    if (now > next) {
        s->skipStep = s->skipStep * 1.05;
        // A late picture is still shown when nothing was shown for a whole second.
        drop = (two || now - next > 0.5) && elapsedSince(s->lastPresent) < 1.0;
    }
    if (!drop) {
        os_GetMonotonicClock(&s->lastPresent);
        os_LockMutex(s->geometryMutex);
        veng_PresentFrame(s->outputDisplay, &slot, s, 1);
        os_UnlockMutex(s->geometryMutex);
        // pauseWithoutPicture falls back on this slot when the ring is empty.
        s->lastSlot = index;
    }
    os_LockMutex(s->slotMutex);
    // Given back only now that the picture has been copied out; the post wakes a server waiting
    // for room.
    s->readSlot = (s->readSlot + 1) % 2;
    s->slotCount--;
    os_PostSignal(s->slotFreed);
    os_UnlockMutex(s->slotMutex);
    s->presenting = 0;
}

void noteEnd(VideoEngineState *s)
{
    // The caller has found the ring empty, so with both queues empty and the file read to its end
    // nothing is left to show. The ended flag keeps the message from being sent twice.
    if (!s->endOfFile || s->ended || !queueEmpty(&s->videoQueue) || !queueEmpty(&s->audioQueue))
        return;
    if (g_endMessageWanted)
        evt_PostThreadMessage(TMSG_VIDEOEND, &s->videoId, 0, 0, 0, 1);
    // Kept in milliseconds: a clock of 12.5 gives 12500, and a negative clock counts as 0. It is
    // stored before ended is set, so a thread that sees the flag finds the position ready.
    s->endPosition = uint32_t(std::max(veng_Clock(s), 0.0) * 1000.0);
    s->ended = 1;
}

}  // namespace

void *veng_RefreshThread(void *arg)
{
    WorkerThread *t;
    VideoEngineState *s = stateOf(arg, &t);
    s->refreshSignal = os_CreateSignal();
    if (!s->refreshSignal) {
        os_SetThreadResult(t, 1, ERR_THREAD);
        os_WaitThreadRelease(t);
        return nullptr;
    }
    s->refreshAlive = 1;
    os_ThreadStarted(t);
    os_GetMonotonicClock(&s->lastPresent);
    for (;;) {
        os_LockMutex(s->slotMutex);
        const int32_t count = s->slotCount;
        const double due = s->slots[s->readSlot].due;
        os_UnlockMutex(s->slotMutex);
        int32_t result;
        if (count > 0) {
            const double now = veng_Now();
            if (now >= due) {
                presentDue(s, now);
                continue;
            }
            const int32_t ms = int32_t((due - now) * 1000.0);
            // Less than a millisecond is left, for example 0.0004 s, so the loop looks at the
            // clock again instead of waiting too long.
            if (ms == 0)
                continue;
            result = veng_TimedWait(ms, s->refreshSignal, s->refreshMutex, t);
        } else {
            noteEnd(s);
            // Acknowledged after the video server has done so and with the ring empty, so no
            // picture of the ring is still to be shown.
            if (s->pauseAcks[0])
                s->pauseAcks[1] = 1;
            result = veng_TimedWait(1, s->refreshSignal, s->refreshMutex, t);
        }
        if (s->refreshPasses < 10)
            s->refreshPasses++;
        if (result == 1)
            break;
        if (result == 2) {
            // A resize: the ring is emptied for the new size and its caller told.
            os_LockMutex(s->slotMutex);
            // Count and both positions go back together under the mutex, and the post wakes a
            // server that waits for a slot.
            s->slotCount = s->readSlot = s->writeSlot = 0;
            os_PostSignal(s->slotFreed);
            os_UnlockMutex(s->slotMutex);
            os_LockMutex(s->flushAckMutex);
            os_PostSignal(s->flushAck);
            os_UnlockMutex(s->flushAckMutex);
        }
    }
    os_WaitThreadRelease(t);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sound

namespace {

// Decodes the next piece of the pending packet into audioBuffer, which must have been read out, as
// it is overwritten. A packet may need several calls; it is freed when the decoder reports it
// finished.
void decodeAudio(VideoEngineState *s)
{
    MvpAudioFrameInfo info{s->audioBuffer, VENG_AUDIOBUFFER_BYTES, 0, s->packetDone};
    vdec_DecodeAudio(s->decoder, s->pendingAudioPacket, &info);
    if (info.finished) {
        vdec_FreePacket(s->decoder, s->pendingAudioPacket);
        s->pendingAudioPacket = nullptr;
        s->packetDone = 1;
    }
    const uint32_t n = std::min(info.produced, VENG_AUDIOBUFFER_BYTES);
    const double perSecond = double(s->channels) * double(s->frequency) * 2.0;
    s->audioRead = 0;
    s->audioFill = int32_t(n);
    // Moves the clock to the end of the new data, which is what veng_Clock counts back from. At
    // 44100 Hz stereo, 17640 bytes add 0.1 s.
    if (perSecond > 0)
        s->audioClock = s->audioClock + double(n) / perSecond;
}

// Fills one buffer at most, so a larger request takes several rounds of the reading loop.
// audioClock does not move, as silence is no part of the soundtrack.
void silence(VideoEngineState *s, uint32_t wanted)
{
    const uint32_t n = std::min(wanted, VENG_AUDIOBUFFER_BYTES);
    std::memset(s->audioBuffer, 0, n);
    s->audioRead = 0;
    s->audioFill = int32_t(n);
}

// The feeder learns of the end through the stop flag; the return value stays 0.
int32_t readAudioHook(SndVideoAudio *video, void *buffer, uint32_t bytes, uint32_t *stop)
{
    auto *s = static_cast<VideoEngineState *>(video->engine);
    if (veng_ReadAudio(s, static_cast<uint8_t *>(buffer), bytes, s->audioServer) < 0)
        *stop = 1;
    return 0;
}

}  // namespace

// Each round either copies what audioBuffer holds or refills it by decoding, from the queue or
// with silence, until the request is met in full. Returns -1 only when the thread is asked to
// stop.
int32_t veng_ReadAudio(VideoEngineState *s, uint8_t *buffer, uint32_t bytes, WorkerThread *thread)
{
    uint32_t done = 0;
    while (done < bytes) {
        const int32_t read = s->audioRead, fill = s->audioFill;
        if (read < fill) {
            const uint32_t n = std::min(uint32_t(fill - read), bytes - done);
            std::memcpy(buffer + done, s->audioBuffer + read, n);
            s->audioRead = read + int32_t(n);
            done += n;
            uint32_t stage = 2;
            // The first bytes copied after a seek's flush bring the stage from 2 back to 0.
            s->audioFlushStage.compare_exchange_strong(stage, 0);
            continue;
        }
        // Paused, the decoder belongs to the main thread (a seek while paused decodes there).
        if (s->paused) {
            silence(s, bytes - done);
            continue;
        }
        // The rest of a packet is decoded before the next one is taken, since pendingAudioPacket
        // has room for one.
        if (s->pendingAudioPacket && !s->packetDone) {
            decodeAudio(s);
            continue;
        }
        void *packet = nullptr;
        double pts = -1.0;
        const int32_t got = veng_QueuePop(thread, &s->audioQueue, &packet, &pts, 1);
        if (got == -1)
            return -1;
        // The soundtrack is over, but the caller still gets a full buffer, padded with silence.
        if (got == -2) {
            silence(s, bytes - done);
            continue;
        }
        if (!packet) {
            vdec_FlushAudio(s->decoder);
            s->audioFlushStage = 2;
            continue;
        }
        s->pendingAudioPacket = packet;
        s->packetDone = 0;
        // Without a stamp the clock runs on from the bytes already decoded.
        if (pts != -1.0)
            s->audioClock = pts;
        decodeAudio(s);
    }
    return 0;
}

void *veng_AudioServer(void *arg)
{
    WorkerThread *t;
    VideoEngineState *s = stateOf(arg, &t);
    os_LockMutex(s->audioQueue.lock);
    s->audioQueue.signal = os_CreateSignal();
    os_UnlockMutex(s->audioQueue.lock);
    if (!s->audioQueue.signal || !s->audio.ring) {
        os_SetThreadResult(t, 1, ERR_THREAD);
        os_WaitThreadRelease(t);
        return nullptr;
    }
    // The hook and the feeder thread are set before the loop, because feeding the stream draws its
    // data through them.
    s->audio.readAudio = readAudioHook;
    s->audio.ring->feederThread = t;
    os_ThreadStarted(t);
    for (;;) {
        const int32_t code = snd_FeedExternalStream(t, s->audio.ring, &s->audio);
        if (code < 0)
            break;
        if (code > 0)
            os_Delay(1);
        // noteEnd sets ended on the refresh thread, but the stream is stopped here, on the thread
        // that feeds it, and audioStopped keeps that to one time. The loop itself goes on until
        // the feeder returns a negative code.
        if (s->ended && !s->audioStopped) {
            snd_StopExternalStream(&s->audio, 0);
            s->audioStopped = 1;
        }
    }
    os_WaitThreadRelease(t);
    return nullptr;
}
