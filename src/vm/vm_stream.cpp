// The loader's input stream: blocks from a reader, consumed byte by byte or in runs.
#include "vm/vm_stream.h"

#include <string.h>

void vm_StreamInit(VMInputStream *z, VMReader reader, void *data, const char *name)
{
    // With no bytes left, the first read goes to the reader, so the null position is never
    // dereferenced.
    z->bytesLeft = 0;
    z->position = nullptr;
    z->reader = reader;
    z->readerData = data;
    z->chunkName = name;
    z->state = nullptr;
}

int vm_StreamFill(VMInputStream *z)
{
    size_t size = 0;
    const char *block = z->reader(nullptr, z->readerData, &size);
    // Either sign ends the input; the stream stays unchanged, so a later call asks the reader
    // again.
    if (block == nullptr || size == 0)
        return -1;
    z->bytesLeft = size - 1;
    z->position = block;
    // The cast keeps a 0xFF byte at 255, distinct from the -1 for end of input.
    return static_cast<unsigned char>(*z->position++);
}

int vm_StreamLookahead(VMInputStream *z)
{
    if (z->bytesLeft == 0) {
        if (vm_StreamFill(z) < 0)
            return -1;
        // Give the byte back.
        z->bytesLeft++;
        z->position--;
    }
    return static_cast<unsigned char>(*z->position);
}

size_t vm_StreamRead(VMInputStream *z, void *buffer, size_t n)
{
    auto *out = static_cast<char *>(buffer);
    while (n > 0) {
        // Refills an empty block without consuming anything, so m below is at least 1 and the loop
        // advances.
        if (vm_StreamLookahead(z) < 0)
            return n;
        // With 10 bytes wanted and 4 left, this turn copies 4 and the next refills for the other
        // 6.
        size_t m = n <= z->bytesLeft ? n : z->bytesLeft;
        memcpy(out, z->position, m);
        z->bytesLeft -= m;
        z->position += m;
        out += m;
        n -= m;
    }
    return 0;
}
