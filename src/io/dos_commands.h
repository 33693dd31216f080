// The dos library's directory and path commands (dos_dir_lib.cpp, dos_path_lib.cpp), which the
// command table in dos_lib.cpp lists, and what their handlers share.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct UserTag;

// The options of the path and directory commands: "adapter" (the default file adapter list when
// not given) and the user tags, freed with the record.
struct DosPathOptions {
    char adapter[256] = {};
    UserTag *tags = nullptr;
    DosPathOptions() = default;
    DosPathOptions(const DosPathOptions &) = delete;
    DosPathOptions &operator=(const DosPathOptions &) = delete;
    ~DosPathOptions();
};
// Reads the options table at index when there is one (a table is required there).
int32_t dos_ReadPathOptions(VMState *L, int32_t index, DosPathOptions &o);

// The attribute function of type 45 (ATTRFORMAT, ATTRADAPTER).
int32_t dos_DirectoryAttribute(VMState *vm, int32_t attribute, ObjectId *object);

int dos_CmdOpenDirectory(VMState *L);
int dos_CmdCloseDirectory(VMState *L);
int dos_CmdNextDirectoryEntry(VMState *L);
int dos_CmdRewindDirectory(VMState *L);
int dos_CmdGetDirectoryEntry(VMState *L);
int dos_CmdCountDirectoryEntries(VMState *L);
int dos_CmdDirectoryItems(VMState *L);
int dos_CmdReadDirectory(VMState *L);
int dos_CmdMonitorDirectory(VMState *L);

int dos_CmdExists(VMState *L);
int dos_CmdFileSize(VMState *L);
int dos_CmdPathPart(VMState *L);
int dos_CmdFilePart(VMState *L);
int dos_CmdMakeDirectory(VMState *L);
int dos_CmdGetVolumeInfo(VMState *L);
int dos_CmdChangeDirectory(VMState *L);
int dos_CmdGetVolumeName(VMState *L);
int dos_CmdFullPath(VMState *L);
int dos_CmdIsDirectory(VMState *L);
int dos_CmdMatchPattern(VMState *L);
int dos_CmdGetFileAttributes(VMState *L);
int dos_CmdSetFileAttributes(VMState *L);
int dos_CmdGetTempFileName(VMState *L);
int dos_CmdDefineVirtualFile(VMState *L);
int dos_CmdGetCurrentDirectory(VMState *L);
int dos_CmdDefineVirtualFileFromString(VMState *L);
int dos_CmdUndefineVirtualStringFile(VMState *L);
int dos_CmdHaveVolume(VMState *L);
int dos_CmdMakeHostPath(VMState *L);
int dos_CmdCanonizePath(VMState *L);
int dos_CmdIsAbsolutePath(VMState *L);
int dos_CmdGetStartDirectory(VMState *L);
int dos_CmdGetProgramDirectory(VMState *L);
int dos_CmdAllowBackslash(VMState *L);
int dos_CmdCreateFile(VMState *L);
int dos_CmdCreateDirectory(VMState *L);

// The copy, move and delete jobs and Rename (dos_copy_lib.cpp).
int dos_CmdCopyFile(VMState *L);
int dos_CmdMoveFile(VMState *L);
int dos_CmdDeleteFile(VMState *L);
int dos_CmdRename(VMState *L);
