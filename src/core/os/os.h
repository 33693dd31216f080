// The layer between the player and the operating system: memory, threads, mutexes, signal
// objects, clocks, folders, the console and printing. A port replaces this layer only; plug-ins
// call most of these functions, so argument order and results are fixed.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Memory

// New memory, zero-filled when zero is non-zero; NULL for size 0 or when none is left.
void *os_Alloc(uint32_t size, uint32_t zero);
void os_Free(void *ptr);
// The same, not cleared, starting on a 4 KB page boundary; freed with os_Free. Large pixel
// buffers want it: two of them at nearly the same offset within a page make every row copy
// between them stall on false store-to-load dependencies, up to six times slower.
void *os_AllocPageAligned(uint32_t size);
// Asks the system to back the whole 2 MB pieces inside a new buffer with large pages. A picture
// or bitmap buffer is filled at once, and faulting it in 4 KB pages one by one costs about as
// much as decoding or copying the pixels; small buffers are left alone.
void os_AdviseLargeBuffer(void *buffer, uint64_t size);
// Tests of allocation failures: the n-th os_Alloc from now (1 = the next) and only that one
// returns NULL; 0 switches the failure off. Returns how many calls were counted since the last set.
uint32_t os_FailNthAlloc(uint32_t n);
// The "MemFree:" line of /proc/meminfo in bytes; 0 when the file or the line is missing.
uint64_t os_GetFreeMemory();
// Tests read another file in place of /proc/meminfo (NULL: the real one again).
void os_SetMemInfoPath(const char *path);
// The terminal bell: the character 7 on standard output.
void os_Beep();

// ---------------------------------------------------------------------------------------------
// Mutexes and signal objects

// A recursive POSIX mutex; its handle is its address. depth counts the owner's nested locks
// (only the owner touches it), so a wait can tell that the caller holds the lock exactly once.
struct Mutex {
    pthread_mutex_t mutex;
    uint32_t depth;
};

Mutex *os_CreateMutex();
// Makes a mutex in place recursive (for mutexes embedded in other records).
void os_InitRecursiveMutex(Mutex *mutex);
void os_DestroyMutex(Mutex *mutex);  // the counterpart of os_InitRecursiveMutex
void os_LockMutex(Mutex *mutex);
void os_UnlockMutex(Mutex *mutex);
// 1 when the lock was had without waiting, else 0.
int32_t os_TryLockMutex(Mutex *mutex);
void os_FreeMutex(Mutex *mutex);

// No mutex of its own: every wait and post happens under a Mutex that the user pairs with it.
struct SignalObject {
    uint32_t signalled;
    pthread_cond_t cond;  // waits on the monotonic clock
};

struct WorkerThread;

SignalObject *os_CreateSignal();
// With mutex held exactly once by the caller: waits until the flag is set, clears it, returns 0.
// thread is accepted and not used.
int32_t os_WaitSignal(SignalObject *signal, Mutex *mutex, WorkerThread *thread);
// The same, giving up after ms milliseconds on the monotonic clock: 0 when the flag was set
// (and is now clear), 1 when the time ran out. ms <= 0 only tests the flag.
int32_t os_WaitSignalTimeout(SignalObject *signal, Mutex *mutex, WorkerThread *thread, int32_t ms);
// Sets the flag and wakes one waiter; the caller holds the paired mutex.
void os_PostSignal(SignalObject *signal);
void os_FreeSignal(SignalObject *signal);

// ---------------------------------------------------------------------------------------------
// Threads

using OsThreadBody = void *(*)(void *arg);

// A background thread started with a handshake: the creator blocks until the body reports.
struct WorkerThread {
    pthread_t thread;
    pthread_cond_t startCond;           // start handshake
    Mutex lock;                         // guards the handshake
    void *userData;
    uint32_t startFailed;               // written by the body under lock
    uint32_t started;                   // written by the body under lock
    std::atomic<uint32_t> stopRequested;  // owner -> body, polled without a lock
    std::atomic<uint32_t> exitAllowed;    // owner -> body, polled without a lock
    int32_t errorCode;                  // preset to ERR_THREAD
};

// Starts body(arg). A non-zero priority asks for round-robin scheduling at that priority capped
// at the policy's maximum; where the system refuses it, the thread starts with default
// scheduling. Returns the thread id, 0 on failure.
pthread_t os_CreateThread(OsThreadBody body, void *arg, int32_t priority);
// Fills attr for a priority request: 1 when attr holds an explicit round-robin request (the
// caller destroys it), 0 when default attributes are to be used (attr is then not initialised).
int32_t os_PrepareThreadAttr(pthread_attr_t *attr, int32_t priority);

// Returns a running WorkerThread, or NULL with the reason in errorOut (may be NULL): ERR_THREAD,
// or the code the body reported. name, both flag words and stackSize are not used here.
WorkerThread *os_StartThread(const char *name, OsThreadBody body, void *userData, uint32_t flags,
                             uint32_t stackSize, int32_t priority, uint32_t flags2, int32_t *errorOut);

