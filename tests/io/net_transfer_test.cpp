// DownloadFile and UploadFile called the way a script calls them, in a VM with the network and
// async libraries: against a Python HTTP server of the test's own (files, a redirect, a chunked
// body, uploads, and peers that go silent, trickle, drop or reset), pyftpdlib with write access,
// and a network adapter that speaks the protocol itself. What arrives is compared with the
// server's files and with curl's copy; progress goes to a C callback that records every table.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "core/files/file_loaders.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "io/net_lib.h"
#include "io/net_transfer.h"
#include "layers/async.h"
#include "http_fixture.h"
#include "net_fixture.h"
#include "plugins/plug_api.h"
#include "support/test_support.h"

namespace {

// The descriptors of this process whose target contains the text.
int openDescriptors(const std::string &text)
{
    // The links in /proc/self/fd name what each descriptor refers to, so the text may be a file
    // name or the kind of object. The entries "." and ".." are directories, not links; readlink
    // fails on them and they are not counted.
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d)) {
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink writes no terminating zero, so the string is built from the returned length.
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)).find(text) != std::string::npos)
            n++;
    }
    closedir(d);
    return n;
}

int openSockets()
{
    // Linux shows a socket's link as "socket:[number]", so this prefix finds sockets of every
    // family, whether connected or not.
    return openDescriptors("socket:");
}

// What one call of the progress callback was given. progressCallback appends one per call to
// g_reports, so the order in the vector is the order in which the reports came.
struct Report {
    int action;
    double count;
    double total;
    std::string userdata;
};
// The callback is a plain C function without captures, so it shares its records and its two
// controls with the tests through globals. SetUp resets them, as they outlive each test.
std::vector<Report> g_reports;
int g_stopAfter = -1;                          // the callback answers 1 on this report
std::function<void()> g_onReport;              // runs inside the callback

// The progress table is the argument at index 1. The callback copies its four fields into a
// Report, runs the test's hook if there is one, and returns a single number: 1 asks the transfer
// to stop, 0 lets it go on.
int progressCallback(VMState *L)
{
    Report r{};
    // Each use leaves one value on top of the stack, the key being replaced by what it finds. Four
    // uses therefore need the vm_Pop of 4 below, and index 1 stays the table throughout.
    auto field = [&](const char *key) {
        vm_PushCString(L, key);
        vm_GetTable(L, 1);
    };
    field("action");
    r.action = static_cast<int>(vm_ToNumber(L, -1));
    field("count");
    r.count = vm_ToNumber(L, -1);
    field("total");
    r.total = vm_ToNumber(L, -1);
    field("userdata");
    if (vm_Type(L, -1) == VT_STRING)
        r.userdata = vm_ToString(L, -1);
    vm_Pop(L, 4);
    // Stored before the hook runs and before the count is compared, so both already include this
    // report.
    g_reports.push_back(r);
    if (g_onReport)
        g_onReport();
    // The size is at least 1 here, so the -1 that SetUp puts in g_stopAfter never matches. With 3,
    // the first two reports answer 0 and the third answers 1.
    vm_PushNumber(L, static_cast<int>(g_reports.size()) == g_stopAfter ? 1 : 0);
    return 1;
}

// An option value: a number or a text.
struct Opt {
    std::string key;
    bool text;
    double n;
    std::string s;
    Opt(const char *k, double v) : key(k), text(false), n(v) {}
    Opt(const char *k, std::string v) : key(k), text(true), n(0), s(std::move(v)) {}
    // A bare 0 would convert equally well to this pointer and to the double above, and would not
    // compile; the tests therefore write number options as 0.0 or 1.0.
    Opt(const char *k, const char *v) : Opt(k, std::string(v)) {}
};

// What a protected call left behind. The three vectors run in parallel: index 0 is the first
// result, and a result that is no number or no string leaves 0 or an empty text in its place, so
// the indexes always agree.
struct Result {
    int code = -1;
    std::vector<int> types;
    std::vector<std::string> strs;
    std::vector<double> nums;
    // The first light userdata among the results, which for an async transfer is the handle that
    // asyncCall takes. It stays null when there is none.
    void *light = nullptr;
    std::string error;  // the error's text after a failure
    size_t size() const { return types.size(); }
};

}  // namespace

// The fixture registers the network and async libraries in the VM and puts a 300000 byte file and
// an empty one in the server's folder. Tests start the server themselves with startHttp, run a
// command through call, and drive async transfers with asyncCall; both end in collect, which turns
// the VM's stack into a Result. Progress reaches the tests through the g_ globals, which SetUp
// resets, and the socket count taken there is the baseline for the leak checks.
class TransferTest : public nettest::NetTest {
protected:
    mvtest::TempDir dir;
    mvtest::Peer http;
    std::string big;  // the server's big.bin
    int sockets = 0;  // what the process held before the test: the transfers must leave no more

