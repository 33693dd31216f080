// Virtual ":::chunk" names, memory files and the universal open: a system file, a file in one of
// the system-root folders, a piece of the applet or of the player's executable, a block of
// memory, or a string the script declared as a virtual file; file adapters may serve any of them.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/files/file.h"
#include "core/files/file_internal.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

using namespace filedetail;

namespace {

// A chunk name reads ":::chunk", then a decimal offset, "M" and an address, or "S" and a registry
// reference, then ":" size "*" source "?" enclosing. For example, ":::chunk1100:50*a.txt?player"
// is 50 bytes at offset 1100 of "player". file_MakeChunkName writes this layout and
// file_ParseChunkName reads it back, so the two must change together.
constexpr const char kChunkPrefix[] = ":::chunk";
constexpr size_t kChunkPrefixLen = sizeof kChunkPrefix - 1;
// Passed as the offset, this means "no position in a file" and makes file_MakeChunkName write the
// "S" form unless a memory address decides the form first.
constexpr uint32_t kNoOffset = 0xFFFFFFFFu;

FileContext g_context = {};
FileErrorArgSink g_errorSink = nullptr;
char g_errorArg[FILE_PLATFORMNAME_SIZE];
FileDate g_defaultDate = {0, 0, 0, 1, 0, 1978};
// Head of the list of files made by file_CreateMemoryFile, in creation order. Private records that
// file_Open builds for "M" names are never linked in here.
MemoryFile *g_memoryFiles = nullptr;

// The plug-in host's loader lists, and a walk of its own that file_SetAdapterWalk installed
// (both entries NULL while the host's is in force).
FileLoaderHost g_loaders = {};
FileAdapterWalk g_installedWalk = {};

// A plug-in's base holds its module name (a C string) in this word.
constexpr int32_t kModuleNameSlot = 6;

// A null or empty list counts as "default", so callers need no special case when the script names
// no loaders.
bool isDefaultLoaderList(const char *list)
{
    return !list || !list[0] || strcasecmp(list, "default") == 0;
}

// An installed walk replaces the host's pair as a whole. It is looked up again at each step, so a
// selection begun with one walk should not be continued after another has been installed.
FileAdapterWalk currentWalk()
{
    if (g_installedWalk.init)
        return g_installedWalk;
    return FileAdapterWalk{g_loaders.walkInit, g_loaders.walkNext};
}

// Whether one "|"-separated token of the list is the word, ignoring case.
bool listHasToken(const char *list, const char *word)
{
    // Tokens must match in full length and are not trimmed: "native" is found in "plugin|NATIVE"
    // but not in "native2|plugin".
    const size_t wordLen = std::strlen(word);
    for (const char *p = list;;) {
        const char *bar = std::strchr(p, '|');
        const size_t len = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
        if (len == wordLen && strncasecmp(p, word, len) == 0)
            return true;
        if (!bar)
            return false;
        p = bar + 1;
    }
}

// ---- the file layer's own registry table, until the VM installs its registry ----------------
// References start at 3 like the VM's and are reused after release; no value is kept alive.
std::vector<void *> &standInRegistry()
{
    static std::vector<void *> slots;
    return slots;
}

// Slot i is reference i + 3, so the first pointer stored gets 3. A null slot means released and is
// filled before the table grows, which is why a stale reference can later name a different object.
int32_t standInRef(void *p)
{
    auto &slots = standInRegistry();
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == nullptr) {
            slots[i] = p;
            return static_cast<int32_t>(i + 3);
        }
    }
    slots.push_back(p);
    return static_cast<int32_t>(slots.size() + 2);
}

// A stack value cannot be kept without the VM; the slot only holds the number.
int32_t standInRefStackValue(VMState *, int32_t)
{
    // The slot needs some non-null pointer to count as taken, and the address of this static
    // serves for that.
    static char marker;
    return standInRef(&marker);
}

int32_t standInRefPointer(VMState *, void *p)
{
    return standInRef(p);
}

// References below 3 or past the table give null, so a number taken from a chunk name can be
// looked up without being checked first.
void *standInGetPointer(VMState *, int32_t ref)
{
    auto &slots = standInRegistry();
    if (ref < 3 || static_cast<size_t>(ref - 3) >= slots.size())
        return nullptr;
    return slots[static_cast<size_t>(ref - 3)];
}

void standInRelease(VMState *, int32_t ref)
{
    auto &slots = standInRegistry();
    if (ref >= 3 && static_cast<size_t>(ref - 3) < slots.size())
        slots[static_cast<size_t>(ref - 3)] = nullptr;
}

const FileRegistryOps kStandInRegistry = {standInRefStackValue, standInRefPointer, standInGetPointer,
                                          standInRelease};
