// The requester table of the plug-in interface: the message, file and path requesters on the
// current display, answered into the caller's buffers, and the installation of a requester
// adapter. Plug-ins have no VM state to give; the requesters run without one, as the player's
// own error requester does.
#include <cstring>

#include "core/files/file.h"
#include "core/os/os.h"
#include "display/disp.h"
#include "display/requester/req.h"
#include "plugins/plug_api_tables.h"

namespace {

int32_t systemRequest(const char *title, const char *text, const char *buttons)
{
    int32_t choice = 0;
    if (req_DoSystemRequest(nullptr, disp_GetCurrentDisplay(), title, text, buttons, 0, 0, &choice))
        return 0;
    return choice;
}

// The buffer is written only with the whole answer; an answer that does not fit counts as none.
int32_t fileRequest(const char *title, char *buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return 0;
    FileRequestResult result{};
    int32_t chosen = 0;
    if (req_DoFileRequest(nullptr, disp_GetCurrentDisplay(), title, "#?", 0, nullptr, nullptr, nullptr, 0, nullptr,
                          0, &result) == 0 &&
        result.ok && result.files && result.files[0]) {
        // Joined in room for the whole name, so that a name too long for the caller is seen
        // rather than cut.
        const char *dir = result.dir ? result.dir : "";
        const uint32_t room = uint32_t(std::strlen(dir) + std::strlen(result.files) + 2);
        if (char *joined = static_cast<char *>(os_Alloc(room, 1))) {
            std::memcpy(joined, dir, std::strlen(dir));
            if (file_AddPart(joined, result.files, room) && std::strlen(joined) < size_t(size)) {
                std::strcpy(buffer, joined);
                chosen = 1;
            }
            os_Free(joined);
        }
    }
    req_FreeFileResult(&result);
    return chosen;
}

int32_t pathRequest(const char *title, char *buffer, int32_t size)
{
    if (!buffer || size <= 0)
        return 0;
    char *path = nullptr;
    int32_t chosen = 0;
    if (req_DoPathRequest(nullptr, disp_GetCurrentDisplay(), title, 0, nullptr, nullptr, 0, &path) == 0 && path &&
        std::strlen(path) < size_t(size)) {
        std::strcpy(buffer, path);
        chosen = 1;
    }
    os_Free(path);
    return chosen;
}

}  // namespace

void plug_FillRequesterTable(PluginSlot *t)
{
    t[0] = plug_Slot(systemRequest);
    t[1] = plug_Slot(fileRequest);
    t[2] = plug_Slot(pathRequest);
    t[3] = plug_Slot(req_SetRequesterAdapter);
}
