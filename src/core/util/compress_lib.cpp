// The compress library: a script packs a file into the "MVPK" container and unpacks it again.
#include "core/util/compress_lib.h"

#include "core/player/plr_libregistry.h"
#include "core/util/util_pack.h"
#include "vm/aux/aux.h"

namespace {

// util_DeflateFile copies the first four bytes of this into the header and util_InflatePackedFile
// compares them, so both commands must pass the same magic.
constexpr const char *kMagic = "MVPK";

// written = CompressFile(source, target)
int CompressFile(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const char *source = aux_CheckString(L, 1, nullptr);
    const char *target = aux_CheckString(L, 2, nullptr);
    uint32_t written = 0;
    if (int32_t err = util_DeflateFile(kMagic, source, target, nullptr, &written))
        return err;
    vm_PushNumber(L, written);
    return 1;
}

// written = DecompressFile(source, target)
int DecompressFile(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const char *source = aux_CheckString(L, 1, nullptr);
    const char *target = aux_CheckString(L, 2, nullptr);
    uint32_t written = 0;
    // A null source handle makes the reader open source itself at offset 0, and a null memory
    // block sends the data to the target file.
    if (int32_t err = util_InflatePackedFile(kMagic, source, target, nullptr, 0, &written, nullptr, nullptr, 0))
        return err;
    vm_PushNumber(L, written);
    return 1;
}

}  // namespace

// The table is handed over without a count, so the row of nulls must stay last.
CommandRow compress_Commands[] = {
    {"CompressFile", CompressFile},
    {"DecompressFile", DecompressFile},
    {nullptr, nullptr},
};

int32_t compress_Init(VMState *L)
{
    aux_RegisterCommands(L, nullptr, compress_Commands, 0);
    return plr_RegisterLibraryName(compress_Commands, "compress");
}

void compress_Shutdown(VMState *L)
{
    (void)L;
}
