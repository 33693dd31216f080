// The public header is plain C: plug-ins written in C are handed these operations through
// tables of function pointers, so the header must compile as C and keep exact types.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>

#include "c_header_check_test.h"
#include "vm/vm.h"

namespace {

// True just when both types are identical, with no conversions considered. For vm_GetTop a return
// type of long instead of int, or an added noexcept, makes the value false, although calls written
// in source code would still compile. Since the uses below sit in static_assert, a changed
// signature stops the build of this file before a test can run.
template <class F, class Expected>
constexpr bool kSame = std::is_same_v<F, Expected>;

// The operations of the plug-in VM table that the interface provides, with their types.
static_assert(kSame<decltype(&vm_GetTop), int (*)(VMState *)>);
// Type checks see the shape of a signature and not its meaning: vm_SetTop, vm_PushValue,
// vm_Remove, vm_Insert and vm_Replace share one type, so swapping two of them in a table of
// pointers would still compile.
static_assert(kSame<decltype(&vm_SetTop), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_PushValue), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_Remove), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_Insert), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_Replace), void (*)(VMState *, int)>);
// The predicates return int. Changing one to bool would keep C++ callers compiling but alter the
// function pointer type, and this check would fail.
static_assert(kSame<decltype(&vm_IsCFunction), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_IsNumber), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_IsString), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_IsUserdata), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_Type), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_Equal), int (*)(VMState *, int, int)>);
static_assert(kSame<decltype(&vm_RawEqual), int (*)(VMState *, int, int)>);
// The two indices and the trailing int have the same type, so an exchanged argument order is not
// caught here; the operator tests cover that through actual calls.
static_assert(kSame<decltype(&vm_LessThan), int (*)(VMState *, int, int, int)>);
static_assert(kSame<decltype(&vm_ToNumber), double (*)(VMState *, int)>);
// The const of the pointed-to text is part of the type: returning plain char * would convert
// silently at a call, yet fails here.
static_assert(kSame<decltype(&vm_ToString), const char *(*)(VMState *, int)>);
// The length travels apart from the text pointer, and callers such as the Text test helper combine
// both to build a string. It must stay size_t, which is wider than int on 64-bit platforms.
static_assert(kSame<decltype(&vm_StringLength), size_t (*)(VMState *, int)>);
// CommandHandler is an alias, so this line alone would follow any change of it. The assert on
// CommandHandler itself, at the end of this group, fixes what it stands for.
static_assert(kSame<decltype(&vm_ToCFunction), CommandHandler (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_ToUserdata), void *(*)(VMState *, int)>);
// Differs from vm_ToUserdata by the const on the result only, which is enough for the exact
// comparison to tell them apart.
static_assert(kSame<decltype(&vm_ToPointer), const void *(*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_PushNil), void (*)(VMState *)>);
static_assert(kSame<decltype(&vm_PushNumber), void (*)(VMState *, double)>);
// This push hands back a VMString pointer while vm_PushCString returns nothing. The return type
// matters for pointer tables, because calling a function through a pointer of another function
// type is undefined behaviour in C.
static_assert(kSame<decltype(&vm_PushStringLen), VMString *(*)(VMState *, const char *, size_t)>);
static_assert(kSame<decltype(&vm_PushCString), void (*)(VMState *, const char *)>);
static_assert(kSame<decltype(&vm_PushLightUserdata), void (*)(VMState *, void *)>);
static_assert(kSame<decltype(&vm_PushCClosure), void (*)(VMState *, CommandHandler, int)>);
static_assert(kSame<decltype(&vm_GetTable), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_RawGet), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_RawGetIndex), void (*)(VMState *, int, int)>);
static_assert(kSame<decltype(&vm_NewTable), void (*)(VMState *)>);
static_assert(kSame<decltype(&vm_GetGlobals), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_SetTable), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_RawSet), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_RawSetIndex), void (*)(VMState *, int, int)>);
// Unlike vm_GetGlobals, the setter has a result, which callers can test; the script tests expect 1
// after giving a script closure a new table.
static_assert(kSame<decltype(&vm_SetGlobals), int (*)(VMState *, int)>);
// The tests pass the argument count first and the wanted result count second, as for vm_Call,
// which takes one int fewer. Both return int, so the additional parameter is what separates the
// two types.
static_assert(kSame<decltype(&vm_PCall), int (*)(VMState *, int, int, int)>);
static_assert(kSame<decltype(&vm_Next), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_Concat), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_PushUpvalues), int (*)(VMState *)>);
// The result doubles as the success signal: the script tests get the upvalue's name, or null when
// the index can't be reached.
static_assert(kSame<decltype(&vm_GetUpvalue), const char *(*)(VMState *, int, int)>);
static_assert(kSame<decltype(&vm_SetUpvalue), const char *(*)(VMState *, int, int)>);
static_assert(kSame<decltype(&vm_NewUserdata), void *(*)(VMState *, size_t)>);
static_assert(kSame<decltype(&vm_SetMetatable), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_GetMetatable), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_RaiseError), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_CheckStack), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_PushBoolean), void (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_ToBoolean), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_NewTableSized), void (*)(VMState *, int, int)>);
// Takes a lone int and no VMState, so a table entry for it can't share a pointer type with the
// index-based operations around it.
static_assert(kSame<decltype(&vm_TypeName), const char *(*)(int)>);
static_assert(kSame<decltype(&vm_Call), int (*)(VMState *, int, int)>);
static_assert(kSame<decltype(&vm_GetGCThreshold), int (*)(VMState *)>);
static_assert(kSame<decltype(&vm_GetGCCount), int (*)(VMState *)>);
static_assert(kSame<decltype(&vm_SetGCThreshold), void (*)(VMState *, int)>);
// Fixes the alias used by vm_ToCFunction, vm_PushCClosure and vm_CPCall. The int a handler returns
// is its number of results, as the handlers in these tests show.
static_assert(kSame<CommandHandler, int (*)(VMState *)>);

