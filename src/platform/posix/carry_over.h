// What a new file must be given to take an old one's place unseen: owner,
// group, permission bits, extended attributes (the access control list
// among them) and flags; and whether a file is a mount point, which no
// rename can replace.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstring>

// A list of extended attribute names as the system gives it: each name
// closed by a zero, size bytes in all.
struct AttributeNames {
    const char* names;
    std::size_t size;
};

// Calls f(name) for each name of the list in turn; false as soon as f is.
template <typename F>
bool each_attribute(AttributeNames list, F f)
{
    for (std::size_t at = 0; at < list.size;) {
        const char* name = list.names + at;
        if (!f(name))
            return false;
        at += std::strlen(name) + 1;
    }
    return true;
}

bool attribute_listed(AttributeNames list, const char* name);

// Calls f(name) for each of the new file's names that the old file lacks,
// which it must lose to show the old one's; false as soon as f is.
template <typename F>
bool attributes_to_remove(AttributeNames old_list, AttributeNames new_list, F f)
{
    return each_attribute(new_list, [&](const char* a) { return attribute_listed(old_list, a) || f(a); });
}

// An old output's flags (chattr), where its file system has them.
struct OldFlags {
    bool readable;  // the file could be opened to ask, and its file system answered
    bool known;     // it has flags, in flags
    int flags;
};

// Whether a new file may take the place of one with these flags: not when
// it may only be appended to or not changed at all (nor could a new file be
// removed after a failure then).
bool flags_let_a_new_file_in(int old_flags);
// The flags to set on a new file that has new_flags so that it shows the
// old one's: all of them, but for those that say how the file system keeps
// the bytes (ext4's extents and inline data), which stay the new file's.
int flags_carrying(int old_flags, int new_flags);
// Whether a file with new_flags shows those of one with old_flags, as far
// as the file system's own keeping of the bytes aside.
bool flags_carried(int old_flags, int new_flags);

// The old output's flags. Read before the temporary file is made, so that
// the run never has more files open at once than "wb" would.
OldFlags read_flags(const char* old_name);

// Gives the new file open at fd what writing the old one through "wb"
// would have left of it: owner, group, extended attributes, flags and
// permission bits, root (the running user) giving the owner too. Given
// before the new file is written (written false), its writes then take
// away what a write takes (set-ID bits, file capabilities); given after,
// they are left out here. False when any of them cannot be given.
bool carry_over(int fd, const char* old_name, const struct stat& old, const OldFlags& old_flags, bool root,
                bool written);

// Whether the kernel said a file is a mount point of its own.
enum MountRoot { mount_root_unknown, mount_root_yes, mount_root_no };

// What lstat says of name, in *st, and with it, where the kernel tells it,
// whether it is a mount point: one statx where the kernel has it, lstat
// where the call is refused. False (errno saying why) as lstat.
bool look_at_name(const char* name, struct stat* st, MountRoot* mount);

// A file that is a mount point of its own (a file bound there): as the
// kernel said, or else told by its device.
bool is_mount_point(MountRoot mount, const struct stat& st);
