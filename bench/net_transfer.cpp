// DownloadFile of a 200 MB file beside curl, both against the same loopback servers:
//   from nginx into a file and into memory        beside  curl -s -o FILE http://...
//   from vsftpd (anonymous, passive) into a file  beside  curl -s -o FILE ftp://...
// The file lives in /dev/shm (memory, so the disk does not weigh in) and is read once before
// timing. The to-file cases also report "peak_MB": how far the process's resident high-water mark
// rose above its size before the transfer (reset before each run), which must stay flat.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../tests/io/net_peer.h"
#include "core/objects/obj.h"
#include "io/net_lib.h"
#include "io/net_transfer.h"
#include "layers/async.h"
#include "vm/vm.h"

namespace {

// Serves one 200 MB file from local nginx and vsftpd processes and times fetching it, through the
// script command in a VM and through the curl program. The servers are started once, on the first
// call of servers(), and shared by the later benchmarks; a server that did not start makes its
// benchmarks skip with an error. Each DownloadFile benchmark builds its own Player, while the curl
// ones need no VM. Both kinds write below kDir and remove their output afterwards, but the served
// file stays for the next run.
constexpr uint64_t kSize = 200ull * 1000 * 1000;
const std::string kDir = "/dev/shm/mvbench-transfer";

void writeText(const std::string &path, const std::string &text)
{
    // The temporary stream is flushed and closed at the end of this statement, so a server started
    // next, or the kernel behind a /proc file, has the whole text by then.
    std::ofstream(path) << text;
}

struct Servers {
    mvtest::Peer nginx;
    mvtest::Peer vsftpd;
    int httpPort = 0;
    bool httpOk = false;
    bool ftpOk = false;
    // The order matters: directories first, then the served file, then each configuration file
    // before the server that reads it.
    Servers()
    {
        sock_Open();
        std::system(("mkdir -p " + kDir + "/www " + kDir + "/empty && chmod 755 " + kDir + " " + kDir + "/www").c_str());
        const std::string file = kDir + "/www/big.bin";
        struct stat st;
        // A file left by an earlier run is kept if its size is exact; a missing or partly written
        // one is made anew.
        if (stat(file.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != kSize)
            std::system(("head -c " + std::to_string(kSize) + " /dev/urandom > " + file).c_str());
        // Set explicitly because a strict umask could leave the file unreadable to the user that
        // serves anonymous FTP.
        chmod(file.c_str(), 0644);
        std::system(("cat " + file + " > /dev/null").c_str());
        // The port is chosen before nginx starts because its configuration has to name it; vsftpd
        // is given port 0 instead, and its URL uses the port held by its Peer.
        httpPort = mvtest::freePort();
        // The user line matters only under root, where nginx would otherwise switch its workers to
        // an unprivileged user. The pid, log and temporary paths all lie below kDir, so a run
        // without root needs no system directories.
        writeText(kDir + "/nginx.conf", std::string(getuid() == 0 ? "user root;\n" : "") +
                                            "worker_processes 1;\npid " + kDir + "/nginx.pid;\nerror_log " + kDir +
                                            "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                                            "  access_log off;\n  sendfile on;\n"
                                            "  client_body_temp_path " + kDir + "/body; proxy_temp_path " + kDir +
                                            "/proxy;\n  fastcgi_temp_path " + kDir + "/fcgi; uwsgi_temp_path " +
                                            kDir + "/uwsgi; scgi_temp_path " + kDir + "/scgi;\n"
                                            "  server {\n    listen 127.0.0.1:" + std::to_string(httpPort) +
                                            ";\n    root " + kDir + "/www;\n  }\n}\n");
        // With "daemon off" nginx stays in the foreground as the process that was started, instead
        // of detaching from it.
        httpOk = nginx.start({"nginx", "-p", kDir, "-e", kDir + "/error.log", "-c", kDir + "/nginx.conf", "-g",
                              "daemon off;"});
        // vsftpd has to be started as root; otherwise ftpOk stays false and the FTP cases are
        // skipped.
        if (access("/usr/sbin/vsftpd", X_OK) == 0 && geteuid() == 0) {
            writeText(kDir + "/vsftpd.conf", "listen=YES\nlisten_address=127.0.0.1\nlisten_port=0\nbackground=NO\n"
                                             "anonymous_enable=YES\nanon_root=" + kDir + "/www\n"
                                             "local_enable=NO\npasv_enable=YES\npasv_address=127.0.0.1\n"
                                             "pasv_min_port=41000\npasv_max_port=41200\n"
                                             "secure_chroot_dir=" + kDir + "/empty\n"
                                             "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n");
            ftpOk = vsftpd.start({"/usr/sbin/vsftpd", kDir + "/vsftpd.conf"});
        }
    }
    std::string httpUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort) + "/big.bin"; }
    // The path equals the HTTP one because anon_root and the nginx root are the same directory.
    std::string ftpUrl() const { return "ftp://127.0.0.1:" + std::to_string(vsftpd.port) + "/big.bin"; }
};

