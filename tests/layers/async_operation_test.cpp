// Asynchronous operations: a real stepwise job (copying a file of random bytes in slices) stepped
// and cancelled by assembled scripts, the results protocol of ContinueAsyncOperation, running a
// job to its end inside a command, and the free-all of shutdown.
#include "async_fixture.h"
#include "core/player/plr_libtable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace layertest {
namespace {

// 10 MiB in slices of 64 KiB come to exactly 160 steps, and the size divides by 8, which
// MakeSource needs to fill the file with 64-bit words.
constexpr int64_t kFileSize = 10 * 1024 * 1024;
constexpr int64_t kSlice = 64 * 1024;

// The callbacks are plain functions without access to the fixture, so what they record is global;
// SetUp clears it for every test.
std::string g_log;

// Copies one file into another a slice per step, pushing the bytes done so far.
struct CopyJob {
    // Has to stay the first member: the library holds a pointer to the head, and the callbacks
    // cast it back to the whole job.
    AsyncOperation head;
    int in, out;
    int64_t total, done;
    char target[512];
};

// A step returns the number of values it pushed, or an error code. The done flag is set with the
// slice that reaches the total, so step 160 finishes the copy without a further read that gives 0
// bytes.
int32_t CopyStep(VMState *vm, AsyncOperation *op, int32_t *done)
{
    auto *j = reinterpret_cast<CopyJob *>(op);
    std::vector<char> buffer(static_cast<size_t>(kSlice));
    const ssize_t n = read(j->in, buffer.data(), buffer.size());
    if (n < 0)
        return ERR_READ;
    // A short write counts as an error too, since done is advanced by the bytes read.
    if (n > 0 && write(j->out, buffer.data(), size_t(n)) != n)
        return ERR_WRITE;
    j->done += n;
    if (n == 0 || j->done == j->total)
        *done = 1;
    vm_PushNumber(vm, double(j->done));
    return 1;
}

// A job cut short leaves no partial file behind.
void CopyFree(VMState *, AsyncOperation *op)
{
    auto *j = reinterpret_cast<CopyJob *>(op);
    close(j->in);
    close(j->out);
    // done falls short of total when the job was cancelled or freed after a failed step. The
    // descriptors are closed here; the job's memory is not released by this callback.
    if (j->done != j->total)
        unlink(j->target);
    g_log += "free";
}

std::string g_source, g_target;

CopyJob *NewCopyJob()
{
    // The memory comes from os_Alloc and no constructor runs, so the job has plain members only.
    // done is not assigned below and is counted on to start at 0.
    auto *j = static_cast<CopyJob *>(os_Alloc(sizeof(CopyJob), 1));
    j->head.step = CopyStep;
    j->head.free = CopyFree;
    j->in = open(g_source.c_str(), O_RDONLY | O_CLOEXEC);
    j->out = open(g_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    j->total = kFileSize;
    std::snprintf(j->target, sizeof j->target, "%s", g_target.c_str());
    return j;
}

// StartCopy(): hands the copy job to the script.
int StartCopy(VMState *L)
{
    // The result of async_AddOperation, 1 when the handle is on the stack, serves as the command's
    // result count.
    return async_AddOperation(L, &NewCopyJob()->head);
}

// A job whose steps answer from a script of their own: each step pushes `values` numbers
// (100 * step + i) and returns `code`; the step numbered doneAt sets the done flag.
struct ScriptedJob {
    AsyncOperation head;
    int32_t values, code, doneAt, steps;
    int32_t failAt, failCode;  // the step that answers failCode instead
    int32_t tag;
};

std::vector<std::chrono::steady_clock::time_point> g_stepTimes;

// Steps count from 1, so a failAt or doneAt of 0 matches no step. A failing step returns before it
// pushes anything. With values 2, the first step pushes 100 and 101 and the second 200 and 201.
int32_t ScriptedStep(VMState *vm, AsyncOperation *op, int32_t *done)
{
    auto *j = reinterpret_cast<ScriptedJob *>(op);
    j->steps++;
    g_log += "s";
    g_stepTimes.push_back(std::chrono::steady_clock::now());
    if (j->steps == j->failAt)
        return j->failCode;
    for (int32_t i = 0; i < j->values; i++)
        vm_PushNumber(vm, 100 * j->steps + i);
    if (j->steps == j->doneAt)
        *done = 1;
    return j->code;
}

void ScriptedFree(VMState *, AsyncOperation *op)
{
    g_log += "X" + std::to_string(reinterpret_cast<ScriptedJob *>(op)->tag);
}

ScriptedJob *NewScripted(int32_t values, int32_t code, int32_t doneAt, int32_t tag = 0)
{
    auto *j = static_cast<ScriptedJob *>(os_Alloc(sizeof(ScriptedJob), 1));
    j->head.step = ScriptedStep;
    j->head.free = ScriptedFree;
    j->values = values;
    j->code = code;
    j->doneAt = doneAt;
    j->tag = tag;
    return j;
}

ScriptedJob *g_runJob = nullptr;
std::vector<int32_t> g_eventsAt;
uint32_t g_stopWith = 0;
int32_t g_stopAtCall = 0;

// RunJob(): runs g_runJob inside the command; a positive count is the command's result count.
int RunJob(VMState *L)
{
    // Codes 1 to 999 are taken as a count of values the job left on the stack. Others, 0 among
    // them, are pushed as a number so that the script can hand them to the test.
    const int32_t code = async_RunOperation(L, &g_runJob->head);
    if (code > 0 && code < 1000)
        return code;
    vm_PushNumber(L, code);
    return 1;
}

// The event pump between steps: records after how many steps it ran, and asks to stop at a
// chosen call.
int32_t CheckEvents(VMState *, uint32_t flags, uint32_t, uint32_t *result)
{
    EXPECT_EQ(flags & 2u, 2u);
    // Recorded before the comparison, so g_stopAtCall counts from 1 and 0 means no stop. A return
    // of 1 goes with a code in *result.
    g_eventsAt.push_back(g_runJob ? g_runJob->steps : -1);
    if (g_stopAtCall && int32_t(g_eventsAt.size()) == g_stopAtCall) {
        *result = g_stopWith;
        return 1;
    }
    return 0;
}

class AsyncOperations : public AsyncTest {
protected:
    void SetUp() override
    {
        AsyncTest::SetUp();
        g_log.clear();
        g_eventsAt.clear();
        g_stopAtCall = 0;
        g_stopWith = 0;
        g_runJob = nullptr;
        mvtest::SetGlobalFunction(L, "startcopy", StartCopy);
        mvtest::SetGlobalFunction(L, "runjob", RunJob);
        // The event services are shared by the whole process, so the previous set is saved here
        // and put back first thing in TearDown.
        saved = *aux_EventServices();
        AuxEventServices services{};
        services.checkEvents = CheckEvents;
        aux_SetEventServices(&services);
    }

    void TearDown() override
    {
        aux_SetEventServices(&saved);
        AsyncTest::TearDown();
        // Empty unless MakeSource ran. The files go before rmdir, which refuses a folder with
        // entries; unlinking a copy that CopyFree already removed fails without effect.
        if (!folder.empty()) {
            unlink(g_source.c_str());
            unlink(g_target.c_str());
            rmdir(folder.c_str());
        }
    }

    // A source file of random bytes and the name of its copy, in a folder of the test's own.
    void MakeSource()
    {
        char name[] = "/tmp/async_copy_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        g_source = folder + "/source.bin";
        g_target = folder + "/target.bin";
        std::mt19937_64 rng(106);
        std::vector<uint64_t> words(size_t(kFileSize / 8));
        for (uint64_t &w : words)
            w = rng();
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file before a job opens it.
        std::ofstream(g_source, std::ios::binary)
            .write(reinterpret_cast<const char *>(words.data()), std::streamsize(kFileSize));
    }

    // ContinueAsyncOperation(h): the code, the results as numbers.
    int Continue(void *handle, std::vector<double> *results)
    {
        const int status = Command("continueasyncoperation", handle);
        results->clear();
        for (int i = 1; status == 0 && i <= vm_GetTop(L); i++)
            results->push_back(vm_ToNumber(L, i));
        vm_SetTop(L, 0);
        return status;
    }

    void *StartCopyFromScript()
    {
        EXPECT_EQ(mvtest::RunListing(L, "getglobal r0, \"startcopy\"\ncall r0, args=0, results=1\nreturn r0, values=1\n"),
                  0);
        // The handle is a bare pointer to the job, so it outlives the clearing of the stack.
        void *h = vm_ToUserdata(L, -1);
        vm_SetTop(L, 0);
        return h;
    }

    int RunJobFromScript(std::vector<double> *results)
    {
        const int status =
            mvtest::RunListing(L, "getglobal r0, \"runjob\"\ncall r0, args=0, results=all\nreturn r0, values=top\n");
        results->clear();
        for (int i = 1; status == 0 && i <= vm_GetTop(L); i++)
            results->push_back(vm_ToNumber(L, i));
        vm_SetTop(L, 0);
        return status;
    }

    AuxEventServices saved{};
    std::string folder;
};

TEST_F(AsyncOperations, ACopyJobSteppedByTheScriptCopiesEveryByte)
{
    MakeSource();
    void *h = StartCopyFromScript();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(obj_CountObjects(OBJ_ASYNCOBJ), 1);
    std::vector<double> r;
    int64_t expected = 0;
    int steps = 0;
    // A call gives the flag first and the bytes so far second. The limit of 1000 steps ends the
    // loop if the flag should not come.
    do {
        ASSERT_EQ(Continue(h, &r), 0);
        ASSERT_EQ(r.size(), 2u);
        expected = std::min(expected + kSlice, kFileSize);
        EXPECT_EQ(r[1], double(expected));
        EXPECT_EQ(r[0], expected == kFileSize ? 1 : 0);
        ++steps;
    } while (r[0] == 0 && steps < 1000);
    EXPECT_EQ(steps, kFileSize / kSlice);
    EXPECT_EQ(g_log, "free");
    EXPECT_EQ(std::system(("cmp -s " + g_source + " " + g_target).c_str()), 0);
    EXPECT_EQ(Continue(h, &r), ERR_FINDARRAY);
}

TEST_F(AsyncOperations, CancellingHalfwayRemovesThePartialFile)
{
    MakeSource();
    void *h = StartCopyFromScript();
    std::vector<double> r;
    // 80 of 160 slices: the copy stands at 5242880 bytes and done is short of total, which makes
    // CopyFree remove the file.
    for (int i = 0; i < 80; i++)
        ASSERT_EQ(Continue(h, &r), 0);
    struct stat st {};
    ASSERT_EQ(stat(g_target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 80 * kSlice);
    ASSERT_EQ(Command("cancelasyncoperation", h), 0);
    EXPECT_EQ(vm_GetTop(L), 0);
    EXPECT_EQ(g_log, "free");
    EXPECT_NE(stat(g_target.c_str(), &st), 0);
    EXPECT_EQ(Continue(h, &r), ERR_FINDARRAY);
    EXPECT_EQ(Command("cancelasyncoperation", h), ERR_FINDARRAY);
}

struct ContinueCase {
    const char *name;
    int32_t values, code, doneAt;
    int wantCode;
    std::vector<double> want;
    bool listedAfter;
};

TEST_F(AsyncOperations, ContinueReturnsTheFlagBelowTheStepsValues)
{
    // The flag lies below the step's own values, so a finishing first step with two values gives
    // 1, 100, 101. Code 1003 ends the job as a success with the flag alone. In the last case the
    // step sets the done flag and returns ERR_MEM: the error wins, and the job stays listed.
    const ContinueCase cases[] = {
        {"two values and done", 2, 2, 1, 0, {1, 100, 101}, false},
        {"two values, not done", 2, 2, 0, 0, {0, 100, 101}, true},
        {"no values", 0, 0, 0, 0, {0}, true},
        {"finished by 1003", 0, ERR_USERABORT, 0, 0, {1}, false},
        {"1003 drops what the step pushed", 2, ERR_USERABORT, 0, 0, {1}, false},
        {"an error stays listed", 0, ERR_MEM, 1, ERR_MEM, {}, true},
    };
    for (const ContinueCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedJob *j = NewScripted(c.values, c.code, c.doneAt);
        ASSERT_EQ(async_AddOperation(L, &j->head), 1);
        void *h = vm_ToUserdata(L, -1);
        EXPECT_EQ(h, j);
        vm_SetTop(L, 0);
        std::vector<double> r;
        EXPECT_EQ(Continue(h, &r), c.wantCode);
        EXPECT_EQ(r, c.want);
        EXPECT_EQ(obj_CountObjects(OBJ_ASYNCOBJ), c.listedAfter ? 1 : 0);
        // A job still listed would be counted in the next case.
        if (c.listedAfter)
            async_FreeOperation(L, &j->head);
    }
}

TEST_F(AsyncOperations, ANumberIdNamesNoOperation)
{
    numberId = 7;
    std::vector<double> r;
    EXPECT_EQ(Continue(nullptr, &r), ERR_FINDASYNCOBJ);
    EXPECT_EQ(aux_test::ErrorText(ERR_FINDASYNCOBJ), "Could not find async operation 7!");
    EXPECT_EQ(Command("cancelasyncoperation", nullptr), ERR_FINDASYNCOBJ);
}

TEST_F(AsyncOperations, RunningAJobLetsEventsRunBetweenStepsAndFreesIt)
{
    g_runJob = NewScripted(0, 0, 4);
    std::vector<double> r;
    ASSERT_EQ(RunJobFromScript(&r), 0);
    // The 0 is the code of the run, pushed by RunJob, not a value of the job.
    EXPECT_EQ(r, std::vector<double>{0});
    // After every step, the last one included; the job is never listed.
    EXPECT_EQ(g_eventsAt, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(g_log, "ssssX0");
    EXPECT_EQ(obj_CountObjects(OBJ_ASYNCOBJ), 0);
}

struct RunCase {
    const char *name;
    int32_t values, code, doneAt, failAt, failCode;
    int32_t stopAtCall;
    uint32_t stopWith;
    std::vector<double> want;
    const char *wantLog;
};

TEST_F(AsyncOperations, TheCodeOfARunJob)
{
    // Stopping by 1003 comes out as 0, the other error codes as they are. In the last case the
    // first step returns 2: a positive count ends the run at once, though doneAt 0 sets no flag,
    // and its two values go to the script.
    const RunCase cases[] = {
        {"finished by 1003", 0, 0, 0, 3, ERR_USERABORT, 0, 0, {0}, "sssX0"},
        {"the event pump stops with another code", 0, 0, 0, 0, 0, 2, ERR_MEM, {ERR_MEM}, "ssX0"},
        {"a step error", 0, 0, 0, 2, ERR_READ, 0, 0, {ERR_READ}, "ssX0"},
        {"a count comes back with its values", 2, 2, 0, 0, 0, 0, 0, {100, 101}, "sX0"},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        g_eventsAt.clear();
        g_runJob = NewScripted(c.values, c.code, c.doneAt);
        g_runJob->failAt = c.failAt;
        g_runJob->failCode = c.failCode;
        g_stopAtCall = c.stopAtCall;
        g_stopWith = c.stopWith;
        std::vector<double> r;
        ASSERT_EQ(RunJobFromScript(&r), 0);
        EXPECT_EQ(r, c.want);
        EXPECT_EQ(g_log, c.wantLog);
    }
}

// The pump turns a user's quit into the end request and 0: the job ends cleanly, and the end
// stops the script at its next line.
TEST_F(AsyncOperations, AUserAbortBetweenStepsEndsTheJobCleanly)
{
    // With doneAt 0 the job has no end of its own, so the pump's second call is what stops it,
    // after two steps.
    g_runJob = NewScripted(0, 0, 0);
    g_stopAtCall = 2;
    g_stopWith = ERR_USERABORT;
    EXPECT_EQ(async_RunOperation(L, &g_runJob->head), 0);
    EXPECT_EQ(g_log, "ssX0");
    vm_SetEndRequested(0);
}

TEST_F(AsyncOperations, TheSleepFieldWaitsAMillisecondAfterEachStep)
{
    constexpr int32_t kSteps = 20;
    g_runJob = NewScripted(0, 0, kSteps);
    g_runJob->head.sleep = 1;
    g_stepTimes.clear();
    EXPECT_EQ(async_RunOperation(L, &g_runJob->head), 0);
    ASSERT_EQ(g_stepTimes.size(), size_t(kSteps));
    // 20 steps leave 19 gaps. Only a lower bound is checked, as a loaded machine can stretch a
    // pause but not shorten it.
    for (size_t i = 1; i < g_stepTimes.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_GE(g_stepTimes[i] - g_stepTimes[i - 1], std::chrono::milliseconds(1));
    }
}

TEST_F(AsyncOperations, ShutdownFreesEveryListedOperationInOrder)
{
    for (int32_t tag = 1; tag <= 3; tag++) {
        ScriptedJob *j = NewScripted(0, 0, 0, tag);
        ASSERT_EQ(async_AddOperation(L, &j->head), 1);
        // Object data goes with the record.
        vm_PushCString(L, "payload");
        ASSERT_EQ(obj_SetData(L, &j->head.header.data, "key", -1), 0);
        vm_SetTop(L, 0);
    }
    // Shutdown's own row, in the order of the free-all table.
    const FreeAllRow *row = nullptr;
    for (const FreeAllRow &r : plr_FreeAllTable)
        if (std::strcmp(r.name, "async_FreeAllOperations") == 0)
            row = &r;
    ASSERT_NE(row, nullptr);
    // Running the function through its table row also proves that shutdown has it on its list.
    row->run(L);
    EXPECT_EQ(g_log, "X1X2X3");
    EXPECT_EQ(obj_CountObjects(OBJ_ASYNCOBJ), 0);
}

}  // namespace
}  // namespace layertest
