// What the POSIX side keeps of an output (see platform/output.h).
#pragma once

#include <sys/types.h>

#include <ctime>

struct OutputSystem {
    // What the input is, so that no output opened later can be it.
    dev_t input_device;
    ino_t input_inode;
    // A descriptor of a regular file written in place, kept apart from the
    // stream so the file can still be cut after the stream is closed. At the
    // limit of open files (where "wb" still works) it is the stream's own,
    // and once the stream is closed the file is cut by its name, if that
    // still leads to the file written.
    int cut_fd;
    bool cut_fd_is_the_streams;
    dev_t in_place_device;
    ino_t in_place_inode;
    // The temporary file has no name (until it is complete and linked).
    bool unnamed;
    // The earlier output it is to replace, as it was when the new file was
    // given all of it.
    dev_t old_device;
    ino_t old_inode;
    struct timespec old_changed;
    // What stood at the name when the complete file was to take it is to be
    // written in place instead, as "wb" would write it.
    bool in_place_instead;
};
