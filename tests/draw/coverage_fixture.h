// The coverage renderer's oracle: python3-opencv drawing the same jobs (tests/draw/coverage_oracle.py).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace covtest {

// One image (or composite) per job line; empty when the oracle could not run.
inline std::vector<std::vector<uint8_t>> oracle(const std::vector<std::string> &jobs)
{
    char name[] = "/tmp/coverage_oracle_XXXXXX";
    // mkstemp overwrites the X characters with the name it picked, so name has to be a writable
    // array; the shell command and unlink below use that result.
    const int fd = mkstemp(name);
    std::vector<std::vector<uint8_t>> out;
    if (fd < 0)
        return out;
    std::string text;
    for (const std::string &j : jobs)
        text += j + "\n";
    // A short or failed write leaves this false, and the command is then not started, so the
    // caller gets an empty result.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    const std::string cmd =
        std::string("/usr/bin/python3 ") + MV_SOURCE_DIR + "/tests/draw/coverage_oracle.py < " + name;
    if (FILE *p = written ? popen(cmd.c_str(), "r") : nullptr) {
        std::string line;
        int c;
        while ((c = fgetc(p)) != EOF) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            std::vector<uint8_t> bytes;
            // Two hex digits make one byte: "0aff" gives 10 and 255. A blank line still adds an
            // empty entry, which keeps the results in step with the jobs.
            for (size_t i = 0; i + 1 < line.size(); i += 2)
                bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
            out.push_back(bytes);
            line.clear();
        }
        pclose(p);
    }
    unlink(name);
    return out;
}

}  // namespace covtest
