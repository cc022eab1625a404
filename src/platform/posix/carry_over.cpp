// Giving a new file all that "wb" would keep of the old one it replaces:
// owner, group, extended attributes and access control list, flags and
// permission bits; and telling a mount point, which no rename replaces.
#include "platform/posix/carry_over.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#if defined(TIMTOTIFF_KERNEL_STAT_H)
#include <linux/stat.h>
#endif
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#endif
#if defined(__linux__) && __has_include(<linux/fs.h>)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
// The bit that tells a mount point is the kernel's (Linux 5.8); a C library
// that declares statx itself may not name it.
#if defined(STATX_BASIC_STATS) && !defined(STATX_ATTR_MOUNT_ROOT)
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

#include <cerrno>
#include <cstring>

namespace {

#if defined(__linux__)
// All that carrying over keeps: names and values of extended attributes,
// at most 64 KiB each on Linux, static for their size.
struct AttributeBuffers {
    char old_names[65536];
    char new_names[65536];
    char value[65536];
    char new_value[65536];
} buffers;

// Gives the new file exactly the extended attributes of the old one, its
// access control list among them. False when one cannot be given, or taken
// away (a folder's default ACL gives a new file one the old may lack).
bool copy_attributes(const char* old_name, int fd, bool written)
{
    const ssize_t old_size = llistxattr(old_name, buffers.old_names, sizeof buffers.old_names);
    if (old_size < 0 && errno == ENOTSUP)
        return true;  // a file system without them
    const ssize_t new_size = flistxattr(fd, buffers.new_names, sizeof buffers.new_names);
    if (old_size < 0 || new_size < 0)
        return false;
    const AttributeNames old_list{buffers.old_names, static_cast<std::size_t>(old_size)};
    const AttributeNames new_list{buffers.new_names, static_cast<std::size_t>(new_size)};
    const bool extra_removed =
        attributes_to_remove(old_list, new_list, [fd](const char* a) { return fremovexattr(fd, a) == 0; });
    // File capabilities are copied too: the first write takes them away, as
    // it would have from the old file; after the writes, they are not.
    return extra_removed && each_attribute(old_list, [&](const char* a) {
        if (written && std::strcmp(a, "security.capability") == 0)
            return true;
        const ssize_t size = lgetxattr(old_name, a, buffers.value, sizeof buffers.value);
        if (size < 0)
            return false;
        if (fsetxattr(fd, a, buffers.value, static_cast<std::size_t>(size), 0) == 0)
            return true;
        // Refused, but perhaps already so (a security label given to every
        // new file).
        return fgetxattr(fd, a, buffers.new_value, sizeof buffers.new_value) == size &&
               std::memcmp(buffers.value, buffers.new_value, static_cast<std::size_t>(size)) == 0;
    });
}
#else
bool copy_attributes(const char*, int, bool)
{
    return true;
}
#endif

#if defined(FS_IOC_GETFLAGS)
// The flags of the file open at fd, read (FS_IOC_GETFLAGS) or set. The
// request is a number above INT_MAX, which one C library takes as an
// unsigned long and another as an int; the kernel reads the same bits.
int file_flags(int fd, unsigned long request, int* flags)
{
    return ioctl(fd, request, flags);
}

// Gives the new file the old one's flags. False when they cannot be given.
bool give_flags(int fd, const OldFlags& old)
{
    if (!old.known)
        return true;
    // Every flag, the ones a folder gives its new files (no access times,
    // DAX) and those only root may set among them: whichever the file
    // system refuses or leaves as it was shows in the second look, and the
    // output is then written in place, as "wb" keeps them.
    int new_flags = 0;
    if (file_flags(fd, FS_IOC_GETFLAGS, &new_flags) != 0)
        return false;
    if (flags_carried(old.flags, new_flags))
        return true;
    int wanted = flags_carrying(old.flags, new_flags);
    return file_flags(fd, FS_IOC_SETFLAGS, &wanted) == 0 && file_flags(fd, FS_IOC_GETFLAGS, &new_flags) == 0 &&
           flags_carried(old.flags, new_flags);
}
#else
bool give_flags(int, const OldFlags&)
{
    return true;
}
#endif

}  // namespace

bool attribute_listed(AttributeNames list, const char* name)
{
    return !each_attribute(list, [name](const char* a) { return std::strcmp(a, name) != 0; });
}

