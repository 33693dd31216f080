// Strong random bytes from the kernel's random device.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/os.h"

int32_t os_GetRandomBytes(void *buffer, uint32_t length)
{
    if (length == 0)
        return 1;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The device may hand out a large request in pieces, and a signal may cut a read short.
    auto *p = static_cast<unsigned char *>(buffer);
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, p + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    close(fd);
    return done == length ? 1 : 0;
}
