// The video engine: a decoder (a video plug-in) turned into pictures on a display and a
// soundtrack on an audio channel by four threads, with the clocks that keep them together, and the
// main thread's control of it (open, play, stop, pause, seek, grab, resize, dump).
//
// Threads: the decoder thread reads packets into two queues; the video server decodes pictures
// into a ring of two slots; the refresh thread hands each slot to the display when it is due; the
// audio server (only with sound) feeds the decoded sound to its channel. Lock order: presentMutex
// before refreshMutex, geometryMutex before the display's pending-picture mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/snd_external.h"
#include "core/events/evt_types.h"
#include "core/os/os.h"
#include "plugins/mvp_plugin.h"

struct DisplayRecord;
struct UserTag;
struct VMState;
struct mvLayer;
struct VideoEngineState;

constexpr uint32_t VENG_AUDIOBUFFER_BYTES = 262144;
constexpr int32_t VENG_ROW_SLACK = 64;  // extra pixels at the end of every buffer row
constexpr uint64_t VENG_UNKNOWN_SIZE = ~uint64_t(0);

// The engine of one open video. kind: 0 the built-in reader, 1 the platform's own decoders,
// otherwise the PluginBase of the plug-in that opened it.
struct VideoEngine {
    VideoEngineState *state;
    uintptr_t kind;
};

struct VideoDecoder {
    PluginBase *plugin;
    void *handle;
    uint32_t kind;  // 1: the plug-in's words
};

struct QueuedPacket {
    QueuedPacket *next;
    void *packet;  // NULL: a flush marker
    uint32_t size;
    double pts;
};

struct PacketQueue {
    QueuedPacket *head, *tail;
    int32_t bytes;
    Mutex *lock;
    SignalObject *signal;  // made by the consuming thread
    uint32_t endOfStream;
    uint32_t held;  // the consumer still works on the packet it took last
};

struct FrameSlot {
    uint32_t *pixels;  // ARGB words, height rows of width + 64 pixels
    int32_t pitch;     // pixels per row
    std::atomic<double> due;
    double pts;
    uint32_t bytePos;
};

struct VideoEngineState {
    VideoDecoder *decoder;
    std::atomic<int32_t> x, y;
    int32_t sourceWidth, sourceHeight;
    int32_t width, height;
    uint32_t duration, channels, frequency;
    uint8_t *planes[3];
    uint32_t pitches[3];
    PacketQueue audioQueue, videoQueue;
    double timeBase;
    // Clocks, seconds on the veng_Now clock.
    std::atomic<double> frameTimer;
    double lastPts, lastDelay;
    std::atomic<double> videoClock, audioClock, shownPts, clockDrift;
    std::atomic<uint32_t> shownBytePos;
    FrameSlot slots[2];
    int32_t slotCount, readSlot, writeSlot;  // under slotMutex
    Mutex *slotMutex;
    SignalObject *slotFreed, *refreshSignal, *flushAck;
    uint32_t *rgbBuffer;
    WorkerThread *decoderThread, *videoServer, *refreshThread, *audioServer;
    std::atomic<int32_t> refreshPasses;
    SndVideoAudio audio;  // the soundtrack's words for the audio engine
    std::atomic<uint32_t> refreshAlive, audioStopped;
    uint32_t periodFrames, bytesPerFrame;
    void *pendingAudioPacket;
    uint32_t packetDone;
    std::atomic<int32_t> audioRead, audioFill;
    uint8_t *audioBuffer;
    std::atomic<double> skipStep;
    double skipCredit;
    DisplayRecord *outputDisplay;
    Mutex *presentMutex;
    // Pause: flags polled by the threads, acknowledgements of the video server, the refresh
    // thread and the decoder thread.
    std::atomic<uint32_t> paused, pauseRequest, resumeRequest;
    uint32_t *pauseBuffer;
    int32_t pauseBufferPitch;
    std::atomic<uint32_t> pauseAcks[3];
    uint32_t *endFrame;
    int32_t endFrameWidth, endFrameHeight, endFramePitch;
    uint32_t startPosition;
    std::atomic<uint32_t> seekTarget, seekRequest, restartStage, audioFlushStage;
    uint32_t *grabBuffer;
    std::atomic<uint32_t> presenting, endOfFile, ended;
    std::atomic<uint32_t> endPosition;
    ObjectId videoId;
    uint64_t streamSize;
    std::atomic<int32_t> lastSlot;
    Mutex *geometryMutex;
    std::atomic<uint32_t> hidden;
    uint32_t seekedWhilePaused, pausedSeekPosition, stoppedPosition;
    int32_t volume;
    uint32_t playedSinceGrab, grabCount, decoderMoved;
    TimeVal lastPresent;
    uint32_t seekByBytes;
    int32_t byteRate;
    uint32_t rgbOutput, noAudio, canSeek, smooth;
    uint32_t *yuvTemp;
    Mutex *refreshMutex, *flushAckMutex;
    int32_t scaleXCapacity, scaleYCapacity;
    int32_t *scaleXTable, *scaleYTable;
    mvLayer *layer;
    uint32_t layerShown;  // 1 while layer is set: the word the display's pending list reads
    VideoEngine *handle;
    VMState *vm;
    void *spriteEntry;
};

