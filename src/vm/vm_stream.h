// The buffered input stream of the chunk loader, the protected load and the code verifier.
#pragma once

#include "vm/vm_func.h"

struct VMInputStream {
    // A reader's block may pass 4 GiB on a 64-bit host, so the count is a size_t.
    size_t bytesLeft;
    const char *position;
    VMReader reader;
    void *readerData;
    const char *chunkName;
    VMState *state;
};

void vm_StreamInit(VMInputStream *z, VMReader reader, void *data, const char *name);
// Asks the reader for its next block; the block's first byte, or -1 at the end of input.
int vm_StreamFill(VMInputStream *z);
// The next byte without consuming it, or -1.
int vm_StreamLookahead(VMInputStream *z);
// Copies n bytes; returns how many of them the input could not supply (0 = all read).
size_t vm_StreamRead(VMInputStream *z, void *buffer, size_t n);

inline int vm_StreamGetc(VMInputStream *z)
{
    if (z->bytesLeft > 0) {
        z->bytesLeft--;
        return static_cast<unsigned char>(*z->position++);
    }
    return vm_StreamFill(z);
}

// Reads a chunk from the stream and pushes its main function, inside a protected run; the
// load's own string buffer is freed in every case. The chunk is read as bytecode whatever the
// flag says: no compiler is built in.
int vm_ProtectedLoad(VMState *L, VMInputStream *z, int bytecode);

// The verifier: 1 when the prototype's code may run.
int vm_CheckCode(const VMProto *p);
// The same walk, for the debug information: the index of the last instruction before pc that
// wrote register reg, or -1 when none did.
int vm_FindLastWriter(const VMProto *p, int pc, int reg);

// Limits of verified code.
enum {
    VM_MAXSTACK = 250,            // registers of one frame
    VM_RKBASE = 250,              // RK values from here on name constants
    VM_MAXPROTODEPTH = 200,       // nesting of prototypes in one chunk
};
