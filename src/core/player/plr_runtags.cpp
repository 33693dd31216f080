// Run-time switches, legacy flags and progress output.
#include "core/player/plr_runtags.h"

#include <cstdarg>
#include <cstring>

#include "core/files/file.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

namespace {

// Main-thread state; start values as the player begins.
struct RunTagState {
    uint32_t quiet = 0;
    uint32_t preloading = 0;
    uint32_t errorTrap = 0;
    uint32_t exitOnError = 1;
    uint32_t lineInfo = 0;
};
RunTagState runTags;

LegacyFlags legacyFlags{0, 0};

// Longest progress text without the dots; the line buffer adds one byte for the NUL and three for
// "...", 515 in all.
constexpr uint32_t kProgressLimit = 511;
constexpr int kMsgDone = 95;
constexpr int kMsgFailed = 108;

// The table is searched in order and the first entry with the id wins; the English fallback covers
// a table without it.
const char *messageText(int id, const char *fallback)
{
    for (unsigned i = 0; i < err_MessageCount; ++i)
        if (err_MessageTable[i].messageId == id)
            return err_MessageTable[i].text;
    return fallback;
}

}  // namespace

// Each pair takes effect as it is read. The closing 0 is required, because nothing else tells the
// loop where the arguments end.
int32_t plr_SetRunTags(VMState *state, ...)
{
    va_list args;
    va_start(args, state);
    int32_t pairs = 0;
    for (;;) {
        uint32_t tag = va_arg(args, uint32_t);
        if (tag == 0)
            break;
        // Taken before the switch, so that an unknown tag also uses up its value and the next read
        // starts at a tag.
        uint32_t value = va_arg(args, uint32_t);
        ++pairs;
        switch (tag) {
        case RUNTAG_QUIET:
            runTags.quiet = value;
            break;
        case RUNTAG_PRELOADING:
            runTags.preloading = value;
            break;
        case RUNTAG_ERRORTRAP:
            // An unmatched closing bracket must not wrap the counter into "trapped" for good.
            if (value)
                ++runTags.errorTrap;
            else if (runTags.errorTrap)
                --runTags.errorTrap;
            break;
        case RUNTAG_EXITONERROR:
            runTags.exitOnError = value;
            break;
        case RUNTAG_LINEINFO:
            runTags.lineInfo = value;
            break;
        default:
            break;  // unknown tag: its value is skipped
        }
    }
    va_end(args);
    return pairs;
}

int32_t plr_GetRunTags(VMState *state, ...)
{
    va_list args;
    va_start(args, state);
    int32_t pairs = 0;
    for (;;) {
        uint32_t tag = va_arg(args, uint32_t);
        if (tag == 0)
            break;
        // Must be read as a pointer, whose width can differ from a tag's, or the following pairs
        // would be out of step. A null one is counted and skipped.
        uint32_t *out = va_arg(args, uint32_t *);
        ++pairs;
        // The line-information tag and unknown tags leave their variable as it is.
        if (out && tag >= RUNTAG_QUIET && tag <= RUNTAG_EXITONERROR)
            *out = plr_GetRunTag(tag);
    }
    va_end(args);
    return pairs;
}

void plr_EnterErrorTrap()
{
    ++runTags.errorTrap;
}

// The address stays good for the whole run: plr_ResetRunTags assigns to the same object. A holder
// must balance its own changes, since a count left above zero reads as trapped.
uint32_t *plr_ErrorTrapWord()
{
    return &runTags.errorTrap;
}

// At zero it does nothing, so a bracket closed after plr_ResetRunTags does not wrap the count.
void plr_LeaveErrorTrap()
{
    if (runTags.errorTrap)
        --runTags.errorTrap;
}

uint32_t plr_GetRunTag(uint32_t tag)
{
    switch (tag) {
    case RUNTAG_QUIET:
        return runTags.quiet;
    case RUNTAG_PRELOADING:
        return runTags.preloading;
    case RUNTAG_ERRORTRAP:
        return runTags.errorTrap;
    case RUNTAG_EXITONERROR:
        return runTags.exitOnError;
    case RUNTAG_LINEINFO:
        return runTags.lineInfo;
    default:
        return 0;
    }
}

void plr_ResetRunTags()
{
    runTags = RunTagState{};
}

LegacyFlags *plr_GetLegacyFlags()
{
    return &legacyFlags;
}

void plr_PrintDone()
{
    if (!runTags.quiet)
        util_Print("%s\n", messageText(kMsgDone, "done"));
}

void plr_PrintFailed()
{
    if (!runTags.quiet)
        util_Print("%s\n", messageText(kMsgFailed, "failed"));
}

void plr_PrintProgress(const char *text, const char *fileName, uint32_t dots)
{
    if (runTags.quiet || !text)
        return;
    char line[kProgressLimit + 1 + 3];
    if (fileName) {
        // Fill the one "%s" by hand: neither the message nor the name is ever a format.
        const char *slot = std::strstr(text, "%s");
        // A virtual name shows its source file, as users know it.
        const char *part = file_FilePartEx(fileName);
        line[0] = 0;
        // With "Loading %s" head is 8 and slot + 2 skips the marker. Only the first "%s" is
        // filled; a text without one is printed without the name.
        if (slot) {
            size_t head = static_cast<size_t>(slot - text);
            // Keeps the NUL inside the buffer: a head of 600 is cut to 511, and line[511] ends it.
            size_t keep = head < kProgressLimit ? head : kProgressLimit;
            std::memcpy(line, text, keep);
            line[keep] = 0;
            util_StrCat(line, kProgressLimit + 1, part);
            util_StrCat(line, kProgressLimit + 1, slot + 2);
        } else {
            util_StrCopy(line, kProgressLimit + 1, text);
        }
    } else if (dots) {
        util_StrCopy(line, kProgressLimit + 1, text);
    } else {
        // Without name and dots nothing is assembled, so this text is not cut at kProgressLimit.
        util_Print("%s", text);
        return;
    }
    if (dots)
        std::strcat(line, "...");
    util_Print("%s", line);
}