    void SetUp() override
    {
        NetTest::SetUp();
        // Each library's init is called with the globals table on top of the stack, and the stack
        // is emptied after it so that the next one starts the same way.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(net_InitLibrary(L), 0);
        vm_SetTop(L, 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(async_Init(L), 0);
        vm_SetTop(L, 0);
        // Counted once the VM and the libraries are set up but before any transfer, so a socket
        // that the set-up itself holds is not taken for a leak.
        sockets = openSockets();
        g_reports.clear();
        g_stopAfter = -1;
        g_onReport = nullptr;
        mkdir((dir / "www").c_str(), 0755);
        big = mvtest::randomBytes(300000, 7);
        mvtest::writeFile(dir / "www/big.bin", big);
        mvtest::writeFile(dir / "www/empty.bin", "");
    }
    void TearDown() override
    {
        // Frees the operations that a test began and neither finished nor cancelled. This comes
        // before the base class's TearDown because it still needs the VM.
        async_FreeAllOperations(L);
        // A hook may hold references to locals of the test body, which has returned by now.
        g_onReport = nullptr;
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        NetTest::TearDown();
    }

    void startHttp()
    {
        ASSERT_TRUE(http.start({"/usr/bin/python3", std::string(MV_SOURCE_DIR) + "/tests/io/transfer_peer.py",
                                dir / "www"}));
    }
    std::string url(const std::string &path) const
    {
        // The path goes in as it is. Escaping is left to the command, which is what lets a test
        // pass a blank or a percent sign.
        return "http://127.0.0.1:" + std::to_string(http.port) + path;
    }

    // The command with the URL, an option table (when options or formdata are given), the
    // progress callback (withCallback) and a text as userdata.
    Result call(const char *command, const std::string &target, const std::vector<Opt> &options,
                bool withCallback = false, const std::function<void()> &extra = nullptr)
    {
        // Builds the argument list by position: the URL, the option table, the callback, its
        // userdata. The command is fetched from the globals by name, as a script would find it,
        // and runs in a protected call so that an error comes back as a code.
        vm_SetTop(L, 0);
        vm_PushCString(L, command);
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << command;
        vm_PushCString(L, target.c_str());
        int args = 1;
        // A callback alone also needs a table, even an empty one: the callback is the third
        // argument and would otherwise slide into the table's place.
        if (!options.empty() || extra || withCallback) {
            vm_NewTable(L);
            for (const Opt &o : options) {
                vm_PushCString(L, o.key.c_str());
                if (o.text)
                    vm_PushStringLen(L, o.s.data(), o.s.size());
                else
                    vm_PushNumber(L, o.n);
                // With key and value pushed, the option table is at -3. Storing pops both and
                // leaves the table on top for the next option.
                vm_SetTable(L, -3);
            }
            // Runs while the option table is on top of the stack. It must leave the stack as it
            // found it, as pushForm does, or the arguments that follow would shift.
            if (extra)
                extra();
            args++;
        }
        if (withCallback) {
            vm_PushCClosure(L, progressCallback, 0);
            vm_PushCString(L, "mine");
            args += 2;
        }
        // -1 keeps however many results the command returns. The stack held nothing but the
        // function and its arguments, so afterwards it holds the results alone.
        return collect(vm_PCall(L, args, -1, 0));
    }

    // Reads the whole stack as results, so nothing else may be on it after a successful call.
    // After a failure it takes the error's text instead and leaves the vectors empty, so a test
    // must check the code before it indexes them.
    Result collect(int code)
    {
        Result r;
        r.code = code;
        if (code == 0) {
            for (int i = 1; i <= vm_GetTop(L); i++) {
                const int t = vm_Type(L, i);
                r.types.push_back(t);
                r.nums.push_back(t == VT_NUMBER ? vm_ToNumber(L, i) : 0);
                // The length is passed along because downloaded data may contain zero bytes.
                r.strs.push_back(t == VT_STRING ? std::string(vm_ToString(L, i), vm_StringLength(L, i)) : "");
                if (t == VT_LIGHTUSERDATA && !r.light)
                    r.light = vm_ToUserdata(L, i);
            }
        } else {
            char text[1024];
            err_GetErrorText(code, text, sizeof text);
            r.error = text;
        }
        vm_SetTop(L, 0);
        return r;
    }

    // Calls a command with a transfer's handle as its only argument. For continueasyncoperation
    // the first result, nums[0], is 0 while the transfer goes on and 1 once it is over; a
    // download's data and count follow the 1.
    Result asyncCall(const char *command, void *handle)
    {
        vm_SetTop(L, 0);
        vm_PushCString(L, command);
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushLightUserdata(L, handle);
        return collect(vm_PCall(L, 1, -1, 0));
    }

    // A table of form parts at the top of the stack goes in as "formdata".
    void pushForm(const std::vector<std::pair<std::string, std::string>> &values, const std::string &file = {})
    {
        // The key goes on the stack before its value is built, so that the last vm_SetTable finds
        // the option table at -3. With {{"field", "value one"}} and a file, entry 0 becomes
        // {name="field", data="value one"} and entry 1 {name="upload", file=...}.
        vm_PushCString(L, "formdata");
        vm_NewTable(L);
        int i = 0;
        auto entry = [&](const std::vector<std::pair<std::string, std::string>> &fields) {
            vm_NewTable(L);
            for (const auto &[k, v] : fields) {
                vm_PushCString(L, k.c_str());
                vm_PushStringLen(L, v.data(), v.size());
                vm_SetTable(L, -3);
            }
            // Takes the finished entry off the stack and stores it in the list beneath it. The
            // parts are numbered from 0, not from 1.
            vm_RawSetIndex(L, -2, i++);
        };
        for (const auto &[name, value] : values)
            entry({{"name", name}, {"data", value}});
        if (!file.empty())
            entry({{"name", "upload"}, {"file", file}});
        vm_SetTable(L, -3);
    }

    // Counts that rise and end at the last one, in reports of one action.
    static void expectRising(const std::vector<Report> &reports, double last)
    {
        // Equal neighbours pass, as only a falling count is wrong here. Reports of two actions
        // must be split before the call, because the count starts anew with the answer to an
        // upload.
        ASSERT_FALSE(reports.empty());
        for (size_t i = 1; i < reports.size(); i++)
            EXPECT_GE(reports[i].count, reports[i - 1].count) << i;
        EXPECT_EQ(reports.back().count, last);
    }
};

TEST_F(TransferTest, DownloadsIntoMemoryAndIntoAFileAsCurlDoes)
{
    startHttp();
    Result r = call("downloadfile", url("/big.bin"), {});
    ASSERT_EQ(r.code, 0) << r.error;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r.strs[0] == big);
    EXPECT_EQ(r.nums[1], 300000);

