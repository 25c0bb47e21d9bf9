/*
 * Checks descriptors 0 to 2 in rising order and fills closed ones with /dev/null.
 */
#include "StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovrane::platform {

void keepStandardStreamsTaken()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", O_RDWR);
        // open takes the lowest free number, usually fd itself, which then stays open.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

} // namespace tovrane::platform
