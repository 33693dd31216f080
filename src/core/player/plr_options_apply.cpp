// Turns option values into settings. Options are checked and applied one by one in the order of
// the option table, and the first failing check ends the step: the same options always fail the
// same way, whatever order the user wrote them in.
#include <cstring>

#include "core/player/plr_options.h"
#include "core/os/os.h"
#include "core/player/plr_options_private.h"
#include "core/util/util.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

// Pairs an option id with the number stored in settings->displayMode when that option is the only
// mode given.
struct ModeRow {
    uint32_t option;
    uint32_t mode;
};

// At most one of these may be given; it chooses the display mode.
constexpr ModeRow kDisplayModes[] = {
    {OPT_WINDOW, 1},        {OPT_FULLSCREEN, 2},    {OPT_FULLSCREENSCALE, 7},
    {OPT_FAKEFULLSCREEN, 6}, {OPT_MODEREQUESTER, 4}, {OPT_ASKDISPLAYMODE, 3},
    {OPT_SYSTEMSCALE, 8},   {OPT_AUTOFULLSCREEN, 10}, {OPT_LAYERFULLSCREEN, 11},
};

// A row changes both flag words at once. The clear bits are removed before the set bits are added,
// so a bit named in both would end up set.
struct FlagRow {
    uint32_t option;
    uint32_t set1, clear1;  // displayFlags
    uint32_t set2, clear2;  // displayFlags2
};

// A "no" option can both undo a bit and record the refusal: NOKEEPPROPORTIONS takes 0x8000 out of
// displayFlags and puts 8 into displayFlags2. When an option and its opposite are both given, the
// rows are applied in the order of plr_OptionTable, not of this table, so that order decides which
// bits remain.
constexpr FlagRow kDisplayFlags[] = {
    {OPT_BORDERLESS, 1, 0, 0, 0},
    {OPT_SIZEABLE, 2, 0, 0, 0},
    {OPT_FIXED, 4, 0, 0, 0},
    {OPT_NOMODESWITCH, 8, 0, 0, 0},
    {OPT_HIDEPOINTER, 16, 0, 0, 0},
    {OPT_NOHIDE, 32, 0, 0, 0},
    {OPT_SMOOTHSCALE, 128, 0, 0, 0},
    {OPT_KEEPPROPORTIONS, 0x8000, 0, 0, 0},
    {OPT_FITSCALE, 0x10000, 0, 0, 0},
    {OPT_NOLIVERESIZE, 0x20000, 0, 0, 0},
    {OPT_ALWAYSONTOP, 0x400000, 0, 0, 0},
    {OPT_DISABLEBLANKER, 0x1000000, 0, 0, 0},
    {OPT_MAXIMIZED, 0x10000000, 0, 0, 0},
    {OPT_NOSCALEENGINE, 0x40000000, 0, 0, 0},
    {OPT_NATIVEUNITS, 0x80000000u, 0, 0, 0},
    {OPT_SCALESWITCH, 0, 0, 2, 0},
    {OPT_SOFTWARERENDERER, 0, 0, 32, 0},
    {OPT_VSYNC, 0, 0, 64, 0},
    {OPT_NOSCALESWITCH, 0, 0, 4, 2},
    {OPT_NOKEEPPROPORTIONS, 0, 0x8000, 8, 0},
    {OPT_NOSMOOTHSCALE, 0, 128, 16, 0},
};

// Carries the inputs and targets of one applying step. ctx, settings and failure are null when
// plr_ApplyErrorOutputOptions builds it, so the cases for its four options must not touch ctx or
// settings, and Fail has to check failure before writing.
struct Applier {
    const OptionWord *values;
    PlayerContext *ctx;
    AppletSettings *settings;
    OptionFailure *failure;

    bool Given(uint32_t id) const { return values[id] != 0; }
    const char *Text(uint32_t id) const { return plr_OptionText(values, id); }

    // Records which option failed and hands the code back, so that a check can end with "return
    // Fail(...)".
    int32_t Fail(int32_t code, uint32_t id)
    {
        if (failure) {
            failure->optionId = id;
            failure->line = 0;
            const OptionRow *row = nullptr;
            for (const OptionRow &r : plr_OptionTable)
                if (r.id == id)
                    row = &r;
            // Only a value option's word is an address. A flag's word is just 1 and must not be
            // read as text, so a flag is reported by its name instead.
            util_StrCopy(failure->text, sizeof failure->text,
                         row && row->takesValue ? Text(id) : row ? row->name : "");
        }
        return code;
    }

