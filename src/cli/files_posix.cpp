// File handling on POSIX systems.
//
// The output is replaced the way "wb" would replace it, as far as anyone can
// see from outside: same permission bits, owner, group, access control list
// and extended attributes, links written through, a FIFO's reader fed. Where
// nobody can tell the difference (a plain file of the running user's with one
// name, whose all a new file can be given) the new bytes go to a temporary
// file beside it, renamed over it once complete, so a failed or interrupted
// run leaves the earlier output as it was.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif
#if defined(__linux__) && __has_include(<linux/fs.h>)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "console.h"
#include "files.h"

// Inputs and outputs of 2 GiB and more, on 32-bit systems as well.
static_assert(sizeof(off_t) >= 8, "off_t must be 64-bit: build with _FILE_OFFSET_BITS=64");

namespace {

// What the output is, as far as cleaning up goes. Read by the signal
// handler, so it changes only while those signals are blocked.
enum OutputKind { no_output, temporary_output, in_place_output };

volatile std::sig_atomic_t output_kind = no_output;
// The temporary file's name.
Name temporary_path;
// A descriptor of a regular file written in place, kept apart from the
// stream so the file can still be cut after the stream is closed. Where the
// run is at its limit of open files (where "wb" still works) it is the
// stream's own, and once the stream is closed the file is cut by its name,
// if that still leads to the file written.
int in_place_fd = -1;
bool in_place_fd_is_the_streams = false;
dev_t in_place_device;
ino_t in_place_inode;

std::FILE* output_stream = nullptr;
Name output_name;
// What the input is, so that no output opened later can be it.
dev_t input_device;
ino_t input_inode;
// The temporary file replaces an earlier output (rather than making a new one).
bool replacing = false;
// The pixels arrive in chunks of 64 KiB and more, which the stream writes
// straight through but for what its buffer takes first; the C library's
// own, small, costs little copying and no page of its own, and what it
// holds at the end (all of a small image) is written when the output is
// closed.
void buffer_output(std::FILE* f)
{
    std::setvbuf(f, nullptr, _IOFBF, BUFSIZ);
}

// Every signal whose default is to end the process, but for those that
// report a fault of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGSYS, SIGTRAP) and the real-time ones. SIGPIPE and SIGXFSZ are
// ignored instead.
const int ending_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(SIGIO)
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

// Async-signal-safe: called from the signal handler too. Needs nothing it
// has to get first: the name and the descriptor are already in hand.
void leave_nothing_behind()
{
    if (output_kind == temporary_output) {
        unlink(temporary_path.text);
    } else if (output_kind == in_place_output && in_place_fd >= 0) {
        (void)!ftruncate(in_place_fd, 0);
    }
    output_kind = no_output;
}

extern "C" void on_ending_signal(int sig)
{
    leave_nothing_behind();
    // The handler was reset on entry; the signal, blocked until the handler
    // returns, then ends the process as it would have without us (with a
    // core dump where it makes one).
    raise(sig);
}

// Keeps the ending signals out while the cleanup state changes.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : ending_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

char fold(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

bool same_ignoring_ascii_case(const char* entry, Piece name)
{
    std::size_t i = 0;
    for (; entry[i] != '\0' && i < name.size; ++i)
        if (fold(entry[i]) != fold(name.data[i]))
            return false;
    return entry[i] == '\0' && i == name.size;
}

bool same_spelling(const char* entry, Piece name)
{
    return std::strlen(entry) == name.size && std::memcmp(entry, name.data, name.size) == 0;
}

Piece piece_of(const Name& name)
{
    return {name.text, name.size};
}

// What a path names, as far as finding the input goes: a folder, or
// something that can be read as a file (a regular file, a FIFO, a device, a
// link to one); a broken link or nothing at all is neither.
enum PathKind { no_kind, folder_kind, file_kind };

PathKind kind_of(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return no_kind;
    return S_ISDIR(st.st_mode) ? folder_kind : file_kind;
}

// The kind of folder + entry, from the folder's listing where it says
// enough; links and unknown types are looked up. path is scratch.
PathKind kind_of_entry(const dirent* e, const Name& folder, Name* path)
{
#if defined(DT_DIR)
    switch (e->d_type) {
    case DT_DIR: return folder_kind;
    case DT_LNK:
    case DT_UNKNOWN: break;
    default: return file_kind;
    }
#endif
    if (!name_join(path, {piece_of(folder), {e->d_name, std::strlen(e->d_name)}}))
        return no_kind;
    return kind_of(path->text);
}

std::FILE* open_for_reading(const char* path)
{
    return std::fopen(path, "rb");
}

// One component of the input's path, as the argument spells it, and the
// spellings of it to try by name: the component itself, or for a last one
// with no extension typed, its stem with ".TIM" and then with ".tim".
struct Component {
    Piece spellings[2];
    int spelling_count;
    bool last;
};

// Sets *found to folder + the entry that the component names: a spelling
// typed, by name (a folder that may be entered but not listed is no
// obstacle), else of the entries that equal the first spelling but for
// ASCII case, the first in byte order of the kind needed (a folder inside
// the path, a file at its end). The folder is read once, whatever it holds.
bool find_component(const Name& folder, const Component& c, Name* found)
{
    const PathKind wanted = c.last ? file_kind : folder_kind;
    for (int i = 0; i < c.spelling_count; ++i)
        if (name_join(found, {piece_of(folder), c.spellings[i]}) && kind_of(found->text) == wanted)
            return true;

    DIR* d = opendir(folder.size == 0 ? "." : folder.text);
    if (!d)
        return false;
    // The best entry so far, kept in a buffer of its own: the next readdir
    // may reuse the one it returned.
    static Name best;
    static Name scratch;
    bool have_best = false;
    while (const dirent* e = readdir(d)) {
        const char* entry = e->d_name;
        if (!same_ignoring_ascii_case(entry, c.spellings[0]))
            continue;
        if (have_best && std::strcmp(entry, best.text) >= 0)
            continue;
        if (kind_of_entry(e, folder, &scratch) != wanted)
            continue;
        name_join(&best, {{entry, std::strlen(entry)}});
        have_best = true;
    }
    closedir(d);
    return have_best && name_join(found, {piece_of(folder), piece_of(best)});
}

// Finds the input part by part, ignoring ASCII case where the spelling
// typed is not there. typed holds the typed_count spellings of the whole
// name, which differ (if at all) only in the extension of the last part.
std::FILE* open_by_scan(const Name* typed, int typed_count)
{
    // The path found so far, and the one being made of it.
    static Name path;
    static Name next;
    const Name& name = typed[0];
    name_join(&path, {});
    std::size_t pos = 0;
    for (;;) {
        const char* slash = std::strchr(name.text + pos, '/');
        Component c;
        c.last = slash == nullptr;
        const std::size_t end = c.last ? name.size : static_cast<std::size_t>(slash - name.text);
        c.spellings[0] = {name.text + pos, end - pos};
        c.spelling_count = 1;
        if (c.last && typed_count == 2)
            c.spellings[c.spelling_count++] = {typed[1].text + pos, end - pos};
        const Piece part = c.spellings[0];
        const bool dots = part.size == 0 || same_spelling(".", part) || same_spelling("..", part);
        if (dots) {
            if (c.last || !name_join(&path, {piece_of(path), part}))
                return nullptr;
        } else {
            if (!find_component(path, c, &next))
                return nullptr;
            name_join(&path, {piece_of(next)});
        }
        if (c.last)
            return open_for_reading(path.text);
        if (!name_join(&path, {piece_of(path), {"/", 1}}))
            return nullptr;
        pos = end + 1;
    }
}

bool is_input(const struct stat& st)
{
    return st.st_dev == input_device && st.st_ino == input_inode;
}

#if defined(__linux__)
// Names and values of extended attributes, at most 64 KiB each on Linux.
char old_names[65536];
char new_names[65536];
char value[65536];
char new_value[65536];

bool listed(const char* names, ssize_t size, const char* name)
{
    for (const char* a = names; a < names + size; a += std::strlen(a) + 1)
        if (std::strcmp(a, name) == 0)
            return true;
    return false;
}

// Gives the new file exactly the extended attributes of the old one, its
// access control list among them. False when one cannot be given, or taken
// away (a folder's default ACL gives a new file one the old may lack).
bool copy_attributes(const char* old_name, int fd)
{
    const ssize_t old_size = llistxattr(old_name, old_names, sizeof old_names);
    if (old_size < 0 && errno == ENOTSUP)
        return true;  // a file system without them
    const ssize_t new_size = flistxattr(fd, new_names, sizeof new_names);
    if (old_size < 0 || new_size < 0)
        return false;
    for (const char* a = new_names; a < new_names + new_size; a += std::strlen(a) + 1)
        if (!listed(old_names, old_size, a) && fremovexattr(fd, a) != 0)
            return false;
    // File capabilities are copied too: the first write takes them away, as
    // it would have from the old file.
    for (const char* a = old_names; a < old_names + old_size; a += std::strlen(a) + 1) {
        const ssize_t size = lgetxattr(old_name, a, value, sizeof value);
        if (size < 0)
            return false;
        if (fsetxattr(fd, a, value, static_cast<std::size_t>(size), 0) == 0)
            continue;
        // Refused, but perhaps already so (a security label given to every
        // new file).
        if (fgetxattr(fd, a, new_value, sizeof new_value) != size ||
            std::memcmp(value, new_value, static_cast<std::size_t>(size)) != 0)
            return false;
    }
    return true;
}
#else
bool copy_attributes(const char*, int)
{
    return true;
}
#endif

// An old output's flags, where its file system has them.
struct OldFlags {
    bool known;
    int flags;
};

#if defined(FS_IOC_GETFLAGS)
// The flags of the file open at fd, read (FS_IOC_GETFLAGS) or set. The
// request is a number above INT_MAX, which one C library takes as an
// unsigned long and another as an int; the kernel reads the same bits.
int file_flags(int fd, unsigned long request, int* flags)
{
    return ioctl(fd, request, flags);
}

// The old output's own flags (chattr), which a write keeps: no dump, no
// access times and the like. Read before the temporary file is made, so
// that the run never has more files open at once than "wb" would. False
// when they cannot be read, or when the old file may only be appended to or
// not changed at all: no new file may take its place then (nor could one be
// removed after a failure).
bool read_flags(const char* old_name, OldFlags* old)
{
    int old_fd = open(old_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0)
        old_fd = open(old_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0)
        return false;
    old->known = file_flags(old_fd, FS_IOC_GETFLAGS, &old->flags) == 0;
    const int error = errno;
    close(old_fd);
    if (!old->known)
        return error == ENOTTY || error == EOPNOTSUPP;  // a file system without them
    return (old->flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

// Gives the new file the old one's flags. False when they cannot be given.
bool give_flags(int fd, const OldFlags& old)
{
    if (!old.known)
        return true;
    int new_flags = 0;
    if (file_flags(fd, FS_IOC_GETFLAGS, &new_flags) != 0)
        return false;
    const int kept = old.flags & FS_FL_USER_MODIFIABLE;
    if ((new_flags & FS_FL_USER_MODIFIABLE) == kept)
        return true;
    int wanted = (new_flags & ~FS_FL_USER_MODIFIABLE) | kept;
    return file_flags(fd, FS_IOC_SETFLAGS, &wanted) == 0 && file_flags(fd, FS_IOC_GETFLAGS, &new_flags) == 0 &&
           (new_flags & FS_FL_USER_MODIFIABLE) == kept;
}
#else
bool read_flags(const char*, OldFlags* old)
{
    old->known = false;
    return true;
}

bool give_flags(int, const OldFlags&)
{
    return true;
}
#endif

// Gives the new file what writing the old one through "wb" would have left
// of it: owner, group, extended attributes, flags and permission bits. False
// when any of them cannot be given.
bool carry_over(int fd, const char* old_name, const struct stat& old, const OldFlags& old_flags)
{
    const bool root = geteuid() == 0;
    // Root gives the old owner; anyone else has made the file their own, as
    // the old one is. The group may be any the user belongs to.
    if (fchown(fd, root ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0)
        return false;
    if (!copy_attributes(old_name, fd) || !give_flags(fd, old_flags))
        return false;
    // The old bits as they are: writing the new file then drops the set-ID
    // bits that a write by this user drops (set-user-ID, and set-group-ID
    // with group execute, for anyone but root), just as writing the old one
    // would have.
    const mode_t bits = old.st_mode & 07777;
    struct stat now;
    return fchmod(fd, bits) == 0 && fstat(fd, &now) == 0 && (now.st_mode & 07777) == bits;
}

// A file that is a mount point of its own (a file bound there): a rename
// cannot replace it.
bool mounted_on(const char* name, const struct stat& st)
{
#if defined(STATX_ATTR_MOUNT_ROOT) && defined(SYS_statx)
    // Called by number: not every C library has a statx of its own.
    struct statx sx;
    if (syscall(SYS_statx, AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
    (void)name;
#endif
    // Without the kernel's word: a file on another device than its folder.
    // One bound from the same device shows when the rename fails (EBUSY).
    struct stat folder;
    return stat(".", &folder) == 0 && folder.st_dev != st.st_dev;
}

// A fresh file beside the output that takes over all that a "wb" write
// would keep of the old one. Null when the folder takes no new file or not
// all of the old one can be given; the caller then writes in place.
std::FILE* create_temporary(const Name& out_name, const struct stat* old)
{
    // Enough to pass over any number of leftovers a user could run into.
    constexpr int attempts = 1000;
    OldFlags old_flags{};
    if (old && !read_flags(out_name.text, &old_flags))
        return nullptr;
    SignalsHeld held;
    for (int n = 0; n < attempts; ++n) {
        static Name name;
        temporary_output_name(&name, out_name, n);
        // O_EXCL: never opens a file that is already there, link or not.
        const int fd = open(name.text, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        name_join(&temporary_path, {piece_of(name)});
        output_kind = temporary_output;
        std::FILE* f = !old || carry_over(fd, out_name.text, *old, old_flags) ? fdopen(fd, "wb") : nullptr;
        if (!f) {
            close(fd);
            leave_nothing_behind();
            return nullptr;
        }
        replacing = old != nullptr;
        return f;
    }
    return nullptr;
}

// Opens name for writing where it stands, as "wb" does but without cutting
// it yet. Null when it cannot be opened, when it is the input (by whichever
// name or link it was reached), or when it is a regular file and no spare
// descriptor can be had to cut it after a failure.
std::FILE* open_where_it_stands(const char* name, int* keep, struct stat* st)
{
    // Not held: opening a FIFO waits for its reader, and the user must be
    // able to give up on that.
    const int fd = open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    *keep = -1;
    if (fstat(fd, st) != 0 || is_input(*st) ||
        (S_ISREG(st->st_mode) && (*keep = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0 && errno != EMFILE)) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        if (*keep >= 0)
            close(*keep);
    }
    return f;
}

// Cuts the opened output to zero bytes, as "wb" does on opening, and makes
// it the output to clean up after. False, the stream closed, when it cannot
// be cut.
bool start_in_place(std::FILE* f, int keep, const struct stat& st)
{
    SignalsHeld held;
    if (S_ISREG(st.st_mode) && ftruncate(fileno(f), 0) != 0) {
        std::fclose(f);
        if (keep >= 0)
            close(keep);
        return false;
    }
    in_place_fd_is_the_streams = keep < 0 && S_ISREG(st.st_mode);
    in_place_fd = in_place_fd_is_the_streams ? fileno(f) : keep;
    in_place_device = st.st_dev;
    in_place_inode = st.st_ino;
    output_kind = in_place_output;
    return true;
}

std::FILE* open_in_place(const char* name)
{
    int keep;
    struct stat st;
    std::FILE* f = open_where_it_stands(name, &keep, &st);
    return f && start_in_place(f, keep, st) ? f : nullptr;
}

// Whether size bytes fit on the output's file system once the output's own
// blocks are freed (when this is its only name).
bool fits(int fd, const struct stat& st, std::uint64_t size)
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

// A plain file that the running user could delete and re-create with the
// same name and owner, so that a rename over it can look like "wb".
bool replaceable(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && (geteuid() == 0 || st.st_uid == geteuid());
}

void forget_in_place_fd()
{
    if (in_place_fd >= 0 && !in_place_fd_is_the_streams)
        close(in_place_fd);
    in_place_fd = -1;
    in_place_fd_is_the_streams = false;
}

// The output's stream has been closed: a descriptor of the stream's own is
// gone with it.
void output_stream_closed()
{
    if (in_place_fd_is_the_streams)
        in_place_fd = -1;
}

// Cuts the output written in place by its name, the stream that held its
// only descriptor being closed: only when the name still leads to the file
// that was written.
void cut_by_name()
{
    const int fd = open(output_name.text, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == in_place_device && st.st_ino == in_place_inode)
        (void)!ftruncate(fd, 0);
    close(fd);
}

}  // namespace

const PathSeparators files_separators = slash_only;

const bool files_slash_begins_a_switch = false;

void files_start()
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
    // size limit is a write failure like a full disk.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // One call a signal sets the handler and reads what was there before.
    // A signal that whoever started us ignores (nohup, a background job) is
    // given back SIG_IGN at once; the signals are blocked meanwhile, so none
    // can reach the handler in between, and one that came is dropped when
    // SIG_IGN is restored, as it would have been.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : ending_signals)
        sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESETHAND;
    sigset_t before;
    sigprocmask(SIG_BLOCK, &sa.sa_mask, &before);
    for (int sig : ending_signals) {
        struct sigaction old;
        if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
            sigaction(sig, &old, nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

std::FILE* files_open_input(const Name& in_name, const Name* typed, int typed_count)
{
    // With an extension typed, whatever stands at the name typed is the
    // input, readable or not.
    struct stat st;
    if (typed_count == 1 && lstat(typed[0].text, &st) == 0)
        return open_for_reading(typed[0].text);
    for (int i = 0; i < typed_count; ++i)
        if (kind_of(typed[i].text) == file_kind)
            return open_for_reading(typed[i].text);
    if (kind_of(in_name.text) == file_kind)
        return open_for_reading(in_name.text);
    return open_by_scan(typed, typed_count);
}

std::FILE* files_create_output(const Name& out_name, std::FILE* in)
{
    // Writing over the open input would destroy the very file being read,
    // whichever of its names or links the output goes by. What the output
    // name shows now may change before it is opened, so the opened file is
    // what counts.
    struct stat in_st;
    if (fstat(fileno(in), &in_st) != 0)
        return nullptr;
    input_device = in_st.st_dev;
    input_inode = in_st.st_ino;

    name_join(&output_name, {piece_of(out_name)});
    struct stat st;
    const bool exists = lstat(out_name.text, &st) == 0;
    if (exists ? replaceable(st) : errno == ENOENT) {
        // Renaming over the input's own name would take the input away.
        if (exists && is_input(st))
            return nullptr;
        // A file that "wb" could not open is not renamed over either.
        if (exists && faccessat(AT_FDCWD, out_name.text, W_OK, AT_EACCESS) != 0)
            return nullptr;
        if (!exists || !mounted_on(out_name.text, st))
            output_stream = create_temporary(out_name, exists ? &st : nullptr);
    }
    if (!output_stream)
        output_stream = open_in_place(out_name.text);
    if (output_stream)
        buffer_output(output_stream);
    return output_stream;
}

bool files_finish_output()
{
    // Closing writes what is still buffered, so it can fail like any write.
    bool placed = std::fclose(output_stream) == 0;
    output_stream = nullptr;
    SignalsHeld held;
    output_stream_closed();
    if (placed && output_kind == temporary_output)
        placed = std::rename(temporary_path.text, output_name.text) == 0;
    // A failure keeps what is needed to clean up, with errno, for the retry.
    if (placed) {
        output_kind = no_output;
        forget_in_place_fd();
    }
    return placed;
}

std::FILE* files_retry_in_place(std::uint64_t tiff_size)
{
    const int cause = errno;
    const bool no_room = cause == ENOSPC || cause == EDQUOT;
    const bool retry = output_kind == temporary_output && replacing && (no_room || cause == EBUSY);
    // Removing the temporary file also gives back the room it took.
    files_discard_output();
    if (!retry)
        return nullptr;
    int keep;
    struct stat st;
    std::FILE* f = open_where_it_stands(output_name.text, &keep, &st);
    if (!f)
        return nullptr;
    if (!fits(fileno(f), st, tiff_size)) {
        std::fclose(f);
        if (keep >= 0)
            close(keep);
        return nullptr;
    }
    if (!start_in_place(f, keep, st))
        return nullptr;
    output_stream = f;
    buffer_output(output_stream);
    return output_stream;
}

void files_discard_output()
{
    SignalsHeld held;
    if (output_stream)
        std::fclose(output_stream);
    output_stream = nullptr;
    output_stream_closed();
    const bool by_name = output_kind == in_place_output && in_place_fd_is_the_streams;
    leave_nothing_behind();
    if (by_name)
        cut_by_name();
    forget_in_place_fd();
}

// ---------------------------------------------------------------------------
// The console.
//
// Files, pipes and devices get the bytes. A terminal gets names without
// their control characters, which it would take as commands, and the texts
// in its character set: UTF-8, the one every current terminal reads, unless
// the locale says Shift JIS, which gets the bytes, or EUC-JP. A freshly
// installed system has no locale, or "C", and a terminal that reads UTF-8.
// The locale is read from the environment, as the terminal's user set it.

namespace {

bool console_is_terminal = false;
TerminalCharset console_charset = terminal_utf8;

}  // namespace

void console_platform_start()
{
    // The one look at standard output. Set here, the buffering spares the
    // C library a look of its own: lines go out as they end on a terminal,
    // all at once elsewhere.
    const bool terminal = isatty(STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, terminal ? _IOLBF : _IOFBF, BUFSIZ);
    if (!terminal)
        return;
    console_is_terminal = true;
    console_charset = terminal_charset(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

void console_platform_text(const char* text, std::size_t text_size, const char* sjis, std::size_t sjis_size)
{
    if (!console_is_terminal || console_charset == terminal_shift_jis) {
        std::fwrite(sjis, 1, sjis_size, stdout);
    } else if (console_charset == terminal_utf8) {
        std::fwrite(text, 1, text_size, stdout);
    } else {
        const auto* bytes = reinterpret_cast<const unsigned char*>(sjis);
        for (std::size_t i = 0; i < sjis_size;) {
            unsigned char euc[2];
            std::size_t euc_size;
            i += euc_jp_of_shift_jis(bytes + i, sjis_size - i, euc, &euc_size);
            std::fwrite(euc, 1, euc_size, stdout);
        }
    }
}

void console_platform_name(const char* name, std::size_t size)
{
    if (!console_is_terminal) {
        std::fwrite(name, 1, size, stdout);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < size;) {
        const std::size_t n = terminal_character_length(bytes + i, size - i, console_charset);
        if (n == 0) {
            std::fputc('?', stdout);
            ++i;
        } else {
            std::fwrite(bytes + i, 1, n, stdout);
            i += n;
        }
    }
}