Servers &servers()
{
    static Servers s;
    return s;
}

uint64_t statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    // The field must include its colon and stand at the start of the line. For "VmRSS:   51200 kB"
    // strtoull skips the blanks and stops at the unit, giving 51200; a field that is not found
    // gives 0.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

// A VM with the network and async libraries, as the library walk opens them.
struct Player {
    VMState *L = vm_OpenState();
    Player()
    {
        // Each library's init gets the globals table as the sole stack entry, hence the clearing
        // between the two.
        vm_PushValue(L, VM_GLOBALSINDEX);
        net_InitLibrary(L);
        vm_SetTop(L, 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        async_Init(L);
        vm_SetTop(L, 0);
        net_SetNetworkTimeout(10000);
    }
    ~Player()
    {
        // Pending operations are freed while the VM is still open, the type registry after it is
        // closed.
        async_FreeAllOperations(L);
        vm_CloseState(L);
        obj_FreeTypeRegistry();
    }
    // DownloadFile(url, {file = file}) or DownloadFile(url): the byte count, -1 after a failure.
    double download(const std::string &url, const std::string &file)
    {
        vm_SetTop(L, 0);
        vm_PushCString(L, "downloadfile");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushCString(L, url.c_str());
        int args = 1;
        if (!file.empty()) {
            vm_NewTable(L);
            vm_PushCString(L, "file");
            vm_PushCString(L, file.c_str());
            // Key and value lie above the table, so it is at -3; the call removes both and leaves
            // the table as the second argument.
            vm_SetTable(L, -3);
            args++;
        }
        // Two results are requested, and the byte count is the second, on top of the stack.
        // Clearing the stack afterwards also drops the first result or the error message.
        const double count = vm_PCall(L, args, 2, 0) == 0 ? vm_ToNumber(L, -1) : -1;
        vm_SetTop(L, 0);
        return count;
    }
};

void downloadFile(benchmark::State &state, bool ftp, bool toFile)
{
    Servers &s = servers();
    if (!(ftp ? s.ftpOk : s.httpOk)) {
        state.SkipWithError("the server did not start");
        return;
    }
    Player p;
    const std::string out = toFile ? kDir + "/out.bin" : std::string();
    double peak = 0;
    for (auto _ : state) {
        // Writing 5 to clear_refs resets the resident high-water mark to the current size; without
        // it, a peak from an earlier round would be counted again.
        writeText("/proc/self/clear_refs", "5");
        const uint64_t before = statusKb("VmRSS:");
        // 200000000 is exact in a double, and the -1 of a failed call can never equal it.
        if (p.download(ftp ? s.ftpUrl() : s.httpUrl(), out) != static_cast<double>(kSize)) {
            state.SkipWithError("DownloadFile failed");
            break;
        }
        // Both values are in kB: a size of 51200 before and a peak of 53248 give 2 MB. The largest
        // rise of all rounds is reported.
        const double rose = static_cast<double>(statusKb("VmHWM:") - before) / 1024.0;
        peak = rose > peak ? rose : peak;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    if (toFile)
        state.counters["peak_MB"] = peak;
    unlink((kDir + "/out.bin").c_str());
}

void curl(benchmark::State &state, bool ftp)
{
    Servers &s = servers();
    if (!(ftp ? s.ftpOk : s.httpOk)) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::string command = "curl -s -o " + kDir + "/curl.bin '" + (ftp ? s.ftpUrl() : s.httpUrl()) + "'";
    // The time of a round includes starting the shell and curl, not just the transfer.
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
    unlink((kDir + "/curl.bin").c_str());
}

void DownloadFile_Http_ToFile(benchmark::State &state)
{
    downloadFile(state, false, true);
}
void DownloadFile_Http_ToMemory(benchmark::State &state)
{
    downloadFile(state, false, false);
}
void Curl_Http_ToFile(benchmark::State &state)
{
    curl(state, false);
}
void DownloadFile_Ftp_ToFile(benchmark::State &state)
{
    downloadFile(state, true, true);
}
void Curl_Ftp_ToFile(benchmark::State &state)
{
    curl(state, true);
}

}  // namespace

// Wall-clock time is used because much of the work happens in the servers or in curl, and this
// process's CPU time would miss it.
BENCHMARK(DownloadFile_Http_ToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DownloadFile_Http_ToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Curl_Http_ToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DownloadFile_Ftp_ToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Curl_Ftp_ToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
