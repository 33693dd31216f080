// Writing path elements: sizing, the buffer's growth and the operands in stream layout.
#include <cstdlib>
#include <cstring>

#include "core/os/os.h"
#include "draw/path.h"
#include "text/font.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

// Grows by PATH_GROW_STEP, or by `bytes` when that is larger. The old buffer is freed only after
// the new one is filled, so ERR_MEM leaves the path as it was.
int32_t path_ReserveStream(VectorPath *path, uint32_t bytes)
{
    const uint32_t used = path_UsedBytes(path);
    // Subtracting avoids the sum used + bytes, which could wrap for a large request.
    if (path->capacity - used >= bytes)
        return 0;
    const uint32_t grow = bytes > PATH_GROW_STEP ? bytes : PATH_GROW_STEP;
    if (grow > UINT32_MAX - path->capacity)
        return ERR_MEM;
    const uint32_t capacity = path->capacity + grow;
    auto *buffer = static_cast<uint8_t *>(os_Alloc(capacity, 0));
    if (!buffer)
        return ERR_MEM;
    if (used)
        std::memcpy(buffer, path->stream, used);
    os_Free(path->stream);
    path->stream = buffer;
    path->capacity = capacity;
    // The old end pointed into the freed buffer, so a caller must read path->end after this call,
    // as path_AddElement does.
    path->end = buffer + used;
    return 0;
}

int32_t path_AddElement(const ObjectId *id, uint32_t kind, uint32_t count, const PathOperand *operands)
{
    VectorPath *path;
    if (int32_t e = path_FindPath(id, &path))
        return e;
    // The fixed reserve has to cover the kind word, the number and pointer operands and the
    // closing PATHEL_END; strings are added by measure. The 64-bit sum lets the check below catch
    // a total that 32 bits would wrap.
    uint64_t need = PATH_ELEMENT_RESERVE;
    for (uint32_t i = 0; i < count; i++)
        if (operands[i].tag == PATHOP_STRING)
            need += plug_PathTextArea(uint32_t(std::strlen(operands[i].s)));
    if (need > UINT32_MAX)
        return ERR_MEM;
    if (int32_t e = path_ReserveStream(path, uint32_t(need)))
        return e;
    uint8_t *at = path->end;
    plug_PathPutU32(at, kind);
    at += 4;
    for (uint32_t i = 0; i < count; i++) {
        const PathOperand &op = operands[i];
        switch (op.tag) {
        case PATHOP_INT:
            plug_PathPutU32(at, uint32_t(op.i));
            at += 4;
            break;
        case PATHOP_POINTER:
            plug_PathPutPointer(at, op.p);
            at += sizeof(void *);
            break;
        case PATHOP_DOUBLE:
            plug_PathPutDouble(at, op.d);
            at += 8;
            break;
        case PATHOP_STRING: {
            const uint32_t length = uint32_t(std::strlen(op.s));
            const uint32_t area = plug_PathTextArea(length);
            std::memcpy(at, op.s, length);
            // Zeroing the rest of the area keeps old buffer contents out of the stream.
            std::memset(at + length, 0, area - length);
            at += area;
            break;
        }
        default:
            break;
        }
    }
    // The end mark is written at path->end without advancing it, so the next element's kind
    // overwrites it and the stream stays terminated.
    path->end = at;
    plug_PathPutU32(at, PATHEL_END);
    return 0;
}

int32_t path_AddText(const ObjectId *id, FontHandle *font, const char *text, uint32_t length, int32_t encoding)
{
    // This lookup only makes a bad id fail before any text is converted; path_AddElement looks the
    // path up again.
    VectorPath *path;
    if (int32_t e = path_FindPath(id, &path))
        return e;
    char *converted = nullptr;
    if (encoding == ENCODING_ISO8859_1) {
        converted = chr_Latin1ToUtf8Dup(text, length);
        if (!converted)
            return ERR_MEM;
        text = converted;
    } else if (encoding != ENCODING_UTF8) {
        return ERR_WRONGUSAGE;
    }
    int32_t err = 0;
    void *engineFont = nullptr;
    if (!font || font->kind != FONTKIND_TRUETYPE)
        err = ERR_VFONTTYPE;
    else
        err = path_GetEngineFont(font, path_CurrentEngine(), &engineFont);
    if (!err) {
        const PathOperand ops[] = {
            {PATHOP_POINTER, 0, 0, nullptr, engineFont},
            {PATHOP_INT, font->size, 0, nullptr, nullptr},
            {PATHOP_STRING, 0, 0, text, nullptr},
        };
        err = path_AddElement(id, PATHEL_TEXT, 3, ops);
    }
    // The stream holds its own copy of the text by now. For UTF-8 input converted is null and free
    // does nothing.
    std::free(converted);
    return err;
}
