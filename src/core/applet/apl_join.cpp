// Items joined to the program: groups of extension libraries and plug-ins in front of the
// applet, extracted into the player's temporary folder so that the dynamic loader can open them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/applet/apl.h"
#include "core/applet/apl_io.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "core/util/util_pack.h"

namespace {

// Walks a group of items in the program file and writes them out as separate files. A group is a
// 4-byte tag, a flag word, then name, size and data per item until an empty name.
// apl_ExtractJoinedItems inflates or copies the items as the flags say and finally moves *offset
// behind the group, so that whatever follows can be looked for there. ExtractJob holds the file,
// the buffer and the open descriptor, which lets the early returns release them.
constexpr uint32_t kCopyStep = 16384;
constexpr uint32_t kExtractMode =
    FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_EXECUTE_USR | FILEATTR_READ_GRP | FILEATTR_EXECUTE_GRP |
    FILEATTR_READ_OTH | FILEATTR_EXECUTE_OTH;

// A joined item's name becomes one file name inside the temporary folder and nothing else.
bool isSafeItemName(const char *name)
{
    return std::strchr(name, '/') == nullptr && std::strstr(name, "..") == nullptr;
}

struct ExtractJob {
    FileHandle *file = nullptr;
    uint8_t *buffer = nullptr;
    int fd = -1;
    // Releases what is still held on whichever path returns. Code that closes fd itself must set
    // it back to -1, or the number would be closed a second time here, when it may already belong
    // to another file.
    ~ExtractJob()
    {
        if (fd >= 0)
            ::close(fd);
        os_Free(buffer);
        if (file)
            file_Close(file);
    }
};

// The item's bytes into a new file; the descriptor was made with O_EXCL.
int32_t copyItem(ExtractJob &job, uint32_t size)
{
    while (size) {
        const uint32_t n = size < kCopyStep ? size : kCopyStep;
        if (file_Read(job.file, job.buffer, n) != n)
            return ERR_READ;
        const uint8_t *p = job.buffer;
        // A write may take fewer bytes than asked, so the inner loop goes on from where it
        // stopped; an interrupted write is simply repeated.
        uint32_t left = n;
        while (left) {
            const ssize_t w = ::write(job.fd, p, left);
            if (w < 0 && errno == EINTR)
                continue;
            // Zero counts as a failure too, otherwise the loop could spin without progress.
            if (w <= 0)
                return ERR_WRITE;
            p += w;
            left -= uint32_t(w);
        }
        size -= n;
    }
    return 0;
}

}  // namespace

// With memory set, the item is inflated into a new buffer that belongs to the caller on success
// and is freed here on failure; otherwise it goes to the file targetName. On success or failure
// the program file is left itemSize bytes behind the item's start, however far the inflater read.
int32_t apl_UnpackJoinedPlugin(FileHandle *program, const char *targetName, uint32_t itemSize, uint8_t **memory,
                               uint32_t *memorySize)
{
    const int64_t start = file_Seek(program, 0, SEEK_CURRENT);
    int32_t err = 0;
    if (memory) {
        uint8_t header[PACK_HEADER_SIZE];
        err = apl_ReadBytes(program, header, sizeof header);
        if (!err) {
            // Bytes 4 to 7 of the header give the unpacked size, high byte first: 00 01 00 00 is
            // 65536.
            const uint32_t size = uint32_t(header[4]) << 24 | uint32_t(header[5]) << 16 | uint32_t(header[6]) << 8 |
                                  header[7];
            // An item of size 0 still asks for one byte, so a null pointer can only mean that
            // memory ran out.
            uint8_t *buf = static_cast<uint8_t *>(os_Alloc(size ? size : 1, 1));
            if (!buf) {
                err = ERR_MEM;
            } else {
                // The header was read just to learn the size; the inflater expects the item from
                // its first byte.
                file_Seek(program, start, SEEK_BEGINNING);
                uint32_t produced = 0;
                err = util_InflatePackedFile(PACK_MAGIC_JOINED, nullptr, nullptr, program, 0, &produced, nullptr, buf,
                                             size);
                if (err) {
                    os_Free(buf);
                } else {
                    *memory = buf;
                    if (memorySize)
                        *memorySize = produced;
                }
            }
        }
    } else {
        err = util_InflatePackedFile(PACK_MAGIC_JOINED, nullptr, targetName, program, 0, nullptr, nullptr, nullptr, 0);
    }
    file_Seek(program, start + itemSize, SEEK_BEGINNING);
    return err;
}

int32_t apl_ExtractJoinedItems(const char *programPath, const char *tag, PlayerContext *ctx, AppletSettings *settings,
                               uint32_t *offset)
{
    (void)ctx;
    (void)settings;
    ExtractJob job;
    job.file = file_Open(programPath, FILEMODE_READ, nullptr, nullptr);
    if (!job.file) {
        file_SetErrorArg(programPath);
        return ERR_READFILE;
    }
    file_Seek(job.file, *offset, SEEK_BEGINNING);
    char found[4];
    // A missing tag is no error: the group is optional, and *offset stays as it was.
    if (file_Read(job.file, found, 4) != 4 || std::memcmp(found, tag, 4) != 0)
        return 0;
    uint32_t flags;
    APL_TRY(apl_ReadU32(job.file, &flags));
    job.buffer = static_cast<uint8_t *>(os_Alloc(kCopyStep, 0));
    if (!job.buffer)
        return ERR_MEM;
    const char *extension = std::memcmp(tag, "MVL!", 4) == 0 ? ".mvl" : ".mvp";

    for (;;) {
        char name[256];
        const int32_t nameErr = apl_ReadCString(job.file, name, sizeof name);
        if (nameErr == ERR_STACK) {
            // No file name is that long: the item is named by the part that was read.
            char shown[300];
            util_StrCopy(shown, sizeof shown, name);
            util_StrCat(shown, sizeof shown, "...");
            file_SetErrorArg(shown);
            return ERR_WRITEFILE;
        }
        APL_TRY(nameErr);
        if (!name[0])
            break;
        uint32_t size;
        APL_TRY(apl_ReadU32(job.file, &size));
        const int64_t start = file_Seek(job.file, 0, SEEK_CURRENT);
        APL_TRY(apl_MakeTempFolder());

        char target[1024];
        util_StrCopy(target, sizeof target, plr_Globals.tempFolder);
        const bool fits = util_StrCat(target, sizeof target, "/") && util_StrCat(target, sizeof target, name) &&
                          util_StrCat(target, sizeof target, extension);
        if (!fits || !isSafeItemName(name)) {
            file_SetErrorArg(target);
            return ERR_WRITEFILE;
        }
        // Only files this player creates: an existing entry is left alone and the item skipped.
        job.fd = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (job.fd < 0) {
            if (errno == EEXIST) {
                file_Seek(job.file, start + size, SEEK_BEGINNING);
                continue;
            }
            file_SetErrorArg(target);
            return ERR_WRITEFILE;
        }
        // Bit 0 applies to the whole group. The unpacker opens the target by its path, so the
        // descriptor that created the file is closed first.
        if (flags & 1) {
            ::close(job.fd);
            job.fd = -1;
            APL_TRY(apl_UnpackJoinedPlugin(job.file, target, size, nullptr, nullptr));
        } else {
            const int32_t err = copyItem(job, size);
            ::close(job.fd);
            job.fd = -1;
            if (err)
                return err;
        }
        // The mode given to open is narrowed by the umask, so the final permissions are set
        // explicitly.
        os_SetProtection(target, kExtractMode);
    }
    *offset = static_cast<uint32_t>(file_Seek(job.file, 0, SEEK_CURRENT));
    return 0;
}
