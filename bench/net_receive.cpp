// The receive engine's whole-stream path (RECEIVEALL into a file) beside a plain recv/write loop,
// both reading 1 GiB that socat serves on a loopback port and writing it to a file in /dev/shm
// (memory, so the disk does not weigh in).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../tests/io/net_peer.h"
#include "core/files/file.h"
#include "io/net_conn.h"
#include "vm/vm.h"

namespace {

constexpr uint64_t kSize = 1ull << 30;

struct Source {
    mvtest::Peer peer;
    bool ok;
    Source()
    {
        sock_Open();
        // Large blocks straight from /dev/zero, so that the source is not what is measured.
        ok = peer.start({"socat", "-U", "-b", "262144", "TCP4-LISTEN:0,bind=127.0.0.1,reuseaddr,fork",
                         "OPEN:/dev/zero,readbytes=" + std::to_string(kSize)});
    }
};

Source &source()
{
    static Source s;
    return s;
}

const char *kOut = "/dev/shm/mvbench-net-receive";

void BM_ReceiveAllToFile(benchmark::State &state)
{
    if (!source().ok) {
        state.SkipWithError("socat did not start");
        return;
    }
    VMState *L = vm_OpenState();
    net_SetNetworkTimeout(10000);
    for (auto _ : state) {
        NetConnection *c = nullptr;
        if (net_OpenConnection(L, "127.0.0.1", source().peer.port, NETPROTO_IPV4, nullptr, nullptr, nullptr, 0, &c)) {
            state.SkipWithError("connect failed");
            break;
        }
        FileHandle *f = file_Open(kOut, FILEMODE_WRITE, nullptr, nullptr);
        uint64_t got = 0;
        const int32_t rc = net_Receive(L, c, nullptr, RECEIVEALL, 0, 1, nullptr, nullptr, nullptr, f, &got, nullptr);
        file_Close(f);
        net_CloseConnection(c);
        if (rc != 0 || got != kSize) {
            state.SkipWithError("short receive");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    vm_CloseState(L);
    unlink(kOut);
}
BENCHMARK(BM_ReceiveAllToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A blocking socket read into a buffer of the given size, each read written out at once.
void BM_PlainRecvLoop(benchmark::State &state)
{
    if (!source().ok) {
        state.SkipWithError("socat did not start");
        return;
    }
    std::string buffer(static_cast<size_t>(state.range(0)), '\0');
    for (auto _ : state) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(source().peer.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        const int out = open(kOut, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        uint64_t got = 0;
        for (ssize_t n; (n = recv(s, buffer.data(), buffer.size(), 0)) > 0; got += static_cast<uint64_t>(n))
            (void)!write(out, buffer.data(), static_cast<size_t>(n));
        close(out);
        close(s);
        if (got != kSize) {
            state.SkipWithError("short receive");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    unlink(kOut);
}
BENCHMARK(BM_PlainRecvLoop)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