    const std::string file = dir / "copy.bin";
    r = call("downloadfile", url("/big.bin"), {{"file", file}});
    ASSERT_EQ(r.code, 0) << r.error;
    ASSERT_EQ(r.size(), 2u);
    // With a file as destination the first result is an empty text, since the data went to the
    // disk; the count is still that of the bytes received.
    EXPECT_EQ(r.strs[0], "");
    EXPECT_EQ(r.nums[1], 300000);
    mvtest::run("curl -s -o '" + dir / "curl.bin" + "' '" + url("/big.bin") + "'");
    EXPECT_TRUE(mvtest::readFile(file) == mvtest::readFile(dir / "curl.bin"));
    EXPECT_TRUE(mvtest::readFile(file) == big);

    // A length of 0 is an empty result, not a wait for bytes.
    r = call("downloadfile", url("/empty.bin"), {});
    ASSERT_EQ(r.code, 0) << r.error;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.strs[0], "");
    EXPECT_EQ(r.nums[1], 0);
}

TEST_F(TransferTest, RedirectsChunksAndEscapes)
{
    startHttp();
    // A name with a blank and a percent sign: both must be escaped in the request, as
    // "/a%20b%25.txt". The cases below let the player do this once and the script once.
    mvtest::writeFile(dir / "www/a b%.txt", "spaced");
    // Each case is one download and the data it must give; the loop also checks that the count
    // equals the size of that data. The posted text "a=1&b=2" has 7 characters, hence the answer
    // "got 7 bytes".
    struct Case {
        const char *name;
        std::string path;
        std::vector<Opt> options;
        std::string data;
    } cases[] = {
        {"followed", "/redirect", {}, big},
        {"delivered", "/redirect", {{"redirect", 0.0}}, "moved away"},
        {"chunked", "/chunked", {}, big},
        {"escaped by the player", "/a b%.txt", {}, "spaced"},
        {"escaped by the script", "/a%20b%25.txt", {{"encoded", 1.0}}, "spaced"},
        {"posted", "/upload", {{"post", "a=1&b=2"}}, "got 7 bytes"},
    };
    for (const Case &c : cases) {
        const Result r = call("downloadfile", url(c.path), c.options);
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.error;
        ASSERT_EQ(r.size(), 2u) << c.name;
        EXPECT_TRUE(r.strs[0] == c.data) << c.name << ": " << r.strs[0].size() << " bytes";
        EXPECT_EQ(r.nums[1], static_cast<double>(c.data.size())) << c.name;
    }
}

TEST_F(TransferTest, ThroughAProxy)
{
    startHttp();
    // The port is chosen before the proxy starts because it has to stand in the configuration
    // file.
    const int port = httptest::freePort();
    mvtest::writeFile(dir / "tinyproxy.conf", "Port " + std::to_string(port) +
                                                  "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
                                                  "Allow 127.0.0.1\nLogLevel Critical\nViaProxyName \"test\"\n");
    mvtest::Peer proxy;
    // -d keeps tinyproxy in the foreground, so the process that was started is the proxy itself
    // and does not detach.
    ASSERT_TRUE(proxy.start({"tinyproxy", "-d", "-c", dir / "tinyproxy.conf"}));
    const Result r = call("downloadfile", url("/big.bin"), {{"proxy", "http://127.0.0.1:" + std::to_string(port)}});
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_TRUE(r.strs[0] == big);
    EXPECT_EQ(r.nums[1], 300000);
}

