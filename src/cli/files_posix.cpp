// File handling on POSIX systems.
//
// The output is replaced the way "wb" would replace it, as far as anyone can
// see from outside: same permission bits (and owner, when run as root), links
// written through, a FIFO's reader fed. Where nobody can tell the difference
// (a plain file of the running user's with one name) the new bytes go to a
// temporary file beside it, renamed over it once complete, so a failed or
// interrupted run leaves the earlier output as it was.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "console.h"
#include "files.h"

namespace {

// What the output is, as far as cleaning up goes. Read by the interruption
// handler, so it changes only while the interruptions are blocked.
enum OutputKind { no_output, temporary_output, in_place_output };

volatile std::sig_atomic_t output_kind = no_output;
// The temporary file's name (a name in the current folder, so short).
char temporary_path[512];
// A descriptor of the output written in place, kept apart from the stream so
// the file can still be cut after the stream is closed.
int in_place_fd = -1;

std::FILE* output_stream = nullptr;
std::string output_name;
// The pixels arrive in chunks of 64 KiB and more, which the stream writes
// straight through but for what this buffer takes first; small, it costs
// little copying, and what it holds at the end (all of a small image) is
// written when the output is closed.
char output_buffer[4096];

const int interruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: called from the interruption handler too.
void leave_nothing_behind()
{
    if (output_kind == temporary_output) {
        unlink(temporary_path);
    } else if (output_kind == in_place_output && in_place_fd >= 0) {
        struct stat st;
        if (fstat(in_place_fd, &st) == 0 && S_ISREG(st.st_mode))
            (void)!ftruncate(in_place_fd, 0);
    }
    output_kind = no_output;
}

extern "C" void on_interruption(int sig)
{
    leave_nothing_behind();
    // The handler was reset on entry; the signal, blocked until the handler
    // returns, then ends the process as it would have without us.
    raise(sig);
}

// Keeps the interruptions out while the cleanup state changes.
class InterruptionsHeld {
public:
    InterruptionsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : interruptions)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~InterruptionsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

private:
    sigset_t old_;
};

char fold(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

bool same_ignoring_ascii_case(const char* entry, const std::string& name)
{
    std::size_t i = 0;
    for (; entry[i] != '\0' && i < name.size(); ++i)
        if (fold(entry[i]) != fold(name[i]))
            return false;
    return entry[i] == '\0' && i == name.size();
}

bool is_regular(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::FILE* open_for_reading(const std::string& path)
{
    return std::fopen(path.c_str(), "rb");
}

// The entries of folder that equal component but for ASCII case: its exact
// spelling first, then the others in byte order.
std::vector<std::string> case_variants(const std::string& folder, const std::string& component)
{
    std::vector<std::string> found;
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d)
        return found;
    while (const dirent* e = readdir(d))
        if (same_ignoring_ascii_case(e->d_name, component))
            found.emplace_back(e->d_name);
    closedir(d);
    std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
        const bool a_exact = a == component;
        const bool b_exact = b == component;
        return a_exact != b_exact ? a_exact : a < b;
    });
    return found;
}

std::FILE* open_by_scan(const std::string& name)
{
    std::string path;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = name.find('/', pos);
        const bool last = slash == std::string::npos;
        const std::string component = name.substr(pos, last ? std::string::npos : slash - pos);
        if (component.empty() || component == "." || component == "..") {
            if (last)
                return nullptr;
            path += component;
        } else {
            std::string chosen;
            for (const std::string& c : case_variants(path, component))
                if (last ? is_regular(path + c) : is_folder(path + c)) {
                    chosen = c;
                    break;
                }
            if (chosen.empty())
                return nullptr;
            path += chosen;
        }
        if (last)
            return open_for_reading(path);
        path += '/';
        pos = slash + 1;
    }
}

// A fresh file beside the output that takes over the old one's permission
// bits (and, as root, its owner). Null when the folder takes no new file or
// the old bits cannot be given; the caller then writes in place.
std::FILE* create_temporary(const std::string& out_name, const struct stat* old)
{
    // Enough to pass over any number of leftovers a user could run into.
    constexpr int attempts = 1000;
    InterruptionsHeld held;
    for (int n = 0; n < attempts; ++n) {
        const std::string name = temporary_output_name(out_name, n);
        // O_EXCL: never opens a file that is already there, link or not.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        std::memcpy(temporary_path, name.c_str(), name.size() + 1);
        output_kind = temporary_output;
        bool ok = true;
        if (old) {
            const bool root = geteuid() == 0;
            if (root)
                ok = fchown(fd, old->st_uid, old->st_gid) == 0;
            // Writing through "wb" would clear set-user and set-group ID
            // for anyone but root.
            const mode_t keep = root ? 07777 : 01777;
            ok = ok && fchmod(fd, old->st_mode & keep) == 0;
        }
        std::FILE* f = ok ? fdopen(fd, "wb") : nullptr;
        if (!f) {
            close(fd);
            leave_nothing_behind();
            return nullptr;
        }
        return f;
    }
    return nullptr;
}