#if defined(FS_IOC_GETFLAGS)
bool flags_let_a_new_file_in(int old_flags)
{
    return (old_flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

// How the file system keeps the bytes, its own to choose for each file.
constexpr int storage_flags = FS_EXTENT_FL | FS_INLINE_DATA_FL | FS_HUGE_FILE_FL;

int flags_carrying(int old_flags, int new_flags)
{
    return (old_flags & ~storage_flags) | (new_flags & storage_flags);
}

bool flags_carried(int old_flags, int new_flags)
{
    return ((old_flags ^ new_flags) & ~storage_flags) == 0;
}

OldFlags read_flags(const char* old_name)
{
    OldFlags old{false, false, 0};
    int old_fd = openat(AT_FDCWD, old_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0)
        old_fd = openat(AT_FDCWD, old_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0)
        return old;
    old.known = file_flags(old_fd, FS_IOC_GETFLAGS, &old.flags) == 0;
    const int error = errno;
    close(old_fd);
    // Unknown is fine on a file system without them.
    old.readable = old.known || error == ENOTTY || error == EOPNOTSUPP;
    return old;
}
#else
bool flags_let_a_new_file_in(int)
{
    return true;
}

int flags_carrying(int, int new_flags)
{
    return new_flags;
}

bool flags_carried(int, int)
{
    return true;
}

OldFlags read_flags(const char*)
{
    return {true, false, 0};
}
#endif

// Gives the new file what writing the old one through "wb" would have left
// of it: owner, group, extended attributes, flags and permission bits. False
// when any of them cannot be given; errno then holds what the failing call
// said, or 0 where the calls succeeded but the file was not left as asked,
// so that the caller never takes an answer of an earlier call (the input's
// lookup says "no such file" to several names) for the old file's removal.
bool carry_over(int fd, const char* old_name, const struct stat& old, const OldFlags& old_flags, bool root,
                bool written)
{
    errno = 0;
    // Root gives the old owner; anyone else has made the file their own, as
    // the old one is. The group may be any the user belongs to.
    if (fchown(fd, root ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0)
        return false;
    if (!copy_attributes(old_name, fd, written) || !give_flags(fd, old_flags))
        return false;
    // The old bits as they are: writing the new file then drops the set-ID
    // bits that a write by this user drops (set-user-ID, and set-group-ID
    // with group execute, for anyone but root), just as writing the old one
    // would have. Once it is written, they are dropped here.
    mode_t bits = old.st_mode & 07777;
    if (written && !root)
        bits &= ~static_cast<mode_t>((bits & S_IXGRP) ? S_ISUID | S_ISGID : S_ISUID);
    struct stat now;
    return fchmod(fd, bits) == 0 && fstat(fd, &now) == 0 && (now.st_mode & 07777) == bits;
}

bool look_at_name(const char* name, struct stat* st, MountRoot* mount)
{
    *mount = mount_root_unknown;
#if defined(STATX_BASIC_STATS) && defined(SYS_statx)
    // Called by number: not every C library has a statx of its own.
    struct statx sx;
    if (syscall(SYS_statx, AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0) {
        std::memset(st, 0, sizeof *st);
        st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        st->st_ino = sx.stx_ino;
        st->st_mode = sx.stx_mode;
        st->st_nlink = sx.stx_nlink;
        st->st_uid = sx.stx_uid;
        st->st_gid = sx.stx_gid;
        st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
        st->st_size = static_cast<off_t>(sx.stx_size);
        st->st_blksize = static_cast<blksize_t>(sx.stx_blksize);
        st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
        st->st_atim.tv_sec = sx.stx_atime.tv_sec;
        st->st_atim.tv_nsec = sx.stx_atime.tv_nsec;
        st->st_mtim.tv_sec = sx.stx_mtime.tv_sec;
        st->st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
        st->st_ctim.tv_sec = sx.stx_ctime.tv_sec;
        st->st_ctim.tv_nsec = sx.stx_ctime.tv_nsec;
        if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
            *mount = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) ? mount_root_yes : mount_root_no;
        return true;
    }
    // Refused as a call (an older kernel, or a filter that does not know
    // it), not about the name: lstat answers.
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL)
        return false;
#endif
    return lstat(name, st) == 0;
}

bool is_mount_point(MountRoot mount, const struct stat& st)
{
    if (mount != mount_root_unknown)
        return mount == mount_root_yes;
    // Without the kernel's word: a file on another device than its folder.
    // One bound from the same device shows when the rename fails (EBUSY).
    struct stat folder;
    return stat(".", &folder) == 0 && folder.st_dev != st.st_dev;
}
