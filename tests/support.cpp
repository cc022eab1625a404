// Shared test helpers; the parts that need the platform come in a POSIX and
// a Windows version.
#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/ending_signals.h"

// The tests make and read files of 4 GiB and more.
static_assert(sizeof(off_t) >= 8, "off_t must be 64-bit: build with _FILE_OFFSET_BITS=64");
#endif

// Turns byte vectors into streams and back, makes scratch folders, runs programs while collecting
// what they print and how they end, and builds the console texts to compare with. On POSIX,
// run_program is a Process constructed and waited for at once; a test that must act in the middle
// of a run holds the Process itself. On Windows, run_program does the whole run in one function
// and takes paths as UTF-8, which wide turns into UTF-16 for the system. Set-up that fails in the
// test's own process mostly throws std::runtime_error, while a forked child can report only
// through its exit status.
std::FILE* stream_of(const Bytes& bytes)
{
    std::FILE* f = scratch_stream();
    // An empty vector may have a null data(), so nothing is written for it and the stream simply
    // stays empty.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Besides going back to the start, this is the positioning call that C requires between
    // writing and reading one stream.
    std::rewind(f);
    return f;
}

// Reads from the start whatever the current position, and leaves the stream open, standing at its
// end.
Bytes stream_contents(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    Bytes b;
    unsigned char buf[65536];
    std::size_t n;
    // A read error ends the loop just as the end of the file does, giving the bytes read so far.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    return b;
}

