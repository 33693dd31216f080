// libFuzzer target over the catalog parser: any file, of either form, loaded as the player loads
// it (the bytes and 8 spare ones behind them), parsed and asked for its strings in both modes.
// Every read must stay inside the loaded bytes.
#include <stdint.h>
#include <string.h>

#include "core/os/os.h"
#include "libs/locale/loc.h"
#include "vm/chr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto *buffer = static_cast<uint8_t *>(os_Alloc(static_cast<uint32_t>(size + 8), 0));
    if (!buffer)
        return 0;
    memcpy(buffer, data, size);
    Catalog *cat = cat_Parse(buffer, static_cast<uint32_t>(size));
    if (!cat) {
        os_Free(buffer);
        return 0;
    }
    for (Encoding mode : {ENCODING_UTF8, ENCODING_ISO8859_1}) {
        chr_SetEncoding(mode);
        for (int32_t id = -2; id < 40; id++) {
            const char *s = cat_GetString(cat, id, "default");
            if (!s)
                __builtin_trap();
        }
    }
    chr_SetEncoding(ENCODING_UTF8);
    cat_Free(cat);
    return 0;
}
