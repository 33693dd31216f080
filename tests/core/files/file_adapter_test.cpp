// File and directory adapters through a table of test adapters: who is asked, in which order,
// with which tags, and how their streams serve handles and locks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/files/file_loaders.h"
#include "core/os/os.h"
#include "plugins/plug.h"
#include "vm/err/err_codes.h"

namespace {

// A plug-in base: the words of the binary interface, entry points at their slots.
struct FakePlugin {
    // Slots that a test does not set stay 0. The refusing adapter has no FILESLOT_STAT, for
    // example, and does not show up when a path is examined.
    uintptr_t words[230] = {};
    PluginListEntry entry = {};
    uint32_t capabilities = 0;
    std::string moduleName;
    template <class F>
    void set(int slot, F fn)
    {
        // Copies the bits of the function pointer into the word. This relies on a function pointer
        // being no larger than uintptr_t, as on the usual desktop platforms.
        std::memcpy(&words[slot], &fn, sizeof fn);
    }
    PluginBase *base() { return reinterpret_cast<PluginBase *>(words); }
};

// The order of this list is the order in which adapters are asked.
std::vector<FakePlugin *> g_plugins;

struct Walk {
    size_t index;
    uint32_t capability;
    bool plugins;  // the list admits plug-ins
};
// Positions are kept beside the caller's LoaderSelection, keyed by its address. A walk therefore
// has to begin with testInit on the same object, which also overwrites what an earlier walk left
// at that address.
std::map<LoaderSelection *, Walk> g_walks;

void testInit(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t)
{
    std::memset(sel, 0, sizeof *sel);
    const std::string l = list ? list : "";
    // No list, an empty one, "default" or any text containing "plugin" admits plug-ins; "inbuilt"
    // alone does not.
    g_walks[sel] = {0, capability, l.empty() || l == "default" || l.find("plugin") != std::string::npos};
}

// Returns the next plug-in that has the wanted capability. The index moves on before the
// capability is tested, so a plug-in that does not fit is passed over once and not looked at again
// in this walk.
uint32_t testNext(LoaderSelection *sel)
{
    Walk &w = g_walks[sel];
    while (w.plugins && w.index < g_plugins.size()) {
        FakePlugin *p = g_plugins[w.index++];
        if (p->capabilities & w.capability) {
            p->entry.base = p->base();
            // Points into the FakePlugin itself, which outlives the walk because the fixture owns
            // it.
            sel->current = &p->entry;
            return LOADER_PLUGIN;
        }
    }
    // The player's own loader comes back too; the file layer passes over it.
    if (w.index++ == g_plugins.size())
        return LOADER_INBUILT;
    // With three plug-ins the walk reports the inbuilt loader at index 3 and ends here at index 4.
    // A list that admits no plug-ins leaves the index at 0 and comes here straight away.
    return LOADER_EXHAUSTED;
}

const FileAdapterWalk kTestWalk = {testInit, testNext};

// ---- a file adapter serving names that start with "mem:" from a string ----------------------
struct Stream {
    // A private copy of the file's bytes, so writing to a stream does not change g_files.
    std::string data;
    size_t pos = 0;
    bool unknownSize = false;
};

// What one open call was given. The tags are copied during the call, so tests can look them up
// afterwards without relying on the caller's array.
struct OpenRecord {
    std::string name;
    uint32_t mode;
    std::map<uintptr_t, uintptr_t> tags;
};
std::vector<OpenRecord> g_opens;
std::vector<std::string> g_asked;  // which adapter was asked, in order
std::map<std::string, std::string> g_files;
char g_formatName[] = "TESTFMT";
// Makes new streams report that they cannot seek, while fseek_ goes on working. A refused seek in
// the tests is therefore the file layer's decision, not the adapter's.
bool g_noSeek = false;
int g_closed = 0;

// Open function behind both file adapters. The request is logged before any decision, so refused
// and failed opens can be checked too. The tag array must be present and end with a zero tag. A
// returned Stream belongs to the handle until fclose_ deletes it.
void *commonOpen(const char *who, const char *name, uint32_t mode, const FileTag *tags, bool accept)
{
    g_asked.push_back(who);
    OpenRecord rec{name, mode, {}};
    for (const FileTag *t = tags; t->tag; ++t)
        rec.tags[t->tag] = t->value;
    g_opens.push_back(rec);
    if (!accept)
        return nullptr;
    auto it = g_files.find(name);
    if (it == g_files.end())
        return nullptr;
    // The tag's value is the address of a char pointer that the adapter fills in.
    if (rec.tags.count(FILETAG_FORMAT))
        *reinterpret_cast<char **>(rec.tags[FILETAG_FORMAT]) = g_formatName;
    // OR keeps the flags that the file layer preset in this word before the call.
    if (g_noSeek && rec.tags.count(FILETAG_STREAMFLAGS))
        *reinterpret_cast<uint32_t *>(rec.tags[FILETAG_STREAMFLAGS]) |= FILESTREAM_NOSEEK;
    Stream *s = new Stream;
    s->data = it->second;
    s->unknownSize = std::string(name).find("unknown") != std::string::npos;
    return s;
}

void *fopenA(const char *name, uint32_t mode, const FileTag *tags)
{
    return commonOpen("A", name, mode, tags, true);
}
void *fopenRefuses(const char *name, uint32_t mode, const FileTag *tags)
{
    return commonOpen("R", name, mode, tags, false);
}
int32_t fclose_(void *s)
{
    delete static_cast<Stream *>(s);
    ++g_closed;
    // An unusual result, so a test can tell that file_Close passes on the adapter's own value.
    return 7;
}
uint32_t fread_(void *s, void *buf, uint32_t n)
{
    Stream *st = static_cast<Stream *>(s);
    // Cannot wrap below zero: reads stop at the end, writes only lengthen the data, and fseek_
    // clamps the position to the size.
    size_t left = st->data.size() - st->pos;
    size_t k = std::min<size_t>(n, left);
    std::memcpy(buf, st->data.data() + st->pos, k);
    st->pos += k;
    return static_cast<uint32_t>(k);
}
int32_t fgetc_(void *s)
{
    Stream *st = static_cast<Stream *>(s);
    // The cast to an unsigned byte keeps 0xFF at 255, apart from the -1 that marks the end.
    return st->pos < st->data.size() ? static_cast<uint8_t>(st->data[st->pos++]) : -1;
}
uint32_t fwrite_(void *s, const void *buf, uint32_t n)
{
    Stream *st = static_cast<Stream *>(s);
    // Appends at the end whatever the read position is, and leaves that position alone.
    st->data.append(static_cast<const char *>(buf), n);
    return n;
}
int32_t fputc_(void *s, int32_t c)
{
    static_cast<Stream *>(s)->data.push_back(static_cast<char>(c));
    return 1;
}
// Returns the position before the move, not the new one. Mode 0 counts from the current position,
// 2 from the end and others from the start; a target outside the data is clamped instead of
// failing, so 50 in a stream of 10 bytes lands on 10.
int64_t fseek_(void *s, int64_t offset, int32_t mode)
{
    Stream *st = static_cast<Stream *>(s);
    int64_t old = static_cast<int64_t>(st->pos);
    int64_t base = mode == 0 ? old : mode == 2 ? static_cast<int64_t>(st->data.size()) : 0;
    st->pos = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(st->data.size())));
    return old;
}
int32_t fflush_(void *, int32_t arg)
{
    // Shows in one number that both the argument and the result get through: 5 becomes 105.
    return 100 + arg;
}
int32_t feof_(void *s)
{
    Stream *st = static_cast<Stream *>(s);
    // True as soon as the last byte has been read, without a further read that fails.
    return st->pos >= st->data.size();
}
char g_statPath[] = "mem:/full/path";
char g_comment[] = "a comment";
int32_t fstat_(void *s, uintptr_t, AdapterStat *stat, uintptr_t)
{
    Stream *st = static_cast<Stream *>(s);
    // A stream of unknown size still delivers its bytes; callers have to read until nothing more
    // comes.
    stat->size = st->unknownSize ? FILE_UNKNOWNSIZE : st->data.size();
    stat->protection = FILEATTR_READ_USR;
    stat->fullPath = g_statPath;
    stat->comment = g_comment;
    stat->values[0] = 11;
    stat->values[1] = 22;
    return 1;
}
// Answers for a path without opening a stream. It sets just the first date and no comment, so the
// file layer's presets for the rest stay visible.
int32_t statA(const char *path, uintptr_t, AdapterStat *stat, uintptr_t)
{
    g_asked.push_back(std::string("statA:") + path);
    if (!g_files.count(path))
        return 0;
    stat->size = g_files[path].size();
    stat->protection = 3;
    stat->dates[0].year = 1999;
    return 1;
}

