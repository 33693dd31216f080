// The dos library's services to the player core and the event system.
#pragma once

#include <cstdint>

struct VMState;
struct FileHandle;
struct DeclaredObject;

// Unlinks a running-program record from the process list and frees it.
void dos_FreeProcess(VMState *vm, void *program);
int32_t dos_LoadLinkedDirTree(FileHandle *file, DeclaredObject *object);
int32_t dos_OpenDeclaredDirectory(VMState *L, const char *command, const char *fileArg, DeclaredObject *object, ...);
int32_t dos_OpenDeclaredFile(VMState *L, const char *fileArg, DeclaredObject *object);
void dos_Shutdown(VMState *L);
void amiga_Shutdown(VMState *L);
void windows_Shutdown(VMState *L);
