// Message ports on a private session bus of the benchmark's own: how long closing a port takes
// (the port thread's stop), a whole re-creation (connect, take the name, stop), and a burst of
// 1000 messages from a dbus-python sender until the last one is posted.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/events/evt_queue.h"
#include "core/events/evt_types.h"
#include "io/ipc.h"

namespace {

// Starts a private dbus-daemon the first time a benchmark asks for it, points the process at it
// through the environment and times port calls against it. The daemon's record is a function
// static, so the benchmarks share one bus until the process ends. Each benchmark looks at the bus
// address before it creates a port and skips itself if the address is empty. Received messages go
// through the thread message queue, which the burst benchmark empties by polling.
std::string shell(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

struct Bus {
    std::string address;
    pid_t pid = -1;
    Bus()
    {
        // The daemon prints its address on the first line and its pid on the second. With --fork
        // the launched process exits at once, so reading to the end does not wait for the daemon's
        // whole life.
        const std::string out = shell("dbus-daemon --session --fork --print-address=1 --print-pid=1 </dev/null");
        const size_t nl = out.find('\n');
        // No newline means that no daemon came up: the address stays empty, which the benchmarks
        // test, and pid stays -1, so the destructor kills nothing.
        if (nl == std::string::npos)
            return;
        address = out.substr(0, nl);
        pid = static_cast<pid_t>(std::atoi(out.c_str() + nl + 1));
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        evt_InitThreadMessages();
    }
    // The port library is unloaded first, while the daemon it talks to is still running.
    ~Bus()
    {
        ipc_UnloadLibrary();
        if (pid > 0)
            kill(pid, SIGTERM);
    }
};

Bus &bus()
{
    static Bus b;
    return b;
}

size_t drain()
{
    size_t n = 0;
    uint32_t type = 0;
    ObjectId id{};
    while (evt_GetThreadMessage(&type, &id, nullptr, nullptr)) {
        // Messages of other types are taken off the queue and freed too, but not counted.
        n += type == TMSG_USERMESSAGE;
        evt_FreeMessagePayload(type, id.handle);
    }
    return n;
}

void BM_PortStop(benchmark::State &state)
{
    if (bus().address.empty()) {
        state.SkipWithError("no dbus-daemon");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (ipc_CreatePort("bench") != 0) {
            state.SkipWithError("CreatePort failed");
            return;
        }
        state.ResumeTiming();
        ipc_FreePort();
    }
}
BENCHMARK(BM_PortStop)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_PortRecreate(benchmark::State &state)
{
    if (bus().address.empty()) {
        state.SkipWithError("no dbus-daemon");
        return;
    }
    for (auto _ : state) {
        // The port of the previous pass is still open here, so from the second pass on the call
        // also has to replace it.
        if (ipc_CreatePort("bench") != 0) {
            state.SkipWithError("CreatePort failed");
            return;
        }
    }
    ipc_FreePort();
}
BENCHMARK(BM_PortRecreate)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_Burst1000(benchmark::State &state)
{
    if (bus().address.empty() || ipc_CreatePort("burst") != 0) {
        state.SkipWithError("no port");
        return;
    }
    const std::string send = "/usr/bin/python3 " + std::string(MV_SOURCE_DIR) + "/tests/io/ipc_peer.py send " +
                             ipc_BusPrefix + ".burst 1000 0 >/dev/null &";
    for (auto _ : state) {
        // Leftovers of an earlier pass must go first, or they would count towards this pass's
        // 1000.
        drain();
        if (std::system(send.c_str()) != 0) {
            state.SkipWithError("no sender");
            break;
        }
        size_t got = 0;
        while (got < 1000) {
            got += drain();
            usleep(200);
        }
    }
    ipc_FreePort();
}
BENCHMARK(BM_Burst1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