// ---- a directory adapter listing "dir:" names -----------------------------------------------
struct DirHandle {
    std::vector<std::string> entries;
    size_t next = 0;
};
int g_dirsClosed = 0;
void *opendir_(const char *path, uintptr_t, const FileTag *tags)
{
    g_asked.push_back(std::string("opendir:") + path);
    // Refusing other names is what lets a lock move on to the file adapters.
    if (std::strncmp(path, "dir:", 4) != 0)
        return nullptr;
    for (const FileTag *t = tags; t->tag; ++t)
        if (t->tag == FILEDIRTAG_FORMAT)
            *reinterpret_cast<char **>(t->value) = g_formatName;
    DirHandle *d = new DirHandle;
    // A trailing slash marks a directory; nextdir_ strips it before handing out the name.
    d->entries = {"one", "two/"};
    return d;
}
void closedir_(void *h)
{
    delete static_cast<DirHandle *>(h);
    ++g_dirsClosed;
}
// Shared by all scans and overwritten by each entry, so a name has to be used before the next one
// is fetched.
char g_entryName[64];
// Returns 1 for each entry and 0 once the list is used up. "two/" comes out as the name "two" with
// type 1.
int32_t nextdir_(void *h, AdapterStat *stat, uintptr_t)
{
    DirHandle *d = static_cast<DirHandle *>(h);
    if (d->next >= d->entries.size())
        return 0;
    std::string e = d->entries[d->next++];
    stat->type = e.back() == '/' ? 1 : 0;
    if (stat->type)
        e.pop_back();
    std::strcpy(g_entryName, e.c_str());
    stat->fullPath = g_entryName;
    stat->size = e.size();
    return 1;
}
int32_t statdir_(void *, uintptr_t, AdapterStat *stat, uintptr_t)
{
    stat->size = 4096;
    return 1;
}

