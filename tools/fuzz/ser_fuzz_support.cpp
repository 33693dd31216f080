// The few services of the player core that the serialisation sources name but that fuzzing from
// memory never reaches: the file layer and console output. Reaching one is a fault of the target.
#include <cstdarg>
#include <cstdlib>

#include "core/files/file.h"
#include "core/os/os.h"

uint32_t file_Read(FileHandle *, void *, uint32_t) { abort(); }
uint32_t file_Write(FileHandle *, const void *, uint32_t) { abort(); }
uint32_t file_WriteUnbuffered(FileHandle *, const void *, uint32_t) { abort(); }
int64_t file_Seek(FileHandle *, int64_t, int32_t) { abort(); }
uint32_t file_GetIOMode() { return IO_BUFFERED; }
void os_VPrint(const char *, va_list) {}
