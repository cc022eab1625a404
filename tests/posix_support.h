// What the POSIX runs of the program share: the users it is run as, the
// files and folders set up for it (mounts, flags, a FUSE folder of named
// files), strace and its gate, and what a failed run prints.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"

namespace fs = std::filesystem;

inline bool root()
{
    return geteuid() == 0;
}

inline mode_t mode_of(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline struct stat stat_of(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Reads a file whatever its permission bits (a write-only output).
inline Bytes read_any(const std::string& path)
{
    const mode_t m = mode_of(path);
    chmod(path.c_str(), m | S_IRUSR);
    Bytes b = read_file(path);
    chmod(path.c_str(), m);
    return b;
}

inline bool have(const char* program)
{
    return access(program, X_OK) == 0;
}

// Runs a tool and returns what it printed; empty when it failed.
inline std::string tool(const std::vector<std::string>& argv)
{
    const RunResult r = run_program(argv[0], argv, ".");
    return r.status == 0 ? r.out : std::string();
}

// A page of memory, and the unit the file systems here allocate in.
inline constexpr std::size_t page = 4096;

inline const Bytes old_bytes{'o', 'l', 'd', ' ', 't', 'i', 'f'};

// A user who is not root. The test's own when it is not root; otherwise
// nobody, with one secondary group, the program being started as them.
inline constexpr int nobody = 65534;

inline constexpr unsigned users_group = 100;

inline RunOptions as_user(RunOptions o = {})
{
    if (root()) {
        o.uid = nobody;
        o.gid = nobody;
        o.groups = {users_group};
    }
    return o;
}

// Hands what root made under top to the user a run is made as, keeping the
// permission bits that a change of owner clears.
inline void give_to_user(const std::string& top)
{
    if (!root())
        return;
    std::vector<std::string> paths{top};
    for (const auto& e : fs::recursive_directory_iterator(top))
        paths.push_back(e.path().string());
    for (const std::string& p : paths) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        EXPECT_EQ(lchown(p.c_str(), st.st_uid == 0 ? nobody : -1, st.st_gid == 0 ? nobody : -1), 0) << p;
        if (!S_ISLNK(st.st_mode))
            chmod(p.c_str(), st.st_mode & 07777);
    }
}

// Becomes the user the options name, in a child process.
inline void become(const RunOptions& o)
{
    if (o.uid < 0)
        return;
    std::vector<gid_t> groups(o.groups.begin(), o.groups.end());
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(static_cast<gid_t>(o.gid)) != 0 ||
        setuid(static_cast<uid_t>(o.uid)) != 0)
        _exit(126);
}

// What writing bytes through fopen(path, "wb") does, as the user the options
// name: the program's output must be left just so. False when "wb" cannot
// open it.
inline bool write_as_wb_would(const std::string& path, const Bytes& bytes, const RunOptions& o)
{
    const pid_t pid = fork();
    if (pid == 0) {
        become(o);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            _exit(1);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        _exit(std::fclose(f) == 0 && written ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// All that can be seen of a file from outside, links followed: what "wb"
// keeps of it, and what it holds.
struct FileState {
    mode_t mode = 0;  // type and permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    nlink_t links = 0;
    int flags = 0;                                  // chattr's, those a user may change
    std::map<std::string, std::string> attributes;  // extended attributes, the ACL among them
    Bytes bytes;
    bool operator==(const FileState& o) const
    {
        return mode == o.mode && uid == o.uid && gid == o.gid && links == o.links && flags == o.flags &&
               attributes == o.attributes && bytes == o.bytes;
    }
};

inline void PrintTo(const FileState& s, std::ostream* os)
{
    *os << "mode " << std::oct << s.mode << " flags " << s.flags << std::dec << " owner " << s.uid << ":" << s.gid
        << " links " << s.links << " " << s.bytes.size() << " bytes, attributes";
    for (const auto& a : s.attributes)
        *os << " " << a.first << "(" << a.second.size() << " bytes)";
}

inline FileState state_of(const std::string& path)
{
    FileState s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return s;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.links = st.st_nlink;
    char names[65536];
    const ssize_t n = listxattr(path.c_str(), names, sizeof names);
    for (const char* a = names; n > 0 && a < names + n; a += std::strlen(a) + 1) {
        char value[65536];
        const ssize_t v = getxattr(path.c_str(), a, value, sizeof value);
        s.attributes[a] = v >= 0 ? std::string(value, static_cast<std::size_t>(v)) : "(unreadable)";
    }
    if (S_ISREG(st.st_mode)) {
        s.bytes = read_any(path);
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &s.flags) == 0)
            s.flags &= FS_FL_USER_MODIFIABLE;
        if (fd >= 0)
            close(fd);
    }
    return s;
}

// What a set-up did that must be undone when its test ends (mounts, flags
// that keep a file from being removed), last first.
inline std::vector<std::vector<std::string>> undo_later;

struct Undo {
    ~Undo()
    {
        for (; !undo_later.empty(); undo_later.pop_back())
            run_program(undo_later.back()[0], undo_later.back(), ".");
    }
};

inline void bind_mount(const std::string& from, const std::string& onto)
{
    ASSERT_EQ(run_program("/bin/mount", {"mount", "--bind", from, onto}, ".").status, 0) << onto;
    undo_later.push_back({"/bin/umount", onto});
}

inline void mount_tmpfs(const std::string& onto, const std::string& size)
{
    ASSERT_EQ(run_program("/bin/mount", {"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", onto}, ".").status, 0)
        << onto;
    undo_later.push_back({"/bin/umount", onto});
}

inline const char* const run_folder = "run";

inline std::string at(const ScratchDir& d, const std::string& name)
{
    return d.file(std::string(run_folder) + "/" + name);
}

// The image of the table's rows.
inline const TimImage table_image = tim_pattern(2, 8, 4);

// An input whose pixel data is a 4 GiB hole: its conversion runs for seconds,
// long enough to be caught in the middle every time.
inline void write_endless_tim(const std::string& path)
{
    ASSERT_TRUE(write_file(path, {0x10, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x01, 0xFF, 0xFF}));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(4) << 30), 0);
}

