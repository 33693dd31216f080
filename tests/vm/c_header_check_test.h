// Headers that plug-ins written in C include: a translation unit checked by the system's C
// compiler as strict C11 against the sources, so a C++-only construct in them fails a test.
#pragma once

#include <cstdlib>
#include <string>

#include "support/test_support.h"

// The C compiler to check with ($CC, else cc); "" when there is none.
inline std::string vm_test_CCompiler()
{
    const char *cc = std::getenv("CC");
    std::string compiler = cc && *cc ? cc : "cc";
    if (std::system((compiler + " --version >/dev/null 2>&1").c_str()) != 0)
        return "";
    return compiler;
}

// Writes the C source to the file and checks its syntax: the compiler's messages, *status what
// pclose said of its end (0 when it compiled), *started whether the compiler could be started.
// The file goes to a folder of its own: several runs of the suite may check at once.
inline std::string vm_test_CheckC(const std::string &compiler, const std::string &name, const std::string &source,
                                  int *status, bool *started)
{
    mvtest::TempDir dir;
    std::string file = dir / name;
    mvtest::writeFile(file, source);
    std::string cmd = compiler + " -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only -I" MV_SOURCE_DIR "/src " +
                      file + " 2>&1";
    return mvtest::run(cmd, status, started);
}
