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
// removed by the ending signals' handler; a new output gets its name from
// it by a link, which never replaces what another run or user put there.
// Its temporary names are drawn at random, so that no name planted
// beforehand can stop a run.
//
// What stands at the name is judged again when the complete file is to take
// it, and looked at once more wherever it moved while being judged. A file
// written where it stands is written by one run at a time.
//
// The whole of it is files_write_output; what it keeps is one Output, its
// local, and the little the ending signals' handler needs (signals.cpp).
//
// Files are opened with openat here and in carry_over.cpp: one C library's
// open follows an O_CLOEXEC open with a call setting the flag once more,
// for kernels older than the flag; its openat does not.
#include "platform/output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/posix/carry_over.h"
#include "platform/posix/output_choice.h"
#include "platform/posix/signals.h"
#include "text/paths.h"

// Inputs and outputs of 2 GiB and more, on 32-bit systems as well.
static_assert(sizeof(off_t) >= 8, "off_t must be 64-bit: build with _FILE_OFFSET_BITS=64");

namespace {

// How the output is being written.
enum OutputWay {
    output_closed,             // nothing of the run's is open or to undo
    output_through_temporary,  // to a new file, which takes the name once complete
    output_in_place,           // where it stands, cut to zero bytes first
};

// All that the run keeps of its output, from its creation to its place.
struct Output {
    const Name* name;  // as the driver gave it
    // What the input is, so that no output opened later can be it.
    dev_t input_device;
    ino_t input_inode;
    std::FILE* stream;
    OutputWay way;
    // The new file is to take the place of an earlier output: what that was
    // when the new file was last given all of it.
    bool replacing;
    dev_t earlier_device;
    ino_t earlier_inode;
    struct timespec earlier_changed;
    // The new file has no name (until it is complete and linked).
    bool unnamed;
    // The named temporary file's name, or the one the unnamed file is linked
    // at to be renamed over the earlier output.
    Name temporary;
    // What stood at the name when the complete file was to take it is to be
    // written in place instead, as "wb" would write it.
    bool in_place_instead;
    // A descriptor of a regular file written in place, kept apart from the
    // stream so the file can still be cut after the stream is closed. At the
    // limit of open files (where "wb" still works) it is the stream's own,
    // and once the stream is closed the file is cut by its name, if that
    // still leads to the file written.
    int cut_fd;
    bool cut_fd_is_the_streams;
    dev_t in_place_device;
    ino_t in_place_inode;
    // Who runs the program, asked once.
    RunningUser user;
};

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
    return st.st_dev == output.input_device && st.st_ino == output.input_inode;
}

bool in_sticky_folder()
{
    struct stat folder;
    return stat(".", &folder) != 0 || (folder.st_mode & S_ISVTX) != 0;
}

}  // namespace

// What stands at the output name, asked of the system only as far as the
// choice needs: in the order the answers matter.
uid_t running_user(RunningUser* user)
{
    if (!user->known) {
        user->id = geteuid();
        user->known = true;
    }
    return user->id;
}

OutputStanding look_at_output(const char* name, dev_t input_device, ino_t input_inode, RunningUser* user,
                              struct stat* st)
{
    OutputStanding s{};
    MountRoot mount;
    s.exists = look_at_name(name, st, &mount);
    s.free = !s.exists && errno == ENOENT;
    if (!s.exists)
        return s;
    s.plain = S_ISREG(st->st_mode) && st->st_nlink == 1;
    // Root may take any file's place but for another user's in a sticky
    // folder (/tmp), which the system may keep even root from opening
    // (fs.protected_regular): that one is opened where it stands, as "wb"
    // opens it, and the system says.
    const uid_t euid = running_user(user);
    s.ours = st->st_uid == euid || (euid == 0 && !in_sticky_folder());
    if (!s.plain || !s.ours)
        return s;
    s.is_input = st->st_dev == input_device && st->st_ino == input_inode;
    if (s.is_input)
        return s;
    s.writable = faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
    s.vanished = !s.writable && errno == ENOENT;
    if (!s.writable)
        return s;
    s.mount_point = is_mount_point(mount, *st);
    if (s.mount_point)
        return s;
    s.flags = read_flags(name);
    s.vanished = !s.flags.readable && errno == ENOENT;
    return s;
}

