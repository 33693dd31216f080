// Streams and whole files: a FIFO fed in bursts, a file adapter that hands out short reads,
// FileLines' pieces and its collected userdata, a full device, and the file digests against
// md5sum, sha1sum and zlib.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "core/files/file_loaders.h"
#include "io/dos_fixture.h"
#include "plugins/plug.h"

using namespace dostest;

namespace {

// Runs a Python writer in the background that feeds the FIFO in bursts, each after a pause, so
// that the reader finds the pieces one by one.
void feedFifo(const std::string &fifo, const std::vector<std::string> &bursts)
{
    std::string program = "import sys, time\nf = open(sys.argv[1], 'wb', buffering=0)\n";
    for (const std::string &b : bursts)
        program += "f.write(bytes.fromhex('" + hex(b) + "'))\ntime.sleep(0.15)\n";
    program += "f.close()\n";
    const std::string script = fifo + ".py";
    mvtest::writeFile(script, program);
    ASSERT_EQ(std::system((std::string(python()) + " '" + script + "' '" + fifo + "' &").c_str()), 0);
}

// ---- a file adapter that serves "short:" names from memory, at most 1000 bytes a read --------
struct FakePlugin {
    uintptr_t words[230] = {};
    PluginListEntry entry = {};
    template <class F>
    void set(int slot, F fn)
    {
        std::memcpy(&words[slot], &fn, sizeof fn);
    }
    PluginBase *base() { return reinterpret_cast<PluginBase *>(words); }
};
struct Stream {
    std::string data;
    size_t pos = 0;
    int writes = 0;
    size_t claimed = 0;  // the size the adapter reports
};
std::map<std::string, std::string> g_served;
FakePlugin g_adapter;
bool g_walkDone = false;

void *sOpen(const char *name, uint32_t, const FileTag *)
{
    if (std::strncmp(name, "write:", 6) == 0)
        return new Stream;
    auto it = g_served.find(name);
    if (it == g_served.end())
        return nullptr;
    Stream *s = new Stream;
    s->data = it->second;
    // A "gap:" file says it is larger than what it delivers.
    s->claimed = s->data.size() + (std::strstr(name, "gap:") ? 100 : 0);
    return s;
}
int32_t sClose(void *s)
{
    delete static_cast<Stream *>(s);
    return 1;
}
uint32_t sRead(void *p, void *buf, uint32_t n)
{
    Stream *s = static_cast<Stream *>(p);
    const size_t k = std::min<size_t>({n, 1000, s->data.size() - s->pos});
    std::memcpy(buf, s->data.data() + s->pos, k);
    s->pos += k;
    return uint32_t(k);
}
int32_t sGetC(void *p)
{
    Stream *s = static_cast<Stream *>(p);
    return s->pos < s->data.size() ? uint8_t(s->data[s->pos++]) : -1;
}
uint32_t sWrite(void *p, const void *, uint32_t n)
{
    return static_cast<Stream *>(p)->writes++ == 0 ? n : 0;
}
int64_t sSeek(void *p, int64_t offset, int32_t mode)
{
    Stream *s = static_cast<Stream *>(p);
    const int64_t old = int64_t(s->pos);
    const int64_t base = mode == SEEK_CURRENT ? old : mode == SEEK_END ? int64_t(s->data.size()) : 0;
    s->pos = size_t(std::clamp<int64_t>(base + offset, 0, int64_t(s->data.size())));
    return old;
}
int32_t sEof(void *p)
{
    Stream *s = static_cast<Stream *>(p);
    return s->pos >= s->data.size();
}
int32_t sStat(void *p, uintptr_t, AdapterStat *stat, uintptr_t)
{
    stat->size = static_cast<Stream *>(p)->claimed;
    return 1;
}

void walkInit(LoaderSelection *sel, const char *, uint32_t, uint32_t)
{
    std::memset(sel, 0, sizeof *sel);
    g_walkDone = false;
}
uint32_t walkNext(LoaderSelection *sel)
{
    if (g_walkDone)
        return LOADER_EXHAUSTED;
    g_walkDone = true;
    g_adapter.entry.base = g_adapter.base();
    sel->current = &g_adapter.entry;
    return LOADER_PLUGIN;
}
const FileAdapterWalk kWalk = {walkInit, walkNext};

class ShortReads : public DosLib {
protected:
    void SetUp() override
    {
        DosLib::SetUp();
        g_adapter.set(FILESLOT_FOPEN, &sOpen);
        g_adapter.set(FILESLOT_FCLOSE, &sClose);
        g_adapter.set(FILESLOT_FREAD, &sRead);
        g_adapter.set(FILESLOT_FGETC, &sGetC);
        g_adapter.set(FILESLOT_FSEEK, &sSeek);
        g_adapter.set(FILESLOT_FWRITE, &sWrite);
        g_adapter.set(FILESLOT_FEOF, &sEof);
        g_adapter.set(FILESLOT_FSTAT, &sStat);
        file_SetAdapterWalk(&kWalk);
    }
    void TearDown() override
    {
        file_SetAdapterWalk(nullptr);
        g_served.clear();
        DosLib::TearDown();
    }
};

std::string errorText(int code)
{
    char msg[512];
    err_FormatError(nullptr, code, msg, sizeof msg, nullptr, nullptr);
    return msg;
}

std::string md5Of(const std::string &path)
{
    return mvtest::run("md5sum '" + path + "' | cut -c1-32 | tr -d '\\n'");
}

}  // namespace

