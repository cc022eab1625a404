// The output on POSIX.
//
// The output is replaced the way "wb" would replace it, as far as anyone can
// see from outside: same permission bits, owner, group, access control list
// and extended attributes, links written through, a FIFO's reader fed. A
// plain file of the running user's with one name, all of which a new file
// can be given, is not written where it stands: the new bytes go to a
// temporary file beside it, renamed over it once complete, so that a failed
// or interrupted run leaves the earlier output as it was. Nobody can tell
// the difference.
//
// Where the file system allows, that temporary file has no name until it
// is complete (O_TMPFILE): whatever ends the run before then, SIGKILL and a
// crash included, the system frees it, and no one else can open it. It is
// then linked at the output's name, or, to replace an earlier output, at a
// temporary name renamed over it at once, every signal held in between.
// Elsewhere (NFS, most FUSE file systems, no /proc) it is a named file,
// removed by the ending signals' handler.
#include "platform/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/carry_over.h"
#include "platform/posix/output_choice.h"
#include "platform/posix/signals.h"
#include "text/paths.h"

// Inputs and outputs of 2 GiB and more, on 32-bit systems as well.
static_assert(sizeof(off_t) >= 8, "off_t must be 64-bit: build with _FILE_OFFSET_BITS=64");

namespace {

// The pixels arrive in chunks of 64 KiB and more, which the stream writes
// straight through but for what its buffer takes first; the C library's
// own, small, costs little copying and no page of its own, and what it
// holds at the end (all of a small image) is written when the output is
// closed.
void buffer_output(std::FILE* f)
{
    std::setvbuf(f, nullptr, _IOFBF, BUFSIZ);
}

bool is_input(const Output& output, const struct stat& st)
{
    return st.st_dev == output.system.input_device && st.st_ino == output.system.input_inode;
}

bool in_sticky_folder()
{
    struct stat folder;
    return stat(".", &folder) != 0 || (folder.st_mode & S_ISVTX) != 0;
}

}  // namespace

// What stands at the output name, asked of the system only as far as the
// choice needs: in the order the answers matter.
OutputStanding look_at_output(const char* name, dev_t input_device, ino_t input_inode, struct stat* st)
{
    OutputStanding s{};
    s.exists = lstat(name, st) == 0;
    s.free = !s.exists && errno == ENOENT;
    if (!s.exists)
        return s;
    s.plain = S_ISREG(st->st_mode) && st->st_nlink == 1;
    // Root may take any file's place but for another user's in a sticky
    // folder (/tmp), which the system may keep even root from opening
    // (fs.protected_regular): that one is opened where it stands, as "wb"
    // opens it, and the system says.
    s.ours = st->st_uid == geteuid() || (geteuid() == 0 && !in_sticky_folder());
    if (!s.plain || !s.ours)
        return s;
    s.is_input = st->st_dev == input_device && st->st_ino == input_inode;
    if (s.is_input)
        return s;
    s.writable = faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
    if (!s.writable)
        return s;
    s.mount_point = is_mount_point(name, *st);
    if (s.mount_point)
        return s;
    s.flags = read_flags(name);
    return s;
}