// Called by a thread body.
WorkerThread *os_ThreadFromStartArg(void *arg);
void os_ThreadEnter(WorkerThread *t);
void *os_GetThreadUserData(WorkerThread *t);
void os_ThreadStarted(WorkerThread *t);
// failed != 0: stores code, reports the start as failed and wakes the creator. failed == 0 only
// stores the flag.
void os_SetThreadResult(WorkerThread *t, uint32_t failed, int32_t code);
uint32_t os_ThreadStopRequested(WorkerThread *t);
// Sleeps in 1 ms steps until the owner has released the record.
void os_WaitThreadRelease(WorkerThread *t);

// Called by the owner.
void os_RequestThreadStop(WorkerThread *t);
// Releases the body, joins it and frees the record.
void os_FreeThread(WorkerThread *t);

// ---------------------------------------------------------------------------------------------
// Clocks and sleeping

// The player's time base; after every operation here usec is below 1,000,000.
struct TimeVal {
    uint32_t sec;
    uint32_t usec;
};

int32_t os_GetMonotonicClock(TimeVal *out);
int32_t os_GetTimeVal(TimeVal *out);
double os_GetSeconds(uint32_t wall);
void os_TimeValSub(TimeVal *a, const TimeVal *b);
void os_TimeValAdd(TimeVal *a, const TimeVal *b);
int32_t os_TimeValCompare(const TimeVal *a, const TimeVal *b);
// Whole seconds with sleep(), the rest with usleep(); nothing for ms <= 0.
void os_Delay(int32_t ms);

// ---------------------------------------------------------------------------------------------
// Folders and names

enum SpecialFolder : int32_t {
    SPECIALFOLDER_PROGRAM = 0,
    SPECIALFOLDER_WINDOWS = 1,
    SPECIALFOLDER_PROGRAMFILES = 2,
    SPECIALFOLDER_APPDATA = 3,
    SPECIALFOLDER_COMMONAPPDATA = 4,
    SPECIALFOLDER_MYDOCUMENTS = 5,
    SPECIALFOLDER_USERHOME = 6,
    SPECIALFOLDER_USERNAME = 7,
    SPECIALFOLDER_SDCARD = 8,
    SPECIALFOLDER_EXTERNALSTORAGE = 9,
    SPECIALFOLDER_INTERNALSTORAGE = 10,
    SPECIALFOLDER_APPBUNDLE = 11,
    SPECIALFOLDER_PREFERENCES = 12,
    SPECIALFOLDER_TEMPFILES = 13,
    SPECIALFOLDER_LOCALAPPDATA = 14,
    SPECIALFOLDER_STARTDIR = 15,
};

// Writes the folder of code and returns 1, or empties the buffer and returns 0.
int32_t os_GetSpecialFolder(int32_t code, char *buffer, int32_t size);
// The program's path cut behind its last "/", which stays.
void os_GetProgramFolder(char *buffer, int32_t size, uint32_t raw);
// The program's own full path (from /proc/self/exe); converted to ISO-8859-1 in that mode unless
// raw is set.
void os_GetProgramPath(char *buffer, int32_t size, uint32_t raw);
// Codes 6 ($HOME), 7 ($USER) and 13 ("/tmp") with 1; an unset variable, and every other code,
// leave the buffer empty and give 0.
int32_t os_GetEnvFolder(int32_t code, char *buffer, int32_t size);
// $HOME/.marivelle-kit/preferences, both folders created when missing: 1, or 0 with an empty
// buffer when HOME is unset or empty or a folder cannot be had.
int32_t os_GetPrefsFolder(char *buffer, int32_t size);
// The folder that was current when the player started.
void plr_GetStartDir(char *buffer, int32_t size);
// Start-up records the start folder again after recoding it (in-place path conversions).
void plr_SetStartDir(const char *path);

// The temporary folder ("/tmp" unless the TEMPDIR option names another), used for temporary
// file names only.
void os_SetTempFolder(const char *path);
const char *os_GetTempFolder();
// Makes an empty file "marivelle.XXXXXX" (unique) in the temporary folder and writes its path:
// 0, or -1 when no file could be made.
int32_t os_MakeTempFileName(char *buffer, int32_t size);

// ---------------------------------------------------------------------------------------------
// Console

// Switches the terminal on standard input to raw mode (no echo, no line editing, reads return
// after one byte) or back; returns the previous mode. The saved attributes come back at exit.
uint32_t os_SetConsoleRawMode(uint32_t on);
// Raw mode on; the next waiting byte of standard input, else 0 at once.
int32_t os_GetKeyNoWait();
// Waits for one byte of standard input in raw mode, discards it, restores the mode.
void os_WaitKeyPress();

// ---------------------------------------------------------------------------------------------
// Output

// printf-style output to standard output. In ISO-8859-1 mode the text is converted to UTF-8.
void os_VPrint(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

// The character-set layer owns the process-wide encoding; it installs its query here at
// start-up. The query answers non-zero for UTF-8. Without one, the start mode (UTF-8) holds.
using OsEncodingQuery = uint32_t (*)();
void os_SetEncodingQuery(OsEncodingQuery query);
uint32_t os_IsUtf8Mode();

// ---------------------------------------------------------------------------------------------
// Random bytes

// Fills buffer with exactly length bytes from "/dev/urandom" (a length of 0 succeeds at once):
// 1, or 0 when the device cannot be opened or gives fewer bytes.
int32_t os_GetRandomBytes(void *buffer, uint32_t length);