ScratchDir::~ScratchDir()
{
    // Taking errors here keeps the destructor from throwing. The walk yields a folder before it
    // opens it, so the owner bits added to that folder let the next increment enter it; that
    // increment also overwrites ec, so one failed change of permissions does not end the walk.
    std::error_code ec;
    // Make everything removable again (tests take permissions away).
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// Lists one level only, sorted, because the system gives names in no fixed order and tests compare
// whole lists. A folder that cannot be opened throws on POSIX and gives an empty list on Windows.
Names entries_of(const std::string& folder)
{
    Names names;
#ifdef _WIN32
    // In UTF-8, as the program holds them.
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(wide(folder + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        // FindFirstFileW has already filled in the first entry, so the body runs before the next
        // one is asked for.
        do {
            const std::string name = utf8(found.cFileName);
            // directory_iterator leaves these two out by itself; skipping them here makes both
            // platforms give the same list.
            if (name != "." && name != "..")
                names.push_back(name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
#else
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
#endif
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ScratchDir::entries() const
{
    return entries_of(path_);
}

#ifdef _WIN32

// Decodes UTF-8 by hand. A text that ends inside a sequence makes at() throw std::out_of_range,
// and a continuation byte where a character should begin throws std::runtime_error.
std::wstring wide(const std::string& utf8)
{
    std::wstring w;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (b >= 0x80 && b < 0xC0)
            throw std::runtime_error("not UTF-8: " + utf8);
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E7 94 BB that leaves 7, then 7 << 6 | 0x14 = 0x1D4, then 0x1D4 << 6 | 0x3B =
        // 0x753B.
        std::uint32_t c = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8.at(i + k)) & 0x3F);
        i += length;
        // Beyond 16 bits a character takes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
        // upper bits give 0xD83D and whose low ten bits give 0xDE00.
        if (c >= 0x10000) {
            w += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            w += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            w += static_cast<wchar_t>(c);
        }
    }
    return w;
}

std::string utf8(const std::wstring& wide)
{
    // Without a buffer the call only returns the number of bytes needed. The explicit length keeps
    // a terminator out of the count; an empty text gives 0 and so an empty result.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Replaces a file that is already there, and is true only when every byte was written.
bool put_file(const std::string& path, const Bytes& bytes)
{
    const HANDLE h =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD n = 0;
    const bool ok = h != INVALID_HANDLE_VALUE &&
                    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return ok;
}

// A file that cannot be opened gives the same empty result as an empty file. Sharing reads, writes
// and deletion lets it be read while another process still has it open.
Bytes get_file(const std::string& path)
{
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    Bytes bytes;
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    unsigned char buffer[65536];
    DWORD n;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    CloseHandle(h);
    return bytes;
}

std::FILE* scratch_stream()
{
    // tmpfile() there makes its file in the root of the drive.
    char folder[MAX_PATH];
    char name[MAX_PATH];
    // With 0 as its number, GetTempFileNameA also creates the file, so the name is taken from here
    // on.
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "tt", 0, name))
        throw std::runtime_error("no temporary file name");
    std::FILE* f = std::fopen(name, "w+bD");  // D: removed when closed
    if (!f)
        throw std::runtime_error("temporary file failed");
    return f;
}

std::FILE* unseekable_stream_of(const Bytes& bytes)
{
    int fds[2];
    if (_pipe(fds, 4096, _O_BINARY) != 0)
        throw std::runtime_error("pipe failed");
    // Nobody reads yet, so the bytes must fit in the pipe, made for 4096, or this write would wait
    // for a reader that never comes.
    _write(fds[1], bytes.data(), static_cast<unsigned>(bytes.size()));
    // With the only write end closed, the reader meets the end of the file after the last byte.
    _close(fds[1]);
    return _fdopen(fds[0], "rb");
}

std::FILE* unwritable_stream()
{
    // A stream opened for reading refuses every write.
    char folder[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    // This creates the file as well, which is why opening it for reading finds one.
    GetTempFileNameA(folder, "tt", 0, name);
    return std::fopen(name, "rbD");
}

ScratchDir::ScratchDir()
{
    // Shared by all objects of the process, so that each gets a folder name of its own.
    static int count = 0;
    wchar_t folder[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, folder))
        throw std::runtime_error("no temporary folder");
    // Wine soon gives a new process the number of one gone before, and
    // leaves some of the test folders behind: a name taken moves on to the
    // next.
    for (;;) {
        path_ = utf8(folder) + "timtotiff-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(count++);
        if (CreateDirectoryW(wide(path_).c_str(), nullptr))
            return;
        // Any failure other than a taken name is final. The limit counts every name tried by this
        // process, not just those of this call.
        if (GetLastError() != ERROR_ALREADY_EXISTS || count > 1000)
            throw std::runtime_error("cannot make " + path_);
    }
}

namespace {

// A command line that the C runtime splits back into exactly these arguments.
std::string quoted(const std::string& a)
{
    // Outside quotes the runtime takes a backslash literally unless a quote follows, so such
    // arguments pass unchanged. An empty one needs its quotes, or it would vanish from the line.
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos)
        return a;
    std::string r = "\"";
    // Backslashes are held back until the next character shows what they mean: the runtime halves
    // them only in front of a quote. One backslash and a quote thus become three backslashes and a
    // quote.
    std::size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        r.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        r += c;
        backslashes = 0;
    }
    r.append(2 * backslashes, '\\');
    return r + '"';
}

// The read fails once the last write end of the pipe is closed, and that ends the loop.
std::string drain(HANDLE h)
{
    std::string s;
    char buf[4096];
    DWORD n;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
        s.append(buf, n);
    return s;
}

}  // namespace

// No run here changes user, as run_program refuses a uid, so the path serves as it is.
std::string reachable_by_anyone(const std::string& path)
{
    return path;
}

RunResult run_program(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                      const RunOptions& options)
{
    // An option that cannot be honoured throws, so that no test passes without the condition it
    // asked for.
    if (options.file_size_limit >= 0 || options.console != Console::pipe || options.open_files_limit >= 0 ||
        options.cpu_seconds >= 0 || !options.ignored_signals.empty() || options.uid >= 0)
        throw std::runtime_error("only a plain run is possible here");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0))
        throw std::runtime_error("pipe failed");
    // The shared attributes made both ends of each pipe inheritable; the read ends are to stay
    // with the test.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    std::string line;
    for (const std::string& a : argv)
        line += (line.empty() ? "" : " ") + quoted(a);
    // In UTF-16, as the system holds every command line: the program takes
    // its arguments from there.
    std::wstring command = wide(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    // The path names the program, so argv[0] may differ from it. The command line must be writable
    // memory, since CreateProcessW may change it.
    if (!CreateProcessW(wide(path).c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, wide(cwd).c_str(),
                        &si, &pi))
        throw std::runtime_error("cannot start " + path);
    // While the test held its own copies of the write ends, drain would never see the end of the
    // output.
    CloseHandle(out_write);
    CloseHandle(err_write);
    RunResult r;
    // Reading comes before waiting, because a program that fills a pipe stops until someone reads.
    // Standard error is read second, so until standard output ends it must fit in its pipe.
    r.out = drain(out_read);
    r.err = drain(err_read);
    CloseHandle(out_read);
    CloseHandle(err_read);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // Codes from 0x80000000 up, such as 0xC0000005 for an access violation, come out as negative
    // numbers.
    r.status = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return r;
}