// The engine's clocks, seconds: the monotonic clock, and the master clock (the sound handed to
// the channel, else the picture shown).
double veng_Now();
double veng_Clock(VideoEngineState *s);

// "onvideoend" handler installed or removed: the end of a stream then posts message 8.
void veng_SetEndMessageWanted(uint32_t wanted);

// ---- Opening (veng_open.cpp) ----
// 0, or ERR_LOADVIDEO / ERR_READFILE with the file as the error's argument. tempName (size
// bytes, may be NULL) receives the name of a temporary copy made for the platform's decoders.
int32_t veng_Open(const char *file, const char *loaders, const char *adapters, UserTag *userTags, char *tempName,
                  int32_t tempSize, VideoEngine **engine, int32_t *width, int32_t *height, uint32_t *duration,
                  uint32_t *canSeek, uintptr_t *loader);
// 1 when the file opens (it is closed again), else 0.
int32_t veng_Probe(const char *file, const char *loaders, const char *adapters, UserTag *userTags);
void veng_Close(VideoEngine *engine);
// The bytes of a buffer of rows of width + 64 ARGB pixels, or 0 when it does not fit 32 bits.
uint32_t veng_BufferBytes(int32_t width, int32_t height);

// The decoder's words; an absent word answers as a decoder that cannot.
int32_t vdec_NextPacket(VideoDecoder *d, MvpVideoPacketInfo *info);
void vdec_FreePacket(VideoDecoder *d, void *packet);
int32_t vdec_DecodeVideo(VideoDecoder *d, void *packet, MvpVideoFrameInfo *info);
int32_t vdec_DecodeAudio(VideoDecoder *d, void *packet, MvpAudioFrameInfo *info);
int32_t vdec_Seek(VideoDecoder *d, uint32_t position, uint32_t byBytes);
void vdec_FlushVideo(VideoDecoder *d);
void vdec_FlushAudio(VideoDecoder *d);
// Back to the start: a byte seek to 0, then both flushes. The seek's result.
int32_t vdec_Rewind(VideoDecoder *d);

// ---- The threads and their hand-overs (veng_threads.cpp) ----
int32_t veng_QueueInit(PacketQueue *q);
// ERR_MEM loses the packet.
int32_t veng_QueuePush(PacketQueue *q, void *packet, uint32_t size, double pts);
// 1 with an item, -1 when the thread is asked to stop, -2 at the end (with stopAtEnd).
int32_t veng_QueuePop(WorkerThread *thread, PacketQueue *q, void **packet, double *pts, uint32_t stopAtEnd);
void veng_QueueFlush(VideoEngineState *s, PacketQueue *q);
void veng_QueueFree(VideoEngineState *s, PacketQueue *q);
// 1 stop requested, 2 signalled (the flag is cleared), 0 timed out.
int32_t veng_TimedWait(int32_t ms, SignalObject *signal, Mutex *mutex, WorkerThread *thread);
// The decoded picture (planes) into the slot at the shown size; swap lets an RGB picture of the
// shown size trade buffers with rgbBuffer.
void veng_StoreFrame(FrameSlot *slot, VideoEngineState *s, uint32_t swap);
// The visible part of the slot to the display: queued from a thread, at once from the main
// thread.
void veng_PresentFrame(DisplayRecord *display, FrameSlot *slot, VideoEngineState *s, uint32_t queued);
// Removes the engine's pictures still waiting on the display.
void veng_DropPendingFrames(VideoEngineState *s, DisplayRecord *display);
// Clips x, y, width, height to the display's size: the source offset and the visible size.
void veng_ClipRect(int32_t displayWidth, int32_t displayHeight, int32_t *x, int32_t *y, int32_t *width,
                   int32_t *height, int32_t *sourceX, int32_t *sourceY);