TEST_F(TransferTest, ProgressRisesToTheSizeWithTheTotalTheServerAnnounced)
{
    startHttp();
    Result r = call("downloadfile", url("/big.bin"), {}, true);
    ASSERT_EQ(r.code, 0) << r.error;
    expectRising(g_reports, 300000);
    // The total must be there from the first report on, not just at the end.
    for (const Report &p : g_reports) {
        EXPECT_EQ(p.action, DOWNLOADFILE_STATUS);
        EXPECT_EQ(p.total, 300000);
        EXPECT_EQ(p.userdata, "mine");
    }
    // A chunked body has no total.
    g_reports.clear();
    r = call("downloadfile", url("/chunked"), {}, true);
    ASSERT_EQ(r.code, 0) << r.error;
    expectRising(g_reports, 300000);
    for (const Report &p : g_reports)
        EXPECT_EQ(p.total, 0);
}

TEST_F(TransferTest, ACallbackThatAnswersOneEndsWithoutResultsOrError)
{
    startHttp();
    g_stopAfter = 3;
    const std::string file = dir / "part.bin";
    const Result r = call("downloadfile", url("/big.bin"), {{"file", file}}, true);
    EXPECT_EQ(r.code, 0) << r.error;
    // No error and no results at all is how a stopped transfer differs from a finished one, which
    // returns two.
    EXPECT_EQ(r.size(), 0u);
    // The answer 1 takes effect at once: no fourth report may follow it.
    EXPECT_EQ(g_reports.size(), 3u);
    // What arrived so far stays in the file.
    EXPECT_LT(mvtest::readFile(file).size(), big.size());
    EXPECT_EQ(openSockets(), sockets);
}

TEST_F(TransferTest, SilentFailTurnsFailuresIntoTextAndMinusOne)
{
    startHttp();
    Result r = call("downloadfile", url("/missing"), {{"fail404", 1.0}});
    EXPECT_EQ(r.code, ERR_FILENOTFOUND);
    r = call("downloadfile", url("/missing"), {{"fail404", 1.0}, {"silentfail", 1.0}});
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.size(), 2u);
    char text[1024];
    // Builds the expected text from the library's own message with the path as its argument, so
    // the test does not depend on the wording. The result was copied into r before this, so
    // setting the argument here cannot alter it.
    err_SetStringArg("/missing");
    err_GetErrorText(ERR_FILENOTFOUND, text, sizeof text);
    EXPECT_EQ(r.strs[0], text);
    EXPECT_EQ(r.nums[1], -1);

    // A failure inside a step: the destination cannot be written.
    r = call("downloadfile", url("/big.bin"), {{"file", dir / "no/such/folder/x"}, {"silentfail", 1.0}});
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(r.strs[0].find("Cannot write to file"), std::string::npos) << r.strs[0];
    EXPECT_EQ(r.nums[1], -1);
}

TEST_F(TransferTest, AsyncTransfersStepUnderTheScriptAndCancelCleanly)
{
    startHttp();
    // An async call returns a handle and no data. The transfer moves on only when
    // continueasyncoperation is called with that handle.
    Result r = call("downloadfile", url("/big.bin"), {{"async", 1.0}});
    ASSERT_EQ(r.code, 0) << r.error;
    ASSERT_NE(r.light, nullptr);
    void *handle = r.light;
    int steps = 0;
    for (;; steps++) {
        // A bound for a transfer that never ends, so that the test fails and does not hang. It is
        // set very high because steps that find no data return at once.
        ASSERT_LT(steps, 1000000);
        r = asyncCall("continueasyncoperation", handle);
        ASSERT_EQ(r.code, 0) << r.error;
        if (r.nums[0] == 1)
            break;
        EXPECT_EQ(r.size(), 1u);
    }
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(r.strs[1] == big);
    EXPECT_EQ(r.nums[2], 300000);
    // More than one unfinished step came before the last, which shows that the body was not
    // fetched in a single blocking call.
    EXPECT_GT(steps, 1);

    // The destination is opened by the first step, which may fail.
    r = call("downloadfile", url("/big.bin"), {{"async", 1.0}, {"file", dir / "no/such/folder/x"}});
    ASSERT_EQ(r.code, 0) << r.error;
    handle = r.light;
    r = asyncCall("continueasyncoperation", handle);
    EXPECT_EQ(r.code, ERR_WRITEFILE);
    // A failed step does not remove the operation: its handle is still known and can be cancelled.
    EXPECT_EQ(asyncCall("cancelasyncoperation", handle).code, 0);

    // Cancelled halfway: no socket and no file stay open.
    r = call("downloadfile", url("/big.bin"), {{"async", 1.0}, {"file", dir / "half.bin"}});
    handle = r.light;
    // All five steps must report 0. The transfer is then still running when it is cancelled, and
    // holds exactly the one connection counted below.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(asyncCall("continueasyncoperation", handle).nums[0], 0);
    EXPECT_EQ(openSockets(), sockets + 1);
    EXPECT_EQ(asyncCall("cancelasyncoperation", handle).code, 0);
    EXPECT_EQ(openSockets(), sockets);
    EXPECT_EQ(openDescriptors("half.bin"), 0);
}