TEST_F(DosLib, FifoFedInBurstsSplitsALoneCrAndReadsToItsEnd)
{
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big(40000, 'x');
    feedFifo(fifo, {"ab\r", "cd\nef\r", "\ngh", big, "tail"});
    Open(1, "fifo");
    // The CR ends the first line before the byte behind it has even arrived; that byte cannot be
    // sought back to on a pipe, yet it starts the next line.
    EXPECT_EQ(Call("ReadLine", {1}).str(), "ab");
    EXPECT_EQ(Call("ReadLine", {1, 1}).str(), "cd\n");
    EXPECT_EQ(Call("ReadLine", {1}).str(), "ef");
    EXPECT_EQ(Call("Eof", {1}).num(), 0);
    EXPECT_EQ(Call("ReadChr", {1}).num(), 'g');
    // All that is left of a stream of unknown size: everything up to its end.
    Result rest = Call("ReadString", {1});
    ASSERT_EQ(rest.code, 0);
    EXPECT_EQ(rest.str(), "h" + big + "tail");
    EXPECT_EQ(Call("Eof", {1}).num(), 1);
    EXPECT_EQ(Call("ReadLine", {1}).str(), "");
    Ok("CloseFile", {1});

    // FileToString and a digest of a FIFO get every byte too.
    const std::string data = mvtest::randomBytes(100000, 3);
    feedFifo(fifo, {data.substr(0, 5000), data.substr(5000, 60000), data.substr(65000)});
    Result whole = Call("FileToString", {fifo});
    ASSERT_EQ(whole.code, 0);
    EXPECT_EQ(whole.str() == data, true);
    EXPECT_EQ(whole.num(1), 100000);
    Put("copy", data);
    feedFifo(fifo, {data.substr(0, 70000), data.substr(70000)});
    EXPECT_EQ(Call("MD5", {fifo}).str(), md5Of(Path("copy")));
}

TEST_F(ShortReads, WholeFilesAndDigestsReadUntilNothingComes)
{
    const std::string data = mvtest::randomBytes(50000, 7);
    g_served["short:data"] = data;
    g_served["gap:data"] = data;
    Result whole = Call("FileToString", {"short:data"});
    ASSERT_EQ(whole.code, 0);
    EXPECT_EQ(whole.num(1), 50000);
    EXPECT_EQ(whole.str() == data, true);
    Put("copy", data);
    EXPECT_EQ(Call("MD5", {"short:data"}).str(), md5Of(Path("copy")));
    // Data that stops before the size the adapter gave is a failed read, not a shorter file.
    EXPECT_EQ(Code("MD5", {"gap:data"}), ERR_READ);
    EXPECT_EQ(Code("CRC32", {"gap:data"}), ERR_READ);
    // An object on the adapter reads all that is left across short reads.
    Put("x", "plain");
    Open(1, "x");  // a plain file: no adapter takes it
    Ok("CloseFile", {1});
    ASSERT_EQ(Code("OpenFile", {2, "short:data"}), 0);
    EXPECT_EQ(Call("ReadBytes", {2, 10}).str(), data.substr(0, 10));
    EXPECT_EQ(Call("ReadBytes", {2}).str() == data.substr(10), true);
    EXPECT_EQ(Call("GetAttribute", {DOS_FILETYPE, 2, 19}).str(), "");
}