    // A number, and whether '%' follows it.
    int32_t Number(uint32_t id, double *out, bool *percent = nullptr)
    {
        // *out is written only on success. The percent test looks at the one character behind the
        // number: for "50%" used is 2 and text[2] is '%'. A leading '%' is different, since
        // util_StrToNumber reads it as the binary prefix.
        const char *text = Text(id);
        uint32_t used = 0, err = 0;
        double v = util_StrToNumber(text, &used, &err);
        if (err)
            return Fail(static_cast<int32_t>(err), id);
        if (percent)
            *percent = text[used] == '%';
        *out = v;
        return 0;
    }
    // Number does the parsing and the failure report; this adds the conversion to 32 bits and
    // leaves *out alone on an error.
    int32_t Integer(uint32_t id, int32_t *out)
    {
        double v;
        if (int32_t err = Number(id, &v))
            return err;
        *out = plropt::ToInt32(v);
        return 0;
    }
    // A size: a number of pixels, or with '%' behind it that many percent, stored negated.
    int32_t Size(uint32_t id, int32_t *out)
    {
        // The sign tells the two units apart in one field: "640" is stored as 640, "50%" as -50.
        double v;
        bool percent;
        if (int32_t err = Number(id, &v, &percent))
            return err;
        *out = plropt::ToInt32(percent ? -v : v);
        return 0;
    }
    // A colour word 0xTTRRGGBB; values past 0x7FFFFFFF keep their bits.
    int32_t Colour(uint32_t id, int32_t *out)
    {
        // The value passes through 64 bits and then unsigned 32 bits, so a colour with its top
        // byte set survives: "$FFFF0000" is 4294901760 as a number and is stored as -65536, which
        // has the same bits.
        double v = 0;
        if (int32_t err = Number(id, &v))
            return err;
        *out = static_cast<int32_t>(static_cast<uint32_t>(plropt::ToInt64(v)));
        return 0;
    }

    // Runs for each mode option that is given, and counts all of them each time. With WINDOW and
    // FULLSCREEN together the count is 2, so whichever row comes first in the option table fails,
    // before displayMode has been changed.
    int32_t DisplayMode(uint32_t id)
    {
        uint32_t given = 0, mode = 0;
        for (const ModeRow &row : kDisplayModes) {
            if (Given(row.option)) {
                given++;
                if (row.option == id)
                    mode = row.mode;
            }
        }
        if (given > 1)
            return Fail(ERR_CONSOLEARG, id);
        settings->displayMode = mode;
        return 0;
    }

    // Handles BACKFILL together with the options that only have a meaning beside it. Apply ignores
    // those when it meets their own rows, so STARTCOLOR without BACKFILL has no effect and its
    // text is not even parsed.
    int32_t Backfill()
    {
        static const struct {
            const char *word;
            uint32_t kind;
        } kKinds[] = {{"COLOR", 1}, {"RAINBOW", 2}, {"GRADIENT", 2}, {"TEXTURE", 3}, {"PICTURE", 4}};
        // Stays 0 for a word that is not in the table, which the check below refuses. RAINBOW and
        // GRADIENT share kind 2.
        uint32_t kind = 0;
        for (const auto &k : kKinds)
            if (plropt::EqualNoCase(Text(OPT_BACKFILL), k.word))
                kind = k.kind;
        bool brush = Given(OPT_BRUSH), brushFile = Given(OPT_BRUSHFILE);
        bool start = Given(OPT_STARTCOLOR), end = Given(OPT_ENDCOLOR);
        // COLOR needs a start colour, RAINBOW and GRADIENT need both colours, TEXTURE and PICTURE
        // need a brush id or a brush file. Giving both brush forms is refused for every kind. All
        // of this is checked before the first field is written.
        if (!kind || (brush && brushFile) || (kind == 1 && !start) || (kind == 2 && (!start || !end)) ||
            ((kind == 3 || kind == 4) && !brush && !brushFile))
            return Fail(ERR_BACKFILL, OPT_BACKFILL);

        BackfillSpec &bf = settings->backfill;
        int32_t err = 0;
        if (start && (err = Colour(OPT_STARTCOLOR, &bf.startColor)))
            return err;
        if (end && (err = Colour(OPT_ENDCOLOR, &bf.endColor)))
            return err;
        if (brushFile)
            util_StrCopy(bf.file, sizeof bf.file, Text(OPT_BRUSHFILE));
        if (brush && (err = Integer(OPT_BRUSH, &bf.brushId)))
            return err;
        if (Given(OPT_SCALEPICTURE))
            bf.scalePicture = 1;
        if (Given(OPT_PICXPOS) && (err = Integer(OPT_PICXPOS, &bf.pictureX)))
            return err;
        if (Given(OPT_PICYPOS) && (err = Integer(OPT_PICYPOS, &bf.pictureY)))
            return err;
        if (Given(OPT_PICTRANS) && (err = Integer(OPT_PICTRANS, &bf.transparency)))
            return err;
        // The kind is stored last, so when one of the numbers above fails to parse, bf.kind still
        // has its former value, though earlier fields may already be changed.
        bf.kind = kind;
        return 0;
    }