namespace {

OutputStanding look_at(const Output& output, struct stat* st)
{
    return look_at_output(output.name.text, output.system.input_device, output.system.input_inode, st);
}

// The name through which the system reaches the file open at fd, for
// linking a file that has none: "/proc/self/fd/N".
struct FdPath {
    char text[32];
};

FdPath fd_path(int fd)
{
    FdPath p;
    std::snprintf(p.text, sizeof p.text, "/proc/self/fd/%d", fd);
    return p;
}

// The mode a temporary file is made with: as "wb" makes a new file (the
// umask and the folder's default ACL applied), or, standing in for an
// earlier output, for nobody but its maker until it has that output's own.
mode_t temporary_mode(const struct stat* old)
{
    return old ? 0600 : 0666;
}

// A file with no name in the output's folder, or -1 (errno saying why).
// Refused where the file system cannot make one, or cannot link it later
// (no /proc): EOPNOTSUPP then, for the caller to make a named one.
int create_unnamed(const struct stat* old)
{
    const int fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, temporary_mode(old));
    if (fd < 0) {
        // Old kernels take O_TMPFILE for O_DIRECTORY, others refuse it.
        if (errno == EISDIR || errno == EINVAL)
            errno = EOPNOTSUPP;
        return -1;
    }
    if (access(fd_path(fd).text, F_OK) != 0) {
        close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd;
}

// A named file beside the output, removed by the ending signals should they
// come before it is renamed. -1 when none can be made (errno saying why).
int create_named(Output* output, const struct stat* old)
{
    catch_ending_signals();
    SignalsHeld held;
    int fd = -1;
    int error = 0;
    make_temporary(&output->temporary, output->name, [&](const Name& name) {
        // O_EXCL: never opens a file that is already there, link or not.
        fd = open(name.text, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, temporary_mode(old));
        if (fd >= 0) {
            undo_on_signal_temporary(name.text);
            return temporary_made;
        }
        error = errno;
        return error == EEXIST ? temporary_name_taken : temporary_failed;
    });
    errno = error;
    return fd;
}

// What the earlier output was when it was last given to the new file.
void remember_old(Output* output, const struct stat& st)
{
    output->system.old_device = st.st_dev;
    output->system.old_inode = st.st_ino;
    output->system.old_changed = st.st_ctim;
}

// A fresh file beside the output that takes over all that a "wb" write
// would keep of the old one (old, when there is one). Null when it cannot
// be made or not all of the old one can be given; *no_room then says
// whether that was for want of room (blocks or inodes, a quota), which the
// caller judges as a full disk, and otherwise it writes in place.
std::FILE* create_temporary(Output* output, const struct stat* old, const OldFlags& old_flags, bool* no_room)
{
    OutputSystem& system = output->system;
    int fd = create_unnamed(old);
    system.unnamed = fd >= 0;
    if (fd < 0 && errno == EOPNOTSUPP)
        fd = create_named(output, old);
    if (fd < 0) {
        *no_room = errno == ENOSPC || errno == EDQUOT;
        return nullptr;
    }
    output->way = output_through_temporary;
    std::FILE* f = !old || carry_over(fd, output->name.text, *old, old_flags, false) ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        SignalsHeld held;
        close(fd);
        leave_nothing_behind();
        output->way = output_closed;
        system.unnamed = false;
        return nullptr;
    }
    output->replacing = old != nullptr;
    if (old)
        remember_old(output, *old);
    return f;
}