TEST_F(TransferTest, ACallbackMayCancelItsOwnTransfer)
{
    startHttp();
    Result r = call("downloadfile", url("/big.bin"), {{"async", 1.0}}, true);
    void *handle = r.light;
    // The hook runs inside progressCallback, which itself runs inside a step, so the operation is
    // cancelled while its own step is still on the call stack. The nested call asks for 0 results
    // and leaves the callback's stack as it was.
    g_onReport = [&] {
        vm_PushCString(L, "cancelasyncoperation");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushLightUserdata(L, handle);
        EXPECT_EQ(vm_PCall(L, 1, 0, 0), 0);
        g_onReport = nullptr;
    };
    // Steps that find nothing return at once: a busy server may need many of them.
    const auto start = std::chrono::steady_clock::now();
    // The loop stops after the step that brought the first report, so r holds the result of the
    // very step in which the transfer was cancelled.
    while (g_reports.empty() && nettest::msSince(start) < 20000) {
        r = asyncCall("continueasyncoperation", handle);
        ASSERT_EQ(r.code, 0) << r.error;
    }
    EXPECT_EQ(r.nums[0], 1);  // gone with its step
    // The handle is no longer among the operations, so another step is refused with an error.
    EXPECT_EQ(asyncCall("continueasyncoperation", handle).code, ERR_FINDARRAY);
    EXPECT_EQ(openSockets(), sockets);
}

TEST_F(TransferTest, PeersThatFail)
{
    startHttp();
    net_SetNetworkTimeout(500);
    // Headers, then silence: the synchronous transfer ends after the time-out even though each
    // of its steps returns at once.
    auto t0 = std::chrono::steady_clock::now();
    Result r = call("downloadfile", url("/silent"), {});
    EXPECT_EQ(r.code, ERR_RECVTIMEOUT);
    // A little under the 500 ms that were set, to allow for the coarseness of the clocks. The
    // upper limit is wide so that a busy machine does not fail the test.
    EXPECT_GE(nettest::msSince(t0), 450u);
    EXPECT_LT(nettest::msSince(t0), 5000u);

    // One byte per 50 ms is slow, not silent.
    r = call("downloadfile", url("/trickle"), {});
    // Twenty letters at 50 ms each take about a second, twice the time-out of 500 ms. The download
    // can succeed only if the time-out counts from the last byte that arrived and not from the
    // start.
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.strs[0], "ABCDEFGHIJKLMNOPQRST");

    // Long enough that the next two failures come from the peer and not from the time-out.
    net_SetNetworkTimeout(10000);
    const std::string file = dir / "partial.bin";
    r = call("downloadfile", url("/drop"), {{"file", file}});
    EXPECT_EQ(r.code, ERR_RECVCLOSED);
    // The 5000 bytes that came before the connection closed stay in the file, although the command
    // fails.
    EXPECT_EQ(mvtest::readFile(file), std::string(5000, 'x'));

    r = call("downloadfile", url("/reset"), {});
    EXPECT_EQ(r.code, ERR_SOCKET);
    EXPECT_NE(r.error.find("Connection reset by peer"), std::string::npos) << r.error;
    EXPECT_EQ(openSockets(), sockets);
}

TEST_F(TransferTest, HttpUploadReturnsTheAnswerAndLeavesItsFileAlone)
{
    startHttp();
    const std::string source = dir / "source.txt";
    mvtest::writeFile(source, "file part bytes");
    // The source is given both as the "file" option and as a form part. For a download "file"
    // names the destination, so the test also makes sure that the answer comes back as a result
    // and is not written over the source.
    const Result r = call("uploadfile", url("/upload"), {{"file", source}}, true,
                          [&] { pushForm({{"field", "value one"}}, source); });
    ASSERT_EQ(r.code, 0) << r.error;
    ASSERT_EQ(r.size(), 2u);
    // The peer keeps the request body it received in this file and answers with its size. The body
    // includes the multipart boundaries and part headers, so its size is read here and not written
    // out as a number.
    const std::string body = mvtest::readFile(dir / "www/upload.body");
    EXPECT_EQ(r.strs[0], "got " + std::to_string(body.size()) + " bytes");
    EXPECT_EQ(r.nums[1], static_cast<double>(r.strs[0].size()));
    EXPECT_NE(body.find("name=\"field\"\r\n\r\nvalue one\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("filename=\"source.txt\""), std::string::npos) << body;
    EXPECT_NE(body.find("file part bytes"), std::string::npos) << body;
    EXPECT_EQ(mvtest::readFile(source), "file part bytes");
    // Sending counts up to the body, then the answer is counted anew.
    std::vector<Report> sending, answer;
    for (const Report &p : g_reports)
        (p.action == UPLOADFILE_RESPONSE ? answer : sending).push_back(p);
    expectRising(sending, static_cast<double>(body.size()));
    EXPECT_EQ(sending.back().total, static_cast<double>(body.size()));
    expectRising(answer, static_cast<double>(r.strs[0].size()));
    EXPECT_EQ(g_reports.back().action, UPLOADFILE_RESPONSE);
}

