// The console prompts of the requesters over arbitrary answer streams: every prompt ends, at the
// end of input at the latest, and answers within its range. File and folder prompts look the
// names up for real (the seeds name "/" and "/bin/sh"); nothing is written.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/os/os.h"
#include "display/requester/req_platform.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The prompts print a lot; none of it matters here.
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
        dup2(fd, 1);
        close(fd);
    }
    return 0;
}

namespace {

void systemPrompt(const char *buttons)
{
    int32_t choice = -7;
    Check(req_ConsoleSystemRequest("body", buttons, &choice) == 0);
    Check(choice >= 0 && choice <= 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!in)
        return 0;
    req_SetConsoleInput(in);
    // Each turn asks every prompt once; the input runs out after a few turns.
    for (int turn = 0; !feof(in) && turn < 10000; ++turn) {
        systemPrompt("Yes|No|Maybe");
        systemPrompt("|x");

        int32_t index = -7;
        Check(req_ConsoleListRequest("body", "a\0 \0c\0", &index) == 0);
        Check(index >= -1 && index <= 2);

        char *text = nullptr;
        const int32_t type = (turn & 1) ? REQ_STRING_NUMERICAL : REQ_STRING_ALL;
        Check(req_ConsoleStringRequest("body", type, 5, &text) == 0);
        if (text) {
            // At most five characters of at most four bytes each.
            Check(strlen(text) <= 20);
            if (type == REQ_STRING_NUMERICAL)
                Check(strspn(text, "0123456789") == strlen(text));
            os_Free(text);
        }

        FontRequestResult font;
        req_ClearFontResult(&font);
        Check(req_ConsoleFontRequest(&font) == 0);
        Check(memchr(font.family, 0, sizeof font.family) != nullptr);
        Check(font.weight == 80 && font.slant == 0);

        int32_t colour = -7;
        Check(req_ConsoleColorRequest(&colour) == 0);
        Check(colour == -1 || (colour >= 0 && colour <= 0xFFFFFF));

        FileRequestResult file{};
        Check(req_ConsoleFileRequest("file", turn % 3, &file) == 0);
        if (file.ok) {
            Check(file.count == 1 && file.dir && file.files);
            Check(strlen(file.dir) + strlen(file.files) < 1024);
        }
        req_FreeFileResult(&file);

        char *folder = nullptr;
        Check(req_ConsolePathRequest("folder", (turn & 1) ? REQ_SAVEMODE : REQ_NORMAL, &folder) == 0);
        if (folder) {
            Check(strlen(folder) < 1024);
            os_Free(folder);
        }
    }
    req_SetConsoleInput(nullptr);
    fclose(in);
    return 0;
}
