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
// stream so the file can still be cut after the stream is closed. Had before
// the file is cut for writing: without it the file is not written at all.
int in_place_fd = -1;

std::FILE* output_stream = nullptr;
Name output_name;
// What the input is, so that no output opened later can be it.
dev_t input_device;
ino_t input_inode;
// The temporary file replaces an earlier output (rather than making a new one).
bool replacing = false;
// The pixels arrive in chunks of 64 KiB and more, which the stream writes
// straight through but for what this buffer takes first; small, it costs
// little copying, and what it holds at the end (all of a small image) is
// written when the output is closed.
char output_buffer[4096];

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

bool is_regular(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* open_for_reading(const char* path)
{
    return std::fopen(path, "rb");
}

// Sets *variant to the smallest entry of folder (a path ending in '/', or
// empty for the current folder) that equals component but for ASCII case and
// is not its exact spelling: of all of them when first, else of those after
// *variant in byte order. False when there is none.
bool next_variant(const Name& folder, Piece component, bool first, Name* variant)
{
    DIR* d = opendir(folder.size == 0 ? "." : folder.text);
    if (!d)
        return false;
    // Kept in a buffer of its own: the next readdir may reuse the entry.
    static Name best;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        const char* entry = e->d_name;
        if (!same_ignoring_ascii_case(entry, component) || same_spelling(entry, component))
            continue;
        if (!first && std::strcmp(entry, variant->text) <= 0)
            continue;
        if (found && std::strcmp(entry, best.text) >= 0)
            continue;
        name_join(&best, {{entry, std::strlen(entry)}});
        found = true;
    }
    closedir(d);
    if (found)
        name_join(variant, {piece_of(best)});
    return found;
}

// Whether folder + entry is of the kind the path needs there: a regular
// file at its end, a folder inside it. Sets *path to it.
bool of_kind(Name* path, const Name& folder, Piece entry, bool last)
{
    return name_join(path, {piece_of(folder), entry}) && (last ? is_regular(path->text) : is_folder(path->text));
}

std::FILE* open_by_scan(const Name& name)
{
    // The path found so far, the one being tried, and the last spelling
    // tried of the current component.
    static Name path;
    static Name trying;
    static Name variant;
    name_join(&path, {});
    std::size_t pos = 0;
    for (;;) {
        const char* slash = std::strchr(name.text + pos, '/');
        const bool last = slash == nullptr;
        const std::size_t end = last ? name.size : static_cast<std::size_t>(slash - name.text);
        const Piece component = {name.text + pos, end - pos};
        const bool dots = component.size == 0 || same_spelling(".", component) || same_spelling("..", component);
        if (dots) {
            if (last || !name_join(&path, {piece_of(path), component}))
                return nullptr;
        } else {
            // The exact spelling first, then the others in byte order.
            bool chosen = of_kind(&trying, path, component, last);
            for (bool first = true; !chosen; first = false) {
                if (!next_variant(path, component, first, &variant))
                    return nullptr;
                chosen = of_kind(&trying, path, piece_of(variant), last);
            }
            name_join(&path, {piece_of(trying)});
        }
        if (last)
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

#if defined(FS_IOC_GETFLAGS)
// The flags of the file open at fd, read (FS_IOC_GETFLAGS) or set. The
// request is a number above INT_MAX, which one C library takes as an
// unsigned long and another as an int; the kernel reads the same bits.
int file_flags(int fd, unsigned long request, int* flags)
{
    return ioctl(fd, request, flags);
}

// Gives the new file the old one's own flags (chattr), which a write keeps:
// no dump, no access times and the like. False when they cannot be given,
// or when the old file may only be appended to or not changed at all: no
// new file may take its place then (nor could one be removed after a
// failure).
bool copy_flags(const char* old_name, int fd)
{
    int old_fd = open(old_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0)
        old_fd = open(old_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0)
        return false;
    int old_flags = 0;
    const bool known = file_flags(old_fd, FS_IOC_GETFLAGS, &old_flags) == 0;
    const int error = errno;
    close(old_fd);
    if (!known)
        return error == ENOTTY || error == EOPNOTSUPP;  // a file system without them
    if (old_flags & (FS_APPEND_FL | FS_IMMUTABLE_FL))
        return false;
    int new_flags = 0;
    if (file_flags(fd, FS_IOC_GETFLAGS, &new_flags) != 0)
        return false;
    const int kept = old_flags & FS_FL_USER_MODIFIABLE;
    if ((new_flags & FS_FL_USER_MODIFIABLE) == kept)
        return true;
    int wanted = (new_flags & ~FS_FL_USER_MODIFIABLE) | kept;
    return file_flags(fd, FS_IOC_SETFLAGS, &wanted) == 0 && file_flags(fd, FS_IOC_GETFLAGS, &new_flags) == 0 &&
           (new_flags & FS_FL_USER_MODIFIABLE) == kept;
}
#else
bool copy_flags(const char*, int)
{
    return true;
}
#endif

// Gives the new file what writing the old one through "wb" would have left
// of it: owner, group, extended attributes, flags and permission bits. False
// when any of them cannot be given.
bool carry_over(int fd, const char* old_name, const struct stat& old)
{
    const bool root = geteuid() == 0;
    // Root gives the old owner; anyone else has made the file their own, as
    // the old one is. The group may be any the user belongs to.
    if (fchown(fd, root ? old.st_uid : static_cast<uid_t>(-1), old.st_gid) != 0)
        return false;
    if (!copy_attributes(old_name, fd) || !copy_flags(old_name, fd))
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
        std::FILE* f = !old || carry_over(fd, out_name.text, *old) ? fdopen(fd, "wb") : nullptr;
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
        (S_ISREG(st->st_mode) && (*keep = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0)) {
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
    in_place_fd = keep;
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
    if (in_place_fd >= 0)
        close(in_place_fd);
    in_place_fd = -1;
}

}  // namespace

const PathSeparators files_separators = slash_only;

const bool files_slash_begins_a_switch = false;

void files_start()
{
    // A closed descriptor 0-2 would be handed to the first file opened, and
    // console text could end up in it.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) < 0)
            break;
    // A console that cannot be written must not end the run, and a file
    // size limit is a write failure like a full disk.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : ending_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;  // ignored by whoever started us (nohup, a background job): stay so
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_ending_signal;
        sigemptyset(&sa.sa_mask);
        for (int other : ending_signals)
            sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

std::FILE* files_open_input(const Name& in_name, const Name* typed, int typed_count)
{
    struct stat st;
    if (lstat(in_name.text, &st) == 0)
        return open_for_reading(in_name.text);
    for (int i = 0; i < typed_count; ++i)
        if (is_regular(typed[i].text))
            return open_for_reading(typed[i].text);
    return open_by_scan(in_name);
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
        std::setvbuf(output_stream, output_buffer, _IOFBF, sizeof output_buffer);
    return output_stream;
}

bool files_finish_output()
{
    // Closing writes what is still buffered, so it can fail like any write.
    bool placed = std::fclose(output_stream) == 0;
    output_stream = nullptr;
    SignalsHeld held;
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
    std::setvbuf(output_stream, output_buffer, _IOFBF, sizeof output_buffer);
    return output_stream;
}

void files_discard_output()
{
    SignalsHeld held;
    if (output_stream)
        std::fclose(output_stream);
    output_stream = nullptr;
    leave_nothing_behind();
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
    if (!isatty(STDOUT_FILENO))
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