TEST_F(TransferTest, OptionsThatCannotGoTogether)
{
    startHttp();
    const std::string source = dir / "source.txt";
    mvtest::writeFile(source, "x");
    struct Case {
        const char *name;
        const char *command;
        std::vector<Opt> options;
    } cases[] = {
        {"data and file", "uploadfile", {{"data", "abc"}, {"file", source}}},
        {"empty data", "uploadfile", {{"data", ""}}},
        {"empty post", "downloadfile", {{"post", ""}}},
        {"another transfer mode", "downloadfile", {{"transfermode", 98.0}}},
        {"an HTTP upload without parts", "uploadfile", {{"data", "abc"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(c.command, url("/upload"), c.options).code, ERR_WRONGUSAGE) << c.name;
    // No FTP server was started here, so getting ERR_READFILE and not a connection error means
    // that the source is opened before the server is contacted.
    EXPECT_EQ(call("uploadfile", "ftp://127.0.0.1/x", {{"file", dir / "missing"}}).code, ERR_READFILE);
    EXPECT_EQ(openSockets(), sockets);
}

// Adds an FTP server whose root is a folder of the test's own. Files are put there or read back
// directly on the disk, so what the commands transfer is compared without going through FTP a
// second time.
class FtpTransferTest : public TransferTest {
protected:
    mvtest::Peer ftp;
    std::string root;

    void startFtp()
    {
        // The folder must exist before the server starts with it as its root. The log lies beside
        // it, so it does not show up among the served files.
        root = dir / "ftp";
        mkdir(root.c_str(), 0755);
        ASSERT_TRUE(ftp.start({"/usr/bin/python3", std::string(MV_SOURCE_DIR) + "/tests/io/ftp_pyftpd.py", root,
                               dir / "ftp.log"}));
    }
    std::string ftpUrl(const std::string &name) const
    {
        return "ftp://127.0.0.1:" + std::to_string(ftp.port) + "/" + name;
    }
};

TEST_F(FtpTransferTest, DownloadsInBothModesAndUploadsExactly)
{
    startFtp();
    mvtest::writeFile(root + "/big.bin", big);
    Result r = call("downloadfile", ftpUrl("big.bin"), {}, true);
    ASSERT_EQ(r.code, 0) << r.error;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r.strs[0] == big);
    EXPECT_EQ(r.nums[1], 300000);
    expectRising(g_reports, 300000);
    EXPECT_EQ(g_reports.back().total, 300000);  // from the size command

    const std::string copy = dir / "copy.bin";
    r = call("downloadfile", ftpUrl("big.bin"), {{"file", copy}});
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.strs[0], "");
    EXPECT_TRUE(mvtest::readFile(copy) == big);

    // ASCII mode gives what the server sends for "type a" (its line ends), whichever way it is
    // asked for; binary mode the bytes of the file.
    mvtest::writeFile(root + "/text.txt", "one\ntwo\n");
    // Two ways to ask for the same mode, by option and by the URL's suffix. The file's 8 bytes
    // arrive as 10, because each of its two line ends becomes a carriage return and a line feed.
    for (const auto &[target, options] : std::vector<std::pair<std::string, std::vector<Opt>>>{
             {ftpUrl("text.txt"), {{"transfermode", static_cast<double>(FTPASCII)}}},
             {ftpUrl("text.txt") + ";type=a", {}}}) {
        r = call("downloadfile", target, options);
        ASSERT_EQ(r.code, 0) << target << ": " << r.error;
        EXPECT_EQ(r.strs[0], "one\r\ntwo\r\n") << target;
    }
    r = call("downloadfile", ftpUrl("text.txt"), {});
    EXPECT_EQ(r.strs[0], "one\ntwo\n");

    // Uploads of data and of a file land exactly and answer nothing.
    const std::string data = mvtest::randomBytes(50000, 3);
    r = call("uploadfile", ftpUrl("up.bin"), {{"data", data}}, true);
    ASSERT_EQ(r.code, 0) << r.error;
    // An FTP server sends no body in answer to an upload, so there are no results; an HTTP upload
    // returns two.
    EXPECT_EQ(r.size(), 0u);
    EXPECT_TRUE(mvtest::readFile(root + "/up.bin") == data);
    r = call("uploadfile", ftpUrl("up2.bin"), {{"file", dir / "www/big.bin"}});
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.size(), 0u);
    // sha1sum reads from standard input, so both outputs show "-" as the name and differ only if
    // the contents do.
    EXPECT_EQ(mvtest::run("sha1sum < '" + root + "/up2.bin'"), mvtest::run("sha1sum < '" + dir / "www/big.bin'"));
    EXPECT_EQ(openSockets(), sockets);
}

TEST_F(FtpTransferTest, AFileOfUnknownSizeMustBeAtItsEndWhenTheUploadEnds)
{
    startFtp();
    // A pipe has no size, and a short read from it is no end: the writer pauses between its halves.
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The shell puts the writer in the background, so system returns at once. The writer then
    // waits in its open until the upload opens the pipe for reading.
    std::system(("(printf 'first half'; sleep 1; printf 'second half') > '" + fifo + "' &").c_str());
    const Result r = call("uploadfile", ftpUrl("piped.bin"), {{"file", fifo}});
    // The first read gives the 10 bytes of "first half" out of 21 in all. Taking that for the end
    // would leave a cut file on the server and report success, so the upload must fail.
    EXPECT_EQ(r.code, ERR_SENDDATA) << r.error;
    EXPECT_EQ(openSockets(), sockets);
}