    // The new list is complete before the old one is released, so running out of memory leaves
    // *list as it was. Freeing the old one lets the step run again on the same context without a
    // leak.
    int32_t BarList(uint32_t id, char **list)
    {
        char *copy = util_SplitBarList(Text(id));
        if (!copy)
            return Fail(ERR_MEM, id);
        os_Free(*list);
        *list = copy;
        return 0;
    }

    // Looks the id up in the flag table, then in the mode table, and only then in the switch. An
    // id found in a table never reaches the switch, so a case added there for such an option would
    // not run.
    int32_t Apply(uint32_t id)
    {
        for (const FlagRow &row : kDisplayFlags) {
            if (row.option == id) {
                settings->displayFlags = (settings->displayFlags & ~row.clear1) | row.set1;
                settings->displayFlags2 = (settings->displayFlags2 & ~row.clear2) | row.set2;
                return 0;
            }
        }
        for (const ModeRow &row : kDisplayModes)
            if (row.option == id)
                return DisplayMode(id);

        // Either scaling option turns this on. The scale values below depend on it and test the
        // option words directly, so their place in the option table does not matter.
        bool scaling = Given(OPT_AUTOSCALE) || Given(OPT_LAYERSCALE);
        switch (id) {
        case OPT_ALLDISPLAYS:
            ctx->allDisplays = 1;
            return 0;
        case OPT_OVERRIDEPLACEMENT:
            ctx->overridePlacement = 1;
            return 0;
        case OPT_WINWIDTH:
            return Size(id, &settings->windowWidth);
        case OPT_WINHEIGHT:
            return Size(id, &settings->windowHeight);
        case OPT_SCRWIDTH:
            return Integer(id, &settings->screenWidth);
        case OPT_SCRHEIGHT:
            return Integer(id, &settings->screenHeight);
        case OPT_SCRDEPTH:
            return Integer(id, &settings->screenDepth);
        case OPT_MONITOR: {
            int32_t monitor;
            if (int32_t err = Integer(id, &monitor))
                return err;
            // Users count monitors from 1, the settings from 0: "2" is stored as 1, and "0" is
            // refused.
            if (monitor < 1)
                return Fail(ERR_MONITORRANGE, id);
            settings->monitor = monitor - 1;
            return 0;
        }
        case OPT_BACKFILL:
            return Backfill();
        case OPT_HIDETITLEBAR:
            settings->hideTitleBar = 1;
            return 0;
        case OPT_AUTOSCALE:
            // The two scaling options exclude each other. Testing it in this case is enough,
            // because this case runs whenever AUTOSCALE is given.
            if (Given(OPT_LAYERSCALE))
                return Fail(ERR_CONSOLEARG, id);
            settings->displayFlags |= 64;
            return 0;
        case OPT_LAYERSCALE:
            settings->displayFlags |= 0x100;
            return 0;
        case OPT_SCALEFACTOR:
            // Without a scaling option the factor is accepted but not parsed, so even a text that
            // is no number gives no error here.
            return scaling ? Number(id, &settings->scaleFactor) : 0;
        case OPT_SCALEWIDTH:
            // A given SCALEFACTOR wins over SCALEWIDTH and SCALEHEIGHT, which are then skipped
            // unparsed.
            return scaling && !Given(OPT_SCALEFACTOR) ? Size(id, &settings->scaleWidth) : 0;
        case OPT_SCALEHEIGHT:
            return scaling && !Given(OPT_SCALEFACTOR) ? Size(id, &settings->scaleHeight) : 0;
        case OPT_NOSOUND:
            ctx->noSound = 1;
            return 0;
        case OPT_FORCESOUND:
            ctx->forceSound = 1;
            return 0;
        case OPT_NUMCHANNELS: {
            int32_t n;
            if (int32_t err = Integer(id, &n))
                return err;
            // 1 and 128 are both accepted; the check comes before the cast, so a negative number
            // cannot turn into a huge unsigned count.
            if (n < 1 || n > 128)
                return Fail(ERR_CONSOLEARG, id);
            ctx->numChannels = static_cast<uint32_t>(n);
            return 0;
        }
        case OPT_AUDIODEVICE:
            util_StrCopy(settings->audioDevice, sizeof settings->audioDevice, Text(id));
            return 0;
        case OPT_REQUIREPLUGINS:
            return BarList(id, &ctx->requirePluginsList);
        case OPT_SKIPPLUGINS:
            return BarList(id, &ctx->skipPluginsList);
        case OPT_REQUIRETAGS: {
            // The context needs its own copy, because the option text lies in a buffer that may be
            // released once the options are applied.
            char *copy = plropt::Dup(Text(id));
            if (!copy)
                return Fail(ERR_MEM, id);
            os_Free(ctx->requireTags);
            ctx->requireTags = copy;
            return 0;
        }
        case OPT_DEBUGDEVICE:  // the device name itself has no meaning here
        case OPT_PRINTERROR:
            plr_Globals.errorToStdout = 1;
            return 0;
        case OPT_DEBUGOUTPUT:
            plr_Globals.debugTrace = 1;
            return 0;
        case OPT_FORCEFLUSH:
            util_SetForceFlush(1);
            return 0;
        case OPT_NODEBUG:
            plr_Globals.noDebugOutput = 1;
            return 0;
        case OPT_FORMATERROR:
            plr_Globals.formatError = 1;
            return 0;
        case OPT_ERRORCODE:
            return Integer(id, &plr_Globals.errorExitCode);
        case OPT_QUIET:
            ctx->quiet = 1;
            return 0;
        case OPT_ENCODING:
            if (plropt::EqualNoCase(Text(id), "iso8859_1"))
                plr_Globals.encodingOption = ENCODING_ISO8859_1;
            else if (plropt::EqualNoCase(Text(id), "utf8"))
                plr_Globals.encodingOption = ENCODING_UTF8;
            else
                return Fail(ERR_BADENCODING, id);
            return 0;
        case OPT_TEMPDIR:
            os_SetTempFolder(Text(id));
            return 0;
        case OPT_XSERVER:
            util_StrCopy(settings->xServer, sizeof settings->xServer, Text(id));
            return 0;
        case OPT_NOMOUSEHOOK:
            settings->noMouseHook = 1;
            return 0;
        default:
            // STARTCOLOR ... PICTRANS belong to BACKFILL; HELP, NOCHDIR, SETCONSTANTS,
            // GLOBALPLUGINS and SOFTTIMER mean nothing on this platform.
            return 0;
        }
    }
};

}  // namespace

void plr_ApplyErrorOutputOptions(const OptionWord *values)
{
    // The same rows as in the table walk, each on its own: these touch neither the context nor
    // the settings, and an ERRORCODE that is no number leaves the exit status as it was.
    Applier applier{values, nullptr, nullptr, nullptr};
    // Results are dropped and no failure record is filled, so the error that brought the caller
    // here stays the one reported.
    for (uint32_t id : {OPT_DEBUGDEVICE, OPT_PRINTERROR, OPT_FORMATERROR, OPT_ERRORCODE})
        if (values[id])
            applier.Apply(id);
}

int32_t plr_ApplyOptions(VMState *L, const OptionWord *optionValues, PlayerContext *ctx,
                         AppletSettings *settings, OptionFailure *failure)
{
    (void)L;
    Applier applier{optionValues, ctx, settings, failure};
    for (const OptionRow &row : plr_OptionTable) {
        if (!optionValues[row.id])
            continue;
        if (int32_t err = applier.Apply(row.id)) {
            // The walk stops at the failing row, so error output options in later rows have not
            // run yet. Repeating those that did run is harmless, as they store the same values
            // again.
            plr_ApplyErrorOutputOptions(optionValues);
            return err;
        }
    }
    return 0;
}
