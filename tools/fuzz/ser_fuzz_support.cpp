// The few services of the player core that the serialisation sources name but that fuzzing from
// memory never reaches: the file layer and console output. Reaching one is a fault of the target.
#include <cstdarg>
#include <cstdlib>

#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "io/dos_engine.h"

uint32_t file_Read(FileHandle *, void *, uint32_t) { abort(); }
uint32_t file_Write(FileHandle *, const void *, uint32_t) { abort(); }
uint32_t file_WriteUnbuffered(FileHandle *, const void *, uint32_t) { abort(); }
int64_t file_Seek(FileHandle *, int64_t, int32_t) { abort(); }
uint32_t file_GetIOMode() { return IO_BUFFERED; }
FileHandle *file_Open(const char *, uint32_t, const char *, UserTag *) { abort(); }
int32_t file_Close(FileHandle *) { abort(); }
int32_t file_Eof(FileHandle *) { abort(); }
uint64_t file_GetSize(FileHandle *) { abort(); }
uint32_t file_GetStreamFlags(const FileHandle *) { abort(); }
int32_t dos_GetByte(FileObject *) { abort(); }
void obj_FreeDataList(VMState *, ObjectDataEntry *) { abort(); }
void os_VPrint(const char *, va_list) {}