// The open and stat slots are left out because the two file adapters differ in them.
void fillFileSlots(FakePlugin &p)
{
    p.set(FILESLOT_FCLOSE, &fclose_);
    p.set(FILESLOT_FREAD, &fread_);
    p.set(FILESLOT_FGETC, &fgetc_);
    p.set(FILESLOT_FWRITE, &fwrite_);
    p.set(FILESLOT_FPUTC, &fputc_);
    p.set(FILESLOT_FSEEK, &fseek_);
    p.set(FILESLOT_FFLUSH, &fflush_);
    p.set(FILESLOT_FEOF, &feof_);
    p.set(FILESLOT_FSTAT, &fstat_);
}

// Three plug-ins: a file adapter that logs and refuses, one that serves g_files, and a directory
// adapter. The refusing one comes first, so tests can see that the search goes on after a refusal.
struct AdapterTest : ::testing::Test {
    FakePlugin refusing, serving, dirs;
    char moduleName[16] = "testadapter";
    void SetUp() override
    {
        refusing.capabilities = PLUGINCAPS_FILEADAPTER;
        refusing.set(FILESLOT_FOPEN, &fopenRefuses);
        fillFileSlots(refusing);
        serving.capabilities = PLUGINCAPS_FILEADAPTER;
        serving.set(FILESLOT_FOPEN, &fopenA);
        serving.set(FILESLOT_STAT, &statA);
        // Lets this adapter be asked about chunk names; the refusing one keeps 0 here and is
        // skipped for them.
        serving.words[FILESLOT_CHUNKFLAGS] = 1;
        // Word 6 points to the text that file_GetAdapterName returns.
        serving.words[6] = reinterpret_cast<uintptr_t>(moduleName);
        fillFileSlots(serving);
        dirs.capabilities = PLUGINCAPS_DIRADAPTER;
        dirs.set(FILESLOT_OPENDIR, &opendir_);
        dirs.set(FILESLOT_CLOSEDIR, &closedir_);
        dirs.set(FILESLOT_NEXTDIRENTRY, &nextdir_);
        dirs.set(FILESLOT_STATDIR, &statdir_);
        g_plugins = {&refusing, &serving, &dirs};
        g_asked.clear();
        g_opens.clear();
        g_files.clear();
        g_walks.clear();
        g_noSeek = false;
        g_closed = 0;
        g_dirsClosed = 0;
        file_SetAdapterWalk(&kTestWalk);
    }
    void TearDown() override
    {
        // The walk is global and g_plugins points to members of this fixture, so both are cleared
        // before the plug-ins are destroyed.
        file_SetAdapterWalk(nullptr);
        g_plugins.clear();
    }
};

}  // namespace