std::FILE* open_in_place(const std::string& out_name)
{
    // Not held: opening a FIFO waits for its reader, and the user must be
    // able to give up on that.
    std::FILE* f = std::fopen(out_name.c_str(), "wb");
    if (!f)
        return nullptr;
    InterruptionsHeld held;
    in_place_fd = fcntl(fileno(f), F_DUPFD_CLOEXEC, 3);
    output_kind = in_place_output;
    return f;
}

// A plain file that the running user could delete and re-create with the
// same bits, owner and name, so that a rename over it looks like "wb".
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

bool files_lead_byte(unsigned char)
{
    return false;
}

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
    for (int sig : interruptions) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;  // ignored by whoever started us (nohup, a background job): stay so
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_interruption;
        sigemptyset(&sa.sa_mask);
        for (int other : interruptions)
            sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

std::FILE* files_open_input(const std::string& in_name, const std::vector<std::string>& typed)
{
    struct stat st;
    if (lstat(in_name.c_str(), &st) == 0)
        return open_for_reading(in_name);
    for (const std::string& name : typed)
        if (is_regular(name))
            return open_for_reading(name);
    return open_by_scan(in_name);
}

std::FILE* files_create_output(const std::string& out_name, std::FILE* in)
{
    // Writing over the open input would destroy the very file being read,
    // whichever of its names or links the output goes by.
    struct stat in_st;
    struct stat target;
    if (fstat(fileno(in), &in_st) == 0 && stat(out_name.c_str(), &target) == 0 && target.st_dev == in_st.st_dev &&
        target.st_ino == in_st.st_ino)
        return nullptr;

    output_name = out_name;
    struct stat st;
    const bool exists = lstat(out_name.c_str(), &st) == 0;
    if (exists ? replaceable(st) : errno == ENOENT) {
        // A file that "wb" could not open is not renamed over either.
        if (exists && faccessat(AT_FDCWD, out_name.c_str(), W_OK, AT_EACCESS) != 0)
            return nullptr;
        output_stream = create_temporary(out_name, exists ? &st : nullptr);
    }
    if (!output_stream)
        output_stream = open_in_place(out_name);
    if (output_stream)
        std::setvbuf(output_stream, output_buffer, _IOFBF, sizeof output_buffer);
    return output_stream;
}

bool files_finish_output()
{
    // Closing writes what is still buffered, so it can fail like any write.
    const bool closed = std::fclose(output_stream) == 0;
    output_stream = nullptr;
    InterruptionsHeld held;
    const bool placed =
        closed && (output_kind != temporary_output || std::rename(temporary_path, output_name.c_str()) == 0);
    if (!placed)
        leave_nothing_behind();
    output_kind = no_output;
    forget_in_place_fd();
    return placed;
}

void files_discard_output()
{
    InterruptionsHeld held;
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
// their control characters, which it would take as commands; one whose
// locale reads UTF-8 also gets the texts in UTF-8, and of a name only the
// valid UTF-8 of characters it can show. The locale is read from the
// environment, as the terminal's user set it.

namespace {

enum ConsoleForm { console_bytes, console_terminal, console_utf8_terminal };

ConsoleForm console_form = console_bytes;

}  // namespace

void console_platform_start()
{
    if (!isatty(STDOUT_FILENO))
        return;
    const bool utf8 = locale_reads_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    console_form = utf8 ? console_utf8_terminal : console_terminal;
}

void console_platform_text(const char* text, std::size_t text_size, const char* sjis, std::size_t sjis_size)
{
    if (console_form == console_utf8_terminal)
        std::fwrite(text, 1, text_size, stdout);
    else
        std::fwrite(sjis, 1, sjis_size, stdout);
}

void console_platform_name(const char* name, std::size_t size)
{
    if (console_form == console_bytes) {
        std::fwrite(name, 1, size, stdout);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < size;) {
        const std::size_t n = terminal_character_length(bytes + i, size - i, console_form == console_utf8_terminal);
        if (n == 0) {
            std::fputc('?', stdout);
            ++i;
        } else {
            std::fwrite(bytes + i, 1, n, stdout);
            i += n;
        }
    }
}