FileRegistryOps g_registry = kStandInRegistry;

// ---- memory blocks that address-carrying names may open -------------------------------------
struct MemoryBlock {
    uintptr_t start;
    uint64_t size;
};
std::vector<MemoryBlock> &memoryBlocks()
{
    static std::vector<MemoryBlock> blocks;
    return blocks;
}

// Compares addresses only and never reads through mf, so it may be asked about a pointer that no
// longer leads to a live record.
bool isMemoryFileListed(const MemoryFile *mf)
{
    for (const MemoryFile *m = g_memoryFiles; m; m = m->next)
        if (m == mf)
            return true;
    return false;
}

// Reads a decimal u32 at p; false when there is none or it overflows.
bool readU32(const char *p, const char **end, uint32_t *out)
{
    // Demands a digit up front, so an empty number or a sign is refused rather than read as 0.
    if (*p < '0' || *p > '9')
        return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after every digit: v is at most 4294967295 before the next multiplication, which
        // 64 bits hold easily. "4294967295" passes and "4294967296" fails.
        if (v > UINT32_MAX)
            return false;
        ++p;
    }
    *end = p;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The negative range reaches one further than the positive, so "-2147483648" is accepted and
// "2147483648" is not. The negation is done in 64 bits because that lowest value has no positive
// counterpart in 32.
bool readI32(const char *p, const char **end, int32_t *out)
{
    bool negative = *p == '-';
    if (negative)
        ++p;
    uint32_t v;
    if (!readU32(p, end, &v) || v > (negative ? 2147483648u : 2147483647u))
        return false;
    *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}

// The address of an "M" name (the platform's pointer notation, as %p writes it).
bool readAddress(const char *p, void **out)
{
    void *address = nullptr;
    if (std::sscanf(p, "%p", &address) != 1)
        return false;
    *out = address;
    return true;
}

// The extension of a source name: from its last "." in the file part on.
const char *extensionOf(const char *source)
{
    // The search for the dot starts after the last slash of either kind, so "dir.v2/readme" has no
    // extension and "dir.v2/a.txt" gives ".txt". The result points into source, or is an empty
    // literal.
    const char *slash = std::strrchr(source, '/');
    const char *back = std::strrchr(source, '\\');
    const char *part = source;
    if (slash && slash + 1 > part)
        part = slash + 1;
    if (back && back + 1 > part)
        part = back + 1;
    const char *dot = std::strrchr(part, '.');
    return dot ? dot : "";
}