TEST_F(AdapterTest, AdaptersServeAHandleWhenAskedFirst)
{
    g_files["mem:data"] = "0123456789";
    FileHandle *h = file_Open("mem:data", FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->adapter, serving.base());
    EXPECT_EQ(g_asked, (std::vector<std::string>{"R", "A"}));
    EXPECT_EQ(g_opens.back().mode, static_cast<uint32_t>(FILEADAPTER_READ));
    EXPECT_STREQ(file_GetAdapterName(h), "testadapter");
    EXPECT_STREQ(file_GetFormatName(h), "TESTFMT");
    EXPECT_EQ(file_GetStreamFlags(h), 4u);

    char buf[4];
    // Four bytes read put the position at 4, file_GetC takes '4' and moves to 5, and the seek
    // returns that 5 before going to 2.
    EXPECT_EQ(file_Read(h, buf, 4), 4u);
    EXPECT_EQ(file_GetC(h), '4');
    EXPECT_EQ(file_Seek(h, 2, SEEK_BEGINNING), 5);
    EXPECT_EQ(file_GetC(h), '2');
    EXPECT_EQ(file_Flush(h, 5), 105);
    EXPECT_EQ(file_Eof(h), 0);
    EXPECT_EQ(file_GetSize(h), 10u);
    FileInfo info;
    ASSERT_NE(file_ExamineHandle(h, &info), 0);
    EXPECT_STREQ(info.fullPath, "mem:/full/path");
    EXPECT_STREQ(info.comment, "a comment");
    EXPECT_EQ(info.adapterValues[0], 11u);
    EXPECT_EQ(info.adapterValues[1], 22u);
    EXPECT_EQ(info.protection, static_cast<uint32_t>(FILEATTR_READ_USR));
    EXPECT_EQ(file_Close(h), 7);
    EXPECT_EQ(g_closed, 1);

    // Without mode bit 8 no adapter is asked.
    g_asked.clear();
    EXPECT_EQ(file_Open("mem:data", FILEMODE_READ, nullptr, nullptr), nullptr);
    EXPECT_TRUE(g_asked.empty());
}

