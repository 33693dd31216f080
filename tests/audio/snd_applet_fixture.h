// Sound library applets for the tests: listings built call by call with the assembler, run by the
// player on the audio rig's file device (or with the device missing, or with sound switched off).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/audio_rig.h"

namespace sndapplet {

// A listing built call by call: each call leaves its code in r0 and its results in r1 ..., and
// prints them with DebugPrint unless asked not to. Registers from r20 keep values across calls.
class Script {
public:
    // Arguments: "nil", a register ("r20"), or a literal of the listing.
    Script &call(const std::string &command, const std::vector<std::string> &args, int results = 0,
                 bool print = true)
    {
        line();
        std::vector<std::string> lowered;
        s_ << "  getglobal r0, \"" << lower(command) << "\"\n";
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string &a = args[i];
            const size_t r = i + 1;
            if (a == "nil")
                s_ << "  loadnil r" << r << ", r" << r << "\n";
            else if (a.size() > 1 && a[0] == 'r' && std::isdigit(static_cast<unsigned char>(a[1])))
                s_ << "  move r" << r << ", " << a << "\n";
            else
                s_ << "  loadconst r" << r << ", " << a << "\n";
        }
        s_ << "  callcode r0, args=" << args.size() << ", results=" << results + 1 << "\n";
        if (print)
            printRegisters(0, results);
        return *this;
    }

    // A new table in the register: array values from index 0, then named fields.
    Script &table(int reg, const std::vector<std::string> &values,
                  const std::vector<std::pair<std::string, std::string>> &fields = {})
    {
        line();
        s_ << "  newtable r" << reg << ", 0, 0\n";
        for (size_t i = 0; i < values.size(); ++i)
            s_ << "  setindex r" << reg << ", " << i << ", " << values[i] << "\n";
        for (const auto &[k, v] : fields) {
            if (v.size() > 1 && v[0] == 'r' && std::isdigit(static_cast<unsigned char>(v[1])))
                s_ << "  setindex r" << reg << ", \"" << k << "\", " << v << "\n";
            else
                s_ << "  setindex r" << reg << ", \"" << k << "\", " << v << "\n";
        }
        return *this;
    }

    Script &keep(int from, int to)
    {
        s_ << "  move r" << to << ", r" << from << "\n";
        return *this;
    }

    // Prints the values of a table register at indices 0 .. count - 1 on one line.
    Script &printTable(int reg, int count)
    {
        line();
        for (int i = 0; i < count; ++i)
            s_ << "  getindex r" << 11 + i << ", r" << reg << ", " << i << "\n";
        s_ << "  getglobal r10, \"debugprint\"\n  call r10, args=" << count << ", results=0\n";
        return *this;
    }

    Script &raw(const std::string &text)
    {
        s_ << text << "\n";
        return *this;
    }

    std::string listing() const { return e2e::mainListing(s_.str()); }

private:
    static std::string lower(std::string s)
    {
        for (char &c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    void line() { s_ << "  .line " << line_++ << "\n"; }

    void printRegisters(int first, int last)
    {
        s_ << "  getglobal r10, \"debugprint\"\n";
        for (int i = first; i <= last; ++i)
            s_ << "  move r" << 11 + i - first << ", r" << i << "\n";
        s_ << "  call r10, args=" << last - first + 1 << ", results=0\n";
    }

    std::ostringstream s_;
    int line_ = 1;
};

class SoundApplet : public ::testing::Test {
protected:
    void SetUp() override { mvtest::AudioRig::Get(); }

    // Runs the listing's applet with the options (audio device and sound switches) in the test's
    // folder; the run must end cleanly.
    std::string Run(const Script &script, const std::vector<std::string> &options = {"-AUDIODEVICE", "rec"})
    {
        const std::string applet = e2e::writeApplet(dir_, "s.mva", script.listing());
        std::vector<std::string> args = {"-QUIET", "-PRINTERROR", "-ERRORCODE", "9"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(applet);
        const e2e::RunResult r = e2e::runPlayer(dir_, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }

    std::string Path(const std::string &name) const { return dir_ / name; }

    // A sound file made by sox from a tone (each channel its own), in the folder.
    std::string Sox(const std::string &name, const std::string &format, const std::string &seconds = "0.25")
    {
        const std::string cmd = "sox -V0 -n " + format + " '" + Path(name) + "' synth " + seconds +
                                " sine 300-2000 sine 700 gain -2 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return Path(name);
    }

    mvtest::TempDir dir_;
};

}  // namespace sndapplet