namespace {

// Whether the name still leads where a look found it: to the same file, or
// still to nothing (or still to what cannot be looked at).
bool stands_still(const char* name, const OutputStanding& standing, const struct stat& st)
{
    struct stat now;
    if (lstat(name, &now) != 0)
        return !standing.exists && (errno == ENOENT) == standing.free;
    return standing.exists && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Whether what stood at the name moved while the new file was being given
// all of it, so that giving it failed: a call about it answered "no such
// file", or the name now leads elsewhere.
bool moved_while_given(const char* name, const OutputStanding& standing, const struct stat& st)
{
    return errno == ENOENT || !stands_still(name, standing, st);
}

// What stands at the output name, and how to write it. A judgement that
// would not take the name (in place, or refused) is made again while what
// was judged moved meanwhile (another run's rename, a name removed): the
// answers about one file may have come from two.
//
// A file system that keeps answering "no such file" about a name it shows
// is one whose view of the name lags behind a rename (FUSE and NFS keep
// names for a while): it is given time, a millisecond more at each look up
// to 20, about 1.8 seconds in all, which is longer than they keep one.
OutputChoice look_at(Output* output, OutputStanding* standing, struct stat* st)
{
    OutputChoice choice = choose_refusal;
    for (int look = 0; look < output_tries; ++look) {
        *standing = look_at_output(output->name->text, output->input_device, output->input_inode, &output->user, st);
        choice = choose_output(*standing);
        if (choice == choose_temporary || (!standing->vanished && stands_still(output->name->text, *standing, *st)))
            break;
        if (standing->vanished) {
            const struct timespec pause{0, (look < 20 ? look + 1 : 20) * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    return choice;
}

// Random bytes for a temporary name, from the system's own source: false
// when it gives none.
bool draw_suffix(TemporarySuffix* suffix)
{
#if defined(__linux__) && defined(SYS_getrandom)
    if (syscall(SYS_getrandom, suffix->random, sizeof suffix->random, 0) ==
        static_cast<long>(sizeof suffix->random))
        return true;
#endif
    const int fd = openat(AT_FDCWD, "/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool drawn = read(fd, suffix->random, sizeof suffix->random) == static_cast<ssize_t>(sizeof suffix->random);
    close(fd);
    return drawn;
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
    const int fd = openat(AT_FDCWD, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, temporary_mode(old));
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
    make_temporary(&output->temporary, *output->name, draw_suffix, [&](const Name& name) {
        // O_EXCL: never opens a file that is already there, link or not.
        fd = openat(AT_FDCWD, name.text, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, temporary_mode(old));
        if (fd >= 0) {
            undo_on_signal_temporary(name.text);
            return temporary_made;
        }
        error = errno;
        return error == EEXIST ? temporary_name_taken : temporary_failed;
    });
    // No random bytes to be had: why the system gave none.
    if (fd < 0 && error == 0)
        error = errno;
    errno = error;
    return fd;
}

// What the earlier output was when it was last given to the new file.
void remember_earlier(Output* output, const struct stat& st)
{
    output->earlier_device = st.st_dev;
    output->earlier_inode = st.st_ino;
    output->earlier_changed = st.st_ctim;
}

// Why a new file beside the output could not be made.
enum TemporaryRefusal {
    temporary_no_room,     // no blocks or inodes, a quota: judged as a full disk
    temporary_names_taken,  // every name drawn was there: the output cannot be created
    temporary_not_given,   // not all of the old one could be given: written in place
};

// A fresh file beside the output that takes over all that a "wb" write
// would keep of the old one (old, when there is one). Null, *refusal
// saying why, when it cannot be made or not all of the old one given.
std::FILE* create_temporary(Output* output, const struct stat* old, const OldFlags& old_flags,
                            TemporaryRefusal* refusal)
{
    int fd = create_unnamed(old);
    output->unnamed = fd >= 0;
    if (fd < 0 && errno == EOPNOTSUPP)
        fd = create_named(output, old);
    if (fd < 0) {
        *refusal = errno == ENOSPC || errno == EDQUOT ? temporary_no_room
                   : errno == EEXIST                  ? temporary_names_taken
                                                      : temporary_not_given;
        return nullptr;
    }
    output->way = output_through_temporary;
    std::FILE* f = !old || carry_over(fd, output->name->text, *old, old_flags, running_user(&output->user) == 0, false) ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        SignalsHeld held;
        close(fd);
        leave_nothing_behind();
        output->way = output_closed;
        output->unnamed = false;
        *refusal = temporary_not_given;
        return nullptr;
    }
    output->replacing = old != nullptr;
    if (old)
        remember_earlier(output, *old);
    return f;
}

// How long a run waits for another that writes the same file where it
// stands: a TIFF of a few MiB takes it milliseconds, one of 4 GiB seconds.
// Past that the run goes on without its turn, as "wb" never waits.
constexpr long turn_wait_ms = 10000;

// Runs that write one file where it stands take turns, so that it holds the
// whole TIFF of the last, not the start of one and the end of another: the
// file is locked for writing (an open file description's lock, which every
// descriptor of it shares and the last one's closing lets go; flock where
// the kernel has none). Other programs' reads are not kept out. Where the
// file system has no locks, the run goes on without.
// True when it had to wait for another run.
bool take_turn(int fd)
{
    struct flock whole;
    std::memset(&whole, 0, sizeof whole);
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    bool by_flock = false;
    long waited_ms = 0;
    for (long wait_ms = 1;;) {
        int locked;
#if defined(F_OFD_SETLK)
        if (!by_flock) {
            locked = fcntl(fd, F_OFD_SETLK, &whole);
            if (locked != 0 && errno == EINVAL) {
                by_flock = true;
                continue;
            }
        } else
#endif
        {
            by_flock = true;
            locked = flock(fd, LOCK_EX | LOCK_NB);
        }
        if (locked == 0)
            return waited_ms > 0;
        const bool taken = errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK || errno == EINTR;
        if (!taken || waited_ms >= turn_wait_ms)
            return waited_ms > 0;
        const struct timespec pause{0, wait_ms * 1000000};
        nanosleep(&pause, nullptr);
        waited_ms += wait_ms;
        wait_ms = wait_ms < 32 ? wait_ms * 2 : 32;
    }
}

// Opens the output for writing where it stands, as "wb" does but without
// cutting it yet. Null when it cannot be opened, when it is the input (by
// whichever name or link it was reached), or when it is a regular file and
// no spare descriptor can be had to cut it after a failure where one could.
// *spare_fd is that descriptor, or -1 when the stream's must serve.
std::FILE* open_where_it_stands(const Output& output, int* spare_fd, struct stat* st)
{
    catch_ending_signals();
    for (int attempt = 0;; ++attempt) {
        // Not held: opening a FIFO waits for its reader, and the user must be
        // able to give up on that.
        const int fd = openat(AT_FDCWD, output.name->text, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0)
            return nullptr;
        *spare_fd = -1;
        if (fstat(fd, st) != 0 || is_input(output, *st) ||
            (S_ISREG(st->st_mode) && (*spare_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0 && errno != EMFILE)) {
            close(fd);
            return nullptr;
        }
        // Its turn before it is cut: another run may be writing it. One that
        // put a new file at the name meanwhile leaves this one nameless: the
        // name is opened again, to write what now stands there.
        struct stat now;
        const bool moved = S_ISREG(st->st_mode) && take_turn(fd) &&
                           (stat(output.name->text, &now) != 0 || now.st_dev != st->st_dev || now.st_ino != st->st_ino);
        if (moved && attempt + 1 < output_tries) {
            close(fd);
            if (*spare_fd >= 0)
                close(*spare_fd);
            continue;
        }
        std::FILE* f = fdopen(fd, "wb");
        if (!f) {
            close(fd);
            if (*spare_fd >= 0)
                close(*spare_fd);
        }
        return f;
    }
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
    output->cut_fd_is_the_streams = spare_fd < 0 && S_ISREG(st.st_mode);
    output->cut_fd = output->cut_fd_is_the_streams ? fileno(f) : spare_fd;
    output->in_place_device = st.st_dev;
    output->in_place_inode = st.st_ino;
    output->way = output_in_place;
    undo_on_signal_in_place(output->cut_fd);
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
bool room_once_freed(int fd, const struct stat& st, std::uint64_t size, bool root)
{
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0)
        return false;
    const std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    std::uint64_t room = static_cast<std::uint64_t>(root ? fs.f_bfree : fs.f_bavail) * block;
    if (S_ISREG(st.st_mode) && st.st_nlink == 1)
        room += static_cast<std::uint64_t>(st.st_blocks) * 512;
    return room / block >= (size + block - 1) / block;
}

// Lets go of the file written in place, and of its turn with it.
void forget_cut_fd(Output* output)
{
    if (output->cut_fd >= 0 && !output->cut_fd_is_the_streams)
        close(output->cut_fd);
    output->cut_fd = -1;
    output->cut_fd_is_the_streams = false;
}

// The output's stream has been closed: a descriptor of the stream's own is
// gone with it. Called with the signals held.
void stream_closed(Output* output)
{
    output->stream = nullptr;
    if (output->cut_fd_is_the_streams) {
        output->cut_fd = -1;
        if (undo_on_signal_is_in_place())
            undo_on_signal_in_place(-1);
    }
}

// Cuts the output written in place by its name, the stream that held its
// only descriptor being closed: only when the name still leads to the file
// that was written.
void cut_by_name(const Output& output)
{
    const int fd = openat(AT_FDCWD, output.name->text, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == output.in_place_device &&
        st.st_ino == output.in_place_inode)
        (void)!ftruncate(fd, 0);
    close(fd);
}

// Whether the earlier output still stands at the name as it was when the
// new file was given all of it: the same file, with one name, changed in
// nothing since (its bits, owner or attributes would change its ctime).
bool still_the_earlier(const Output& output, const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == output.earlier_device &&
           st.st_ino == output.earlier_inode && st.st_ctim.tv_sec == output.earlier_changed.tv_sec &&
           st.st_ctim.tv_nsec == output.earlier_changed.tv_nsec;
}

// Where a rename over an existing file writes the new file's data out
// before it returns (ext4, unless mounted noauto_da_alloc), that writing is
// started now, so that most of the wait falls while the file has no name
// and a SIGKILL in it leaves nothing. Elsewhere nothing is asked: no run
// pays a write-out the system would not do.
void start_writing_out(int fd)
{
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    constexpr long ext_magic = 0xEF53;
    struct statfs fs;
    if (fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == ext_magic)
        (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

// Puts the complete new file in the earlier output's place, by one rename:
// the file with no name, open at fd, linked at a temporary name first, or
// the named temporary file. Every signal that can be held is held from the
// link to the rename, so that nothing but SIGKILL, in that moment, can
// leave the temporary name behind. False, *cause saying why, with nothing
// left at a temporary name that the run made now.
bool rename_over(Output* output, int fd, int* cause)
{
    if (fd >= 0)
        start_writing_out(fd);
    SignalsHeld held(held_all);
    *cause = EEXIST;
    if (output->unnamed) {
        const FdPath from = fd_path(fd);
        const bool linked = make_temporary(&output->temporary, *output->name, draw_suffix, [&](const Name& name) {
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
    if (std::rename(output->temporary.text, output->name->text) == 0) {
        output->unnamed = false;
        undo_on_signal_nothing();
        return true;
    }
    *cause = errno;
    if (output->unnamed)
        unlink(output->temporary.text);
    return false;
}

#if defined(__linux__) && !defined(RENAME_NOREPLACE)
#define RENAME_NOREPLACE (1 << 0)
#endif

// What became of giving a new output its name.
enum Naming { named, name_taken, naming_failed };

// Gives the complete named temporary file the output's name only if that
// is free: a link never replaces, and the temporary name goes once the
// output has its own. Where the file system has no links, a rename that
// does not replace, and where it has neither, a plain rename once the name
// is seen free.
Naming name_if_free(Output* output, int* cause)
{
    const char* from = output->temporary.text;
    const char* to = output->name->text;
    if (link(from, to) == 0) {
        SignalsHeld held;
        unlink(from);
        undo_on_signal_nothing();
        return named;
    }
    *cause = errno;
    if (*cause == EEXIST)
        return name_taken;
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        SignalsHeld held;
        undo_on_signal_nothing();
        return named;
    }
    *cause = errno;
    if (*cause == EEXIST)
        return name_taken;
#endif
    struct stat st;
    if (lstat(to, &st) == 0)
        return name_taken;
    if (errno != ENOENT) {
        *cause = errno;
        return naming_failed;
    }
    return rename_over(output, -1, cause) ? named : naming_failed;
}

// Gives the complete new file, open at fd, the output's name. With nothing
// standing there it takes it, only if it is still free: the file with no
// name linked straight at it, a named one linked or renamed there without
// replacing. Whatever stands there by then, but the earlier output as it
// was, is judged as the run judged what it found at first (it may have
// been planted or changed since): a plain file of the user's is replaced,
// once the new file has all of it that "wb" keeps; anything else is for
// writing in place (output->in_place_instead), or refused. What moves
// while it is judged or given over is looked at again. False, *cause
// saying why, when the new file is not in place.
bool put_in_place(Output* output, int fd, int* cause)
{
    const char* name = output->name->text;
    *cause = EEXIST;
    for (int attempt = 0; attempt < output_tries; ++attempt) {
        struct stat st;
        if (!output->replacing) {
            if (output->unnamed) {
                if (linkat(AT_FDCWD, fd_path(fd).text, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0)
                    return true;
                *cause = errno;
                if (*cause != EEXIST)
                    return false;
            } else {
                switch (name_if_free(output, cause)) {
                case named: return true;
                case naming_failed: return false;
                case name_taken: break;
                }
            }
        } else if (lstat(name, &st) == 0 && still_the_earlier(*output, st)) {
            return rename_over(output, fd, cause);
        }
        OutputStanding standing;
        const OutputChoice choice = look_at(output, &standing, &st);
        *cause = EEXIST;
        switch (choice) {
        case choose_refusal: return false;
        case choose_in_place: output->in_place_instead = true; return false;
        case choose_temporary: break;
        }
        output->replacing = standing.exists;
        if (!standing.exists)
            continue;
        if (!carry_over(fd, name, st, standing.flags, running_user(&output->user) == 0, true)) {
            // Replaced or removed while it was being given over: another
            // look, never a write into what another run has put there.
            if (moved_while_given(name, standing, st))
                continue;
            output->in_place_instead = true;
            return false;
        }
        remember_earlier(output, st);
    }
    return false;
}

// Creates the output for writing into output->stream: through a new file
// or in place, as what stands at the name says. False, touching nothing,
// when the output cannot be opened or would be the input itself; *cause
// then says why (ENOSPC: no room for a new file beside an earlier output).
bool create_output(Output* output, int* cause)
{
    *cause = 0;
    for (int look = 0; look < output_tries && !output->stream; ++look) {
        struct stat st;
        OutputStanding standing;
        const OutputChoice choice = look_at(output, &standing, &st);
        if (choice == choose_refusal)
            return false;
        if (choice == choose_in_place)
            break;
        TemporaryRefusal refusal = temporary_not_given;
        output->stream = create_temporary(output, standing.exists ? &st : nullptr, standing.flags, &refusal);
        if (output->stream)
            break;
        // No room for a new file is a full disk: the earlier output's place
        // is offered only when the TIFF fits there (retry_in_place). Names
        // all taken are no reason to write in place without a word.
        if (refusal == temporary_no_room) {
            output->replacing = standing.exists;
            *cause = ENOSPC;
            return false;
        }
        if (refusal == temporary_names_taken) {
            *cause = EEXIST;
            return false;
        }
        // Not all of the earlier output could be given: written in place,
        // unless it was another run's rename or a removal that took it
        // away meanwhile, which is looked at again.
        if (!standing.exists || !moved_while_given(output->name->text, standing, st))
            break;
    }
    if (!output->stream)
        output->stream = open_in_place(output);
    if (!output->stream)
        return false;
    buffer_output(output->stream);
    return true;
}

// Closes the output and leaves nothing half-written: the temporary file is
// removed, an output written in place is cut to zero bytes.
void discard_output(Output* output)
{
    SignalsHeld held;
    if (output->stream)
        std::fclose(output->stream);
    stream_closed(output);
    const bool by_name = output->way == output_in_place && output->cut_fd_is_the_streams;
    leave_nothing_behind();
    if (by_name)
        cut_by_name(*output);
    forget_cut_fd(output);
    output->way = output_closed;
    output->unnamed = false;
    output->in_place_instead = false;
}

// Closes the complete output and puts it in place. False, *cause saying
// why, when closing or placing failed; what is needed to clean up is kept.
bool finish_output(Output* output, int* cause)
{
    bool placed;
    if (output->way == output_through_temporary) {
        // All that is buffered is written first, which can fail like any
        // write; the file stays open, for what it may still be given.
        placed = std::fflush(output->stream) == 0;
        if (!placed)
            *cause = errno;
        if (placed)
            placed = put_in_place(output, fileno(output->stream), cause);
        // Nothing is left to write: where the file is in place, closing
        // can fail only where files are kept elsewhere (a network file
        // system reporting a lost write), and the output stands complete.
        SignalsHeld held;
        std::fclose(output->stream);
        stream_closed(output);
    } else {
        // Closing writes what is still buffered, so it can fail like any write.
        placed = std::fclose(output->stream) == 0;
        *cause = errno;
        SignalsHeld held;
        stream_closed(output);
    }
    if (!placed)
        return false;
    SignalsHeld held;
    output->way = output_closed;
    undo_on_signal_nothing();
    forget_cut_fd(output);
    return true;
}

// After creating, writing or placing the output failed for cause: where
// the new file found no room, or the earlier output could not be replaced
// because it is a mount point, and the TIFF fits once the earlier output's
// own space is freed, the new file is removed and the earlier output opened
// in place and cut to zero; and where what came to stand at the name is to
// be written in place, as "wb" would, room or not. True then, the input
// back at its first pixel for the whole TIFF to be written again; false
// with the output discarded.
bool retry_in_place(Output* output, int cause, OutputWriter& writer)
{
    const bool no_room = cause == ENOSPC || cause == EDQUOT;
    const bool instead = output->in_place_instead;
    // A mount point that was not seen as one until the rename (a file bound
    // from the same device) refuses it: EBUSY.
    const bool retry = output->way != output_in_place &&
                       (instead || (output->replacing && (no_room || cause == EBUSY)));
    // Removing the new file also gives back the room it took.
    discard_output(output);
    if (!retry)
        return false;
    int spare_fd;
    struct stat st;
    std::FILE* f = open_where_it_stands(*output, &spare_fd, &st);
    if (!f)
        return false;
    // The TIFF's size only where the room must be judged.
    std::uint64_t size = 0;
    const bool ready = instead ? writer.start_again()
                               : writer.size(&size) && room_once_freed(fileno(f), st, size, running_user(&output->user) == 0);
    if (!ready) {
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

}  // namespace

OutputOutcome files_write_output(const Name& out_name, std::FILE* in, OutputWriter& writer)
{
    // Field by field: the temporary name's buffer is written before it is
    // read, and a page of it left untouched is one the run never faults in.
    Output output;
    output.name = &out_name;
    output.stream = nullptr;
    output.way = output_closed;
    output.replacing = false;
    output.unnamed = false;
    output.in_place_instead = false;
    output.cut_fd = -1;
    output.cut_fd_is_the_streams = false;
    output.user.known = false;
    // Writing over the open input would destroy the very file being read,
    // whichever of its names or links the output goes by. What the output
    // name shows now may change before it is opened, so the opened file is
    // what counts.
    struct stat in_st;
    if (fstat(fileno(in), &in_st) != 0)
        return output_cannot_create;
    output.input_device = in_st.st_dev;
    output.input_inode = in_st.st_ino;

    int cause = 0;
    if (!create_output(&output, &cause) && !retry_in_place(&output, cause, writer))
        return output_cannot_create;
    for (;;) {
        const OutputWriter::Written written = writer.write(output.stream);
        if (written == OutputWriter::output_unwritable)
            cause = errno;
        if (written == OutputWriter::input_unreadable) {
            discard_output(&output);
            return output_input_unreadable;
        }
        if (written == OutputWriter::written && finish_output(&output, &cause))
            return output_done;
        if (!retry_in_place(&output, cause, writer))
            return output_cannot_create;
    }
}
