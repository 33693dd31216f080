// The script library "application": how the applet was started, its own texts, and the
// preferences it keeps between runs.
#pragma once

#include <cstdint>

struct VMState;
struct CommandRow;
struct ConstantRow;
struct UserTag;

constexpr int32_t PRGTYPE_SCRIPT = 0;
constexpr int32_t PRGTYPE_APPLET = 1;
constexpr int32_t PRGTYPE_PROGRAM = 2;

extern CommandRow app_Commands[];
int32_t app_Init(VMState *L);
const ConstantRow *app_GetConstants();

// The preferences file of the running applet: "PRFS" and the built-in table form when the
// serializer is the built-in one, else that serializer's whole output. The table at index is
// written; reading fills it and leaves it as it was when reading fails. 0 or an error code
// (1055 without an identifier or with one that is no single file name).
int32_t apl_WritePrefs(VMState *L, int32_t index, const char *serializerName, UserTag *userTags);
int32_t apl_ReadPrefs(VMState *L, int32_t index, const char *serializerName, UserTag *userTags);
// Removes the file; 1055 without a usable identifier. A delete that fails is no error.
int32_t apl_DeletePrefs(VMState *L);

// The path of the preferences file into buffer: 0, ERR_WRONGUSAGE for a missing or unusable
// identifier, or ERR_WRITEFILE when there is no preferences folder (no HOME).
int32_t apl_GetPrefsPath(VMState *L, char *buffer, uint32_t size, uint32_t createFolders);
// 1 when the identifier can name a file of its own inside the preferences folder.
int32_t apl_IsUsableIdentifier(const char *identifier);
