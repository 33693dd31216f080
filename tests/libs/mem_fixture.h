// The memblock library opened in a test's VM as the library walk opens it (with the object
// library for attributes and object data), its commands called the way a script calls them, and
// file objects put into the dos library's Files list by hand until the dos library exists.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/file.h"
#include "core/objects/obj.h"
#include "io/dos.h"
#include "libs/mem.h"
#include "libs/str_fixture.h"

namespace memtest {

using strtest::Arg;
using strtest::Light;
using strtest::List;
using strtest::N;
using strtest::Nil;
using strtest::Outcome;
using strtest::S;

class MemLib : public ::testing::Test {
protected:
    VMState *L = nullptr;
    void SetUp() override
    {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_RegisterConstants(L, "memblock", mem_GetConstants(), 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(mem_Init(L), 0);
        vm_SetTop(L, 0);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(obj_InitLibrary(L), 0);
        vm_SetTop(L, 0);
    }
    void TearDown() override
    {
        mem_FreeAll(L);
        EXPECT_EQ(mem_BlockList, nullptr);
        vm_CloseState(L);
        obj_FreeTypeRegistry();
        plr_FreeLibraryRegistry();
        file_SetIOMode(IO_BUFFERED);
    }
    // Named option fields, pushed as a table after the other arguments.
    using Options = std::vector<std::pair<const char *, double>>;
    Outcome Call(const char *name, const std::vector<Arg> &args, const Options *options = nullptr)
    {
        Outcome o;
        std::string lower(name);
        for (char &c : lower)
            c = char(chr_ByteToLower(uint8_t(c)));
        vm_SetTop(L, 0);
        vm_PushCClosure(L, strtest::CallWithCode, 0);
        vm_PushCString(L, lower.c_str());
        vm_GetTable(L, VM_GLOBALSINDEX);
        EXPECT_EQ(vm_Type(L, -1), VT_FUNCTION) << name;
        for (const Arg &a : args)
            strtest::PushArg(L, a);
        if (options) {
            vm_NewTable(L);
            for (const auto &f : *options) {
                vm_PushCString(L, f.first);
                vm_PushNumber(L, f.second);
                vm_SetTable(L, -3);
            }
        }
        strtest::g_lastReturn = 0;
        o.raised = vm_PCall(L, int(args.size()) + (options ? 2 : 1), -1, 0);
        o.returned = strtest::g_lastReturn;
        if (o.raised == 0)
            for (int i = 1; i <= vm_GetTop(L); i++)
                o.results.push_back(strtest::ReadValue(L, i));
        vm_SetTop(L, 0);
        return o;
    }
    int Code(const char *name, const std::vector<Arg> &args) { return Call(name, args).Code(); }
    void Ok(const char *name, const std::vector<Arg> &args)
    {
        EXPECT_EQ(Code(name, args), 0) << name;
    }
    // The bytes of block id (a number) as the engine holds them.
    std::string Bytes(int32_t id)
    {
        ObjectId oid{id, nullptr};
        MemBlock *b = nullptr;
        EXPECT_EQ(mem_FindBlock(&oid, &b), 0);
        return b ? std::string(reinterpret_cast<const char *>(b->data), size_t(b->size)) : std::string();
    }
    void SetBytes(int32_t id, const std::string &bytes)
    {
        Ok("AllocMem", {N(id), N(double(bytes.size()))});
        ObjectId oid{id, nullptr};
        MemBlock *b = nullptr;
        ASSERT_EQ(mem_FindBlock(&oid, &b), 0);
        std::memcpy(b->data, bytes.data(), bytes.size());
    }
};

// A file object with that id in the Files list for as long as the record lives.
struct OpenFileObject {
    FileObject fo{};
    OpenFileObject(int32_t id, const std::string &path, uint32_t mode)
    {
        fo.node.type = DOS_FILETYPE;
        fo.node.id = id;
        fo.openMode = mode;
        fo.encoding = -1;
        fo.file = file_Open(path.c_str(), mode, nullptr, nullptr);
        EXPECT_NE(fo.file, nullptr) << path;
        FileObject **tail = &dos_Files;
        while (*tail)
            tail = reinterpret_cast<FileObject **>(&(*tail)->node.next);
        *tail = &fo;
    }
    ~OpenFileObject()
    {
        for (FileObject **p = &dos_Files; *p; p = reinterpret_cast<FileObject **>(&(*p)->node.next))
            if (*p == &fo) {
                *p = reinterpret_cast<FileObject *>(fo.node.next);
                break;
            }
        if (fo.file)
            file_Close(fo.file);
    }
};

}  // namespace memtest
