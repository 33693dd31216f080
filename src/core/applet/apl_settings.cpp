// The applet settings' defaults and release, the application icon table, temporary files and
// the life of an unpacked applet.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <cstdlib>
#include <cstring>

#include "core/applet/apl.h"
#include "core/files/file.h"
#include "core/os/os.h"
#include "core/util/util.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"

namespace {

// Borrowed pointer to the record last passed to apl_InitSettings; apl_FreeSettings clears it when
// it releases that same record.
AppletSettings *g_settings = nullptr;
AplRecodeHook g_recodeHook = nullptr;

constexpr uint32_t kIconSizes[10] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

AppIconEntry g_appIcons[20];
bool g_appIconsReady = false;

// Lists the ten sizes twice: rows 0 to 9 get icon indices 53 to 62, rows 10 to 19 repeat the sizes
// with index -1. Row 12, for example, takes kIconSizes[2], so it is 32 by 32 with index -1.
void initAppIcons()
{
    for (int i = 0; i < 20; i++) {
        AppIconEntry &e = g_appIcons[i];
        e = AppIconEntry{};
        e.width = e.height = kIconSizes[i % 10];
        e.iconIndex = i < 10 ? 53 + i : -1;
    }
    g_appIconsReady = true;
}

}  // namespace

void apl_InitBackfillSpec(BackfillSpec *b)
{
    // The zero fill has to come first, since it would wipe the defaults below that are not zero.
    std::memset(b, 0, sizeof *b);
    b->startColor = -1;
    b->endColor = -1;
    b->pictureX = -100000;
    b->pictureY = -100000;
    b->transparency = -1;
}

void apl_InitDisplayOptions(AppletSettings *s)
{
    s->windowWidth = s->windowHeight = 0;
    s->scaleWidth = s->scaleHeight = 0;
    s->scaleFactor = 1.0;
    s->monitor = 0;
    s->displayMode = 0;
    s->screenWidth = s->screenHeight = s->screenDepth = -1;
    apl_InitBackfillSpec(&s->backfill);
}

void apl_InitDisplayOverride(DisplayOverrideRecord *rec)
{
    std::memset(rec, 0, sizeof *rec);
    rec->word1 = rec->word2 = rec->word3 = -1;
    rec->word4 = uint32_t(-1);
    apl_InitBackfillSpec(&rec->backfill);
    // Must follow apl_InitBackfillSpec, which zeroes the whole spec and kind with it.
    rec->backfill.kind = uint32_t(-1);
}

// Of the record itself only requiredVersion is written; the other fields keep what the caller put
// there. The pointer is stored, not a copy, so the record has to stay alive while it is the
// current one.
void apl_InitSettings(AppletSettings *s)
{
    s->requiredVersion = AppletVersion{11, 0};
    g_settings = s;
    // The applet's words of the player start out as "nothing read yet".
    plr_Globals.appletFlags = 0;
    plr_Globals.appletWords[0] = -1;
    plr_Globals.appletWords[1] = -1;
    plr_Globals.appletWords[2] = 0;
    plr_Globals.appletChannels = 0;
    apl_InitDisplayOverride(&plr_Globals.displayOverride);
    plr_Globals.defaultDisplayTitle[0] = 0;
}

AppletSettings *apl_GetSettings()
{
    return g_settings;
}

// Releases what the record owns and resets its pointers, so that a kept record holds no stale
// ones. With a nonzero keep the record and g_settings stay; with zero the record itself is freed
// too.
void apl_FreeSettings(AppletSettings *s, uint32_t keep)
{
    if (!s)
        return;
    os_Free(s->script);
    s->script = nullptr;
    s->scriptSize = 0;
    apl_FreeDeclaredObjects(s->declaredObjects);
    s->declaredObjects = nullptr;
    for (LinkedFile *f = s->linkedFiles; f;) {
        // Read before the node is freed, because the link lies inside it.
        LinkedFile *next = f->next;
        os_Free(f->buffer);
        os_Free(f);
        f = next;
    }
    s->linkedFiles = nullptr;
    s->appletRecords = static_cast<AppletRecord *>(util_FreeList(s->appletRecords));
    // A different record may be current by now, and then its pointer is left alone.
    if (g_settings == s && !keep)
        g_settings = nullptr;
    if (!keep)
        os_Free(s);
}

void apl_SetRecodeHook(AplRecodeHook hook)
{
    // Null brings back the plain switch to ISO-8859-1 in apl_RecodeTo8Bit.
    g_recodeHook = hook;
}

