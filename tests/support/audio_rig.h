// The audio rig: ALSA devices that tests can read back, defined in an asoundrc of the test's own
// temporary folder (ALSA_CONFIG_PATH), and for timing a PulseAudio null sink that the rig starts
// and records from.
//
//   rec      a file PCM over null: every open pipes its frames to its own raw file in the folder,
//            named out_<rate>_<channels>_<bits>_XXXXXX.raw; not paced, so a drain ends at once
//   cap      a capture PCM that delivers the bytes of <folder>/in.raw
//   down     a vdownmix PCM (it takes four to six channels only)
//   nocard   a hw PCM on a card that does not exist
//   paced    ALSA's pulse PCM on the rig's null sink: played in real time
//
// libasound reads its configuration once, so the rig is one per test program: AudioRig::Get()
// makes it before the first use of ALSA and removes it (and stops the sound server) at exit.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace mvtest {

struct StreamFile {
    std::string path;
    uint32_t rate, channels, bits;
};

class AudioRig {
public:
    static AudioRig &Get()
    {
        static AudioRig rig;
        return rig;
    }

    const std::string &Dir() const { return dir_; }
    std::string CaptureInput() const { return dir_ + "/in.raw"; }

    // The stream files made so far, oldest first.
    std::vector<StreamFile> StreamFiles() const
    {
        std::vector<std::pair<std::filesystem::file_time_type, StreamFile>> found;
        for (const auto &e : std::filesystem::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            StreamFile f{e.path().string(), 0, 0, 0};
            if (std::sscanf(name.c_str(), "out_%u_%u_%u_", &f.rate, &f.channels, &f.bits) == 3)
                found.push_back({e.last_write_time(), f});
        }
        std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<StreamFile> out;
        for (auto &p : found)
            out.push_back(p.second);
        return out;
    }

    void RemoveStreamFiles() const
    {
        for (const auto &f : StreamFiles())
            std::filesystem::remove(f.path);
    }

    // The sound server, started at the first call; false when it does not come up.
    bool StartPulse()
    {
        if (pulsePid_ > 0)
            return true;
        std::string sink = "module-null-sink sink_name=rig rate=48000 channels=2";
        std::string proto = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
        pulsePid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                           "--disallow-module-loading=no", "--log-target=stderr", "-L", sink, "-L", proto},
                          dir_ + "/pulse.log");
        for (int i = 0; i < 200 && pulsePid_ > 0; ++i) {
            if (Run({"pactl", "--server=unix:" + socket_, "info"}) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        StopPulse();
        return false;
    }

    // Records the null sink's monitor as 48000 Hz 16-bit stereo into file until StopRecording.
    bool StartRecording(const std::string &file)
    {
        if (!StartPulse())
            return false;
        recordPid_ = Spawn({"parecord", "--server=unix:" + socket_, "-d", "rig.monitor", "--raw", "--format=s16le",
                            "--rate=48000", "--channels=2", "--latency-msec=2", file},
                           dir_ + "/parecord.log");
        return recordPid_ > 0;
    }

    void StopRecording()
    {
        Stop(recordPid_);
    }

    void StopPulse()
    {
        StopRecording();
        Stop(pulsePid_);
    }

    ~AudioRig()
    {
        StopPulse();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    AudioRig()
    {
        char pattern[] = "/tmp/mv_audio_XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        dir_ = pattern;
        socket_ = dir_ + "/pulse.sock";
        std::filesystem::create_directories(dir_ + "/home");
        std::string conf = dir_ + "/asoundrc";
        std::ofstream(conf) << "pcm.rec {\n"
                               "  type file\n"
                               "  slave.pcm null\n"
                               "  file \"|exec cat > \\\"$(mktemp "
                            << dir_
                            << "/out_%r_%c_%b_XXXXXX.raw)\\\"\"\n"
                               "  format raw\n"
                               "}\n"
                               "pcm.cap {\n"
                               "  type file\n"
                               "  slave.pcm null\n"
                               "  file \"/dev/null\"\n"
                               "  infile \""
                            << dir_
                            << "/in.raw\"\n"
                               "  format raw\n"
                               "}\n"
                               "pcm.down {\n"
                               "  type vdownmix\n"
                               "  slave.pcm null\n"
                               "}\n"
                               "pcm.nocard {\n"
                               "  type hw\n"
                               "  card 31\n"
                               "}\n"
                               "pcm.paced {\n"
                               "  type pulse\n"
                               "  server \"unix:"
                            << socket_
                            << "\"\n"
                               "  device \"rig\"\n"
                               "}\n";
        std::ofstream(dir_ + "/client.conf") << "autospawn = no\n";
        // Everything the sound server and its clients look for stays in the folder.
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (dir_ + "/pulse").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").c_str(), 1);
    }

    static pid_t Spawn(const std::vector<std::string> &args, const std::string &log)
    {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0)
                dup2(null, 0);
            std::vector<char *> argv;
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    static int Run(const std::vector<std::string> &args)
    {
        pid_t pid = Spawn(args, "/dev/null");
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static void Stop(pid_t &pid)
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
    }

    std::string dir_, socket_;
    pid_t pulsePid_ = -1, recordPid_ = -1;
};

}  // namespace mvtest