// The handle keeps the whole mode word, but the adapter sees just its low three bits, so
// FILEMODE_STREAM16 stays with the file layer. The preset flag 4 is dropped for STREAM16 or
// STREAM128 and comes back when STREAM64 is added to STREAM128.
TEST_F(AdapterTest, ModeWordsAndStreamFlagPresets)
{
    g_files["mem:w"] = "";
    struct Case {
        uint32_t mode;
        uint32_t word;
        uint32_t flags;
    } cases[] = {
        {FILEMODE_WRITE | FILEMODE_ADAPTERS, FILEADAPTER_WRITE, 4},
        {FILEMODE_UPDATE | FILEMODE_ADAPTERS, FILEADAPTER_UPDATE, 4},
        {FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_STREAM16, uint32_t(FILEADAPTER_READ) | FILEMODE_STREAM16, 0},
        {FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_STREAM128, FILEADAPTER_READ, 0},
        {FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_STREAM128 | FILEMODE_STREAM64, FILEADAPTER_READ, 4},
    };
    for (const Case &c : cases) {
        FileHandle *h = file_Open("mem:w", c.mode, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->mode, c.word) << c.mode;
        EXPECT_EQ(g_opens.back().mode, c.word & 7u) << c.mode;
        EXPECT_EQ(h->streamFlags, c.flags) << c.mode;
        file_Close(h);
    }
}

TEST_F(AdapterTest, ListsWithoutInbuiltNeverReachThePlatform)
{
    char path[] = "/tmp/mvfile.adapter.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The file exists, but the list does not name the player's own loader, so the open fails once
    // both adapters have declined.
    EXPECT_EQ(file_Open(path, FILEMODE_READ | FILEMODE_ADAPTERS, "plugin", nullptr), nullptr);
    EXPECT_EQ(g_asked, (std::vector<std::string>{"R", "A"}));
    // Adapters still come first; when they decline, the platform opens the file and the handle has
    // no adapter.
    FileHandle *h = file_Open(path, FILEMODE_READ | FILEMODE_ADAPTERS, "plugin|inbuilt", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->adapter, nullptr);
    EXPECT_EQ(file_GetAdapterName(h), nullptr);
    file_Close(h);
    EXPECT_EQ(file_Exists(path, "inbuilt", nullptr), 1);
    EXPECT_EQ(file_Exists(path, "plugin", nullptr), 0);
    // The start value of 9 shows that the call writes 0 for a platform file.
    uint32_t isVirtual = 9;
    EXPECT_EQ(file_IsVirtualFile(path, nullptr, nullptr, &isVirtual), 0);
    EXPECT_EQ(isVirtual, 0u);
    unlink(path);
    EXPECT_EQ(file_IsVirtualFile(path, nullptr, nullptr, &isVirtual), ERR_READFILE);
    g_files["mem:v"] = "v";
    EXPECT_EQ(file_IsVirtualFile("mem:v", nullptr, nullptr, &isVirtual), 0);
    EXPECT_EQ(isVirtual, 1u);
    // No adapter has a file called a, yet the chunk name is reported as virtual: its form is
    // enough.
    EXPECT_EQ(file_IsVirtualFile(":::chunk1:2*a?b", nullptr, nullptr, &isVirtual), 0);
    EXPECT_EQ(isVirtual, 1u);
}