// Opens the output for writing where it stands, as "wb" does but without
// cutting it yet. Null when it cannot be opened, when it is the input (by
// whichever name or link it was reached), or when it is a regular file and
// no spare descriptor can be had to cut it after a failure where one could.
// *spare_fd is that descriptor, or -1 when the stream's must serve.
std::FILE* open_where_it_stands(const Output& output, int* spare_fd, struct stat* st)
{
    catch_ending_signals();
    // Not held: opening a FIFO waits for its reader, and the user must be
    // able to give up on that.
    const int fd = open(output.name.text, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    *spare_fd = -1;
    if (fstat(fd, st) != 0 || is_input(output, *st) ||
        (S_ISREG(st->st_mode) && (*spare_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0 && errno != EMFILE)) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        if (*spare_fd >= 0)
            close(*spare_fd);
    }
    return f;
}

// Cuts the opened output to zero bytes, as "wb" does on opening, and makes
// it the output to clean up after. False, the stream closed, when it cannot
// be cut.
bool start_in_place(Output* output, std::FILE* f, int spare_fd, const struct stat& st)
{
    SignalsHeld held;
    if (S_ISREG(st.st_mode) && ftruncate(fileno(f), 0) != 0) {
        std::fclose(f);
        if (spare_fd >= 0)
            close(spare_fd);
        return false;
    }
    OutputSystem& system = output->system;
    system.cut_fd_is_the_streams = spare_fd < 0 && S_ISREG(st.st_mode);
    system.cut_fd = system.cut_fd_is_the_streams ? fileno(f) : spare_fd;
    system.in_place_device = st.st_dev;
    system.in_place_inode = st.st_ino;
    output->way = output_in_place;
    undo_on_signal_in_place(system.cut_fd);
    return true;
}

std::FILE* open_in_place(Output* output)
{
    int spare_fd;
    struct stat st;
    std::FILE* f = open_where_it_stands(*output, &spare_fd, &st);
    return f && start_in_place(output, f, spare_fd, st) ? f : nullptr;
}

// Whether size bytes fit on the output's file system once the output's own
// blocks are freed (when this is its only name).
bool room_once_freed(int fd, const struct stat& st, std::uint64_t size)
{
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0)
        return false;
    const std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    std::uint64_t room = static_cast<std::uint64_t>(geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * block;
    if (S_ISREG(st.st_mode) && st.st_nlink == 1)
        room += static_cast<std::uint64_t>(st.st_blocks) * 512;
    return room / block >= (size + block - 1) / block;
}

void forget_cut_fd(Output* output)
{
    OutputSystem& system = output->system;
    if (system.cut_fd >= 0 && !system.cut_fd_is_the_streams)
        close(system.cut_fd);
    system.cut_fd = -1;
    system.cut_fd_is_the_streams = false;
}

// The output's stream has been closed: a descriptor of the stream's own is
// gone with it. Called with the signals held.
void stream_closed(Output* output)
{
    output->stream = nullptr;
    if (output->system.cut_fd_is_the_streams) {
        output->system.cut_fd = -1;
        if (undo_on_signal_is_in_place())
            undo_on_signal_in_place(-1);
    }
}

// Cuts the output written in place by its name, the stream that held its
// only descriptor being closed: only when the name still leads to the file
// that was written.
void cut_by_name(const Output& output)
{
    const int fd = open(output.name.text, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == output.system.in_place_device &&
        st.st_ino == output.system.in_place_inode)
        (void)!ftruncate(fd, 0);
    close(fd);
}

// Whether the earlier output still stands at the name as it was when the
// new file was given all of it: the same file, with one name, changed in
// nothing since (its bits, owner or attributes would change its ctime).
bool still_the_old(const Output& output, const struct stat& st)
{
    const OutputSystem& system = output.system;
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == system.old_device &&
           st.st_ino == system.old_inode && st.st_ctim.tv_sec == system.old_changed.tv_sec &&
           st.st_ctim.tv_nsec == system.old_changed.tv_nsec;
}

// Puts the complete new file in the earlier output's place, by one rename:
// the file with no name, open at fd, linked at a temporary name first, or
// the named temporary file. Every signal that can be held is held from the
// link to the rename, so that nothing but SIGKILL, in that moment, can
// leave the temporary name behind. False, *cause saying why, with nothing
// left at a temporary name that the run made now.
bool rename_over(Output* output, int fd, int* cause)
{
    SignalsHeld held(held_all);
    if (output->system.unnamed) {
        const FdPath from = fd_path(fd);
        const bool linked = make_temporary(&output->temporary, output->name, [&](const Name& name) {
            if (linkat(AT_FDCWD, from.text, AT_FDCWD, name.text, AT_SYMLINK_FOLLOW) == 0)
                return temporary_made;
            *cause = errno;
            return *cause == EEXIST ? temporary_name_taken : temporary_failed;
        });
        if (!linked)
            return false;
    }
    // Not flushed to the disk first, as cp and "wb" do not: a batch of
    // thousands of files pays no flush each (after a power loss the new
    // output may be lost, the old or the new one whole).
    if (std::rename(output->temporary.text, output->name.text) == 0) {
        output->system.unnamed = false;
        undo_on_signal_nothing();
        return true;
    }
    *cause = errno;
    if (output->system.unnamed)
        unlink(output->temporary.text);
    return false;
}

// Gives the complete new file, open at fd, the output's name. With nothing
// standing there it takes it: the file with no name linked straight at it,
// a named one renamed there. Whatever stands there by then, but the earlier
// output as it was, is judged as the run judged what it found at first (it
// may have been planted or changed since): a plain file of the user's is
// replaced, once the new file has all of it that "wb" keeps; anything else
// is for writing in place (output->system.in_place_instead), or refused.
// False, *cause saying why, when the new file is not in place.
bool put_in_place(Output* output, int fd, int* cause)
{
    const char* name = output->name.text;
    // A name that appears and goes, or changes, as often as it is looked at
    // is given up on.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st;
        if (!output->replacing) {
            if (output->system.unnamed) {
                if (linkat(AT_FDCWD, fd_path(fd).text, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0)
                    return true;
                *cause = errno;
                if (*cause != EEXIST)
                    return false;
            } else if (lstat(name, &st) != 0 && errno == ENOENT) {
                return rename_over(output, fd, cause);
            }
        } else if (lstat(name, &st) == 0 && still_the_old(*output, st)) {
            return rename_over(output, fd, cause);
        }
        const OutputStanding standing = look_at(*output, &st);
        *cause = EEXIST;
        switch (choose_output(standing)) {
        case choose_refusal: return false;
        case choose_in_place: output->system.in_place_instead = true; return false;
        case choose_temporary: break;
        }
        output->replacing = standing.exists;
        if (!standing.exists)
            continue;
        if (!carry_over(fd, name, st, standing.flags, true)) {
            output->system.in_place_instead = true;
            return false;
        }
        remember_old(output, st);
    }
    return false;
}

}  // namespace

