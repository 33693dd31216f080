// The player's options: the command-line tokeniser, the .ini file beside a joined applet, the
// step that turns option values into settings, and the system-root search paths of
// sysroot.conf. Start-up calls them in the order: sysroot.conf (plain runs), tokenising, the
// file requester when no applet is named, a second tokenising and the .ini file (joined applets
// that allow options), applying the options, expanding the system-root paths.
//
// Every function returns 0 or an error code. None of their messages carries an argument; the
// optional OptionFailure record tells the caller which option, line and text failed.
#pragma once

#include <cstdint>

#include "core/player/plr_context.h"
#include "core/player/plr_options_table.h"

struct VMState;
struct StringNode;

// Option values are PLR_OPTION_WORDS pointer-sized words indexed by option id. Word 0 receives
// the applet file token; a flag option's word becomes 1; a value option's word is the address
// of its text inside the command line or the .ini text, which must outlive applying.
using OptionWord = uintptr_t;

inline const char *plr_OptionText(const OptionWord *values, uint32_t id)
{
    return reinterpret_cast<const char *>(values[id]);
}

struct OptionFailure {
    uint32_t optionId;  // the option whose value or check failed; 0 when none
    uint32_t line;      // the .ini line of a syntax error (from 1); 0 otherwise
    char text[256];     // the failing value, name or entry, cut to fit
};

// The row of an option name (without regard to case), or NULL.
const OptionRow *plr_FindOption(const char *name);

// Joins argv[1..] into a new line (4096 bytes at most, one blank between arguments, arguments
// not starting with '-' in double quotes) and tokenises it: zeroes optionValues, sets option
// words (recognise non-zero) and appends UserArgs to ctx->userArgs. Without appletOptional the
// applet token is copied into appletPath and appletArg, and its absolute form into
// appletArgFullPath. *line receives the buffer, which the option words point into, whatever
// the result; release it with plr_FreeOptionText.
// Errors: 1059 no applet token (appletOptional 0; user args and options are kept),
// 1060 a value option without a value or an unterminated quote, 1000 out of memory.
int32_t plr_ParseCommandLine(int argc, char **argv, PlayerContext *ctx, OptionWord *optionValues,
                             uint32_t recognise, uint32_t appletOptional, char **line,
                             OptionFailure *failure = nullptr);

// Releases a command line or an .ini text (NULL is fine).
void plr_FreeOptionText(char *text);

// The .ini file of an applet: the file part's extension, from its last '.', replaced by
// ".ini" (appended when there is none), in the same folder.
void plr_GetIniPath(const char *appletPath, char *out, uint32_t size);

// Reads the .ini file at path into optionValues and ctx->userArgs. A missing file is not an
// error (0, *text NULL). *text receives the text that value words point into; release it with
// plr_FreeOptionText after applying. Errors: 1009 short read, 1303 conversion to UTF-8 failed,
// 1363 syntax error, 1000 out of memory.
int32_t plr_ReadIniFile(const char *path, OptionWord *optionValues, PlayerContext *ctx, char **text,
                        OptionFailure *failure = nullptr);
// The parser behind plr_ReadIniFile, over UTF-8 text that it cuts up in place.
int32_t plr_ParseIniText(char *text, OptionWord *optionValues, PlayerContext *ctx,
                         OptionFailure *failure = nullptr);

// Writes the option results into ctx, settings and plr_Globals, option by option in the order
// of the option table; the first error ends it. settings must hold the display defaults.
// Errors: number errors (1018, 1024), 1569, 1557, 1243, 1584, 1000.
int32_t plr_ApplyOptions(VMState *L, const OptionWord *optionValues, PlayerContext *ctx,
                         AppletSettings *settings, OptionFailure *failure = nullptr);

// A failure of reading or applying the options is reported the way the user asked for: sets the
// final error output (DEBUGDEVICE, PRINTERROR, FORMATERROR) and the exit status (ERRORCODE, when
// it is a number) from whatever option words are set, wherever their rows lie.
void plr_ApplyErrorOutputOptions(const OptionWord *optionValues);

void plr_FreeUserArgs(PlayerContext *ctx);
// Releases requirePluginsList, requireTags and skipPluginsList and clears them.
void plr_FreeOptionLists(PlayerContext *ctx);

// Reads a number in the options' (and scripts') syntax from the first character: optional
// '-', then "$" or "0x"/"0X" and hexadecimal digits (64-bit signed), "%" and binary digits
// (unsigned 32-bit), or a decimal number. *used: characters consumed from the start of text,
// *err: 0, 1024 for no number, 1018 for a hexadecimal prefix without digits (value 0, used 0).
double util_StrToNumber(const char *text, uint32_t *used, uint32_t *err);

// A new copy of text with every "|" turned into a NUL and a second NUL ending the list; NULL
// when out of memory. Release it with plr_FreeOptionText.
char *util_SplitBarList(const char *text);

// Appends the entries of sysroot.conf in programFolder to *list: "#" in the first column starts
// a comment, lines of blanks only are skipped, blanks inside are kept, lines of more than 1023
// characters are split, and a line without '%' that is not absolute ('/' or '~') is taken
// relative to programFolder. Then, also when readFile is 0 or the file is missing, appends
// programFolder itself. Errors: 1009 read failure, 1000 out of memory.
int32_t plr_ReadSysrootConf(const char *programFolder, uint32_t readFile, StringNode **list);

// Replaces "%APPDATA%", "%COMMONAPPDATA%" and "%LOCALAPPDATA%" in every entry by the folders of
// this platform (none, so they vanish) and makes entries that exist absolute. 1000 when out of
// memory.
int32_t plr_ExpandSysrootPaths(StringNode **list);
