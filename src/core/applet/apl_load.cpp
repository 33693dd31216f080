// Opening an applet: the header probe before the libraries exist, loading, unpacking a
// compressed container into memory or a temporary file.
#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_internal.h"
#include "core/applet/apl_io.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/player/plr_runtags.h"
#include "core/util/util.h"
#include "core/util/util_pack.h"
#include "vm/vm_do.h"
#include "vm/vm_table.h"

namespace {

// Brings an applet from a path to a loaded script. apl_ProbeHeader peeks at the leading sections
// and leaves flags and the plug-in list in the player context. apl_LoadApplet later resolves the
// path, enters the applet's folder and calls apl_OpenContainer, which leaves a plain applet where
// it is or unpacks a compressed one and replaces file, path and offset together. The section
// parser then reads from there. The probe has to run first for its unpackToFile flag to decide
// where the unpacked data goes.
constexpr uint32_t kProbeBytes = 16384;
constexpr uint32_t kProbeInflate = 1024;
constexpr int kMsgLoading = 287;

bool isMagic(const uint8_t *b, const char *magic)
{
    return std::memcmp(b, magic, 4) == 0;
}

// The result of the protected call is dropped, so a failure to store the entry does not fail a
// load that has otherwise succeeded.
void registryScriptNone(VMState *L)
{
    if (!L)
        return;
    vm_RunProtected(
        L,
        [](VMState *S, void *) {
            VMValue key;
            vm_SetObject(&key, VT_STRING, vm_NewCString(S, "script"));
            VMString *value = vm_NewCString(S, ":none:");
            vm_SetObject(vm_TableSet(S, vm_AsTable(&S->global->registry), &key), VT_STRING, value);
        },
        nullptr);
}

}  // namespace

// The first entry with the id wins. The text belongs to the message table or to the caller's
// fallback, so it must not be freed.
const char *apl_MessageText(int id, const char *fallback)
{
    for (unsigned i = 0; i < err_MessageCount; ++i)
        if (err_MessageTable[i].messageId == id)
            return err_MessageTable[i].text;
    return fallback;
}

// Probing is best effort: it returns 0 even when the file cannot be opened or read, and the
// outputs then keep the values the caller gave them. Real errors are reported by apl_LoadApplet.
int32_t apl_ProbeHeader(PlayerContext *ctx, uint32_t offset, uint32_t *quietOut, uint32_t *optionsOut,
                        uint32_t *unused, uint32_t *quietDefaultOut)
{
    (void)unused;
    FileHandle *f = file_Open(ctx->appletPath, FILEMODE_READ, nullptr, nullptr);
    if (!f)
        return 0;
    uint8_t *buf = static_cast<uint8_t *>(os_Alloc(kProbeBytes, 1));
    if (!buf) {
        file_Close(f);
        return 0;
    }
    const uint64_t fileSize = file_GetSize(f);
    // With a file of 20000 bytes, offset 0 gives 16384 and offset 19000 gives 1000; an offset at
    // or behind the end gives 0, which ends the probe below.
    uint32_t n = fileSize > offset ? uint32_t(fileSize - offset < kProbeBytes ? fileSize - offset : kProbeBytes) : 0;
    file_Seek(f, offset, SEEK_BEGINNING);
    bool go = n >= 10 && file_Read(f, buf, n) == n;
    if (go && std::memcmp(buf, "MVZ", 3) == 0) {
        // A full target is success: only the header's first kilobyte is unpacked.
        file_Seek(f, offset, SEEK_BEGINNING);
        // The compressed bytes are cleared first, so that behind the unpacked part the buffer
        // holds zeros and not leftovers that could pass for section data.
        std::memset(buf, 0, kProbeBytes);
        uint32_t produced = 0;
        go = util_InflatePackedFile(PACK_MAGIC_APPLET, nullptr, nullptr, f, 0, &produced, nullptr, buf,
                                    kProbeInflate) == 0;
        n = produced;
    }
    file_Close(f);
    if (go && std::memcmp(buf, "MVA", 3) == 0) {
        // The positions assume a fixed start: 4 magic bytes, the version section with its id at 4,
        // major at 5 and minor at 6, then the flag section with its id at 7 and its value at 8 to
        // 11.
        const uint8_t version = buf[5];
        if (version > 8 && buf[7] == 36) {
            const uint32_t flags = uint32_t(buf[8]) << 24 | uint32_t(buf[9]) << 16 | uint32_t(buf[10]) << 8 | buf[11];
            if (quietOut)
                *quietOut = (flags & APPLETFLAG_QUIET) ? 1 : 0;
            if (optionsOut)
                *optionsOut = (flags & APPLETFLAG_OPTIONS) ? 1 : 0;
            // With neither bit set the caller's default stands; with both set, off wins because it
            // is tested last.
            if (quietDefaultOut) {
                if (flags & APPLETFLAG_QUIETDEFAULTON)
                    *quietDefaultOut = 1;
                if (flags & APPLETFLAG_QUIETDEFAULTOFF)
                    *quietDefaultOut = 0;
            }
            ctx->unpackToFile = (flags & APPLETFLAG_UNPACKTOFILE) ? 1 : 0;
            ctx->legacyApplet = (flags & APPLETFLAG_LEGACY) ? 1 : 0;
        }
        bool end = false;
        // Just an applet at the very start of its file is judged by age here: version 10 or lower
        // is legacy, and 8 or lower is ancient as well and ends the probe.
        if (offset == 0 && version <= 10) {
            ctx->legacyApplet = 1;
            if (version <= 8) {
                ctx->ancientApplet = 1;
                end = true;
            }
        }
        if (!end && !ctx->legacyApplet && version > 10 && buf[14] == 38) {
            // Whatever was read, the names end inside the buffer (the rest of it is zero).
            buf[kProbeBytes - 1] = 0;
            buf[kProbeBytes - 2] = 0;
            char *list = ctx->requiredPluginList;
            list[0] = 0;
            const char *p = reinterpret_cast<const char *>(buf + 15);
            // An empty name ends the list. The names "a" and "b" become "a.mvp|b.mvp".
            while (*p) {
                if (list[0])
                    util_StrCat(list, sizeof ctx->requiredPluginList, "|");
                util_StrCat(list, sizeof ctx->requiredPluginList, p);
                util_StrCat(list, sizeof ctx->requiredPluginList, ".mvp");
                p += std::strlen(p) + 1;
            }
        }
    }
    os_Free(buf);
    return 0;
}