// A null out means the caller does not want this part and counts as success. Otherwise the text
// must fit with its terminator, so 8 characters need a size of 9; nothing is ever cut short.
bool fitsCopy(char *out, int32_t size, const char *text, size_t len)
{
    if (!out)
        return true;
    if (size <= 0 || len >= static_cast<size_t>(size))
        return false;
    std::memcpy(out, text, len);
    out[len] = 0;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings and services

void file_SetContext(const FileContext *context)
{
    // This copies the structure only. Pointers in it, such as the list of system-root folders,
    // still refer to the caller's data, which must stay alive while the context is set.
    g_context = context ? *context : FileContext{};
}

StringNode *file_GetSysRootPaths()
{
    return g_context.sysRootPaths;
}

void file_SetRegistryOps(const FileRegistryOps *ops)
{
    g_registry = ops ? *ops : kStandInRegistry;
}

void file_SetErrorArgSink(FileErrorArgSink sink)
{
    g_errorSink = sink;
}

// The text is copied into a fixed buffer, so the caller's string may go away afterwards. The sink
// is handed this copy, and null is stored as an empty text.
void file_SetErrorArg(const char *text)
{
    util_StrCopy(g_errorArg, sizeof g_errorArg, text ? text : "");
    if (g_errorSink)
        g_errorSink(g_errorArg);
}

const char *file_GetErrorArg()
{
    return g_errorArg;
}

void file_InitDefaultDate()
{
    g_defaultDate = FileDate{0, 0, 0, 1, 0, 1978};
}

// Hands out the shared record itself, so a later file_InitDefaultDate shows through pointers
// obtained earlier.
const FileDate *file_GetDefaultDate()
{
    return &g_defaultDate;
}

void file_SetAdapterWalk(const FileAdapterWalk *walk)
{
    g_installedWalk = walk ? *walk : FileAdapterWalk{};
}

void file_SetLoaderHost(const FileLoaderHost *host)
{
    g_loaders = host ? *host : FileLoaderHost{};
}

// Slots count machine words, not bytes: with 8-byte words, slot 6 lies at byte 48. The memcpy
// reads the word without treating the base as an array of integers. The slot's upper bound is not
// known here, so the caller must pass one that the plug-in's base really has.
uintptr_t file_AdapterWord(const PluginBase *base, int32_t slot)
{
    if (!base || slot < 0)
        return 0;
    uintptr_t word;
    std::memcpy(&word, reinterpret_cast<const char *>(base) + static_cast<size_t>(slot) * sizeof(uintptr_t),
                sizeof word);
    return word;
}

void filedetail::walkInit(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t excludeMask)
{
    // Both entries are required, as walkNextPlugin requires them too; with only one present the
    // selection would start and never advance.
    if (const FileAdapterWalk walk = currentWalk(); walk.init && walk.next) {
        walk.init(sel, list, capability, excludeMask);
        return;
    }
    // No plug-in host: a walk that offers nothing.
    std::memset(sel, 0, sizeof *sel);
    sel->atEnd = 1;
}

// Returns the next usable plug-in, or null at the end. Selections of another kind, or without a
// base, are passed over. The selection must have gone through walkInit first.
PluginBase *filedetail::walkNextPlugin(LoaderSelection *sel)
{
    const FileAdapterWalk walk = currentWalk();
    if (!walk.init || !walk.next)
        return nullptr;
    for (;;) {
        uint32_t kind = walk.next(sel);
        if (kind == LOADER_EXHAUSTED)
            return nullptr;
        if (kind == LOADER_PLUGIN && sel->current && sel->current->base)
            return sel->current->base;
    }
}

// "native", "inbuilt" and "plugin" must appear in the list themselves. Any other name passes if
// listed, or if flag is set and the list holds "plugin". With "inbuilt|plugin", a module "foo" is
// allowed when flag is 1 and refused when it is 0. A default list allows everything, even a null
// name.
int32_t file_LoaderListAllows(const char *list, const char *loaderName, uint32_t flag)
{
    if (isDefaultLoaderList(list))
        return 1;
    if (!loaderName)
        return 0;
    if (strcasecmp(loaderName, "native") == 0 || strcasecmp(loaderName, "inbuilt") == 0 ||
        strcasecmp(loaderName, "plugin") == 0)
        return listHasToken(list, loaderName) ? 1 : 0;
    if (listHasToken(list, loaderName))
        return 1;
    return flag && listHasToken(list, "plugin") ? 1 : 0;
}

// The values 0 and 1 are markers, not addresses; anything else must be a live plug-in base. The
// name returned for a plug-in is its own string and is not copied.
const char *file_LoaderName(uintptr_t loader)
{
    if (loader == 0)
        return "inbuilt";
    if (loader == 1)
        return "native";
    return reinterpret_cast<const char *>(file_AdapterWord(reinterpret_cast<const PluginBase *>(loader), kModuleNameSlot));
}

bool filedetail::listAllowsInbuilt(const char *adapterList)
{
    return file_LoaderListAllows(adapterList, "inbuilt", 0) != 0;
}

const char *filedetail::adapterName(const PluginBase *base)
{
    // A null base has to be caught here, because file_LoaderName would take the value 0 for
    // "inbuilt".
    return base ? file_LoaderName(reinterpret_cast<uintptr_t>(base)) : nullptr;
}

// Blocks are keyed by their start address: registering the same start again only replaces the
// size, so one file_UnregisterMemoryBlock call removes it. The bytes are not copied, so the owner
// should unregister the block before freeing it.
int32_t file_RegisterMemoryBlock(const void *data, uint64_t size)
{
    if (!data)
        return 0;
    auto &blocks = memoryBlocks();
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    for (MemoryBlock &b : blocks) {
        if (b.start == start) {
            b.size = size;
            return 1;
        }
    }
    try {
        blocks.push_back({start, size});
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

void file_UnregisterMemoryBlock(const void *data)
{
    auto &blocks = memoryBlocks();
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].start == start) {
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// The whole range must lie inside a single block; neighbouring blocks are not joined.
int32_t file_IsRegisteredMemory(const void *data, uint64_t size)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(data);
    for (const MemoryBlock &b : memoryBlocks()) {
        // Written with subtractions so that no sum of address and size can wrap round. For a block
        // at 1000 of size 100, a request at 1040 for 60 bytes passes and one for 61 fails.
        if (p >= b.start && p - b.start <= b.size && size <= b.size - (p - b.start))
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Names

int32_t file_IsChunkName(const char *name)
{
    return name && std::strncmp(name, kChunkPrefix, kChunkPrefixLen) == 0 ? 1 : 0;
}

// The form follows from the arguments: an address, or an enclosing "M" name, gives "M"; a real
// offset gives a plain window; kNoOffset gives "S" with baseOrRef as the reference. Without an
// enclosing name, a real offset is refused because there is nothing to measure it from. A name
// that does not fit leaves out empty and returns 0.
int32_t file_MakeChunkName(const char *source, char *out, int32_t outSize, void *memory, uint32_t offset,
                           uint32_t size, int32_t baseOrRef, const char *enclosing)
{
    if (!out || outSize <= 0)
        return 0;
    if (!source || !source[0])
        source = "x";
    char head[96];
    char nestedEnclosing[FILE_CHUNKNAME_SIZE];
    const bool hasEnclosing = enclosing && enclosing[0];
    const bool enclosingIsM = hasEnclosing && std::strncmp(enclosing, ":::chunkM", 9) == 0;
    if (hasEnclosing) {
        // A piece of a memory block is addressed directly: its address is the outer one plus the
        // offset, so an outer 0x1000 and offset 64 give 0x1040. The 9 skips ":::chunkM".
        if (memory || enclosingIsM) {
            void *address = memory;
            if (!address) {
                void *outer = nullptr;
                if (!readAddress(enclosing + 9, &outer))
                    return 0;
                address = static_cast<char *>(outer) + offset;
            }
            std::snprintf(head, sizeof head, ":::chunkM%p:%" PRIu32, address, size);
        } else if (offset != kNoOffset) {
            uint64_t absolute = offset;
            // A window inside a window is flattened so that the new name refers to the outermost
            // file. Offset 100, size 50 inside ":::chunk1000:200*a?player" becomes offset 1100 in
            // "player" when baseOrRef is 0.
            if (file_IsChunkName(enclosing) && enclosing[8] >= '0' && enclosing[8] <= '9') {
                uint32_t outerOffset = 0, outerSize = 0;
                if (!file_ParseChunkName(enclosing, nullptr, &outerOffset, &outerSize, nullptr, 0, nestedEnclosing,
                                         sizeof nestedEnclosing, nullptr, 0, nullptr))
                    return 0;
                // The inner window must end within the outer one; the sum is taken in 64 bits so
                // that it cannot wrap.
                if (static_cast<uint64_t>(offset) + size > outerSize)
                    return 0;
                absolute += outerOffset;
                enclosing = nestedEnclosing;
            }
            // baseOrRef is a signed shift here. If it takes the position below zero, the unsigned
            // sum becomes huge and the next test refuses it, just as it refuses positions beyond
            // 32 bits.
            absolute += static_cast<uint64_t>(static_cast<int64_t>(baseOrRef));
            if (absolute > UINT32_MAX)
                return 0;
            std::snprintf(head, sizeof head, ":::chunk%" PRIu32 ":%" PRIu32, static_cast<uint32_t>(absolute), size);
        } else {
            std::snprintf(head, sizeof head, ":::chunkS%" PRId32 ":%" PRIu32, baseOrRef, size);
        }
    } else {
        if (memory)
            std::snprintf(head, sizeof head, ":::chunkM%p:%" PRIu32, memory, size);
        else if (offset == kNoOffset)
            std::snprintf(head, sizeof head, ":::chunkS%" PRId32 ":%" PRIu32, baseOrRef, size);
        else
            return 0;
        // The "?" part must not be missing, since file_ParseChunkName looks for the mark; a
        // placeholder fills it.
        enclosing = "x";
    }
    const uint32_t cap = static_cast<uint32_t>(outSize);
    if (!util_StrCopy(out, cap, head) || !util_StrCat(out, cap, "*") || !util_StrCat(out, cap, source) ||
        !util_StrCat(out, cap, "?") || !util_StrCat(out, cap, enclosing)) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

// Each output may be null if it is not wanted. The numbers and pointers are stored only after
// every text has fitted, but source and enclosing may already be written when 0 is returned, so
// use no output after a failure.
int32_t file_ParseChunkName(const char *name, void **memory, uint32_t *offset, uint32_t *size, char *source,
                            int32_t sourceSize, char *enclosing, int32_t enclosingSize, char *extension,
                            int32_t extensionSize, MemoryFile **registered)
{
    if (!file_IsChunkName(name))
        return 0;
    const char *p = name + kChunkPrefixLen;
    const char form = *p;
    void *address = nullptr;
    uint32_t theOffset = 0;
    int32_t ref = -1;
    const char *end = nullptr;
    if (form == 'M') {
        if (!readAddress(p + 1, &address))
            return 0;
    } else if (form == 'S') {
        if (!readI32(p + 1, &end, &ref))
            return 0;
    } else if (!readU32(p, &end, &theOffset)) {
        return 0;
    }
    const char *colon = std::strchr(p, ':');
    const char *star = std::strchr(p, '*');
    // For the numeric forms the number must run right up to the colon, so "12x:5" is refused.
    // readAddress does not report where it stopped, so "M" names skip that test.
    if (!colon || !star || colon > star || (form != 'M' && end != colon))
        return 0;
    uint32_t theSize = 0;
    if (!readU32(colon + 1, &end, &theSize) || end != star)
        return 0;
    const char *question = std::strchr(star + 1, '?');
    if (!question)
        return 0;
    const char *src = star + 1;
    const size_t srcLen = static_cast<size_t>(question - src);
    const char *encl = form == 'S' ? "" : question + 1;

    MemoryFile *mf = nullptr;
    if (form == 'S') {
        // The reference comes from text and may be stale or belong to something else. The pointer
        // is therefore looked for in the list of memory files before anything is read through it.
        mf = static_cast<MemoryFile *>(g_registry.getPointer(nullptr, ref));
        if (!mf || !isMemoryFileListed(mf))
            return 0;
        // The size in an "S" name is ignored in favour of the file's present size, as
        // file_CreateMemoryFile always writes 0 there. Sizes beyond 32 bits are reported as the
        // largest value that fits.
        theSize = mf->size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(mf->size);
    }
    // An "M" name carries no offset, so it is worked out from the two addresses: 0x1040 inside a
    // block at 0x1000 gives 64. Without an enclosing "M" name it stays 0.
    if (form == 'M' && std::strncmp(encl, ":::chunkM", 9) == 0) {
        void *outer = nullptr;
        if (readAddress(encl + 9, &outer))
            theOffset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(outer));
    }

    if (!fitsCopy(source, sourceSize, src, srcLen))
        return 0;
    if (!fitsCopy(enclosing, enclosingSize, encl, std::strlen(encl)))
        return 0;
    if (extension) {
        char srcCopy[FILE_CHUNKNAME_SIZE];
        // extensionOf needs a terminated string, while src runs on into the "?" part, hence the
        // copy.
        if (!fitsCopy(srcCopy, sizeof srcCopy, src, srcLen))
            return 0;
        const char *ext = extensionOf(srcCopy);
        if (!fitsCopy(extension, extensionSize, ext, std::strlen(ext)))
            return 0;
    }
    if (memory)
        *memory = address;
    if (offset)
        *offset = theOffset;
    if (size)
        *size = theSize;
    if (registered)
        *registered = mf;
    return 1;
}

// For a chunk name the result points into a static buffer that the next such call overwrites, so
// copy it if it must last. A chunk name that does not parse is returned unchanged.
const char *file_FilePartEx(const char *name)
{
    static char chunkSource[FILE_CHUNKNAME_SIZE];
    if (!name || std::strlen(name) < 2)
        return name;
    if (file_IsChunkName(name)) {
        if (!file_ParseChunkName(name, nullptr, nullptr, nullptr, chunkSource, sizeof chunkSource, nullptr, 0,
                                 nullptr, 0, nullptr))
            return name;
        name = chunkSource;
    }
    const char *slash = std::strrchr(name, '/');
    const char *back = std::strrchr(name, '\\');
    const char *last = slash > back ? slash : back;
    if (last)
        return last + 1;
    // A colon counts only when there is no slash of either kind: "C:a.txt" gives "a.txt".
    const char *colon = std::strchr(name, ':');
    if (colon)
        return colon + 1;
    return name;
}

// Unlike file_FilePartEx it does not look inside chunk names, and the last slash, backslash or
// colon wins, whichever it is. A path ending in a separator gives an empty string.
const char *file_FilePart(const char *path)
{
    if (!path)
        return path;
    const char *p = path;
    while (*p == '/')
        ++p;
    const char *part = p;
    for (const char *q = p; *q; ++q)
        if (*q == '/' || *q == '\\' || *q == ':')
            part = q + 1;
    return part;
}

int32_t file_IsAbsolutePath(const char *path)
{
    return path && (path[0] == '/' || path[0] == '~') ? 1 : 0;
}

// Joins in place, adding "/" only when path is not empty and does not already end in a separator.
// The result 0 means there was no room for that separator.
int32_t file_AddPart(char *path, const char *part, uint32_t size)
{
    if (!path || size == 0)
        return 0;
    size_t len = strnlen(path, size);
    // No terminator was found within size, so one is forced in before the string functions run
    // over the buffer.
    if (len >= size) {
        path[size - 1] = 0;
        len = size - 1;
    }
    if (len && path[len - 1] != '/' && path[len - 1] != '\\') {
        if (len + 1 >= size)
            return 0;
        path[len++] = '/';
        path[len] = 0;
    }
    // The outcome of the append is not passed on, so a result of 1 does not prove that all of part
    // fitted. file_Open compares lengths for that reason.
    util_StrCat(path, size, part ? part : "");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Memory files

MemoryFile *file_GetMemoryFiles()
{
    return g_memoryFiles;
}

// The name sits directly behind the record in the same allocation, so one os_Free releases both.
// The buffer is only borrowed, and the references start at -1 for "none", which the release code
// tests.
MemoryFile *filedetail::newPrivateMemoryFile(const char *name, uint8_t *buffer, uint64_t size)
{
    if (!name)
        name = "";
    const size_t len = std::strlen(name);
    // Fields such as next and openHandles are not set below, so the block has to arrive zeroed.
    MemoryFile *mf = static_cast<MemoryFile *>(os_Alloc(static_cast<uint32_t>(sizeof(MemoryFile) + len + 1), 1));
    if (!mf)
        return nullptr;
    mf->sourceRef = -1;
    mf->recordRef = -1;
    mf->buffer = buffer;
    mf->size = size;
    mf->name = reinterpret_cast<char *>(mf + 1);
    std::memcpy(mf->name, name, len + 1);
    return mf;
}

// A writable file gets its own copy of the data. A read-only one points at the caller's bytes and
// takes a registry reference to stack value 1 to keep them alive. If chunkName is given, it must
// have room for FILE_CHUNKNAME_SIZE characters.
MemoryFile *file_CreateMemoryFile(VMState *vm, const char *name, uint32_t writable, const void *data, uint32_t size,
                                  char *chunkName)
{
    if (!name || !name[0])
        name = "x";
    MemoryFile *mf = filedetail::newPrivateMemoryFile(name, nullptr, size);
    if (!mf)
        return nullptr;
    if (writable) {
        // An empty writable file starts with room for 65536 bytes while its size stays 0.
        const uint32_t capacity = size ? size : 65536;
        mf->buffer = static_cast<uint8_t *>(os_Alloc(capacity, 0));
        if (!mf->buffer) {
            os_Free(mf);
            return nullptr;
        }
        if (data && size)
            std::memcpy(mf->buffer, data, size);
        mf->writable = 1;
        mf->capacity = capacity;
    } else {
        mf->buffer = static_cast<uint8_t *>(const_cast<void *>(data));
        mf->sourceRef = g_registry.refStackValue(vm, 1);
    }
    MemoryFile **tail = &g_memoryFiles;
    while (*tail)
        tail = &(*tail)->next;
    *tail = mf;
    // The reference becomes part of the name, so it must exist before the name is built. Reference
    // 3 and the name "notes.txt" give ":::chunkS3:0*notes.txt?x".
    mf->recordRef = g_registry.refPointer(vm, mf);
    char local[FILE_CHUNKNAME_SIZE];
    char *outName = chunkName ? chunkName : local;
    if (mf->recordRef < 0 ||
        !file_MakeChunkName(mf->name, outName, FILE_CHUNKNAME_SIZE, nullptr, kNoOffset, 0, mf->recordRef, nullptr)) {
        // The record is already linked and referenced by now, so the full teardown is needed, not
        // a bare os_Free.
        file_FreeMemoryFile(vm, mf);
        return nullptr;
    }
    return mf;
}

// Gives up the contents but keeps the record. Only a writable file owns its buffer; a read-only
// one drops its reference instead. The cleared fields make a second call harmless.
void file_ReleaseMemoryFile(VMState *vm, MemoryFile *mf)
{
    if (!mf)
        return;
    if (mf->writable) {
        os_Free(mf->buffer);
        mf->buffer = nullptr;
        mf->capacity = 0;
        mf->size = 0;
    }
    if (mf->sourceRef >= 0) {
        g_registry.release(vm, mf->sourceRef);
        mf->sourceRef = -1;
    }
}

void file_FreeMemoryFile(VMState *vm, MemoryFile *mf)
{
    if (!mf)
        return;
    // Unlinking comes first, so that from here on file_ParseChunkName no longer accepts the file's
    // "S" name.
    for (MemoryFile **p = &g_memoryFiles; *p; p = &(*p)->next) {
        if (*p == mf) {
            *p = mf->next;
            break;
        }
    }
    file_ReleaseMemoryFile(vm, mf);
    if (mf->recordRef >= 0)
        g_registry.release(vm, mf->recordRef);
    mf->recordRef = -1;
    // Open handles hold the record's address, so the record itself must stay allocated.
    if (mf->openHandles) {
        // Handles still point here: they read nothing and write nothing from now on.
        mf->buffer = nullptr;
        mf->size = 0;
        mf->capacity = 0;
        mf->writable = 0;
        mf->freed = 1;
        return;
    }
    os_Free(mf);
}

void file_FreeAllMemoryFiles(VMState *vm)
{
    // Each call unlinks the head, even when open handles keep the record alive, so the loop ends.
    while (g_memoryFiles)
        file_FreeMemoryFile(vm, g_memoryFiles);
}

// ---------------------------------------------------------------------------------------------
// Opening

namespace {

// Reduces the mode to one adapter word; write wins over update, and read is what remains.
uint32_t adapterModeWord(uint32_t mode)
{
    if (mode & FILEMODE_WRITE)
        return FILEADAPTER_WRITE;
    if (mode & FILEMODE_UPDATE)
        return FILEADAPTER_UPDATE;
    return FILEADAPTER_READ;
}

// Gives 4 when neither the 16 nor the 128 bit is set, or when 128 and 64 are set together. So 0 or
// 64 alone gives 4, and 16 or 128 alone gives 0.
uint32_t presetStreamFlags(uint32_t mode)
{
    const bool b16 = mode & FILEMODE_STREAM16, b64 = mode & FILEMODE_STREAM64, b128 = mode & FILEMODE_STREAM128;
    return ((!b128 && !b16) || (b128 && b64)) ? 4u : 0u;
}

enum class ChunkForm { None, Plain, Memory, Registered };

}  // namespace

// A "SYSROOT:" name is settled first. Otherwise a chunk name is parsed and its memory attached,
// then the adapters are offered the name if the mode asks for them, and last comes the built-in
// way. The handle ends up with an adapter stream, a memory record or a platform stream. Every
// failure returns null.
FileHandle *file_Open(const char *name, uint32_t mode, const char *adapterList, UserTag *userTags)
{
    if (!name)
        return nullptr;
    FileHandle *h = static_cast<FileHandle *>(os_Alloc(sizeof(FileHandle), 1));
    if (!h)
        return nullptr;
    const bool writeBits = (mode & (FILEMODE_WRITE | FILEMODE_UPDATE)) != 0;
    // Undoes whatever has been attached so far: a private record is freed, a shared one gets its
    // handle count back. It reads h->memory before any branch has set it, so the handle must be
    // allocated zeroed.
    auto fail = [&]() -> FileHandle * {
        if (h->ownsMemory)
            os_Free(h->memory);
        else if (h->memory)
            h->memory->openHandles--;
        os_Free(h);
        return nullptr;
    };

    // Folders are tried in list order and the first that opens wins. Adapters are not asked, and
    // if no folder has the file the open fails without trying the name as written.
    if (std::strncmp(name, "SYSROOT:", 8) == 0) {
        for (StringNode *n = file_GetSysRootPaths(); n; n = n->next) {
            char path[FILE_CHUNKNAME_SIZE];
            const char *folder = n->text ? n->text : "";
            const char *rest = name + 8;
            if (!util_StrCopy(path, sizeof path, folder))
                continue;
            // A joined path cut to fit names another file; such a folder cannot hold this one.
            const size_t folderLen = std::strlen(path);
            // Predicts whether file_AddPart will add a slash, so the full length is known:
            // "/usr/share" and "a.txt" must give 10 + 1 + 5 = 16 characters.
            const bool separator = folderLen && path[folderLen - 1] != '/' && path[folderLen - 1] != '\\';
            if (!file_AddPart(path, rest, sizeof path) ||
                std::strlen(path) != folderLen + (separator ? 1 : 0) + std::strlen(rest))
                continue;
            PlatformFile *pf = file_PlatformOpen(path, mode);
            if (pf) {
                h->stream = pf;
                h->mode = mode;
                return h;
            }
        }
        return fail();
    }

    ChunkForm form = ChunkForm::None;
    void *address = nullptr;
    uint32_t offset = 0, size = 0;
    char source[FILE_CHUNKNAME_SIZE];
    char enclosing[FILE_CHUNKNAME_SIZE];
    MemoryFile *registered = nullptr;
    if (file_IsChunkName(name)) {
        if (!file_ParseChunkName(name, &address, &offset, &size, source, sizeof source, enclosing, sizeof enclosing,
                                 nullptr, 0, &registered))
            return fail();
        if (name[8] == 'M') {
            form = ChunkForm::Memory;
            // Only memory the player registered, and only while it lives, opens this way: a made-up
            // address must fail like a missing file, not be read.
            if (writeBits || !file_IsRegisteredMemory(address, size))
                return fail();
            // This record belongs to the handle alone and wraps the registered bytes without
            // owning them, so freeing it leaves the block untouched.
            h->memory = filedetail::newPrivateMemoryFile(enclosing, static_cast<uint8_t *>(address), size);
            if (!h->memory)
                return fail();
            h->ownsMemory = 1;
        } else if (name[8] == 'S') {
            form = ChunkForm::Registered;
            if (writeBits && !registered->writable)
                return fail();
            h->memory = registered;
            // The count keeps file_FreeMemoryFile from freeing the record while this handle points
            // at it.
            registered->openHandles++;
        } else {
            form = ChunkForm::Plain;
            // A window onto the applet or the player is read-only.
            if (writeBits)
                return fail();
        }
    }

    if (mode & FILEMODE_ADAPTERS) {
        h->mode = adapterModeWord(mode);
        char *converted = nullptr;
        const char *adapterName = name;
        // Only ordinary file names are converted; chunk names pass on their source or enclosing
        // part as it stands. If the conversion yields nothing, the original name is used.
        if ((mode & FILEMODE_UTF8NAME) && isLatin1Mode() && form == ChunkForm::None) {
            converted = chr_Utf8ToLatin1Dup(name, 0);
            if (converted)
                adapterName = converted;
        }
        if (form == ChunkForm::Memory)
            adapterName = enclosing;
        else if (form != ChunkForm::None)
            adapterName = source;

        LoaderSelection sel;
        walkInit(&sel, adapterList, PLUGINCAPS_FILEADAPTER, 2);
        while (PluginBase *base = walkNextPlugin(&sel)) {
            // Adapters that do not set bit 0 of this word are not offered chunk names and are
            // skipped.
            if (form != ChunkForm::None && !(file_AdapterWord(base, FILESLOT_CHUNKFLAGS) & 1))
                continue;
            FileAdapterFOpen fopenFn = adapterEntry<FileAdapterFOpen>(base, FILESLOT_FOPEN);
            if (!fopenFn)
                continue;
            // Set again for every adapter, because each one receives a pointer to this field and
            // may have changed it before declining.
            h->streamFlags = presetStreamFlags(mode);
            // At most six tags are filled, two fixed, three for a plain window and one for the
            // user's, plus the terminator; adding more kinds means checking this size.
            FileTag tags[8];
            int t = 0;
            tags[t++] = {FILETAG_STREAMFLAGS, reinterpret_cast<uintptr_t>(&h->streamFlags)};
            tags[t++] = {FILETAG_FORMAT, reinterpret_cast<uintptr_t>(&h->format)};
            if (form == ChunkForm::Plain) {
                tags[t++] = {FILETAG_ENCLOSING, reinterpret_cast<uintptr_t>(enclosing)};
                tags[t++] = {FILETAG_OFFSET, offset};
                tags[t++] = {FILETAG_SIZE, size};
            } else if (form != ChunkForm::None) {
                tags[t++] = {FILETAG_MEMORY, reinterpret_cast<uintptr_t>(h->memory->buffer)};
                tags[t++] = {FILETAG_SIZE, size};
            }
            if (userTags)
                tags[t++] = {FILETAG_USERTAGS, reinterpret_cast<uintptr_t>(userTags)};
            tags[t] = {0, 0};
            void *stream = fopenFn(adapterName, h->mode, tags);
            if (stream) {
                h->adapter = base;
                h->stream = stream;
                // Callers that open with bit 16 (the format readers) may seek forward on a stream
                // that cannot seek; the adapter itself only ever sees 1, 2 or 4.
                h->mode |= mode & FILEMODE_STREAM16;
                if (h->ownsMemory)
                    os_Free(h->memory);
                else if (h->memory)
                    h->memory->openHandles--;
                h->memory = nullptr;
                h->ownsMemory = 0;
                break;
            }
        }
        // Freed only after the loop, since adapterName may point at it for every adapter tried.
        chr_FreeString(converted);
    }

    // No adapter took the file, so the reduced mode word and preset flags from the attempts are
    // replaced.
    if (!h->adapter) {
        h->mode = mode;
        h->streamFlags = 0;
        // A memory record needs nothing opened, so neither the loader list nor the platform is
        // consulted. A plain window goes to file_PlatformOpen under its full chunk name.
        if (!h->memory) {
            if (!listAllowsInbuilt(adapterList))
                return fail();
            PlatformFile *pf = file_PlatformOpen(name, mode);
            if (!pf)
                return fail();
            h->stream = pf;
        }
    }
    h->isChunk = form != ChunkForm::None ? 1 : 0;
    return h;
}

// Chunk names count as virtual by prefix alone, without being opened. Any other name is opened for
// reading and closed again, and is virtual if an adapter served it. Returns 0 on success; on
// failure the name is kept as the error argument and isVirtual is left untouched.
int32_t file_IsVirtualFile(const char *name, const char *adapterList, UserTag *userTags, uint32_t *isVirtual)
{
    if (file_IsChunkName(name)) {
        if (isVirtual)
            *isVirtual = 1;
        return 0;
    }
    FileHandle *h = file_Open(name, FILEMODE_READ | FILEMODE_ADAPTERS, adapterList, userTags);
    if (!h) {
        file_SetErrorArg(name);
        return ERR_READFILE;
    }
    if (isVirtual)
        *isVirtual = h->adapter ? 1 : 0;
    file_Close(h);
    return 0;
}