#else

std::FILE* scratch_stream()
{
    std::FILE* f = std::tmpfile();
    if (!f)
        throw std::runtime_error("tmpfile failed");
    return f;
}

std::FILE* unseekable_stream_of(const Bytes& bytes)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Nothing reads the pipe yet, so the bytes must fit in its buffer; a larger write would block
    // here.
    if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("pipe write failed");
    close(fds[1]);
    return fdopen(fds[0], "rb");
}

std::FILE* unwritable_stream()
{
    // Every write to this device fails with ENOSPC, but the stream is buffered, so a small write
    // may show it only when flushed or closed.
    return std::fopen("/dev/full", "wb");
}

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path().string()) {}

ScratchDir::ScratchDir(const std::string& parent)
{
    // mkdtemp writes the name it chose over the X's, hence a string of its own that can be
    // changed.
    std::string tmpl = parent + "/timtotiff-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed in " + parent);
    path_ = tmpl;
}

namespace {

// The end comes only when every copy of the write end is closed, those held by the program's own
// children included.
std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

#ifndef TIMTOTIFF_EMULATOR
#define TIMTOTIFF_EMULATOR
#endif
// What runs a cross build's programs here (CMake's cross-compiling emulator,
// with or without its arguments); empty for a native build.
const std::vector<std::string> emulator{TIMTOTIFF_EMULATOR};

// The pointers borrow from the strings, which must outlive the result and stay unchanged. The null
// at the end is what exec stops at.
std::vector<char*> c_strings(const std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (const std::string& s : strings)
        p.push_back(const_cast<char*>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

// The emulator's command line for the program at path. qemu-user is told
// the program's own argv[0] with -0; argv[0] is the path otherwise.
std::vector<std::string> emulated_argv(const std::string& path, const std::vector<std::string>& argv)
{
    // With the emulator {qemu-arm, -L, /sys}, the path /b/t and the arguments {t, x}, the result
    // is qemu-arm -L /sys -0 t /b/t x. Without an emulator it is /b/t x.
    std::vector<std::string> e = emulator;
    if (!e.empty() && std::filesystem::path(e[0]).filename().string().rfind("qemu-", 0) == 0 && !argv.empty()) {
        e.push_back("-0");
        e.push_back(argv[0]);
    }
    e.push_back(path);
    // The path already stands in the place of argv[0], so only the arguments after it are copied.
    if (!argv.empty())
        e.insert(e.end(), argv.begin() + 1, argv.end());
    return e;
}

}  // namespace

bool programs_run_emulated()
{
    return !emulator.empty();
}

// The words that start the program from within another command line.
std::vector<std::string> program_words(const std::string& path)
{
    return emulator.empty() ? std::vector<std::string>{path} : emulated_argv(path, {path});
}

// args_ points into argv_, and emulated_args_ into emulated_. Members are initialised in the order
// of their declaration, so the strings must be declared before the pointers to them.
Command::Command(const std::string& path, const std::vector<std::string>& argv)
    : argv_(argv), emulated_(emulated_argv(path, argv)), args_(c_strings(argv_)),
      emulated_args_(c_strings(emulated_)), path_(path)
{
}

// Comes back only when the program could not be started, so the caller must end the child itself.
// It allocates nothing, which allows its use after fork; a null envp keeps the current
// environment.
void Command::exec(char* const* envp) const
{
    if (envp)
        execve(path_.c_str(), args_.data(), envp);
    else
        execv(path_.c_str(), args_.data());
    // A program for another machine, which this kernel does not know how to
    // start, goes through the emulator.
    if (errno != ENOEXEC || emulator.empty())
        return;
    if (envp)
        execve(emulated_args_[0], emulated_args_.data(), envp);
    else
        execv(emulated_args_[0], emulated_args_.data());
}

Process::Process(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                 const RunOptions& options)
{
    // Made before fork: the child of a process with threads may only make
    // async-signal-safe calls, and allocating is none.
    const Command command(path, argv);
    const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // The child can report a failure only by its exit status: 126 for a set-up step that is
    // checked, 127 when the program could not be started.
    if (pid_ == 0) {
        dup2(err_pipe[1], 2);
        switch (options.console) {
        case Console::pipe:
        // A closed pipe starts out as an ordinary one; the parent gives up its read end after the
        // fork.
        case Console::closed_pipe: dup2(out_pipe[1], 1); break;
        case Console::full_device: {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0)
                _exit(126);
            dup2(full, 1);
            close(full);
            break;
        }
        case Console::closed:
        case Console::closed_output: break;
        }
        // Nothing of the test's own: the program's descriptors are counted.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        // A descriptor closed here is the lowest free number, so the first file the program opens
        // can land on it.
        if (options.console == Console::closed) {
            close(0);
            close(1);
            close(2);
        }
        if (options.console == Console::closed_output)
            close(1);
        if (options.file_size_limit >= 0) {
            // Soft and hard limit are both set, so an unprivileged program cannot raise its own
            // again.
            rlimit limit{};
            limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
            limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.open_files_limit >= 0) {
            rlimit limit{};
            limit.rlim_cur = static_cast<rlim_t>(options.open_files_limit);
            limit.rlim_max = static_cast<rlim_t>(options.open_files_limit);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.cpu_seconds >= 0) {
            // Only the soft limit changes, at which SIGXCPU arrives; the hard limit, where the
            // system kills outright, stays as it was.
            rlimit limit{};
            getrlimit(RLIMIT_CPU, &limit);
            limit.rlim_cur = static_cast<rlim_t>(options.cpu_seconds);
            setrlimit(RLIMIT_CPU, &limit);
        }
        // Zero for both limits: a run ended by a signal leaves no core file behind.
        rlimit no_core{};
        setrlimit(RLIMIT_CORE, &no_core);
        // As a shell would start it, whatever the test runner set.
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // An ignored signal stays ignored across exec, so what the test runner ignored would
        // otherwise reach the program.
        for (int sig : ending_signals)
            signal(sig, SIG_DFL);
        // Has to follow the resets above, which would undo it for the signals they share.
        for (int sig : options.ignored_signals)
            signal(sig, SIG_IGN);
        // The mask of blocked signals passes through exec too; a signal blocked in the runner
        // would never be delivered to the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The user changes last: once it is no longer root, the process may not set its groups.
        if (options.uid >= 0 &&
            (setgroups(groups.size(), groups.data()) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0 ||
             setuid(static_cast<uid_t>(options.uid)) != 0))
            _exit(126);
        // Done as the new user, who must therefore be able to enter this folder.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        command.exec();
        // _exit rather than exit, so that the child does not flush stream buffers copied from the
        // test or run its exit handlers.
        _exit(127);
    }
    // The parent's copies must go, or reading would never reach the end of the output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // With no reader left, the program's writes raise SIGPIPE or fail with EPIPE. The -1 tells the
    // other methods that there is no output to read.
    if (options.console == Console::closed_pipe) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

// A test that leaves early thus leaves neither a running program nor a zombie; wait also closes
// the pipes.
Process::~Process()
{
    if (!waited_) {
        kill(pid_, SIGKILL);
        wait();
    }
}

// Gives up after 100 rounds of at most 50 ms waiting each, about five seconds of silence. What it
// reads is kept in out_so_far_, so a text split over two reads is still found and wait can return
// the output whole.
bool Process::wait_for_output(const std::string& text)
{
    char buf[4096];
    for (int i = 0; i < 100 && out_fd_ >= 0; ++i) {
        if (out_so_far_.find(text) != std::string::npos)
            return true;
        pollfd p{out_fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0)
            break;
        out_so_far_.append(buf, static_cast<std::size_t>(n));
    }
    // Looks once more, for text that came with the last round's read.
    return out_so_far_.find(text) != std::string::npos;
}

// To be called once: it closes the pipes and reaps the process. waited_ then keeps the destructor
// from signalling a process number that may belong to another by now.
RunResult Process::wait()
{
    RunResult r;
    // The program's console output is small, so reading one pipe after the
    // other cannot block it.
    r.out = out_so_far_;
    if (out_fd_ >= 0) {
        r.out += drain(out_fd_);
        close(out_fd_);
    }
    r.err = drain(err_fd_);
    close(err_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    // A run ended by a signal has status -1 and the signal's number; one that exited has signal 0.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

namespace {

// A folder of copies that goes when the tests end.
struct CopyFolder {
    // Empty until the first copy is asked for, in which case there is nothing to remove.
    std::string path;
    ~CopyFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

}  // namespace

// Only root can start runs as another user, who may be unable to enter the folder the program lies
// in; root therefore gets a copy that everyone can reach.
std::string reachable_by_anyone(const std::string& path)
{
    if (geteuid() != 0)
        return path;
    // One folder serves all calls and is removed when the static is destroyed at exit.
    static CopyFolder folder;
    if (folder.path.empty()) {
        char name[] = "/tmp/timtotiff-program-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        folder.path = name;
        // mkdtemp makes the folder for its owner alone.
        chmod(name, 0755);
    }
    // Only the file name is kept, so a later program of the same name replaces the earlier copy.
    const std::string copy = folder.path + "/" + std::filesystem::path(path).filename().string();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    return copy;
}

RunResult run_program(const std::string& path, const std::vector<std::string>& argv, const std::string& cwd,
                      const RunOptions& options)
{
    return Process(path, argv, cwd, options).wait();
}

// Tries up to 1000 times with 5 ms between, so at least five seconds pass before it gives up, plus
// the time the condition itself takes.
bool eventually(const std::function<bool()>& cond)
{
    for (int i = 0; i < 1000; ++i) {
        if (cond())
            return true;
        usleep(5000);
    }
    return false;
}

#endif

std::string eol()
{
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

// Expects plain \n in the text: on Windows "a\nb" becomes "a\r\nb", elsewhere it is unchanged.
std::string console_lines(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c == '\n')
            out += eol();
        else
            out += c;
    return out;
}

// The texts as the console must receive them, in Shift JIS, each beside its
// readable form.

std::string console_start()
{
    // TIM 画像ファイルコンバータ Version 1.01
    return console_lines("TIM \x89\xE6\x91\x9C\x83t\x83@\x83" "C\x83\x8B\x83R\x83\x93\x83o\x81[\x83^ Version 1.01\n"
                         "Copyright (C) 2026 The timtotiff Authors\n\n");
}

// The literals are broken before C, f and B because those are hex digits: an unbroken \x83C would
// be read as one escape. The part before the program's name holds no line end, so it needs no
// console_lines.
std::string console_usage(const std::string& program_stem)
{
    // 使用法:\t
    return "\x8Eg\x97p\x96@:\t" + program_stem +
           console_lines(" <Sourcefile[.TIM]>\n\n"
                         // TIM 画像ファイル (*.TIM) を TIFF に変換します
                         "TIM \x89\xE6\x91\x9C\x83t\x83@\x83" "C\x83\x8B (*.TIM) \x82\xF0 TIFF \x82\xC9\x95\xCF\x8A\xB7\x82\xB5\x82\xDC\x82\xB7\n"
                         // <Sourcefile[.TIM]> に TIM 画像ファイルを指定します
                         "<Sourcefile[.TIM]> \x82\xC9 TIM \x89\xE6\x91\x9C\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8Ew\x92\xE8\x82\xB5\x82\xDC\x82\xB7\n"
                         // 変換に成功するとカレントディレクトリに Sourcefile.TIF が作成されます
                         "\x95\xCF\x8A\xB7\x82\xC9\x90\xAC\x8C\xF7\x82\xB7\x82\xE9\x82\xC6\x83J\x83\x8C\x83\x93"
                         "\x83g\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xC9 Sourcefile.TIF \x82\xAA\x8D\xEC"
                         "\x90\xAC\x82\xB3\x82\xEA\x82\xDC\x82\xB7\n");
}