// On success *file stands at the applet's magic and path and offset describe that same file. Once
// a packed applet has been recognised and its size read, the original handle is closed, so after a
// later failure *file is null and the caller must test it before closing. packedSource is filled
// only for a packed applet.
int32_t apl_OpenContainer(PlayerContext *ctx, FileHandle **file, char *path, uint32_t size, uint32_t *offset,
                          PlayerContext *ctx2, char *packedSource)
{
    (void)size;
    (void)ctx2;
    FileHandle *f = *file;
    file_Seek(f, *offset, SEEK_BEGINNING);
    uint8_t magic[4] = {0, 0, 0, 0};
    // A short read must not leave half a magic behind; four zeros match neither kind, so the file
    // is reported as no applet.
    if (file_Read(f, magic, 4) != 4)
        std::memset(magic, 0, 4);
    if (!isMagic(magic, PACK_MAGIC_APPLET)) {
        ctx->isApplet = isMagic(magic, "MVA\0") ? 1 : 0;
        file_Seek(f, *offset, SEEK_BEGINNING);
        return 0;
    }

    uint32_t unpackedSize = 0;
    APL_TRY(apl_ReadU32(f, &unpackedSize));
    // The inflater gets the path instead of a handle, so this one is done with; clearing *file
    // keeps the caller from closing it twice.
    file_Close(f);
    *file = nullptr;

    uint8_t *buffer = nullptr;
    const char *tempFile = nullptr;
    if (unpackedSize != 0 && !ctx->unpackToFile) {
        buffer = static_cast<uint8_t *>(os_Alloc(unpackedSize, 1));
        if (!buffer)
            return ERR_MEM;
    } else {
        // Without a size nothing can be allocated up front: the data goes to a file.
        tempFile = file_NewTempFileName();
        if (!tempFile)
            return ERR_MEM;
        // apl_ResolveLinkedFile compares containers with this name to know that offsets in the
        // unpacked copy count from 0.
        plr_Globals.appletTempFile = tempFile;
    }
    uint32_t produced = 0, consumed = 0;
    int32_t err = util_InflatePackedFile(PACK_MAGIC_APPLET, path, tempFile, nullptr, *offset, &produced, &consumed,
                                         buffer, unpackedSize);
    if (err) {
        os_Free(buffer);
        return err;
    }
    // Two values share this buffer: the packed file's path in the first 1024 bytes, and behind it
    // the position just after the compressed stream. Offset 5000 with 1200 bytes consumed stores
    // 6200, where readIconTrailer looks for the icons.
    std::memset(packedSource, 0, APL_PACKEDSOURCE_SIZE);
    util_StrCopy(packedSource, 1024, path);
    const uint32_t behind = *offset + consumed;
    std::memcpy(packedSource + 1024, &behind, 4);

    if (buffer) {
        // The memory file is only as long as what the stream really held.
        if (!file_RegisterMemoryBlock(buffer, produced)) {
            os_Free(buffer);
            return ERR_MEM;
        }
        char chunk[FILE_CHUNKNAME_SIZE];
        if (!file_MakeChunkName("applet.mva", chunk, sizeof chunk, buffer, 0, produced, 0, path)) {
            // Unregistered before it is freed, so that the memory file does not outlive its bytes.
            file_UnregisterMemoryBlock(buffer);
            os_Free(buffer);
            return ERR_MEM;
        }
        // From here on the player's globals own the buffer, as the file opened below reads
        // straight from it.
        plr_Globals.unpackedApplet = buffer;
        plr_Globals.unpackedAppletSize = produced;
        util_StrCopy(path, 1024, chunk);
    } else {
        util_StrCopy(path, 1024, tempFile);
    }
    plr_Globals.unpackedRefs = 1;
    f = file_Open(path, FILEMODE_READ, nullptr, nullptr);
    if (!f) {
        file_SetErrorArg(path);
        if (buffer) {
            file_UnregisterMemoryBlock(buffer);
            os_Free(buffer);
            plr_Globals.unpackedApplet = nullptr;
            plr_Globals.unpackedAppletSize = 0;
        }
        return ERR_READFILE;
    }
    *file = f;
    // The unpacked data has to prove itself by its own magic. If it does not, this still returns 0
    // and apl_LoadApplet reports ERR_NOAPPLET.
    ctx->isApplet = file_Read(f, magic, 4) == 4 && isMagic(magic, "MVA\0") ? 1 : 0;
    *offset = 0;
    file_Seek(f, 0, SEEK_BEGINNING);
    return 0;
}