// ---------------------------------------------------------------------------------------------
// An adapter that speaks the protocol itself

namespace {

// The state behind the adapter functions below: what they serve, what they were asked and what
// they were sent. The tests fill in download or stalled before the call and inspect the rest after
// it.
struct ProtocolAdapter {
    std::string download;       // served in reads of the size asked for
    size_t served = 0;
    std::vector<int32_t> readSizes;
    std::vector<std::string> partNames;
    std::string sent;
    uint64_t uploaded = 0;      // tag 8 rises by 100 each time it is asked
    bool stalled = false;       // takes nothing, as a transport whose buffers are full
    int closes = 0;
    // Only its address is used, as the connection handle that adapterOpen returns.
    int handle = 0;
    PluginBase base{};
};
// The adapter functions are plain function pointers, and reach the running test's adapter through
// this pointer and not through their handle argument. AdapterTransferTest::SetUp must set it
// before a transfer starts.
ProtocolAdapter *g_adapter = nullptr;

// The tags are an array that ends with NETTAG_END, and each value holds an address. Writing 1
// through NETTAG_HANDLESPROTOCOL tells the library that the adapter speaks the protocol; the form
// parts come as a linked list, whose names are noted in order.
void *adapterOpen(const char *, int32_t, NetTag *tags)
{
    for (NetTag *t = tags; t->tag != NETTAG_END; t++) {
        if (t->tag == NETTAG_HANDLESPROTOCOL)
            *reinterpret_cast<uint32_t *>(t->value) = 1;
        if (t->tag == NETTAG_FORMPARTS)
            for (auto *p = reinterpret_cast<AdapterFormPart *>(t->value); p; p = p->next)
                g_adapter->partNames.push_back(p->name);
    }
    return &g_adapter->handle;
}

void adapterClose(void *)
{
    g_adapter->closes++;
}

// There are three outcomes: 0 with a count for a piece of data, 0 with nothing received for "not
// yet", and -1 once everything has been served.
int32_t adapterReceive(void *, void *buffer, int32_t size, int32_t *received, uintptr_t)
{
    // Noted before any return, so the call that merely learns of the end is counted too.
    g_adapter->readSizes.push_back(size);
    *received = 0;
    // A form is sent by the adapter before its answer comes.
    if (!g_adapter->partNames.empty() && g_adapter->uploaded < 300)
        return 0;
    if (g_adapter->served >= g_adapter->download.size())
        return -1;
    // At most 100000 bytes a call, so that several calls are needed.
    size_t n = g_adapter->download.size() - g_adapter->served;
    n = std::min<size_t>({n, static_cast<size_t>(size), 100000});
    std::memcpy(buffer, g_adapter->download.data() + g_adapter->served, n);
    g_adapter->served += n;
    *received = static_cast<int32_t>(n);
    return 0;
}

int32_t adapterSend(void *, const void *data, int32_t size, int32_t *sent, uintptr_t)
{
    *sent = 0;
    if (g_adapter->stalled)
        return ERR_SENDTIMEOUT;
    // A send of no bytes marks the end of the data, and is answered with -1.
    if (size == 0)
        return -1;
    g_adapter->sent.append(static_cast<const char *>(data), static_cast<size_t>(size));
    *sent = size;
    return 0;
}

int32_t adapterInfo(void *, NetTag *tags)
{
    for (NetTag *t = tags; t->tag != NETTAG_END; t++) {
        auto *value = reinterpret_cast<uint64_t *>(t->value);
        switch (t->tag) {
        case NETINFO_DOWNLOADSIZE:
            *value = g_adapter->download.size();
            break;
        case NETINFO_UPLOADSIZE:
            *value = 300;
            break;
        case NETINFO_UPLOADED:
            // Asking is what moves the upload on: 100, 200, 300, and 300 from then on.
            // adapterReceive holds back the answer to a form until 300 is reached, so a library
            // that never asked would wait for ever.
            g_adapter->uploaded = std::min<uint64_t>(g_adapter->uploaded + 100, 300);
            *value = g_adapter->uploaded;
            break;
        default:
            return ERR_WRONGUSAGE;
        }
    }
    return 0;
}

PluginListEntry g_entry;

// Clearing the selection also clears atEnd, so every walk begins anew and finds the adapter again.
void walkInit(LoaderSelection *sel, const char *, uint32_t, uint32_t)
{
    std::memset(sel, 0, sizeof *sel);
}

// Gives the one entry on the first call and sets atEnd, so the second call ends the walk.
uint32_t walkNext(LoaderSelection *sel)
{
    if (sel->atEnd)
        return LOADER_EXHAUSTED;
    sel->atEnd = 1;
    sel->current = &g_entry;
    return LOADER_PLUGIN;
}

constexpr FileAdapterWalk kWalk = {walkInit, walkNext};

}  // namespace

