// The dos library in a benchmark's own VM: its commands registered as globals, started and shut
// down with the program; and the folder the dos benchmarks keep their files in.
#pragma once

#include <cstdlib>
#include <string>

#include "bench_program.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "io/dos.h"
#include "vm/vm_const.h"

namespace bench {

// $MV_BENCH_DIR, default /tmp.
inline std::string DosBenchDir()
{
    const char *d = std::getenv("MV_BENCH_DIR");
    return d && *d ? d : "/tmp";
}

struct DosProgram : Program {
    explicit DosProgram(const std::string &listing)
    {
        vm_RegisterConstants(L, "dos", dos_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        dos_Init(L);
        vm_SetTop(L, 0);
        main = Load(listing);
    }
    ~DosProgram()
    {
        dos_Shutdown(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
    }
};

}  // namespace bench