TEST_F(AdapterTest, ChunkNamesGoOnlyToAdaptersThatAcceptThemWithTheirTags)
{
    g_files["pic.png"] = "PNGDATA";
    // The name reads as offset 1000, size 500, the inner file pic.png and, after the question
    // mark, the enclosing file. The adapter gets the inner name as the file name and the other
    // parts as tags.
    FileHandle *h = file_Open(":::chunk1000:500*pic.png?/a/b.mva", FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_asked, (std::vector<std::string>{"A"}));  // the refusing adapter does not take chunk names
    const OpenRecord &rec = g_opens.back();
    EXPECT_EQ(rec.name, "pic.png");
    EXPECT_STREQ(reinterpret_cast<const char *>(rec.tags.at(FILETAG_ENCLOSING)), "/a/b.mva");
    EXPECT_EQ(rec.tags.at(FILETAG_OFFSET), 1000u);
    EXPECT_EQ(rec.tags.at(FILETAG_SIZE), 500u);
    // The tag holds the address of the handle's own flag word, so what the adapter sets there is
    // in the handle without a copy step.
    EXPECT_EQ(rec.tags.at(FILETAG_STREAMFLAGS), reinterpret_cast<uintptr_t>(&h->streamFlags));
    EXPECT_EQ(rec.tags.count(FILETAG_USERTAGS), 0u);
    EXPECT_EQ(h->isChunk, 1u);
    file_Close(h);

    // A registered memory file: the adapter gets its data address and forgets the memory file.
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *m = file_CreateMemoryFile(nullptr, "pic.png", 1, "abc", 3, name);
    // The address of name merely stands in for user tags: the test adapter records the pointer and
    // never reads through it.
    h = file_Open(name, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, reinterpret_cast<UserTag *>(name));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->memory, nullptr);
    EXPECT_EQ(g_opens.back().tags.at(FILETAG_MEMORY), reinterpret_cast<uintptr_t>(m->buffer));
    EXPECT_EQ(g_opens.back().tags.at(FILETAG_SIZE), 3u);
    EXPECT_EQ(g_opens.back().tags.at(FILETAG_USERTAGS), reinterpret_cast<uintptr_t>(name));
    file_Close(h);
    // No adapter takes it: the memory file serves it.
    g_files.clear();
    h = file_Open(name, FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // Now the handle refers to the memory file, so that file is freed after the handle is closed.
    EXPECT_EQ(h->memory, m);
    file_Close(h);
    file_FreeMemoryFile(nullptr, m);
}