// The soundtrack's source (the audio engine calls it from the audio server).
int32_t veng_ReadAudio(VideoEngineState *s, uint8_t *buffer, uint32_t bytes, WorkerThread *thread);
void *veng_DecoderThread(void *arg);
void *veng_VideoServer(void *arg);
void *veng_RefreshThread(void *arg);
void *veng_AudioServer(void *arg);
// The display's size as pictures are clipped to it.
void veng_DisplaySize(DisplayRecord *display, int32_t *width, int32_t *height);

// ---- Control (veng_control.cpp) ----
int32_t veng_Play(VMState *vm, VideoEngine *engine, const ObjectId *videoId, DisplayRecord *display, int32_t x,
                  int32_t y, int32_t width, int32_t height, int32_t volume, uint32_t smooth, int32_t channel,
                  mvLayer *layer);
int32_t veng_Stop(VideoEngine *engine, DisplayRecord *display, uint32_t resetLayer);
void veng_Pause(VideoEngine *engine);
void veng_Resume(VideoEngine *engine);
int32_t veng_Seek(VideoEngine *engine, uint32_t position);
uint32_t veng_PositionToSeekTarget(VideoEngineState *s, uint32_t ms);
int32_t veng_GrabFrame(VideoEngine *engine, uint32_t position, uint32_t mode, uint32_t accuracy, uint32_t keepPosition,
                       uint32_t **pixels, int32_t *width, int32_t *height, int32_t *perRow);
void veng_SetGeometry(VideoEngine *engine, DisplayRecord *display, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t smooth);
// The last presented picture shown again at once (the display's redraw of a paused or ended video).
void veng_RedrawFrame(VideoEngine *engine);
void veng_SetVolume(VideoEngine *engine, int32_t volume, int32_t channel);
uint32_t veng_GetPosition(VideoEngine *engine);
int32_t veng_GetFrameCount(VideoEngine *engine);
const char *veng_GetFormatName(VideoEngine *engine);
void veng_SetLayer(VideoEngine *engine, mvLayer *layer);
mvLayer *veng_GetLayer(VideoEngine *engine);
void veng_SetSprite(VideoEngine *engine, void *sprite);
// Frees and remakes the two slots at the shown size: 0 or ERR_MEM.
int32_t veng_AllocSlots(VideoEngineState *s);
void veng_FreeSlots(VideoEngineState *s);

// ---- Dumping (veng_dump.cpp) ----
// Plays the rest of the stream as fast as it decodes into the display's window; with a base name
// every picture is saved as "<base><index>.<extension>" in the image format and the sound as
// "<base>.wav". 0 or an error code.
int32_t veng_Dump(VMState *vm, VideoEngine *engine, DisplayRecord *display, int32_t x, int32_t y, const char *baseName,
                  int32_t imageFormat, const char *extension);
// ARGB words into pixels of formats 0-12; other formats are not written.
void veng_ConvertPixels(const uint32_t *source, uint8_t *destination, int32_t width, int32_t height,
                        int32_t sourcePerRow, int32_t destinationPerRow, int32_t format);
// ARGB rows scaled into another buffer (interpolated when smooth, with the engine's tables).
void veng_ScaleArgb(VideoEngineState *s, const uint32_t *source, int32_t sw, int32_t sh, int32_t sourcePerRow,
                    uint32_t *destination, int32_t dw, int32_t dh, int32_t destinationPerRow, uint32_t smooth);
// The decoded picture (planes or ARGB) at source size into ARGB words of perRow pixels per row.
void veng_SourcePicture(VideoEngineState *s, uint32_t *destination, int32_t perRow);
// A YUV picture of the planes into ARGB words of the given size (nearest-neighbour when it differs).
void veng_YuvToArgb(VideoEngineState *s, uint32_t *destination, int32_t width, int32_t height, int32_t perRow);
