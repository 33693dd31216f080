// Opening folders, documents and URLs in the desktop's own applications through xdg-open. The
// text goes to the opener as its one argument and never through a shell, so quotes, ";" or "$(...)"
// in a path or URL are nothing but characters of it.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "display/desktop/dsk.h"

extern char **environ;

namespace {

constexpr const char *kOpener = "xdg-open";

// Runs the opener and waits for it. A missing opener, or one that finds no application, is not
// reported: the operation succeeds whatever the desktop makes of it.
void runOpener(const char *target)
{
    char program[] = "xdg-open";
    char *argv[] = {program, const_cast<char *>(target ? target : ""), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return;
    // Whatever the opener starts may outlive the player; it must not keep the player's sockets,
    // pipes and files open (a server port would stay taken).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, kOpener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return;
    int status = 0;
    // The player's timer signals interrupt the wait; it goes on until the opener has ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int32_t dsk_ShowDirectory(const char *path, int32_t, int32_t)
{
    runOpener(path);
    return 0;
}

int32_t dsk_OpenURL(const char *url)
{
    runOpener(url);
    return 0;
}
