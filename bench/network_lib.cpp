// The network library's receives as a script makes them: ReceiveData(c, #RECEIVEALL) of 256 MiB
// beside socat copying the same stream to /dev/null, and a million ReceiveData(c, #RECEIVELINE)
// calls beside a Python makefile().readline() loop over the same lines. The sources are socat
// servers on loopback ports; every run opens its own connection.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../tests/io/net_peer.h"
#include "../tests/support/vm_script.h"
#include "io/net_lib.h"
#include "vm/vm.h"

namespace {

// Feeds two loopback streams, one of zeros and one of numbered text lines, to scripts that call
// the network commands and to external programs that read the same data. The sources are started
// once, on the first call of sources(), and shared by all benchmarks here. The script cases
// assemble a listing once and run it in a single VM, round after round; the others start a new
// process per round. A script round counts only if the byte total it returns matches the source,
// so a cut-off stream ends the benchmark with an error.
constexpr uint64_t kAllSize = 256ull << 20;
constexpr int kLines = 1000000;
const char *kLineFile = "/dev/shm/mvbench-net-lines";

struct Sources {
    mvtest::Peer zeros, lines;
    bool ok = false;
    Sources()
    {
        sock_Open();
        if (FILE *f = std::fopen(kLineFile, "w")) {
            // Seven digits hold the highest number, 999999, so all lines are equally long: 26
            // characters plus CR and LF make 28 bytes, and the file 28000000.
            for (int i = 0; i < kLines; i++)
                std::fprintf(f, "line %07d of the stream\r\n", i);
            std::fclose(f);
        }
        // With -U the data flows from the second address to the first, from file to socket. "fork"
        // serves each connection in a child that opens the file itself, so every run reads from
        // the start. If the first server fails, the second is not started and ok stays false.
        ok = zeros.start({"socat", "-U", "-b", "262144", "TCP4-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
                          "OPEN:/dev/zero,readbytes=" + std::to_string(kAllSize)}) &&
             lines.start({"socat", "-U", "-b", "262144", "TCP4-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
                          std::string("OPEN:") + kLineFile});
    }
    // The file has to last as long as the server, which opens it again for each connection.
    ~Sources() { unlink(kLineFile); }
};

Sources &sources()
{
    static Sources s;
    return s;
}

uint64_t lineBytes()
{
    struct stat st {};
    // Yields 0 if the file cannot be examined.
    return stat(kLineFile, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A VM with the library's commands as globals.
VMState *scriptVM()
{
    VMState *L = vm_OpenState();
    mvtest::RegisterGlobalCommands(L, net_Commands);
    net_SetNetworkTimeout(10000);
    return L;
}

// Runs a program to its end: its exit status.
int runProgram(const std::vector<std::string> &argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        // execvp needs a null pointer after the last argument; the pointers refer to the strings
        // in argv, which outlive the call.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp fails. _exit skips the exit handlers, which in this forked copy
        // would otherwise destroy the static Sources and delete the line file under the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, so callers can treat anything but 0 as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ScriptReceiveAll(benchmark::State &state)
{
    if (!sources().ok) {
        state.SkipWithError("socat did not start");
        return;
    }
    VMState *L = scriptVM();
    // The receive leaves its three results in r0 to r2. The second, the byte count, is moved to r5
    // because the close call reuses r0 and r1. Closing connection 1 lets the next round open it
    // under the same number.
    const std::string listing = "getglobal r0, \"openconnection\"\nloadconst r1, 1\nloadconst r2, \"127.0.0.1\"\n"
                                "loadconst r3, " + std::to_string(sources().zeros.port) +
                                "\ncall r0, args=3, results=0\n"
                                "getglobal r0, \"receivedata\"\nloadconst r1, 1\nloadconst r2, 0\n"
                                "call r0, args=2, results=3\nmove r5, r1\n"
                                "getglobal r0, \"closeconnection\"\nloadconst r1, 1\ncall r0, args=1, results=0\n"
                                "return r5, values=1\n";
    for (auto _ : state) {
        if (mvtest::RunListing(L, listing) != 0 || !vm_IsNumber(L, -1) || vm_ToNumber(L, -1) != double(kAllSize)) {
            state.SkipWithError("short receive");
            break;
        }
        // Drops the returned count so that results do not pile up on the stack over the rounds.
        vm_SetTop(L, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAllSize));
    // Releases a connection that a failed round left open, while the VM still exists.
    net_FreeAll(L);
    vm_CloseState(L);
}
BENCHMARK(BM_ScriptReceiveAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SocatToDevNull(benchmark::State &state)
{
    if (!sources().ok) {
        state.SkipWithError("socat did not start");
        return;
    }
    for (auto _ : state) {
        // Here -u sends the data the other way, from the first address, the socket, to /dev/null.
        if (runProgram({"socat", "-u", "-b", "262144", "TCP4:127.0.0.1:" + std::to_string(sources().zeros.port),
                        "/dev/null"}) != 0) {
            state.SkipWithError("socat failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAllSize));
}
BENCHMARK(BM_SocatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptReceiveLines(benchmark::State &state)
{
    if (!sources().ok) {
        state.SkipWithError("socat did not start");
        return;
    }
    VMState *L = scriptVM();
    // r6 is the counter, r7 the limit, r8 the step and r9 the sum. The counter is lowered from 1
    // to 0 before the jump to "next", so that the first forstep brings it back to 1 and the body
    // runs for 1 to 1000000. After each receive r21 holds the second result, the line's byte count
    // (28 here), which is added to r9.
    const std::string listing = "getglobal r0, \"openconnection\"\nloadconst r1, 1\nloadconst r2, \"127.0.0.1\"\n"
                                "loadconst r3, " + std::to_string(sources().lines.port) +
                                "\ncall r0, args=3, results=0\n"
                                "loadconst r6, 1\nloadconst r7, " + std::to_string(kLines) +
                                "\nloadconst r8, 1\nloadconst r9, 0\nsub r6, r6, r8\njump next\n"
                                // The call stands above the loop's registers: a command's own
                                // stack grows from its base.
                                "body:\ngetglobal r20, \"receivedata\"\nloadconst r21, 1\nloadconst r22, 2\n"
                                "call r20, args=2, results=3\nadd r9, r9, r21\n"
                                "next:\nforstep r6, body\n"
                                "getglobal r0, \"closeconnection\"\nloadconst r1, 1\ncall r0, args=1, results=0\n"
                                "return r9, values=1\n";
    for (auto _ : state) {
        // The counts of all lines add up to the file's bytes, line ends included.
        if (mvtest::RunListing(L, listing) != 0 || !vm_IsNumber(L, -1) || vm_ToNumber(L, -1) != double(lineBytes())) {
            state.SkipWithError("short receive");
            break;
        }
        vm_SetTop(L, 0);
    }
    // Counted in lines rather than bytes, as in the Python case, so the two rates compare
    // directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
    net_FreeAll(L);
    vm_CloseState(L);
}
BENCHMARK(BM_ScriptReceiveLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PythonReadline(benchmark::State &state)
{
    if (!sources().ok) {
        state.SkipWithError("socat did not start");
        return;
    }
    // Opened as 'rb', so Python returns raw bytes and spends no time on decoding or line-end
    // translation.
    const std::string program = "import socket\ns = socket.create_connection(('127.0.0.1', " +
                                std::to_string(sources().lines.port) +
                                "))\nf = s.makefile('rb')\nfor i in range(" + std::to_string(kLines) +
                                "):\n    f.readline()\n";
    for (auto _ : state) {
        // Each round includes the interpreter's start. A refused connection raises an exception,
        // which gives a non-zero exit status.
        if (runProgram({"/usr/bin/python3", "-c", program}) != 0) {
            state.SkipWithError("python failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
}
// Real time again, since the reading is done in a child process whose CPU time is not this one's.
BENCHMARK(BM_PythonReadline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
