// Process start-up on POSIX, and how its command line and paths are spelt.
//
// The POSIX side keeps no state of the run but for the output, a local of
// the one call that writes it (Output, output.cpp), and these, each at the
// top of its file: what an ending signal would undo (signals.cpp); the names of the
// case-blind scan (ScanNames, lookup.cpp); the extended attributes' buffers
// (AttributeBuffers, carry_over.cpp); what standard output is (console.cpp);
// the musl program's stream memory (memory_musl.cpp).
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

const PathSeparators process_separators = slash_only;

const bool process_slash_begins_a_switch = false;

void process_start()
{
    // A closed descriptor 0-2 would be handed to the first file opened, and
    // console text could end up in it.
    // One look at all three; open takes the lowest free number, so they are
    // filled in order.
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const bool looked = poll(standard, 3, 0) >= 0;
    for (int fd = 0; fd < 3; ++fd) {
        const bool closed = looked ? (standard[fd].revents & POLLNVAL) != 0
                                   : fcntl(fd, F_GETFD) == -1 && errno == EBADF;
        if (closed && open("/dev/null", O_RDWR) < 0)
            break;
    }
    // A console that cannot be written must not end the run, and a file
    // size limit is a write failure like a full disk. The ending signals
    // are caught only once there is something to clean (signals.h).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
