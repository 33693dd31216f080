// Captures what the code under test writes to standard output (descriptor 1).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// Sends descriptor 1 to a temporary file from construction until finish(), which restores the
// saved descriptor and returns what was written meanwhile. The destructor calls finish() as well,
// so a test that leaves early still gets its output back.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        saved_ = dup(1);
        file_ = std::tmpfile();
        dup2(fileno(file_), 1);
    }
    ~StdoutCapture()
    {
        finish();
        if (file_)
            std::fclose(file_);
    }
    std::string finish()
    {
        if (saved_ >= 0) {
            // Text still buffered in stdout has to reach the temporary file before descriptor 1 is
            // switched back.
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
            std::rewind(file_);
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
                text_.append(buf, n);
        }
        return text_;
    }

private:
    int saved_ = -1;
    FILE *file_ = nullptr;
    std::string text_;
};