// After two reads the position is 2. Asking for the current position and going back to the start
// are allowed, and both return 2; any other target gives -1 and leaves the position alone, as the
// later result of 2 shows.
TEST_F(AdapterTest, StreamsThatCannotSeekOnlyReportOrRewind)
{
    g_noSeek = true;
    g_files["mem:ns"] = "abcdef";
    FileHandle *h = file_Open("mem:ns", FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(file_IsNoSeek(h), static_cast<uint32_t>(FILESTREAM_NOSEEK));
    file_GetC(h);
    file_GetC(h);
    EXPECT_EQ(file_Seek(h, 3, SEEK_BEGINNING), -1);
    EXPECT_EQ(file_Seek(h, 1, SEEK_CURRENT), -1);
    EXPECT_EQ(file_Seek(h, 0, SEEK_END), -1);
    EXPECT_EQ(file_Seek(h, 0, SEEK_CURRENT), 2);
    EXPECT_EQ(file_Seek(h, 0, SEEK_BEGINNING), 2);
    EXPECT_EQ(file_GetC(h), 'a');
    file_Close(h);
}

// Forward seeks read and discard: from 1 to 5 the next byte is 'f', then 6 + 2 = 8 gives 'i'. A
// seek from the end fails because its target cannot be reached by counting forward, and after 'b'
// the position is 2, so -5 would fall before the start.
TEST_F(AdapterTest, ReadersOpeningWithBit16SeekANoSeekStreamByReading)
{
    g_noSeek = true;
    g_files["mem:ns"] = "abcdefghij";
    FileHandle *h = file_Open("mem:ns", FILEMODE_READ | FILEMODE_ADAPTERS | FILEMODE_STREAM16, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(file_IsNoSeek(h), static_cast<uint32_t>(FILESTREAM_NOSEEK));
    EXPECT_EQ(file_GetC(h), 'a');
    EXPECT_EQ(file_Seek(h, 5, SEEK_BEGINNING), 1);
    EXPECT_EQ(file_GetC(h), 'f');
    EXPECT_EQ(file_Seek(h, 2, SEEK_CURRENT), 6);
    EXPECT_EQ(file_GetC(h), 'i');
    EXPECT_EQ(file_Seek(h, 1, SEEK_BEGINNING), 9);  // backwards: rewind, then read forward
    EXPECT_EQ(file_GetC(h), 'b');
    EXPECT_EQ(file_Seek(h, 0, SEEK_END), -1);
    EXPECT_EQ(file_Seek(h, -5, SEEK_CURRENT), -1);
    EXPECT_EQ(file_Seek(h, 50, SEEK_BEGINNING), -1);  // the stream ends before the target
    file_Close(h);
}

TEST_F(AdapterTest, LoadFileOfAStreamOfUnknownSize)
{
    std::string data(40000, '\0');
    // The factor 7 is odd, so the bytes run through all 256 values before repeating, and a lost or
    // doubled piece would usually show in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    g_files["mem:unknown"] = data;
    void *buf = nullptr;
    uint32_t size = 0;
    // With no size to go by, the loader has to find the length by reading. The buffer then belongs
    // to the caller.
    ASSERT_EQ(file_LoadFile("mem:unknown", nullptr, nullptr, nullptr, &buf, &size, 1, 0), 0);
    EXPECT_EQ(size, 40000u);
    EXPECT_EQ(std::memcmp(buf, data.data(), 40000), 0);
    os_Free(buf);
    // Copying a stream of unknown size to a file.
    char dest[] = "/tmp/mvfile.copy.XXXXXX";
    // mkstemp creates the file to get a unique name; the descriptor is closed because the copy
    // opens the path itself.
    close(mkstemp(dest));
    ASSERT_EQ(file_CopyFile("mem:unknown", nullptr, nullptr, dest, nullptr), 0);
    std::ifstream in(dest, std::ios::binary);
    std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(copied, data);
    unlink(dest);
}

TEST_F(AdapterTest, LocksAskDirectoryAdaptersBeforeFileAdapters)
{
    // The file adapter could answer for this name as well; that it is never asked proves that
    // directories come first.
    g_files["dir:x"] = "not asked";
    FileLock *lock = file_Lock("dir:x", FILELOCK_READ | FILELOCK_ADAPTERS, nullptr, nullptr);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->dirAdapter, dirs.base());
    EXPECT_EQ(lock->fileAdapter, nullptr);
    EXPECT_EQ(g_asked, (std::vector<std::string>{"opendir:dir:x"}));
    EXPECT_STREQ(file_GetLockFormatName(lock), "TESTFMT");
    FileInfo info;
    ASSERT_EQ(file_ExamineLock(lock, &info), 0);
    EXPECT_EQ(info.isDirectory, 1u);
    EXPECT_EQ(info.size, 4096u);
    // statdir_ sets no protection, so this value comes from the file layer.
    EXPECT_EQ(info.protection, 15u);
    char name[256];
    EXPECT_EQ(file_NameFromLock(lock, name, sizeof name), 1);
    EXPECT_STREQ(name, "dir:x");
    uint32_t platformScan = 9;
    ASSERT_EQ(file_BeginDirScan(lock, &platformScan), 0);
    // 0 says that the adapter, not the platform, lists the entries.
    EXPECT_EQ(platformScan, 0u);
    const char *entry;
    uint32_t isDir;
    ASSERT_EQ(file_NextDirEntry(lock, 0, &entry, &isDir, &info), 1);
    EXPECT_STREQ(entry, "one");
    EXPECT_EQ(isDir, 0u);
    ASSERT_EQ(file_NextDirEntry(lock, 0, &entry, &isDir, nullptr), 1);
    EXPECT_STREQ(entry, "two");
    EXPECT_EQ(isDir, 1u);
    EXPECT_EQ(file_NextDirEntry(lock, 0, &entry, &isDir, nullptr), 0);
    file_UnLock(lock);
    EXPECT_EQ(g_dirsClosed, 1);

    // A file adapter's Stat answers where no directory adapter opens the name.
    g_asked.clear();
    g_files["mem:f"] = "12345";
    lock = file_Lock("mem:f", FILELOCK_READ | FILELOCK_ADAPTERS, nullptr, nullptr);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->fileAdapter, serving.base());
    // The directory adapter declines the name, then the file adapter's stat answers. The refusing
    // adapter has no stat entry and leaves no trace.
    EXPECT_EQ(g_asked, (std::vector<std::string>{"opendir:mem:f", "statA:mem:f"}));
    ASSERT_EQ(file_ExamineLock(lock, &info), 0);
    EXPECT_EQ(info.size, 5u);
    // A lock held through a file adapter cannot be scanned, and the error names the path
    // concerned.
    EXPECT_EQ(file_BeginDirScan(lock, nullptr), ERR_NOTADIR);
    EXPECT_STREQ(file_GetErrorArg(), "mem:f");
    EXPECT_STREQ(file_GetLockAdapterName(lock), "testadapter");
    file_UnLock(lock);

    // Mode bit 64 skips directory adapters; without bit 4 nobody is asked.
    g_asked.clear();
    lock = file_Lock("mem:f", FILELOCK_READ | FILELOCK_ADAPTERS | FILELOCK_NODIRS, nullptr, nullptr);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(g_asked, (std::vector<std::string>{"statA:mem:f"}));
    file_UnLock(lock);
    g_asked.clear();
    EXPECT_EQ(file_Lock("mem:f", FILELOCK_READ, nullptr, nullptr), nullptr);
    EXPECT_TRUE(g_asked.empty());
}