bool files_create_output(Output* output, const Name& out_name, std::FILE* in, OutputFailure* failure)
{
    output->stream = nullptr;
    output->way = output_closed;
    output->replacing = false;
    output->system.cut_fd = -1;
    output->system.cut_fd_is_the_streams = false;
    output->system.unnamed = false;
    output->system.in_place_instead = false;
    failure->code = 0;
    // Writing over the open input would destroy the very file being read,
    // whichever of its names or links the output goes by. What the output
    // name shows now may change before it is opened, so the opened file is
    // what counts.
    struct stat in_st;
    if (fstat(fileno(in), &in_st) != 0)
        return false;
    output->system.input_device = in_st.st_dev;
    output->system.input_inode = in_st.st_ino;
    name_join(&output->name, {piece_of(out_name)});

    struct stat st;
    const OutputStanding standing = look_at(*output, &st);
    switch (choose_output(standing)) {
    case choose_refusal: return false;
    case choose_temporary: {
        bool no_room = false;
        output->stream = create_temporary(output, standing.exists ? &st : nullptr, standing.flags, &no_room);
        // No room for a new file is a full disk: the earlier output's place
        // is offered only when the TIFF fits there (files_retry_in_place).
        if (no_room) {
            output->replacing = standing.exists;
            failure->code = ENOSPC;
            return false;
        }
        break;
    }
    case choose_in_place: break;
    }
    if (!output->stream)
        output->stream = open_in_place(output);
    if (!output->stream)
        return false;
    buffer_output(output->stream);
    return true;
}

OutputFailure files_write_failure(const Output&)
{
    return {static_cast<unsigned long>(errno)};
}

bool files_finish_output(Output* output, OutputFailure* failure)
{
    int cause = 0;
    bool placed;
    if (output->way == output_through_temporary) {
        // All that is buffered is written first, which can fail like any
        // write; the file stays open, for what it may still be given.
        placed = std::fflush(output->stream) == 0;
        if (!placed)
            cause = errno;
        if (placed)
            placed = put_in_place(output, fileno(output->stream), &cause);
        // Nothing is left to write: where the file is in place, closing
        // can fail only where files are kept elsewhere (a network file
        // system reporting a lost write), and the output stands complete.
        SignalsHeld held;
        std::fclose(output->stream);
        stream_closed(output);
    } else {
        // Closing writes what is still buffered, so it can fail like any write.
        placed = std::fclose(output->stream) == 0;
        cause = errno;
        SignalsHeld held;
        stream_closed(output);
    }
    // A failure keeps what is needed to clean up, for the retry.
    if (!placed) {
        failure->code = static_cast<unsigned long>(cause);
        return false;
    }
    SignalsHeld held;
    output->way = output_closed;
    undo_on_signal_nothing();
    forget_cut_fd(output);
    return true;
}

bool files_retry_in_place(Output* output, OutputFailure failure, std::uint64_t tiff_size)
{
    const int cause = static_cast<int>(failure.code);
    const bool no_room = cause == ENOSPC || cause == EDQUOT;
    // What came to stand at the name meanwhile is written as "wb" would,
    // room or not.
    const bool instead = output->system.in_place_instead;
    // A mount point that was not seen as one until the rename (a file bound
    // from the same device) refuses it: EBUSY.
    const bool retry = output->way != output_in_place &&
                       (instead || (output->replacing && (no_room || cause == EBUSY)));
    // Removing the temporary file also gives back the room it took.
    files_discard_output(output);
    if (!retry)
        return false;
    int spare_fd;
    struct stat st;
    std::FILE* f = open_where_it_stands(*output, &spare_fd, &st);
    if (!f)
        return false;
    if (!instead && !room_once_freed(fileno(f), st, tiff_size)) {
        std::fclose(f);
        if (spare_fd >= 0)
            close(spare_fd);
        return false;
    }
    if (!start_in_place(output, f, spare_fd, st))
        return false;
    output->stream = f;
    buffer_output(output->stream);
    return true;
}

void files_discard_output(Output* output)
{
    SignalsHeld held;
    if (output->stream)
        std::fclose(output->stream);
    stream_closed(output);
    const bool by_name = output->way == output_in_place && output->system.cut_fd_is_the_streams;
    leave_nothing_behind();
    if (by_name)
        cut_by_name(*output);
    forget_cut_fd(output);
    output->way = output_closed;
    output->system.unnamed = false;
    output->system.in_place_instead = false;
}