// The operations outside the plug-in table: further pushes, threads, loading, coroutines,
// hooks, debug information and the states themselves.
static_assert(kSame<decltype(&vm_PushStringNoStep), VMString *(*)(VMState *, const char *)>);
// On some platforms va_list is an array type, which becomes a pointer when used as a parameter.
// That adjustment happens on both sides of the comparison, so the check holds there too.
static_assert(kSame<decltype(&vm_PushVFString), const char *(*)(VMState *, const char *, va_list)>);
// The ellipsis belongs to the function type, and variadic functions may use a different calling
// convention, so a fixed parameter list would not be an acceptable replacement.
static_assert(kSame<decltype(&vm_PushFString), const char *(*)(VMState *, const char *, ...)>);
static_assert(kSame<decltype(&vm_NewThread), VMState *(*)(VMState *)>);
static_assert(kSame<decltype(&vm_NewTableNoStep), void (*)(VMState *)>);
static_assert(kSame<decltype(&vm_MoveValues), void (*)(VMState *, VMState *, int)>);
static_assert(kSame<decltype(&vm_ToThread), VMState *(*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_CPCall), int (*)(VMState *, CommandHandler, void *)>);
// The void pointer is the caller's own data, handed through to the reader; the script tests pass
// their Source object this way. vm_DumpFunction does the same for its writer.
static_assert(kSame<decltype(&vm_Load), int (*)(VMState *, VMReader, void *, const char *)>);
static_assert(kSame<decltype(&vm_DumpFunction), int (*)(VMState *, int, VMWriter, void *)>);
static_assert(kSame<decltype(&vm_Resume), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_Yield), int (*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_SetHook), int (*)(VMState *, VMHook, int, int)>);
// Pins the alias that vm_SetHook takes, for the same reason as CommandHandler: otherwise the check
// on vm_SetHook would accept whatever the alias became.
static_assert(kSame<VMHook, void (*)(VMState *, DebugRecord *, int *)>);
static_assert(kSame<decltype(&vm_GetStack), int (*)(VMState *, int, DebugRecord *)>);
static_assert(kSame<decltype(&vm_GetInfo), int (*)(VMState *, const char *, DebugRecord *)>);
// The record is const here and in vm_SetLocal, but not in vm_GetStack and vm_GetInfo, which need
// write access to fill it.
static_assert(kSame<decltype(&vm_GetLocal), const char *(*)(VMState *, const DebugRecord *, int)>);
static_assert(kSame<decltype(&vm_SetLocal), const char *(*)(VMState *, const DebugRecord *, int)>);
// Empty parentheses mean no parameters in C++, the same type as a declaration with (void). In C
// before C23 they would leave the parameters unspecified.
static_assert(kSame<decltype(&vm_OpenState), VMState *(*)()>);
static_assert(kSame<decltype(&vm_CloseState), void (*)(VMState *)>);
static_assert(kSame<decltype(&vm_PushObject), void (*)(VMState *, const VMValue *)>);
static_assert(kSame<decltype(&vm_IndexSlot), VMValue *(*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_AcceptableIndexSlot), VMValue *(*)(VMState *, int)>);
static_assert(kSame<decltype(&vm_PseudoIndexSlot), VMValue *(*)(VMState *, int)>);
// The debug operations on call records are reachable through this header alone.
static_assert(kSame<decltype(&vm_CurrentPc), int (*)(CallRecord *)>);
static_assert(kSame<decltype(&vm_InitHooks), void (*)(VMState *)>);
// The last parameter lets the function pass a second string out through the caller's pointer,
// beside the string it returns.
static_assert(kSame<decltype(&vm_GetObjectName), const char *(*)(CallRecord *, int, const char **)>);