// The parser's request for 8-bit strings.
void apl_RecodeTo8Bit(VMState *L, PlayerContext *ctx, AppletSettings *s)
{
    if (g_recodeHook)
        g_recodeHook(L, ctx, s);
    else
        chr_SetEncoding(ENCODING_ISO8859_1);
}

AppIconEntry *plr_GetAppIconTable()
{
    if (!g_appIconsReady)
        initAppIcons();
    return g_appIcons;
}

void plr_FreeAppIconNames()
{
    for (AppIconEntry &e : g_appIcons) {
        os_Free(e.imageName);
        e.imageName = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Temporary files

int32_t file_DeleteAtExit(const char *name)
{
    return util_AddStringNode(&plr_Globals.deleteAtExit, name) == 0 ? 1 : 0;
}

const char *file_NewTempFileName()
{
    char name[1024];
    if (os_MakeTempFileName(name, sizeof name) != 0)
        return nullptr;
    // A file whose name can't be recorded would be left behind at exit, so it is deleted at once.
    if (!file_DeleteAtExit(name)) {
        os_DeleteFile(name);
        return nullptr;
    }
    // The local buffer ends with this call, so the caller gets the list's own text, taken from the
    // last node. It is good until file_DeleteFilesAtExit frees the list.
    StringNode *n = plr_Globals.deleteAtExit;
    while (n->next)
        n = n->next;
    return n->text;
}

void file_DeleteFilesAtExit()
{
    for (StringNode *n = plr_Globals.deleteAtExit; n; n = n->next)
        ::unlink(n->text);
    plr_Globals.deleteAtExit = static_cast<StringNode *>(util_FreeList(plr_Globals.deleteAtExit));
    plr_Globals.appletTempFile = nullptr;
}

int32_t apl_MakeTempFolder()
{
    // A nonempty path means the folder exists already, so repeated calls share one folder.
    if (plr_Globals.tempFolder[0])
        return 0;
    char tmpl[1024];
    util_StrCopy(tmpl, sizeof tmpl, os_GetTempFolder());
    if (!util_StrCat(tmpl, sizeof tmpl, "/marivelle.XXXXXX")) {
        file_SetErrorArg(tmpl);
        return ERR_WRITEFILE;
    }
    // A private folder of a unique name (mode 0700): nothing of the same name is ever reused.
    if (!::mkdtemp(tmpl)) {
        file_SetErrorArg(tmpl);
        return ERR_WRITEFILE;
    }
    // mkdtemp has replaced the X characters in tmpl by now; the global is set only on success, so
    // a failed call can be tried again.
    util_StrCopy(plr_Globals.tempFolder, sizeof plr_Globals.tempFolder, tmpl);
    return 0;
}

void apl_RemoveTempFolder()
{
    if (!plr_Globals.tempFolder[0])
        return;
    // Only the folder's own entries go: the player put plain files there, and a link that
    // appeared is removed as a link, never followed.
    int dfd = ::open(plr_Globals.tempFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (dfd >= 0) {
        // On success the directory stream owns dfd and closedir closes it; otherwise dfd has to be
        // closed by hand.
        if (DIR *d = ::fdopendir(dfd)) {
            while (dirent *e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                ::unlinkat(::dirfd(d), e->d_name, 0);
            }
            ::closedir(d);
        } else {
            ::close(dfd);
        }
    }
    ::rmdir(plr_Globals.tempFolder);
    // Emptied even if rmdir failed, so the next apl_MakeTempFolder creates a new folder.
    plr_Globals.tempFolder[0] = 0;
}

// ---------------------------------------------------------------------------------------------
// The unpacked applet

void apl_RetainUnpackedApplet()
{
    plr_Globals.unpackedRefs++;
}

void apl_ReleaseUnpackedApplet()
{
    // While other holders remain, only the count drops. A count of 1 or 0 goes on to the release
    // below, and the null tests there make a repeated call harmless.
    if (plr_Globals.unpackedRefs > 1) {
        plr_Globals.unpackedRefs--;
        return;
    }
    plr_Globals.unpackedRefs = 0;
    if (plr_Globals.unpackedApplet) {
        // The block is unregistered while its memory still exists, and only then freed.
        file_UnregisterMemoryBlock(plr_Globals.unpackedApplet);
        os_Free(plr_Globals.unpackedApplet);
        plr_Globals.unpackedApplet = nullptr;
        plr_Globals.unpackedAppletSize = 0;
    }
    if (plr_Globals.appletTempFile) {
        ::unlink(plr_Globals.appletTempFile);
        plr_Globals.appletTempFile = nullptr;  // its name stays in the delete list, harmlessly
    }
}