// A 24-bit image whose rows of 2 bytes hold no whole pixel, over a 16 GiB
// hole: the conversion works for many seconds of CPU time and writes nothing
// but its header.
inline void write_busy_tim(const std::string& path)
{
    ASSERT_TRUE(write_file(path, {0x10, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0xFF, 0xFF}));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(16) << 30), 0);
}

// Whether the process has a file open that has no name, in folder: the
// temporary file with no name (which the system shows as "#inode (deleted)").
inline bool writes_unnamed(int pid, const std::string& folder)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code e;
    for (const auto& fd : fs::directory_iterator(fds, e)) {
        char target[4096];
        const ssize_t n = readlink(fd.path().c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string t(target, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        if (t.rfind(folder + "/#", 0) == 0 && t.size() > deleted.size() &&
            t.compare(t.size() - deleted.size(), deleted.size(), deleted) == 0)
            return true;
    }
    return false;
}

// Why a folder on a file system that makes no file without a name (as NFS
// and most FUSE file systems) cannot be had here, or null. The labelling
// file system, mounted there, is one; its files are otherwise plain.
inline const char* cannot_mount_named_only()
{
    if (!root() || access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
        return "mounting a FUSE file system needs root and /dev/fuse";
    static const bool fusepy =
        run_program("/usr/bin/python3", {"python3", "-I", "-c", "import fusepy"}, ".").status == 0;
    return fusepy ? nullptr : "the FUSE file system needs python3-fusepy";
}

// Such a file system mounted on the folder path for the life of the value,
// so that a run there makes its temporary file with a name.
// How a named-only folder's files behave.
enum class NamedOnly {
    plain,                 // as on any disk
    shared,                // every user may enter, each file's bits deciding who opens it
    part_writes_no_room,   // writes to a temporary file fail: ENOSPC
    part_writes_no_quota,  // the same with EDQUOT
    part_writes_fail,      // the same with EIO
    slow_part_create,      // opening a temporary file it has made takes 1.5 s
};

inline std::vector<std::string> labelling_fs_argv(const std::string& path, NamedOnly how)
{
    std::vector<std::string> argv{"python3", "-I", LABELLING_FS, path};
    switch (how) {
    case NamedOnly::plain: break;
    case NamedOnly::shared: argv.push_back("--shared"); break;
    case NamedOnly::part_writes_no_room: argv.insert(argv.end(), {"--part-writes-fail", "ENOSPC"}); break;
    case NamedOnly::part_writes_no_quota: argv.insert(argv.end(), {"--part-writes-fail", "EDQUOT"}); break;
    case NamedOnly::part_writes_fail: argv.insert(argv.end(), {"--part-writes-fail", "EIO"}); break;
    case NamedOnly::slow_part_create: argv.push_back("--slow-part-create"); break;
    }
    return argv;
}

class NamedOnlyFolder {
public:
    explicit NamedOnlyFolder(const std::string& path, NamedOnly how = NamedOnly::plain)
        : path_(path), fuse_("/usr/bin/python3", labelling_fs_argv(path, how), ".")
    {
        char label[8];
        mounted_ = eventually([&] { return getxattr(path.c_str(), "user.label", label, sizeof label) == 5; });
    }
    ~NamedOnlyFolder()
    {
        run_program("/bin/umount", {"umount", path_}, ".");
        fuse_.wait();
    }
    NamedOnlyFolder(const NamedOnlyFolder&) = delete;
    NamedOnlyFolder& operator=(const NamedOnlyFolder&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    Process fuse_;
    bool mounted_ = false;
};

// Whether name is one the program gives a temporary file beside out:
// out, ".part" and ten lower-case letters or digits.
inline bool is_temporary_name(const std::string& name, const std::string& out = "PIC.TIF")
{
    const std::string start = out + ".part";
    if (name.size() != start.size() + 10 || name.compare(0, start.size(), start) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// The temporary file beside out in folder, or "" when there is none.
inline std::string temporary_in(const std::string& folder, const std::string& out = "PIC.TIF")
{
    DIR* d = opendir(folder.c_str());
    std::string found;
    while (dirent* e = d ? readdir(d) : nullptr)
        if (is_temporary_name(e->d_name, out))
            found = e->d_name;
    if (d)
        closedir(d);
    return found;
}

inline const char* const strace_exe = "/usr/bin/strace";

// strace holds or fails chosen system calls of a run. It must be able to
// trace here (ptrace may be refused), and trace the program itself: under an
// emulator it would see the emulator's system calls.
inline bool can_trace()
{
    static const bool ok = !programs_run_emulated() && have(strace_exe) &&
                           run_program(strace_exe, {"strace", "-o", "/dev/null", "/bin/true"}, ".").status == 0;
    return ok;
}

inline const char* const cannot_trace = "needs strace, allowed to trace, and a program that runs without an emulator";

// The gate of every test that runs the program under strace: skipped where
// strace cannot trace it.
#define SKIP_UNLESS_TRACEABLE()                   \
    do {                                          \
        if (!can_trace())                         \
            GTEST_SKIP() << cannot_trace;         \
    } while (0)

// The program run under strace with these options; strace as the run's
// grandchild, so the process started is the program itself. Options name
// both calls a C library may use for a step (write or writev, open or
// openat): the program may be built on either kind.
inline std::vector<std::string> traced(const std::vector<std::string>& strace_options, const std::vector<std::string>& args)
{
    // LeakSanitizer, in a sanitizer build, cannot work under a tracer.
    std::vector<std::string> argv{"strace", "-D", "-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    argv.insert(argv.end(), strace_options.begin(), strace_options.end());
    argv.push_back(timtotiff_exe());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The system call a process is stopped or waiting in, or -1.
inline long syscall_of(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    return f >> nr ? nr : -1;
}

// Whether a system call number is one that opens a file: openat, and open
// where there is one (not on aarch64).
inline bool opens_a_file(long nr)
{
#ifdef SYS_open
    if (nr == SYS_open)
        return true;
#endif
    return nr == SYS_openat;
}

// The runs as root that can also be made as a user who is not.
inline std::vector<RunOptions> every_user()
{
    if (root())
        return {RunOptions{}, as_user()};
    return {RunOptions{}};
}

// A 24-bit image of 2-byte rows, which hold no whole pixel, over a hole of
// size bytes: its conversion reads them all and writes only the header.
inline void write_slow_tim(const std::string& path, off_t size)
{
    ASSERT_TRUE(write_file(path, {0x10, 0, 0, 0, 3, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0xFF, 0xFF}));
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// Where a run makes its new file, for the tests that try each way: the
// file with no name, a named one forced on the same file system, and a FUSE
// folder that makes only named files.
enum NewFileWay { unnamed, named_forced, named_fuse };

// strace's options that force a named file: the run's one access call,
// which checks that a file with no name can be linked later, refused.
inline const std::vector<std::string> force_named_file{"-e", "inject=access:error=ENOENT"};

// The ways that can be tried here: the forced one needs strace and a system
// with an access call of its own, the FUSE folder root and /dev/fuse.
inline std::vector<NewFileWay> new_file_ways()
{
    std::vector<NewFileWay> ways{unnamed};
#ifdef SYS_access
    if (can_trace())
        ways.push_back(named_forced);
#endif
    if (!cannot_mount_named_only())
        ways.push_back(named_fuse);
    return ways;
}

// Whether a system call number is one that makes a hard link: linkat, and
// link where there is one.
inline bool links_a_file(long nr)
{
#ifdef SYS_link
    if (nr == SYS_link)
        return true;
#endif
    return nr == SYS_linkat;
}

// Whether a row's run converts.
enum class Converts { no, yes };

// The system calls a traced run made, one a line, as strace writes them.
inline std::vector<std::string> calls_of(const std::string& log)
{
    std::ifstream f(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    return lines;
}
