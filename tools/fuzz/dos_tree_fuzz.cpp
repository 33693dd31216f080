// libFuzzer target over the reader of directory trees stored inside applets: the input is the
// stored form, read from a memory file. The reader must agree with an independent reading of
// the bytes: the same entries at the same depths, the same bytes consumed, the same refusal
// (cuts, negative name lengths, trees nested past the bound), and nothing left behind.
#include <stdint.h>
#include <string.h>

#include <string>

#include "core/files/file.h"
#include "fuzz_check.h"
#include "io/dos.h"
#include "io/dos_dir.h"
#include "io/dos_run.h"
#include "vm/err/err_codes.h"

namespace {

// An independent reading of the stored form straight from the bytes: the description of every
// entry ("depth kind name offset size"), the bytes consumed, and the code of a refusal.
struct Reference {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    std::string described;

    bool take(size_t n) { return size - at >= n ? (at += n, true) : false; }
    uint32_t u32(size_t p) const
    {
        return uint32_t(data[p]) << 24 | uint32_t(data[p + 1]) << 16 | uint32_t(data[p + 2]) << 8 | data[p + 3];
    }
    int32_t level(uint32_t depth)
    {
        for (;;) {
            if (!take(1))
                return ERR_READ;
            const uint8_t kind = data[at - 1];
            if (kind == 0)
                return 0;
            if (!take(2))
                return ERR_READ;
            const int16_t length = int16_t(uint16_t(data[at - 2] << 8 | data[at - 1]));
            if (length < 0 || !take(size_t(length)))
                return ERR_MEM;
            std::string name(reinterpret_cast<const char *>(data + at - size_t(length)), size_t(length));
            name.resize(strlen(name.c_str()));
            described += std::to_string(depth) + (kind == 1 ? " f " : " d ") + name;
            if (kind == 1) {
                if (!take(8))
                    return ERR_READ;
                described += " " + std::to_string(u32(at - 8)) + " " + std::to_string(u32(at - 4)) + "\n";
                continue;
            }
            described += "\n";
            if (depth + 1 >= DOS_TREE_MAXDEPTH)
                return ERR_MEM;
            if (int32_t err = level(depth + 1))
                return err;
        }
    }
};

void describe(const DirTreeNode *n, uint32_t depth, std::string &out)
{
    for (; n; n = n->next) {
        out += std::to_string(depth) + (n->isDirectory ? " d " : " f ") + n->name;
        if (n->isDirectory) {
            out += "\n";
            describe(n->children, depth + 1, out);
        } else {
            out += " " + std::to_string(n->offset) + " " + std::to_string(n->size) + "\n";
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(nullptr, "tree", 0, data, uint32_t(size), name);
    Check(mf != nullptr);
    FileHandle *f = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    Check(f != nullptr);
    int32_t err = -1;
    DirTreeNode *root = dos_ReadDirTree(f, &err);
    const int64_t consumed = file_Seek(f, 0, SEEK_CURRENT);
    file_Close(f);
    Reference ref{data, size};
    const int32_t expected = ref.level(0);
    Check(err == expected);
    if (root) {
        Check(root->isDirectory && root->next == nullptr);
        std::string described;
        describe(root->children, 0, described);
        Check(described == ref.described);
        Check(consumed >= 0 && size_t(consumed) == ref.at);
        dos_FreeDirTree(root);
    }
    file_FreeMemoryFile(nullptr, mf);
    return 0;
}