TEST_F(AdapterTest, StatAsksFileAdaptersWhenAllowed)
{
    g_files["mem:s"] = "123";
    FileStat st;
    // The last argument decides whether adapters are asked: with 0 the same name is not found.
    ASSERT_EQ(file_Stat("mem:s", &st, 1), 1);
    EXPECT_EQ(st.size, 3u);
    EXPECT_EQ(st.protection, 3u);
    EXPECT_EQ(st.dates[0].year, 1999);
    EXPECT_EQ(st.dates[1].year, 1978);  // preset to the default date
    EXPECT_STREQ(st.comment, "");
    EXPECT_EQ(file_Stat("mem:s", &st, 0), 0);
}

TEST_F(AdapterTest, WithoutAnInstalledWalkTheLoaderHostServesAndWithoutOneNoPluginDoes)
{
    char path[] = "/tmp/mvfile.loaders.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    g_files["mem:data"] = "x";
    // Takes away the walk that SetUp installed, because an installed one would be used before the
    // host.
    file_SetAdapterWalk(nullptr);
    const FileLoaderHost host{testInit, testNext};
    file_SetLoaderHost(&host);
    FileHandle *served = file_Open("mem:data", FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr);
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->adapter, serving.base());
    EXPECT_STREQ(file_GetAdapterName(served), "testadapter");

    // Without a host no adapter is asked; names and lists read the same.
    file_SetLoaderHost(nullptr);
    g_asked.clear();
    EXPECT_EQ(file_Open("mem:data", FILEMODE_READ | FILEMODE_ADAPTERS, nullptr, nullptr), nullptr);
    EXPECT_TRUE(g_asked.empty());
    // A handle opened earlier keeps its adapter, so its name and its close work without a host.
    EXPECT_STREQ(file_GetAdapterName(served), "testadapter");
    file_Close(served);
    // Whether the player's own code may open the file is the list's text alone, host or not.
    const struct {
        const char *list;
        int32_t exists;
    } cases[] = {{nullptr, 1}, {"", 1}, {"DEFAULT", 1}, {"plugin|INBUILT", 1}, {"zip", 0}, {"inbuilt2", 0},
                 {"plugin", 0}};
    // The cast gives both list elements the same pointer type, which the loop needs to deduce the
    // list.
    for (const FileLoaderHost *h : {&host, static_cast<const FileLoaderHost *>(nullptr)}) {
        file_SetLoaderHost(h);
        for (const auto &c : cases)
            EXPECT_EQ(file_Exists(path, c.list, nullptr), c.exists) << (c.list ? c.list : "(null)") << (h ? " host" : "");
    }
    // host lives on this stack frame, so the global pointer is cleared before the test returns.
    file_SetLoaderHost(nullptr);
    unlink(path);
}