int32_t apl_LoadApplet(VMState *L, PlayerContext *ctx, AppletSettings *settings)
{
    char full[1024];
    os_GetFullPath(ctx->appletPath, full, sizeof full);
    // The full path has to be stored before the folder changes below, or a relative path would
    // then be looked up in the wrong place.
    util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, full);
    // Opened once just to report a missing file while the working folder is still unchanged.
    FileHandle *probe = file_Open(ctx->appletPath, FILEMODE_READ, nullptr, nullptr);
    if (!probe) {
        file_SetErrorArg(ctx->appletPath);
        return ERR_FILEEXIST;
    }
    file_Close(probe);

    char folder[1024];
    util_StrCopy(folder, sizeof folder, ctx->appletPath);
    // The pointer lies inside folder, so the zero written through it cuts off the file name:
    // "/apps/demo/a.mva" becomes "/apps/demo/".
    char *cut = const_cast<char *>(file_FilePart(folder));
    *cut = 0;
    if (folder[0]) {
        char *previous = nullptr;
        APL_TRY(os_ChangeDir(folder, &previous));
        if (plr_Globals.appletPreviousDir)
            os_Free(previous);  // the first folder is the one to return to
        else
            plr_Globals.appletPreviousDir = previous;
    }

    plr_PrintProgress(apl_MessageText(kMsgLoading, "Loading applet %s"), ctx->appletPath, 0);
    FileHandle *f = file_Open(ctx->appletPath, FILEMODE_READ, nullptr, nullptr);
    if (!f) {
        file_SetErrorArg(ctx->appletPath);
        return ERR_READFILE;
    }
    uint32_t offset = plr_Globals.isJoined ? plr_Globals.joinedOffset : 0;
    char path[1024];
    util_StrCopy(path, sizeof path, ctx->appletPath);
    char packedSource[APL_PACKEDSOURCE_SIZE] = {0};
    ctx->isApplet = 0;
    int32_t err = 0;
    const uint64_t size = file_GetSize(f);
    // The sum is made in 64 bits, so a large joined offset cannot wrap around and pass the test.
    if (size > uint64_t(offset) + 4) {
        err = apl_OpenContainer(ctx, &f, path, uint32_t(size), &offset, ctx, packedSource);
    } else if (!plr_Globals.isJoined && size == 4) {
        // A file that is nothing but the plain magic is the applet it claims to be, cut short
        // where its first section is due; four bytes behind a joined offset are no applet.
        uint8_t magic[4];
        file_Seek(f, 0, SEEK_BEGINNING);
        ctx->isApplet = file_Read(f, magic, 4) == 4 && std::memcmp(magic, "MVA\0", 4) == 0 ? 1 : 0;
        file_Seek(f, 0, SEEK_BEGINNING);
    }
    if (!err && !ctx->isApplet) {
        file_SetErrorArg(file_FilePart(ctx->appletPath));
        err = ERR_NOAPPLET;
    }
    // Without an unpacked stream the parser gets null and looks for the icons behind the script in
    // the same file.
    if (!err)
        err = apl_ParseApplet(L, ctx, f, path, offset, settings, 0, packedSource[0] ? packedSource : nullptr);
    // The handle may be null here, since apl_OpenContainer closes the original before it unpacks.
    if (f)
        file_Close(f);
    if (err)
        return err;
    plr_PrintDone();
    registryScriptNone(L);
    return 0;
}