TEST_F(DosLib, FileLinesPiecesAndTheirEnd)
{
    Put("long", std::string(3000, 'q'));
    Put("mixed", "one\r\ntw\ro\n\nlast");
    struct Row {
        const char *file;
        std::vector<std::string> pieces;
    };
    const std::vector<Row> rows = {
        {"long", {std::string(1024, 'q'), std::string(1024, 'q'), std::string(952, 'q')}},
        {"mixed", {"one", "two", "", "last"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        vm_SetTop(L, 0);
        vm_PushCString(L, "filelines");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushStringLen(L, Path(r.file).data(), Path(r.file).size());
        ASSERT_EQ(vm_PCall(L, 1, 1, 0), 0);
        std::vector<std::string> got;
        for (int guard = 0; guard < 10; guard++) {
            vm_PushValue(L, 1);
            ASSERT_EQ(vm_PCall(L, 0, 1, 0), 0);
            if (vm_Type(L, -1) == VT_NIL) {
                vm_Pop(L, 1);
                break;
            }
            got.emplace_back(vm_ToString(L, -1), vm_StringLength(L, -1));
            vm_Pop(L, 1);
        }
        EXPECT_EQ(got, r.pieces);
        // Once it has ended it stays ended.
        vm_PushValue(L, 1);
        ASSERT_EQ(vm_PCall(L, 0, 1, 0), 0);
        EXPECT_EQ(vm_Type(L, -1), VT_NIL);
        vm_SetTop(L, 0);
    }
    EXPECT_EQ(Code("FileLines", {Path("missing")}), ERR_READFILE);
}

TEST_F(DosLib, FileLinesCollectedEarlyClosesItsHandle)
{
    Put("f", "a\nb\nc\n");
    auto openDescriptors = [&] {
        return mvtest::run("ls -l /proc/" + std::to_string(getpid()) + "/fd | grep -c '" + Path("f") + "'");
    };
    vm_SetTop(L, 0);
    vm_PushCString(L, "filelines");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushCString(L, Path("f").c_str());
    ASSERT_EQ(vm_PCall(L, 1, 1, 0), 0);
    ASSERT_EQ(vm_PCall(L, 0, 1, 0), 0);  // one line taken, the iterator dropped
    EXPECT_EQ(openDescriptors(), "1\n");
    vm_SetTop(L, 0);
    vm_SetGCThreshold(L, 0);  // collects now
    EXPECT_EQ(openDescriptors(), "0\n");
}

TEST_F(DosLib, FullDeviceGivesWriteErrors)
{
    ASSERT_EQ(Code("OpenFile", {1, "/dev/full", DOS_MODE_WRITE}), 0);
    const std::string big(100000, 'w');
    EXPECT_EQ(Code("WriteBytes", {1, big}), ERR_WRITE);
    EXPECT_EQ(Code("WriteString", {1, big}), ERR_WRITE);
    EXPECT_EQ(Code("WriteLine", {1, big}), ERR_WRITE);
    EXPECT_EQ(Code("StringToFile", {big, "/dev/full"}), ERR_WRITE);
    EXPECT_EQ(errorText(ERR_WRITE), "Could not write all characters to file!\nCheck if there is enough free space!");
}

TEST_F(ShortReads, WriteLineReportsAFailedLineEnd)
{
    // The adapter takes the first write of each stream and nothing after it.
    for (int cr : {0, 1}) {
        Ok("UseCarriageReturn", {cr});
        ASSERT_EQ(Code("OpenFile", {1, "write:x", DOS_MODE_WRITE}), 0);
        EXPECT_EQ(Code("WriteLine", {1, "text"}), ERR_WRITE);
    }
    Ok("UseCarriageReturn", {0});
}

TEST_F(DosLib, DigestsEqualTheSystemsTools)
{
    for (size_t n : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(64), size_t(65535), size_t(65536),
                     size_t(65537), size_t((1 << 20) + 3)}) {
        SCOPED_TRACE(n);
        const std::string path = Path("d" + std::to_string(n));
        mvtest::writeFile(path, mvtest::randomBytes(n, unsigned(n) + 1));
        EXPECT_EQ(Call("MD5", {path}).str(), md5Of(path));
        EXPECT_EQ(Call("SHA1", {path}).str(), mvtest::run("sha1sum '" + path + "' | cut -c1-40 | tr -d '\\n'"));
        const std::string crc =
            py("import zlib\nprint(zlib.crc32(open('" + path + "', 'rb').read()))\n");
        EXPECT_EQ(Call("CRC32", {path}).num(), std::stod(crc));
    }
    for (const char *command : {"MD5", "SHA1", "CRC32"}) {
        EXPECT_EQ(Code(command, {""}), ERR_WRONGUSAGE);
        EXPECT_EQ(Code(command, {Path("missing")}), ERR_READFILE);
    }
}

TEST_F(DosLib, StringToFileAndBack)
{
    const std::string data = mvtest::randomBytes(70000, 11);
    Ok("StringToFile", {data, Path("s")});
    EXPECT_EQ(Text("s") == data, true);
    Ok("StringToFile", {"", Path("s")});
    EXPECT_EQ(Text("s"), "");
    Result r = Call("FileToString", {Path("s")});
    EXPECT_EQ(r.str(), "");
    EXPECT_EQ(r.num(1), 0);
    EXPECT_EQ(Code("StringToFile", {"x", Path("no/dir/s")}), ERR_WRITEFILE);
    EXPECT_EQ(Code("FileToString", {Path("no/dir/s")}), ERR_READFILE);
}