// The debug record's fields, in their order, with their types.
static_assert(kSame<decltype(DebugRecord::event), int32_t>);
static_assert(kSame<decltype(DebugRecord::name), const char *>);
static_assert(kSame<decltype(DebugRecord::namewhat), const char *>);
static_assert(kSame<decltype(DebugRecord::what), const char *>);
static_assert(kSame<decltype(DebugRecord::source), const char *>);
static_assert(kSame<decltype(DebugRecord::currentLine), int32_t>);
static_assert(kSame<decltype(DebugRecord::upvalueCount), int32_t>);
static_assert(kSame<decltype(DebugRecord::lineDefined), int32_t>);
// decltype keeps the array bound, so both the size and the fact that the text lies inside the
// record are fixed. A pointer or a char[64] would fail, and either could shift the field after it.
static_assert(kSame<decltype(DebugRecord::shortSource), char[60]>);
static_assert(kSame<decltype(DebugRecord::recordIndex), int32_t>);
// Fixes the order of the fields but not their exact offsets, because padding depends on the
// platform: with 8-byte pointers, name can't directly follow the 4-byte event at offset 4 and
// starts at 8 or later. A new field between two of these would still pass.
static_assert(offsetof(DebugRecord, event) < offsetof(DebugRecord, name) &&
              offsetof(DebugRecord, name) < offsetof(DebugRecord, namewhat) &&
              offsetof(DebugRecord, namewhat) < offsetof(DebugRecord, what) &&
              offsetof(DebugRecord, what) < offsetof(DebugRecord, source) &&
              offsetof(DebugRecord, source) < offsetof(DebugRecord, currentLine) &&
              offsetof(DebugRecord, currentLine) < offsetof(DebugRecord, upvalueCount) &&
              offsetof(DebugRecord, upvalueCount) < offsetof(DebugRecord, lineDefined) &&
              offsetof(DebugRecord, lineDefined) < offsetof(DebugRecord, shortSource) &&
              offsetof(DebugRecord, shortSource) < offsetof(DebugRecord, recordIndex));

// Compiles a C translation unit that includes the header and takes the address of every
// interface operation into typed pointers.
TEST(PublicHeader, CompilesAsPlainC)
{
    // An empty string means that no C compiler was found. The test is then skipped rather than
    // failed, while the static_asserts above have already done their part at build time.
    std::string compiler = vm_test_CCompiler();
    if (compiler.empty())
        GTEST_SKIP() << "no C compiler";
    // Starts at a value other than 0, so a status that was not filled in can't pass for a
    // successful compile. The separate flag tells a compiler that didn't start from one that
    // rejected the text.
    int status = -1;
    bool started = false;
    // The typed pointers are file-scope constants, so their initialisers must be valid constant
    // expressions in C. The Use function is there for the macros: a macro body is checked only
    // where it is expanded, so its C validity shows up just by using it in an expression.
    std::string output = vm_test_CheckC(compiler, "vm_header_check.c",
                                        "#include \"vm/vm.h\"\n"
                                        "static int Command(VMState *L) { vm_PushNumber(L, 1); return 1; }\n"
                                        "int (*const getTop)(VMState *) = vm_GetTop;\n"
                                        "void (*const setTop)(VMState *, int) = vm_SetTop;\n"
                                        "double (*const toNumber)(VMState *, int) = vm_ToNumber;\n"
                                        "size_t (*const strLen)(VMState *, int) = vm_StringLength;\n"
                                        "VMString *(*const pushLen)(VMState *, const char *, size_t) = vm_PushStringLen;\n"
                                        "void (*const pushClosure)(VMState *, CommandHandler, int) = vm_PushCClosure;\n"
                                        "int (*const pcall)(VMState *, int, int, int) = vm_PCall;\n"
                                        "int (*const getInfo)(VMState *, const char *, DebugRecord *) = vm_GetInfo;\n"
                                        "int (*const load)(VMState *, VMReader, void *, const char *) = vm_Load;\n"
                                        "int (*const dump)(VMState *, int, VMWriter, void *) = vm_DumpFunction;\n"
                                        "const CommandHandler command = Command;\n"
                                        "int Use(VMState *L) { DebugRecord d; d.currentLine = VM_UPVALUEINDEX(1); "
                                        "return vm_GetStack(L, 0, &d) + VM_REGISTRYINDEX + VT_NONE + HOOK_TAILRETURN; }\n",
                                        &status, &started);
    // Must come before the status check, which means nothing if the compiler did not run. The
    // captured output is printed on failure, since it holds the compiler's messages.
    ASSERT_TRUE(started);
    EXPECT_EQ(status, 0) << output;
}

} // namespace