// Puts the test's own adapter in place of a loaded plugin. SetUp writes the addresses of the
// adapter functions into the words of a plugin base, and a walk that knows only this entry leads
// the library to it. The commands then run as usual, but every open, read, send and query ends in
// the functions above, with no socket and no server.
class AdapterTransferTest : public TransferTest {
protected:
    ProtocolAdapter adapter;
    void SetUp() override
    {
        TransferTest::SetUp();
        adapter.base.words[PLUGWORD_CAPABILITIES] = PLUGINCAPS_NETWORKADAPTER;
        adapter.base.words[PLUGWORD_NET_OPENCONNECTION] = reinterpret_cast<uintptr_t>(&adapterOpen);
        adapter.base.words[PLUGWORD_NET_CLOSECONNECTION] = reinterpret_cast<uintptr_t>(&adapterClose);
        adapter.base.words[PLUGWORD_NET_RECEIVEDATA] = reinterpret_cast<uintptr_t>(&adapterReceive);
        adapter.base.words[PLUGWORD_NET_SENDDATA] = reinterpret_cast<uintptr_t>(&adapterSend);
        adapter.base.words[PLUGWORD_NET_GETCONNECTIONINFO] = reinterpret_cast<uintptr_t>(&adapterInfo);
        g_adapter = &adapter;
        g_entry = PluginListEntry{nullptr, &adapter.base};
        net_SetAdapterWalk(&kWalk);
    }
};

TEST_F(AdapterTransferTest, DownloadsInLargeReadsUntilTheAdapterSaysItEnded)
{
    adapter.download = mvtest::randomBytes(250000, 9);
    const Result r = call("downloadfile", "gopher://adapter.test/x", {{"adapter", "plugin"}}, true);
    ASSERT_EQ(r.code, 0) << r.error;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r.strs[0] == adapter.download);
    EXPECT_EQ(r.nums[1], 250000);
    ASSERT_EQ(adapter.readSizes.size(), 4u);  // three pieces, then the end
    // The size asked for stays the same however little the call before delivered.
    for (int32_t size : adapter.readSizes)
        EXPECT_EQ(size, 262144);
    // One report per piece: the end changed nothing, so it reports nothing.
    ASSERT_EQ(g_reports.size(), 3u);
    // The pieces are 100000, 100000 and 50000 bytes, so the counts run 100000, 200000, 250000.
    EXPECT_EQ(g_reports[0].count, 100000);
    EXPECT_EQ(g_reports[2].count, 250000);
    EXPECT_EQ(g_reports[2].total, 250000);
    EXPECT_EQ(adapter.closes, 1);
}

TEST_F(AdapterTransferTest, AnUploadOfFormPartsReturnsTheAnswerLikeADownload)
{
    adapter.download = "the answer";
    const Result r = call("uploadfile", "http://adapter.test/form", {{"adapter", "plugin"}}, true,
                          [&] { pushForm({{"a", "1"}, {"b", "2"}}); });
    ASSERT_EQ(r.code, 0) << r.error;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.strs[0], "the answer");
    EXPECT_EQ((adapter.partNames), (std::vector<std::string>{"a", "b"}));
    // Sending as the adapter counts it (tags 8 and 7), then the answer counted anew.
    ASSERT_GE(g_reports.size(), 2u);
    EXPECT_EQ(g_reports.front().action, UPLOADFILE_STATUS);
    EXPECT_EQ(g_reports.front().count, 100);
    EXPECT_EQ(g_reports.front().total, 300);
    EXPECT_EQ(g_reports.back().action, UPLOADFILE_RESPONSE);
    // "the answer" has 10 characters, and the count for it starts from nothing after the 300 of
    // the sending.
    EXPECT_EQ(g_reports.back().count, 10);
    // The adapter goes on answering 300 when asked again, so the library has to leave out a report
    // that equals the one before.
    for (size_t i = 1; i < g_reports.size(); i++)
        EXPECT_FALSE(g_reports[i].action == g_reports[i - 1].action && g_reports[i].count == g_reports[i - 1].count &&
                     g_reports[i].total == g_reports[i - 1].total)
            << "report " << i << " repeats the one before";
}

TEST_F(AdapterTransferTest, AnUploadOfDataGoesInPiecesAndAnswersNothing)
{
    const std::string data = mvtest::randomBytes(20000, 5);
    const Result r = call("uploadfile", "gopher://adapter.test/x", {{"adapter", "plugin"}, {"data", data}});
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.size(), 0u);
    // Exactly the data and nothing around it: with an adapter that handles the protocol, the
    // library adds no request head of its own.
    EXPECT_TRUE(adapter.sent == data);
}

TEST_F(AdapterTransferTest, ASynchronousUploadThatCannotSendEndsAfterTheTimeOut)
{
    // The adapter refuses each send at once, so the time that passes is spent by the synchronous
    // call, which keeps trying until the time-out is over.
    adapter.stalled = true;
    net_SetNetworkTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    const Result r = call("uploadfile", "gopher://adapter.test/x", {{"adapter", "plugin"}, {"data", "abc"}});
    EXPECT_EQ(r.code, ERR_SENDTIMEOUT) << r.error;
    EXPECT_GE(nettest::msSince(start), 280u);
    EXPECT_LT(nettest::msSince(start), 5000u);
    // The connection is closed once after a failure too, neither left open nor closed twice.
    EXPECT_EQ(adapter.closes, 1);
}
