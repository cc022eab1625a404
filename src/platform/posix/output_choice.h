// The POSIX choice of how the output is written (platform/output_choice.h).
#pragma once

#include <sys/stat.h>

#include "platform/output_choice.h"
#include "platform/posix/carry_over.h"

// What stands at the output name, as far as the choice goes. Past exists,
// each field counts only when those before it leave the choice open.
struct OutputStanding {
    bool exists;       // something stands there, a broken link included
    bool free;         // nothing does: the name is free (not merely unknown)
    bool plain;        // a regular file, not a link, with one name
    bool ours;         // the running user's own, or the running user is root
    bool is_input;     // the very file being read
    bool writable;     // the running user may write it
    bool mount_point;  // a file bound there, which no rename replaces
    OldFlags flags;
    // A question about it was answered "no such file" though it stood
    // there: it moved while it was looked at, and the answers may not be
    // its own. Not part of the choice; the caller looks again.
    bool vanished;
};

// A missing output, or a plain file of the user's whose place a new file can
// take, goes through a temporary file; the input itself, or a file "wb"
// could not open, is refused; anything else is written in place. (Whether
// the new file can then be given all of the old one is known only once it
// exists: where not, the caller writes in place after all.)
OutputChoice choose_output(const OutputStanding& s);

// The running user, asked of the system once a run, when first needed.
struct RunningUser {
    bool known;
    uid_t id;
};

uid_t running_user(RunningUser* user);

// What stands at the output name, asked of the system only as far as the
// choice needs, in the order the answers matter: name as the program opens
// it, the input being the file of that device and inode. *st is what lstat
// said of it, when it exists.
OutputStanding look_at_output(const char* name, dev_t input_device, ino_t input_inode, RunningUser* user,
                              struct stat* st);
